// VLibrary.cpp - a dynamic library or bundle loaded at run time.
#include "basekit/runtime/VLibrary.h"

#include "basekit/files/VFile.h"
#include "basekit/files/VFolder.h"
#include "basekit/platform/LoadableBundle.h"
#include "basekit/text/PathBytes.h"
#include "basekit/text/VString.h"

namespace bkit {

// Wraps one platform loadable bundle at a fixed path, with every member call serialised by fLock.
// Load opens the bundle through fImpl once, and the queries for procedure addresses, bundle
// folders, the executable and the bundle reference answer null until it is loaded. Unload, which
// the destructor also runs, closes the bundle and drops the cached resource file, so a later Load
// starts afresh. The folder and file results are new objects that the caller releases.
VLibrary::VLibrary(const VFilePath& path) : fPath(path) {}

VLibrary::~VLibrary()
{
    Unload();
}

bool VLibrary::Load()
{
    StLocker<VCriticalSection> locker(fLock);
    // A second Load while loaded returns true without loading again. A failed load leaves fLoaded
    // false, so the next call tries again.
    if (!fLoaded)
        fLoaded = fImpl.Load(fPath);
    return fLoaded;
}

void VLibrary::Unload()
{
    StLocker<VCriticalSection> locker(fLock);
    // Unloading twice, or before any Load, does nothing.
    if (!fLoaded)
        return;
    fImpl.Unload();
    fLoaded = false;
    // The cached resource file goes with the unload, and its lookup flag is cleared for the next
    // load.
    ReleaseRefCountable(&fResourceFile);
    fResourceFileLookedUp = false;
}

bool VLibrary::IsLoaded()
{
    StLocker<VCriticalSection> locker(fLock);
    return fLoaded;
}

void* VLibrary::GetProcAddress(const VString& name)
{
    StLocker<VCriticalSection> locker(fLock);
    return fLoaded ? fImpl.GetProcAddress(name) : nullptr;
}

bool VLibrary::IsSameFile(const VFilePath& path)
{
    StLocker<VCriticalSection> locker(fLock);
    // Only the path texts are compared; nothing is resolved on disk.
    return fPath.GetPath().CompareToString(path.GetPath()) == 0;
}

VFolder* VLibrary::RetainFolder(BundleFolderKind kind)
{
    StLocker<VCriticalSection> locker(fLock);
    platform::LoadableBundle* bundle = fLoaded ? fImpl.GetBundle() : nullptr;
    if (!bundle)
        return nullptr;
    platform::LoadableBundle::Folder folder;
    switch (kind) {
        case kBUNDLE_FOLDER: folder = platform::LoadableBundle::kBundle; break;
        case kBUNDLE_EXECUTABLE_FOLDER: folder = platform::LoadableBundle::kExecutableFolder; break;
        case kBUNDLE_RESOURCES_FOLDER: folder = platform::LoadableBundle::kResources; break;
        case kBUNDLE_PLUGINS_FOLDER: folder = platform::LoadableBundle::kPlugIns; break;
        case kBUNDLE_PRIVATE_FRAMEWORKS_FOLDER: folder = platform::LoadableBundle::kPrivateFrameworks; break;
        case kBUNDLE_SUPPORT_FOLDER: folder = platform::LoadableBundle::kSupportFiles; break;
        // A kind with no bundle folder gives null.
        default: return nullptr;
    }
    // A slash is appended to the bundle's byte path, which is then read as POSIX path text.
    std::string path = bundle->GetFolderPath(folder) + "/";
    return new VFolder(PathTextFromBytes(path), FPS_POSIX);
}

VFile* VLibrary::RetainExecutableFile()
{
    StLocker<VCriticalSection> locker(fLock);
    platform::LoadableBundle* bundle = fLoaded ? fImpl.GetBundle() : nullptr;
    if (!bundle)
        return nullptr;
    return new VFile(PathTextFromBytes(bundle->GetExecutablePath()), FPS_POSIX);
}

const platform::LoadableBundle* VLibrary::MAC_GetBundleRef()
{
    StLocker<VCriticalSection> locker(fLock);
    return fLoaded ? fImpl.GetBundle() : nullptr;
}

VFile* VLibrary::RetainResourceFile()
{
    StLocker<VCriticalSection> locker(fLock);
    // The platform keeps no resource files; the answer is looked up once.
    fResourceFileLookedUp = true;
    // Gives the caller its own reference to the cached file (possibly null), which the caller
    // releases.
    return RetainRefCountable(fResourceFile);
}

}  // namespace bkit
