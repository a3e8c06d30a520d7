// LeftoverRecord.h - the records by which a run knows what a stopped run of its own user left in a folder.
//
// Stack: layer 3 of the file-safety services (FileOps.h lists them). Stands
// on FileOps.h, ItemIdentity.h, PrivateFolder.h and ProcessTable.h;
// FileExchange.h, the work folder (WorkFolder.h) and every layer above may
// stand on it.
//
// A run leaves items for a later one to clear when it stops half-way: a copy
// being built, an old item on its way out, an item an exchange keeps aside,
// a private file of a lock. Their names tell what they are, but anyone who
// may rename in the folder can give any item such a name, or make a file
// that looks like a note beside it. So a later run acts on such an item only
// on the word of a record that no one but its own effective user could have
// made:
// - a regular file, mode exactly 0600, one link, owned by the effective
//   user (on a mount that keeps no owners, where every file bears the
//   mount's owner and mode, a regular file with one link: there whoever
//   could write it could rename or delete what it names), made by this code under a new name (O_EXCL, or a link of an
//   unnamed file that never replaces), its text whole from its first moment
//   where the file system takes unnamed files (O_TMPFILE);
// - naming the item's device, inode, birth time (where the file system
//   gives one: statx) and kind (folder, file, link...), the names the item may bear in the folder, its kind,
//   and its maker (below) with the maker's effective user id.
// A root file that others may write (a lock file of a sticky folder, mode
// 0666) or any file with a second link fails those checks, whatever it
// holds; so does a file of another user, whose leftovers that user's runs
// clear.
// A later run acts on the item only when the item at one of its names has
// that identity, looked at through a descriptor (opened without following a
// link) right before the act; anything else at that name is someone else's.
//
// A maker is a process, named by what the kernel never gives again within
// one boot: the machine (/etc/machine-id, 32 hex digits), its boot (the boot
// id, a UUID text), the pid namespace, the pid and the process's start time
// (clock ticks since boot), with the time namespace that start time is
// counted in. A pid, and a namespace's number (its nsfs inode), is given
// again once its holder is gone: neither alone names a process.
//
// The maker decides whether a record is a stopped run's:
// - one of this machine's previous boot is (well-formed ids on both sides,
//   the same machine, another boot);
// - one of this boot and pid namespace is when no process has its pid, or
//   the one there started at another time, or, for a record of this user,
//   is another user's whose start time /proc does not show (hidepid): kill
//   refuses it, so no run of this user is at that pid; a record of another
//   user (readable where the mount keeps no owners) is stopped only when its
//   process is seen gone, never because kill refuses the probe; it is this process's only with this pid and
//   this start time (two processes given one pid within one clock tick
//   cannot be told apart);
// - one cannot be judged (kUnknown), and is never taken for a stopped run's,
//   when it was made on another machine or in another pid namespace, when a
//   machine or boot id on either side is missing or not well-formed, when
//   its start time is missing or counted in another time namespace than the
//   reader's, or, when it is not at the reader's own pid, when the reader's
//   /proc shows another pid namespace than its own (/proc/self is not the
//   reader's pid), where a pid there names another process.
// Records of the earlier forms name no user (taken for this user's), and
// the earliest no start time and no time namespace:
// their pid alone cannot be told from one given again, so they are judged by
// the pid as before, but are never this process's (an earlier version wrote
// them): one at this process's pid is stopped.
//
// Thread-safety: the functions keep no state but this process's maker
// identity, read once per process (again in a forked child) and published
// through an atomic pointer: no lock that a fork could leave held guards it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "basekit/platform/filesafety/ItemIdentity.h"

