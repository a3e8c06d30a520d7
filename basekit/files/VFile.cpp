// VFile.cpp - construction, paths and the error wrapping of file objects.

#include "basekit/files/VFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "basekit/files/VFileAttributesCache.h"
#include "basekit/files/VFileError.h"
#include "basekit/files/VFileSystem.h"
#include "basekit/files/VFolder.h"
#include "basekit/files/VURL.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/runtime/VSystem.h"
#include "basekit/text/PathBytes.h"
#include "basekit/values/VTime.h"
#include "basekit/values/VUUID.h"

namespace bkit {

// --- construction ---

VFile::VFile(const VFilePath& path, VFileSystem* fileSystem) : fPath(path), fFileSystem(fileSystem)
{
    // The file keeps its own reference to the file system, which the destructor releases. Every
    // constructor sets fPath before calling fImpl.Init(this).
    if (fFileSystem)
        fFileSystem->Retain();
    fImpl.Init(this);
}

VFile::VFile(const VString& fullPath, FilePathStyle style)
{
    // No file system is attached by this constructor.
    fPath.FromFullPath(fullPath, style);
    fImpl.Init(this);
}

VFile::VFile(const VFilePath& base, const VString& relativePath, FilePathStyle style)
{
    fPath.FromRelativePath(base, relativePath, style, false);
    fImpl.Init(this);
}

VFile::VFile(const VFolder& folder, const VString& relativePath, FilePathStyle style)
    : fFileSystem(folder.GetFileSystem())
{
    // The folder's file system is retained before the path is built, so the file can give it up
    // again below.
    if (fFileSystem)
        fFileSystem->Retain();
    fPath.FromRelativePath(folder.GetPathRef(), relativePath, style, false);
    if (fFileSystem) {
        // A relative text that climbs out of the file system leaves it.
        if (!fFileSystem->IsAuthorized(fPath)) {
            fFileSystem->Release();
            fFileSystem = nullptr;
        }
    }
    fImpl.Init(this);
}

VFile::VFile(const VFile& other) : VObject(), IFile(), fPath(other.fPath), fFileSystem(other.fFileSystem)
{
    // Shares the other file's file system under a reference of its own.
    if (fFileSystem)
        fFileSystem->Retain();
    fImpl.Init(this);
}

VFile::VFile(const VURL& url)
{
    url.GetFilePath(fPath);
    fImpl.Init(this);
}

VFile::VFile(const char* posixPath, const VFilePath& path, VFileSystem* fileSystem)
    : fImpl(posixPath), fPath(path), fFileSystem(fileSystem)
{
    if (fFileSystem)
        fFileSystem->Retain();
    fImpl.Init(this);
}

VFile::~VFile()
{
    // Exchanged to null so the cached volume entry is released exactly once.
    if (VVolumeInfo* info = fVolumeInfo.exchange(nullptr))
        info->Release();
    if (fFileSystem)
        fFileSystem->Release();
}

// length is the buffer size on entry. On return it is the number of bytes written, without the
// terminator, capped at length-1 when the text is cut. For example, a 10-character path with
// length 5 leaves 4 characters plus NUL and returns 4. It returns 0 when length is 0 or less, or
// when snprintf fails.
CharSet VFile::DebugDump(char* buffer, int& length)
{
    std::string text = to_string(fPath.GetPath());
    int n = std::snprintf(buffer, static_cast<size_t>(length > 0 ? length : 0), "%s", text.c_str());
    length = n < 0 ? 0 : (n < length ? n : (length > 0 ? length - 1 : 0));
    return VTC_UTF_8;
}

// --- error wrapping ---

template <class Fill>
VError VFile::_Wrap(VError code, VError defaultError, Fill fill, VError underlying,
                    const std::string& nativeWords) const
{
    // VE_OK and non-native codes pass through unchanged and nothing is pushed. A native code
    // becomes a VFileError carrying this file's path and the operation's default error. The fill
    // callback adds the call's parameters, then the error is pushed along with the native code,
    // the native text and the underlying code.
    if (code == VE_OK || !VErrorBase::IsNativeError(code))
        return code;
    VFileError* error = new VFileError(fPath, VErrorBase::EncodedNativeErrorToVError(code, defaultError));
    fill(error);
    return _PushRetainedError(error, code, PathTextFromBytes(nativeWords), underlying);
}

VError VFile::WrapNativeError(VError code, VError defaultError) const
{
    // Public form with no extra parameters on the error.
    return _Wrap(code, defaultError, [](VFileError*) {});
}

namespace {

auto NoParameters = [](VFileError*) {};

// Pushes the operation's own number for a path that cannot be worked on.
template <class Fill>
VError _PushInvalidPath(const VFilePath& path, VError code, Fill fill)
{
    // Pushed without any native-code check, using the operation's own number.
    VFileError* error = new VFileError(path, code);
    fill(error);
    return _PushRetainedError(error);
}

}  // namespace

VFileSystem* VFile::_FileSystemForDestination(const VFilePath& destination) const
{
    if (!fFileSystem)
        return nullptr;
    // A destination outside the file system gets no file system, so the resulting file is not tied
    // to it.
    return fFileSystem->IsAuthorized(destination) ? fFileSystem : nullptr;
}

// --- paths ---

void VFile::GetPlatformPath(VString& out, FilePathStyle style) const
{
    // POSIX text comes from the platform object when it can give it, and from the path otherwise.
    // System style returns the stored path, and any other style yields empty text.
    if (style == FPS_POSIX) {
        if (fImpl.GetPosixPath(out) != VE_OK)
            fPath.GetPosixPath(out);
    } else if (style == FPS_SYSTEM) {
        fPath.GetPath(out);
    } else {
        out.Clear();
    }
}

VString VFile::GetPathWithFileSystem() const
{
    VString out;
    // A path under the file system's root becomes "/" + system name + "/" + relative text. Any
    // other path, or a file without a file system, falls back to the plain POSIX path.
    if (fFileSystem) {
        VFilePath root;
        fFileSystem->GetRoot(root);
        VString relative;
        if (fPath.GetRelativePosixPath(root, relative)) {
            out.AppendUniChar(u'/');
            out.AppendString(fFileSystem->GetName());
            out.AppendUniChar(u'/');
            out.AppendString(relative);
            return out;
        }
    }
    fPath.GetPosixPath(out);
    return out;
}

VFolder* VFile::RetainParentFolder(bool sandboxed) const
{
    VFilePath parent;
    // A path without a parent gives null.
    if (!fPath.GetParent(parent))
        return nullptr;
    // Sandboxed calls refuse a parent outside the file system. The folder returned shares the file
    // system, and the caller owns the reference.
    if (sandboxed && fFileSystem && !fFileSystem->IsAuthorized(parent))
        return nullptr;
    return new VFolder(parent, fFileSystem);
}

bool VFile::IsSameFile(const VFile* other) const
{
    // Compares only the stored path texts, with no file-system identity check. A null other is
    // never the same file.
    return other && fPath.GetPath().EqualToString(other->fPath.GetPath(), false);
}

VError VFile::GetURL(VString& out, bool encoded) const
{
    // Always reports VE_OK.
    VURL(fPath).GetAbsoluteURL(out, encoded);
    return VE_OK;
}

VError VFile::GetRelativeURL(VFolder* base, VString& out, bool encoded) const
{
    GetURL(out, encoded);
    if (base) {
        VString baseURL;
        base->GetURL(baseURL, encoded);
        if (!baseURL.IsEmpty() && out.BeginsWith(baseURL, false))
            out.Remove(1, baseURL.GetLength());
    }
    return VE_OK;
}

// --- queries ---

bool VFile::Exists() const
{
    // Only file paths can exist. A positive cache answer is trusted, and a negative one falls
    // through to the disk check.
    if (!fPath.IsFile())
        return false;
    if (fFileSystem) {
        if (VFileAttributesCache* cache = fFileSystem->GetAttributesCache(); cache && cache->FileExists(fPath))
            return true;
    }
    return fImpl.Exists();
}

VError VFile::GetSize(long long* size) const
{
    int64_t value = 0;
    VError err = fImpl.GetSize(&value);
    // Size is 0 whenever the query fails.
    if (size)
        *size = err == VE_OK ? value : 0;
    return _Wrap(err, VE_FILE_CANNOT_GET_ATTRIBUTES, NoParameters);
}

VError VFile::GetResourceForkSize(long long* size) const
{
    int64_t value = 0;
    VError err = fImpl.GetResourceForkSize(&value);
    if (size)
        *size = err == VE_OK ? value : 0;
    return _Wrap(err, VE_FILE_CANNOT_GET_ATTRIBUTES, NoParameters);
}

bool VFile::HasResourceFork() const
{
    return fImpl.HasResourceFork();
}

VError VFile::GetTimeAttributes(VTime* modified, VTime* created, VTime* accessed) const
{
    if (fFileSystem) {
        // A cache hit answers fully without touching the disk.
        if (VFileAttributesCache* cache = fFileSystem->GetAttributesCache();
            cache && cache->GetTimeAttributes(fPath, modified, created, accessed))
            return VE_OK;
    }
    VError err = fImpl.GetTimeAttributes(modified, created, accessed);
    if (err != VE_OK) {
        // On failure, every requested time is cleared, so no stale value is left behind.
        for (VTime* time : {modified, created, accessed}) {
            if (time)
                time->Clear();
        }
    }
    return _Wrap(err, VE_FILE_CANNOT_GET_ATTRIBUTES, NoParameters);
}

VError VFile::SetTimeAttributes(const VTime* modified, const VTime* created, const VTime* accessed) const
{
    return _Wrap(fImpl.SetTimeAttributes(modified, created, accessed), VE_FILE_CANNOT_GET_ATTRIBUTES,
                 NoParameters);
}

VError VFile::GetFileAttributes(unsigned int& attributes) const
{
    uint32_t value = 0;
    VError err = fImpl.GetFileAttributes(value);
    // Copied out even on failure, as whatever the platform call left, which starts at 0.
    attributes = value;
    return _Wrap(err, VE_FILE_CANNOT_GET_ATTRIBUTES, NoParameters);
}

VError VFile::SetFileAttributes(unsigned int attributes) const
{
    return _Wrap(fImpl.SetFileAttributes(attributes), VE_FILE_CANNOT_GET_ATTRIBUTES, NoParameters);
}

VError VFile::GetVolumeFreeSpace(long long* freeBytes, long long* totalBytes, bool withQuotas,
                                 unsigned int cacheMilliseconds, const VFileDesc* openFile) const
{
    // Writes only to the outputs the caller asked for.
    auto answer = [&](int64_t freeValue, int64_t totalValue) {
        if (freeBytes)
            *freeBytes = freeValue;
        if (totalBytes)
            *totalBytes = totalValue;
    };
    // A 32-bit millisecond stamp, used only for cache ageing.
    uint32_t now = static_cast<uint32_t>(VSystem::GetCurrentTime());
    if (cacheMilliseconds != 0) {
        // Taken out while in use, so a concurrent caller never frees it under us.
        if (VVolumeInfo* info = fVolumeInfo.exchange(nullptr)) {
            // Absolute difference, so a stamp slightly ahead of now still gives a small age. With
            // a 1000 ms limit, stamp 5000 and now 5600, the age of 600 is served from the cache.
            uint32_t age = now >= info->fStamp ? now - info->fStamp : info->fStamp - now;
            // An entry measured with the other quota mode is not reused.
            if (age <= cacheMilliseconds && info->fWithQuotas == withQuotas) {
                answer(info->fFreeBytes, info->fTotalBytes);
                // Put back after use. An entry another caller stored in the meantime is released
                // instead.
                if (VVolumeInfo* other = fVolumeInfo.exchange(info))
                    other->Release();
                return VE_OK;
            }
            // A stale entry is dropped and the space is measured again.
            info->Release();
        }
    }
    int64_t freeValue = 0, totalValue = 0;
    VError err = fImpl.GetVolumeFreeSpace(&freeValue, &totalValue, withQuotas, openFile);
    if (err != VE_OK) {
        // A failed query also empties the cache, but only when caching was requested; a call with
        // 0 milliseconds never touches the cache.
        if (cacheMilliseconds != 0) {
            if (VVolumeInfo* other = fVolumeInfo.exchange(nullptr))
                other->Release();
        }
        answer(0, 0);
        return _Wrap(err, VE_FILE_CANNOT_GET_ATTRIBUTES, NoParameters);
    }
    answer(freeValue, totalValue);
    if (cacheMilliseconds != 0) {
        // Replaces any entry stored meanwhile, releasing the older one.
        if (VVolumeInfo* old = fVolumeInfo.exchange(new VVolumeInfo(now, withQuotas, freeValue, totalValue)))
            old->Release();
    }
    return VE_OK;
}

bool VFile::IsAliasFile() const { return fImpl.IsAliasFile(); }
bool VFile::MAC_IsSymbolicLink() const { return fImpl.IsSymbolicLink(); }
bool VFile::MAC_IsWritableByAll() const { return fImpl.IsWritableByAll(); }
void VFile::MAC_SetExtensionVisible(bool visible) const { fImpl.SetExtensionVisible(visible); }
void VFile::Unlock() const { fImpl.Unlock(); }

bool VFile::IsWritable() const
{
    // Installed for the duration of the probe open.
    StErrorContextInstaller silent(false, true);
    VFileDesc* desc = nullptr;
    // Any open failure, not only permissions, reads as not writable. The descriptor is deleted
    // straight away.
    if (Open(FA_READ_WRITE, &desc, FO_FOLLOW_LINK) != VE_OK)
        return false;
    delete desc;
    return true;
}

// --- operations ---

VError VFile::Open(FileAccess access, VFileDesc** outDesc, unsigned int options) const
{
    // Cleared first, so the caller never sees a stale descriptor after a failure.
    if (outDesc)
        *outDesc = nullptr;
    return _Wrap(fImpl.Open(access, options, outDesc), VE_FILE_CANNOT_OPEN, [&](VFileError* e) {
        e->SetLong("access", access);
        e->SetLong("options", static_cast<int32_t>(options));
    });
}

VError VFile::Create(unsigned int options) const
{
    return _Wrap(fImpl.Create(options), VE_FILE_CANNOT_CREATE,
                 [&](VFileError* e) { e->SetLong("options", static_cast<int32_t>(options)); });
}

namespace {

auto DestinationAndOptions(const VFilePath& destination, unsigned int options)
{
    return [&destination, options](VFileError* e) {
        e->SetString("destination", destination.GetPath());
        e->SetLong("options", static_cast<int32_t>(options));
    };
}

}  // namespace

VError VFile::CopyTo(const VFilePath& destination, VFile** outFile, unsigned int options) const
{
    if (outFile)
        *outFile = nullptr;
    // Invalid source or destination paths fail before any platform call, with the copy error
    // number.
    if (!fPath.IsValid() || !destination.IsValid())
        return _PushInvalidPath(fPath, VE_FILE_CANNOT_COPY, DestinationAndOptions(destination, options));
    VError underlying = 0;
    VError native = fImpl.Copy(destination, _FileSystemForDestination(destination), outFile, options, &underlying);
    return _Wrap(native, VE_FILE_CANNOT_COPY, DestinationAndOptions(destination, options), underlying);
}

VError VFile::CopyTo(const VFile& destination, unsigned int options) const
{
    VError underlying = 0;
    // No file system and no result file are passed, and no path validity check is made.
    VError native = fImpl.Copy(destination.fPath, nullptr, nullptr, options, &underlying);
    return _Wrap(native, VE_FILE_CANNOT_COPY, DestinationAndOptions(destination.fPath, options), underlying);
}

VError VFile::CopyTo(const VFolder& destination, VFile** outFile, unsigned int options) const
{
    if (outFile)
        *outFile = nullptr;
    VError underlying = 0;
    // The folder's own file system is passed without an authorization check.
    VError native = fImpl.Copy(destination.GetPathRef(), destination.GetFileSystem(), outFile, options, &underlying);
    return _Wrap(native, VE_FILE_CANNOT_COPY, DestinationAndOptions(destination.GetPathRef(), options), underlying);
}

VError VFile::CopyFrom(const VFile& source, unsigned int options) const
{
    VError underlying = 0;
    VError native = source.fImpl.Copy(fPath, nullptr, nullptr, options, &underlying);
    // Wrapped through the source, so the pushed error carries the source's path.
    return source._Wrap(native, VE_FILE_CANNOT_COPY, DestinationAndOptions(fPath, options), underlying);
}

VError VFile::Move(const VFilePath& destination, VFile** outFile, unsigned int options) const
{
    if (outFile)
        *outFile = nullptr;
    // Only the destination is checked for validity here.
    if (!destination.IsValid())
        return _PushInvalidPath(fPath, VE_FILE_CANNOT_MOVE, DestinationAndOptions(destination, options));
    VError underlying = 0;
    VError native = fImpl.Move(destination, _FileSystemForDestination(destination), outFile, options, &underlying);
    return _Wrap(native, VE_FILE_CANNOT_MOVE, DestinationAndOptions(destination, options), underlying);
}

VError VFile::Move(const VFile& destination, unsigned int options) const
{
    if (!destination.fPath.IsValid())
        return _PushInvalidPath(fPath, VE_FILE_CANNOT_MOVE, DestinationAndOptions(destination.fPath, options));
    VError underlying = 0;
    // Moves into the destination file's own file system.
    VError native = fImpl.Move(destination.fPath, destination.fFileSystem, nullptr, options, &underlying);
    return _Wrap(native, VE_FILE_CANNOT_MOVE, DestinationAndOptions(destination.fPath, options), underlying);
}

VError VFile::Move(const VFolder& destination, VFile** outFile, unsigned int options) const
{
    if (outFile)
        *outFile = nullptr;
    const VFilePath& folder = destination.GetPathRef();
    if (!folder.IsValid())
        return _PushInvalidPath(fPath, VE_FILE_CANNOT_MOVE, DestinationAndOptions(folder, options));
    VError underlying = 0;
    VError native = fImpl.Move(folder, destination.GetFileSystem(), outFile, options, &underlying);
    return _Wrap(native, VE_FILE_CANNOT_MOVE, DestinationAndOptions(folder, options), underlying);
}

VError VFile::Rename(const VString& newName, VFile** outFile) const
{
    if (outFile)
        *outFile = nullptr;
    // The pushed error records the requested new name.
    return _Wrap(fImpl.Rename(newName, outFile), VE_FILE_CANNOT_RENAME,
                 [&](VFileError* e) { e->SetString("newname", newName); });
}

namespace {

bool _ItemIsGone(const XMacFile& impl)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link is not gone. Only ENOENT counts;
    // any other stat failure reads as present.
    return ::lstat(impl.GetPosixPathText(), &st) != 0 && errno == ENOENT;
}

}  // namespace

