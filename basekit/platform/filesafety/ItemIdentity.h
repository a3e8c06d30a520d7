// ItemIdentity.h - what tells an item from any other that takes its name.
//
// Stack: layer 1 of the file-safety services (FileOps.h lists them). Stands
// on nothing of the stack; FolderTree.h, WorkJournal.h and every layer
// above may stand on it.
//
// This file defines ItemIdentity and the looks that read it: the device,
// inode, birth time (where the file system gives one: statx) and kind of an
// item, read through a descriptor, so that whoever acts on an item at a name
// others may change can tell the item it checked from one swapped in since.
//
// Thread-safety: the functions keep no state.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

namespace bkit {

struct ItemIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool hasBirth = false;
    int64_t birthSeconds = 0;
    uint32_t birthNanoseconds = 0;
    // Its kind (S_IFDIR, S_IFREG, S_IFLNK...); 0 where a record of an
    // earlier form does not say.
    mode_t type = 0;
};

// The status (as fstat gives it) and the identity of the open item, in one
// statx; 0 or errno.
int StatusOfOpenItem(int fd, struct stat& st, ItemIdentity& out);
// The identity of the open item (any descriptor, O_PATH too); 0 or errno.
int IdentityOfOpenItem(int fd, ItemIdentity& out);
// The identity of the item name inside the open folder, a final link not
// followed; 0 or errno.
int IdentityAt(int folderFD, const char* name, ItemIdentity& out);
// Same device and inode, and same birth time and kind where both have one.
bool SameIdentity(const ItemIdentity& a, const ItemIdentity& b);
// The same but for the device, for items known to lie on one mount (inside
// one folder, or beside it) that may have been mounted again meanwhile: a
// FUSE or network mount, or a disk attached anew, gets a new device number
// at each mount, while its inode numbers stay.
bool SameItemOnOneMount(const ItemIdentity& a, const ItemIdentity& b);

}  // namespace bkit
