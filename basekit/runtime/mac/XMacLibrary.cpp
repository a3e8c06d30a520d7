// XMacLibrary.cpp - the platform side of VLibrary.
#include "basekit/runtime/mac/XMacLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "basekit/files/VFileError.h"
#include "basekit/files/VFilePath.h"
#include "basekit/files/mac/XMacFile.h"
#include "basekit/platform/LoadableBundle.h"
#include "basekit/platform/PosixError.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/text/PathBytes.h"
#include "basekit/text/VString.h"

namespace bkit {

namespace {

// Attaches the failure reason to a new VFileError for path, hands it to StThrowError and returns
// VE_LIBRARY_CANNOT_LOAD, so that a caller can raise the error and return in one statement.
VError ThrowCannotLoad(const VFilePath& path, const std::string& reason)
{
    StThrowError<VFileError> err(new VFileError(path, VE_LIBRARY_CANNOT_LOAD));
    err->SetString("reason", VString(reason.c_str()));
    return VE_LIBRARY_CANNOT_LOAD;
}

// Adds the missing bits of mode to the file; true when they are all there.
bool EnsureMode(const std::string& file, mode_t mode)
{
    struct stat info;
    if (::stat(file.c_str(), &info) != 0)
        return false;
    if ((info.st_mode & mode) == mode)
        return true;
    // Keeps the current permission bits (07777 drops the file type bits of st_mode) and adds only
    // the missing ones, so a 0644 file asked for 0555 becomes 0755. A failed stat or chmod gives
    // false.
    return ::chmod(file.c_str(), (info.st_mode & 07777) | mode) == 0;
}

// Replaces item by a symbolic link to target, never leaving the item absent.
VError ReplaceByLink(const std::string& item, const std::string& target)
{
    // A link left under this name by an earlier failed attempt is removed first, because symlink
    // fails when its name exists. rename then puts the new link over item in one step.
    std::string temporary = item + ".xsym-link";
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0)
        return _ThrowError(LastPosixError());
    if (::rename(temporary.c_str(), item.c_str()) != 0) {
        // The error is read before the cleanup unlink, which could change errno.
        VError err = LastPosixError();
        ::unlink(temporary.c_str());
        return _ThrowError(err);
    }
    return VE_OK;
}

}  // namespace

VError XMacLibrary::RepairFrameworkLinks(const VFilePath& framework)
{
    const std::string folder = XMacFile::PosixPathText(framework);
    VString name;
    framework.GetFolderName(name, false);
    // The three names are checked in this order, the last being the name GetFolderName gives, as
    // path bytes. Only a regular file whose first four bytes are "XSym" is rewritten.
    const std::string items[] = {"Versions/Current", "Resources", PathBytesFromText(name)};
    for (const std::string& relative : items) {
        const std::string item = folder + "/" + relative;
        struct stat info;
        // A link, a folder or nothing: nothing to repair.
        if (::lstat(item.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        std::ifstream in(item, std::ios::binary);
        // A link file that cannot be opened ends the whole repair with its error.
        if (!in)
            return _ThrowError(LastPosixError());
        char magic[4] = {};
        in.read(magic, 4);
        if (in.gcount() != 4 || std::string(magic, 4) != "XSym")
            continue;  // a real executable or an ordinary file
        // The file is read again from the start, with trailing carriage returns dropped, and its
        // fourth line (lines[3]) is taken as the link's target.
        in.seekg(0);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        // A link file with fewer than four lines cannot name a target, so the error names the item
        // that holds it.
        if (lines.size() < 4) {
            StThrowError<VFileError> err(new VFileError(framework, VE_LIBRARY_BAD_LINK_FILE));
            err->SetString("name", PathTextFromBytes(relative));
            return VE_LIBRARY_BAD_LINK_FILE;
        }
        VError err = ReplaceByLink(item, lines[3]);
        if (err != VE_OK)
            return err;
    }
    return VE_OK;
}

bool XMacLibrary::Load(const VFilePath& path)
{
    // A second Load reports success without loading anything. To load another path, call Unload
    // first.
    if (fHandle || fBundle)
        return true;
    const std::string posix = XMacFile::PosixPathText(path);
    if (path.IsFile()) {
        // A plain file gets read and execute for everyone before dlopen, and a failed chmod is
        // left for dlopen to report. RTLD_NOW resolves every symbol here rather than on first
        // call, and RTLD_GLOBAL makes the library's symbols visible to libraries loaded later.
        EnsureMode(posix, 0555);
        fHandle = ::dlopen(posix.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!fHandle) {
            const char* reason = ::dlerror();
            ThrowCannotLoad(path, reason ? reason : "");
        }
        return fHandle != nullptr;
    }

    const bool framework = path.MatchExtension("framework", false);
    // Anything that is not a file is loaded as a bundle. A ".framework" first has its link files
    // repaired, and its executable gets owner read and execute.
    if (framework && RepairFrameworkLinks(path) != VE_OK)
        return ThrowCannotLoad(path, "the framework's links could not be repaired"), false;
    platform::LoadableBundle* bundle = platform::LoadableBundle::Create(posix);
    if (!bundle)
        return ThrowCannotLoad(path, "not a bundle"), false;
    if (framework)
        EnsureMode(bundle->GetExecutablePath(), 0500);
    std::string reason;
    // On failure the bundle is deleted and fBundle stays null, so a later Load can try again.
    if (!bundle->LoadExecutable(reason)) {
        delete bundle;
        ThrowCannotLoad(path, reason);
        return false;
    }
    fBundle = bundle;
    return true;
}

void XMacLibrary::Unload()
{
    // Deleting a null fBundle does nothing, so Unload is harmless when nothing is loaded, and it
    // leaves both members null for the next Load.
    delete fBundle;
    fBundle = nullptr;
    if (fHandle) {
        ::dlclose(fHandle);
        fHandle = nullptr;
    }
}

void* XMacLibrary::GetProcAddress(const VString& name) const
{
    std::string symbol = to_string(name);
    // A bundle takes precedence over a dlopen handle. With neither loaded the result is null.
    if (fBundle)
        return fBundle->GetFunctionPointerForName(symbol.c_str());
    return fHandle ? ::dlsym(fHandle, symbol.c_str()) : nullptr;
}

}  // namespace bkit
