// FolderLock.cpp - flock on a lock file that only those who may change its folder can make or open.

#include "basekit/platform/FolderLock.h"

#include <dirent.h>
#include <fcntl.h>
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

// The mode of a lock file of group fileGroup in the folder: read and write
// for its owner, for the group when the folder is group-writable and the
// file has the folder's group, for others when the folder is world-writable.
mode_t _WantedMode(const struct stat& folder, gid_t fileGroup)
{
    mode_t mode = S_IRUSR | S_IWUSR;
    if ((folder.st_mode & S_IWGRP) != 0 && fileGroup == folder.st_gid)
        mode |= S_IRGRP | S_IWGRP;
    if ((folder.st_mode & S_IWOTH) != 0)
        mode |= S_IROTH | S_IWOTH;
    return mode;
}

// Gives a lock file the access of those who may change the folder. The group
// can be given only by a member of it (or root): otherwise the group keeps no
// access rather than that of a group that may not change the folder.
void _GrantFolderWriters(int fd, const struct stat& folder)
{
    if (::geteuid() == 0)
        (void)::fchown(fd, folder.st_uid, folder.st_gid);
    else
        (void)::fchown(fd, static_cast<uid_t>(-1), folder.st_gid);
    struct stat st;
    if (::fstat(fd, &st) == 0)
        (void)::fchmod(fd, _WantedMode(folder, st.st_gid));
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
// its owner and mode there, then put in place. The open file, or -1 with
// errno (EEXIST when another run's file took the name first).
int _MakeLockFile(int folder, const struct stat& folderStat)
{
    const std::string privateName = MarkedItemName(kPrivatePrefix);
    StFileDescriptor file(RetryOnEINTR([&] {
        return ::openat(folder, privateName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (!file.IsValid())
        return -1;
    _GrantFolderWriters(file.Get(), folderStat);
    int err = _PutInPlace(folder, privateName.c_str());
    if (err == 0)
        return file.Release();
    (void)::unlinkat(folder, privateName.c_str(), 0);
    if (err != kNoLinks) {
        errno = err;
        return -1;
    }
    // A file system without links keeps no owner or mode of its own either:
    // a file made there has at once all the access it will ever have.
    file.Reset(RetryOnEINTR([&] {
        return ::openat(folder, StFolderLock::kLockFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        _WantedMode(folderStat, folderStat.st_gid));
    }));
    if (file.IsValid())
        _GrantFolderWriters(file.Get(), folderStat);
    return file.IsValid() ? file.Release() : -1;
}

// True unless the kernel's table of locks shows none on the file (a table
// that cannot be read counts as showing one).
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

// What a lock file that this user may not open means. A file narrower than
// its folder calls for was made by a version that opened it up only after
// making it: a young one may be opened up any moment, one that a run holds
// is busy, and one that neither is was left by a run stopped before it
// opened it up; it goes, where this user may remove it. 0 when it went (the
// caller starts again), EWOULDBLOCK when busy, else EACCES.
int _UnopenableLockFile(int folder, const struct stat& folderStat, int& failedOn)
{
    const char* name = StFolderLock::kLockFileName;
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failedOn = errno == EACCES ? 0 : 1;  // the folder cannot be searched
        return errno == ENOENT ? 0 : errno;
    }
    failedOn = 1;
    const mode_t wanted = _WantedMode(folderStat, st.st_gid);
    if (!S_ISREG(st.st_mode) || (st.st_mode & wanted) == wanted)
        return EACCES;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec - st.st_ctim.tv_sec < kNarrowGraceSeconds || _MayBeLocked(st))
        return EWOULDBLOCK;
    // Moved away first, so that a file that took its name meanwhile is put
    // back untouched.
    const std::string moved = MarkedItemName(kPrivatePrefix);
    if (::renameat2(folder, name, folder, moved.c_str(), RENAME_NOREPLACE) != 0)
        return errno == ENOENT ? 0 : EACCES;
    struct stat was;
    if (::fstatat(folder, moved.c_str(), &was, AT_SYMLINK_NOFOLLOW) == 0 && !_SameFile(was, st)) {
        (void)::renameat2(folder, moved.c_str(), folder, name, RENAME_NOREPLACE);
        return 0;
    }
    (void)::unlinkat(folder, moved.c_str(), 0);
    return 0;
}

// Removes the private files of runs that stopped before their file took the
// lock's name. Needs to read the folder; a folder that cannot be read keeps
// them.
void _RemoveStoppedPrivateFiles(int folder)
{
    int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (dir == nullptr) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    std::vector<std::string> stopped;
    while (struct dirent* entry = ::readdir(dir)) {
        if (MarkedItemMakerStopped(kPrivatePrefix, entry->d_name))
            stopped.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : stopped)
        (void)::unlinkat(folder, name.c_str(), 0);
}

// The holder of a lock file narrower than its folder calls for (one an
// earlier version left) opens it up when it may: its owner, or root.
void _OpenUp(int fd, const struct stat& held, const struct stat& folderStat)
{
    const mode_t wanted = _WantedMode(folderStat, held.st_gid);
    if ((held.st_mode & wanted) != wanted && (::geteuid() == 0 || ::geteuid() == held.st_uid))
        (void)::fchmod(fd, (held.st_mode & 07777) | wanted);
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
                return errno;  // this user may not make it: the folder's failure
            made = true;
        }
        if (!file.IsValid()) {
            int err = errno;
            int failedOn = 1;
            if (err == EACCES && (err = _UnopenableLockFile(dir.Get(), folderStat, failedOn)) == 0)
                continue;
            if (failedOn != 0 && err != EWOULDBLOCK)
                fFailedItem = item;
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
        if (!made)
            _OpenUp(file.Get(), held, folderStat);
        _RemoveStoppedPrivateFiles(dir.Get());
        fFolder = dir.Release();
        fFile = file.Release();
        fFailedItem.clear();
        return 0;
    }
    return EWOULDBLOCK;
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
