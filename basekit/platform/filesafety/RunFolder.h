// RunFolder.h - a run's private work folder beside the item it replaces, with its journal, and the clearing of a stopped run's.
//
// Stack: layer 4 of the file-safety services (FileOps.h lists them). Stands
// on FileOps.h, ItemIdentity.h, MountTable.h, FolderTree.h, FileSync.h,
// WorkJournal.h and FolderLock.h; every layer above may stand on it.
//
// This file defines StRunFolder. A run that replaces an item in a folder
// others may change (the target: an application, a folder a copy replaces)
// keeps what it builds and what it holds there in one folder of its own,
// ".bkit-work-<16 random hex>", made with mkdirat and opened right after
// (O_DIRECTORY|O_NOFOLLOW), then acted on only through its descriptor. The
// run gives the items inside fixed names of its choosing ("new", "old"),
// and says in the folder's one journal (WorkJournal.h), before each act,
// which name holds what. It holds the journal's lock for the folder's life.
//
// Whose folder: the journal is made inside the folder just made, unnamed,
// and linked at its name once locked; where it cannot be made unnamed
// (StNewFile, FileOps.h), O_CREAT|O_EXCL|O_NOFOLLOW at its name. It is held
// by its descriptor throughout, and what it came out as tells
// what the mount does, never an item opened again by name nor a judgement
// noted for a whole device. A journal that came out with no group or other
// permission bits and takes a change of mode (0400 and back) says the mount
// keeps modes and owners: then the folder must be private too (no group or
// other bits) with the journal's owner, and empty but for the journal, else
// it is another's folder put at the name between the making and the
// opening, which is left as it is while the run draws another name.
// Otherwise the mount keeps no owners (vfat, exFAT): every item there is the
// mount's, the folder cannot be private, and nothing the journal says makes
// a run do what any writer of the mount could not do directly. Owners prove
// nothing either where the folder just made shows another owner than the
// run's user (a view that shows every item as one user's, root under root
// squashing), nor on a mount whose owners a program or a mapping shows
// rather than the file system (FUSE, told by the statfs magic of the
// folder's descriptor; an idmapped mount, told by its options in the mount
// table where they can be read): a view (bindfs --force-user or --map, sshfs
// idmap=user) can show another user's folder as this user's. There too
// whoever may write the folder may write a journal (OwnersProve), judged
// once when the folder is made. A folder found in the parent counts as this
// user's when it shows the owner of the folder this run has just made and,
// where owners are kept, no group or other access (whatever set-group-id
// bit or group its parent gave it since); where they are not, the same
// owner and mode.
//
// The clearing of a stopped run's folder (ClearStoppedRunFolder) follows
// these rules, the only ones, in this order, whatever kind of work clears:
// what each item becomes is decided by the stopped folder's own journal (its
// work line and the target of the item's claim), never by the work that
// found it.
//   1. a held item (the target's old item) goes back to its target's path
//      when that is empty;
//   2. what the run built is deleted, only when its identity is the one
//      the journal names, and so is a copy's old item once the journal
//      pairs it with the copy's own item standing at its target by
//      identity (an exchange, or a replaced line: the copy meant to delete
//      it); an empty folder or file that no line names, which the run was
//      making when it stopped before the line that names it, goes by rmdir
//      or unlink, so that no name a stop leaves stays empty beside;
//   3. a held item whose path is taken again goes to a Trash, under the
//      name its kind gives it (an update's set-aside bundle its first free
//      name beside the target, "Name_old0001.app", any other item its own
//      name; the caller's act: where owners prove nothing, only by a
//      rename into a Trash on the item's own mount, never by a copy into
//      this user's home), or beside the target under its kind's free name
//      when the journal says keep or names another user, or where the work
//      that clears has no Trash (on a mount that keeps no owners, a stopped
//      run of any user's is cleared: its Trash is not this one);
//   4. anything else inside goes beside the target under a free name, and
//      is never deleted;
//   5. a mode the journal says the run changed is put back on the item of
//      that identity wherever the run may have left it (inside, at a
//      target's path, beside under a free name), through a descriptor
//      opened once, never where owners prove nothing, and only by taking
//      back the owner's write bit the run added;
//   6. the journal, then the folder, are removed once nothing else is left.
// A free name is "<target>.returned-<n>", an update's "Name_old<nnnn>.ext";
// an item whose journal names no target takes its own name inside as its
// base, and has no path to go back to. Within one clearing each search for
// a free name goes on from where the last one of that base stopped, and
// each place rule 5 looks at is looked at once: a clearing costs time
// linear in the journal's lines and the items it finds.
// After a remount on a mount that keeps no owners (FUSE gives new device
// and inode numbers), an item's name inside and its kind stand in for its
// identity (JournalState::Judge): the journal says which name holds what,
// so a copy of the new item is never taken for the held one.
//
// Ownership: the object owns the folder's and the journal's descriptors;
// the folder stays on the disk, with its journal, unless Remove takes it
// away, so a run stopped at any moment leaves its work for a later one.
// Thread-safety: an object is used by one thread at a time.
// Asks the fault seam for kCreate before the folder is made and again
// right after (before it is opened: a test's neighbour swaps another folder
// in there), for kRename and kDelete before its renames and deletions, and
// for kJournalRemove before Remove unlinks the journal.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "basekit/platform/filesafety/WorkJournal.h"

