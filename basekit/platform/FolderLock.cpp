// FolderLock.cpp - flock on a lock file that only those who may change its folder can make or open.

#include "basekit/platform/FolderLock.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/FileOps.h"
#include "basekit/platform/FolderOps.h"
#include "basekit/platform/FolderLockAccess.h"
#include "basekit/platform/LeftoverRecord.h"
#include "basekit/platform/PosixError.h"

namespace bkit {

namespace {

// Each new attempt means another run took and released the lock in between:
// past this many, the folder counts as busy.
constexpr int kAttempts = 64;

// Versions that opened their lock file up only after making it did so at
// once: a file narrower than its folder calls for, younger than this, may be
// such a file still being opened up.
constexpr time_t kNarrowGraceSeconds = 2;

int _Flock(int fd)
{
    if (int err = FaultSeam::Check(FaultOperation::kLock))
        return err;
    return RetryOnEINTR([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0 ? 0 : errno;
}

// Opens the lock file standing at its name for reading and writing; -1 with
// errno otherwise. Non-blocking: a FIFO put there must not stop the run.
int _OpenLockFile(int folder)
{
    return RetryOnEINTR([&] {
        return ::openat(folder, StFolderLock::kLockFileName, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    });
}

bool _SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Private files are named so: the prefix and the mark of their maker.
constexpr const char* kPrivatePrefix = ".bkit-folder-lock-";

// Where hard links are refused too (exFAT, vfat and other file systems
// without owners or modes of their own), the file is made at its name.
constexpr int kNoLinks = -1;

// Puts the private file at the lock's name without ever replacing what
// stands there: 0, EEXIST when a file stands there by then, kNoLinks, or
// another errno.
int _PutInPlace(int folder, const char* privateName)
{
    const char* name = StFolderLock::kLockFileName;
    int err = FaultSeam::Check(FaultOperation::kRenameFlag);
    if (err == 0)
        err = ::renameat2(folder, privateName, folder, name, RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
        return err;
    // The file system refuses the flag (NFS): a hard link, which never
    // replaces either, then the private name goes.
    if (::linkat(folder, privateName, folder, name, 0) == 0) {
        (void)::unlinkat(folder, privateName, 0);
        return 0;
    }
    if (errno == EPERM || errno == ENOTSUP || errno == ENOSYS)
        return kNoLinks;
    return errno;
}

// Makes the lock file, which stands at its name only with the access of
// those who may change the folder: it is made under a private name, given
// its owner, mode and access list there, then put in place. The open file,
// or -1 with errno (EEXIST when another run's file took the name first,
// ENOTSUP when the file would need an access list the file system refuses).
int _MakeLockFile(int folder, const struct stat& folderStat)
{
    const std::string privateName = MarkedItemName(kPrivatePrefix);
    StFileDescriptor file(RetryOnEINTR([&] {
        return ::openat(folder, privateName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (!file.IsValid())
        return -1;
    // Until it takes the lock's name, a record says the private file is this
    // run's: one a stopped run left is then known by more than its name.
    // Where no record can be made (a file system that keeps no modes), the
    // lock is taken all the same; a stop then leaves the file to its owner.
    StLeftoverRecord record;
    (void)record.Write(folder, kRecordLock, privateName.c_str(), {privateName});
    int err = platform::GiveLockFileAccess(file.Get(), folderStat);
    if (err == 0)
        err = _PutInPlace(folder, privateName.c_str());
    if (err == 0)
        return file.Release();
    (void)::unlinkat(folder, privateName.c_str(), 0);
    if (err != kNoLinks) {
        errno = err;
        return -1;
    }
    // A file system without links keeps no owner, mode or access list of its
    // own either: a file made there has at once all the access it will ever
    // have, whatever giving it more answers.
    file.Reset(RetryOnEINTR([&] {
        return ::openat(folder, StFolderLock::kLockFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        platform::LockFileMode(folderStat, folderStat.st_gid));
    }));
    if (file.IsValid())
        (void)platform::GiveLockFileAccess(file.Get(), folderStat);
    return file.IsValid() ? file.Release() : -1;
}

// True unless the kernel's table of locks shows none on the file (a table
// that cannot be read counts as showing one). Complete only where
// LockTableIsComplete says so.
bool _MayBeLocked(const struct stat& st)
{
    FILE* table = ::fopen("/proc/locks", "re");
    if (table == nullptr)
        return true;
    char id[64];
    std::snprintf(id, sizeof(id), " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof(line), table) != nullptr)
        found = std::strstr(line, id) != nullptr;
    std::fclose(table);
    return found;
}

// What a lock file that this user may not open for reading and writing
// means. No run of this version made it (theirs let in everyone who may
// change the folder): an earlier version did, which let in only some of
// them, or someone put another file there. It is never changed, only, once
// known to be a leftover, removed. A young one may be an earlier version's
// still being opened up, and one the kernel's table shows held is busy. One
// that neither is was left by a stopped run and goes, where this user may
// remove it (in a sticky folder, only its owner and root may). Where the
// table cannot tell whether a run holds it, it stays. 0 when it went (the
// caller starts again), EWOULDBLOCK when busy, else EACCES (owner: the
// file's) or the errno of the folder (onFolder).
int _UnopenableLockFile(int folder, bool& onFolder, uid_t& owner, gid_t& group)
{
    const char* name = StFolderLock::kLockFileName;
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        onFolder = errno == EACCES;  // the folder cannot be searched
        return errno == ENOENT ? 0 : errno;
    }
    owner = st.st_uid;
    group = st.st_gid;
    if (!S_ISREG(st.st_mode))
        return EACCES;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec - st.st_ctim.tv_sec < kNarrowGraceSeconds)
        return EWOULDBLOCK;
    if (!platform::LockTableIsComplete(folder))
        return EACCES;
    if (_MayBeLocked(st))
        return EWOULDBLOCK;
    // Moved away first, so that a file that took its name meanwhile is put
    // back untouched.
    const std::string moved = MarkedItemName(kPrivatePrefix);
    StLeftoverRecord record;
    (void)record.Write(folder, kRecordLock, name, {moved});
    if (::renameat2(folder, name, folder, moved.c_str(), RENAME_NOREPLACE) != 0)
        return errno == ENOENT ? 0 : EACCES;
    // A run may have taken the file between the look at the table and the
    // move: it locks before it checks that the name still leads to its file,
    // so a lock the table shows now is put back with its name, and one taken
    // later finds the name gone.
    struct stat was;
    if (::fstatat(folder, moved.c_str(), &was, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!_SameFile(was, st) || _MayBeLocked(st))) {
        const bool busy = _SameFile(was, st);
        (void)::renameat2(folder, moved.c_str(), folder, name, RENAME_NOREPLACE);
        return busy ? EWOULDBLOCK : 0;
    }
    (void)::unlinkat(folder, moved.c_str(), 0);
    return 0;
}

// Removes the private files of runs of this user that stopped before their
// file took the lock's name, as their records say (LeftoverRecord.h): a file
// someone else gave such a name, or one no record names, stays. Needs to
// read the folder; a folder that cannot be read keeps them.
void _RemoveStoppedPrivateFiles(int folder)
{
    for (const FoundRecord& found : ListStoppedRecords(folder, kLeftoverRecordPrefix, kRecordLock)) {
        std::string at;
        StFileDescriptor item(OpenRecordedItem(folder, found.record, at));
        struct stat st;
        if (item.IsValid() && ::fstat(item.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
            // The name still leads to the recorded file right before it goes.
            ItemIdentity now;
            if (IdentityAt(folder, at.c_str(), now) != 0 || !SameIdentity(found.record.identity, now) ||
                ::unlinkat(folder, at.c_str(), 0) != 0)
                continue;
        }
        (void)::unlinkat(folder, found.file.c_str(), 0);
    }
}

}  // namespace

int StFolderLock::TryLock(const char* folder)
{
    Unlock();
    fFailedItem = folder;
    StFileDescriptor dir(RetryOnEINTR([&] { return ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    struct stat folderStat;
    if (!dir.IsValid() || ::fstat(dir.Get(), &folderStat) != 0)
        return errno;
    fFailedOwner = folderStat.st_uid;
    fFailedGroup = folderStat.st_gid;
    // Only who may change the folder takes part, whatever stands there.
    if (::faccessat(dir.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        return errno;
    std::string item(folder);
    if (item.empty() || item.back() != '/')
        item += '/';
    item += kLockFileName;

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        bool made = false;
        StFileDescriptor file(_OpenLockFile(dir.Get()));
        if (!file.IsValid() && errno == ENOENT) {
            file.Reset(_MakeLockFile(dir.Get(), folderStat));
            if (!file.IsValid() && errno == EEXIST)
                continue;  // another run's file took the name first
            if (!file.IsValid())
                return errno;  // this user may not make it here: the folder's failure
            made = true;
        }
        if (!file.IsValid()) {
            int err = errno;
            bool onFolder = false;
            uid_t owner = folderStat.st_uid;
            gid_t group = folderStat.st_gid;
            if (err == EACCES && (err = _UnopenableLockFile(dir.Get(), onFolder, owner, group)) == 0)
                continue;
            if (!onFolder && err != EWOULDBLOCK) {
                // Whatever stands there (a link, a pipe, a folder...) is
                // named with its owner, whom to ask to remove it.
                struct stat there;
                if (err != EACCES && ::fstatat(dir.Get(), kLockFileName, &there, AT_SYMLINK_NOFOLLOW) == 0) {
                    owner = there.st_uid;
                    group = there.st_gid;
                }
                fFailedItem = item;
                fFailedOwner = owner;
                fFailedGroup = group;
            }
            return err;
        }
        struct stat held;
        if (::fstat(file.Get(), &held) != 0) {
            if (errno == ESTALE)
                continue;  // removed by its holder on another NFS client
            return errno;
        }
        if (!S_ISREG(held.st_mode)) {
            fFailedItem = item;
            fFailedOwner = held.st_uid;
            fFailedGroup = held.st_gid;
            return EINVAL;
        }
        if (int err = _Flock(file.Get())) {
            if (err == ESTALE)
                continue;
            if (err != EWOULDBLOCK) {
                fFailedItem = item;
                // Locks are refused here: nobody holds the file this run
                // made, and it goes again.
                struct stat named;
                if (made && ::fstatat(dir.Get(), kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    _SameFile(named, held))
                    (void)::unlinkat(dir.Get(), kLockFileName, 0);
            }
            return err;
        }
        // A file its holder removed (and so unlocked) after this run opened
        // it is no lock any more: the name may lead to a newer one by now.
        struct stat named;
        if (::fstatat(dir.Get(), kLockFileName, &named, AT_SYMLINK_NOFOLLOW) != 0 || !_SameFile(named, held))
            continue;
        _RemoveStoppedPrivateFiles(dir.Get());
        fFolder = dir.Release();
        fFile = file.Release();
        fFailedItem.clear();
        return 0;
    }
    return EWOULDBLOCK;
}

namespace {

// A user's or group's name from the system's databases, or its number.
template <typename Entry, typename Lookup, typename Id>
std::string _NameOf(Lookup lookup, Id id, char* Entry::*name)
{
    Entry entry;
    Entry* found = nullptr;
    // A group of many members (a directory service's) needs more room than
    // most: the room grows until the entry fits.
    for (size_t room = 16384; room <= (size_t(1) << 24); room *= 4) {
        std::vector<char> buffer(room);
        const int err = lookup(id, &entry, buffer.data(), buffer.size(), &found);
        if (err == ERANGE)
            continue;
        if (err == 0 && found != nullptr && found->*name != nullptr)
            return found->*name;
        break;
    }
    return std::to_string(id);
}

}  // namespace

std::string StFolderLock::FailedOwnerName() const
{
    return _NameOf<struct passwd>(::getpwuid_r, fFailedOwner, &passwd::pw_name);
}

std::string StFolderLock::FailedGroupName() const
{
    return _NameOf<struct group>(::getgrgid_r, fFailedGroup, &group::gr_name);
}

void StFolderLock::Unlock()
{
    if (fFile < 0)
        return;
    // Removed before it is unlocked: a run waiting on this file sees, once it
    // gets the lock, that the name no longer leads to it. A name that leads
    // elsewhere (someone replaced the file) is not this lock's to remove.
    struct stat held, named;
    if (::fstat(fFile, &held) == 0 && ::fstatat(fFolder, kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        _SameFile(held, named))
        (void)::unlinkat(fFolder, kLockFileName, 0);
    ::close(fFile);
    ::close(fFolder);
    fFile = -1;
    fFolder = -1;
}

}  // namespace bkit