VError VFile::Delete() const
{
    if (!fPath.IsValid())
        return _PushInvalidPath(fPath, VE_FILE_CANNOT_DELETE, NoParameters);
    VError err = fImpl.Delete();
    // Already gone is what the caller wanted.
    if (err == MakePOSIXVError(ENOENT))
        return VE_OK;
    return _Wrap(err, VE_FILE_CANNOT_DELETE, NoParameters);
}

VError VFile::MoveToTrash() const
{
    if (!fPath.IsValid())
        return _PushInvalidPath(fPath, VE_FILE_CANNOT_DELETE, NoParameters);
    // A missing item counts as already trashed.
    if (_ItemIsGone(fImpl))
        return VE_OK;
    std::string words;
    VError underlying = 0;
    VError native = fImpl.MoveToTrash(&words, &underlying);
    // The platform's text becomes the error's path text, together with the underlying code.
    return _Wrap(native, VE_FILE_CANNOT_DELETE, NoParameters, underlying, words);
}

VError VFile::RevealInFinder() const
{
    return _Wrap(fImpl.RevealInFinder(), VE_FILE_CANNOT_REVEAL, NoParameters);
}

VError VFile::ResolveAlias(VFilePath& target) const
{
    VError err = fImpl.ResolveAlias(target);
    // The target is cleared on failure, so no partial path is returned.
    if (err != VE_OK)
        target.Clear();
    return _Wrap(err, VE_FILE_CANNOT_RESOLVE_ALIAS, NoParameters);
}

