// FileOps.cpp - renames, flags, locked opens, birth times, copies and moves, new files.

#include "basekit/platform/filesafety/FileOps.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/UUIDGenerator.h"

namespace bkit {

namespace {

int _Errno(int result)
{
    return result == 0 ? 0 : errno;
}

}  // namespace

std::string WithoutTrailingSlashes(const char* path)
{
    std::string text(path ? path : "");
    // The size test keeps a lone "/" intact: "///" shrinks to "/" and "a/b//" to "a/b"; null is
    // read as the empty text.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string ParentOf(const std::string& path)
{
    // Only the last '/' counts. "a" gives ".", "/a" gives "/" (slash at index 0), "a/b/c" gives
    // "a/b", and "a/b/" gives "a/b", because trailing slashes are not stripped here.
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

int RenameWithFlag(int fromDir, const char* from, int toDir, const char* to, unsigned int flag)
{
    // The seam is asked before the system call, so a test can make the flag look refused without a
    // file system that refuses it.
    if (int err = FaultSeam::Check(FaultOperation::kRenameFlag))
        return err;
    return _Errno(::renameat2(fromDir, from, toDir, to, flag));
}

bool RenameFlagRefused(int err)
{
    return err == EINVAL || err == ENOSYS || err == ENOTSUP;
}


namespace {

// The rename that never replaces, without the seam's kRename (it still
// asks kRenameFlag).
int RenameNoReplaceStep(int fromDir, const char* from, int toDir, const char* to)
{
    int err = RenameWithFlag(fromDir, from, toDir, to, RENAME_NOREPLACE);
    // Success, EEXIST and every other error except a refused flag go back unchanged; only a
    // refusal falls through to the hard-link road.
    if (!RenameFlagRefused(err))
        return err;

    // The file system refuses the flag. A plain rename would replace, so a file
    // goes through a hard link, which fails when the name is taken.
    struct stat st;
    if (::fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        // linkat never replaces, so a taken name fails here with EEXIST; once the link holds, the
        // old name is removed.
        if (::linkat(fromDir, from, toDir, to, 0) == 0) {
            ::unlinkat(fromDir, from, 0);
            return 0;
        }
        // Other link failures, such as a file system without hard links, fall through to the
        // check-then-rename road that folders take.
        if (errno == EEXIST)
            return EEXIST;
    }
    struct stat dest;
    // AT_SYMLINK_NOFOLLOW makes a dangling link at to count as taken.
    if (::fstatat(toDir, to, &dest, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return _Errno(::renameat(fromDir, from, toDir, to));
}

}  // namespace

int RenameNoReplace(const char* from, const char* to)
{
    return RenameNoReplace(AT_FDCWD, from, AT_FDCWD, to);
}

int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to)
{
    // kRename is asked once here, and the step asks kRenameFlag, so the seam can fail the whole
    // rename or only the flag.
    if (int err = FaultSeam::Check(FaultOperation::kRename))
        return err;
    return RenameNoReplaceStep(fromDir, from, toDir, to);
}

std::string NameHashDigits(const std::string& name)
{
    // FNV-1a over the bytes; the multiplication wraps modulo 2^64, and the result prints as 16
    // zero-padded lowercase hex digits, matching kNameHashDigits.
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ull;
    char text[kNameHashDigits + 1];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

int ExchangeInOneStep(int dirA, const char* a, int dirB, const char* b)
{
    if (int err = FaultSeam::Check(FaultOperation::kRename))
        return err;
    if (int err = FaultSeam::Check(FaultOperation::kRenameFlag))
        return err;
    if (renameat2(dirA, a, dirB, b, RENAME_EXCHANGE) == 0)
        return 0;
    // ENOSYS and ENOTSUP fold into EINVAL, so callers test one value before exchanging by renames;
    // EXDEV and other errors pass unchanged.
    return errno == ENOSYS || errno == ENOTSUP ? EINVAL : errno;
}

int RenameReplacing(const char* from, const char* to)
{
    return RenameReplacing(AT_FDCWD, from, AT_FDCWD, to);
}

int RenameReplacing(int fromDir, const char* from, int toDir, const char* to)
{
    if (int err = FaultSeam::Check(FaultOperation::kRename))
        return err;
    return _Errno(::renameat(fromDir, from, toDir, to));
}

int UnlinkItem(const char* path)
{
    if (int err = FaultSeam::Check(FaultOperation::kDelete))
        return err;
    return _Errno(::unlink(path));
}

int GetFileFlags(const char* path, bool follow, uint32_t& flags)
{
    flags = 0;
    struct stat st;
    if ((follow ? ::stat(path, &st) : ::lstat(path, &st)) != 0)
        return errno;
    if (S_ISLNK(st.st_mode))
        return 0;
    uint32_t value = 0;
    ssize_t n = ::getxattr(path, kFileFlagsAttributeName, &value, sizeof(value));
    // Only a value of exactly four bytes is taken, minus the system immutable bit, which comes
    // from the kernel below; a missing attribute (ENODATA) or a file system without attributes
    // (ENOTSUP) reads as 0.
    if (n == static_cast<ssize_t>(sizeof(value)))
        flags = value & ~kFileFlagSystemImmutable;
    else if (n < 0 && errno != ENODATA && errno != ENOTSUP)
        return errno;

    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        // Only regular files and folders are opened for FS_IOC_GETFLAGS; a failed open or ioctl
        // leaves the bit clear and is no error.
        StFileDescriptor fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        int attr = 0;
        if (fd.IsValid() && ::ioctl(fd.Get(), FS_IOC_GETFLAGS, &attr) == 0 && (attr & FS_IMMUTABLE_FL) != 0)
            flags |= kFileFlagSystemImmutable;
    }
    return 0;
}

int SetFileFlags(const char* path, bool follow, uint32_t flags)
{
    struct stat st;
    if ((follow ? ::stat(path, &st) : ::lstat(path, &st)) != 0)
        return errno;
    if (S_ISLNK(st.st_mode))
        return 0;
    uint32_t value = flags & ~kFileFlagSystemImmutable;
    // A zero value removes the attribute instead of storing zeros; for example, flags holding only
    // kFileFlagSystemImmutable give value 0 and remove it. An attribute that is already absent
    // counts as success.
    if (value == 0) {
        if (::removexattr(path, kFileFlagsAttributeName) != 0 && errno != ENODATA)
            return errno;
        return 0;
    }
    return _Errno(::setxattr(path, kFileFlagsAttributeName, &value, sizeof(value), 0));
}

int OpenFileLocked(const char* path, int flags, mode_t mode, FileLockKind lock, int& outFD)
{
    outFD = -1;
    bool truncate = (flags & O_TRUNC) != 0;
    // With a lock asked, O_TRUNC is held back so that open cannot empty a file whose lock is then
    // refused; without one, O_TRUNC goes to open.
    if (lock != FileLockKind::kNone)
        flags &= ~O_TRUNC;
    StFileDescriptor fd(RetryOnEINTR([&] { return ::open(path, flags, mode); }));
    if (!fd.IsValid())
        return errno;
    if (lock != FileLockKind::kNone) {
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK; fd closes the descriptor on
        // each early return, so outFD stays -1.
        int op = (lock == FileLockKind::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        if (RetryOnEINTR([&] { return ::flock(fd.Get(), op); }) != 0)
            return errno;
        if (truncate && ::ftruncate(fd.Get(), 0) != 0)
            return errno;
    }
    outFD = fd.Release();
    return 0;
}

int GetBirthTime(const char* path, bool follow, struct timespec& out)
{
    struct statx stx;
    if (::statx(AT_FDCWD, path, follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) != 0)
        return errno;
    // The birth time is used only where statx reports it in stx_mask; otherwise the modification
    // time serves.
    const struct statx_timestamp& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
    out.tv_sec = t.tv_sec;
    out.tv_nsec = t.tv_nsec;
    return 0;
}

std::string PathThroughDescriptor(int fd, const std::string& name)
{
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    // For fd 7 and "x" this gives "/proc/self/fd/7/x"; an empty name gives the item itself.
    if (!name.empty())
        path.append("/").append(name);
    return path;
}

int GetPathOfDescriptor(int fd, std::string& out)
{
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    std::vector<char> buffer(4097);
    // readlink writes no terminator, so n bounds the copy; a path longer than 4096 bytes comes
    // back cut.
    ssize_t n = ::readlink(link, buffer.data(), buffer.size() - 1);
    if (n < 0)
        return errno;
    out.assign(buffer.data(), static_cast<size_t>(n));
    return 0;
}

std::string RandomItemName(const char* prefix)
{
    // A random (version 4) identifier from the kernel's random source; its
    // first six bytes and its last eight are random throughout.
    uint8_t id[16] = {};
    platform::GenerateUUID(id);
    char hex[17];
    for (size_t i = 0; i < 8; ++i)
        snprintf(hex + 2 * i, 3, "%02x", id[i < 6 ? i : i + 4]);
    return std::string(prefix) + hex;
}

int StNewFile::Make(int dirFD, int flags, mode_t mode)
{
    fFolder = dirFD;
    fFlags = flags | O_CLOEXEC;
    fMode = mode;
    // O_TMPFILE on "." makes a file in the folder with no name; fFlags keeps O_CLOEXEC for a later
    // open by Name.
    fFile.Reset(RetryOnEINTR([&] { return ::openat(dirFD, ".", O_TMPFILE | fFlags, mode); }));
    const int err = fFile.IsValid() ? 0 : errno;
    // Without /proc there is no road to the link: the file is made at its
    // name.
    if (err == 0 && ::faccessat(AT_FDCWD, PathThroughDescriptor(fFile.Get()).c_str(), F_OK, 0) != 0)
        fFile.Reset();
    // fUnnamed is true only when the unnamed file exists and /proc reaches it.
    fUnnamed = fFile.IsValid();
    // A kernel that knows no O_TMPFILE opens the folder itself, which
    // refuses writing (EISDIR); a file system without it says EOPNOTSUPP or
    // EINVAL: the file is made at its name.
    return err == EISDIR || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS ? 0 : err;
}

int StNewFile::Name(const char* name)
{
    if (!fUnnamed) {
        // O_EXCL makes a taken name fail with EEXIST, and O_NOFOLLOW refuses a link standing at
        // the name.
        fFile.Reset(
            RetryOnEINTR([&] { return ::openat(fFolder, name, fFlags | O_CREAT | O_EXCL | O_NOFOLLOW, fMode); }));
        return fFile.IsValid() ? 0 : errno;
    }
    const std::string self = PathThroughDescriptor(fFile.Get());
    // AT_SYMLINK_FOLLOW makes linkat follow the /proc link to the open file itself; a taken name
    // fails with EEXIST and leaves the file unnamed.
    if (RetryOnEINTR([&] { return ::linkat(AT_FDCWD, self.c_str(), fFolder, name, AT_SYMLINK_FOLLOW); }) == 0) {
        fUnnamed = false;
        return 0;
    }
    const int err = errno;
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS)
        Reset();
    return err;
}

}  // namespace bkit
