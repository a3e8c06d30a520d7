// XMacFolder.cpp - the disk work of a folder object.
#include "basekit/files/mac/XMacFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basekit/files/VFileError.h"
#include "basekit/files/VFolder.h"
#include "basekit/files/mac/XMacFile.h"
#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileTrash.h"
#include "basekit/platform/filesafety/FolderOps.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/SystemFolders.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/text/PathBytes.h"

namespace bkit {

namespace {

// Signature that marks a code as a file-manager number; CocoaCode pairs it with each number
// through MakeVError.
constexpr uint32_t kCocoaSignature = MakeOsType("COCO");

VError CocoaCode(int32_t number) { return MakeVError(kCocoaSignature, number); }

// The file manager's answer for a failure of a copy, move or Trash move, and
// the error its generic answer carries beneath it (CocoaErrorFromErrno).
VError FileManagerError(int errnum, bool reading, VError* underlying = nullptr)
{
    // Cleared first so that the unsupported-feature return, which skips CocoaErrorFromErrno,
    // leaves no stale code behind.
    if (underlying)
        *underlying = 0;
    // Either errno for an unsupported operation gives the single feature-unsupported code, with no
    // underlying code.
    if (errnum == ENOTSUP || errnum == EOPNOTSUPP)
        return CocoaCode(kCocoaFeatureUnsupported);
    return CocoaErrorFromErrno(errnum, reading, underlying);
}

// Drops every trailing slash but keeps a lone '/': "/a/b//" gives "/a/b" and "/" stays "/". With a
// final '/', the system would resolve a symbolic link instead of acting on the link itself.
std::string NoTrailingSlash(const char* path)
{
    std::string text(path);
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Converts through XMacFile's allocated text and frees it before returning; a failed conversion
// yields an empty string rather than a null pointer.
std::string PosixOf(const VFilePath& path)
{
    char* text = XMacFile::AllocatePosixPathFromFilePath(path);
    std::string out(text ? text : "");
    XMacFile::FreePosixPath(text);
    return out;
}

// Uses lstat on the slash-free text, so a folder link is seen as a link; any lstat failure, a
// missing path included, counts as not a link.
bool PathIsSymbolicLink(const char* path)
{
    struct stat st;
    return lstat(NoTrailingSlash(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

XMacFolder::XMacFolder(const char* posixPath) { _SetPosixPath(posixPath); }

// fPosixPath is malloc'd memory owned by this object (see _SetPosixPath).
XMacFolder::~XMacFolder() { std::free(fPosixPath); }

void XMacFolder::_SetPosixPath(const char* text)
{
    // The previous text is released first, so a null text or a failed allocation leaves fPosixPath
    // null and GetPosixPathCString answers "".
    std::free(fPosixPath);
    fPosixPath = nullptr;
    if (text == nullptr)
        return;
    size_t length = std::strlen(text);
    // The slash is added only when missing: "/tmp/x" (6 bytes) takes 8 bytes for '/' and NUL,
    // "/tmp/x/" (7 bytes) takes 8 for the NUL alone, and an empty text becomes "/".
    bool addSlash = length == 0 || text[length - 1] != '/';
    fPosixPath = static_cast<char*>(std::malloc(length + (addSlash ? 2 : 1)));
    if (fPosixPath == nullptr)
        return;
    std::memcpy(fPosixPath, text, length);
    if (addSlash)
        fPosixPath[length++] = '/';
    fPosixPath[length] = 0;
}

void XMacFolder::Init(VFolder* owner)
{
    fOwner = owner;
    // A text given to the constructor is kept; only an object built without one takes its path
    // from the owner.
    if (fPosixPath == nullptr && owner != nullptr)
        _SetPosixPath(PosixOf(owner->GetPathRef()).c_str());
}

VError XMacFolder::Create() const
{
    // An injected fault for creation is reported as if mkdir had failed with that errno, before
    // the disk is touched.
    if (int err = FaultSeam::Check(FaultOperation::kCreate))
        return PosixErrorFromErrno(err);
    // Mode 0755 is narrowed further by the process umask; parents are not made, so a missing
    // parent fails.
    if (mkdir(GetPosixPathCString(), 0755) == 0)
        return 0;
    // errno is saved at once, since the lstat below may overwrite it.
    const int err = errno;
    // Another process may make the same folder between the caller's check and
    // this call (runs started together making their log folder): what it made
    // counts as made once it is a folder itself; a link or a file there is
    // still a failure.
    struct stat st;
    if (err == EEXIST && lstat(NoTrailingSlash(GetPosixPathCString()).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    return PosixErrorFromErrno(err);
}

VError XMacFolder::Delete() const
{
    // An injected fault for deletion is reported before anything is removed.
    if (int err = FaultSeam::Check(FaultOperation::kDelete))
        return PosixErrorFromErrno(err);
    std::string path = NoTrailingSlash(GetPosixPathCString());
    // A folder reached through a symbolic link is removed as the link.
    if (PathIsSymbolicLink(path.c_str()))
        return unlink(path.c_str()) == 0 ? 0 : LastPosixError();
    // rmdir removes only an empty folder; a folder with content fails and nothing inside is
    // touched.
    return rmdir(path.c_str()) == 0 ? 0 : LastPosixError();
}

VError XMacFolder::DeleteForced(std::string* outWords) const
{
    // The result carries the first error, the item the removal stopped at, and separately any
    // failure to put back the parent's mode or flags.
    ForceDeleteResult result = ForceDeleteFolder(GetPosixPathCString());
    if (outWords != nullptr) {
        outWords->clear();
        // The folder's own path is already in its error; an item deep inside
        // it is what the user must see to.
        if (result.error != 0 && !result.item.empty() &&
            result.item != NoTrailingSlash(GetPosixPathCString()))
            *outWords = "'" + result.item + "' cannot be removed: " + ErrnoText(result.error) + ".";
    }
    // A restore failure is pushed as a retained error about this folder, only when an owner is
    // known to name it; the return value still comes from result.error alone.
    if (result.restoreError != 0 && fOwner != nullptr) {
        VError native = PosixErrorFromErrno(result.restoreError);
        VError code = VErrorBase::EncodedNativeErrorToVError(native, VE_CANNOT_SET_FOLDER_INFO);
        _PushRetainedError(new VFileError(fOwner->GetPathRef(), code), native);
    }
    return PosixErrorFromErrno(result.error);
}

VError XMacFolder::MoveToTrash(std::string* outWords, VError* underlying) const
{
    if (underlying)
        *underlying = 0;
    int err = MoveItemToTrash(NoTrailingSlash(GetPosixPathCString()).c_str(), nullptr, outWords);
    // ENOENT is passed as a reading failure (the folder to trash is gone), any other errno as a
    // writing one, which selects the file-manager code.
    return err == 0 ? 0 : FileManagerError(err, err == ENOENT, underlying);
}

bool XMacFolder::Exists(bool followLinks) const
{
    struct stat st;
    std::string path = NoTrailingSlash(GetPosixPathCString());
    int rc = followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    // With followLinks a link to a folder counts; without, only a real folder does. Anything else
    // at the path, or no entry, gives false.
    return rc == 0 && S_ISDIR(st.st_mode);
}

bool XMacFolder::IsSymbolicLink() const { return PathIsSymbolicLink(GetPosixPathCString()); }

VError XMacFolder::RevealInFinder() const { return 0; }

VError XMacFolder::IsHidden(bool& hidden) const
{
    // Reset first so it is defined on failure; the folder is hidden by its attribute flag or by a
    // POSIX name starting with a dot.
    hidden = false;
    uint32_t attributes = 0;
    VError err = XMacFile::GetPathAttributes(GetPosixPathCString(), true, attributes);
    if (err == 0)
        hidden = (attributes & FATT_HiddenFolder) != 0 || XMacFile::PosixNameBeginsWithDot(GetPosixPathCString());
    return err;
}

bool XMacFolder::IsPackage() const
{
    // Folders with the extensions the desktop shows as single documents.
    static const char* const kPackageExtensions[] = {".app", ".bundle", ".framework", ".plugin", ".kext", ".pkg"};
    std::string path = NoTrailingSlash(GetPosixPathCString());
    // Only an existing folder, links followed, can be a package.
    if (!Exists(true))
        return false;
    for (const char* ext : kPackageExtensions) {
        size_t n = std::strlen(ext);
        // The end of the full path is compared byte for byte, so case matters: "Tool.APP" is not a
        // package.
        if (path.size() > n && path.compare(path.size() - n, n, ext) == 0)
            return true;
    }
    return false;
}

bool XMacFolder::IsTraversable() const
{
    uint32_t permission = 0;
    // True only when GetEffectivePermission succeeds and the lowest bit of its answer is set.
    return XMacFile::GetEffectivePermission(GetPosixPathCString(), permission) == 0 && (permission & 1) != 0;
}

VError XMacFolder::Rename(const VString& name, VFolder** outFolder) const
{
    if (outFolder)
        *outFolder = nullptr;
    // Without an owner there is no VFilePath to derive the new name from.
    if (fOwner == nullptr)
        return VE_INVALID_PARAMETER;
    VFilePath path(fOwner->GetPathRef());
    // SetName replaces the last component of a copy of the owner's path; a rejected name fails
    // before the disk is touched.
    if (!path.SetName(name))
        return VE_FS_BAD_NAME;
    std::string to = NoTrailingSlash(PosixOf(path).c_str());
    int err = RenameNoReplace(NoTrailingSlash(GetPosixPathCString()).c_str(), to.c_str());
    // On success this object still holds the old text; the caller gets a new VFolder for the new
    // path.
    if (err != 0)
        return PosixErrorFromErrno(err);
    if (outFolder)
        *outFolder = new VFolder(path, fOwner->GetFileSystem());
    return 0;
}

VError XMacFolder::Move(const VFolder& parent, const VString* name, VFolder** outFolder, VError* underlying) const
{
    if (outFolder)
        *outFolder = nullptr;
    if (underlying)
        *underlying = 0;
    VString ownName;
    // An absent or empty name keeps the folder's own name, which needs the owner.
    if (name == nullptr || name->IsEmpty()) {
        if (fOwner == nullptr)
            return VE_INVALID_PARAMETER;
        fOwner->GetName(ownName);
        name = &ownName;
    }
    VFilePath destination(parent.GetPathRef());
    destination.ToSubFolder(*name);
    std::string from = NoTrailingSlash(GetPosixPathCString());
    std::string to = NoTrailingSlash(PosixOf(destination).c_str());
    int err = RenameNoReplace(from.c_str(), to.c_str());
    // EXDEV means the two paths lie on different file systems, where rename cannot act.
    if (err == EXDEV) {
        // Across volumes: a whole copy, then the source goes.
        err = CopyFolderTree(from.c_str(), to.c_str());
        // A failed copy keeps the source; if removing the source fails after a full copy, both
        // trees exist and the removal error is returned.
        if (err == 0)
            err = ForceDeleteFolder(from.c_str()).error;
    }
    if (err != 0) {
        struct stat st;
        // ENOENT counts as a reading failure only when the source itself is gone; an ENOENT from a
        // missing destination parent is a writing one.
        return FileManagerError(err, err == ENOENT && lstat(from.c_str(), &st) != 0, underlying);
    }
    if (outFolder)
        *outFolder = new VFolder(destination, parent.GetFileSystem());
    return 0;
}

VError XMacFolder::CopyToNonExistingFolder(const VFolder& parent, const VString& name) const
{
    VFilePath destination(parent.GetPathRef());
    destination.ToSubFolder(name);
    int err = CopyFolderTree(GetPosixPathCString(), PosixOf(destination).c_str());
    if (err == 0)
        return 0;
    // ENOENT or EACCES is blamed on the source only when this folder no longer exists.
    return FileManagerError(err, (err == ENOENT || err == EACCES) && !Exists(true));
}

VError XMacFolder::CopyTree(const XMacFolder& target, bool contentsOnly, uint32_t options,
                            FolderCopyFailure& failure, VError* underlying) const
{
    if (underlying)
        *underlying = 0;
    FolderCopyOptions copyOptions;
    // Bits 4, 8 and 16 of options select the flags; other bits are ignored.
    copyOptions.replace = (options & 4) != 0;
    copyOptions.goOn = (options & 8) != 0;
    copyOptions.skipInvisibles = (options & 16) != 0;
    // What stopped runs left beside the target goes by the road with a
    // Trash, as an update's or a Trash move's clearing takes it.
    copyOptions.clearStoppedRuns = ClearStoppedRunsBeforeCopy;
    if (contentsOnly) {
        failure = CopyFolderContents(GetPosixPathCString(), target.GetPosixPathCString(), copyOptions);
    } else {
        std::string to = NoTrailingSlash(target.GetPosixPathCString());
        size_t slash = to.find_last_of('/');
        // Splits the target into parent and name: "/a/b" gives "/a" and "b", "/b" gives "/" and
        // "b"; a text with no slash uses "." as parent.
        std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
        failure = CopyFolderInto(GetPosixPathCString(), parent.c_str(), to.c_str() + slash + 1, copyOptions);
    }
    // failure is filled in by either copy; the result is derived from it.
    return NativeErrorOfCopy(failure, underlying);
}

VError XMacFolder::NativeErrorOfCopy(const FolderCopyFailure& failure, VError* underlying)
{
    if (underlying)
        *underlying = 0;
    if (failure.error == 0)
        return 0;
    // A failing folder gives a 'POSX' code; a failing file goes through the file manager's
    // mapping, onSource choosing reading versus writing.
    return failure.isFolder ? PosixErrorFromErrno(failure.error)
                            : FileManagerError(failure.error, failure.onSource, underlying);
}

VError XMacFolder::GetTimeAttributes(VTime* modified, VTime* created, VTime* accessed) const
{
    return XMacFile::GetTimeAttributes(GetPosixPathCString(), true, modified, created, accessed);
}

VError XMacFolder::SetTimeAttributes(const VTime* modified, const VTime* created, const VTime* accessed) const
{
    return XMacFile::SetTimeAttributes(GetPosixPathCString(), modified, created, accessed);
}

VError XMacFolder::GetFolderAttributes(uint32_t& attributes) const
{
    return XMacFile::GetPathAttributes(GetPosixPathCString(), true, attributes);
}

VError XMacFolder::SetFolderAttributes(uint32_t attributes) const
{
    return XMacFile::SetPathAttributes(GetPosixPathCString(), true, attributes);
}

VError XMacFolder::GetVolumeCapacity(int64_t* bytes) const
{
    int64_t freeBytes = 0;
    // Free and total space are fetched together; only the total is kept, and quotas are not
    // applied.
    return XMacFile::GetVolumeFreeSpace(GetPosixPathCString(), &freeBytes, bytes, false, nullptr);
}

VError XMacFolder::GetVolumeFreeSpace(int64_t* bytes, bool withQuotas) const
{
    int64_t total = 0;
    // Here the total is fetched and discarded.
    return XMacFile::GetVolumeFreeSpace(GetPosixPathCString(), bytes, &total, withQuotas, nullptr);
}

VError XMacFolder::GetPosixPath(VString& out) const
{
    // Returns the stored text with its trailing '/'; this call reports no error.
    out = PathTextFromBytes(GetPosixPathCString());
    return 0;
}

VError XMacFolder::GetPermissions(uint16_t* mode) const
{
    struct stat st;
    // stat follows links, so a linked folder reports its target's mode; on failure mode is zeroed.
    if (stat(GetPosixPathCString(), &st) != 0) {
        if (mode)
            *mode = 0;
        return LastPosixError();
    }
    if (mode)
        *mode = static_cast<uint16_t>(st.st_mode & 0777);
    return 0;
}

VError XMacFolder::SetPermissions(uint16_t mode) const
{
    // Masking with 0777 strips any special bits the caller passes.
    return chmod(GetPosixPathCString(), mode & 0777) == 0 ? 0 : LastPosixError();
}

VError XMacFolder::MakeWritableByAll() const
{
    return chmod(GetPosixPathCString(), 0777) == 0 ? 0 : LastPosixError();
}

bool XMacFolder::IsWritableByAll() const
{
    struct stat st;
    return stat(GetPosixPathCString(), &st) == 0 && (st.st_mode & 0222) != 0;
}

VError XMacFolder::GetOwner(uint32_t& uid, uint32_t& gid) const
{
    struct stat st;
    // uid and gid are left untouched on failure.
    if (stat(GetPosixPathCString(), &st) != 0)
        return LastPosixError();
    uid = st.st_uid;
    gid = st.st_gid;
    return 0;
}

VError XMacFolder::RetainSystemFolder(ESystemFolderKind kind, bool create, VFolder** outFolder)
{
    if (outFolder)
        *outFolder = nullptr;
    std::string path;
    int err = GetSystemFolderPath(kind, create, path);
    // ENOENT with an empty path returns 0 and leaves *outFolder null, so a kind with no folder is
    // not an error.
    if (err == ENOENT && path.empty())
        return 0;
    if (err != 0)
        return FileManagerError(err, false);
    // Built from the POSIX bytes and a POSIX-style path with no file system, so the folder is not
    // bound to one.
    if (outFolder)
        *outFolder = new VFolder(path.c_str(), VFilePath(PathTextFromBytes(path), FPS_POSIX), nullptr);
    return 0;
}

}  // namespace bkit
