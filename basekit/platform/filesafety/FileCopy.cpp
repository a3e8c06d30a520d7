// FileCopy.cpp - the data, owner and mode of one copied item, and the
// re-making of a copied pipe or device.
//
// The single-file copy and the tree copies write regular files through the
// same pieces here, so that a file copied alone and a file copied inside a
// folder keep the same things: the holes of a sparse file, the owner where
// the process may give it, and set-id bits only together with that owner.
#include "basekit/platform/filesafety/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/PosixError.h"

namespace bkit {

namespace {

constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;

// The kernel's names of an item's POSIX access list and of a folder's
// default one.
constexpr const char* kAccessListAttribute = "system.posix_acl_access";
constexpr const char* kDefaultListAttribute = "system.posix_acl_default";

// Copies the bytes of [offset, end) of one file to the same offsets of the
// other; end < 0 copies up to the source's end. copy_file_range while the
// volumes allow it; once they do not, reads and writes through buffer (which
// is then no longer empty).
FileOpResult _CopyExtent(int from, int to, off_t offset, off_t end, std::vector<char>& buffer)
{
    constexpr off_t kStep = off_t(1) << 30;
    off_t in = offset;
    off_t out = offset;
    while (end < 0 || in < end) {
        size_t want = static_cast<size_t>(end < 0 ? kStep : std::min(end - in, kStep));
        if (buffer.empty()) {
            ssize_t n = ::copy_file_range(from, &in, to, &out, want, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return {};
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF)
                return {errno, false};
            buffer.resize(1 << 20);
        }
        ssize_t n = RetryOnEINTR([&] { return ::pread(from, buffer.data(), std::min(want, buffer.size()), in); });
        if (n < 0)
            return {errno, true};
        if (n == 0)
            return {};
        for (ssize_t done = 0; done < n;) {
            ssize_t w = RetryOnEINTR(
                [&] { return ::pwrite(to, buffer.data() + done, static_cast<size_t>(n - done), out + done); });
            if (w < 0)
                return {errno, false};
            // A write that takes nothing would loop for ever: the volume is full.
            if (w == 0)
                return {ENOSPC, false};
            done += w;
        }
        in += n;
        out += n;
    }
    return {};
}

// The names of the extended attributes of the open item fd, each ended by
// a 0: none where its file system keeps none. 0 or errno.
int _ListAttributes(int fd, std::vector<char>& names)
{
    names.clear();
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0)
            return size < 0 && errno != ENOTSUP ? errno : 0;
        names.resize(static_cast<size_t>(size));
        const ssize_t got = ::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            return 0;
        }
        if (errno != ERANGE)
            return errno;  // ERANGE: one was added meanwhile, asked again
    }
}

bool _HasName(const std::vector<char>& names, const char* wanted)
{
    for (const char* name = names.data(); name < names.data() + names.size(); name += std::strlen(name) + 1) {
        if (std::strcmp(name, wanted) == 0)
            return true;
    }
    return false;
}

}  // namespace

FileOpResult CopyFileData(int from, int to, const struct stat& st)
{
    std::vector<char> buffer;
    // As many blocks as bytes: no hole worth looking for.
    if (static_cast<off_t>(st.st_blocks) * 512 >= st.st_size)
        return _CopyExtent(from, to, 0, -1, buffer);
    for (off_t offset = 0;;) {
        off_t data = ::lseek(from, offset, SEEK_DATA);
        off_t hole = data < 0 ? -1 : ::lseek(from, data, SEEK_HOLE);
        if (data < 0 && errno == ENXIO)
            break;  // nothing but a hole from offset on
        if (hole < 0)
            return _CopyExtent(from, to, offset, -1, buffer);  // the volume cannot say: the rest as it reads
        if (FileOpResult result = _CopyExtent(from, to, data, hole, buffer); !result)
            return result;
        offset = hole;
    }
    off_t size = ::lseek(from, 0, SEEK_END);
    if (size < 0)
        return {errno, true};
    return ::ftruncate(to, size) == 0 ? FileOpResult() : FileOpResult{errno, false};
}

bool KeepCopiedOwner(int dirFD, const char* name, const struct stat& source)
{
    if (FaultSeam::Check(FaultOperation::kOwner) != 0)
        return false;
    int flags = AT_SYMLINK_NOFOLLOW | (name[0] == 0 ? AT_EMPTY_PATH : 0);
    if (::fchownat(dirFD, name, source.st_uid, source.st_gid, flags) == 0)
        return true;
    // The group alone, where the owner cannot be given (another user's
    // file, copied by a member of its group), as cp -a does.
    if (errno == EPERM)
        ::fchownat(dirFD, name, static_cast<uid_t>(-1), source.st_gid, flags);
    return false;
}

mode_t CopiedMode(const struct stat& source, bool ownerKept)
{
    return source.st_mode & (ownerKept ? 07777 : 07777 & ~kSetIdBits);
}

