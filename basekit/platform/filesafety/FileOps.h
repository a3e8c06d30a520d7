// FileOps.h - the file operations the platform's file manager and BSD layer offer.
//
// This file defines the Linux stand-ins for what the file implementation asks
// of services Linux lacks:
// - renames that never replace (renameat2 RENAME_NOREPLACE; where the file
//   system refuses the flag, a hard link and unlink for files, never a plain
//   replacing rename);
// - the exchange of two items in one step (renameat2 RENAME_EXCHANGE; where
//   the file system refuses the flag, FileExchange.h makes it of renames);
// - the BSD file flags (user and system immutable, hidden), kept as a 32-bit
//   value in the extended attribute "user.bkit.st_flags", with the kernel's
//   immutable attribute read as system immutable; symbolic links have none;
// - opening with an exclusive or shared lock (flock right after open, and
//   truncation only once the lock is held, so a refused lock never empties the
//   file of another process);
// - birth times (statx), falling back to the modification time;
// - copying a file or symbolic link the way the file manager does (data with
//   copy_file_range, holes kept, owner and group kept where the process may,
//   mode, extended attributes and times kept; a link copied as a link, a pipe
//   or device made anew with its type and device number), always
//   unnamed or inside a private work folder first, so that an existing
//   destination is replaced only once the copy is complete and no partial
//   copy bears a name others may reach; a copy that cannot keep its
//   source's owner and group loses the set-user-id and set-group-id bits, so
//   that it never runs with rights its source did not have. The pieces of
//   that copy (file data, owner and mode) also serve the tree copies;
// - moving a file or link (rename, or copy and delete across volumes);
// - the freedesktop.org Trash, with its info/<name>.trashinfo records.
//
// Shortcomings against the platform: the creation time cannot be set; flags
// are honoured only by this toolbox (other programs ignore the attribute);
// locks are advisory flock locks.
//
// Every function returns 0 or an errno value and pushes nothing. Every
// operation asks the fault seam (FaultSeam.h) first; a copy asks it for
// kCopy before its data and kOwner before giving the owner, and a
// replacement for kFlush before and after its rename. The single-file
// copies and content writes live in FileWrite.cpp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace bkit {

struct ItemIdentity;  // LeftoverRecord.h
class StWorkFolder;   // WorkFolder.h

// BSD flag bits kept in the extended attribute.
constexpr uint32_t kFileFlagUserImmutable = 0x00000002;
constexpr uint32_t kFileFlagHidden = 0x00008000;
constexpr uint32_t kFileFlagSystemImmutable = 0x00020000;

// The name of the extended attribute that keeps the flags.
constexpr const char* kFileFlagsAttributeName = "user.bkit.st_flags";

// Result of a copy or move: the errno and whether it concerns the source.
struct FileOpResult {
    int error = 0;
    bool onSource = false;
    explicit operator bool() const { return error == 0; }
};

// Renames from to to; fails with EEXIST when to exists (a link or a file
// counts, a dangling link too). Never replaces, also on file systems that
// refuse RENAME_NOREPLACE. The overload takes names relative to folder
// descriptors (AT_FDCWD for the working folder), as do the overloads below.
int RenameNoReplace(const char* from, const char* to);
int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to);
// The same without asking the seam for kRename (it still asks kRenameFlag):
// a step of an operation that asked once for all of its renames
// (ExchangeItems, FileExchange.h).
int RenameNoReplaceStep(int fromDir, const char* from, int toDir, const char* to);

// One renameat2 with flag (RENAME_NOREPLACE, RENAME_EXCHANGE), nothing else:
// 0 or errno. Asks the seam for kRenameFlag alone, which makes the file
// system refuse the flag (EINVAL).
int RenameWithFlag(int fromDir, const char* from, int toDir, const char* to, unsigned int flag);
// True when err, of RenameWithFlag, says that the file system has no such
// flag (EINVAL, ENOSYS, ENOTSUP).
bool RenameFlagRefused(int err);

// Renames from to to, replacing what is there (rename(2)).
int RenameReplacing(const char* from, const char* to);
int RenameReplacing(int fromDir, const char* from, int toDir, const char* to);

// Exchanges the items at a in dirA and b in dirB in one step
// (RENAME_EXCHANGE). EINVAL where the file system cannot (NFS, SMB, exFAT,
// FUSE: the caller moves through the work folder with two renames instead),
// EXDEV across mounts (bind mounts too). Asks the seam for kRename, and for
// kRenameFlag to refuse the one-step exchange.
int ExchangeInOneStep(int dirA, const char* a, int dirB, const char* b);

// Removes a file or a symbolic link (never a folder); a link is removed, not
// its target.
int UnlinkItem(const char* path);