namespace bkit {

// Names of records that carry no name of their own kind.
constexpr const char* kLeftoverRecordPrefix = ".bkit-record-";

// Kinds of records.
constexpr const char* kRecordCopy = "copy";          // a temporary copy, or an old item being removed
constexpr const char* kRecordTrashed = "trashed";    // whole in the Trash, its removal to finish
constexpr const char* kRecordAside = "aside";        // what an exchange of renames keeps aside
constexpr const char* kRecordSetAside = "set-aside";  // an old bundle a run set aside
constexpr const char* kRecordStaging = "staging";    // a bundle built beside the one it replaces
constexpr const char* kRecordLock = "lock";          // a lock's private file

// Who made a record, as this process sees it.
enum class RecordMaker {
    kThisProcess,
    kRunning,   // a process of this boot and pid namespace that still runs
    kStopped,   // one that no longer runs, or one of this machine's previous boot
    kUnknown,   // one that cannot be judged (see above)
};

// What a record says.
struct LeftoverRecord {
    std::string kind;
    ItemIdentity identity;
    std::vector<std::string> names;  // the names the item may bear in the record's folder
    // The maker, each word as written ("-" where its maker could not read it).
    std::string machine, boot, pidSpace, timeSpace;
    long pid = 0;
    std::optional<uint64_t> startTime;
    bool pidOnly = false;  // a maker of the earlier form: no start time, no time namespace
    std::optional<uid_t> user;  // the maker's effective user (none in records of earlier forms)
};

// Who this process is as a maker, and where it sees the others: what a
// maker is judged against.
struct MakerReader {
    std::string machine, boot, pidSpace, timeSpace;  // "-" where unreadable
    long pid = 0;
    std::optional<uint64_t> startTime;  // this process's, as timeSpace counts it
    bool procIsOwn = false;             // /proc shows this process's pid namespace
    std::string procRoot = "/proc";     // where other processes' start times are read
    uid_t user = 0;                     // this process's effective user
};

// This process as a maker, seeing processes through /proc.
MakerReader ThisMakerReader();

// Writes, in the open folder, the record recordName of the item that stands
// at itemName there now, which may bear any of names later. The record is
// whole when it takes its name (or, where the file system takes no unnamed
// files, right after it is made with O_EXCL). 0 or errno; EEXIST when the
// name is taken. Where the folder's file system keeps no file that only
// this user may write (FAT, exFAT and some SMB mounts give every file the
// mount's owner and mode, and may refuse the mode change with EPERM or
// ENOSYS), the record is written all the same with the mount's owner and
// mode: there it proves what its folder proves. Asks the fault seam only
// whether the file kept its private mode (kPrivateMode), for tests of such a
// file system: a record belongs to the operation it serves, whose own steps
// the seam stops.
int WriteLeftoverRecord(int folderFD, const std::string& recordName, const char* kind, const char* itemName,
                        const std::vector<std::string>& names);
// The same for the item of identity id, wherever it stands now: what a
// process records of an item it holds open, or expects to arrive, names that
// item and no other that took its name since.
int WriteLeftoverRecord(int folderFD, const std::string& recordName, const char* kind, const ItemIdentity& id,
                        const std::vector<std::string>& names);

// Reads the file recordName of the open folder as a record. False for
// anything that fails a check above (type, owner, mode, links, text), so
// that only a record of this effective user's runs passes (or, where the
// mount keeps no owners, a record of anybody's who may write there).
bool ReadLeftoverRecord(int folderFD, const char* recordName, LeftoverRecord& out);
// Reads into text the file recordName of the open folder when it passes the
// checks above on the file alone (type, owner, mode, links) and holds at
// most longest bytes: what records of other formats (a Trash's info
// records) are read through.
bool ReadOwnRecordFile(int folderFD, const char* recordName, size_t longest, std::string& text);

// Who made the record, as this process judges it.
RecordMaker MakerOfRecord(const LeftoverRecord& record);
// Who made the record, as reader judges it: the same judgement with another
// reader's identity or /proc, through which tests make each case happen.
RecordMaker MakerOfRecord(const LeftoverRecord& record, const MakerReader& reader);

// The maker of what this process writes, as one line of text, for records
// of another format that must name their maker (a Trash's info records):
// "<machine> <boot> <pid namespace> <pid> <start time> <time namespace>".
std::string ThisMakerText();
// Who wrote a text of ThisMakerText, or of its earlier form (the first four
// words); kUnknown for anything else.
RecordMaker MakerOfText(const std::string& text);

// Opens (O_PATH, no link followed) the item the record names, when an item
// with its identity stands at one of its names; name receives that name.
// -1 otherwise.
int OpenRecordedItem(int folderFD, const LeftoverRecord& record, std::string& name);

// A record found in a folder, with its file's name.
struct FoundRecord {
    std::string file;
    LeftoverRecord record;
};

// The records in the open folder whose names start with prefix, of the kind
// (any kind when null), that pass ReadLeftoverRecord and whose maker has
// stopped (or, with ownToo, is this process: what it could not clear
// itself). Listed whole before the caller acts on any.
std::vector<FoundRecord> ListStoppedRecords(int folderFD, const char* prefix, const char* kind, bool ownToo = false);

// A record this process writes and removes once its item needs it no more:
// at the latest when it goes out of scope, so that only a process stopped
// while it held the record leaves it for a later run. Not copyable.
class StLeftoverRecord {
public:
    StLeftoverRecord() = default;
    StLeftoverRecord(const StLeftoverRecord&) = delete;
    StLeftoverRecord& operator=(const StLeftoverRecord&) = delete;
    ~StLeftoverRecord() { Remove(); }

    // Writes the record of the item at itemName inside folderFD (which must
    // stay open while the record is held) under a new name; 0 or errno.
    int Write(int folderFD, const char* kind, const char* itemName, const std::vector<std::string>& names);
    // The same under the name recordName, which must be free (EEXIST).
    int WriteNamed(int folderFD, const std::string& recordName, const char* kind, const char* itemName,
                   const std::vector<std::string>& names);
    // Removes the record, when written.
    void Remove();

private:
    int fFolder = -1;  // a copy of the folder's descriptor
    std::string fName;
};

}  // namespace bkit
