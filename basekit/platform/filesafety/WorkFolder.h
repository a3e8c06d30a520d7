// WorkFolder.h - a process's private work folder beside the item it replaces, its records, and the clearing of a stopped process's.
//
// Stack: layer 4 of the file-safety services (FileOps.h lists them), with
// MoveWritable.h: the moves of a work folder make a read-only folder
// writable through it, and it keeps its records in the work folder. Stands
// on FileOps.h, ItemIdentity.h, FolderTree.h, PrivateFolder.h and
// LeftoverRecord.h; FileWrite.h, FolderOps.h, FileTrash.h, FolderLock.h and
// every layer above may stand on it.
//
// This file defines StWorkFolder and the clearing of what a stopped process
// left in one. A process that replaces an item in a folder others may change
// (the target: an application, a folder a copy replaces) keeps everything it
// makes or holds there, until the new item stands at the target's path, in a
// private folder of its own (PrivateFolder.h): the copy it builds, the old
// item it takes away, its records. Inside, nobody else can rename, replace or
// link anything, so what the process checked there stays what it acts on.
// The only acts by name in the shared folder are the moves into and out of
// the work folder.
//
// Records (LeftoverRecord.h) live inside the folder:
// - the folder's own (kind "work"), written before anything else is made
//   there: its maker and the target's name, the identity of the folder;
// - one per item inside, naming its identity and every name it may bear
//   there, of one of these kinds:
//   "copy": made by the process (built there, finished or not);
//   "trashed": whole in the Trash, its remains being removed (a record the
//   Trash writes beside the remains, filed under its own name);
//   "held": the item taken from the target's path;
//   "leftover": an earlier version's item taken in to be disposed of;
//   "kept": an old item to be kept beside the target;
//   "foreign": somebody else's item that arrived in place of the one
//   expected, waiting to go back beside the target.
//
// The one rule: nothing inside is deleted unless a record says the process
// built it ("copy"), or that it is whole in the Trash ("trashed"), and
// every record names an identity: none claims whatever stands at a name.
// So every item the process makes inside is made empty first (BuildFolder),
// recorded, and only then filled (a link or a node, made whole in one step,
// is recorded right after its making: RecordMade); an item from the
// shared folder is recorded, with the identity the caller holds it to,
// before the move that brings it (Expect, MoveIn); a record, or a whole
// replacement put over it, is written before the act it announces and names
// the item under every name it may bear during that act; a record is
// removed only once its item has left (Forget is for that alone). What
// arrives and is not the item expected is recorded as "foreign" before
// anything else is done, then goes back beside the target under a free
// name; when no free name can be had it stays inside, recorded, for the
// caller to report and a later clearing to return. An item no record
// names (a record lost to a fault) is kept and reported, never deleted.
// Where the folder cannot be private (a mount that keeps no owners, see
// PrivateFolder.h) the records are written all the same: there whoever may
// change the folder may rename and delete every item in it, so a record
// proves what the folder proves, and it lets the next run put right what a
// stop left. Such a mount keeps no identity either (FUSE gives new inode
// numbers after a mount, or when the kernel forgets an item): in a stopped
// process's folder there, an item's name inside the folder and its kind
// stand in for the identity its record names (NamesStandIn), and where two
// records name one name (the held item and the copy of an exchange), the
// item is taken for the held one, which goes back or to the Trash, never
// deleted. A record there never makes a run do more than whoever could
// write it could do directly: put an item back at the target's empty path,
// move what it names to the Trash, or delete what it names inside the
// folder; no mode change.
//
// A later process, under the same lock as the one that made the folder (the
// caller's), clears a stopped process's folder entry by entry against its
// records, once the maker is known to have stopped (MakerOfRecord): a held
// item goes back to the target's empty path first; one whose path is taken
// again, and a leftover, is an old item the caller disposes of (a copy
// deletes it, the updater moves it to the Trash), unless the Trash's record
// of its removal names it (its copy whole in the Trash already: only its
// removal is left, never a second copy); a kept item goes beside
// the target under a free name; copies are deleted through the folder's
// descriptor; a foreign item, or anything else at a name a record of an
// arriving item names, goes back beside the target under a free name;
// anything no record names stays, reported. Before all that, what a record
// says may stand outside, at a hidden name in the parent, is judged by its
// identity there: the process's copy comes in and is deleted, the item
// taken from the target goes beside the target under a free name (kKept),
// anything else stays where it is. A work folder nested inside
// (a copy's own) is cleared the same way first. A folder whose maker cannot
// be judged stays, and stops nothing; so does one of another user's run on
// a mount that keeps no owners until that run is seen gone. An empty work
// folder without a record (a stop between its making and its record, or a
// live maker there) is removed with rmdir by any clearing: its live maker
// makes another and goes on.
//
// Thread-safety: an object is used by one thread at a time; the functions
// keep no state.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "basekit/platform/filesafety/LeftoverRecord.h"
#include "basekit/platform/filesafety/PrivateFolder.h"

