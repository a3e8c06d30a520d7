// PrivateFolder.h - a folder of one process's own inside a folder that others may change.
//
// Stack: layer 2 of the file-safety services (FileOps.h lists them). Stands
// on FileOps.h and FolderTree.h; LeftoverRecord.h, FileCopy.h, the work folder (WorkFolder.h)
// and every layer above may stand on it.
//
// This file defines StPrivateFolder. A process that replaces an item in a
// folder where others may create and rename (a group's folder, a sticky
// one) cannot trust any name there: whatever it checked at a name, somebody
// may have swapped before its next act, and any fixed name it might use can
// be taken beforehand. So it makes one folder of its own there, under a
// random name, that only its own effective user may change: mode 0700 (a
// set-group-id bit that the parent passes on stays), owned by that user,
// checked through the descriptor opened right after its making. Inside it,
// nobody else can rename, replace or link anything, and the process acts on
// what is inside only through that descriptor (or Path(), which the kernel
// resolves through it): a member of the parent's group may rename the
// folder in the parent, but can neither move it elsewhere nor reach inside.
// The only acts by name left in the shared folder are the moves into and out
// of the private one, and what arrives is checked inside, where nobody else
// can reach.
//
// A mount that keeps no owners (vfat, exFAT, SMB without per-user access)
// gives every item the mount's owner and mode: no folder there can be
// private, and whoever may write the mount may rename and delete every item
// on it. Which mounts those are is judged by what the mount does, not by its
// type (MountOwners below): the folder is made all the same there and
// IsPrivate() is false; the caller keeps its records in it all the same,
// since on such a mount a record proves what the folder proves. NFS never
// counts: under root squashing root's folder comes out owned by the
// anonymous user, with the mode asked, and is private to that owner.
//
// Ownership: the object owns the descriptor and closes it; the folder itself
// stays on the disk unless Remove() takes it away (only while empty: rmdir),
// so that a process stopped at any moment leaves its work for a later one.
// Thread-safety: an object is used by one thread at a time.
// Asks the fault seam for kCreate before the folder is made, and for
// kPrivateMode whether it came out private (tests of such file systems).
// Each folder made tells what its mount does (MountOwners below).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace bkit {

// The names private folders are made under: this prefix and 16 random hex
// digits.
constexpr const char* kPrivateFolderPrefix = ".bkit-work-";

class StPrivateFolder {
public:
    StPrivateFolder() = default;
    ~StPrivateFolder();
    StPrivateFolder(const StPrivateFolder&) = delete;
    StPrivateFolder& operator=(const StPrivateFolder&) = delete;

    // Makes the folder inside the open folder parentFD (which must stay open
    // while this object lives) under prefix and a random name. A taken name,
    // or an item other than the folder made found at the name when it is
    // opened (another one swapped in at once), draws another name; after 64
    // draws, EEXIST. 0 or errno of mkdirat (EACCES, EROFS, ENOSPC...); 0 too
    // for a folder that came out not private (see IsPrivate). firstName,
    // when given, is tried before the random names: a name a later process
    // finds with one look (whoever takes it first only makes this one draw).
    int Make(int parentFD, const char* prefix = kPrivateFolderPrefix, const std::string& firstName = std::string());
    // Takes over an existing work folder opened as fd (a stopped run's,
    // found at name in parentFD; private unless its mount keeps no owners):
    // Remove() then acts on it.
    void Adopt(int parentFD, int fd, const std::string& name, bool isPrivate = true);

    bool IsMade() const { return fFolder >= 0; }
    // The descriptor of the folder (O_RDONLY | O_DIRECTORY).
    int Get() const { return fFolder; }
    // Its name in the parent folder, as made (a member of the parent's group
    // may rename it since: never act on the parent by this name but through
    // Remove).
    const std::string& Name() const { return fName; }
    // True when only this user can change the folder (see above).
    bool IsPrivate() const { return fPrivate; }
    // A path that leads to the folder through its descriptor, whatever name
    // it bears: "/proc/self/fd/N", for calls that take paths.
    std::string Path() const;
    // The name the folder bears in the parent now, as the kernel tells it
    // through the descriptor (a member of the parent's group may have
    // renamed it); Name() when that cannot be told (the folder removed, or
    // moved out of the parent).
    std::string CurrentName() const;
    // Removes the folder when it is empty and a name in the parent leads to
    // it: the one it was made under, else the one it bears now (rmdir: a
    // folder of another that took its name holds something, or is left
    // alone), then closes it. 0, or the errno of the removal (ENOTEMPTY,
    // ENOENT or ESTALE when no name of the parent leads to it); closed
    // either way.
    int Remove();
    // Puts the folder's descriptor at number (dup3), closing the one it
    // had: for a folder made anew in place of one whose descriptor number
    // paths already name. 0 or errno.
    int MoveDescriptorTo(int number);
    // Closes the descriptor and leaves the folder where it is.
    void Keep();

private:
    // Removes the folder at name when it is the folder of identity mine.
    int RemoveAt(const std::string& name, const struct stat& mine) const;

    int fParent = -1;  // not owned
    int fFolder = -1;
    std::string fName;
    bool fPrivate = false;
};

// What a mount does with the owner and mode of what this user makes there.
struct MountOwners {
    // False where an item this user makes does not come out owned by it (or
    // by the owner below) with the mode asked: every item bears the mount's.
    bool keepsOwners = true;
    // Whom this user's new items belong to where owners are kept: the
    // effective user, or on NFS with root squashing the anonymous user.
    uid_t owner = 0;
};

// The judgement for the mount holding the open item fd: the one noted for
// its device, else one made now by a probe folder made in fd (when fd is a
// folder this user may write). Either is read from a file made inside a
// folder this process made, held by its own descriptor, never from an item
// opened again by name: a folder a neighbour swapped in at the probe's name
// is neither judged nor noted nor removed. Else owners kept by this
// effective user. No owners while
// the fault seam arms kPrivateMode (tests of such file systems).
MountOwners OwnersOfMount(int fd);
// True where the mount of fd keeps no owners (see above).
bool KeepsNoOwners(int fd);
// True when the open folder fd is a private folder of this effective user:
// owned by it (or by the owner its mount gives this user's items), with no
// group or other permission bits.
bool IsPrivateFolder(int fd);

}  // namespace bkit
