// XMacFilePaths.cpp - the static path services of the platform file half.
//
// Times, flags, permissions, free space and real paths by POSIX path; shared
// by files and folders.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "basekit/files/VFileDesc.h"
#include "basekit/files/mac/XMacFile.h"
#include "basekit/files/mac/XMacVolumes.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/PathResolution.h"
#include "basekit/platform/PosixError.h"
#include "basekit/runtime/VMemoryMgr.h"
#include "basekit/text/PathBytes.h"
#include "basekit/values/VTime.h"

namespace bkit {

namespace {

constexpr OsType kPosixPathTag = MakeOsType("path");

// Seconds and nanoseconds to a time; one that cannot be broken down is left.
void _SetTime(VTime* out, const struct timespec& ts)
{
    if (!out)
        return;
    struct tm fields;
    time_t seconds = ts.tv_sec;
    if (!::gmtime_r(&seconds, &fields))
        return;
    int ms = static_cast<int>((ts.tv_nsec / 1000) / 1000);
    out->FromUTCTime(static_cast<int16_t>(fields.tm_year + 1900), static_cast<int16_t>(fields.tm_mon + 1),
                     static_cast<int16_t>(fields.tm_mday), static_cast<int16_t>(fields.tm_hour),
                     static_cast<int16_t>(fields.tm_min), static_cast<int16_t>(fields.tm_sec),
                     static_cast<int16_t>(ms));
}

struct timespec _GetTime(const VTime* in)
{
    struct timespec ts = {0, UTIME_OMIT};
    if (!in)
        return ts;
    int16_t year, month, day, hour, minute, second, ms;
    in->GetUTCTime(year, month, day, hour, minute, second, ms);
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    ts.tv_sec = ::timegm(&fields);
    ts.tv_nsec = static_cast<long>(ms) * 1000000L;
    return ts;
}

int _Stat(const char* path, bool follow, struct stat& st)
{
    return (follow ? ::stat(path, &st) : ::lstat(path, &st)) == 0 ? 0 : errno;
}

// The bytes of a path text for the system calls, every byte the text keeps
// back as it was. The text is not decomposed: on Linux a name is its bytes,
// and a precomposed name spelled decomposed names another file or none. A
// text that holds a NUL becomes empty, so the system call fails with its
// error for an empty path.
std::string _PosixBytes(const VString& text)
{
    std::string bytes = PathBytesFromText(text);
    if (bytes.find('\0') != std::string::npos)
        bytes.clear();
    return bytes;
}

}  // namespace

std::string XMacFile::PosixPathText(const VFilePath& path)
{
    VString text;
    path.GetPosixPath(text);
    std::string bytes = _PosixBytes(text);
    while (bytes.size() > 1 && bytes.back() == '/')
        bytes.pop_back();
    return bytes;
}

char* XMacFile::AllocatePosixPathFromString(const VString& text)
{
    std::string bytes = _PosixBytes(text);
    char* out = static_cast<char*>(VMemory::NewPtr(bytes.size() + 1, kPosixPathTag));
    if (!out)
        return nullptr;
    std::memcpy(out, bytes.c_str(), bytes.size() + 1);
    return out;
}

char* XMacFile::AllocatePosixPathFromFilePath(const VFilePath& path)
{
    VString text;
    path.GetPosixPath(text);
    return AllocatePosixPathFromString(text);
}

void XMacFile::FreePosixPath(char* text)
{
    VMemory::DisposePtr(text);
}

void XMacFile::GetFilePathFromPosixPath(const char* posixPath, bool isFolder, VFilePath& out)
{
    if (!posixPath) {
        out.Clear();
        return;
    }
    // Read as the names of the system are, every byte kept, and not composed:
    // the text must give back the very bytes it came from.
    VString text = PathTextFromBytes(posixPath);
    if (isFolder && (text.IsEmpty() || text.GetCPointer()[text.GetLength() - 1] != u'/'))
        text.AppendUniChar(u'/');
    out.FromFullPath(text, FPS_POSIX);
}

bool XMacFile::PosixNameBeginsWithDot(const char* posixPath)
{
    if (!posixPath)
        return false;
    size_t len = std::strlen(posixPath);
    if (len < 2)
        return false;
    if (posixPath[len - 1] == '/')
        --len;
    size_t start = len;
    while (start > 0 && posixPath[start - 1] != '/')
        --start;
    return start < len && posixPath[start] == '.';
}

bool XMacFile::PosixFullPathToHFS(const char* posixPath, bool isFolder, VString& out)
{
    return XMacVolumes::PosixFullPathToHFS(posixPath, isFolder, out);
}

bool XMacFile::HFSFullPathToPosix(const VString& path, VString& out)
{
    return XMacVolumes::HFSFullPathToPosix(path, out);
}

VError XMacFile::GetTimeAttributes(const char* path, bool follow, VTime* modified, VTime* created, VTime* accessed)
{
    struct stat st;
    if (int err = _Stat(path, follow, st))
        return PosixErrorFromErrno(err);
    _SetTime(modified, st.st_mtim);
    if (created) {
        struct timespec birth;
        if (GetBirthTime(path, follow, birth) != 0)
            birth = st.st_mtim;
        _SetTime(created, birth);
    }
    _SetTime(accessed, st.st_atim);
    return VE_OK;
}

VError XMacFile::SetTimeAttributes(const char* path, const VTime* modified, const VTime*, const VTime* accessed)
{
    struct timespec times[2] = {_GetTime(accessed), _GetTime(modified)};
    if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT)
        return VE_OK;
    return ::utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW) == 0 ? VE_OK : LastPosixError();
}

