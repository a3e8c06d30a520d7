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
#include "basekit/platform/filesafety/LeftoverRecord.h"
#include "basekit/platform/PosixError.h"

namespace bkit {

namespace {

int _Errno(int result)
{
    return result == 0 ? 0 : errno;
}

// renameat2 with a flag: 0 or the errno. The seam's kRenameFlag makes the
// file system refuse the flag (EINVAL).
int _RenameWithFlag(int fromDir, const char* from, int toDir, const char* to, unsigned int flag)
{
    if (int err = FaultSeam::Check(FaultOperation::kRenameFlag))
        return err;
    return _Errno(::renameat2(fromDir, from, toDir, to, flag));
}

// True when the error says the file system has no such rename flag.
bool _FlagRefused(int err)
{
    return err == EINVAL || err == ENOSYS || err == ENOTSUP;
}

// The no-replace rename itself, without asking the seam for a rename fault.
int _RenameNoReplace(int fromDir, const char* from, int toDir, const char* to)
{
    int err = _RenameWithFlag(fromDir, from, toDir, to, RENAME_NOREPLACE);
    if (!_FlagRefused(err))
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

// The name of the item at path: what follows its last '/'.
std::string _LastName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

// The path of the item named name in the folder of path; ENAMETOOLONG,
// before anything moved, when the name is too long.
int _PathBeside(const char* path, const std::string& name, std::string& out)
{
    if (name.size() > NAME_MAX)
        return ENAMETOOLONG;
    out = ParentOf(path) + "/" + name;
    return 0;
}

// One rename of an exchange made of renames, or of its undoing; the first
// one never replaces.
int _ExchangeStep(int fromDir, const char* from, int toDir, const char* to, bool noReplace = false)
{
    if (int err = FaultSeam::Check(FaultOperation::kExchangeStep))
        return err;
    return noReplace ? _RenameNoReplace(fromDir, from, toDir, to) : _Errno(::renameat(fromDir, from, toDir, to));
}

}  // namespace

int CopyExtendedAttributes(int from, int to)
{
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0)
        return size < 0 && errno != ENOTSUP ? errno : 0;
    std::vector<char> names(static_cast<size_t>(size));
    size = ::flistxattr(from, names.data(), names.size());
    if (size < 0)
        return errno;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
        ssize_t len = ::fgetxattr(from, name, nullptr, 0);
        if (len < 0)
            continue;  // vanished meanwhile
        value.resize(static_cast<size_t>(len) + 1);
        len = ::fgetxattr(from, name, value.data(), value.size());
        if (len < 0)
            continue;
        // Attributes the target's file system or this user may not set
        // (security, trusted) are left out, as the file manager does.
        if (::fsetxattr(to, name, value.data(), static_cast<size_t>(len), 0) != 0 && errno != ENOTSUP &&
            errno != EPERM)
            return errno;
    }
    return 0;
}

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

int RenameNoReplace(const char* from, const char* to)
{
    return RenameNoReplace(AT_FDCWD, from, AT_FDCWD, to);
}

int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to)
{
    if (int err = FaultSeam::Check(FaultOperation::kRename))
        return err;
    return _RenameNoReplace(fromDir, from, toDir, to);
}

int ExchangeItems(const char* a, const char* b)
{
    return ExchangeItems(AT_FDCWD, a, AT_FDCWD, b);
}

