// FileTrash.h - moves to the freedesktop.org Trash, with its info/<name>.trashinfo records.
//
// Stack: layer 7, the top of the file-safety services (FileOps.h lists
// them). Stands on FileOps.h, ItemIdentity.h, MountTable.h, HomeTrash.h,
// FileSync.h, FolderTree.h, FileCopy.h, the run folder (RunFolder.h) and
// FolderOps.h; nothing of the stack stands on it: the file layer above it
// does.
//
// This file defines the move of an item to the Trash of its mount, by a
// rename where the Trash lies on that mount, else by a copy into the home
// Trash (HomeTrash.h) that takes its name there whole before the item goes.
//
// Every function returns 0 or an errno value and pushes nothing.
// Thread-safety: the functions keep no state; moves into one Trash from
// several threads or processes take turns through its folder's lock.
#pragma once

#include <string>

#include "basekit/platform/filesafety/RunFolder.h"

namespace bkit {

struct ItemIdentity;  // ItemIdentity.h

// Moves the item (file, link or folder) to the Trash of its mount (the mount
// its folder lies on, from the mount table; a bind mount is a mount of its
// own although it shares its device): the home Trash ($XDG_DATA_HOME/Trash,
// else ~/.local/share/Trash) when it lies on the same mount; by a copy into
// the home Trash (below) when it lies on the home Trash's file system (its
// device) but no rename can take it there (another mount of that file
// system, or the rename refused with EXDEV after all): no Trash is made at
// the top of such a mount; else a Trash at the top of the item's mount:
// $topdir/.Trash/$UID when $topdir/.Trash is a sticky folder, not
// a link, owned by the superuser or this user, else $topdir/.Trash-$UID. A
// top Trash (and its files/ and info/) is made 0700 when missing and used
// only when it is a folder of this user, not a link; each of its folders is
// opened from the one above without following links, and the record and the
// rename go through those descriptors, so that a name swapped after the check
// redirects nothing. A home Trash folder, files/ or info/ of another owner
// (the superuser's process with another user's HOME) is no Trash of this
// user's either: the next road is taken, and the words say why. Writes
// info/<name>.trashinfo (Path: the absolute path for the home Trash, the
// path below $topdir for a top Trash; DeletionDate; nothing else) before
// moving the item into files/<name>; name is made unique (name.2,
// name.3...), and cut where the record's name would be too long: its
// extension kept, whole bytes, no UTF-8 character split, a stem always left.
// The item first moves into a run folder of this move in its folder
// (RunFolder.h: MoveIn, the item held as it stood when the move began: one
// put at its path in between goes back beside it under a free name,
// "<name>.returned-<n>", and the move fails with ESTALE and words), and goes
// on from there as MoveItemToTrashAt does; an item that cannot go takes its
// name back (beside it under a free name, said in words, when another item
// took the name meanwhile) and the run folder is removed. Where no run
// folder can be made (a folder the user may not change, a read-only mount, a
// mount without locks) or the item cannot move into it (a mount point), it
// goes from its folder's descriptor, or fails there as it would. A folder
// does not move at all where its file system loses a renamed folder's
// content (ENOTSUP, words). What every stopped run of this user left in
// that folder (moves, updates, copies, of any item) is cleared first, each
// by its own kind, by the rules of RunFolder.h: a held item goes back to
// its empty path (and, an item of the same name, on to the Trash with this
// move), or to the Trash under the name its kind gives it when another item
// took the path; the remains of a removal stopped half-way are deleted;
// when nothing stands at path after that, and the item of a stopped move
// of path went, that is the move's outcome. Each move into a Trash works in a run folder of its own in the
// Trash folder too (no Trash move is made where none can be: ENOTSUP,
// words), where its record comes whole before it takes its name in info/:
// the mark, a file named as the record and journaled as the move's making
// while still empty, is written and flushed, then linked into info/, or,
// where the mount has no links, renamed there, never replacing. From the
// choice of the item's name in the Trash until it arrived in files/, the
// move holds the lock of the Trash folder (flock of the folder itself;
// waited for 10 seconds at most while another move holds it: EBUSY, words,
// the item stays): where the mount has no rename that never replaces and no
// links (FUSE FAT, exFAT), the record and the item take their names by a
// look and a plain rename, which no other move of this toolbox's can then
// come between. Other programs take no such lock: one that renames into
// that Trash by a look and a plain rename meanwhile may still meet a
// name taken between the two. Where the lock cannot be had (refused),
// names are taken only by a link or a rename that never replaces, and a
// move that would need the plain rename fails (ENOLCK, words), the item
// where it was. A copy into the home Trash is built before, without it.
// A child forked meanwhile shares the lock until it execs or ends.
// info/ only ever holds whole records. A record a stopped move brought there whose
// item never arrived in files/ is removed by the next move into that
// Trash: the record of its mark's inode, or, renamed, of the identity the
// journal names (its name, where names stand in: RunFolder.h), before the
// marks go with their run folder, so that a stop between leaves them for
// the next; no other record (another program's, or one no mark names) is
// ever removed.
// Where the top of the mount has no Trash this user may use, the home Trash
// takes a copy of the item opened: built and flushed inside a run folder of
// the Trash folder (journaled as that run's making: the next move into that
// Trash deletes what stopped copies left there, so that no copy stays hidden
// and none is kept twice), it takes its name in files/ after its flushed
// record, and only then is the item removed through its folder's descriptor,
// when the item at its name is still the one copied: another one put there
// meanwhile stays, the copy leaves the Trash again, and the move fails with
// ECANCELED. As the copy arrives, the journal of the item's run folder says
// that the item is the run's to delete, so that a removal stopped half-way
// is finished by the next clearing there (a stop in the instant between the
// two leaves the item held: it gets a second copy later, rather than none).
// An item whose folder would not let it go (a read-only mount, a folder the
// user may not change) is not copied; a failed copy is removed and the item
// stays. A removal that fails part way returns its errno: the whole copy
// stays in the Trash, and what is left takes the item's name back. Asks the
// seam for kTrash first; the making of the run folders, of the marks and of
// the record's link ask it for kCreate, the moves into the run folder and
// into files/ and the record's rename for kRename, the removals inside a run
// folder for kDelete.
// outTrashedPath, when given, receives the item's new path, which names the
// Trash that took it (<Trash>/files/<name>), for the caller's words and log.
// outWords, when
// given, receives a sentence on a failure that errno alone does not tell:
// which Trash folder could not be used and why (ENOTSUP when no Trash could
// take the item), or what a copy into the home Trash left at the item's place.
int MoveItemToTrash(const char* path, std::string* outTrashedPath = nullptr, std::string* outWords = nullptr);

// Moves the item name inside the open folder dirFD to the Trash of the mount
// dirFD lies on (found from the folder's real path, GetPathOfDescriptor, in
// the mount table; a bind mount is a mount of its own), as MoveItemToTrash
// does for a path, for callers that hold the item in a folder nobody else
// can change (a run folder, RunFolder.h). shownPath is the absolute path
// the record of the home Trash names (Path=; a top Trash records it below
// its top, its folders' links resolved), whose last name the item takes in
// the Trash, and that the words use: where the item would stand for its
// user (for an old bundle, the free name beside the application). With
// expected, only the item of that identity goes: ESTALE, nothing done,
// otherwise. The item is opened once (no link followed), and all after acts
// through descriptors: it moves by renameat from dirFD into the Trash's
// files/ (and an item found in files/ that is not the one opened, having
// taken its name meanwhile, goes back: ESTALE); a copy into the home Trash is
// made from the opened item, inside a run folder in the Trash folder, and
// the item is then removed through dirFD with its identity compared
// (ForceDeleteItemAt). Asks the seam for kTrash first. With road kCopy the
// item takes the other road at once: copied into the home Trash and then
// removed, as where its mount has no Trash (ENOTSUP with words when the home
// Trash cannot be used), for a caller whose renames into a Trash kept failing.
// With road kRename it goes only by a rename into a Trash on its own mount,
// never by a copy into the home Trash (ENOTSUP with words where no Trash
// there takes it): for an item that whoever may write its folder may have
// put there, which must never fill this user's home.
// work, when given, is the run folder dirFD is (RunFolder.h): once the copy
// is whole in the Trash, its journal says the item is the run's to delete.
enum class TrashRoad { kAny, kCopy, kRename };
int MoveItemToTrashAt(int dirFD, const char* name, const char* shownPath, const ItemIdentity* expected = nullptr,
                      std::string* outTrashedPath = nullptr, std::string* outWords = nullptr,
                      TrashRoad road = TrashRoad::kAny, StRunFolder* work = nullptr);

// Moves the held item inner inside a stopped run's folder, taken over by a
// clearing (RunFolder.h), to a Trash as MoveItemToTrashAt does, recorded at
// shownPath (the path in the folder's parent that the item's kind gives
// it): the road of every clearing's rule 3 (StoppedRunTrash). Where the
// folder's owners prove nothing of who wrote its journal, only by a rename
// into a Trash on the item's own mount, never by a copy into this user's
// home. A read-only folder of this user gets its write bit for the move
// (StWritableForMove, journaled).
int MoveStoppedRunItemToTrash(StRunFolder& stopped, const std::string& inner, const std::string& shownPath,
                              std::string* outTrashedPath = nullptr, std::string* outWords = nullptr);

// The clearing of the stopped runs of this user in the open folder folderFD
// (its path folderPath, for the records' paths) that every work with a
// Trash road takes: ClearStoppedRuns (RunFolder.h) with how, whose toTrash,
// when null, is MoveStoppedRunItemToTrash under the name each item's kind
// gives it. Once a stopped Trash move's folder was taken, the records such
// moves left without their item in this user's Trash folders that exist
// (the home Trash, the Trash at the top of folderFD's mount; none is made)
// go too, whether or not anything of the item was left in folderFD.
StoppedRunsCleared ClearStoppedRunsWithTrash(int folderFD, const std::string& folderPath, const StRunFolder* own,
                                             StoppedRunClearing how);

// ClearStoppedRunsWithTrash in the open folder folderFD alone, its path read
// through its descriptor (where it cannot be, without a Trash): the road a
// replacing folder copy takes from a caller above the copies' layer
// (FolderCopyOptions::clearStoppedRuns).
void ClearStoppedRunsBeforeCopy(int folderFD);

}  // namespace bkit