namespace bkit {

// Kinds of the records inside a work folder (kRecordCopy: an item the
// process made there).
constexpr const char* kRecordWork = "work";  // the folder's own record
constexpr const char* kRecordHeld = "held";  // the item taken from the target's path
constexpr const char* kRecordKept = "kept";  // an old item to be kept beside the target
constexpr const char* kRecordLeftover = "leftover";  // an earlier version's item, to be disposed of
constexpr const char* kRecordForeign = "foreign";    // somebody else's item, to go back beside the target
// Items of the process's that stand, for a moment, outside the folder in its
// parent under a random hidden name (an exchange that must stay within the
// parent's folder): its own copy, and the item taken from the target.
constexpr const char* kRecordCopyOutside = "copy-outside";
constexpr const char* kRecordHeldOutside = "held-outside";

// What a work folder is made for (its record's purpose): each kind of work
// clears only its own kind's stopped folders, and disposes of their old
// items its own way (a copy deletes, the Trash and the updater move to the
// Trash, a lock's hold nothing but its file); the updater, which works under
// the folder's lock, clears them all, sending old items to the Trash.
constexpr const char* kWorkForCopy = "copy";
// A single-file copy or content write: its old item is deleted only once the
// item at its target's name is the one it put there (FileWrite.h).
constexpr const char* kWorkForWrite = "write";
constexpr const char* kWorkForTrash = "trash";
constexpr const char* kWorkForTrashCopy = "trash-copy";
constexpr const char* kWorkForLock = "lock";
constexpr const char* kWorkForUpdate = "update";

// The name of the folder's own record inside it, and the prefix of the
// records of its items (followed by the item's name inside).
constexpr const char* kWorkRecordName = ".bkit-record-work";
constexpr const char* kWorkItemRecordPrefix = ".bkit-record-item-";

class StWorkFolder {
public:
    // A free name for an item going back beside the target: the n-th (from 1)
    // candidate; an empty text ends the search.
    using FreeNames = std::function<std::string(int n)>;

    StWorkFolder() = default;
    StWorkFolder(const StWorkFolder&) = delete;
    StWorkFolder& operator=(const StWorkFolder&) = delete;
    // Leaves the folder, with what it holds, for a later clearing unless
    // Remove took it away.
    ~StWorkFolder() = default;

    // Makes the private folder in parentFD (which must stay open while this
    // object lives) and writes its record inside, naming target, the name
    // in parentFD of the item the work replaces. 0 or errno; a record that
    // cannot be written because the folder was removed meanwhile draws a
    // new folder. Where the folder cannot be private, recorded all the same.
    // purpose, when not empty, is recorded too: the kind of work, which
    // tells a clearing whether it may dispose of what the folder holds as it
    // would of its own (a copy deletes an old item, the updater moves it to
    // the Trash: a copy leaves the updater's folders alone).
    // folderName, when given, is the folder's first name to try (see
    // StPrivateFolder::Make): a name derived from the work that a later
    // process finds with one look, without listing the parent.
    int Make(int parentFD, const std::string& target, const std::string& purpose = std::string(),
             const std::string& folderName = std::string());