// Reads the flags of the item (follow: of a final link's target). A missing
// attribute reads as 0. A link not followed has none.
int GetFileFlags(const char* path, bool follow, uint32_t& flags);

// Writes the flags (only the user-settable ones are kept; the system immutable
// flag reflects the kernel's attribute and is not written). Writing to a link
// not followed does nothing and succeeds.
int SetFileFlags(const char* path, bool follow, uint32_t flags);

// Lock kinds of OpenFileLocked.
enum class FileLockKind { kNone, kExclusive, kShared };

// Opens path with the open(2) flags and mode, then takes the lock without
// waiting. O_TRUNC in flags is applied only once the lock is held. A lock
// held by another open file fails with EWOULDBLOCK (== EAGAIN). On success
// outFD receives the descriptor, which the caller closes.
int OpenFileLocked(const char* path, int flags, mode_t mode, FileLockKind lock, int& outFD);

// The birth time of the item, else its modification time.
int GetBirthTime(const char* path, bool follow, struct timespec& out);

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

// Copies data (holes kept), owner and group (where the process may), mode,
// extended attributes and times of the file or link at from into a new item
// at to, which must not exist; a pipe or device is made anew (CopyNodeAt),
// other items (folders, sockets) fail on the source. On failure the partial
// item is removed. The building block of CopyFileItem and of tree copies.
FileOpResult CopyFileItemDirect(const char* from, const char* to);

// The same relative to folder descriptors (AT_FDCWD for the working folder),
// so that neither the depth nor the length of the paths matters.
// likelyRegular: the caller's listing said a regular file, which is then
// opened at once (and still checked). made, when given, is called right
// after the new item exists (an empty file, or a link or a node made whole
// in one step), before anything else is done to it (a work folder records
// it as its process's own making there, with its identity); its errno
// stops the copy.
FileOpResult CopyFileItemAt(int fromDir, const char* fromName, int toDir, const char* toName,
                            bool likelyRegular = false, const std::function<int()>& made = {});

// Copies the regular file open as source (st: its status) into the new item
// toName inside toDir. The copy stays private (0600, the caller's) while it
// is written, then is finished by FinishCopiedItem. On failure the partial
// copy is removed. keptFD, when given, receives on success a descriptor of
// the copy without access (O_PATH; -1 when it could not be had), through
// which linkat gives it further names whatever it is called by then; the
// caller closes it. made, when given, is called once the empty copy exists
// and before anything is written into it (a work folder records it as its
// process's own making there); its errno stops the copy.
FileOpResult CopyRegularFileAt(int source, const struct stat& st, int toDir, const char* toName,
                               int* keptFD = nullptr, const std::function<int()>& made = {});

// Writes the copy of the regular file open as source (st: its status) into
// the new, empty file dest: its data (CopyFileData), then its owner, extended
// attributes, mode and times (FinishCopiedItem). Asks the seam for kCopy.
FileOpResult WriteFileCopy(int source, const struct stat& st, int dest);

// Makes an unnamed file in the folder dirFD (O_TMPFILE), open for writing,
// with mode (less the umask): no other program can reach it by a name
// before LinkUnnamedFile gives it one, and a process stopped before that
// leaves nothing. The descriptor, or -1 with errno: EOPNOTSUPP where the
// file system or the kernel makes no unnamed files (their EISDIR and EINVAL
// read so). Asks the seam for kCreate.
int OpenUnnamedFile(int dirFD, mode_t mode);

// Gives the unnamed file fd (OpenUnnamedFile) the name name in the folder
// dirFD, on the same file system, never replacing: EEXIST when the name is
// taken. 0 or errno. Asks the seam for kRename.
int LinkUnnamedFile(int fd, int dirFD, const char* name);

// Makes toName inside toDir a new pipe or device like the item whose status
// is st: its type and device number, its owner where the process may give
// it, its mode (CopiedMode) and its times. A node the process may not make
// (devices, for others than the superuser) is a failure, never an item of
// another type; a partial node is removed. made: as CopyFileItemAt's.
// Asks the seam for kCopy.
FileOpResult CopyNodeAt(const struct stat& st, int toDir, const char* toName,
                        const std::function<int()>& made = {});

// Copies the bytes of the regular file from (st: its status) to the same
// offsets of the new, empty file to. Only the extents that hold data are
// written and the length is set last, so that holes stay holes. Uses
// copy_file_range while the volumes allow it, else reads and writes.
FileOpResult CopyFileData(int from, int to, const struct stat& st);

// Gives a copied item the owner and group of its source, as far as the
// process may: the superuser always, others only their own items and groups.
// An empty name gives them to dirFD's item itself; a symbolic link gets them,
// never its target. Answers whether both were kept.
bool KeepCopiedOwner(int dirFD, const char* name, const struct stat& source);