namespace bkit {

// The names run folders are made under: this prefix and 16 random hex
// digits.
constexpr const char* kRunFolderPrefix = ".bkit-work-";

class StRunFolder {
public:
    // A free name for an item going beside the target: the n-th (from 1)
    // candidate; an empty text ends the search.
    using FreeNames = std::function<std::string(int n)>;

    StRunFolder() = default;
    // Leaves the folder, with its journal, for a later clearing unless
    // Remove took it away.
    ~StRunFolder() { Keep(); }
    StRunFolder(const StRunFolder&) = delete;
    StRunFolder& operator=(const StRunFolder&) = delete;

    // Makes the folder in parentFD (which must stay open while this object
    // lives) for target, the name in parentFD of the item the work replaces,
    // with its journal, locked before it bears its name, whose lines name
    // target, the user and work (one of the kinds of WorkJournal.h; none
    // for a folder made only to clear others). 0 or errno; ENOLCK, nothing
    // left, where the journal cannot be locked (no work is done without
    // liveness).
    int Make(int parentFD, const std::string& target, const char* work = nullptr);
    // Makes target the item the work replaces from now on (a folder's
    // content replaced item by item). 0 or errno.
    int Retarget(const std::string& target);

    bool IsMade() const { return fFolder >= 0; }
    int Get() const { return fFolder; }
    int Parent() const { return fParent; }
    const std::string& Name() const { return fName; }
    const std::string& Target() const { return fState.target; }
    // The name the folder bears in the parent now, as the kernel tells it
    // through the descriptor (a neighbour may have renamed it); Name() when
    // that cannot be told.
    std::string CurrentName() const;
    // "/proc/self/fd/N": reaches the folder whatever name it bears.
    std::string Path() const;
    // False on a mount that keeps no owners (see above).
    bool KeepsOwners() const { return fKeepsOwners; }
    // False where a folder's owner proves nothing of who wrote its journal:
    // a mount that keeps no owners, one that shows the folder just made as
    // another user's, or one whose owners a program or a mapping shows
    // (FUSE, idmapped; see above). A stopped run's folder carries the
    // judgement of the folder that took it over.
    bool OwnersProve() const { return fOwnersProve; }
    // The owner and mode of the folder as made (the mark of this user's
    // folders in this parent; the owner is also the one the mount shows for
    // this user's items, which rule 2 and StWritableForMove compare with).
    uid_t Owner() const { return fOwner; }
    mode_t Mode() const { return fMode; }
    // What the journal says (a stopped run's: as read when taken over).
    const JournalState& State() const { return fState; }

