// WorkJournal.h - the one journal of a run's work folder: what the run is about to do there, and who still runs it.
//
// Stack: layer 2 of the file-safety services (FileOps.h lists them). Stands
// on ItemIdentity.h; the run's folder (RunFolder.h) and every
// layer above may stand on it.
//
// This file defines the journal's lines, their text, their replay, and the
// lock that tells a live run from a stopped one. A run keeps its work in a
// private folder of its own beside the item it replaces (RunFolder.h), with
// fixed names inside, and one journal file there. Before each act that
// builds an item inside, brings an item in, or changes what a name inside
// holds, the run appends one line saying what the act is and the identity
// involved. Each line is written whole by one write(2) (O_APPEND); a last
// line without its end (a stop in the middle of the write) is ignored. A
// line that must survive a power cut (the one before the target's item is
// taken in) is flushed before its act.
//
// The lines (fields separated by one space, names percent-encoded):
//   target <name>                       the item the work replaces, by its
//                                       name in the parent (the first line;
//                                       again when the run moves on to
//                                       another item of the same parent)
//   user <uid>                          the user the run acts for (the
//                                       second line): on a mount that keeps
//                                       no owners every folder shows the
//                                       mount's owner, and only this line
//                                       tells whose a held item is
//   work update|copy|trash              which kind of work made the folder
//                                       (the third line), so that a clearing
//                                       of another kind gives each item the
//                                       names and records of its own kind
//   built <name> <identity>             the run made the item at <name>
//   held <name> <identity> keep|trash   the item taken from the target's
//                                       path is (about to be) at <name>:
//                                       to go beside the target, or to a
//                                       Trash, when it cannot go back
//   exchange <name> <identity>          the next act exchanges <name> with
//                                       the target: <identity> (the target's
//                                       item) is about to be there
//   mode <name> <identity> <mode>       the run changed the mode of the item
//                                       at <name> from <mode>
//   replaced <name> <identity>          the item held at <name> is about to
//                                       be replaced at its target by the
//                                       run's own item of <identity> (a
//                                       copy's two renames; an exchange
//                                       pairs the two by itself)
//   left <name>                         nothing of the run's is at <name>
//                                       any more (moved out, or deleted);
//                                       a mode line stays in force, as the
//                                       item it names may have left with
//                                       the mode still changed
// An identity is "<device> <inode> <kind> <birth>" (kind and mode in octal,
// birth "<seconds>.<nanoseconds>" or "-" where the file system has none).
//
// Liveness: the run holds two locks on its journal for the folder's whole
// life, taken on one open file description: an open-file-description write
// lock (F_OFD_SETLK) on the whole file, and flock. The kernel releases both
// at any death, so a journal whose locks can be taken is a stopped run's,
// whatever pid, boot, machine or pid namespace made it. Each serves where
// the other falls short: OFD locks go through NFS's lock manager, and a
// FUSE program that forwards locks (bindfs --enable-lock-forwarding)
// applies every forwarded byte-range lock from its one process, so two
// runs through one such view both get one, while it keeps their flocks
// apart. Both conflict within one process too; on NFS flock is itself a
// byte-range lock of the same description, which never conflicts with its
// own. The journals this process holds are noted besides
// (IsOwnLiveJournal), so that a clearing never takes a folder of its own
// process whatever the lock road does. A journal is made unnamed and takes
// its name only once locked, or made at its name, locked, and checked to
// bear it still (RunFolder.h), and a clearing unlinks a stopped run's
// journal before it lets go of its locks: no run goes on with a journal a
// clearing could take.
//
// Thread-safety: the functions keep no state but the process-wide set of
// its live journals, which a mutex guards.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "basekit/platform/filesafety/ItemIdentity.h"