VError VFile::CreateAlias(const VFilePath& target, const VFilePath* lookup) const
{
    return _Wrap(fImpl.CreateAlias(target, lookup), VE_FILE_CANNOT_CREATE_ALIAS, NoParameters);
}

VError VFile::MAC_CreateSymbolicLink(const VFilePath& target, bool absolute) const
{
    // Errors are thrown raw through _ThrowError instead of being wrapped with this file's path.
    VError err = fImpl.CreateSymbolicLink(target, absolute);
    if (err != VE_OK)
        _ThrowError(err);
    return err;
}

VError VFile::MAC_GetKind(unsigned int* kind) const
{
    uint32_t value = 0;
    VError err = fImpl.GetKind(&value);
    if (kind)
        *kind = value;
    return _Wrap(err, VE_FILE_CANNOT_GET_ATTRIBUTES, NoParameters);
}

VError VFile::MAC_GetCreator(unsigned int* creator) const
{
    // Always 0, always VE_OK.
    if (creator)
        *creator = 0;
    return VE_OK;
}

VError VFile::Mac_GetOwner(unsigned int& uid, unsigned int& gid) const
{
    uint32_t u = 0, g = 0;
    VError err = fImpl.GetOwner(u, g);
    // Copied out even on failure, as whatever the platform call left, which starts at 0.
    uid = u;
    gid = g;
    return _Wrap(err, VE_FILE_CANNOT_GET_ATTRIBUTES, NoParameters);
}