    // Makes target the item the work replaces from now on, for a process
    // that replaces several items of one parent one after another, each
    // once the one before is done (a folder's content copied item by item):
    // the folder's record is written whole anew and put over the old one in
    // one step, so that a clearing puts a held item back at the name it was
    // taken from. 0 or errno.
    int Retarget(const std::string& target);

    bool IsMade() const { return fFolder.IsMade(); }
    int Get() const { return fFolder.Get(); }
    int Parent() const { return fParent; }
    const std::string& Name() const { return fFolder.Name(); }
    // The name it bears now (see StPrivateFolder::CurrentName).
    std::string CurrentName() const { return fFolder.CurrentName(); }
    const std::string& Target() const { return fTarget; }
    const std::string& Purpose() const { return fPurpose; }
    bool IsPrivate() const { return fFolder.IsPrivate(); }
    // Every folder made or taken over keeps records, on every mount.
    bool IsRecorded() const { return IsMade(); }
    // "/proc/self/fd/N": a path that reaches the folder through its
    // descriptor, whatever name it bears, for calls that take paths.
    std::string Path() const { return fFolder.Path(); }

    // The names items going back beside the target take; by default
    // "<target>.returned-<n>".
    void SetFreeNames(FreeNames names) { fFreeNames = std::move(names); }

