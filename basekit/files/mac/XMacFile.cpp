// XMacFile.cpp - the per-file operations of the platform file half.

#include "basekit/files/mac/XMacFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "basekit/files/VFile.h"
#include "basekit/files/VFileDesc.h"
#include "basekit/files/VFileError.h"
#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileTrash.h"
#include "basekit/platform/filesafety/FileWrite.h"
#include "basekit/platform/PosixError.h"
#include "basekit/runtime/ILogger.h"
#include "basekit/runtime/VMemoryMgr.h"
#include "basekit/text/PathBytes.h"

namespace bkit {

namespace {

// The bit of the copy and move options that lets the destination be replaced.
constexpr uint32_t kCopyOverwrite = 4;

// A path that cannot be handed to the system (no owner yet, out of memory).
const char* _Text(const char* path)
{
    // With an empty text, system calls on the path fail with a not-found error instead of reading
    // a null pointer.
    return path ? path : "";
}

// What a file operation did beyond its task that a user should know (a
// link a write would not follow), for the process's log.
void _LogWords(const std::string& words)
{
    if (words.empty())
        return;
    if (ILogger* logger = ILogger::GetProcessLogger())
        logger->LogMessage(EML_Warning, PathTextFromBytes(words), VString());
}

}  // namespace

// fPosixPath stays null when posixPath is null or the copy cannot be allocated; Init can then fill
// it from the owner.
XMacFile::XMacFile(const char* posixPath)
{
    if (posixPath) {
        size_t len = std::strlen(posixPath);
        fPosixPath = static_cast<char*>(VMemory::NewPtr(len + 1, MakeOsType("path")));
        if (fPosixPath)
            std::memcpy(fPosixPath, posixPath, len + 1);
    }
}

XMacFile::~XMacFile()
{
    FreePosixPath(fPosixPath);
}

void XMacFile::Init(VFile* owner)
{
    fOwner = owner;
    // A path given to the constructor wins over the owner's path.
    if (!fPosixPath && owner)
        fPosixPath = AllocatePosixPathFromFilePath(owner->GetPathRef());
}

VError XMacFile::Create(uint32_t options) const
{
    // An injected fault comes back as its error before anything on disk is touched.
    if (int err = FaultSeam::Check(FaultOperation::kCreate))
        return PosixErrorFromErrno(err);
    const char* path = _Text(fPosixPath);
    // Removing the old item first means a symbolic link at the path is replaced by a new file
    // rather than its target being truncated; a failed unlink is ignored.
    if (options & FO_OVERWRITE)
        ::unlink(path);
    // Without FO_OVERWRITE, O_EXCL makes creation fail when anything already exists at the path.
    // The descriptor is only used to create the file and is closed at once.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | ((options & FO_OVERWRITE) ? O_TRUNC : O_EXCL);
    int fd = RetryOnEINTR([&] { return ::open(path, flags, 0644); });
    if (fd < 0)
        return LastPosixError();
    ::close(fd);
    return VE_OK;
}

VError XMacFile::Open(FileAccess access, uint32_t options, VFileDesc** outDesc) const
{
    // Reset first so a caller sees null on every error return.
    if (outDesc)
        *outDesc = nullptr;
    const char* path = _Text(fPosixPath);
    // Resource forks do not exist here.
    if (options & FO_RESOURCE_FORK)
        return PosixErrorFromErrno(ENOENT);

    // Returns 0 with fd set, or an errno value.
    auto attempt = [&](FileAccess mode, int& fd) -> int {
        int flags = O_CLOEXEC;
        bool linkItself = false;
        if (!(options & FO_FOLLOW_LINK)) {
            struct stat st;
            linkItself = ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
            // O_NOFOLLOW makes the open fail if a link appears between the lstat and the open,
            // instead of following it.
            flags |= O_NOFOLLOW;
        }
        if (linkItself) {
            // The link itself: a handle that names it and reads nothing.
            fd = ::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
            return fd < 0 ? errno : 0;
        }
        if (options & FO_CREATE_IF_NOT_FOUND)
            flags |= O_CREAT;
        if (options & FO_OVERWRITE)
            flags |= O_TRUNC;
        FileLockKind lock = FileLockKind::kNone;
        if (mode == FA_READ) {
            flags |= O_RDONLY;
        } else {
            flags |= O_RDWR;
            // Read-only access takes no lock, FA_READ_WRITE an exclusive one, and any other
            // writing mode a shared one.
            lock = mode == FA_READ_WRITE ? FileLockKind::kExclusive : FileLockKind::kShared;
        }
        return OpenFileLocked(path, flags, (options & FO_CREATE_IF_NOT_FOUND) ? 0644 : 0, lock, fd);
    };

    int fd = -1;
    int err;
    // FA_MAX_ACCESS tries read-write and falls back to read-only; if both fail, the read-only
    // error is returned, and the descriptor object still records FA_MAX_ACCESS.
    if (access == FA_MAX_ACCESS) {
        err = attempt(FA_READ_WRITE, fd);
        if (err != 0)
            err = attempt(FA_READ, fd);
    } else {
        err = attempt(access, fd);
    }
    if (err != 0) {
        // A lock held by another open file reads as a refused permission.
        if (err == EAGAIN || err == EWOULDBLOCK)
            err = EACCES;
        return PosixErrorFromErrno(err);
    }
    // Both hints are advisory and their results are ignored.
    if (options & FO_READ_AHEAD)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (options & (FO_NO_CACHE_1 | FO_NO_CACHE_2))
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    // With no out pointer the opened descriptor object is deleted at once, so the call only tests
    // that the file can be opened.
    VFileDesc* desc = new VFileDesc(fOwner, fd, access);
    if (outDesc)
        *outDesc = desc;
    else
        delete desc;
    return VE_OK;
}

bool XMacFile::Exists() const
{
    struct stat st;
    // lstat makes a dangling link count as an existing file; folders and other kinds do not.
    return ::lstat(_Text(fPosixPath), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

VError XMacFile::Delete() const
{
    return PosixErrorFromErrno(UnlinkItem(_Text(fPosixPath)));
}

VError XMacFile::MoveToTrash(std::string* outWords, VError* underlying) const
{
    return CocoaErrorFromErrno(MoveItemToTrash(_Text(fPosixPath), nullptr, outWords), false, underlying);
}

VError XMacFile::ReplaceContent(const void* data, size_t size) const
{
    std::string words;
    int err = ReplaceFileContent(_Text(fPosixPath), data, size, &words);
    // Words are logged as a warning only when the write reported some.
    _LogWords(words);
    // A lock held by another open file reads as a refused permission, as
    // for Open.
    if (err == EAGAIN || err == EWOULDBLOCK)
        err = EACCES;
    return PosixErrorFromErrno(err);
}

VError XMacFile::_MakeOutFile(const VFilePath& dest, VFileSystem* fileSystem, VFile** out) const
{
    if (out)
        *out = new VFile(dest, fileSystem);
    return VE_OK;
}

VError XMacFile::_CopyOrMove(const VFilePath& dest, VFileSystem* fileSystem, VFile** out, uint32_t options,
                             bool move, VError* underlying) const
{
    if (out)
        *out = nullptr;
    if (underlying)
        *underlying = 0;
    VFilePath destination(dest);
    // A folder destination means "keep the name": with dest "/dst/" and source "/src/report.txt"
    // the destination becomes "/dst/report.txt".
    const bool intoFolder = destination.IsFolder() && fOwner;
    if (intoFolder) {
        VString name;
        fOwner->GetPathRef().GetName(name);
        destination.ToSubFile(name);
    }
    char* to = AllocatePosixPathFromFilePath(destination);
    if (!to)
        return VE_MEMORY_FULL;
    std::string target(to);
    FreePosixPath(to);
    if (intoFolder) {
        // Into a folder the file keeps its on-disk name byte for byte: a name
        // that is not valid UTF-8, or not in composed form, would otherwise
        // come out under another name.
        const char* source = _Text(fPosixPath);
        const char* slash = std::strrchr(source, '/');
        // Everything after the last '/' of the computed target is replaced by the source's last
        // component as raw bytes.
        target.erase(target.find_last_of('/') + 1).append(slash ? slash + 1 : source);
    }
    bool replace = (options & kCopyOverwrite) != 0;
    FileOpResult result = move ? MoveFileItem(_Text(fPosixPath), target.c_str(), replace)
                               : CopyFileItem(_Text(fPosixPath), target.c_str(), replace);
    // onSource tells whether the failure concerns the source or the destination.
    if (!result)
        return CocoaErrorFromErrno(result.error, result.onSource, underlying);
    // Into a folder the new VFile gets the exact byte path as well as the VFilePath, since the two
    // may differ.
    if (out)
        *out = intoFolder ? new VFile(target.c_str(), destination, fileSystem) : new VFile(destination, fileSystem);
    return VE_OK;
}

VError XMacFile::Copy(const VFilePath& dest, VFileSystem* fileSystem, VFile** out, uint32_t options,
                      VError* underlying) const
{
    return _CopyOrMove(dest, fileSystem, out, options, false, underlying);
}

VError XMacFile::Move(const VFilePath& dest, VFileSystem* fileSystem, VFile** out, uint32_t options,
                      VError* underlying) const
{
    if (out)
        *out = nullptr;
    if (underlying)
        *underlying = 0;
    if (fOwner) {
        VFilePath destination(dest);
        if (destination.IsFolder()) {
            VString name;
            fOwner->GetPathRef().GetName(name);
            destination.ToSubFile(name);
        }
        VFilePath sourceFolder, destFolder;
        fOwner->GetPathRef().GetFolder(sourceFolder);
        destination.GetFolder(destFolder);
        // Only a same-folder move is tried as a rename; if the rename fails, the move falls
        // through to the general move, which again derives the destination from dest.
        if (sourceFolder.GetPath().EqualToString(destFolder.GetPath(), false)) {
            // Within one folder a move is a rename, and it replaces nothing
            // unless the caller asked for it.
            char* to = AllocatePosixPathFromFilePath(destination);
            if (!to)
                return VE_MEMORY_FULL;
            bool replace = (options & kCopyOverwrite) != 0;
            int err = replace ? RenameReplacing(_Text(fPosixPath), to) : RenameNoReplace(_Text(fPosixPath), to);
            FreePosixPath(to);
            if (err == 0)
                return _MakeOutFile(destination, fileSystem, out);
        }
    }
    return _CopyOrMove(dest, fileSystem, out, options, true, underlying);
}

VError XMacFile::Rename(const VString& name, VFile** out) const
{
    if (out)
        *out = nullptr;
    if (!fOwner)
        return PosixErrorFromErrno(EINVAL);
    VFilePath newPath(fOwner->GetPathRef());
    // A refused name on a still-valid path is a bad name; an invalid path is reported as EINVAL.
    if (!newPath.SetName(name))
        return newPath.IsValid() ? VE_FS_BAD_NAME : PosixErrorFromErrno(EINVAL);
    char* to = AllocatePosixPathFromFilePath(newPath);
    if (!to)
        return VE_MEMORY_FULL;
    // RenameNoReplace makes an existing item of the new name an error instead of overwriting it.
    int err = RenameNoReplace(_Text(fPosixPath), to);
    FreePosixPath(to);
    if (err != 0)
        return PosixErrorFromErrno(err);
    return _MakeOutFile(newPath, fOwner->GetFileSystem(), out);
}

VError XMacFile::GetTimeAttributes(VTime* modified, VTime* created, VTime* accessed) const
{
    return GetTimeAttributes(_Text(fPosixPath), false, modified, created, accessed);
}

VError XMacFile::SetTimeAttributes(const VTime* modified, const VTime* created, const VTime* accessed) const
{
    return SetTimeAttributes(_Text(fPosixPath), modified, created, accessed);
}

VError XMacFile::GetFileAttributes(uint32_t& attributes) const
{
    return GetPathAttributes(_Text(fPosixPath), false, attributes);
}

VError XMacFile::SetFileAttributes(uint32_t attributes) const
{
    return SetPathAttributes(_Text(fPosixPath), false, attributes);
}

VError XMacFile::GetSize(int64_t* size) const
{
    struct stat st;
    // lstat gives the size of a link itself, not of its target; on failure the size is 0.
    if (::lstat(_Text(fPosixPath), &st) != 0) {
        if (size)
            *size = 0;
        return LastPosixError();
    }
    if (size)
        *size = st.st_size;
    return VE_OK;
}

// Always 0, as Open refuses resource forks.
VError XMacFile::GetResourceForkSize(int64_t* size) const
{
    if (size)
        *size = 0;
    return VE_OK;
}

VError XMacFile::GetVolumeFreeSpace(int64_t* freeBytes, int64_t* totalBytes, bool withQuotas,
                                    const VFileDesc* openFile) const
{
    return GetVolumeFreeSpace(_Text(fPosixPath), freeBytes, totalBytes, withQuotas, openFile);
}

bool XMacFile::IsSymbolicLink() const
{
    struct stat st;
    return ::lstat(_Text(fPosixPath), &st) == 0 && S_ISLNK(st.st_mode);
}

VError XMacFile::ReadSymbolicLink(VString& out) const
{
    struct stat st;
    if (::lstat(_Text(fPosixPath), &st) != 0)
        return LastPosixError();
    // A link's st_size is the length of its target text, so with a 12-byte target the buffer holds
    // 34 bytes and readlink may write 33; only the n bytes returned are used, as readlink writes
    // no NUL.
    std::vector<char> buffer(static_cast<size_t>(st.st_size) * 2 + 10);
    ssize_t n = ::readlink(_Text(fPosixPath), buffer.data(), buffer.size() - 1);
    if (n < 0)
        return LastPosixError();
    PathTextFromBytes(std::string_view(buffer.data(), static_cast<size_t>(n)), out);
    return VE_OK;
}

VError XMacFile::CreateSymbolicLink(const VFilePath& target, bool absolute) const
{
    VString text;
    if (!absolute && fOwner) {
        VFilePath start;
        fOwner->GetPathRef().GetFolder(start);
        VString prefix, relative;
        // Climbs from the link's own folder one level at a time, one "../" per climb: for a link
        // in "/a/b/" and target "/a/c/f", "/a/b/" fails, "/a/" gives "c/f", and the text is
        // "../c/f".
        while (!target.GetRelativePosixPath(start, relative)) {
            if (!start.HasParent()) {
                relative.Clear();
                break;
            }
            start.ToParent();
            prefix.AppendCString("../");
        }
        if (!relative.IsEmpty()) {
            text.FromString(prefix);
            text.AppendString(relative);
        }
    }
    // With no owner, no common ancestor or an empty relative text, the link stores the target's
    // full POSIX path.
    if (text.IsEmpty())
        target.GetPosixPath(text);
    char* linkText = AllocatePosixPathFromString(text);
    if (!linkText)
        return VE_MEMORY_FULL;
    ::unlink(_Text(fPosixPath));
    int result = ::symlink(linkText, _Text(fPosixPath));
    FreePosixPath(linkText);
    return result == 0 ? VE_OK : LastPosixError();
}

VError XMacFile::CreateAlias(const VFilePath& target, const VFilePath* relativeTo) const
{
    // relativeTo only selects a relative link; the folder it points to is not used, as the owner's
    // folder is the start.
    return CreateSymbolicLink(target, relativeTo == nullptr);
}

VError XMacFile::ResolveAlias(VFilePath& target) const
{
    struct stat st;
    if (::lstat(_Text(fPosixPath), &st) != 0)
        return LastPosixError();
    if (!S_ISLNK(st.st_mode)) {
        VError code = VE_FILE_CANNOT_RESOLVE_ALIAS;
        if (fOwner)
            StThrowError<VFileError> err(new VFileError(fOwner->GetPathRef(), code));
        return code;
    }
    // Opening without O_NOFOLLOW follows the whole chain of links, so the descriptor names the
    // final target, and fstat on it tells whether that is a folder.
    StFileDescriptor fd(::open(_Text(fPosixPath), O_PATH | O_CLOEXEC));
    if (!fd.IsValid())
        return LastPosixError();
    std::string resolved;
    if (int err = GetPathOfDescriptor(fd.Get(), resolved))
        return PosixErrorFromErrno(err);
    struct stat targetStat;
    if (::fstat(fd.Get(), &targetStat) != 0)
        return LastPosixError();
    GetFilePathFromPosixPath(resolved.c_str(), S_ISDIR(targetStat.st_mode), target);
    return VE_OK;
}

VError XMacFile::GetOwner(uint32_t& uid, uint32_t& gid) const
{
    struct stat st;
    // Unlike the other queries, stat follows the link and reports the owner of its target.
    if (::stat(_Text(fPosixPath), &st) != 0)
        return LastPosixError();
    uid = st.st_uid;
    gid = st.st_gid;
    return VE_OK;
}

VError XMacFile::GetPermissions(uint16_t* mode) const
{
    struct stat st;
    if (::lstat(_Text(fPosixPath), &st) != 0) {
        if (mode)
            *mode = 0;
        return LastPosixError();
    }
    if (mode)
        *mode = static_cast<uint16_t>(st.st_mode & 0777);
    return VE_OK;
}

VError XMacFile::SetPermissions(uint16_t mode) const
{
    struct stat st;
    if (::lstat(_Text(fPosixPath), &st) != 0)
        return LastPosixError();
    // A link's own mode means nothing here and is left alone.
    if (S_ISLNK(st.st_mode))
        return VE_OK;
    return ::chmod(_Text(fPosixPath), mode & 0777) == 0 ? VE_OK : LastPosixError();
}

VError XMacFile::MakeWritableByAll() const
{
    struct stat st;
    if (::lstat(_Text(fPosixPath), &st) != 0)
        return LastPosixError();
    if (S_ISLNK(st.st_mode))
        return VE_OK;
    // Keeps the special and existing bits and adds read and write for everyone: 0750 becomes 0776.
    return ::chmod(_Text(fPosixPath), (st.st_mode & 07777) | 0666) == 0 ? VE_OK : LastPosixError();
}

bool XMacFile::IsWritableByAll() const
{
    struct stat st;
    // Only the write bit for others is tested, on the item itself through lstat.
    return ::lstat(_Text(fPosixPath), &st) == 0 && (st.st_mode & 0002) != 0;
}

void XMacFile::Unlock() const
{
    UnlockPath(_Text(fPosixPath), true);
}

VError XMacFile::GetPosixPath(VString& out) const
{
    // A null path gives an empty text.
    out = PathTextFromBytes(_Text(fPosixPath));
    return VE_OK;
}

}  // namespace bkit