bool RefusedForNoOwners(int fd, int err)
{
    if (err == ENOSYS)
        return true;
    struct stat st;
    if (err != EPERM || ::fstat(fd, &st) != 0)
        return false;
    // Made private by this run (0600 or 0700, this user's): a mount that
    // keeps owners and modes shows it so, and never refuses its owner.
    return st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

int KeepCopiedOwnerAndMode(int from, int to, const struct stat& st)
{
    return KeepCopiedAttributesAndMode(from, to, st, KeepCopiedOwner(to, "", st));
}

int KeepCopiedAttributesAndMode(int from, int to, const struct stat& st, bool ownerKept)
{
    if (int err = CopyExtendedAttributes(from, to))
        return err;
    mode_t mode = CopiedMode(st, ownerKept);
    // In another group than its source's, the copy's group gets no more
    // than the source gave others: its members were others to the source.
    struct stat now;
    if (!ownerKept && ::fstat(to, &now) == 0 && now.st_gid != st.st_gid)
        mode &= ~S_IRWXG | ((mode & S_IRWXO) << 3);
    const int err = ::fchmod(to, mode) == 0 ? 0 : errno;
    return RefusedForNoOwners(to, err) ? 0 : err;
}

int FinishCopiedItem(int from, int to, const struct stat& st)
{
    if (int err = KeepCopiedOwnerAndMode(from, to, st))
        return err;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    const int err = ::futimens(to, times) == 0 ? 0 : errno;
    return RefusedForNoOwners(to, err) ? 0 : err;
}

FileOpResult CopyNodeAt(const struct stat& st, int toDir, const char* toName, const std::function<int()>& made)
{
    if (int err = FaultSeam::Check(FaultOperation::kCopy))
        return {err, false};
    // Private until its owner is settled: set-id bits come only with it.
    if (::mknodat(toDir, toName, (st.st_mode & S_IFMT) | S_IRUSR | S_IWUSR, st.st_rdev) != 0)
        return {errno, false};
    if (made) {
        if (int err = made()) {
            ::unlinkat(toDir, toName, 0);
            return {err, false};
        }
    }
    const bool ownerKept = KeepCopiedOwner(toDir, toName, st);
    int err = ::fchmodat(toDir, toName, CopiedMode(st, ownerKept), AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (err == 0 && ::utimensat(toDir, toName, times, AT_SYMLINK_NOFOLLOW) != 0)
        err = errno;
    if (err != 0) {
        ::unlinkat(toDir, toName, 0);
        return {err, false};
    }
    return {};
}

FileOpResult WriteFileCopy(int source, const struct stat& st, int dest)
{
    if (int err = FaultSeam::Check(FaultOperation::kCopy))
        return {err, false};
    FileOpResult result = CopyFileData(source, dest, st);
    if (result) {
        if (int err = FinishCopiedItem(source, dest, st))
            result = {err, false};
    }
    return result;
}

FileOpResult CopyRegularFileAt(int source, const struct stat& st, int toDir, const char* toName, int* keptFD,
                               const std::function<int()>& made)
{
    StFileDescriptor dest(RetryOnEINTR(
        [&] { return ::openat(toDir, toName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); }));
    if (!dest.IsValid())
        return {errno, false};
    FileOpResult result;
    if (made) {
        if (int err = made())
            result = {err, false};
    }
    if (result)
        result = WriteFileCopy(source, st, dest.Get());
    StFileDescriptor kept;
    if (result && keptFD != nullptr) {
        const std::string self = PathThroughDescriptor(dest.Get());
        kept.Reset(RetryOnEINTR([&] { return ::open(self.c_str(), O_PATH | O_CLOEXEC); }));
    }
    if (result && ::close(dest.Release()) != 0)
        result = {errno, false};
    if (!result) {
        dest.Reset();
        ::unlinkat(toDir, toName, 0);
    } else if (keptFD != nullptr) {
        *keptFD = kept.Release();
    }
    return result;
}

int CopyExtendedAttributes(int from, int to)
{
    std::vector<char> names;
    if (int err = _ListAttributes(from, names))
        return err;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + names.size(); name += std::strlen(name) + 1) {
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
    // An access list the target got from its folder's default list, which
    // the source has not, goes: it would let others in.
    std::vector<char> got;
    if (int err = _ListAttributes(to, got))
        return err;
    for (const char* list : {kAccessListAttribute, kDefaultListAttribute}) {
        if (_HasName(got, list) && !_HasName(names, list) && ::fremovexattr(to, list) != 0 && errno != ENODATA)
            return errno;
    }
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
        // Its times by name at once, its owner through a descriptor of the
        // link itself: another program that may rename in toDir and swaps
        // the name meanwhile gets neither.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(toDir, toName, times, AT_SYMLINK_NOFOLLOW);
        StFileDescriptor link(RetryOnEINTR([&] { return ::openat(toDir, toName, O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
        struct stat linkStatus;
        if (link.IsValid() && ::fstat(link.Get(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode))
            KeepCopiedOwner(link.Get(), "", st);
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

}  // namespace bkit