// The mode of a copy of source: all its bits, less the set-user-id and
// set-group-id bits when the copy did not keep its source's owner and group
// (the superuser's copy of another user's set-user-id program would otherwise
// run with the superuser's rights).
mode_t CopiedMode(const struct stat& source, bool ownerKept);

// Finishes the open copy to of the file or folder open as from (st: from's
// status): owner and group (KeepCopiedOwner; not keeping them is no failure),
// extended attributes, mode (CopiedMode), times. The owner comes first, since
// a change of owner drops set-id bits and file capabilities.
int FinishCopiedItem(int from, int to, const struct stat& st);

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

// The home Trash folder ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash);
// empty when neither is set to an absolute path.
std::string HomeTrashFolder();

// Moves the item (file, link or folder) to the Trash of its mount (the mount
// its folder lies on, from the mount table; a bind mount is a mount of its
// own although it shares its device): the home Trash ($XDG_DATA_HOME/Trash,
// else ~/.local/share/Trash) when it lies on the same mount, else a Trash at
// the top of the item's mount, also when the rename into the home Trash fails
// with EXDEV: $topdir/.Trash/$UID when $topdir/.Trash is a sticky folder, not
// a link, owned by the superuser or this user, else $topdir/.Trash-$UID. A
// top Trash (and its files/ and info/) is made 0700 when missing and used
// only when it is a folder of this user, not a link; each of its folders is
// opened from the one above without following links, and the record and the
// rename go through those descriptors, so that a name swapped after the check
// redirects nothing. A home Trash folder, files/ or info/ of another owner
// (the superuser's process with another user's HOME) is no Trash of this
// user's either: the next road is taken, and the words say why. Writes
// info/<name>.trashinfo (Path: the absolute path for the home Trash, the
// path below $topdir for a top Trash) before moving the item into
// files/<name>; name is made unique (name.2, name.3...), and cut where the
// record's name would be too long: its extension kept, whole bytes, no UTF-8
// character split, a stem always left. The record also names the process
// that wrote it (X-Bkit-Maker=, a key Trash readers pass over): the records
// that a stopped process left without their item are removed by the next
// move into that Trash.
// The item first moves into a work folder of this move in its folder
// (WorkFolder.h: MoveIn, the item held as it stood when the move began: one
// put at its path in between goes back beside it under a free name,
// "<name>.returned-<n>", and the move fails with ESTALE and words), and goes
// on from there as MoveItemToTrashAt does; an item that cannot go takes its
// name back (beside it under a free name, said in words, when another item
// took the name meanwhile) and the work folder is removed. Where no work
// folder can be made (a folder the user may not change, a read-only mount)
// or the item cannot move into it (a mount point), it goes from its folder's
// descriptor, or fails there as it would. What a stopped move of an item of
// the same name left in that folder (its work folder holding the item, a
// removal stopped half-way) is finished first: the item held goes on to the
// Trash, whose stopped copy then stands for it (see MoveItemToTrashAt), and
// when nothing stands at path after that, its outcome is the move's.
// Where the top of the mount has no Trash this user may use, the home Trash
// takes a copy of the item opened: built and flushed inside a work folder of
// the Trash folder (the next move into that Trash deletes the work folders
// that stopped copies left there, whatever they hold, so that no copy stays
// hidden and none is kept twice), it takes its name in files/ after its flushed record (which names
// the item's device, inode, birth and change times, X-Bkit-Original=, and
// the private folder it is held in, X-Bkit-Folder=), and only then is the
// item removed through its folder's descriptor, when the item at its name
// is still the one copied: another one put there meanwhile stays, the copy
// leaves the Trash again, and the move fails with ECANCELED. An item whose
// folder would not let it go (a read-only mount, a folder the user may not
// change) is not copied; a failed copy is removed and the item stays. A
// removal that fails part way returns its errno: the whole copy stays in the
// Trash. Asks the seam for kTrash first; the making of the work folders
// and of the record ask it for kCreate, the moves into the work folder and
// into files/ for kRename, the removal of a work folder for kDelete.
// outTrashedPath, when given, receives the item's new path. outWords, when
// given, receives a sentence on a failure that errno alone does not tell:
// which Trash folder could not be used and why (ENOTSUP when no Trash could
// take the item), or what a copy into the home Trash left at the item's place.
int MoveItemToTrash(const char* path, std::string* outTrashedPath = nullptr, std::string* outWords = nullptr);

