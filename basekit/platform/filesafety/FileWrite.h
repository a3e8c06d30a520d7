// FileWrite.h - single-file copies, content writes and moves, each put at its name whole.
//
// Stack: layer 5 of the file-safety services (FileOps.h lists them). Stands
// on FileOps.h (its random names and new files), ItemIdentity.h,
// FileSync.h, FolderTree.h and FileCopy.h; FolderOps.h and every layer
// above may stand on it.
//
// This file defines the copy of a file or symbolic link, the replacement of
// a file's content and the move of a file or link, the way well-kept
// libraries write a file: the new item is made in the target's folder,
// unnamed (O_TMPFILE) where the file system allows and /proc lets it be
// linked (StNewFile, FileOps.h), else at a hidden name, and comes to its
// name whole: where nothing stands, by a link or rename that never
// replaces; over an old item, flushed, given a hidden name when it has
// none, and renamed over the name, the folder flushed after (FileSync.h).
// The name holds the old item or the new one at every instant. No work
// folder, no record.
//
// Hidden names: a new file bears its target's fixed hidden name,
// ".<name>.bkit-tmp" (the name standing as its hash where the whole would
// not fit), with a shared lock (flock) from the moment it bears it until
// it stands at the target and is closed, right after the rename: a
// reader's shared lock on it is let in at every instant; an exclusive one
// (what a write of that name takes on the file it finds) is refused in the
// instant after the rename. A process stopped at any step leaves at most
// one file beside the name (an unnamed file leaves nothing until its
// link). The next write of the name finds one at the fixed name without a
// look at the folder and removes it, where it is a regular file of this
// user or of the target's owner (on a mount that keeps no owners, of the
// owner every file there shows) that no live write holds locked and that
// its mode lets this process open; anything else there (a link, a folder,
// another user's file, a copy's given its source's owner, neither of
// those, a file its mode shuts this process out of) is left alone. Where a
// live write holds the name, or where the mount keeps no locks and a file
// stands there, the new file takes a random hidden name (".<name>.bkit-"
// and 16 hex digits, drawn again when taken), unlocked, as do a copied
// link or node; no later write looks for those, so a stop there leaves its
// file for good.
//
// A copy, write or move returns 0 or an errno value; nothing here pushes an
// error record. Seam (FaultSeam.h): kCreate for the new file, kWrite for
// its content, kCopy and kOwner as copies ask, kFlush for the new file and
// the folder, kRename for its link to a hidden name and its rename, kDelete
// for the removal of what a stopped write left.
// Thread-safety: the functions keep no state.
#pragma once

#include <sys/types.h>

#include <string>

#include "basekit/platform/filesafety/FileCopy.h"

namespace bkit {

// Copies the regular file, symbolic link, pipe or device at from (a final
// link not followed) to the item at to (a link there is replaced, never
// followed), with the owner, mode, extended attributes and times a copy
// keeps (FileCopy.h).
// - Nothing at to: the copy takes the name, never replacing: EEXIST when
//   somebody took it meanwhile, and the copy is gone. Nothing is flushed.
// - An item at to, without replace: EEXIST, nothing done; a folder, with
//   replace: EISDIR.
// - An item at to, with replace: the copy is flushed and renamed over the
//   item looked at; ESTALE, nothing replaced, when another stands there by
//   then. A failure before the rename leaves the old item as it was.
// A failed copy removes its hidden item, while that name still leads to it.
FileOpResult CopyFileItem(const char* from, const char* to, bool replace);

// Replaces the content of the file at path by size bytes. No write changes
// who may read or change the file; it takes one of two roads:
// - By a new file, where the new file can show the old one's owner and
//   group (given where the process may; on a mount that keeps no owners
//   every file shows the mount's): it takes them, the old one's extended
//   attributes and access list exactly (none where the old has none: a
//   default list of the folder does not enter) and its mode (set-id bits
//   only with the owner given; what a mount that keeps no owners refuses
//   is skipped there, FileCopy.h), and is renamed over the name only once
//   every byte was written and flushed to the disk (the file's other hard
//   links keep the old content); the folder is flushed after. The file
//   replaced is the one opened: ESTALE, nothing changed, when another
//   stands at its name by then. On any failure before the rename the old
//   file stays as it was; a failed flush of the folder after it is
//   reported with the new content in place.
// - In place, where it cannot (a user's own file of a group the user is
//   not in, another user's file the user may write), as editors do: room
//   for the content is asked first (fallocate), then the bytes are written
//   over the old ones from the start, the length set, and the file
//   flushed. Where the file system overwrites blocks in place (ext4, xfs
//   but for shared extents, tmpfs) a full disk refuses before any byte
//   changes; a copy-on-write one (btrfs) writes each block anew, so the
//   room asked reserves nothing there, nor on one that refuses fallocate
//   (skipped): a full disk can stop the write midway (ENOSPC). The file
//   keeps its inode, owner, group, mode, access list and attributes (its
//   other hard links see the new content); a stop or a failure of the disk
//   midway leaves the new content over the start of the old one.
// Owners here are those the mount shows. Through a view that maps owners
// (FUSE: bindfs --force-user or --map, sshfs idmap=user; an idmapped mount)
// the new file shows the old one's owner, group and mode there, and that is
// all a write can see: its real owner beneath is whomever the program makes
// it. A view that maps a given owner back to the real one (bindfs --map, an
// idmapped mount) keeps the real owner; one that shows every item as one
// user's (bindfs --force-user) gives the new file that user as its real
// owner, unseen through the view.
// What a write in place would meet fails either: no write permission on
// the file, a lock another open file holds on it (EWOULDBLOCK). A missing
// file is made (mode 0666 less the umask, the folder's default access list
// as any file made there) and takes its name once written, never replacing
// (EEXIST when somebody made one meanwhile), and is not flushed, as there
// is nothing to lose.
// A symbolic link at the last name is followed only where nobody but this
// user and the superuser may rename in its folder (neither group- nor
// other-writable, or sticky with the link this user's or the folder
// owner's), and so is each link it leads to; otherwise, or past 40 links,
// ELOOP, nothing written anywhere (no file is made through a dangling link
// either), and outWords, when given, names the link. Behind a dangling link
// that may be followed the file is made where it leads.
int ReplaceFileContent(const char* path, const void* data, size_t size, std::string* outWords = nullptr);

// Moves a file or link: rename (never replacing unless replace is true); across
// volumes, a copy then the removal of the source.
FileOpResult MoveFileItem(const char* from, const char* to, bool replace);

}  // namespace bkit
