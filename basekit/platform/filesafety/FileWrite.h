// FileWrite.h - single-file copies, content writes and moves, each put at its name whole.
//
// Stack: layer 5 of the file-safety services (FileOps.h lists them). Stands
// on FileOps.h (its random names), ItemIdentity.h, FileSync.h, FolderTree.h
// and FileCopy.h; FolderOps.h and every layer above may
// stand on it.
//
// This file defines the copy of a file or symbolic link, the replacement of
// a file's content and the move of a file or link, the way well-kept
// libraries write a file: the new item is made in the target's folder,
// unnamed (O_TMPFILE) where the file system allows, else at a random hidden
// name (".<name>.bkit-<16 hex digits>", the name standing as its hash where
// the whole would not fit; drawn again when taken), and comes to its name
// whole: where nothing stands, by a link or rename that never replaces;
// over an old item, flushed, given a random hidden name when it has none,
// and renamed over the name, the folder flushed after (FileSync.h). The name
// holds the old item or the new one at every instant. No work folder, no
// record: a process stopped at any step leaves at most that one hidden
// file beside the name (an unnamed file leaves nothing until its link), and
// no later write looks for it.
//
// A copy, write or move returns 0 or an errno value; nothing here pushes an
// error record. Seam (FaultSeam.h): kCreate for the new file, kWrite for
// its content, kCopy and kOwner as copies ask, kFlush for the new file and
// the folder, kRename for its link to a hidden name and its rename.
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

// Replaces the content of the file at path by size bytes, written into a
// new file that takes the old one's owner where the process may, its
// extended attributes and its mode (set-id bits only with the owner kept;
// what a mount that keeps no owners refuses is skipped there, FileCopy.h),
// and is renamed over the name only once every byte was written and
// flushed to the disk (the file's other hard links keep the old content);
// the folder is flushed after. The file replaced is the one opened:
// ESTALE, nothing changed, when another stands at its name by then. What a
// write in place would meet fails this one too: no write permission on the
// file, a lock another open file holds on it (EWOULDBLOCK). On any failure
// before the rename the old file stays as it was; a failed flush of the
// folder after it is reported with the new content in place. A missing
// file is made (mode 0666 less the umask) and takes its name once written,
// never replacing (EEXIST when somebody made one meanwhile), and is not
// flushed, as there is nothing to lose.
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
