// FolderLock.cpp - flock on a lock file that only those who may change its folder can make or open.

#include "basekit/platform/filesafety/FolderLock.h"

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
#include "basekit/platform/filesafety/FolderLockAccess.h"
#include "basekit/platform/filesafety/LeftoverRecord.h"
#include "basekit/platform/filesafety/ProcessTable.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/WorkFolder.h"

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
    return RetryOnEINTR([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0 ? 0 : errno;
}

// The flock of a lock file in the folder, which the seam may refuse.
int _FlockInFolder(int fd)
{
    if (int err = FaultSeam::Check(FaultOperation::kLock))
        return err;
    return _Flock(fd);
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

// True while the open folder still has a name (it was not removed).
bool _Stands(int folder)
{
    const int saved = errno;
    struct stat st;
    const bool stands = ::fstat(folder, &st) == 0 && st.st_nlink > 0;
    errno = saved;
    return stands;
}

// Where hard links are refused too (exFAT, vfat and other file systems
// without owners or modes of their own), the file is made at its name.
constexpr int kNoLinks = -1;

// Puts the private file at the lock's name without ever replacing what
// stands there: 0, EEXIST when a file stands there by then, kNoLinks, or
// another errno.
int _PutInPlace(int fromDir, const char* privateName, int folder)
{
    const char* name = StFolderLock::kLockFileName;
    int err = FaultSeam::Check(FaultOperation::kRenameFlag);
    if (err == 0)
        err = ::renameat2(fromDir, privateName, folder, name, RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
        return err;
    // The file system refuses the flag (NFS): a hard link, which never
    // replaces either, then the private name goes.
    if (::linkat(fromDir, privateName, folder, name, 0) == 0) {
        (void)::unlinkat(fromDir, privateName, 0);
        return 0;
    }
    if (errno == EPERM || errno == ENOTSUP || errno == ENOSYS)
        return kNoLinks;
    return errno;
}

// The name of the lock file while it is made, inside a work folder.
constexpr const char* kMadeName = "lock";

// Makes the lock file, which stands at its name only with the access of
// those who may change the folder: it is made in a work folder of this
// process's own beside it (WorkFolder.h), where nobody else can reach it and
// whose record says whose it is from before the file exists, given its
// owner, mode and access list there, then put in place. The open file, or
// -1 with errno (EEXIST when another run's file took the name first,
// ENOTSUP when the file would need an access list the file system refuses).
int _MakeLockFile(int folder, const struct stat& folderStat)
{
    StWorkFolder work;
    if (int made = work.Make(folder, StFolderLock::kLockFileName, kWorkForLock)) {
        errno = made;
        return -1;
    }
    StFileDescriptor file(RetryOnEINTR([&] {
        return ::openat(work.Get(), kMadeName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (!file.IsValid()) {
        const int err = errno;
        work.Remove();
        errno = err;
        return -1;
    }
    // Recorded as this process's own making while still empty: only then
    // may a clearing delete it.
    int err = work.Record(kRecordCopy, kMadeName);
    if (err == 0)
        err = platform::GiveLockFileAccess(file.Get(), folderStat);
    if (err == 0)
        err = _PutInPlace(work.Get(), kMadeName, folder);
    if (err != 0) {
        // Closed first: a FUSE file system keeps an open file that is
        // deleted under a hidden name in its folder, which then stays.
        file.Reset();
        (void)work.Delete(kMadeName);
    }
    work.Remove();
    if (err == 0)
        return file.Release();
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

// True unless the kernel's table of locks shows none on the file.
bool _MayBeLocked(const struct stat& st)
{
    return platform::LookUpFileLock(st.st_dev, st.st_ino).listed;
}

// The program name and effective user of process pid, from
// /proc/<pid>/status; false where it cannot be read (ended, or hidden).
bool _ReadProcessStatus(pid_t pid, std::string& program, uid_t& user)
{
    const std::string path = "/proc/" + std::to_string(static_cast<long>(pid)) + "/status";
    FILE* status = ::fopen(path.c_str(), "re");
    if (status == nullptr)
        return false;
    bool named = false, owned = false;
    char line[512];
    while (!(named && owned) && std::fgets(line, sizeof(line), status) != nullptr) {
        unsigned long real = 0, effective = 0;
        if (std::strncmp(line, "Name:", 5) == 0) {
            program = line + 5;
            program.erase(0, program.find_first_not_of(" \t"));
            while (!program.empty() && program.back() == '\n')
                program.pop_back();
            named = true;
        } else if (std::sscanf(line, "Uid: %lu %lu", &real, &effective) == 2) {
            user = static_cast<uid_t>(effective);
            owned = true;
        }
    }
    std::fclose(status);
    return named && owned;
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
    // Moved into a work folder of this process's first, and checked there:
    // a file that took its name meanwhile goes back untouched.
    StWorkFolder work;
    if (work.Make(folder, name, kWorkForLock) != 0)
        return EACCES;
    work.SetFreeNames([name](int n) { return n == 1 ? std::string(name) : std::string(); });
    // Only the file judged above may go: another run's, made since, stays.
    ItemIdentity expected;
    expected.device = st.st_dev;
    expected.inode = st.st_ino;
    const int moved = work.MoveIn(kRecordLeftover, name, "stale", nullptr, &expected);
    if (moved != 0) {
        work.Remove();
        return moved == ENOENT || moved == ESTALE ? 0 : EACCES;
    }
    // A run may have taken the file between the look at the table and the
    // move: it locks before it checks that the name still leads to its file,
    // so a lock the table shows now is put back with its name, and one taken
    // later finds the name gone.
    if (_MayBeLocked(st)) {
        const int back = work.MoveOut("stale", name);
        if (back == 0)
            work.Remove();
        return back == 0 ? EWOULDBLOCK : EACCES;
    }
    work.Delete("stale");
    work.Remove();
    return 0;
}

// Removes the private files of runs of this user that stopped before their
// file took the lock's name, as their records say (LeftoverRecord.h): a file
// someone else gave such a name, or one no record names, stays. Needs to
// read the folder; a folder that cannot be read keeps them.
void _RemoveStoppedPrivateFiles(int folder)
{
    // This version's: a work folder for the lock's name, whose every item
    // is a private file of the stopped run's own making.
    for (auto& stopped : FindStoppedWorkFolders(folder, StFolderLock::kLockFileName, nullptr, kWorkForLock))
        ClearWorkFolder(*stopped, [](StWorkFolder& work, const std::string& inner) { return work.Delete(inner); });
    // An earlier version's, beside the lock file with their records: each
    // goes into a work folder first, checked there, and is removed there.
    const std::vector<FoundRecord> earlier = ListStoppedRecords(folder, kLeftoverRecordPrefix, kRecordLock);
    if (earlier.empty())
        return;
    StWorkFolder work;
    if (work.Make(folder, StFolderLock::kLockFileName, kWorkForLock) != 0 || !work.IsRecorded()) {
        work.Remove();
        return;
    }
    int n = 0;
    for (const FoundRecord& found : earlier) {
        std::string at;
        StFileDescriptor item(OpenRecordedItem(folder, found.record, at));
        struct stat st;
        if (item.IsValid() && ::fstat(item.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
            item.Reset();
            // Another's file swapped in at that name goes back to it.
            work.SetFreeNames([at](int each) { return each == 1 ? at : std::string(); });
            const std::string inner = "earlier-" + std::to_string(++n);
            if (work.MoveIn(kRecordLeftover, at, inner, nullptr, &found.record.identity) != 0 || work.Delete(inner) != 0)
                continue;
        }
        (void)::unlinkat(folder, found.file.c_str(), 0);
    }
    work.Remove();
}

// Where the runtime folders lie: "/run" but in tests. Set while no lock is
// taken.
std::string sRuntimeBase = "/run";

// The folder where this user's runs lock a folder whose mount refuses
// flock, as RuntimeFolder names it, when it is the user's own (owned by it;
// root's writable by root alone, another user's of mode 0700): opened
// (O_PATH), else -1.
int _OpenRuntimeFolder(const std::string& path)
{
    const uid_t user = ::geteuid();
    StFileDescriptor fd(
        RetryOnEINTR([&] { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat st;
    if (!fd.IsValid() || ::fstat(fd.Get(), &st) != 0 || st.st_uid != user)
        return -1;
    const bool own = user == 0 ? (st.st_mode & 022) == 0 : (st.st_mode & 07777) == 0700;
    return own ? fd.Release() : -1;
}

// The name of the file that stands in for the lock file of the folder st
// describes, in the runtime folder: its device and inode, as /proc/locks
// writes them.
std::string _RuntimeLockName(const struct stat& st)
{
    char name[96];
    std::snprintf(name, sizeof(name), "%s.%02x:%02x:%llu", StFolderLock::kLockFileName, major(st.st_dev),
                  minor(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    return name;
}

// Locks the file name in the runtime folder, made where missing: nobody but
// this user makes, removes or replaces anything there, so the only race left
// is a holder letting go (removing the name, then unlocking) while this run
// opens it, handled as in the folder. 0 holding it (file, with held its
// status), EWOULDBLOCK while another holds it (held: the held file's), or
// another errno; a file this call made and could not lock goes, so that a
// refused run leaves nothing there.
int _LockInRuntimeFolder(int runtime, const std::string& name, StFileDescriptor& file, struct stat& held)
{
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        bool made = true;
        file.Reset(RetryOnEINTR([&] { return ::openat(runtime, name.c_str(), kFlags | O_CREAT | O_EXCL, 0600); }));
        if (!file.IsValid() && errno == EEXIST) {
            made = false;
            file.Reset(RetryOnEINTR([&] { return ::openat(runtime, name.c_str(), kFlags); }));
            if (!file.IsValid() && errno == ENOENT)
                continue;  // its holder let go meanwhile
        }
        if (!file.IsValid() || ::fstat(file.Get(), &held) != 0)
            return errno;
        if (!S_ISREG(held.st_mode))
            return EINVAL;
        struct stat named;
        int err = FaultSeam::Check(FaultOperation::kRuntimeLock);
        if (err == 0)
            err = _Flock(file.Get());
        if (err != 0) {
            file.Reset();
            if (err != EWOULDBLOCK && made && ::fstatat(runtime, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                _SameFile(named, held))
                (void)::unlinkat(runtime, name.c_str(), 0);
            return err;
        }
        if (::fstatat(runtime, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && _SameFile(named, held))
            return 0;
    }
    file.Reset();
    return EWOULDBLOCK;
}

}  // namespace

int StFolderLock::TryLock(const char* folder)
{
    Unlock();
    fFailedItem = folder;
    fHolderPid = 0;
    fHolderProgram.clear();
    fRefusal = Refusal::kNone;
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
        // Removed by its holder on another NFS client between the look-up
        // and the open: the name may lead to a newer file, or to none.
        if (!file.IsValid() && errno == ESTALE)
            continue;
        if (!file.IsValid() && errno == ENOENT) {
            file.Reset(_MakeLockFile(dir.Get(), folderStat));
            if (!file.IsValid() && errno == EEXIST)
                continue;  // another run's file took the name first
            // The work folder the file was made in went while the folder
            // stands: a holder's clearing took it for a stopped run's, each
            // time it had no record yet. Nothing of this run's is left: the
            // lock is looked at again.
            if (!file.IsValid() && (errno == ENOENT || errno == ESTALE) && _Stands(dir.Get()))
                continue;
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
            struct stat busy;
            if (err == EWOULDBLOCK && ::fstatat(dir.Get(), kLockFileName, &busy, AT_SYMLINK_NOFOLLOW) == 0)
                NoteBusy(item, busy);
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
        if (int err = _FlockInFolder(file.Get())) {
            if (err == ESTALE)
                continue;
            if (err == EWOULDBLOCK)
                NoteBusy(item, held);
            if (err != EWOULDBLOCK) {
                fFailedItem = item;
                // Locks are refused here: nobody holds the file this run
                // made, and it goes again, closed first (FUSE keeps an open
                // file that is removed under a hidden name until it is
                // closed).
                file.Reset();
                struct stat named;
                if (made && ::fstatat(dir.Get(), kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    _SameFile(named, held))
                    (void)::unlinkat(dir.Get(), kLockFileName, 0);
                if (err == ENOSYS || err == EOPNOTSUPP || err == ENOLCK)
                    return LockWithoutFlock(dir.Get(), folderStat, err);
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
        fFileName = kLockFileName;
        fFailedItem.clear();
        return 0;
    }
    struct stat busy;
    if (::fstatat(dir.Get(), kLockFileName, &busy, AT_SYMLINK_NOFOLLOW) == 0)
        NoteBusy(item, busy);
    return EWOULDBLOCK;
}

int StFolderLock::LockWithoutFlock(int folder, const struct stat& folderStat, int err)
{
    // Another machine's runs would not see a lock of this one's; the system
    // that answers ENOLCK gives none at all.
    if (err == ENOLCK)
        fRefusal = Refusal::kNoLocks;
    else if (platform::IsNetworkFileSystem(folder))
        fRefusal = Refusal::kNetworkMount;
    const std::string runtimePath = RuntimeFolder();
    StFileDescriptor runtime;
    if (fRefusal == Refusal::kNone) {
        runtime.Reset(_OpenRuntimeFolder(runtimePath));
        if (!runtime.IsValid())
            fRefusal = Refusal::kNoRuntimeFolder;
    }
    if (fRefusal != Refusal::kNone)
        return ENOLCK;
    const std::string name = _RuntimeLockName(folderStat);
    const std::string path = runtimePath + (runtimePath.back() == '/' ? "" : "/") + name;
    StFileDescriptor file;
    struct stat held;
    if (int got = _LockInRuntimeFolder(runtime.Get(), name, file, held)) {
        fFailedItem = path;
        if (got == EWOULDBLOCK)
            NoteBusy(path, held);
        // Refused there too: the run is refused as where flock answers
        // ENOLCK (never with ENOTSUP, which names an access list).
        if (got == ENOSYS || got == EOPNOTSUPP || got == ENOLCK) {
            fRefusal = Refusal::kNoLocks;
            return ENOLCK;
        }
        return got;
    }
    _RemoveStoppedPrivateFiles(folder);
    fFolder = runtime.Release();
    fFile = file.Release();
    fFileName = name;
    fRuntimeFile = path;
    fFailedItem.clear();
    return 0;
}

void StFolderLock::NoteBusy(const std::string& item, const struct stat& file)
{
    fFailedItem = item;
    fFailedOwner = file.st_uid;
    fFailedGroup = file.st_gid;
    fHolderPid = 0;
    fHolderProgram.clear();
    // The table gives the pid that took the lock. Where that process shows
    // it no longer holds it (it ended, leaving the lock to a child that
    // inherited it, and its pid may be another process's now), or is gone,
    // the holder is looked for among the processes' open files.
    pid_t holder = platform::LookUpFileLock(file.st_dev, file.st_ino).taker;
    const int holds = platform::HoldsFileLock(holder, file.st_dev, file.st_ino);
    std::string program;
    uid_t user = 0;
    if (holds == 0 || (holds < 0 && !_ReadProcessStatus(holder, program, user)))
        holder = platform::FindFileLockHolder(file.st_dev, file.st_ino);
    if (holder > 0 && _ReadProcessStatus(holder, program, user)) {
        fHolderPid = holder;
        fHolderProgram = program;
        fHolderUser = user;
    }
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

std::string StFolderLock::HolderUserName() const
{
    return _NameOf<struct passwd>(::getpwuid_r, fHolderUser, &passwd::pw_name);
}

std::string StFolderLock::RuntimeFolder()
{
    const uid_t user = ::geteuid();
    return user == 0 ? sRuntimeBase : sRuntimeBase + "/user/" + std::to_string(user);
}

void StFolderLock::SetRuntimeBaseForTesting(const char* base)
{
    sRuntimeBase = base != nullptr ? base : "/run";
}

int StFolderLock::StillHeld() const
{
    if (fFile < 0)
        return EBADF;
    // The runtime folder's file by its whole path: a folder removed at the
    // user's last logout and made anew at the next login is another.
    struct stat held, named;
    if (::fstat(fFile, &held) != 0)
        return errno;
    const int looked = fRuntimeFile.empty() ? ::fstatat(fFolder, fFileName.c_str(), &named, AT_SYMLINK_NOFOLLOW)
                                            : ::lstat(fRuntimeFile.c_str(), &named);
    if (looked != 0)
        return errno;
    return _SameFile(held, named) ? 0 : ENOENT;
}

void StFolderLock::Unlock()
{
    if (fFile < 0)
        return;
    // Removed before it is unlocked: a run waiting on this file sees, once it
    // gets the lock, that the name no longer leads to it. A name that leads
    // elsewhere (someone replaced the file) is not this lock's to remove.
    struct stat held, named;
    if (::fstat(fFile, &held) == 0 && ::fstatat(fFolder, fFileName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        _SameFile(held, named))
        (void)::unlinkat(fFolder, fFileName.c_str(), 0);
    ::close(fFile);
    ::close(fFolder);
    fFile = -1;
    fFolder = -1;
    fRuntimeFile.clear();
}

}  // namespace bkit
