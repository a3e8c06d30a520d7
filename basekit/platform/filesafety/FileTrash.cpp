// FileTrash.cpp - the freedesktop.org Trash behind MoveItemToTrash.
//
// An item goes to the home Trash when it lies on the mount of that Trash, and
// otherwise to a Trash at the top of its own mount ($topdir/.Trash/$UID when
// an administrator made $topdir/.Trash, else $topdir/.Trash-$UID), so that
// the move is a rename. Mounts are told apart by the mount table, not by the
// device: a bind mount shows a folder of the same device, and a rename from
// it into the home Trash still fails (EXDEV). Such an item, of the home
// Trash's own file system, is copied into the home Trash rather than given
// a Trash at the top of its mount, where nobody would look for it. The info
// record comes to its name first, whole (its link or rename, which never
// replaces, reserves the name), then the item is moved; a failed move
// removes the record again.
//
// A Trash at the top of a mount lies where others may write: the top itself
// may be world-writable, and the owner of $topdir/.Trash may rename anything
// in it. Each of its folders is therefore checked through a descriptor opened
// from the folder above without following links, and the record and the
// rename go through those descriptors: a name swapped for a link after the
// check leads nowhere. $topdir/.Trash is used only when it belongs to the
// superuser or to this user.
//
// An item in a folder that others may change is moved first into a run
// folder of this move's own there (RunFolder.h), where nobody else can
// rename, replace or reach it, and from there on is acted on through
// descriptors only: opened once without following a link, renamed from the
// run folder's descriptor into the Trash's files/ (and checked there on
// arrival), copied from its open descriptor, removed through the run
// folder's descriptor with its identity compared. The only acts by name in
// the shared folder are the moves into and out of the run folder, and
// whatever arrives there is checked. MoveItemToTrashAt serves callers that
// hold the item in a folder of their own already.
//
// Where the top of the mount has no Trash this user may use, the item is
// copied into the home Trash instead: the copy is built and flushed inside a
// run folder in the Trash folder, takes its name in files/ (after its
// record) only once complete, and only then is the item removed from its
// folder, and only when the item standing at its name is still the one
// copied: one that another program put there meanwhile stays, and so does
// the original, and the copy leaves the Trash again. Whoever asks is told in
// words why no Trash could take an item. The home Trash is used only while
// it, its files/ and its info/ are this user's: a superuser's process run
// with another user's HOME would otherwise hand its items to that user.
//
// A stop leaves at most a run folder, whose journal the next one reads
// (RunFolder.h): one beside the item's path holding the item, which the next
// move of that path takes over (back to its path, or on to the Trash), with
// the remains of a removal stopped half-way journaled as the run's to
// delete; one in the Trash folder, holding a copy being built or the mark
// of a record (below), which the next move into that Trash clears. The
// records are the freedesktop.org ones and nothing more: each is written
// and flushed as its mark, a file named as the record in the move's run
// folder in the Trash folder, journaled as the run's making while empty,
// and the mark itself then takes its name in info/, by a link, or by a
// rename where the mount has no links. A record a move stopped before its
// item arrived is told from everyone else's by that mark: the same inode,
// or, once renamed, the identity (the name, where names stand in) its
// journal gives. The next move into that Trash removes such a record when
// its item is missing; any other record without its item (another
// program's, one of a move still at work) stays.

#include "basekit/platform/filesafety/FileTrash.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileCopy.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileSync.h"
#include "basekit/platform/filesafety/FolderOps.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/filesafety/HomeTrash.h"
#include "basekit/platform/filesafety/MountTable.h"
#include "basekit/platform/NativeErrorText.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "basekit/text/VStringFormatter.h"