VError XMacFile::GetPathAttributes(const char* path, bool follow, uint32_t& attributes)
{
    attributes = 0;
    uint32_t flags = 0;
    if (int err = GetFileFlags(path, follow, flags))
        return PosixErrorFromErrno(err);
    if (flags & (kFileFlagUserImmutable | kFileFlagSystemImmutable))
        attributes |= FATT_LOCKED;
    if ((flags & kFileFlagHidden) || PosixNameBeginsWithDot(path))
        attributes |= FATT_HIDDEN;
    return VE_OK;
}

VError XMacFile::SetPathAttributes(const char* path, bool follow, uint32_t attributes)
{
    uint32_t flags = 0;
    if (int err = GetFileFlags(path, follow, flags))
        return PosixErrorFromErrno(err);
    uint32_t newFlags = flags;
    if (attributes & FATT_LOCKED) {
        if (!(flags & kFileFlagSystemImmutable))
            newFlags |= kFileFlagUserImmutable;
    } else {
        newFlags &= ~kFileFlagUserImmutable;
    }
    // A dot name is hidden by its name; no flag is written for it.
    if ((attributes & FATT_HIDDEN) && !PosixNameBeginsWithDot(path))
        newFlags |= kFileFlagHidden;
    else
        newFlags &= ~kFileFlagHidden;
    if (newFlags == flags)
        return VE_OK;
    return PosixErrorFromErrno(SetFileFlags(path, follow, newFlags));
}

VError XMacFile::GetEffectivePermission(const char* path, uint32_t& permission)
{
    permission = 0;
    struct stat st;
    if (int err = _Stat(path, false, st))
        return PosixErrorFromErrno(err);
    if (::geteuid() == 0) {
        permission = 7;
        return VE_OK;
    }
    uint32_t flags = 0;
    if (GetFileFlags(path, false, flags) == 0 && (flags & (kFileFlagUserImmutable | kFileFlagSystemImmutable)))
        return VE_OK;
    // The kernel says, for this process's own ids and groups (its group id
    // too, which the user database may not tie to the user), access lists
    // and read-only mounts included.
    for (const auto& [mode, bit] : {std::pair{R_OK, 4u}, std::pair{W_OK, 2u}, std::pair{X_OK, 1u}}) {
        if (::faccessat(AT_FDCWD, path, mode, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0)
            permission |= bit;
    }
    return VE_OK;
}

VError XMacFile::UnlockPath(const char* path, bool follow)
{
    struct stat st;
    if (int err = _Stat(path, follow, st))
        return PosixErrorFromErrno(err);
    uint32_t flags = 0;
    if (int err = GetFileFlags(path, follow, flags))
        return PosixErrorFromErrno(err);
    if (flags & kFileFlagUserImmutable) {
        if (int err = SetFileFlags(path, follow, flags & ~kFileFlagUserImmutable))
            return PosixErrorFromErrno(err);
    }
    uid_t uid = ::geteuid();
    // A link's own mode cannot be changed here and means nothing.
    if ((uid == 0 || st.st_uid == uid) && !S_ISLNK(st.st_mode)) {
        mode_t needed = S_ISDIR(st.st_mode) ? 0700 : 0600;
        if ((st.st_mode & needed) != needed && ::chmod(path, (st.st_mode & 07777) | needed) != 0)
            return LastPosixError();
    }
    return VE_OK;
}

VError XMacFile::GetVolumeFreeSpace(const char* path, int64_t* freeBytes, int64_t* totalBytes, bool withQuotas,
                                    const VFileDesc* openFile)
{
    struct statvfs sv;
    int result;
    if (openFile) {
        result = ::fstatvfs(openFile->GetImpl().GetFD(), &sv);
    } else {
        StFileDescriptor fd(::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.IsValid()) {
            std::string parent(path);
            while (parent.size() > 1 && parent.back() == '/')
                parent.pop_back();
            std::string::size_type slash = parent.find_last_of('/');
            parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : parent.substr(0, slash));
            fd.Reset(::open(parent.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.IsValid())
                return LastPosixError();
        }
        result = ::fstatvfs(fd.Get(), &sv);
    }
    if (result != 0)
        return LastPosixError();
    if (freeBytes)
        *freeBytes = static_cast<int64_t>(sv.f_frsize) * static_cast<int64_t>(withQuotas ? sv.f_bavail : sv.f_bfree);
    if (totalBytes)
        *totalBytes = static_cast<int64_t>(sv.f_frsize) * static_cast<int64_t>(sv.f_blocks);
    return VE_OK;
}

bool XMacFile::RealPath(char* path, bool mustExist, char* out, size_t outSize)
{
    if (!path || !out || outSize < 1025)
        return false;
    size_t len = std::strlen(path);
    if (len == 0) {
        out[0] = 0;
        return true;
    }
    // A final '/' asks for the folder the name leads to (ResolvePathText
    // follows a link there), and the text keeps it.
    const bool folder = path[len - 1] == '/';
    std::string resolved;
    if (platform::ResolvePathText(path, false, mustExist, resolved) != 0)
        return false;
    if (folder && resolved.back() != '/')
        resolved += '/';
    if (resolved.size() + 1 > outSize)
        return false;
    std::memcpy(out, resolved.c_str(), resolved.size() + 1);
    return true;
}

bool XMacFile::ResolvePathThroughLinks(const char* path, std::string& out)
{
    if (!path || path[0] != '/')
        return false;
    return platform::ResolvePathText(path, true, false, out) == 0;
}

}  // namespace bkit
