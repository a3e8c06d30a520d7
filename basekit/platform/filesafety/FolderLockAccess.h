// FolderLockAccess.h - who may open a folder's lock file, and whether its locks are a network's.
//
// Stack: layer 2 of the file-safety services (FileOps.h lists them), with
// FolderLock.h, the one header that stands on it. It stands on nothing of
// the stack.
//
// This file defines the judgements StFolderLock (FolderLock.h) leans on,
// kept apart from its making and locking steps:
//
// - GiveLockFileAccess sets the owner, group, mode and, where the bits alone
//   cannot say it, the POSIX access list of a lock file this process has just
//   made, so that every user who may change the folder (create items in it:
//   write and search permission through the class the folder puts that user
//   in) may open it for reading and writing, and nobody else may open it at
//   all (flock needs no more than a descriptor open for reading). The folder's
//   owner counts as one who may change it, since it may change its mode.
//   Only ever called on a file made by this process: a file found at the
//   lock's name keeps its owner, group and mode.
//
// - IsNetworkFileSystem tells whether a folder's locks are shared with other
//   machines (through the file system's lock manager), so that a refused
//   lock can be told as that manager's refusal.
//
// Shortfalls: access lists of the folder itself are not followed, only its
// owner, group and mode; in a folder that others may change and its group may
// not (0757 and the like), a member of both the folder's group and the group
// of a file whose maker could not give it the folder's group may open it.
// Thread-safe, except the test seams, which are set while no lock is taken.
#pragma once

#include <sys/stat.h>

namespace bkit::platform {

// The mode a lock file of group fileGroup gets in a folder: read and write
// for its owner; for its group when its group may change the folder (the
// folder's group-writable bits for the folder's group, the others' for any
// other group, whose members are others to the folder); for others when
// others may change it. Never group bits narrower than the others'.
mode_t LockFileMode(const struct stat& folder, gid_t fileGroup);

// Gives the lock file fd, just made by this process in the folder described
// by folder, the access of those who may change the folder: owned by the
// folder's owner when made by root, of the folder's group where the maker may
// give it (root, or a member), the mode above, and where the bits leave out
// the folder's owner (no member of the file's group) or group, a POSIX access
// list naming them. 0, ENOTSUP
// when only an access list could give that access and the file system takes
// none (the caller then removes the file), or another errno. 0 too where the
// mount refuses the mode change (ENOSYS, EPERM): it keeps no modes, and the
// file has the access every file there has.
int GiveLockFileAccess(int fd, const struct stat& folder);

// True when the folder fd is on a network file system (NFS, SMB, AFS, Ceph,
// 9P, Coda, OCFS2), whose locks its lock manager gives or refuses for every
// machine that mounts it. FUSE mounts count as this machine's own, whatever
// they show (sshfs and the like too).
bool IsNetworkFileSystem(int folder);

// Test seam: answer network (1) or not (0) for every folder, or ask the
// system again (-1).
void SetNetworkFileSystemForTesting(int network);

}  // namespace bkit::platform
