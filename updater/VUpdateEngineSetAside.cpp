// VUpdateEngineSetAside.cpp - the mark of the old bundle a run set aside, and what a later run does with a stopped run's.
//
// After its swap a run lets the folder's lock go, restarts the application
// and moves the old bundle, set aside under a free name ("Name_old0001.app"),
// to the Trash. Stopped meanwhile, it would leave that bundle beside the
// application, where its name alone never tells it from a user's own folder
// of that name. So, under the lock and before the bundle takes its free name,
// the run writes a mark beside it: a private file, ".bkit-set-aside-" followed
// by the mark of the process (MarkedItemName), holding the bundle's device,
// inode and free name. The run removes it once it is done with the bundle (in
// the Trash, deleted, or kept where a failed restart leaves it). A later run,
// under the lock, takes a mark of its own user whose process has stopped
// (this pid space; one of another cannot be asked about and stays) as the
// word that the folder of that name and identity is a leftover, and moves
// that folder to the Trash; a mark whose folder is gone or is another goes
// alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "basekit/files/mac/XMacFile.h"
#include "basekit/platform/FileOps.h"
#include "basekit/platform/FolderOps.h"
#include "basekit/platform/PosixError.h"
#include "basekit/text/PathBytes.h"
#include "updater/VUpdateEngine.h"

using namespace bkit;

namespace {

constexpr const char* kSetAsideMarkPrefix = ".bkit-set-aside-";
constexpr size_t kMaxMarkSize = 4096;

// What a mark says: the set-aside bundle's identity and its name in the
// mark's folder.
struct SetAsideMark {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    std::string name;
};

// The text of a mark: "<device> <inode> <name>", the name's bytes as they are.
std::string MarkText(const struct stat& st, const std::string& name)
{
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ino)) + " " + name;
}

// Reads the mark named name in the open folder. False for anything but a
// small regular file of this user (never a link) that names an item of the
// folder: a mark another user could have written is no word of this run's
// kind. unwritten tells a mark of this user's that names nothing.
bool ReadSetAsideMark(int folderFD, const char* name, SetAsideMark& out, bool& unwritten)
{
    unwritten = false;
    StFileDescriptor fd(
        RetryOnEINTR([&] { return ::openat(folderFD, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    struct stat st;
    if (!fd.IsValid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        static_cast<size_t>(st.st_size) > kMaxMarkSize)
        return false;
    // A run stopped between making its mark and writing it (or before the
    // writing reached the disk) left it short: it names no bundle.
    unwritten = true;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    if (RetryOnEINTR([&] { return ::read(fd.Get(), text.data(), text.size()); }) != st.st_size)
        return false;
    const size_t first = text.find(' ');
    const size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
    if (second == std::string::npos)
        return false;
    char* end = nullptr;
    out.device = std::strtoull(text.c_str(), &end, 10);
    if (end != text.c_str() + first)
        return false;
    out.inode = std::strtoull(text.c_str() + first + 1, &end, 10);
    if (end != text.c_str() + second)
        return false;
    out.name = text.substr(second + 1);
    return !out.name.empty() && out.name != "." && out.name != ".." &&
           out.name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

}  // namespace

void VUpdateEngine::_MarkSetAside(const VFilePath& bundle, const VString& name)
{
    _UnmarkSetAside();
    const std::string path = WithoutTrailingSlashes(XMacFile::PosixPathText(bundle).c_str());
    const std::string mark = ParentOf(path) + "/" + MarkedItemName(kSetAsideMarkPrefix);
    struct stat st;
    int err = ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
    if (err == 0) {
        const std::string text = MarkText(st, PathBytesFromText(name));
        StFileDescriptor fd(RetryOnEINTR(
            [&] { return ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
        if (!fd.IsValid())
            err = errno;
        else if (RetryOnEINTR([&] { return ::write(fd.Get(), text.data(), text.size()); }) !=
                 static_cast<ssize_t>(text.size()))
            err = errno != 0 ? errno : EIO;
        if (fd.IsValid() && err == 0) {
            fSetAsideMark = mark;
            return;
        }
        if (fd.IsValid())
            ::unlink(mark.c_str());
    }
    // Without it the update goes on as well: only a stop before the run is
    // done with the bundle would leave it for the user to clear.
    VString shown = PathTextFromBytes(path);
    LogError("The old application '%S' is set aside without the mark that would let a later run clear it (%s)",
             &shown, ErrnoText(err).c_str());
}

void VUpdateEngine::_UnmarkSetAside()
{
    if (fSetAsideMark.empty())
        return;
    ::unlink(fSetAsideMark.c_str());
    fSetAsideMark.clear();
}

void VUpdateEngine::_TrashStoppedRunsBundles(const VFilePath& folder)
{
    StFileDescriptor dir(OpenFolderPath(XMacFile::PosixPathText(folder).c_str()));
    if (!dir.IsValid())
        return;
    const std::vector<std::string> marks = ListStoppedMarkedItems(dir.Get(), kSetAsideMarkPrefix);
    for (const std::string& markName : marks) {
        SetAsideMark mark;
        bool unwritten = false;
        if (!ReadSetAsideMark(dir.Get(), markName.c_str(), mark, unwritten)) {
            if (unwritten)
                ::unlinkat(dir.Get(), markName.c_str(), 0);
            continue;
        }
        struct stat st;
        if (::fstatat(dir.Get(), mark.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_dev == mark.device && st.st_ino == mark.inode) {
            VFilePath bundle(folder);
            bundle.ToSubFolder(PathTextFromBytes(mark.name));
            VString shown = PathTextFromBytes(WithoutTrailingSlashes(XMacFile::PosixPathText(bundle).c_str()));
            // A bundle whose copy went into the Trash whole, and only its
            // removal failed, is not sent there a second time.
            std::string trashed;
            if (_MoveLeftoverToTrash(bundle, &trashed)) {
                LogInfo("'%S', set aside by a stopped run, moved to the Trash", &shown);
            } else if (trashed.empty()) {
                LogError("'%S', set aside by a stopped run, cannot go to the Trash and stays", &shown);
                continue;  // the next run tries again
            }
        }
        ::unlinkat(dir.Get(), markName.c_str(), 0);
    }
}