int ExchangeItems(int dirA, const char* a, int dirB, const char* b)
{
    if (int err = FaultSeam::Check(FaultOperation::kRename))
        return err;
    int err = _RenameWithFlag(dirA, a, dirB, b, RENAME_EXCHANGE);
    if (!_FlagRefused(err))
        return err;

    // The file system has no exchange: three plain renames, each undone when
    // a later one fails. What b held waits under a name that tells what it is
    // (never a temporary item's, which clean-ups delete), so that whoever
    // finds b missing after a stop can put it back: the first of the aside
    // names that is free, as one taken may hold an item whose maker cannot
    // be known. For their span a record of this process stands beside it
    // (LeftoverRecord.h), naming b's item, so that the item aside is known
    // for one of a copy under way as long as this process runs, and for a
    // stopped one's after.
    const std::string name = _LastName(b);
    std::string mark;
    if ((err = _PathBeside(b, MarkedItemName(ExchangeWrittenMarkPrefix(name.c_str()).c_str()), mark)) != 0)
        return err;
    std::vector<std::string> asideNames;
    for (int n = 0; n < kExchangeAsideNames; ++n)
        asideNames.push_back(ExchangeAsideName(name.c_str(), n));
    // Where no record can stand (ENOTSUP) the exchange goes on without one:
    // an item it leaves aside is then put back, never cleared.
    if ((err = WriteLeftoverRecord(dirB, mark, kRecordAside, b, asideNames)) != 0 && err != ENOTSUP)
        return err;
    // What a was, so that an undoing moves back only what this exchange put
    // at b: another program may have taken b's place meanwhile.
    struct stat ofA;
    if (::fstatat(dirA, a, &ofA, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
        ::unlinkat(dirB, mark.c_str(), 0);
        return err;
    }
    std::string aside;
    for (const std::string& candidate : asideNames) {
        if ((err = _PathBeside(b, candidate, aside)) != 0)
            break;
        err = _ExchangeStep(dirB, b, dirB, aside.c_str(), true);
        if (err != EEXIST)
            break;
    }
    const char* asideName = aside.c_str();
    if (err == 0) {
        struct stat atB;
        // Both names are free now: an item another program puts there
        // meanwhile stops the exchange rather than being replaced. What
        // stands at b and is not this exchange's (or could not move back)
        // stays.
        if ((err = _ExchangeStep(dirA, a, dirB, b, true)) != 0) {
            _ExchangeStep(dirB, asideName, dirB, b, true);
        } else if ((err = _ExchangeStep(dirB, asideName, dirA, a, true)) != 0 &&
                   ::fstatat(dirB, b, &atB, AT_SYMLINK_NOFOLLOW) == 0 && atB.st_dev == ofA.st_dev &&
                   atB.st_ino == ofA.st_ino && _ExchangeStep(dirB, b, dirA, a, true) == 0) {
            _ExchangeStep(dirB, asideName, dirB, b, true);
        }
    }
    // An item left aside by a failure is no longer this exchange's: unmarked,
    // it is put back once its name is free and never removed.
    ::unlinkat(dirB, mark.c_str(), 0);
    return err;
}

std::string ExchangeAsideName(const char* name, int n)
{
    // Appended piece by piece: g++ 12 at -O3 takes "-" + a string for an
    // overlapping copy (-Wrestrict).
    std::string number;
    if (n != 0)
        number.append("-").append(std::to_string(n + 1));
    std::string aside(".");
    aside.append(name).append(kExchangeAsideSuffix);
    if (aside.size() + number.size() > NAME_MAX) {
        aside = ExchangeHashedMarkPrefix(name);
        aside.pop_back();
    }
    return aside.append(number);
}

bool ExchangeAsideOriginal(const char* asideName, std::string& original)
{
    std::string text(asideName);
    // The further aside names end in "-2" to "-9".
    if (text.size() > 2 && text[text.size() - 2] == '-' && text.back() >= '2' &&
        text.back() < '0' + 1 + kExchangeAsideNames)
        text.resize(text.size() - 2);
    const size_t length = text.size();
    const size_t suffix = std::strlen(kExchangeAsideSuffix);
    if (length <= suffix + 1 || text[0] != '.' || text.compare(length - suffix, suffix, kExchangeAsideSuffix) != 0)
        return false;
    original = text.substr(1, length - suffix - 1);
    return original != "." && original != "..";
}

std::string ExchangeMarkPrefix(const char* name)
{
    return ExchangeAsideName(name) + ".";
}

bool ExchangeMarkOriginal(const char* markName, std::string& original)
{
    // The mark holds no '.': the last separator is the one before it.
    const std::string text(markName);
    const std::string separator = std::string(kExchangeAsideSuffix) + ".";
    const size_t at = text.rfind(separator);
    if (at == std::string::npos)
        return false;
    const std::string prefix = text.substr(0, at + separator.size());
    return MarkedItemProcess(prefix.c_str(), markName) > 0 &&
           ExchangeAsideOriginal(prefix.substr(0, prefix.size() - 1).c_str(), original);
}

namespace {

constexpr const char* kExchangeHashedMarkSuffix = ".bkit-aside-hash.";
constexpr size_t kHashDigits = 16;

}  // namespace

std::string NameHashDigits(const std::string& name)
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ull;
    char text[kHashDigits + 1];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string ExchangeHashedMarkPrefix(const char* name)
{
    std::string prefix(".");
    return prefix.append(NameHashDigits(name)).append(kExchangeHashedMarkSuffix);
}

std::string ExchangeWrittenMarkPrefix(const char* name)
{
    // The longest mark of a process: three numbers of up to ten digits, the
    // pid space's eight, and their separators.
    constexpr size_t kLongestMark = 3 * 10 + 8 + 3;
    std::string prefix = ExchangeMarkPrefix(name);
    return prefix.size() + kLongestMark <= NAME_MAX ? prefix : ExchangeHashedMarkPrefix(name);
}

std::vector<std::string> ExchangeMarkPrefixes(const char* name)
{
    return {ExchangeMarkPrefix(name), ExchangeHashedMarkPrefix(name)};
}

bool ExchangeHashedMarkPrefixOf(const char* markName, std::string& prefix)
{
    const size_t length = 1 + kHashDigits + std::strlen(kExchangeHashedMarkSuffix);
    if (std::strlen(markName) <= length || markName[0] != '.' ||
        std::strspn(markName + 1, "0123456789abcdef") != kHashDigits ||
        std::strncmp(markName + 1 + kHashDigits, kExchangeHashedMarkSuffix, std::strlen(kExchangeHashedMarkSuffix)) != 0)
        return false;
    prefix.assign(markName, length);
    return MarkedItemProcess(prefix.c_str(), markName) > 0;
}

int RestoreExchangeAside(int dir, const char* name)
{
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return EEXIST;  // its place is taken: the item aside is a leftover for its owner to clear
    int err = ENOENT;
    for (int n = 0; n < kExchangeAsideNames && err == ENOENT; ++n)
        err = RenameNoReplace(dir, ExchangeAsideName(name, n).c_str(), dir, name);
    return err;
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

FileOpResult CopyFileItemAt(int fromDir, const char* fromName, int toDir, const char* toName, bool likelyRegular,
                            const std::function<int()>& made)
{
    struct stat st;
    StFileDescriptor source;
    if (likelyRegular) {
        // One lookup of the name instead of two; anything else than a regular
        // file (replaced meanwhile) takes the general way below.
        source.Reset(RetryOnEINTR(
            [&] { return ::openat(fromDir, fromName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY); }));
        if (source.IsValid() && (::fstat(source.Get(), &st) != 0 || !S_ISREG(st.st_mode)))
            source.Reset();
    }
    if (!source.IsValid() && ::fstatat(fromDir, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {errno, true};

    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(static_cast<size_t>(st.st_size) + 2);
        ssize_t n = ::readlinkat(fromDir, fromName, target.data(), target.size() - 1);
        if (n < 0)
            return {errno, true};
        target[static_cast<size_t>(n)] = 0;
        if (int err = FaultSeam::Check(FaultOperation::kCopy))
            return {err, false};
        if (::symlinkat(target.data(), toDir, toName) != 0)
            return {errno, false};
        if (made) {
            if (int err = made()) {
                ::unlinkat(toDir, toName, 0);
                return {err, false};
            }
        }
        KeepCopiedOwner(toDir, toName, st);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(toDir, toName, times, AT_SYMLINK_NOFOLLOW);
        return {};
    }
    if (S_ISDIR(st.st_mode))
        return {EISDIR, true};
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return CopyNodeAt(st, toDir, toName, made);
    if (!S_ISREG(st.st_mode))
        return {ENOTSUP, true};

    if (!source.IsValid()) {
        source.Reset(RetryOnEINTR([&] { return ::openat(fromDir, fromName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
        if (!source.IsValid())
            return {errno, true};
        // The status of the file opened, not of one it replaced meanwhile:
        // the copy takes its owner and mode from it.
        if (::fstat(source.Get(), &st) != 0)
            return {errno, true};
        if (!S_ISREG(st.st_mode))
            return {ENOTSUP, true};
    }
    return CopyRegularFileAt(source.Get(), st, toDir, toName, nullptr, made);
}

FileOpResult CopyFileItemDirect(const char* from, const char* to)
{
    return CopyFileItemAt(AT_FDCWD, from, AT_FDCWD, to);
}

FileOpResult MoveFileItem(const char* from, const char* to, bool replace)
{
    int err = replace ? RenameReplacing(from, to) : RenameNoReplace(from, to);
    if (err == 0)
        return {};
    if (err != EXDEV) {
        struct stat st;
        bool sourceMissing = ::lstat(from, &st) != 0;
        return {err, sourceMissing};
    }
    FileOpResult copied = CopyFileItem(from, to, replace);
    if (!copied)
        return copied;
    if (int removeErr = UnlinkItem(from))
        return {removeErr, true};
    return {};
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

}  // namespace bkit
