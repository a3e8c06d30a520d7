// FileWrite.h - single-file copies, content writes and moves, each put at its name whole.
//
// Stack: layer 5 of the file-safety services (FileOps.h lists them). Stands
// on FileOps.h, ItemIdentity.h, FileSync.h, PrivateFolder.h, FolderTree.h,
// LeftoverRecord.h, FileCopy.h and the work folder (WorkFolder.h);
// FolderOps.h and every layer above may stand on it.
//
// This file defines the copy of a file or symbolic link, the replacement of
// a file's content and the move of a file or link. A single file is built
// where nobody else can reach it (an unnamed file, or a work folder of the
// write, WorkFolder.h) and comes to its name whole: where nothing stands,
// by a link or rename that never replaces; over an old item, by one
// exchange, or, where the file system has none, by one rename over the
// name. Either way the name holds the old item or the new one at every
// instant, and no partial copy bears a name others may reach. A replacement
// is flushed before and after it takes its place (FileSync.h).
//
// A copy, write or move returns 0 or an errno value; nothing here pushes an
// error record. A replacement asks the fault seam (FaultSeam.h) for kFlush
// before and after its rename.
// Thread-safety: the functions keep no state.
#pragma once

#include <sys/types.h>

#include <string>

#include "basekit/platform/filesafety/FileCopy.h"

namespace bkit {

class StWorkFolder;  // WorkFolder.h

// Copies the regular file, symbolic link, pipe or device at from (a final
// link not followed) to the item at to (a link there is replaced, never
// followed). No part of the copy ever bears a name in the folder of to,
// where others may change anything: the only act by name there is the one
// that puts the whole copy at to.
// - Nothing at to: a regular file is written unnamed in that folder
//   (OpenUnnamedFile) and linked to the name once complete; a link, a pipe
//   or a device, or a file where the file system makes no unnamed files,
//   is built in the write's work folder (below) and moves out to the name.
//   Either never replaces: EEXIST when somebody took the name meanwhile,
//   and the copy is gone. Nothing is flushed.
// - An item at to, without replace: EEXIST, nothing done; a folder, with
//   replace: EISDIR.
// - An item at to, with replace: the copy is built in the work folder,
//   flushed, and takes the place of the item looked at: by one exchange,
//   the old item then deleted inside the work folder; where the file system
//   has no exchange (EINVAL), by one rename over the name. The name holds
//   the old item or the new one at every instant. The folder is flushed
//   after. An item put at to after the look is never replaced nor deleted:
//   ESTALE, and where it came back by the exchange it goes beside under a
//   free name ("<name>.returned-<n>"). A failure before that leaves the old
//   item as it was.
// The work folder of a single-file write (purpose kWorkForWrite) is made
// first under a name derived from the user and to's name, so that, with
// replace, whether anything stands at to or not, what a stopped write of
// this user to that name left is cleared first with one look there
// (ClearStoppedWriteFolder), never by listing the folder. Another's item at
// that name makes the write draw a random one. outWords, when given,
// receives what that clearing did that a user should know.
// A failed copy leaves nothing but what a stop inside its work folder
// leaves for the next write there to clear.
FileOpResult CopyFileItem(const char* from, const char* to, bool replace, std::string* outWords = nullptr);

// Replaces the content of the file at path by size bytes: they are written
// into a new file inside the write's work folder (as for CopyFileItem),
// which takes the old file's owner where the process may, its extended
// attributes and its mode (set-id bits only with the owner, as for a copy),
// and takes the old file's place only once every byte was written and
// flushed to the disk, as a replacing CopyFileItem puts its copy (one
// exchange, or one rename over the name: the name holds the old content or
// the new at every instant; the file's other hard links keep the old
// content); the folder is flushed after (FileSync.h). The file replaced is
// the one opened: ESTALE, nothing changed, when another stands at its name
// by then. What a write in place would meet fails this one too: no write
// permission on the file, a lock another open file holds on it
// (EWOULDBLOCK). A stopped write's leftovers of that name are cleared first
// as for CopyFileItem, for a missing file as well. On any failure before
// the exchange the old file stays as it was; a failed flush of the folder
// after it is reported with the new content in place. A missing file is
// made unnamed and linked to its name once written, as by CopyFileItem
// (mode 0666 less the umask; EEXIST when somebody made one meanwhile), and
// not flushed, as there is nothing to lose.
// A symbolic link at the last name is followed only where nobody but this
// user and the superuser may rename in its folder (neither group- nor
// other-writable, or sticky with the link this user's or the folder
// owner's), and so is each link it leads to; otherwise, or past 40 links,
// ELOOP, nothing written anywhere (no file is made through a dangling link
// either), and outWords names the link. Behind a dangling link that may be
// followed the file is made where it leads. Asks the seam for kWrite.
// outWords, when given, receives what the clearing did that a user should
// know, and which link was not followed.
int ReplaceFileContent(const char* path, const void* data, size_t size, std::string* outWords = nullptr);

// Clears the work folder that a stopped single-file write (kWorkForWrite)
// left, taken over by the caller (FindStoppedWorkFolders): its built item
// is deleted inside; the old item it held goes back to the target's empty
// name, is deleted inside when the item at the name is the one that write
// put there (the identity its record names), and otherwise goes beside
// under a free name; anything else as ClearWorkFolder does. Nothing is ever
// moved or deleted at a file's name. outWords, when given, receives what a
// user should know (an item put back, put beside, or left).
void ClearStoppedWriteFolder(StWorkFolder& folder, std::string* outWords = nullptr);

// Moves a file or link: rename (never replacing unless replace is true); across
// volumes, a copy then the removal of the source.
FileOpResult MoveFileItem(const char* from, const char* to, bool replace);

}  // namespace bkit