VError VFile::MAC_GetPermissions(unsigned short* mode) const
{
    uint16_t value = 0;
    VError err = fImpl.GetPermissions(&value);
    if (mode)
        *mode = value;
    return _Wrap(err, VE_FILE_CANNOT_GET_ATTRIBUTES, NoParameters);
}

VError VFile::MAC_SetPermissions(unsigned short mode) const
{
    return _Wrap(fImpl.SetPermissions(mode), VE_FILE_CANNOT_SET_ATTRIBUTES, NoParameters);
}

VError VFile::MAC_MakeWritableByAll() const
{
    return _Wrap(fImpl.MakeWritableByAll(), VE_FILE_CANNOT_SET_ATTRIBUTES, NoParameters);
}

// No type or creator is kept on this platform.
VError VFile::MAC_SetKind(unsigned int) const { return VE_OK; }
VError VFile::MAC_SetCreator(unsigned int) const { return VE_OK; }

// --- aliases and temporary files ---

VFile* VFile::CreateTemporaryFile()
{
    // The file is named "bkt_" followed by a fresh UUID's text inside the system temporary folder.
    // The folder is released once the file is built, and the caller owns the returned file.
    VFolder* folder = VFolder::RetainSystemFolder(eFK_Temporary, false);
    if (!folder)
        return nullptr;
    VUUID uuid(true);
    VString name("bkt_");
    VString digits;
    uuid.GetString(digits);
    name.AppendString(digits);
    VFile* file = new VFile(*folder, name, FPS_POSIX);
    folder->Release();
    // Creation failure releases the file and returns null.
    if (file->Create(0) != VE_OK) {
        file->Release();
        return nullptr;
    }
    return file;
}

