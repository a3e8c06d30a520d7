// FileOps.cpp - renames, flags, locked opens, birth times, copies and moves.

#include "basekit/platform/filesafety/FileOps.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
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
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string ParentOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

namespace {

// What tells this machine's boot and this process's pid namespace from any
// other that may share a folder (another host over NFS, a container): the
// first line of a /proc file, or "" where there is none.
std::string _ProcText(const char* path, bool isLink)
{
    char text[256];
    ssize_t n = -1;
    if (isLink) {
        n = ::readlink(path, text, sizeof(text));
    } else {
        int fd = RetryOnEINTR([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
        if (fd >= 0) {
            n = RetryOnEINTR([&] { return ::read(fd, text, sizeof(text)); });
            ::close(fd);
        }
    }
    if (n <= 0)
        return std::string();
    std::string line(text, static_cast<size_t>(n));
    return line.substr(0, line.find('\n'));
}

// Eight hex digits of a hash of this boot's id and this pid namespace: the
// space in which the process number of a temporary item's name means
// something. Made again in a forked child, which may have entered another
// namespace (its process number tells it is no longer its parent).
std::string _PidSpaceMark()
{
    thread_local pid_t sMadeIn = 0;
    thread_local std::string sMark;
    const pid_t self = ::getpid();
    if (sMadeIn != self) {
        const std::string identity =
            _ProcText("/proc/sys/kernel/random/boot_id", false) + "/" + _ProcText("/proc/self/ns/pid", true);
        uint32_t hash = 2166136261u;  // FNV-1a
        for (unsigned char c : identity)
            hash = (hash ^ c) * 16777619u;
        char text[9];
        std::snprintf(text, sizeof(text), "%08x", hash);
        sMark = text;
        sMadeIn = self;
    }
    return sMark;
}

}  // namespace

std::string MarkedItemName(const char* prefix, int attempt)
{
    static std::atomic<unsigned> sCounter{0};
    char mark[64];
    std::snprintf(mark, sizeof(mark), "%d-%u-%d-%s", static_cast<int>(::getpid()), sCounter.fetch_add(1), attempt,
                  _PidSpaceMark().c_str());
    return std::string(prefix) + mark;
}

pid_t MarkedItemProcess(const char* prefix, const char* name, bool* inThisSpace)
{
    const size_t prefixLength = std::strlen(prefix);
    if (std::strncmp(name, prefix, prefixLength) != 0)
        return 0;
    const char* at = name + prefixLength;
    long numbers[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && *at++ != '-')
            return 0;
        if (*at < '0' || *at > '9')
            return 0;
        for (; *at >= '0' && *at <= '9'; ++at) {
            numbers[i] = numbers[i] * 10 + (*at - '0');
            if (numbers[i] > 0x7FFFFFFF)
                return 0;
        }
    }
    // Names made before they carried the mark of their pid space tell no
    // space: their process cannot be asked about.
    bool here = false;
    if (*at == '-') {
        ++at;
        if (std::strlen(at) != 8 || std::strspn(at, "0123456789abcdef") != 8)
            return 0;
        here = _PidSpaceMark() == at;
    } else if (*at != '\0') {
        return 0;
    }
    if (inThisSpace != nullptr)
        *inThisSpace = here;
    return static_cast<pid_t>(numbers[0]);
}

std::string TemporaryItemName(int attempt)
{
    return MarkedItemName(kTemporaryItemPrefix, attempt);
}

pid_t TemporaryItemProcess(const char* name, bool* inThisSpace)
{
    return MarkedItemProcess(kTemporaryItemPrefix, name, inThisSpace);
}

int RenameWithFlag(int fromDir, const char* from, int toDir, const char* to, unsigned int flag)
{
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
    if (!RenameFlagRefused(err))
        return err;

    // The file system refuses the flag. A plain rename would replace, so a file
    // goes through a hard link, which fails when the name is taken.
    struct stat st;
    if (::fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        if (::linkat(fromDir, from, toDir, to, 0) == 0) {
            ::unlinkat(fromDir, from, 0);
            return 0;
        }
        if (errno == EEXIST)
            return EEXIST;
    }
    struct stat dest;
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
    if (int err = FaultSeam::Check(FaultOperation::kRename))
        return err;
    return RenameNoReplaceStep(fromDir, from, toDir, to);
}

std::string NameHashDigits(const std::string& name)
{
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
    if (n == static_cast<ssize_t>(sizeof(value)))
        flags = value & ~kFileFlagSystemImmutable;
    else if (n < 0 && errno != ENODATA && errno != ENOTSUP)
        return errno;

    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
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
    if (lock != FileLockKind::kNone)
        flags &= ~O_TRUNC;
    StFileDescriptor fd(RetryOnEINTR([&] { return ::open(path, flags, mode); }));
    if (!fd.IsValid())
        return errno;
    if (lock != FileLockKind::kNone) {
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
    const struct statx_timestamp& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
    out.tv_sec = t.tv_sec;
    out.tv_nsec = t.tv_nsec;
    return 0;
}

std::string PathThroughDescriptor(int fd, const std::string& name)
{
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (!name.empty())
        path.append("/").append(name);
    return path;
}

int GetPathOfDescriptor(int fd, std::string& out)
{
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    std::vector<char> buffer(4097);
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

}  // namespace bkit
