// VProcessFolders.cpp - the application's folders and files, product folders and version texts.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "basekit/files/VFile.h"
#include "basekit/files/VFolder.h"
#include "basekit/platform/BundleInfo.h"
#include "basekit/process/VProcess.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/text/PathBytes.h"

namespace bkit {

VFilePath VProcess::GetExecutableFilePath() const
{
    std::string path = platform::BundleInfo::GetExecutablePath();
    // An empty or relative executable path gives an invalid VFilePath, which each caller below
    // checks with IsValid.
    if (path.empty() || path[0] != '/')
        return VFilePath();
    return VFilePath(PathTextFromBytes(path), FPS_POSIX);
}

VFile* VProcess::RetainExecutableFile() const
{
    VFilePath path = GetExecutableFilePath();
    // The caller owns the returned reference.
    return path.IsValid() ? new VFile(path) : nullptr;
}

VFilePath VProcess::GetExecutableFolderPath() const
{
    VFilePath path = GetExecutableFilePath();
    if (path.IsValid())
        path.ToFolder();
    return path;
}

VFolder* VProcess::RetainFolder(OsType kind) const
{
    VFilePath path = GetExecutableFolderPath();
    if (!path.IsValid())
        return nullptr;
    // Each kind is reached by climbing levelsUp parents from the executable's folder, then
    // descending into the listed subfolders. Example: kProcessFolderDTDs goes one level up, then
    // into "Resources", then into "DTD".
    struct Kind {
        OsType kind;
        int levelsUp;          // from the executable's folder
        const char* inContents;  // then these folders inside, ':' between them
    };
    static const Kind kKinds[] = {
        {kProcessFolderBundle, 2, nullptr},
        {kProcessFolderExecutable, 0, nullptr},
        {kProcessFolderContents, 1, nullptr},
        {kProcessFolderResources, 1, "Resources"},
        {kProcessFolderNativeComponents, 1, "Native Components"},
        {kProcessFolderDTDs, 1, "Resources:DTD"},
        {kProcessFolderXSDs, 1, "Resources:XSD"},
        {kProcessFolderXSLs, 1, "Resources:XSL"},
        {kProcessFolderJSONSchemas, 1, "Resources:JSONSchemas"},
    };
    for (const Kind& k : kKinds) {
        if (k.kind != kind)
            continue;
        for (int i = 0; i < k.levelsUp; ++i)
            path.ToParent();
        if (k.inContents != nullptr) {
            std::vector<VString> names;
            VString(k.inContents).GetSubStrings(u':', names);
            for (const VString& name : names)
                path.ToSubFolder(name);
        }
        // The folder is not checked for existence. A kind not in the table gives nullptr.
        return path.IsValid() ? new VFolder(path) : nullptr;
    }
    return nullptr;
}

VFile* VProcess::RetainFile(OsType kind, const VString& name, OsType fallbackKind) const
{
    VFile* file = nullptr;
    if (VFolder* folder = RetainFolder(kind)) {
        // The name is read as a POSIX relative path in the first folder but as a system path in
        // the fallback one.
        file = folder->RetainRelativeFile(name, FPS_POSIX);
        folder->Release();
        // A file that does not exist is released and not returned.
        if (file != nullptr && file->Exists())
            return file;
        ReleaseRefCountable(&file);
    }
    // A fallbackKind of 0 means no second folder is tried.
    if (fallbackKind == 0)
        return nullptr;
    if (VFolder* fallback = RetainFolder(fallbackKind)) {
        if (fallback->Exists())
            file = fallback->RetainRelativeFile(name, FPS_SYSTEM);
        fallback->Release();
        if (file != nullptr && !file->Exists())
            ReleaseRefCountable(&file);
    }
    return file;
}

VFolder* VProcess::RetainProductSystemFolder(ESystemFolderKind kind, bool create) const
{
    // These kinds get the plain system folder, with no product subfolder.
    if (kind < eFK_UserDocuments || kind > eFK_UserHome || kind == eFK_None || kind == eFK_UserDesktop ||
        kind == eFK_Applications || kind == eFK_UserLibrary)
        return VFolder::RetainSystemFolder(kind, create);

    VFolder* system = VFolder::RetainSystemFolder(kind, create);
    if (system == nullptr)
        return nullptr;
    VFolder* product = nullptr;
    {
        // An alias of the product's name that leads to a folder stands for it.
        StErrorContextInstaller probing(false, true);
        // Errors while probing are silenced. A missing entry, or one that is not an alias, just
        // leaves product null.
        VFile entry(system->GetPath(), fProductFolderName, FPS_SYSTEM);
        VFilePath target;
        if (entry.IsAliasFile() && entry.ResolveAlias(target) == VE_OK) {
            VString text;
            target.GetPath(text);
            // The path is made to end in ':' before it is used as a folder path.
            if (!text.IsEmpty() && text[text.GetLength() - 1] != u':')
                text.AppendUniChar(u':');
            VFolder* resolved = new VFolder(VFilePath(text, FPS_SYSTEM));
            if (resolved->Exists())
                product = resolved;
            else
                resolved->Release();
        }
    }
    if (product == nullptr)
        product = system->RetainRelativeFolder(fProductFolderName, FPS_SYSTEM);
    system->Release();
    // An existing folder is returned as is. A missing one is created only when create is set.
    if (product == nullptr || product->Exists())
        return product;
    if (!create) {
        product->Release();
        return nullptr;
    }

    ESystemFolderKind fallback = eFK_None;
    // Only the three common kinds have a user fallback, so the recursive call below goes at most
    // one level deep.
    if (kind == eFK_CommonApplicationData)
        fallback = eFK_UserApplicationData;
    else if (kind == eFK_CommonPreferences)
        fallback = eFK_UserPreferences;
    else if (kind == eFK_CommonCache)
        fallback = eFK_UserCache;
    if (fallback == eFK_None) {
        // If creation fails here, nullptr is returned.
        if (product->CreateRecursive() != VE_OK)
            ReleaseRefCountable(&product);
        return product;
    }
    VError error;
    {
        // A shared folder the user may not write to is no failure: the user's
        // own folder of the same kind serves instead.
        StErrorContextInstaller silent(false, true);
        error = product->CreateRecursive();
    }
    if (error == VE_OK)
        return product;
    product->Release();
    return RetainProductSystemFolder(fallback, true);
}

// Positions are 1-based and 0 means absent. Example: in "12.0 build 345.6789" the match is at 6.
bool VProcess::_FindBuild(const VString& version, VIndex* at) const
{
    *at = version.FindRawString(VString("build "));
    return *at > 0;
}

void VProcess::GetShortProductVersion(VString& out) const
{
    VIndex at;
    // Example: the text before position 6 is "12.0 ", trimmed to "12.0". Without a build part the
    // whole version is kept.
    out = _FindBuild(fProductVersion, &at) ? fProductVersion.GetSubString(1, at - 1) : fProductVersion;
    out.RemoveWhiteSpaces(true, true);
}

void VProcess::GetMainProductVersion(VString& out) const
{
    GetShortProductVersion(out);
    VIndex dot = out.FindUniChar(u'.');
    // Example: "12.0" has its dot at 3 and is truncated to "12". A version with no dot is left
    // whole.
    if (dot > 0)
        out.Truncate(dot - 1);
}

void VProcess::GetBuildNumber(VString& out) const
{
    VIndex at;
    if (!_FindBuild(fProductVersion, &at)) {
        out = VString();
        return;
    }
    // 6 is the length of "build ". For "12.0 build 345.6789" the text from 12 to the end,
    // "345.6789", is returned.
    VIndex first = at + 6;
    out = fProductVersion.GetSubString(first, fProductVersion.GetLength() - first + 1);
    out.RemoveWhiteSpaces(true, true);
}

uint32_t VProcess::GetChangeListNumber() const
{
    VString build;
    GetBuildNumber(build);
    VIndex dot = build.FindUniChar(u'.');
    // A build number without a dot gives 0.
    if (dot <= 0)
        return 0;
    std::string digits = to_string(build.GetSubString(dot + 1, build.GetLength() - dot));
    // strtoul reads the digits after the first dot and stops at the next non-digit: "345.6789"
    // gives 6789, and "345.67.1" gives 67.
    return static_cast<uint32_t>(strtoul(digits.c_str(), nullptr, 10));
}

pid_t VProcess::GetSystemID()
{
    return getpid();
}

bool VProcess::IsProcessRunning(pid_t pid)
{
    // Signal 0 only tests the process. Only ESRCH counts as gone, so a process that exists but may
    // not be signalled (EPERM) still counts as running.
    return !(kill(pid, 0) != 0 && errno == ESRCH);
}

}  // namespace bkit