VFile* VFile::CreateAndResolveAlias(const VFolder& folder, const VString& relativePath, FilePathStyle style)
{
    // Returns the alias target, or this file when it is not an alias. Null means resolving failed,
    // and the file is released.
    VFile* file = new VFile(folder, relativePath, style);
    if (ResolveAliasFile(&file, true) != VE_OK) {
        file->Release();
        return nullptr;
    }
    return file;
}

VError VFile::ResolveAliasFile(VFile** ioFile, bool deleteInvalidAlias)
{
    // Null input and non-alias files succeed with the pointer left as it was.
    if (!ioFile || !*ioFile || !(*ioFile)->IsAliasFile())
        return VE_OK;
    VFile* alias = *ioFile;
    // Extra reference, so the alias survives until its own Release below even after the caller's
    // pointer is replaced.
    alias->Retain();
    VFilePath target;
    VError err = alias->fImpl.ResolveAlias(target);
    // Success requires that the target resolves and is a file path.
    if (err == VE_OK && target.IsFile()) {
        // Drops the caller's reference to the alias. The new file built from the target has no
        // file system.
        alias->Release();
        *ioFile = new VFile(target);
    } else {
        if (deleteInvalidAlias) {
            // An invalid alias is deleted when asked, and the delete result becomes the return
            // value, while the pointer stays the alias.
            err = alias->Delete();
        } else if (err == VE_OK) {
            // A target that resolves but is not a file pushes its own error number.
            err = _PushInvalidPath(alias->fPath, VE_FILE_ALIAS_TARGET_NOT_A_FILE, NoParameters);
        } else {
            err = alias->_Wrap(err, VE_FILE_CANNOT_RESOLVE_ALIAS, NoParameters);
        }
    }
    alias->Release();
    return err;
}

VError VFile::ResolveAliasFile(VRefPtr<VFile>& ioFile, bool deleteInvalidAlias)
{
    // Forget hands out the raw pointer without releasing it, and Adopt takes back whichever file
    // the call leaves behind.
    VFile* file = ioFile.Forget();
    VError err = ResolveAliasFile(&file, deleteInvalidAlias);
    ioFile = VRefPtr<VFile>::Adopt(file);
    return err;
}

}  // namespace bkit
