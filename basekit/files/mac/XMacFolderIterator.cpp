// XMacFolderIterator.cpp - reading and filtering one folder's entries.
#include "basekit/files/mac/XMacFolderIterator.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basekit/files/VFile.h"
#include "basekit/files/VFileSystem.h"
#include "basekit/files/VFolder.h"
#include "basekit/files/mac/XMacFile.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/PosixError.h"
#include "basekit/text/PathBytes.h"

namespace bkit {

// Any failure leaves fDir null, and GetNextPath then yields nothing.
XMacFSObjectIterator::XMacFSObjectIterator(const VFolder* folder, uint32_t options) : fOptions(options)
{
    if (folder == nullptr)
        return;
    fFileSystem = folder->GetFileSystem();
    int fd = OpenFolderPath(folder->MAC_GetImpl().GetPosixPathCString());
    if (fd < 0)
        return;
    // fdopendir takes over the descriptor on success; on failure it must be closed here.
    fDir = fdopendir(fd);
    if (fDir == nullptr) {
        close(fd);
        return;
    }
    // A folder too deep for the system to name keeps the text it was given.
    if (GetPathOfDescriptor(fd, fFolderText) != 0)
        fFolderText = folder->MAC_GetImpl().GetPosixPathCString();
    // A final '/' lets each entry name be appended directly.
    if (fFolderText.empty() || fFolderText.back() != '/')
        fFolderText.push_back('/');
    VString hfs;
    // The internal path comes from the resolved text when it converts, else from the folder's own
    // path.
    if (XMacFile::PosixFullPathToHFS(fFolderText.c_str(), true, hfs))
        fFolderPath.FromFullPath(hfs, FPS_SYSTEM);
    else
        fFolderPath = folder->GetPathRef();

    // fRootText, the resolved root with a final '/', bounds which entries GetNextPath returns; it
    // stays empty when the root cannot be resolved.
    if (fFileSystem != nullptr) {
        fFileSystem->GetRoot(fRootPath);
        char* rootPosix = XMacFile::AllocatePosixPathFromFilePath(fRootPath);
        char resolvedRoot[PATH_MAX + 1];
        if (rootPosix != nullptr && XMacFile::RealPath(rootPosix, true, resolvedRoot, sizeof(resolvedRoot))) {
            fRootText = resolvedRoot;
            if (fRootText.empty() || fRootText.back() != '/')
                fRootText.push_back('/');
        }
        XMacFile::FreePosixPath(rootPosix);
    }
}

XMacFSObjectIterator::~XMacFSObjectIterator()
{
    if (fDir)
        closedir(fDir);
}

bool XMacFSObjectIterator::_IsHiddenByFlag(const char* text) const
{
    uint32_t flags = 0;
    ssize_t n = lgetxattr(text, kFileFlagsAttributeName, &flags, sizeof(flags));
    // The flags are read without following links; a missing attribute, or one of another size,
    // counts as not hidden.
    return n == static_cast<ssize_t>(sizeof(flags)) && (flags & kFileFlagHidden) != 0;
}

bool XMacFSObjectIterator::GetNextPath(VFilePath& path, std::string& text, bool* isFolder)
{
    if (fDir == nullptr)
        return false;
    // Option bits: 8 keeps invisible entries, 16 follows links to their targets, 2 returns
    // folders, 4 returns files.
    const bool wantInvisibles = (fOptions & 8) != 0;
    const bool resolveLinks = (fOptions & 16) != 0;
    const int folderFD = dirfd(fDir);
    while (struct dirent* entry = readdir(fDir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        unsigned char type = entry->d_type;
        bool statKnown = false;
        // A file system may leave d_type unknown; fstatat without following links settles it, and
        // fLastStat then already holds the entry's data.
        if (type == DT_UNKNOWN) {
            if (fstatat(folderFD, name, &fLastStat, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // vanished
            statKnown = true;
            type = S_ISDIR(fLastStat.st_mode) ? DT_DIR : S_ISREG(fLastStat.st_mode) ? DT_REG
                 : S_ISLNK(fLastStat.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        // Devices, sockets, pipes and still-unknown types are skipped.
        if (type != DT_DIR && type != DT_REG && type != DT_LNK)
            continue;
        text.assign(fFolderText).append(name);

        bool replaced = false;
        if (resolveLinks && type == DT_LNK) {
            if (!wantInvisibles && name[0] == '.')
                continue;
            // The target is reached through the folder's descriptor, so the
            // length of the link's own path does not matter.
            StFileDescriptor target(openat(folderFD, name, O_PATH | O_CLOEXEC));
            struct stat st;
            if (!target.IsValid() || fstat(target.Get(), &st) != 0 || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)))
                continue;  // dangling, or neither a file nor a folder
            // text becomes the target's own full path, so the entry is reported where the link
            // leads.
            if (GetPathOfDescriptor(target.Get(), text) != 0)
                continue;
            fLastStat = st;
            statKnown = true;
            type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            replaced = true;
        }
        if (!wantInvisibles) {
            if (name[0] == '.')
                continue;
            if (!statKnown && fstatat(folderFD, name, &fLastStat, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // cannot be examined: invisible
            statKnown = true;
            if (type != DT_LNK) {
                // A link's own flags are not checked. A followed link is checked at its target's
                // path; other entries go through the folder's descriptor under /proc/self/fd, so
                // the length of text does not matter.
                std::string flagged = replaced ? text : "/proc/self/fd/" + std::to_string(folderFD) + "/" + name;
                if (_IsHiddenByFlag(flagged.c_str()))
                    continue;
            }
        }
        const bool folder = type == DT_DIR;
        if (folder ? (fOptions & 2) == 0 : (fOptions & 4) == 0)
            continue;
        if (folder && text.back() != '/')
            text.push_back('/');
        // The root's final '/' makes the test component-wise: "/root/" keeps "/root/a/" but not
        // "/rootx/".
        if (!fRootText.empty() && text.compare(0, fRootText.size(), fRootText) != 0)
            continue;  // a link leading out of the file system
        // A folder whose stat fails gets zeroed data rather than the previous entry's.
        if (!statKnown && folder && fstatat(folderFD, name, &fLastStat, AT_SYMLINK_NOFOLLOW) != 0)
            fLastStat = {};

        // A followed link is converted from its full target path; an ordinary entry is built below
        // the folder's internal path.
        if (replaced) {
            VString hfs;
            if (!XMacFile::PosixFullPathToHFS(text.c_str(), folder, hfs))
                continue;
            // A folder's path ends with ':' whatever the conversion gave.
            if (folder && (hfs.IsEmpty() || hfs[hfs.GetLength() - 1] != u':'))
                hfs.AppendUniChar(u':');
            path.FromFullPath(hfs, FPS_SYSTEM);
        } else {
            // The name below the folder's path; a ':' in a POSIX name is a
            // '/' in the internal form.
            VString relative = PathTextFromBytes(name);
            if (std::strchr(name, ':') != nullptr)
                relative.Exchange(u':', u'/');
            path = fFolderPath;
            if (folder)
                path.ToSubFolder(relative);
            else
                path.ToSubFile(relative);
        }
        if (!path.IsValid())
            continue;
        // Without a resolved root, the internal path must lie under the root's VFilePath instead.
        if (fFileSystem != nullptr && fRootText.empty() && !path.IsSameOrChildOf(fRootPath))
            continue;
        if (isFolder)
            *isFolder = folder;
        return true;
    }
    return false;
}

// Each call returns a new VFile the caller owns, or null when entries run out; which kinds it
// yields depends on the construction options.
VFile* XMacFileIterator::Next()
{
    VFilePath path;
    std::string text;
    if (!GetNextPath(path, text))
        return nullptr;
    return new VFile(text.c_str(), path, fFileSystem);
}

VError XMacFileIterator::GetTimeAttributes(const VFile* file, VTime* modified, VTime* created, VTime* accessed)
{
    // Passes through to the file's own query.
    return file->GetTimeAttributes(modified, created, accessed);
}

// Each call returns a new VFolder the caller owns, or null when entries run out.
VFolder* XMacFolderIterator::Next()
{
    VFilePath path;
    std::string text;
    if (!GetNextPath(path, text))
        return nullptr;
    return new VFolder(text.c_str(), path, fFileSystem);
}

VError XMacFolderIterator::GetTimeAttributes(const VFolder* folder, VTime* modified, VTime* created, VTime* accessed)
{
    // Passes through to the folder's own query.
    return folder->GetTimeAttributes(modified, created, accessed);
}

}  // namespace bkit