    // Records the item now at inner inside the folder as kind, which may
    // bear any of names there later (inner alone when empty). 0 or errno.
    int Record(const char* kind, const std::string& inner, const std::vector<std::string>& names = {});
    // Records the item inner (a link or a node, made whole in one step,
    // whose identity cannot be known before) as the process's own making,
    // with its identity, right after the process made it: a stop between
    // the two leaves an item no record names, kept and reported, never
    // taken for the process's. Where the record cannot be written, the item
    // goes again (the process made it inside, where nobody else can act).
    // 0 or errno.
    int RecordMade(const std::string& inner);
    // Makes the empty folder inner inside (mode 0700) and records it as the
    // process's own making (kRecordCopy, names as Record), for the caller
    // to fill through its descriptor: a stop at any moment after leaves it
    // known. 0 or errno (the folder removed again when it cannot be
    // recorded). A work folder removed while it was empty (where it cannot
    // be private, whoever may change the parent may) is made anew first
    // (Renew).
    int BuildFolder(const std::string& inner, const std::vector<std::string>& names = {});
    // After the folder was removed while empty: makes another in the same
    // parent, for the same target and purpose, under the same descriptor
    // number, so that paths through the old descriptor (Path) leads
    // to the new one. 0, EEXIST when the folder is still in its parent, or
    // the errno of the making.
    int Renew();
    // Records that the item of identity item (the one the caller holds it
    // to) will arrive as inner (names: inner and whatever it may bear
    // later), of kind. EBUSY, changing nothing, while the record filed
    // under inner names an item still inside. 0 or errno.
    int ExpectItem(const char* kind, const ItemIdentity& item, const std::string& inner,
                   const std::vector<std::string>& names = {});
    // The same for the item now at name in the parent, as looked at there;
    // identity, when given, receives the identity recorded.
    int Expect(const char* kind, const std::string& name, const std::string& inner,
               const std::vector<std::string>& names = {}, ItemIdentity* identity = nullptr);
    // Expects the item at name in the parent as kind (the item of identity
    // expected when given: ESTALE with nothing moved when another stands
    // at name), then moves it in as inner by a rename that never replaces,
    // and checks what arrived. 0 when the recorded item arrived; the
    // rename's errno when nothing moved; ESTALE when another item arrived
    // (ReturnForeign): returnedAs receives the name it took beside the
    // target, or is emptied when it stays inside at inner, recorded.
    int MoveIn(const char* kind, const std::string& name, const std::string& inner, std::string* returnedAs = nullptr,
               const ItemIdentity* expected = nullptr);
    // After an item arrived at inner by other means (an exchange): 0 when it
    // is the one its record names; otherwise ReturnForeign.
    int CheckArrived(const std::string& inner, std::string* returnedAs = nullptr);
    // What stands at inner is somebody else's: recorded so (filed under
    // inner, put over any record there in one step) before it goes back
    // beside the target under a free name. ESTALE; returnedAs receives the
    // name it took, or is emptied when no name could be had and it stays
    // inside, recorded, for a later clearing to return.
    int ReturnForeign(const std::string& inner, std::string* returnedAs = nullptr);
    // True when the item the record filed under key names stands at one of
    // its names with its identity (by name and kind where names stand in
    // for identities). Records are filed under the name given when they were
    // written (Record, Expect's inner), whatever names their item bears since.
    bool Holds(const std::string& key) const;
    // Gives the record filed under key another kind: the new record is whole
    // before it replaces the old one. 0 or errno.
    int Rekind(const std::string& key, const char* kind);
    // Removes the record filed under inner, once its item has left the
    // folder (or is gone): never while the item is inside.
    void Forget(const std::string& inner);
    // Records that the item of identity item may stand at name in the parent
    // (a hidden name nobody could take beforehand), as kind
    // (kRecordCopyOutside or kRecordHeldOutside), before it may come to
    // stand there; ForgetOutside removes the records of name once neither
    // item stands there. 0 or errno.
    int RecordOutside(const char* kind, const ItemIdentity& item, const std::string& name);
    void ForgetOutside(const std::string& name);
    // Moves the item at inner back beside the target under the first free
    // name (FreeNames), never replacing; took receives the name. 0 or errno.
    int ReturnBeside(const std::string& inner, std::string& took);
    // The one free-name loop: renames from in fromDir (the folder or its
    // parent) to the first of the free names (FreeNames) nothing bears in
    // the parent, never replacing, so that the name it took is the one
    // tried last; took receives it. 0, EEXIST when every name was taken,
    // or the errno of the rename.
    int PutAtFreeName(int fromDir, const std::string& from, std::string& took);
    // Moves the item at inner out to name in the parent, never replacing,
    // and forgets its record. 0 or errno (EEXIST when name is taken).
    int MoveOut(const std::string& inner, const std::string& name);
    // Deletes the item at inner through the folder's descriptor (a folder
    // with all its content), then forgets its record. 0 or errno.
    int Delete(const std::string& inner);
    // False when a folder renamed in this folder's file system loses what
    // it holds (some FUSE FAT programs empty every folder they rename, even
    // within one folder): work that moves a folder (the updater's swap, a
    // replacing folder copy, a folder's move to the Trash) asks first and
    // refuses there, since every one of its moves would empty what it
    // moves. Looked at once per object, with a folder of the process's own
    // making inside, recorded and removed; true where nothing could be
    // looked at (the work's own steps then fail as they would).
    bool RenamesKeepFolderContent();
    // Deletes every item a record says the process made in the folder
    // (what a clearing would delete: copies, partial ones too), each through
    // the folder's descriptor. 0 or the first errno (the others are still
    // tried).
    int DeleteOwnItems();
    // Removes the records, then the folder, when no item is left in it;
    // ENOTEMPTY, leaving folder and records, otherwise. Closed either way.
    int Remove();
    // Closes the folder and leaves it, with its records, for a later clearing.
    void Keep();

    // Takes over the folder fd found at name in parentFD, whose record says
    // it is a stopped process's (FindStoppedWorkFolders).
    // namesStandIn: the folder lies on a mount that keeps no owners, whose
    // identities do not survive a mount (or the kernel forgetting an
    // item): there an item's name inside the folder, and its kind, stand in
    // for the identity its record names (see above).
    void Adopt(int parentFD, int fd, const std::string& name, const std::string& target,
               const std::string& purpose = std::string(), bool namesStandIn = false);
    // True for a stopped run's folder whose names stand in for identities.
    bool NamesStandIn() const { return fNamesStandIn; }
    // Opens (O_PATH, no link followed) the item record names in dir, at
    // one of its names: by identity, or by name where names stand in. at
    // receives the name; -1 when none stands there.
    int OpenRecorded(int dir, const LeftoverRecord& record, std::string& at) const;

