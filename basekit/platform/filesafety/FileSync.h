// FileSync.h - asking the disk to keep what was written, around the step that makes it visible.
//
// Stack: layer 2 of the file-safety services (FileOps.h lists them). Stands
// on FileOps.h; FileWrite.h, FolderOps.h, FileTrash.h and every layer above
// may stand on it.
//
// This file defines the flushes that make a replacement survive a power cut
// or a kernel crash: what the platform gets from fsync and F_FULLFSYNC is
// here fsync and syncfs, which also empty the disk's write cache. A file
// system may commit the rename or exchange that makes a new item visible
// before the new item's data: after a crash the name could then lead to an
// empty or cut-short file while the old one is gone. Every replacement
// through a temporary sibling therefore
//   1. flushes the new item (FlushItemAt, FlushOpenItem; for a folder built
//      beside, FlushTreeAt, its whole content) before the rename or exchange;
//   2. flushes the folder that holds the names (FlushFolderOf, FlushOpenItem
//      of the folder) after it, so that the new name itself is kept.
// A failure of step 1 leaves the old item in place; the caller drops the new
// one as after a failed write. A failure of step 2 is reported as well: the
// new item is then visible, but whether the disk keeps it is not known.
// A new item made where nothing stood needs none of this: there is nothing to
// lose.
//
// Only regular files and folders are flushed; a symbolic link, a pipe or a
// device is kept by the flush of the folder that names it. A file system
// that cannot flush at all (EINVAL, as on some pseudo file systems) counts as
// flushed.
//
// Every function asks the fault seam (FaultSeam.h) for kFlush once per call,
// before its first system call, so that a test can fail any one of them.
// Every function returns 0 or an errno value and pushes nothing.
#pragma once

namespace bkit {

// Flushes the open file or folder: a file's data and size, a folder's entries
// (fsync).
int FlushOpenItem(int fd);

// Flushes the regular file or folder name inside the folder dirFD (AT_FDCWD
// for the working folder); a link is not followed and, like any other item,
// needs nothing of its own.
int FlushItemAt(int dirFD, const char* name);

// Flushes the folder that holds path (its parent; the path's final link is
// not followed), after a rename inside it.
int FlushFolderOf(const char* path);

// Flushes the folder name inside dirFD with everything below it, so that
// every item of a tree built beside its target is on the disk before the tree
// takes the target's place. This flushes the whole file system that holds the
// folder (syncfs): one call instead of one fsync per item, which measured
// faster for a freshly copied bundle of 20,000 files and 200 MiB, on an ext4
// disk (0.3 to 0.45 s against 0.8 to 16 s, the writing of every file started
// first) and on tmpfs (nothing to do, against 0.1 to 0.4 s of calls),
// although it also waits for what others wrote on that file system. A link
// at name is not followed.
int FlushTreeAt(int dirFD, const char* name);
int FlushTree(const char* path);

}  // namespace bkit