namespace bkit {

namespace {

constexpr char kRecordExtension[] = ".trashinfo";
std::string _ErrnoText(int err)
{
    char text[256];
    return GetPOSIXErrorText(err, text, sizeof(text)) ? std::string(text) : "error " + std::to_string(err);
}

int _MakeFolders(const std::string& path)
{
    if (path.empty())
        return EINVAL;
    std::string::size_type pos = 1;
    for (;;) {
        pos = path.find('/', pos);
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (pos == std::string::npos)
            break;
        ++pos;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// An open Trash folder: descriptors of its files/ and info/, each opened from
// the folder above, so that the folders that were checked are the ones that
// take the record and the item, whatever their names lead to meanwhile. The
// path only names them in words and in the item's new path.
struct TrashFolder {
    std::string path;
    StFileDescriptor folder;  // the Trash folder itself, where a copy is built
    StFileDescriptor files;
    StFileDescriptor info;
};

// Prepares files/ and info/ of the home Trash and opens them; words, when it
// cannot be used, say why. The home Trash lies in the user's own tree, which
// only the user changes: links on its way are followed, as the user may have
// placed it on purpose. A Trash folder of another owner (the superuser's
// process run with another user's HOME) is no Trash of this user's: its
// owner could take or swap whatever goes there, and this user's records
// would stand among that user's.
bool _PrepareHomeTrash(const std::string& trash, TrashFolder& out, std::string& words)
{
    // Nothing is made in another user's tree (root with that user's HOME):
    // the nearest folder that exists on the way must be this user's own, or
    // the superuser's (a shared top such as /tmp).
    std::string existing = trash + "/files";
    struct stat st;
    while (::stat(existing.c_str(), &st) != 0 && errno == ENOENT && existing != "/")
        existing = ParentOf(existing);
    if (::stat(existing.c_str(), &st) == 0 && st.st_uid != ::geteuid() && st.st_uid != 0) {
        words = "The home Trash '" + trash + "' cannot be used: '" + existing +
                "' belongs to another user (user id " + std::to_string(st.st_uid) + ").";
        return false;
    }
    for (const std::string& folder : {trash + "/files", trash + "/info"}) {
        if (int err = _MakeFolders(folder)) {
            words = "The home Trash '" + trash + "' cannot be used: '" + folder + "': " + _ErrnoText(err) + ".";
            return false;
        }
    }
    std::string failed;
    int err = 0;
    auto openFolder = [&](int parent, const std::string& name, StFileDescriptor& into) {
        into.Reset(RetryOnEINTR([&] { return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
        if (!into.IsValid()) {
            err = errno;
            failed = parent == AT_FDCWD ? name : trash + "/" + name;
        }
        return into.IsValid();
    };
    if (!openFolder(AT_FDCWD, trash, out.folder) || !openFolder(out.folder.Get(), "files", out.files) ||
        !openFolder(out.folder.Get(), "info", out.info)) {
        words = "The home Trash '" + trash + "' cannot be used: '" + failed + "': " + _ErrnoText(err) + ".";
        return false;
    }
    const struct {
        int fd;
        std::string path;
    } opened[] = {{out.folder.Get(), trash}, {out.files.Get(), trash + "/files"}, {out.info.Get(), trash + "/info"}};
    for (const auto& [fd, path] : opened) {
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            words = "The home Trash '" + trash + "' cannot be used: '" + path + "': " + _ErrnoText(errno) + ".";
            return false;
        }
        if (st.st_uid != ::geteuid()) {
            words = "The home Trash '" + trash + "' cannot be used: '" + path + "' belongs to another user (user id " +
                    std::to_string(st.st_uid) + ").";
            return false;
        }
    }
    out.path = trash;
    return true;
}

// The highest folder above path that is still on device.
std::string _TopOfMount(const std::string& path, dev_t device)
{
    std::string top = ParentOf(path);
    while (top != "/") {
        std::string up = ParentOf(top);
        struct stat st;
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != device)
            break;
        top = up;
    }
    return top;
}

std::string _EncodePath(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string _AbsolutePath(const char* path)
{
    std::string text(path);
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (!text.empty() && text[0] == '/')
        return text;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof(cwd)))
        return text;
    return std::string(cwd) + "/" + text;
}

// Opens the folder name inside parent for a Trash at the top of a mount, made
// (0700) when missing. One that exists is used only when it is a folder of
// this user and no link: on a mount that others may write to, anyone could
// otherwise steer where this user's items go. path names it in words, which,
// when it cannot be used, say how it is wrong. One made here and not used
// is removed again (when still empty): on a mount that shows every item as
// another user's, the superuser would otherwise leave a Trash there at
// each move.
bool _OpenOwnTrashFolder(int parent, const char* name, const std::string& path, StFileDescriptor& out,
                         std::string& words)
{
    const std::string named = "The Trash folder '" + path + "'";
    out.Reset();
    const bool made = ::mkdirat(parent, name, 0700) == 0;
    if (!made && errno != EEXIST) {
        words = named + " cannot be made: " + _ErrnoText(errno) + ".";
        return false;
    }
    out.Reset(RetryOnEINTR([&] { return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    // What stands there is judged by what was opened; only when nothing could
    // be opened does its entry tell why (a link, a file, another user's).
    int err = 0;
    struct stat st;
    if (!out.IsValid()) {
        err = errno;
        if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            words = named + " cannot be read: " + _ErrnoText(err) + ".";
            return false;
        }
    } else if (::fstat(out.Get(), &st) != 0) {
        words = named + " cannot be read: " + _ErrnoText(errno) + ".";
        out.Reset(-1);
        return false;
    }
    if (S_ISLNK(st.st_mode))
        words = named + " is a symbolic link.";
    else if (!S_ISDIR(st.st_mode))
        words = named + " is not a folder.";
    else if (st.st_uid != ::getuid())
        words = named + " belongs to another user (user id " + std::to_string(st.st_uid) + ").";
    else if (err != 0)
        words = named + " cannot be read: " + _ErrnoText(err) + ".";
    else
        return true;
    out.Reset();
    if (made)
        ::unlinkat(parent, name, AT_REMOVEDIR);
    return false;
}

// The Trash folder name inside parent (path in words) with its files/ and
// info/, each opened from the one above (_OpenOwnTrashFolder).
bool _PrepareTopTrash(int parent, const std::string& name, const std::string& path, TrashFolder& out,
                      std::string& words)
{
    if (!_OpenOwnTrashFolder(parent, name.c_str(), path, out.folder, words) ||
        !_OpenOwnTrashFolder(out.folder.Get(), "files", path + "/files", out.files, words) ||
        !_OpenOwnTrashFolder(out.folder.Get(), "info", path + "/info", out.info, words))
        return false;
    out.path = path;
    return true;
}

// $top/.Trash, an administrator's Trash shared by the users of the mount, when
// it is a sticky folder and no link, owned by the superuser or by this user.
// The owner of a sticky folder may rename anything in it: in a .Trash of
// another user, that user could swap this user's folder for one of their own.
// A .Trash that is no sticky folder is simply not one; words say why one that
// is cannot be used.
bool _OpenSharedTrash(int top, const std::string& path, StFileDescriptor& out, std::string& words)
{
    out.Reset(RetryOnEINTR([&] { return ::openat(top, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat st;
    if (!out.IsValid() || ::fstat(out.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_ISVTX) == 0) {
        out.Reset();
        return false;
    }
    if (st.st_uid != 0 && st.st_uid != ::getuid()) {
        words = "The Trash folder '" + path + "' belongs to another user (user id " + std::to_string(st.st_uid) + ").";
        out.Reset();
        return false;
    }
    return true;
}

// The Trash at top for this user: $top/.Trash/$UID when $top/.Trash is an
// administrator's Trash (_OpenSharedTrash) and that folder can be used, else
// $top/.Trash-$UID. Each level is opened from the one above without following
// links. False when neither can be used; words then say why.
bool _TopTrash(const std::string& top, TrashFolder& out, std::string& words)
{
    const std::string base = top == "/" ? std::string() : top;
    const std::string uid = std::to_string(::getuid());
    StFileDescriptor topFolder(
        RetryOnEINTR([&] { return ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!topFolder.IsValid()) {
        words = "The top of the mount '" + top + "' cannot be read: " + _ErrnoText(errno) + ".";
        return false;
    }
    std::string sharedWords;
    StFileDescriptor shared;
    if (_OpenSharedTrash(topFolder.Get(), base + "/.Trash", shared, sharedWords) &&
        _PrepareTopTrash(shared.Get(), uid, base + "/.Trash/" + uid, out, sharedWords))
        return true;
    if (_PrepareTopTrash(topFolder.Get(), ".Trash-" + uid, base + "/.Trash-" + uid, out, words))
        return true;
    if (!sharedWords.empty())
        words = sharedWords + " " + words;
    return false;
}

// The longest name an item and its record may have in the Trash whose info/
// is open as info: the record's name adds its extension.
size_t _LongestTrashName(int info)
{
    long longest = ::fpathconf(info, _PC_NAME_MAX);
    if (longest <= 0)
        longest = NAME_MAX;
    // A file system that leaves next to no room still gets names of a few
    // bytes: the creation of the record then says what it refuses.
    const size_t extension = sizeof(kRecordExtension) - 1;
    return static_cast<size_t>(longest) > extension + 8 ? static_cast<size_t>(longest) - extension : 8;
}

// The name of the item in the Trash at this attempt: name, then name.2,
// name.3... A name that leaves no room for its record's extension is cut, its
// extension kept so that it is still seen for what it is: the record keeps
// the original path. The cut keeps whole bytes and splits no UTF-8 character,
// and always leaves a stem: a name cut back to its suffix would be hidden and
// tell nothing of the item.
std::string _TrashName(const std::string& name, int attempt, size_t longest)
{
    // Appended, not "." + the number: g++ 12 at -O3 takes that for an
    // overlapping copy (-Wrestrict).
    std::string suffix;
    if (attempt != 1)
        suffix.append(".").append(std::to_string(attempt));
    if (name.size() + suffix.size() <= longest)
        return name + suffix;
    std::string::size_type dot = name.find_last_of('.');
    std::string extension =
        dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : std::string();
    if (suffix.size() + extension.size() >= longest)
        extension.clear();
    // The stem is longer than its room: the name is too long with its suffix.
    size_t room = longest - suffix.size() - extension.size();
    size_t cut = VStringFormatter::Utf8PrefixLength(name.data(), room);
    if (cut == 0 && !extension.empty()) {
        extension.clear();
        room = longest - suffix.size();
        cut = VStringFormatter::Utf8PrefixLength(name.data(), room);
    }
    // One character longer than all the room: its first bytes still stand
    // for it.
    if (cut == 0)
        cut = room;
    return name.substr(0, cut) + suffix + extension;
}

// A record a stopped move may have brought to info/: its name there, the
// identity it bore, and whether its name alone must stand in for that
// identity (a record renamed into info/ on a mount that gives new numbers
// at each mount).
struct RecordMark {
    std::string record;
    ItemIdentity identity;
    bool byName = false;
};

// The records a stopped move may have brought to info/, read from its run
// folder in the Trash folder: each mark its journal names as its making
// (see _PutRecord). A mark still inside was linked into info/, or never
// left: its record is the one of its very inode, as numbered now. A mark
// gone from inside was renamed into info/: its record bears the identity
// the journal names, or, where names stand in, its name.
// Each record's name is judged once, whatever number of lines name it, so
// that the clearing costs what the journal's lines cost: a journal is
// input, which anyone who may write the Trash folder's mount may plant
// (exFAT). A move's journal holds at most one claim in force on a record's
// name: the mark is made never replacing, and deleted or journaled as left
// before the move takes another name. So the claim written last on the
// name is the one that counts for a mark gone from inside (the claims
// before it were no move's, and name no record a move brought there); a
// mark still inside is judged by its identity (JournalState::Judge).
std::vector<RecordMark> _RecordMarks(const StRunFolder& stopped, bool namesStandIn)
{
    const JournalState& state = stopped.State();
    const size_t extension = sizeof(kRecordExtension) - 1;
    std::vector<RecordMark> marks;
    for (auto first = state.claims.begin(); first != state.claims.end();) {
        const std::string& name = first->first;
        const auto end = state.claims.upper_bound(name);
        const JournalClaim& latest = std::prev(end)->second;
        first = end;
        if (name.size() <= extension || name.compare(name.size() - extension, extension, kRecordExtension) != 0)
            continue;
        ItemIdentity inside;
        if (IdentityAt(stopped.Get(), name.c_str(), inside) != 0) {
            if (latest.act == JournalAct::kBuilt)
                marks.push_back({name, latest.identity, namesStandIn});
            continue;
        }
        const JournalClaim* judged = state.Judge(name, inside, namesStandIn);
        if (judged != nullptr && judged->act == JournalAct::kBuilt)
            marks.push_back({name, inside, false});
    }
    return marks;
}

// True when the record name in info/ is the one mark names: a regular
// file of this user, of the mark's identity (or, where names stand in,
// any).
bool _IsMarkedRecord(int info, const RecordMark& mark)
{
    struct stat st;
    ItemIdentity at;
    return ::fstatat(info, mark.record.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == ::geteuid() && IdentityAt(info, mark.record.c_str(), at) == 0 &&
           (mark.byName || SameItemOnOneMount(mark.identity, at));
}

// Removes from trash the records named by marks (_RecordMarks) whose item
// never took its name in files/: each would list an item that is not there.
// marks names each record once: a few looks and one removal for each.
// Only the record the stopped move brought there goes: one another move
// made at that name since, whose item may be on its way, stays, and so does
// a record whose item is there. A mark that no longer stands in stopped
// (renamed into info/) is journaled as left there once its case is decided
// (its item arrived, its record is gone or removed now), so that no later
// clearing takes another move's record at that name for it: the stopped
// move, locked out, never brings that record back.
void _RemoveStrayRecords(const TrashFolder& trash, StRunFolder& stopped, const std::vector<RecordMark>& marks)
{
    const size_t extension = sizeof(kRecordExtension) - 1;
    auto absent = [](int dir, const std::string& name) {
        return ::faccessat(dir, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    };
    for (const RecordMark& mark : marks) {
        const std::string item = mark.record.substr(0, mark.record.size() - extension);
        const int info = trash.info.Get();
        bool decided = ::faccessat(trash.files.Get(), item.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
        if (!decided && absent(trash.files.Get(), item))
            decided = absent(info, mark.record) ||
                      (_IsMarkedRecord(info, mark) && ::unlinkat(info, mark.record.c_str(), 0) == 0);
        if (decided && absent(stopped.Get(), mark.record))
            stopped.NoteLeft(mark.record);
    }
}

// Clears what stopped moves into trash left in its folder, with own, a run
// folder just made there, telling which run folders are this user's: each
// stopped move's run folder there, whose journal names what it made (a copy
// being built, deleted: no copy stays hidden, none is kept twice; the marks
// of its records), and the records it made whose item never took its name
// in files/. Those records go first, while the marks that name them are
// still there: a stop between leaves the marks for the next clearing.
void _ClearTrashFolder(const TrashFolder& trash, const StRunFolder* own)
{
    StoppedRunClearing how;
    how.takes = [&](StRunFolder& stopped) {
        _RemoveStrayRecords(trash, stopped, _RecordMarks(stopped, !stopped.KeepsOwners()));
        return true;
    };
    ClearStoppedRuns(trash.folder.Get(), own, how);
}

// Takes the mark of recordName away, once its record is whole in info/
// with its item, or gone again: deleted inside, or, renamed into info/,
// journaled as left.
void _Unmark(StRunFolder& marks, const std::string& recordName)
{
    if (marks.Delete(recordName) == ENOENT)
        marks.NoteLeft(recordName);
}

// Takes the record recordName out of info/ again, when it is the one its
// mark in marks names, and the mark with it.
void _TakeRecordBack(const TrashFolder& trash, StRunFolder& marks, const std::string& recordName)
{
    const std::vector<RecordMark> mine = _RecordMarks(marks, false);
    for (const RecordMark& mark : mine)
        if (mark.record == recordName && _IsMarkedRecord(trash.info.Get(), mark))
            ::unlinkat(trash.info.Get(), recordName.c_str(), 0);
    _Unmark(marks, recordName);
}

// How long a move waits for the lock of a Trash folder that another move
// holds: longer than a move holds it for a name or two (a record written and
// flushed, two renames; a Trash full of items of one name takes one such try
// for each), short enough that a holder that never lets go (anyone who may
// open the folder may flock it: every user who may read an exFAT mount's
// Trash) fails the move rather than hanging it. Once a wait ran out for a
// folder, this process tries it once (StTrashLock).
constexpr long kTrashLockWaitMs = 10000;

// The lock of a Trash folder: flock of the folder itself, through a
// description of this move's own, held from the choice of an item's name in
// the Trash until the item arrived in files/. Where the mount has no rename
// that never replaces and no links (FUSE FAT, exFAT), a record and an item
// take their names there by a look and a plain rename, which replaces what
// another move put there between the two; under this lock no other move of
// this toolbox's acts between them. Other programs take no such lock. A
// stop lets it go with the process; what the move left is the next
// clearing's (_ClearTrashFolder). It is not the folder lock of the Trash
// folder (FolderLock.h) that clearings take without waiting: a move takes
// no other lock while it holds this one, and no clearing waits for it.
class StTrashLock {
public:
    // Takes the lock of the Trash folder open at folder, waiting (bounded,
    // kTrashLockWaitMs) while another description holds it. 0 when held;
    // EBUSY, not held, when the other hold outlasted the wait; any other
    // errno, not held, where the lock cannot be had (a file system that
    // refuses flock, a folder it cannot reopen): the caller then takes only
    // names that never replace. Asks the seam for kLock before each flock.
    int Take(int folder)
    {
        StFileDescriptor fd(RetryOnEINTR([&] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
        struct stat st;
        if (!fd.IsValid() || ::fstat(fd.Get(), &st) != 0)
            return errno;
        // A folder whose lock outlasted a whole wait in this process is
        // tried once: a clearing of many items waits the bound once, not
        // for each.
        const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
        bool stuck = false;
        {
            std::lock_guard<std::mutex> hold(sStuckMutex);
            stuck = sStuck.count(key) != 0;
        }
        struct timespec start;
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        useconds_t pause = 1000;
        for (;;) {
            int err = FaultSeam::Check(FaultOperation::kLock);
            if (err == 0 && RetryOnEINTR([&] { return ::flock(fd.Get(), LOCK_EX | LOCK_NB); }) != 0)
                err = errno;
            if (err == 0) {
                fFD.Reset(fd.Release());
                std::lock_guard<std::mutex> hold(sStuckMutex);
                sStuck.erase(key);
                return 0;
            }
            if (err != EWOULDBLOCK)
                return err;
            struct timespec now;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            if (stuck ||
                (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >= kTrashLockWaitMs) {
                std::lock_guard<std::mutex> hold(sStuckMutex);
                sStuck.insert(key);
                return EBUSY;
            }
            ::usleep(pause);
            pause = pause < 50000 ? pause * 2 : pause;
        }
    }
    bool IsHeld() const { return fFD.IsValid(); }
    // Lets go of the lock (closing the description frees it).
    void Release() { fFD.Reset(); }

private:
    static std::mutex sStuckMutex;
    static std::set<std::pair<dev_t, ino_t>> sStuck;
    StFileDescriptor fFD;
};
std::mutex StTrashLock::sStuckMutex;
std::set<std::pair<dev_t, ino_t>> StTrashLock::sStuck;

// The plain rename of from in fromDir to to in toDir after a look that
// finds nothing at to: EEXIST when something stands there. For a mount with
// no rename that never replaces, under the Trash folder's lock.
int _LookAndRename(int fromDir, const std::string& from, int toDir, const std::string& to)
{
    struct stat st;
    if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
}

// Renames the mark recordName from marks into the info/ of trash, never
// replacing: by the rename that never replaces; where the mount refuses it,
// by a look and a plain rename under lock, else ENOLCK. Asks the seam for
// kRename (and kRenameFlag).
int _RenameMarkIntoInfo(const TrashFolder& trash, const StRunFolder& marks, const std::string& recordName,
                        const StTrashLock& lock)
{
    if (int err = FaultSeam::Check(FaultOperation::kRename))
        return err;
    const int err =
        RenameWithFlag(marks.Get(), recordName.c_str(), trash.info.Get(), recordName.c_str(), RENAME_NOREPLACE);
    if (RenameFlagRefused(err) && lock.IsHeld())
        return _LookAndRename(marks.Get(), recordName, trash.info.Get(), recordName);
    return RenameFlagRefused(err) ? ENOLCK : err;
}

// Brings text, whole, to the name recordName in the info/ of trash: the
// mark, a file of that name inside the run folder marks in the Trash
// folder, is made empty and journaled as the run's making before its first
// byte, then written and flushed, then linked into info/, or, where the
// mount has no links (FAT, exFAT), renamed there; neither ever replaces:
// the rename, where the mount refuses the one that never replaces, is a
// look and a plain rename, only under lock (StTrashLock), else ENOLCK.
// So info/ only ever holds whole records, and the journal names the one
// this move brought there: as the mark's inode, or by the identity it had
// (its name, where names stand in) once it left by a rename. 0; EEXIST,
// the mark gone again, when info/ holds that name; or errno. Asks the
// seam for kCreate for the mark and again for its link; the rename asks
// for kRename (and kRenameFlag). linked tells whether the record took its
// name by a link.
int _PutRecord(const TrashFolder& trash, StRunFolder& marks, const std::string& recordName, const std::string& text,
               const StTrashLock& lock, bool& linked)
{
    linked = false;
    if (int err = marks.BuildFile(recordName))
        return err;
    StFileDescriptor fd(RetryOnEINTR(
        [&] { return ::openat(marks.Get(), recordName.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC); }));
    int err = fd.IsValid() ? 0 : errno;
    if (err == 0) {
        const ssize_t written = RetryOnEINTR([&] { return ::write(fd.Get(), text.data(), text.size()); });
        err = written == static_cast<ssize_t>(text.size()) ? 0 : written < 0 ? errno : ENOSPC;
    }
    if (err == 0)
        err = FlushOpenItem(fd.Get());
    fd.Reset();
    if (err == 0)
        err = FaultSeam::Check(FaultOperation::kCreate);
    if (err == 0 && ::linkat(marks.Get(), recordName.c_str(), trash.info.Get(), recordName.c_str(), 0) != 0) {
        err = errno;
        if (err == EPERM || err == ENOSYS || err == EOPNOTSUPP)
            err = _RenameMarkIntoInfo(trash, marks, recordName, lock);
    } else if (err == 0) {
        linked = true;
    }
    if (err != 0)
        _Unmark(marks, recordName);
    return err;
}

// Moves the item fromName of the folder fromDir into the Trash folder trash
// as files/<name> (name made unique, or shortened), after bringing its
// record info/<name>.trashinfo, with recordedPath, whole to its name
// (_PutRecord, through marks, a run folder of this move's in the Trash
// folder, which cleared what stopped moves left there: _ClearTrashFolder).
// Both go through the descriptors of trash, never by its path, and the
// item moves by its name in fromDir. From the choice of a name until the
// item arrived, the move holds the Trash folder's lock (StTrashLock), under
// which, where the mount has no rename that never replaces, the record and
// the item take their names by a look and a plain rename. Where the lock
// cannot be had, the record takes its name by a link or the rename that
// never replaces, and the item by that rename, or, after a linked record
// (which no move of this toolbox's takes from it, nor its item's name), by
// a look and a plain rename; otherwise the move fails with ENOLCK (words),
// never replacing. EBUSY (words) when another move held the lock past the
// wait. The rename's errno as it is (EXDEV
// included); ENOTSUP when no record can be made. arriving, when given, is
// the identity of the item meant: another that took its name meanwhile
// goes back to it untouched, and the move fails with ESTALE. With flush,
// both names are on the disk once the item arrived. A stop before the item
// arrived leaves a record that the next move into that Trash knows, by its
// mark, for one of this user's stopped moves. arrived is called once the
// item has arrived, before anything else can stop the move. The move asks
// the fault seam for kRename, and the lock for kLock.
int _MoveIntoTrashMarked(const TrashFolder& trash, int fromDir, const std::string& fromName,
                         const ItemIdentity* arriving, const std::string& recordedPath, const std::string& name,
                         bool flush, std::string* outTrashedPath, std::string& words, StRunFolder& marks,
                         const std::function<void()>& arrived = {})
{
    char date[32];
    time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
    const std::string record = "[Trash Info]\nPath=" + _EncodePath(recordedPath) + "\nDeletionDate=" + date + "\n";
    const size_t longest = _LongestTrashName(trash.info.Get());
    const int files = trash.files.Get();

    StTrashLock lock;
    const int locked = lock.Take(trash.folder.Get());
    if (locked == EBUSY) {
        words = "The Trash '" + trash.path + "' is held by another move of an item into it: it was not free within " +
                std::to_string(kTrashLockWaitMs / 1000) + " seconds.";
        return EBUSY;
    }
    // Where neither the lock nor a rename that never replaces can be had.
    auto unsafe = [&] {
        words = "The Trash '" + trash.path + "' cannot take '" + recordedPath +
                "' without the risk of replacing what another move puts there: its mount has no rename that never " +
                "replaces, and its lock cannot be had: " + _ErrnoText(locked) + ".";
        return ENOLCK;
    };
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string candidate = _TrashName(name, attempt, longest);
        const std::string recordName = candidate + kRecordExtension;
        bool linked = false;
        int err = _PutRecord(trash, marks, recordName, record, lock, linked);
        if (err == EEXIST)
            continue;
        if (err == ENOLCK && !lock.IsHeld())
            return unsafe();
        if (err != 0) {
            words = "The Trash '" + trash.path + "' cannot keep a record of '" + recordedPath + "': " +
                    _ErrnoText(err) + ".";
            return ENOTSUP;
        }
        struct stat existing;
        if (::fstatat(files, candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            // A stray item without its record: leave it and take another name.
            _TakeRecordBack(trash, marks, recordName);
            continue;
        }
        // The look just made is the one before a plain rename: under the
        // lock, or after a linked record, no move of this toolbox's puts
        // an item at that name meanwhile.
        err = FaultSeam::Check(FaultOperation::kRename);
        if (err == 0 &&
            ::renameat2(fromDir, fromName.c_str(), files, candidate.c_str(), RENAME_NOREPLACE) != 0) {
            err = errno;
            if (RenameFlagRefused(err) && (lock.IsHeld() || linked))
                err = ::renameat(fromDir, fromName.c_str(), files, candidate.c_str()) == 0 ? 0 : errno;
            else if (RenameFlagRefused(err))
                err = ENOLCK;
        }
        if (err != 0) {
            _TakeRecordBack(trash, marks, recordName);
            return err == ENOLCK ? unsafe() : err;
        }
        ItemIdentity arrivedAs;
        if (arriving != nullptr &&
            (IdentityAt(files, candidate.c_str(), arrivedAs) != 0 || !SameIdentity(arrivedAs, *arriving))) {
            // Put at the name after the item was looked at: somebody's own,
            // which goes back where it stood.
            if (::renameat2(files, candidate.c_str(), fromDir, fromName.c_str(), RENAME_NOREPLACE) == 0)
                _TakeRecordBack(trash, marks, recordName);
            else
                _Unmark(marks, recordName);
            return ESTALE;
        }
        if (arrived)
            arrived();
        _Unmark(marks, recordName);
        lock.Release();
        const std::string target = trash.path + "/files/" + candidate;
        if (outTrashedPath)
            *outTrashedPath = target;
        if (flush) {
            err = FlushOpenItem(trash.info.Get());
            if (err == 0)
                err = FlushOpenItem(files);
            if (err != 0) {
                words = "'" + target + "' may not be kept on the disk: " + _ErrnoText(err) + ".";
                return err;
            }
        }
        return 0;
    }
    return EEXIST;
}

// _MoveIntoTrashMarked, for an item that moves by a rename: its marks go
// into a run folder made in the Trash folder for this move, removed after.
// Without one, no record could be told from a stopped move's: the move
// fails (ENOTSUP, words), and the item stays.
int _MoveIntoTrash(const TrashFolder& trash, int fromDir, const std::string& fromName, const ItemIdentity* arriving,
                   const std::string& recordedPath, const std::string& name, std::string* outTrashedPath,
                   std::string& words)
{
    StRunFolder marks;
    if (int err = marks.Make(trash.folder.Get(), name, kTrashWork)) {
        words = "The Trash '" + trash.path + "' cannot keep a record of '" + recordedPath + "': " +
                _ErrnoText(err) + ".";
        return ENOTSUP;
    }
    _ClearTrashFolder(trash, &marks);
    const int err = _MoveIntoTrashMarked(trash, fromDir, fromName, arriving, recordedPath, name, false,
                                         outTrashedPath, words, marks);
    marks.Remove();
    return err;
}
// 0 when an item (whose own status is st) can be removed from the open
// folder dirFD as far as the folder's mount and permissions tell (a folder
// of this user that is not writable counts: the forced deletion opens it for
// the duration); else the errno its removal would meet.
int _CanLeaveItsFolder(int dirFD, const struct stat& st)
{
    struct statvfs volume;
    if (::fstatvfs(dirFD, &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0)
        return EROFS;
    struct stat folder;
    if (::fstat(dirFD, &folder) != 0)
        return errno;
    const uid_t user = ::geteuid();
    if (folder.st_uid != user && ::faccessat(dirFD, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return errno;
    if ((folder.st_mode & S_ISVTX) != 0 && user != 0 && st.st_uid != user && folder.st_uid != user)
        return EPERM;
    return 0;
}

// Takes the copy that went into the Trash as files/<name> out of it again,
// with its record: the item it was made of stays where it was. False when
// something of it stays in the Trash.
bool _TakeCopyOutOfTrash(const TrashFolder& trash, const std::string& name)
{
    const int err = ForceDeleteItemAt(trash.files.Get(), name.c_str()).error;
    if (err != 0 && err != ENOENT)
        return false;
    ::unlinkat(trash.info.Get(), (name + kRecordExtension).c_str(), 0);
    return true;
}

// Copies the item open as itemFD (O_PATH, not following a link; st its
// status) as the new item toName inside the run folder work, and flushes
// the copy. What is copied is what was opened: a folder and a file are
// reached again through the descriptor, never by a name that somebody may
// have given to another item since. A folder or a file is journaled as the
// run's own making while still empty; a link or a node, made whole in one
// step, right after. failure.item names an item inside a folder that could
// not be read or copied. What a failure leaves inside is the caller's to
// delete.
FolderCopyFailure _CopyOpenItem(int itemFD, const struct stat& st, StRunFolder& work, const char* toName)
{
    FolderCopyFailure failure;
    const int toDir = work.Get();
    const std::string self = PathThroughDescriptor(itemFD);
    auto made = [&] { return work.NoteBuilt(toName); };
    if (S_ISDIR(st.st_mode)) {
        StFileDescriptor from(RetryOnEINTR([&] { return ::open(self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
        if (!from.IsValid()) {
            failure.error = errno;
            failure.onSource = failure.isFolder = true;
            return failure;
        }
        failure = CopyFolderIntoWork(from.Get(), work, toName);
        if (failure.error == 0)
            failure.error = FlushTreeAt(toDir, toName);
        return failure;
    }
    FileOpResult result;
    if (S_ISREG(st.st_mode)) {
        StFileDescriptor source(RetryOnEINTR([&] { return ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); }));
        struct stat now;
        if (!source.IsValid() || ::fstat(source.Get(), &now) != 0)
            result = {errno, true};
        else
            result = CopyRegularFileAt(source.Get(), now, toDir, toName, nullptr, made);
    } else if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(static_cast<size_t>(st.st_size) + 2);
        const ssize_t n = ::readlinkat(itemFD, "", target.data(), target.size() - 1);
        if (n < 0) {
            result = {errno, true};
        } else if (int err = FaultSeam::Check(FaultOperation::kCopy)) {
            result = {err, false};
        } else {
            target[static_cast<size_t>(n)] = 0;
            if (::symlinkat(target.data(), toDir, toName) != 0) {
                result = {errno, false};
            } else if (int err = made()) {
                result = {err, false};
            } else {
                KeepCopiedOwner(toDir, toName, st);
                struct timespec times[2] = {st.st_atim, st.st_mtim};
                ::utimensat(toDir, toName, times, AT_SYMLINK_NOFOLLOW);
            }
        }
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        result = CopyNodeAt(st, toDir, toName, made);
    } else {
        result = {ENOTSUP, true};
    }
    failure.error = result.error;
    failure.onSource = result.onSource;
    if (failure.error == 0)
        failure.error = FlushItemAt(toDir, toName);
    return failure;
}

// The name inside its run folder of a copy being built in a Trash folder.
constexpr char kCopyName[] = "copy";

// The words' path of what ForceDeleteItemAt named (a path through dirFD's
// descriptor to removedName, or below it), as if it stood at shown.
std::string _ShownInner(const std::string& failed, int dirFD, const std::string& removedName, const std::string& shown)
{
    const std::string through = PathThroughDescriptor(dirFD, removedName);
    if (failed.size() > through.size() && failed.compare(0, through.size(), through) == 0 &&
        failed[through.size()] == '/')
        return shown + failed.substr(through.size());
    return {};
}

// Trashes the item name of the folder dirFD (open as itemFD, of status st
// and identity), which lies on another mount than the home Trash home
// (prepared), into that Trash by a copy (see the top of this file): built
// from the descriptor inside a run folder of the Trash folder, moved into
// files/ after its record once whole and flushed, and only then is the item
// removed through dirFD, when the item at its name is still the one copied.
// work, when given, is the run folder dirFD is: the moment the copy takes
// its name in files/, its journal says that the item is the run's to delete
// (a removal stopped half-way is then finished by a clearing, rule 2). A
// copy that fails is removed and the item stays; a removal that fails part
// way leaves the whole copy in the Trash (outCopied true), and words say
// what is left. Another item put at the name meanwhile is not removed: the
// copy leaves the Trash again, and the move fails (ECANCELED). shown is the
// path the record names and the words use, trashName the name in the Trash.
int _CopyIntoHomeTrash(const TrashFolder& home, int dirFD, const std::string& name, int itemFD, const struct stat& st,
                       const ItemIdentity& identity, const std::string& shown, const std::string& trashName,
                       std::string* outTrashedPath, bool& outCopied, std::string& words, StRunFolder* work)
{
    const std::string& trash = home.path;
    outCopied = false;
    // An item that could not be removed afterwards is not copied: the Trash
    // would hold a second one.
    if (int err = _CanLeaveItsFolder(dirFD, st)) {
        words = "'" + shown + "' cannot leave its folder: " + _ErrnoText(err) + ".";
        return err;
    }
    std::string trashed;
    {
        StRunFolder copy;
        int err = copy.Make(home.folder.Get(), trashName, kTrashWork);
        // The item inside a folder that could not be read or copied, if any.
        std::string failed;
        if (err == 0) {
            _ClearTrashFolder(home, &copy);
            const FolderCopyFailure failure = _CopyOpenItem(itemFD, st, copy, kCopyName);
            err = failure.error;
            if (err != 0 && !failure.item.empty())
                failed =
                    "'" + shown + "/" + failure.item + "' cannot be " + (failure.onSource ? "read" : "copied") + ": ";
        }
        // A stop between the copy's arrival and this line leaves the item
        // held: put back, it gets a second copy, which is better than a lost
        // item.
        auto arrived = [&] {
            if (work != nullptr)
                work->NoteBuilt(name, identity);
        };
        if (err == 0)
            err = _MoveIntoTrashMarked(home, copy.Get(), kCopyName, nullptr, shown, trashName, true, &trashed, words,
                                       copy, arrived);
        if (err != 0) {
            if (words.empty())
                words = "The home Trash '" + trash + "' cannot take a copy of '" + shown + "': " + failed +
                        _ErrnoText(err) + ".";
            if (copy.IsMade())
                copy.Delete(kCopyName);
        }
        if (copy.IsMade())
            copy.Remove();
        if (err != 0)
            return err;
    }
    outCopied = true;
    if (outTrashedPath)
        *outTrashedPath = trashed;
    // Only the item copied goes, compared through the descriptor its tree is
    // deleted from: whoever may rename in its folder may have put another
    // item at its name since the copy.
    ForceDeleteResult removal = ForceDeleteItemAt(dirFD, name.c_str(), &identity);
    if (removal.error == ENOENT)
        removal.error = ESTALE;
    const int err = removal.error;
    if (err == 0 && work != nullptr)
        work->NoteLeft(name);
    // What stands there is not what was copied, and nothing of it was
    // removed: the copy this made leaves the Trash, since the item copied is
    // still wherever it was moved to.
    if (err == ESTALE && removal.item.empty()) {
        const std::string base = trashed.substr(trashed.find_last_of('/') + 1);
        outCopied = !_TakeCopyOutOfTrash(home, base);
        if (outTrashedPath && !outCopied)
            outTrashedPath->clear();
        struct stat there;
        if (::fstatat(dirFD, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            words = "'" + shown + "' left its place while it was moved to the Trash: " +
                    (outCopied ? "the copy at '" + trashed + "' stays." : "the copy left the Trash again.");
        else
            words = "'" + shown + "' was replaced by another item while it was copied into the Trash: that item " +
                    "stays " +
                    (outCopied ? "and so does the copy at '" + trashed + "'." : "and the copy left the Trash again.");
        return ECANCELED;
    }
    if (err != 0) {
        // The item inside it whose removal failed, by the path it stands at
        // for its owner (a caller that holds it in a run folder puts what is
        // left back at its name).
        std::string inner = _ShownInner(removal.item, dirFD, name, shown);
        if (!inner.empty())
            inner = "'" + inner + "' cannot be removed: ";
        words = "The whole of '" + shown + "' is in the Trash as '" + trashed +
                "', but what could not be removed stays at '" + shown + "': " + inner + _ErrnoText(err) + ".";
    }
    return err;
}
// The words for an item that another took the place of between its look and
// its move.
std::string _SwappedWords(const std::string& shown)
{
    return "'" + shown + "' was replaced by another item before it went to the Trash: that item stays.";
}

// The words for a rename into the Trash folder trash that the system
// refused as one across mounts (EXDEV), from the folder of the item shown,
// which lies on the mount itemMount (empty when unknown): the two mounts
// when they are in fact different, otherwise that the refusal came although
// both lie on one mount.
std::string _CrossMountWords(const std::string& trash, const std::string& shown, const std::string& itemMount)
{
    std::string trashMount;
    if (!itemMount.empty() && platform::MountTable::GetMountPointOfPath(trash.c_str(), trashMount) &&
        trashMount != itemMount)
        return "The Trash folder '" + trash + "' lies on the mount '" + trashMount + "', another than the mount '" +
               itemMount + "' of '" + shown + "'.";
    return "'" + shown + "' could not be renamed into the Trash folder '" + trash + "' (" + _ErrnoText(EXDEV) +
           ")" + (itemMount.empty() ? std::string(".") : ", though both lie on the mount '" + itemMount + "'.");
}

// Moves the item name of the open folder dirFD to the Trash of the mount
// dirFD lies on (MoveItemToTrashAt), with words always at hand. shown is the
// path the home Trash records and the words name; topShown the one a Trash
// at the top of the mount records below its top (shown with its links
// resolved). road kCopy skips the renames and copies into the home Trash.
// work, when given, is the run folder dirFD is (see _CopyIntoHomeTrash).
int _MoveItemToTrashAt(int dirFD, const std::string& name, const std::string& shown, const std::string& topShown,
                       const ItemIdentity* expected, std::string* outTrashedPath, std::string& words,
                       TrashRoad road = TrashRoad::kAny, StRunFolder* work = nullptr)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return EINVAL;
    StFileDescriptor itemFD(
        RetryOnEINTR([&] { return ::openat(dirFD, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    if (!itemFD.IsValid())
        return errno;
    struct stat st, folderStat;
    ItemIdentity identity;
    if (::fstat(itemFD.Get(), &st) != 0 || ::fstat(dirFD, &folderStat) != 0)
        return errno;
    if (int err = IdentityOfOpenItem(itemFD.Get(), identity))
        return err;
    if (expected != nullptr && !SameIdentity(identity, *expected)) {
        words = "'" + shown + "' is not the item that was to go to the Trash: it stays.";
        return ESTALE;
    }
    const std::string trashName = shown.substr(shown.find_last_of('/') + 1);

    // The item lies on the mount of its folder (the item itself may be a
    // link). A bind mount shares its device with the mount it shows, yet a
    // rename between the two fails: the device alone cannot tell them apart.
    std::string folder;
    if (int err = GetPathOfDescriptor(dirFD, folder))
        return err;
    std::string mount;
    const bool mountKnown = platform::MountTable::GetMountPointOfPath(folder.c_str(), mount);

    // The home Trash serves the mount it lies on.
    const std::string home = HomeTrashFolder();
    std::string homeWords;
    TrashFolder homeTrash;
    bool homeUsable = false;
    if (home.empty())
        homeWords = "No home Trash is known: neither XDG_DATA_HOME nor HOME names a folder.";
    else
        homeUsable = _PrepareHomeTrash(home, homeTrash, homeWords);
    if (homeUsable && road == TrashRoad::kCopy) {
        bool copied = false;
        return _CopyIntoHomeTrash(homeTrash, dirFD, name, itemFD.Get(), st, identity, shown, trashName,
                                  outTrashedPath, copied, words, work);
    }
    if (road == TrashRoad::kCopy) {
        words = homeWords;
        return ENOTSUP;
    }
    // An item on the home Trash's own file system goes into that Trash: by
    // a rename where it shares its mount, else by a copy (from another mount
    // of that file system, a bind mount, or where the rename was refused
    // across mounts after all). No Trash is made for it at the top of its
    // mount, where nobody would look for it (a newly made /.Trash-<uid>).
    bool homeFileSystem = false;
    std::string topWords;
    if (homeUsable) {
        std::string homeMount;
        struct stat homeStat;
        homeFileSystem = ::fstat(homeTrash.files.Get(), &homeStat) == 0 && homeStat.st_dev == folderStat.st_dev;
        const bool sameMount = mountKnown ? platform::MountTable::GetMountPointOfPath(home.c_str(), homeMount) &&
                                                homeMount == mount
                                          : homeFileSystem;
        if (sameMount) {
            int err = _MoveIntoTrash(homeTrash, dirFD, name, &identity, shown, trashName, outTrashedPath, words);
            if (err == ESTALE && words.empty())
                words = _SwappedWords(shown);
            if (err != EXDEV)
                return err;
            words.clear();
            topWords = _CrossMountWords(homeTrash.path, shown, mountKnown ? mount : std::string());
        }
    }

    // Any other mount has its own Trash at its top, where the item is
    // recorded by its path below that top (or in full, when it names a path
    // elsewhere).
    const std::string top =
        mountKnown ? mount : _TopOfMount((folder == "/" ? std::string() : folder) + "/" + name, folderStat.st_dev);
    TrashFolder trash;
    if (!homeFileSystem && _TopTrash(top, trash, topWords)) {
        std::string recordedPath = topShown;
        if (top == "/" && topShown.size() > 1)
            recordedPath = topShown.substr(1);
        else if (topShown.size() > top.size() + 1 && topShown.compare(0, top.size(), top) == 0 &&
                 topShown[top.size()] == '/')
            recordedPath = topShown.substr(top.size() + 1);
        int err = _MoveIntoTrash(trash, dirFD, name, &identity, recordedPath, trashName, outTrashedPath, words);
        if (err == ESTALE && words.empty())
            words = _SwappedWords(shown);
        if (err != EXDEV)
            return err;
        words.clear();
        topWords = _CrossMountWords(trash.path, shown, mountKnown ? mount : std::string());
    }

    // No Trash on the item's mount: the home Trash takes a copy, unless the
    // caller asked for a rename alone.
    if (!homeUsable || road == TrashRoad::kRename) {
        words = (topWords.empty() ? "" : topWords + " ") +
                (road == TrashRoad::kRename ? "No Trash on its mount takes it by a rename." : homeWords);
        return ENOTSUP;
    }
    bool copied = false;
    int err = _CopyIntoHomeTrash(homeTrash, dirFD, name, itemFD.Get(), st, identity, shown, trashName, outTrashedPath,
                                 copied, words, work);
    // A copy that could not be made: why the item's own mount could not take
    // it either.
    if (err != 0 && !copied && !topWords.empty())
        words = topWords + " " + words;
    return err;
}

// The path of shown with the links among its folders resolved, as a Trash
// at the top of a mount records it; shown itself when its folder cannot be
// resolved.
std::string _ResolvedShownPath(const std::string& shown)
{
    char resolved[PATH_MAX];
    if (::realpath(ParentOf(shown).c_str(), resolved) == nullptr)
        return shown;
    const std::string folder(resolved);
    return (folder == "/" ? std::string() : folder) + "/" + shown.substr(shown.find_last_of('/') + 1);
}

// The name inside its run folder of an item on its way to the Trash.
constexpr char kHeldName[] = "item";

// Removes the records that stopped moves of items of the open folder
// folderFD left without their item in this user's Trash folders that exist
// (none is made): the home Trash, and the Trash at the top of the folder's
// mount (_ClearTrashFolder).
void _ClearStoppedMovesRecords(int folderFD)
{
    TrashFolder home, top;
    std::string unused;
    const std::string homePath = HomeTrashFolder();
    if (!homePath.empty() && ::faccessat(AT_FDCWD, homePath.c_str(), F_OK, 0) == 0 &&
        _PrepareHomeTrash(homePath, home, unused))
        _ClearTrashFolder(home, nullptr);
    std::string folder, mount;
    if (GetPathOfDescriptor(folderFD, folder) != 0 || !platform::MountTable::GetMountPointOfPath(folder.c_str(), mount))
        return;
    StFileDescriptor topFolder(RetryOnEINTR([&] { return ::open(mount.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!topFolder.IsValid())
        return;
    // Looked for through the descriptors the Trash is opened by (as
    // _TopTrash opens it), and prepared only where it stands: a move made
    // it, and nothing is made here.
    const std::string base = mount == "/" ? std::string() : mount;
    const std::string uid = std::to_string(::getuid());
    auto present = [](int dir, const std::string& name) {
        return ::faccessat(dir, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    };
    StFileDescriptor shared;
    const bool found =
        (_OpenSharedTrash(topFolder.Get(), base + "/.Trash", shared, unused) && present(shared.Get(), uid) &&
         _PrepareTopTrash(shared.Get(), uid, base + "/.Trash/" + uid, top, unused)) ||
        (present(topFolder.Get(), ".Trash-" + uid) &&
         _PrepareTopTrash(topFolder.Get(), ".Trash-" + uid, base + "/.Trash-" + uid, top, unused));
    if (found && top.path != home.path)
        _ClearTrashFolder(top, nullptr);
}

// Clears, before a move of the item name, every stopped run of this user
// in the folder of own (a run folder of this move's, just made there), each
// by its own kind (ClearStoppedRunsWithTrash): a stopped move's held item
// goes back to its empty path (and, when it is name's, on to the Trash with
// the item this move takes), or to the Trash under its own name when
// another item took its path. Where whoever may write the folder may have
// written a journal, a held item goes to a Trash only by a rename on its
// own mount, and never under name, ahead of this move's item: it goes
// beside. True when a held item of a stopped move of
// name went to the Trash (outTrashedPath receives its path; the remains of
// a stopped removal tell no path, and do not count); err receives the
// first failure of such a move, with its words.
bool _FinishStoppedMoves(const StRunFolder& own, const std::string& name, const std::string& item,
                         std::string* outTrashedPath, int& err, std::string& words)
{
    bool finished = false;
    err = 0;
    // A move of name, or one stopped before its journal's work line.
    auto ours = [&](const StRunFolder& stopped) {
        const std::string& work = stopped.State().work;
        return stopped.Target() == name && (work == kTrashWork || work.empty());
    };
    StoppedRunClearing how;
    how.toTrash = [&](StRunFolder& folder, const std::string& inner, const std::string& shownName) {
        // Only by a rename on its own mount (MoveStoppedRunItemToTrash),
        // and never under this move's own name.
        if (!folder.OwnersProve() && shownName == name)
            return EPERM;
        std::string trashed, finishWords;
        const bool mine = ours(folder);
        const int moved = MoveStoppedRunItemToTrash(folder, inner, ParentOf(item) + "/" + shownName,
                                                    mine ? outTrashedPath : &trashed, &finishWords);
        if (moved != 0 && mine && err == 0) {
            err = moved;
            words = finishWords;
        }
        return moved;
    };
    how.cleared = [&](const StRunFolder& stopped, const std::vector<ClearedItem>& done) {
        for (const ClearedItem& cleared : done)
            finished = finished || (ours(stopped) && cleared.rule == ClearRule::kDisposeHeld && cleared.trashed);
    };
    ClearStoppedRunsWithTrash(own.Parent(), ParentOf(item), &own, how);
    return finished;
}

// MoveItemToTrash, with words always at hand. The item first moves into a
// run folder of this move's own in its folder (RunFolder.h), where nobody
// else can swap it, and goes to the Trash from there; where it cannot go, it
// takes its name back. Where no run folder can be made (a folder the user
// may not change, a read-only mount, a mount without locks), the item goes
// from its folder, or fails there as it would.
int _MoveItemToTrash(const char* path, std::string* outTrashedPath, std::string& words)
{
    const std::string item = _AbsolutePath(path);
    const std::string name = item.substr(item.find_last_of('/') + 1);
    char resolved[PATH_MAX];
    if (::realpath(ParentOf(item).c_str(), resolved) == nullptr)
        return errno;
    StFileDescriptor parent(RetryOnEINTR([&] { return ::open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!parent.IsValid())
        return errno;
    const std::string folder(resolved);
    const std::string resolvedItem = (folder == "/" ? std::string() : folder) + "/" + name;

    // The item meant is the one at the path as the move begins.
    ItemIdentity expected;
    int looked = IdentityAt(parent.Get(), name.c_str(), expected);
    if (looked != 0 && looked != ENOENT)
        return looked;
    StRunFolder work;
    if (work.Make(parent.Get(), name, kTrashWork) != 0) {
        if (looked != 0)
            return looked;
        return _MoveItemToTrashAt(parent.Get(), name, item, resolvedItem, &expected, outTrashedPath, words);
    }
    int stoppedErr = 0;
    std::string stoppedWords;
    const bool finished = _FinishStoppedMoves(work, name, item, outTrashedPath, stoppedErr, stoppedWords);
    // An empty path may have had its item put back by that clearing.
    if (looked == ENOENT)
        looked = IdentityAt(parent.Get(), name.c_str(), expected);
    if (int err = looked) {
        work.Remove();
        // Nothing at the path: the item a stopped move took from it is what
        // was meant.
        if (err == ENOENT && (finished || stoppedErr != 0)) {
            words = stoppedWords;
            return stoppedErr;
        }
        return err;
    }
    bool keeps = true;
    int err = S_ISDIR(expected.type) ? work.RenamesKeepFolderContent(keeps) : 0;
    if (err != 0 || !keeps) {
        // Every move of the folder would empty it.
        words = "'" + item + "' stays where it is: " +
                (err != 0 ? "whether its file system keeps a folder's content when it is renamed cannot be told: " +
                                _ErrnoText(err) + "."
                          : std::string("its file system loses a folder's content when it is renamed."));
        work.Remove();
        return err != 0 ? err : ENOTSUP;
    }
    std::string returnedAs;
    err = work.MoveIn(name, kHeldName, expected, false, &returnedAs);
    if (err == ESTALE) {
        words = "'" + item + "' was replaced by another item as it was to go to the Trash: that item stays" +
                (returnedAs.empty() ? std::string(".") : " as '" + ParentOf(item) + "/" + returnedAs + "'.");
        work.Remove();
        return err;
    }
    if (err != 0) {
        // The item cannot move in its own folder (a mount point, a folder
        // the user may not write to...): it fails from there as it would.
        work.Remove();
        return _MoveItemToTrashAt(parent.Get(), name, item, resolvedItem, &expected, outTrashedPath, words,
                                  TrashRoad::kAny, nullptr);
    }
    {
        StWritableForMove writable(work, work.Get(), kHeldName, kHeldName, &expected);
        err = _MoveItemToTrashAt(work.Get(), kHeldName, item, resolvedItem, &expected, outTrashedPath, words,
                                 TrashRoad::kAny, &work);
    }
    if (err != 0 && work.Holds(kHeldName)) {
        // It (or what a failed removal left of it) takes its name back,
        // where its owner looks for it; beside it, under a free name, when
        // another item took the name meanwhile.
        if (work.MoveOut(kHeldName, name) == EEXIST) {
            std::string took;
            if (work.PutBeside(kHeldName, took) == 0)
                words += (words.empty() ? "'" : " '") + item + "' stays as '" + ParentOf(item) + "/" + took +
                         "': another item took its name meanwhile.";
        }
    }
    work.Remove();
    return err;
}

}  // namespace

int MoveItemToTrash(const char* path, std::string* outTrashedPath, std::string* outWords)
{
    std::string words;
    int err = FaultSeam::Check(FaultOperation::kTrash);
    if (err == 0)
        err = _MoveItemToTrash(path, outTrashedPath, words);
    if (outWords)
        *outWords = words;
    return err;
}

StoppedRunsCleared ClearStoppedRunsWithTrash(int folderFD, const std::string& folderPath, const StRunFolder* own,
                                             StoppedRunClearing how)
{
    bool moves = false;
    std::function<bool(StRunFolder&)> takes = std::move(how.takes);
    how.takes = [&](StRunFolder& stopped) {
        if (takes && !takes(stopped))
            return false;
        moves = moves || stopped.State().work == kTrashWork || stopped.State().work.empty();
        return true;
    };
    if (!how.toTrash)
        how.toTrash = [&](StRunFolder& stopped, const std::string& inner, const std::string& shownName) {
            return MoveStoppedRunItemToTrash(stopped, inner, folderPath + "/" + shownName);
        };
    const StoppedRunsCleared cleared = ClearStoppedRuns(folderFD, own, how);
    // Such a move may have left its record in a Trash (or a copy in the
    // home Trash), whether or not anything of its item is left here.
    if (moves)
        _ClearStoppedMovesRecords(folderFD);
    return cleared;
}

void ClearStoppedRunsBeforeCopy(int folderFD)
{
    std::string path;
    if (GetPathOfDescriptor(folderFD, path) == 0)
        ClearStoppedRunsWithTrash(folderFD, path, nullptr, StoppedRunClearing());
    else
        ClearStoppedRuns(folderFD, nullptr, StoppedRunClearing());
}

int MoveStoppedRunItemToTrash(StRunFolder& stopped, const std::string& inner, const std::string& shownPath,
                              std::string* outTrashedPath, std::string* outWords)
{
    StWritableForMove writable(stopped, stopped.Get(), inner, inner);
    return MoveItemToTrashAt(stopped.Get(), inner.c_str(), shownPath.c_str(), nullptr, outTrashedPath, outWords,
                             stopped.OwnersProve() ? TrashRoad::kAny : TrashRoad::kRename, &stopped);
}

int MoveItemToTrashAt(int dirFD, const char* name, const char* shownPath, const ItemIdentity* expected,
                      std::string* outTrashedPath, std::string* outWords, TrashRoad road, StRunFolder* work)
{
    std::string words;
    int err = FaultSeam::Check(FaultOperation::kTrash);
    if (err == 0 && (name == nullptr || shownPath == nullptr || shownPath[0] == 0))
        err = EINVAL;
    if (err == 0) {
        const std::string shown = _AbsolutePath(shownPath);
        err = _MoveItemToTrashAt(dirFD, name, shown, _ResolvedShownPath(shown), expected, outTrashedPath, words,
                                 road, work);
    }
    if (outWords)
        *outWords = words;
    return err;
}

}  // namespace bkit