    // The names items going beside the target take; by default its kind's
    // (KindFreeName).
    void SetFreeNames(FreeNames names) { fFreeNames = std::move(names); }
    // The n-th (from 1) of those names; FreeNameOf: for an item of target,
    // where the journal names several.
    std::string FreeName(int n) const;
    std::string FreeNameOf(const std::string& target, int n) const;

    // Makes the empty folder name inside (mode 0700) and journals it as the
    // run's own making, for the caller to fill through its descriptor. A
    // stop between the two leaves an empty item no line names, which a
    // clearing removes (rule 2). 0 or errno.
    int BuildFolder(const std::string& name);
    // Makes the empty file name inside (mode 0600, never replacing) and
    // journals it as the run's own making: a mark whose name alone says
    // something to a later clearing. A stop between the two leaves an empty
    // item no line names, which a clearing removes (rule 2). 0 or errno.
    int BuildFile(const std::string& name);
    // Journals the item the caller made whole at name inside (a file, a
    // link) as the run's own making. 0 or errno.
    int NoteBuilt(const std::string& name);
    // Journals that the item of identity item, the run's to delete, is
    // about to bear name inside (the remains of an item whose copy is whole
    // in a Trash). 0 or errno.
    int NoteBuilt(const std::string& name, const ItemIdentity& item);
    // Journals (flushed) that the item of identity expected, now at from in
    // the parent, is held at name inside (keep: to go beside the target
    // rather than to a Trash), then moves it in by a rename that never
    // replaces and checks what arrived. 0 when it arrived; the rename's
    // errno when nothing moved; ESTALE, nothing moved, when another item
    // stands at from; ESTALE too when another arrived meanwhile, which goes
    // back beside the target at once (returnedAs: the name it took there,
    // empty when it stays inside for a later clearing). ownMaking: the item
    // is one the run built (taken back from the target's path), journaled
    // as built rather than held.
    int MoveIn(const std::string& from, const std::string& name, const ItemIdentity& expected, bool keep,
               std::string* returnedAs = nullptr, bool ownMaking = false);
    // Journals (flushed) the one-step exchange of name inside with the
    // target: the item of identity arriving is about to stand at name,
    // whose outcome a name alone cannot tell; after it, NoteHeld says the
    // exchange was done. 0 or errno.
    int NoteExchange(const std::string& name, const ItemIdentity& arriving);
    int NoteHeld(const std::string& name, const ItemIdentity& item, bool keep);
    // Journals (flushed) that the item held at name is about to be replaced
    // at its target by the run's own item of identity replacement (a
    // replacing copy's second rename): once the target holds that item, a
    // clearing deletes the held one, as the run meant to. 0 or errno.
    int NoteReplaced(const std::string& name, const ItemIdentity& replacement);
    // Journals that the item at name inside goes beside the target rather
    // than to a Trash, or the reverse. 0 or errno.
    int SetKeep(const std::string& name, bool keep);
    // Journals (flushed) that the mode of the item at name inside, of
    // identity item, is about to change from mode. 0 or errno.
    int NoteMode(const std::string& name, const ItemIdentity& item, mode_t mode);
    // Moves the item at name out to to in the parent, never replacing, and
    // journals that it left. 0 or errno (EEXIST when to is taken).
    int MoveOut(const std::string& name, const std::string& to);
    // Moves the item at name beside the target under the first free name,
    // never replacing; took receives it. 0, EEXIST when every free name is
    // taken, or errno.
    int PutBeside(const std::string& name, std::string& took);
    // True when the item at name inside is one the journal names there, by
    // its identity.
    bool Holds(const std::string& name) const;
    // Deletes the item at name inside (a folder with its content) when it
    // is one the journal names there (what the run built, or holds), by
    // that identity. 0; EPERM, nothing deleted, for any other item; or
    // errno.
    int Delete(const std::string& name);
    // Deletes every item inside that the journal names as built, by its
    // identity. 0 or the first errno (the others are still tried).
    int DeleteOwnItems();
    // Journals that nothing of the run's stands at name any more (the
    // caller moved it away through the folder's descriptor). 0 or errno.
    int NoteLeft(const std::string& name);

