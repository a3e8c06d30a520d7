// FolderTree.h - folders through descriptors: listings, long paths, and forced deletion.
//
// Stack: layer 2 of the file-safety services (FileOps.h lists them). Stands
// on FileOps.h and ItemIdentity.h; the run folder (RunFolder.h) and every
// layer above may stand on it.
//
// This file defines the walks over folders that the copies, the work
// folders and the Trash share. Each works relative to open directory
// descriptors (openat, unlinkat, fstatat, O_NOFOLLOW), so neither the depth
// of a tree nor the length of its paths matters, a symbolic link met inside
// a tree is never entered, and a folder renamed meanwhile is not mistaken
// for another.
// - ForceDeleteFolder removes a folder and everything in it, whatever the kind
//   of each item, without ever following a symbolic link or crossing into
//   another mount. It unlocks (flags, owner permissions) only what it must
//   inside the tree; the parent folder may be unlocked and given owner access
//   for the duration and is always put back as it was, also after a failure.
//   A folder path that is itself a symbolic link removes the link only.
//   ForceDeleteItemAt deletes an item inside an open folder the same way,
//   leaving that folder as it is.
//
// Nothing here pushes an error record. Each removal asks the fault seam
// (FaultSeam.h) for kDelete.
// Thread-safety: the functions keep no state between calls.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <fcntl.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "basekit/platform/filesafety/ItemIdentity.h"

namespace bkit {

// folder + "/" + name, with one '/' between them.
std::string JoinPath(const std::string& folder, const char* name);
// True for the entries "." and "..".
bool IsDotOrDotDot(const char* name);
// The listing's type (DT_DIR, DT_REG...) of an item of mode mode.
unsigned char TypeOfMode(mode_t mode);
// Opens the folder name inside the open folder parentFD for reading (not
// through a link unless extraFlags lacks O_NOFOLLOW). The descriptor, or -1
// with errno.
int OpenSubFolder(int parentFD, const char* name, int extraFlags = O_NOFOLLOW);

// The names of the entries of the open folder, "." and ".." left out;
// empty when it cannot be listed.
std::vector<std::string> FolderEntries(int folderFD);

// A listing of the open folder from its first entry that leaves folderFD
// open (closedir closes a copy of the descriptor); null with errno. The
// copy shares its position with folderFD, which an earlier listing left at
// the end: each listing starts from the beginning.
DIR* OpenListing(int folderFD);

// Calls handle(name, type) for each entry of the open folder but "." and
// "..", the type (DT_DIR, DT_REG...) taken from the listing or else from the
// item (an entry gone meanwhile is passed over), until handle answers an
// errno. That errno, or the listing's, or 0.
int ForEachEntry(int folderFD, const std::function<int(const char* name, unsigned char type)>& handle);

// The name the open item fd bears in the open folder parentFD now, as the
// kernel tells it through the descriptors (a neighbour may have renamed it
// there); made, the name it was made under, when that cannot be told (it was
// removed, or moved out of the folder).
std::string CurrentNameIn(int parentFD, int fd, const std::string& made);

// Opens the folder at path (links followed) for reading; a path longer than
// PATH_MAX is opened one component at a time. The descriptor, or -1 with errno.
int OpenFolderPath(const char* path);

// Device and inode of the folder at path (links followed).
int GetFolderIdentity(const char* path, dev_t& device, ino_t& inode);

// True when the folder at path (or, when it does not exist, its nearest
// existing ancestor) is the folder (device, inode) or lies inside it. The
// ancestors are found through "..", so a symbolic link anywhere on the path
// counts as the folder it leads to.
bool FolderLiesWithin(const char* path, dev_t device, ino_t inode);

// Removes the pipes, sockets and devices directly inside the folder at path
// (a final link followed), by name, never opening them: the items that a
// listing of files and folders leaves out, and that would keep the folder
// from being removed once its files and sub-folders are gone.
int RemoveNodesInFolder(const char* path);

// Result of ForceDeleteFolder: the deletion's errno, and the errno of putting
// the parent's mode or flags back (reported apart: the deletion may have
// succeeded all the same).
struct ForceDeleteResult {
    int error = 0;
    int restoreError = 0;
    // The POSIX path of the item whose removal (or opening) failed: the
    // innermost one, the folder itself only when its own removal failed;
    // empty when nothing failed inside the tree.
    std::string item;
};

// Deletes the folder at path with all its contents, items of every kind
// (pipes, sockets and devices too: they are removed by name, never opened).
ForceDeleteResult ForceDeleteFolder(const char* path);

// Deletes the item name inside the open folder parentFD, never following a
// link: a folder with all its content through descriptors opened from
// parentFD, any other item unlinked. With expected, only the item of that
// identity (ItemIdentity.h): ESTALE, nothing removed, when another stands
// there. For items inside a run folder (RunFolder.h), where nobody else
// can swap what stands at a name, this acts on exactly what was checked.
ForceDeleteResult ForceDeleteItemAt(int parentFD, const char* name, const ItemIdentity* expected = nullptr);

}  // namespace bkit