namespace bkit {

// The journal's name inside a run's folder.
constexpr const char* kJournalName = "journal";

enum class JournalAct { kTarget, kBuilt, kHeld, kExchange, kMode, kLeft, kUser, kWork, kReplaced };

// The kinds of work a run folder serves, as its work line says them.
constexpr const char* kUpdateWork = "update";
constexpr const char* kCopyWork = "copy";
constexpr const char* kTrashWork = "trash";

struct JournalLine {
    JournalAct act = JournalAct::kTarget;
    std::string name;  // work: the kind's word
    ItemIdentity identity;  // built, held, exchange, mode, replaced
    bool keep = false;      // held: beside the target rather than to a Trash
    mode_t mode = 0;        // mode: the mode to put back
    uid_t user = 0;         // user
};

// The text of line, its end included.
std::string JournalLineText(const JournalLine& line);
// Reads one line's text (without its end); false for text no run writes,
// and for a name no folder entry can bear (empty, with a NUL byte or a '/',
// "." or "..", longer than NAME_MAX bytes), which would lead elsewhere.
bool ParseJournalLine(std::string_view text, JournalLine& line);

// Appends line to the journal open at fd (O_APPEND) by one write(2), then
// flushes it when flush. 0 or errno (a short write: EIO).
int AppendJournalLine(int fd, const JournalLine& line, bool flush);

// A claim of the journal on a name inside the folder: what it said last
// stands or is about to stand there, and for which target.
struct JournalClaim {
    JournalAct act;  // kBuilt, kHeld or kExchange
    ItemIdentity identity;
    bool keep = false;
    size_t target = 0;  // the target in effect when it was written (JournalState::TargetOf)
    // A held item (exchange, held) paired with the run's own item that takes
    // its target's place: an exchange with the item the name held before
    // it, a held item by a replaced line. Where the target holds that item,
    // the held one was replaced as the run meant to.
    bool replaced = false;
    ItemIdentity replacement;
};

// What a journal says once replayed. Its replay and its judging cost what
// the journal's size costs, whoever wrote it: claims are kept by name in an
// ordered map, whose cost no choice of names can raise (a hash of a fixed
// seed can be made to collide), a left line drops a name's at once, and a
// claim names its target by its place among the targets named.
struct JournalState {
    std::string target;  // the last target line's
    bool hasUser = false;  // a user line was read
    uid_t user = 0;        // the user line's
    std::string work;      // the work line's kind; empty where none was read
    // Each name's claims in the order written; a left line drops a name's.
    std::multimap<std::string, JournalClaim, std::less<>> claims;
    // The targets in the order named: each claim's is one of them, the last
    // is target ("" before any target line).
    std::vector<std::string> targets{std::string()};
    std::vector<JournalLine> modes;  // mode lines, in the order written (a left line drops none)

    // True when the user line names user.
    bool IsUsers(uid_t user) const { return hasUser && this->user == user; }
    // The target in effect when claim was written.
    const std::string& TargetOf(const JournalClaim& claim) const { return targets[claim.target]; }
    // The targets of the claims in force, each once, in the order named.
    std::vector<std::string> ClaimTargets() const;

    // Takes line in, as its replay does.
    void Apply(const JournalLine& line);

    // What the journal says of the item of identity at at name: the claim
    // of that identity naming name; else, where names stand in for
    // identities (a mount that gives new numbers at each mount), the last
    // claim naming name when it is of the same kind and no exchange (whose
    // outcome a name cannot tell); else null: anything else. It costs the
    // claims of that name alone, and a clearing judges each name once.
    const JournalClaim* Judge(const std::string& name, const ItemIdentity& at, bool namesStandIn) const;
};

// The most a journal may hold: far more than a run writes (a content copy
// of tens of thousands of items, a line or two each).
constexpr off_t kLongestJournal = off_t(64) << 20;

// Replays the journal open at fd from its start, a line at a time as read.
// 0 or errno; EFBIG, nothing replayed, for a journal longer than
// kLongestJournal, which no run wrote.
int ReadJournal(int fd, JournalState& state);

// Takes both locks of the journal open at fd (see above) without waiting.
// 0 with both held; EAGAIN, neither held, while another description holds
// either (a live run); ENOLCK where the file system has no such lock, or
// errno. Asks the fault seam for kJournalLock first: a test's neighbour
// acts there, between a journal's making and its lock.
int LockJournal(int fd);

// Notes the open journal fd as one of this process's live ones, or forgets
// it; IsOwnLiveJournal tells whether the journal open at fd is one.
void NoteOwnJournal(int fd, bool live);
bool IsOwnLiveJournal(int fd);

}  // namespace bkit
