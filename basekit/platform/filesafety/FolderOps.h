// FolderOps.h - whole-folder copies.
//
// Stack: layer 6 of the file-safety services (FileOps.h lists them). Stands
// on FileOps.h, FileSync.h, FolderTree.h, FileCopy.h, FileWrite.h and the
// run's folder (RunFolder.h); FileTrash.h and every layer above may stand on
// it.
//
// This file defines the Linux stand-ins for the tree operations the
// platform's file manager and fts offer folders. Every walk works relative to
// open directory descriptors (openat, mkdirat, fstatat, copy_file_range,
// the f*xattr calls, futimens), so neither the depth of a tree nor the length
// of its paths matters, and a symbolic link met inside a tree is never entered.
// - CopyFolderInto / CopyFolderContents copy the way the file manager keeps an
//   application bundle intact: symbolic links copied as links, regular files
//   with their data, mode (execute and set-id bits included), extended
//   attributes and times, named pipes and devices re-made with their type and
//   device number (one the process may not make fails the copy), folders
//   with their extended attributes and times, and a folder's mode applied
//   only after its content was written (so read-only folders copy). Names
//   are copied byte for byte, whatever their encoding. A new or replacing
//   item (a folder, or a file a content copy replaces) is built inside a
//   run folder beside its target (RunFolder.h), through that folder's
//   descriptor, journaled there as the run's own making, and takes the
//   target's name only once it is complete: a failed copy never destroys
//   what was there, and deletes only inside its run folder, by the identity
//   its journal names, never at a name of the shared folder, where a member
//   of its group may have swapped anything in. A replacing copy is
//   flushed to the disk with all its content before it takes the old item's
//   place, and the folder after that (FileSync.h), so that a machine that
//   stops keeps the old item or the whole new one; a new item made where
//   nothing stood is not flushed.
//   Every item keeps its owner and group where the process may give them (the
//   superuser always); an item that cannot keep both loses its set-user-id and
//   set-group-id bits, so that a copy never runs with rights its source did
//   not have. A file's owner is set before its mode, a folder's once its
//   content is written. Names of one file inside the tree stay names of one
//   file in the copy (hard links), and the holes of sparse files stay holes.
//
// Shortcomings: sockets cannot be copied (each one fails with ENOTSUP); extended
// attributes of symbolic links are not copied (Linux refuses user attributes
// on links); only regular files are kept as hard links, and past a few
// hundred files whose other names are still to come, further ones are copied
// name by name. Two acts by name stay in the shared folder, as no call
// acts on a folder's entry through its descriptor: a run folder, once
// emptied, is removed with rmdir (only when the folder at its name is still
// the one it made), and where the file system refuses a rename that never
// replaces, a folder moves out of a run folder by a look at the name and a
// plain rename (which could replace an empty folder made in between).
// Nothing here pushes an error record. Each created item asks the fault
// seam (kCreate; a run folder too, RunFolder.h), each file's data or node
// kCopy, each change of owner kOwner, each rename into or out of a run
// folder and each exchange kRename (and kRenameFlag, through the renames
// and the one-step exchange of FileOps.h), each removal kDelete, each flush
// around a replacement kFlush.
//
// Thread-safety: the functions keep no state between calls; a copy's run
// folders are its own until it returns. Copies take no lock: two replacing
// copies into one place may run at once (each holds its run folder's
// journal lock, and a clearing leaves a live run folder alone), and the
// last to put its tree there wins.
#pragma once

#include <sys/types.h>

#include <string>