    // Whether a folder renamed on this mount keeps its content (some FUSE
    // FAT programs empty every folder they rename): asked only on a mount
    // that keeps no owners (elsewhere keeps is true at once), with a folder
    // of the run's own making inside. 0 with keeps set, or the errno of the
    // probe (an I/O error is reported as such, never read as the answer).
    int RenamesKeepFolderContent(bool& keeps);

    // Removes the journal, then the folder, when nothing else is left in
    // it: ENOTEMPTY, both kept, otherwise. Closed either way.
    int Remove();
    // Closes the folder (which releases the journal's lock) and leaves it
    // for a later clearing.
    void Keep();

private:
    friend void ForEachStoppedRunFolder(const StRunFolder&, int*, const std::function<void(StRunFolder&)>&);
    int Append(const JournalLine& line, bool flush);
    // One draw of Make: 0, EAGAIN for another draw, or errno.
    int MakeAt(const std::string& name);
    int Unlock();

    int fParent = -1;  // not owned
    int fFolder = -1;
    int fJournal = -1;
    std::string fName;
    std::string fWork;  // the work line's kind, for Make
    bool fKeepsOwners = true;
    bool fOwnersProve = false;
    bool fTakenOver = false;  // a stopped run's, by ForEachStoppedRunFolder
    uid_t fOwner = 0;
    mode_t fMode = 0;
    JournalState fState;
    FreeNames fFreeNames;
};

// Gives a read-only folder of this (not superuser) user its owner's write
// bit for a move that changes its parent (Linux rewrites its ".."), and
// takes the bit back at the end of the scope, through the descriptor opened
// once (O_NOFOLLOW), wherever the folder went. The change is journaled
// first as a mode line for inner, the name the folder bears inside work
// before or after the move, so that a stop meanwhile is put right by a
// clearing (rule 5). expected, when given: only the item of that identity.
// This user's: the folder shows work's Owner(), the owner the mount shows
// for the run's own folder (on a view that shows every item as one user's,
// that user). Anything else, another user's folder too, is left as it is.
class StWritableForMove {
public:
    StWritableForMove(StRunFolder& work, int dir, const std::string& name, const std::string& inner,
                      const ItemIdentity* expected = nullptr);
    ~StWritableForMove();
    StWritableForMove(const StWritableForMove&) = delete;
    StWritableForMove& operator=(const StWritableForMove&) = delete;

private:
    int fFD = -1;
    mode_t fMode = 0;
};

// Takes over, one at a time, each run folder in own's parent that a stopped
// run of this user left (this user's by the rule above, the journal's locks
// free), its journal read and its locks held, and hands it to fn; closes it
// once fn returns (a folder fn did not clear stays for a later clearing). So
// at most one stopped folder, two descriptors and one journal's state are
// held at a time, however many folders and however long their journals.
// Never own, nor any folder whose journal this process holds. others, when
// given, receives how many run folders are left alone (others', live ones,
// unreadable ones, odd journals: past the bound, not a file), for the
// caller to log once. An empty folder of this user's without a journal (a
// stop right after its making, or a live run's before its journal takes its
// name) is removed (rmdir alone).
void ForEachStoppedRunFolder(const StRunFolder& own, int* others, const std::function<void(StRunFolder& stopped)>& fn);

// The name PutBeside would take in parentFD now, from names: the first that
// nothing bears there; the first one when all are taken. For words that say
// where an item may go back (a Trash record's path), which take no name.
std::string FirstFreeName(int parentFD, const StRunFolder::FreeNames& names);

// The n-th (from 1) name an item of a run of kind work (WorkJournal.h) takes
// beside target: an update's set-aside item OldItemName's, any other
// "<target>.returned-<n>". Every clearing names each kind's items so.
std::string KindFreeName(const std::string& work, const std::string& target, int n);
// "Name_old0001.app" for "Name.app" and 1: the extension, after the last
// dot, kept; n in four digits at least.
std::string OldItemName(const std::string& name, int n);

// The rule (see above) that decided an item's fate in a clearing.
enum class ClearRule { kPutBack = 1, kDeleteBuilt, kDisposeHeld, kBeside, kModeBack, kRemove };

struct ClearedItem {
    std::string name;  // inside the folder
    ClearRule rule;
    int error = 0;
    std::string took;  // where it went in the parent (put back, beside)
    bool trashed = false;  // kDisposeHeld: a Trash took it (error 0); else beside, as kept
    int trashError = 0;    // kDisposeHeld beside: why no Trash took it (0: kept, or no Trash asked)
};

// Moves the held item at inner inside the stopped run's folder to a Trash,
// through the folder's descriptor, recorded at shownName in the folder's
// parent (the name its kind gives it, rule 3): 0 or errno. Where
// stopped.OwnersProve() is false, only by a rename into a Trash on the
// item's own mount. FileTrash.h gives every work's (MoveStoppedRunItemToTrash).
using StoppedRunTrash =
    std::function<int(StRunFolder& stopped, const std::string& inner, const std::string& shownName)>;

// Clears the stopped run's folder by the rules above. toTrash: where held
// items go (null: this work has no Trash, and they go beside). Where toTrash
// fails the item goes beside too (ClearedItem::trashError says why). namesStandIn: the folder lies on a mount
// that keeps no owners (see above). The outcomes in order; the folder is
// removed when emptied (the last outcome, kRemove, says).
std::vector<ClearedItem> ClearStoppedRunFolder(StRunFolder& folder, bool namesStandIn, const StoppedRunTrash& toTrash);

// What the clearing of the stopped run folders beside a target asks of the
// work that clears (an update, a copy, a Trash move).
struct StoppedRunClearing {
    // Whether to clear this stopped folder now, asked once its journal is
    // read and before anything else is done there; null: every one. It may
    // journal in stopped what it has done itself (NoteLeft).
    std::function<bool(StRunFolder& stopped)> takes;
    // Where held items go whose path is taken (see StoppedRunTrash). Null:
    // this work has no Trash (a copy), and such an item goes beside under
    // its kind's free name rather than wait for a clearing that may never
    // come.
    StoppedRunTrash toTrash;
    // Told what was done in each folder, in order.
    std::function<void(const StRunFolder& stopped, const std::vector<ClearedItem>& done)> cleared;
    // The caller holds the folder's lock (FolderLock.h), as the updater does
    // for its swap. Otherwise the clearing takes it without waiting and
    // clears nothing while another holds it: a live update may be between
    // its two renames, its application's path empty for a moment, and
    // nothing may be put back there meanwhile.
    bool lockHeld = false;
};

struct StoppedRunsCleared {
    int cleared = 0;       // stopped folders taken and cleared
    int others = 0;        // run folders left alone (see ForEachStoppedRunFolder)
    bool skipped = false;  // the folder's lock was busy or refused: nothing looked at
};

// The one clearing entry: clears, by the rules above, every stopped run
// folder of this user in parentFD that how takes, one at a time
// (ForEachStoppedRunFolder). own: a run folder of the caller's there, which
// tells whose folders are this user's; null: one is made for the clearing
// alone, only when a run folder is there to look at. The folder's lock is
// taken through parentFD (no path, no /proc needed) where a run folder or
// the lock's own file stands there: a file a holder stopped with leaves (a
// clearing stopped after its own folder went) is taken over and removed,
// with no folder made where no run folder stands. A failure to clear is no
// failure of the caller's work: what stays waits for a later clearing.
StoppedRunsCleared ClearStoppedRuns(int parentFD, const StRunFolder* own, const StoppedRunClearing& how);

}  // namespace bkit
