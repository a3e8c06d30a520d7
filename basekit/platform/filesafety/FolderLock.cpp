// FolderLock.cpp - flock on a lock file that only those who may change its folder can make or open.

#include "basekit/platform/filesafety/FolderLock.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FolderLockAccess.h"
#include "basekit/platform/filesafety/ProcessTable.h"

namespace bkit {

namespace {

// Each new attempt means another run took and released the lock in between:
// past this many, the folder counts as busy.
constexpr int kAttempts = 64;

// A file made at the lock's name (where unnamed files or links are refused)
// has only its maker's access until its maker opens it up, at once: a file
// this user cannot open, younger than this, is such a file.
constexpr time_t kYoungSeconds = 2;

// The flock of the lock file, which the seam may refuse.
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

// Removes the name of the lock file when it still leads to held (the file
// this process made or holds): a file that took the name is not its own.
void _RemoveIfStill(int folder, const struct stat& held)
{
    struct stat named;
    if (::fstatat(folder, StFolderLock::kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 && _SameFile(named, held))
        (void)::unlinkat(folder, StFolderLock::kLockFileName, 0);
}

// Makes the lock file (StNewFile): unnamed in the folder, given the access
// of those who may change the folder, then linked at its name, which never
// replaces; at its name where the mount refuses either (see FolderLock.h).
// The open file at the lock's name, or -1 with errno: EEXIST when another
// run's file took the name first, ENOTSUP when the file would need an
// access list the file system refuses (nothing of it is left then).
int _MakeLockFile(int folder, const struct stat& folderStat)
{
    const char* name = StFolderLock::kLockFileName;
    StNewFile file;
    int err = file.Make(folder, O_RDWR, 0600);
    if (err == 0 && file.IsUnnamed()) {
        // Whatever fails, the unnamed file goes with its descriptor; where
        // the mount refuses its link, it is made at its name below.
        err = platform::GiveLockFileAccess(file.Get(), folderStat);
        if (err == 0)
            err = FaultSeam::Check(FaultOperation::kLockFile);
        if (err == 0 && (err = file.Name(name)) == 0)
            return file.Release();
        if (file.IsUnnamed()) {
            errno = err;
            return -1;
        }
        err = 0;
    }
    if (err == 0)
        err = FaultSeam::Check(FaultOperation::kLockFile);
    if (err == 0)
        err = file.Name(name);
    struct stat made;
    if (err == 0 && ::fstat(file.Get(), &made) != 0)
        err = errno;
    if (err == 0 && (err = platform::GiveLockFileAccess(file.Get(), folderStat)) != 0) {
        // Closed first: a FUSE file system keeps an open file that is
        // removed under a hidden name in its folder until it is closed.
        file.Reset();
        _RemoveIfStill(folder, made);
    }
    if (err != 0) {
        errno = err;
        return -1;
    }
    return file.Release();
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

bool _IsYoung(const struct stat& st)
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - st.st_ctim.tv_sec < kYoungSeconds;
}

}  // namespace

int StFolderLock::TryLock(const char* folder)
{
    return TryLockAt(AT_FDCWD, folder);
}

int StFolderLock::TryLockAt(int folderFD, const std::string& shownPath)
{
    Unlock();
    fFailedItem = shownPath;
    fHolderPid = 0;
    fHolderProgram.clear();
    fRefusal = Refusal::kNone;
    // By the path from the working folder (TryLock), else the folder itself.
    const char* at = folderFD == AT_FDCWD ? shownPath.c_str() : ".";
    StFileDescriptor dir(RetryOnEINTR([&] { return ::openat(folderFD, at, O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    struct stat folderStat;
    if (!dir.IsValid() || ::fstat(dir.Get(), &folderStat) != 0)
        return errno;
    fFailedOwner = folderStat.st_uid;
    fFailedGroup = folderStat.st_gid;
    // Only who may change the folder takes part, whatever stands there.
    if (::faccessat(dir.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        return errno;
    std::string item = shownPath;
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
            if (!file.IsValid())
                return errno;  // making it failed: the folder's failure
            made = true;
        }
        struct stat there;
        if (!file.IsValid()) {
            const int err = errno;
            if (::fstatat(dir.Get(), kLockFileName, &there, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;  // its holder let go meanwhile
                return err;    // the folder cannot be searched
            }
            // One this user may not open: being opened up by its maker, or
            // held (as far as the kernel's table of locks shows), is busy.
            if (err == EACCES && S_ISREG(there.st_mode) &&
                (_IsYoung(there) || platform::LookUpFileLockTaker(there.st_dev, there.st_ino) != 0)) {
                NoteBusy(item, there);
                return EWOULDBLOCK;
            }
            // Whatever stands there (a link, a pipe, a folder, another's
            // file...) is named with its owner, whom to ask to remove it.
            NoteFailed(item, there);
            return err;
        }
        struct stat held;
        if (::fstat(file.Get(), &held) != 0) {
            if (errno == ESTALE)
                continue;  // removed by its holder on another NFS client
            return errno;
        }
        if (!S_ISREG(held.st_mode)) {
            NoteFailed(item, held);
            return EINVAL;
        }
        if (int err = _Flock(file.Get())) {
            if (err == ESTALE)
                continue;
            if (err == EWOULDBLOCK) {
                NoteBusy(item, held);
                return err;
            }
            // Locks are refused here: nobody holds the file this run made,
            // and it goes again, closed first.
            fFailedItem = item;
            file.Reset();
            if (made)
                _RemoveIfStill(dir.Get(), held);
            if (err != ENOSYS && err != EOPNOTSUPP && err != ENOLCK)
                return err;
            fRefusal = platform::IsNetworkFileSystem(dir.Get()) ? Refusal::kNetworkMount
                       : err == ENOLCK                           ? Refusal::kNoLocks
                                                                 : Refusal::kNotSupported;
            return ENOLCK;
        }
        // A file its holder removed (and so unlocked) after this run opened
        // it is no lock any more: the name may lead to a newer one by now.
        struct stat named;
        if (::fstatat(dir.Get(), kLockFileName, &named, AT_SYMLINK_NOFOLLOW) != 0 || !_SameFile(named, held))
            continue;
        fFolder = dir.Release();
        fFile = file.Release();
        fFailedItem.clear();
        return 0;
    }
    struct stat busy;
    if (::fstatat(dir.Get(), kLockFileName, &busy, AT_SYMLINK_NOFOLLOW) == 0)
        NoteBusy(item, busy);
    return EWOULDBLOCK;
}

void StFolderLock::NoteFailed(const std::string& item, const struct stat& st)
{
    fFailedItem = item;
    fFailedOwner = st.st_uid;
    fFailedGroup = st.st_gid;
}

void StFolderLock::NoteBusy(const std::string& item, const struct stat& file)
{
    NoteFailed(item, file);
    fHolderPid = 0;
    fHolderProgram.clear();
    // The table gives the pid that took the lock. Where that process shows
    // it no longer holds it (it ended, leaving the lock to a child that
    // inherited it, and its pid may be another process's now), or is gone,
    // the holder is looked for among the processes' open files.
    pid_t holder = platform::LookUpFileLockTaker(file.st_dev, file.st_ino);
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

std::string UserNameOf(uid_t uid)
{
    return _NameOf<struct passwd>(::getpwuid_r, uid, &passwd::pw_name);
}

std::string GroupNameOf(gid_t gid)
{
    return _NameOf<struct group>(::getgrgid_r, gid, &group::gr_name);
}

std::string StFolderLock::FailedOwnerName() const
{
    return UserNameOf(fFailedOwner);
}

std::string StFolderLock::FailedGroupName() const
{
    return GroupNameOf(fFailedGroup);
}

std::string StFolderLock::HolderUserName() const
{
    return UserNameOf(fHolderUser);
}

int StFolderLock::StillHeld() const
{
    if (fFile < 0)
        return EBADF;
    struct stat held, named;
    if (::fstat(fFile, &held) != 0 || ::fstatat(fFolder, kLockFileName, &named, AT_SYMLINK_NOFOLLOW) != 0)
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
    struct stat held;
    if (::fstat(fFile, &held) == 0)
        _RemoveIfStill(fFolder, held);
    ::close(fFile);
    ::close(fFolder);
    fFile = -1;
    fFolder = -1;
}

}  // namespace bkit