    // The item records of the folder, by the item name they are filed under.
    std::vector<std::pair<std::string, LeftoverRecord>> ItemRecords() const;
    // The names of the record files inside whose names begin with prefix.
    std::vector<std::string> RecordFiles(const char* prefix) const;

private:
    StPrivateFolder fFolder;
    int fParent = -1;
    std::string fTarget;
    std::string fPurpose;
    std::vector<std::string> RecordNames() const;
    // Writes the record recordName anew: whole under a name of its own, then
    // put over the old one in one step. 0 or errno.
    int ReplaceRecord(const std::string& recordName, const char* kind, const ItemIdentity& item,
                      const std::vector<std::string>& names);
    // True while the record filed under key names an item inside.
    bool RecordedItemInside(const std::string& key) const;
    bool fNamesStandIn = false;
    int fRenamesKeepContent = -1;  // RenamesKeepFolderContent's answer once asked: 0 or 1
    FreeNames fFreeNames;
};

// What a clearing does with each item of a stopped process's work folder.
enum class WorkItemFate {
    kPutBack,  // a held item whose target path is empty: back there
    kOld,      // a held item whose target path is taken: the caller disposes of it
    kKept,     // a kept item: beside the target under a free name
    kDelete,   // recorded as the process's own making
    kReturn,   // somebody else's (foreign, or not the item its record names): beside the target
    kUnknown,  // named by no record: it stays, reported
};

struct WorkItem {
    std::string inner;
    WorkItemFate fate;
};

// Sorts the items of the folder by their fate (see above). Record files are
// left out.
std::vector<WorkItem> SortWorkItems(const StWorkFolder& folder);

// What became of one item of a cleared folder, for the caller's log.
struct ClearedWorkItem {
    std::string inner;
    WorkItemFate fate;
    int error = 0;     // 0 when done
    std::string took;  // the name it took in the parent (put back, kept, returned)
    uid_t owner = 0;   // its owner, for one that stays (kUnknown)
};

// Clears the stopped process's folder (see above): disposeOld acts on an
// old item (its name inside the folder) and returns 0 or an errno; it must
// act through the folder's descriptor. The folder is removed when emptied,
// and stays otherwise (for the next run). The items' outcomes in order.
std::vector<ClearedWorkItem> ClearWorkFolder(StWorkFolder& folder,
                                             const std::function<int(StWorkFolder&, const std::string&)>& disposeOld);

// A work folder in a parent that a clearing leaves alone.
struct UnjudgedWorkFolder {
    std::string name;
    uid_t owner = 0;
    // This user's, of a maker that cannot be judged, taken over for what
    // may be done whoever made it: an item it held away from its target's
    // empty path goes back (see PutBackHeldItems); null for another user's.
    std::unique_ptr<StWorkFolder> folder;
};

// Puts each held item of the folder whose target's path is empty back at
// that path, by a rename that never replaces, and nothing else: what may
// be done with a folder of any maker, since a process still between its
// moves holds the lock its caller holds too. The items' outcomes.
std::vector<ClearedWorkItem> PutBackHeldItems(StWorkFolder& folder);

// The work folders in parentFD that stopped processes of this user left, for
// target (any target when empty), each taken over by an StWorkFolder whose
// free names are freeNames; those whose maker cannot be judged, or that are
// of other users (where owners are kept: by the folder's owner; elsewhere:
// by the record's maker, while it runs), go to unjudged (when given), for
// the caller to log once. Where the mount keeps no owners, folders are
// judged by their records whoever's the mount says they are, and taken over
// with names standing in for identities. Empty work folders without a
// record are removed (rmdir alone), whatever the purpose.
// With purpose, only folders made for that purpose (an empty text: those
// made without one). With onlyName, the folder at that name alone is looked
// at, and the parent is not listed.
std::vector<std::unique_ptr<StWorkFolder>> FindStoppedWorkFolders(int parentFD, const std::string& target,
                                                                  std::vector<UnjudgedWorkFolder>* unjudged = nullptr,
                                                                  const char* purpose = nullptr,
                                                                  const std::string& onlyName = std::string());

}  // namespace bkit