// Moves the item name inside the open folder dirFD to the Trash of the mount
// dirFD lies on (found from the folder's real path, GetPathOfDescriptor, in
// the mount table; a bind mount is a mount of its own), as MoveItemToTrash
// does for a path, for callers that hold the item in a private folder of
// their own (PrivateFolder.h, WorkFolder.h). shownPath is the absolute path
// the record of the home Trash names (Path=; a top Trash records it below
// its top, its folders' links resolved), whose last name the item takes in
// the Trash, and that the words use: where the item would stand for its
// user (for an old bundle, the free name beside the application). With
// expected, only the item of that identity goes: ESTALE, nothing done,
// otherwise. The item is opened once (no link followed), and all after acts
// through descriptors: it moves by renameat from dirFD into the Trash's
// files/ (and an item found in files/ that is not the one opened, having
// taken its name meanwhile, goes back: ESTALE); a copy into the home Trash is
// made from the opened item, inside a work folder in the Trash folder, and
// the item is then removed through dirFD with its identity compared
// (ForceDeleteItemAt). A whole copy that a stopped process left in the
// Trash stands for the item only when its record shows that the item was
// held in the same private folder dirFD from before that copy began
// (X-Bkit-Folder=, with X-Bkit-Original=), and the item is still there with
// the same identity. Asks the seam for kTrash first. With road kCopy the
// item takes the other road at once: copied into the home Trash and then
// removed, as where its mount has no Trash (ENOTSUP with words when the home
// Trash cannot be used), for a caller whose renames into a Trash kept failing.
enum class TrashRoad { kAny, kCopy };
int MoveItemToTrashAt(int dirFD, const char* name, const char* shownPath, const ItemIdentity* expected = nullptr,
                      std::string* outTrashedPath = nullptr, std::string* outWords = nullptr,
                      TrashRoad road = TrashRoad::kAny);

// Once its copy is in the home Trash, an item is removed under a private name
// in its folder: this prefix followed by the mark of the process
// (MarkedItemName), with a record (LeftoverRecord.h, kRecordTrashed) written
// before the rename. What a removal stopped half-way leaves there is whole in
// the Trash already, and only its removal is to be finished, by a later run
// of the same user that finds the record; what a failed removal leaves takes
// the item's name back.
constexpr const char* kTrashRemainsPrefix = ".bkit-trashed-";

// Copies the extended attributes of one open item to another; attributes the
// target refuses (ENOTSUP, EPERM) are left out.
int CopyExtendedAttributes(int from, int to);

// The text of path without its final '/'s ("/" stays "/"; null gives "").
std::string WithoutTrailingSlashes(const char* path);

// The folder that holds the last name of path (without a final '/'): "." for
// a bare name, "/" for a name at the top.
std::string ParentOf(const std::string& path);

// A hidden name, unique in this process, of the kind that copies of earlier
// versions gave an item being built beside the one it would become or
// replace (".bkit-copy-<pid>-<n>-<attempt>-<space>", space being eight hex
// digits that mark this machine's boot and this pid namespace, in which
// alone pid names a process). Copies now build unnamed or in a work folder;
// the name stays for knowing what earlier versions left.
constexpr const char* kTemporaryItemPrefix = ".bkit-copy-";
std::string TemporaryItemName(int attempt = 0);

// The process that TemporaryItemName made name in, so that what a stopped
// process left can be told from a copy still under way; 0 for any other name.
// inThisSpace, when given, tells whether that process number means the same
// process here: false for a name made on another machine sharing the folder,
// before a restart, or in another pid namespace (a container), whose process
// no kill(pid, 0) here can ask about. A name without the mark (as made before
// it carried one) tells no space. A name never says whose an item is: anybody
// who may rename in the folder can give it; what a stopped run left is known
// by its record (LeftoverRecord.h).
pid_t TemporaryItemProcess(const char* name, bool* inThisSpace = nullptr);

// The same for names of other kinds of private items: prefix followed by the
// mark of the process that makes it ("<pid>-<n>-<attempt>-<space>").
std::string MarkedItemName(const char* prefix, int attempt = 0);
pid_t MarkedItemProcess(const char* prefix, const char* name, bool* inThisSpace = nullptr);

// kNameHashDigits hex digits of a hash of the bytes of name: what stands for
// a name in a name of its own too long to hold it.
constexpr size_t kNameHashDigits = 16;
std::string NameHashDigits(const std::string& name);

// The path the descriptor designates (readlink of /proc/self/fd/N).
int GetPathOfDescriptor(int fd, std::string& out);

// A path that reaches the open item fd, or name inside the open folder fd,
// through the descriptor ("/proc/self/fd/N[/name]"), whatever name it bears
// meanwhile: for the calls that take paths.
std::string PathThroughDescriptor(int fd, const std::string& name = std::string());

}  // namespace bkit