namespace bkit {

class StRunFolder;  // RunFolder.h

// The copy options of a folder object.
struct FolderCopyOptions {
    bool replace = false;         // an existing item is replaced (only once its copy is complete)
    bool goOn = false;            // the copy goes on past a failing item
    bool skipInvisibles = false;  // names beginning with '.' and items with the hidden flag are left out
};

// The outcome of a tree copy: the first failure (error 0 when none) and how
// many items failed.
struct FolderCopyFailure {
    int error = 0;
    bool onSource = false;  // the source could not be read (else the copy could not be written)
    bool isFolder = false;  // the failing item is a folder
    std::string item;       // its path below the source folder, '/'-separated; empty for the folder itself
    int count = 0;
};

// Copies the folder at from (a final link followed) as the item name inside
// the folder toParent.
// - Nothing there: the copy is built in a run folder (RunFolder.h) made in
//   toParent, and moves out to name once complete by a rename that never
//   replaces: EEXIST when somebody took the name meanwhile, and the copy is
//   deleted inside the run folder. After a failure it is deleted there,
//   except with goOn, where the partial copy takes the name (as an
//   item-by-item copy would leave it).
// - A folder there, without replace: the source's content is merged into
//   it; existing items stay, an existing item of a file's name fails with
//   EEXIST, sub-folders merge the same way, new sub-folders are built in a
//   run folder of the folder they go to. Only a folder that stands at the
//   name itself is merged into, at every level: each is opened without
//   following a link, and a symbolic link there (to a folder or not) is an
//   item in the way, which fails with EEXIST naming it, as cp -a refuses to
//   put a folder where a link stands; nothing is written where it leads.
// - Anything there, with replace: the copy is built in the run folder and,
//   once complete and on the disk, the item at name is looked at and
//   journaled with its identity before it moves. Where the mount keeps
//   owners, the two trade places in one step; where the file system has no
//   such exchange, or on a mount that keeps no owners (where, after a
//   remount, no name could tell whether a stopped exchange was done), the
//   old item moves into the run folder and the copy then out to name, by
//   renames that never replace (a failure of the second puts the old item
//   back at name, or beside under a free name when name was taken
//   meanwhile). What arrives in the run folder is checked there: the old
//   item looked at is held and deleted through the run folder's descriptor
//   by its identity; anything else (swapped in at name after the look) is
//   never deleted: after the exchange, the exchange back puts it where it
//   was put; after a rename, it goes back to name, or beside under a free
//   name; and the copy fails with ESTALE. After a failure the old item
//   stays as it was; only what the copy built is deleted. The run folder is
//   removed once the copy is done.
// - Something other than a folder there (a link too), without replace:
//   EEXIST.
// Where a renamed folder loses its content (some FUSE FAT programs), nothing
// is copied: ENOTSUP. A process other than the superuser gives a read-only
// folder of its own the write permission that Linux asks of a folder that
// changes parent, for the span of the move, and puts its mode back after
// (StWritableForMove, journaled first).
// A replacing copy first clears, in toParent, the run folders that stopped
// runs of this user left (ClearStoppedRuns, by the rules listed in
// RunFolder.h, each by its own kind), and removes the folder lock's file
// that a clearing stopped with there: a held old item goes back to its empty
// name; a copy's old item that its journal shows replaced by the copy (by
// identity) is deleted inside its run folder, as the copy meant to; a held
// item whose name is taken again goes beside under its kind's free name (a
// copy has no Trash); what the stopped run built is deleted there; anything
// else goes beside. A run folder whose journal another process still holds
// locked (a live run) is left alone, and so is every other user's.
FolderCopyFailure CopyFolderInto(const char* from, const char* toParent, const char* name,
                                 const FolderCopyOptions& options);

// Copies the content of the folder at from into the existing folder at to
// (a link on the path the caller names is followed; none below it is),
// each item by the rules of CopyFolderInto (merge, or with replace each
// sub-folder and file replaced as a whole once its copy is complete, after
// the same clearing, in to). The items that are built anew in one
// destination folder are built one after another in one run folder there,
// its journal's target moved on to each in turn (StRunFolder::Retarget).
FolderCopyFailure CopyFolderContents(const char* from, const char* to, const FolderCopyOptions& options);

// Builds inner inside the run folder work (RunFolder.h) as a copy of the
// folder open as from, by the rules of CopyFolderInto for a new folder: made
// empty and journaled as the run's own making first
// (StRunFolder::BuildFolder), then filled in place, its own mode, owner,
// extended attributes and times last. Nothing is built under any other
// name: a stop at any moment leaves a journaled partial copy for a clearing
// to delete. What a failure leaves is the caller's to delete
// (StRunFolder::Delete).
FolderCopyFailure CopyFolderIntoWork(int from, StRunFolder& work, const std::string& inner);

// Copies the folder at from (a final symbolic link is followed: the folder is
// what is copied) into a new folder at to, which must not exist (EEXIST).
int CopyFolderTree(const char* from, const char* to);

}  // namespace bkit
