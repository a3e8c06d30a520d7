// FileTrash.cpp - the freedesktop.org Trash behind MoveItemToTrash.
//
// An item goes to the home Trash when it lies on the mount of that Trash, and
// otherwise to a Trash at the top of its own mount ($topdir/.Trash/$UID when
// an administrator made $topdir/.Trash, else $topdir/.Trash-$UID), so that
// the move is a rename. Mounts are told apart by the mount table, not by the
// device: a bind mount shows a folder of the same device, and a rename from
// it into the home Trash still fails (EXDEV). The info record is written
// first (its exclusive creation reserves the name), then the item is moved;
// a failed move removes the record again.
//
// A Trash at the top of a mount lies where others may write: the top itself
// may be world-writable, and the owner of $topdir/.Trash may rename anything
// in it. Each of its folders is therefore checked through a descriptor opened
// from the folder above without following links, and the record and the
// rename go through those descriptors: a name swapped for a link after the
// check leads nowhere. $topdir/.Trash is used only when it belongs to the
// superuser or to this user.
//
// An item in a folder that others may change is moved first into a work
// folder of this move's own there (WorkFolder.h), where nobody else can
// rename, replace or reach it, and from there on is acted on through
// descriptors only: opened once without following a link, renamed from the
// work folder's descriptor into the Trash's files/ (and checked there on
// arrival), copied from its open descriptor, removed through the work
// folder's descriptor with its identity compared. The only acts by name in
// the shared folder are the moves into and out of the work folder, and
// whatever arrives there is checked. MoveItemToTrashAt serves callers that
// hold the item in a private folder of their own already.
//
// Where the top of the mount has no Trash this user may use, the item is
// copied into the home Trash instead: the copy is built and flushed inside a
// work folder in the Trash folder, takes its name in files/ (after its
// record) only once complete, and only then is the item removed from its
// folder, and only when the item standing at its name is still the one
// copied: one that another program put there meanwhile stays, and so does
// the original, and the copy leaves the Trash again. Whoever asks is told in
// words why no Trash could take an item. The home Trash is used only while
// it, its files/ and its info/ are this user's: a superuser's process run
// with another user's HOME would otherwise hand its items to that user.
//
// Each record also names the process that wrote it, and a copy's record the
// identity (device, inode, birth and change times) of the item copied and
// of the private folder it was held in: keys of this toolbox's own, which
// the desktop's Trash readers pass over. A process stopped between its
// record and the move leaves a record with no item: a later move into that
// Trash removes it, when it is this user's own private file whose writer has
// stopped. A process stopped while it built a copy leaves the copy in its
// work folder of the Trash folder, which the next move into that Trash
// deletes. A process stopped once its copy was whole in the Trash, before
// the item left, leaves both: the item held in its work folder beside the
// item's path, which the next move of that path takes over; the copy stands
// for the item only while the item is found again in that same private
// folder, unchanged (where it stood from before the copy began, nobody else
// could change it, not even deep inside, which no time of the item's own
// would tell); an item found anywhere else gets a copy of its own beside the
// stale one.

#include "basekit/platform/filesafety/FileTrash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileCopy.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileSync.h"
#include "basekit/platform/filesafety/FolderOps.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/filesafety/HomeTrash.h"
#include "basekit/platform/filesafety/LeftoverRecord.h"
#include "basekit/platform/filesafety/MountTable.h"
#include "basekit/platform/NativeErrorText.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/PrivateFolder.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "basekit/platform/filesafety/WorkFolder.h"
#include "basekit/text/VStringFormatter.h"

namespace bkit {

namespace {

constexpr char kRecordExtension[] = ".trashinfo";
// The keys of a record that this toolbox adds: the mark of the process that
// wrote it (MarkedItemName's, without a prefix), and, for a copy, the
// identity of the item copied.
constexpr char kMakerKey[] = "X-Bkit-Maker=";
constexpr char kOriginalKey[] = "X-Bkit-Original=";
// For a copy of an item held in a private folder, the identity of that folder.
constexpr char kFolderKey[] = "X-Bkit-Folder=";
// A record is a few lines; anything larger is no record of ours.
constexpr size_t kLongestRecord = 16384;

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

// The identity of an open item for a record: device, inode and birth time
// (the time of its last change of content where the file system keeps no
// birth), so that an inode used again later is not taken for the item; and
// the time of its last change (st_ctim, which no one can set), so that an
// item changed since a stopped process copied it is not taken for that copy:
// its removal would lose the change.
std::string _IdentityText(int fd, const struct stat& st)
{
    struct timespec birth = {0, 0};
    struct statx stx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) == 0) {
        const struct statx_timestamp& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
        birth.tv_sec = t.tv_sec;
        birth.tv_nsec = t.tv_nsec;
    }
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ino)) + " " +
           std::to_string(static_cast<long long>(birth.tv_sec)) + "." + std::to_string(birth.tv_nsec) + " " +
           std::to_string(static_cast<long long>(st.st_ctim.tv_sec)) + "." + std::to_string(st.st_ctim.tv_nsec);
}

// The identity of the open folder for a record: device, inode and birth
// time, without its time of change, which every rename inside it moves.
std::string _FolderIdentityText(int fd)
{
    ItemIdentity identity;
    if (IdentityOfOpenItem(fd, identity) != 0)
        return {};
    return std::to_string(static_cast<unsigned long long>(identity.device)) + " " +
           std::to_string(static_cast<unsigned long long>(identity.inode)) + " " +
           (identity.hasBirth ? std::to_string(identity.birthSeconds) + "." + std::to_string(identity.birthNanoseconds)
                              : std::string("-"));
}

// Reads the record name of the open info/ into text when it can be one of
// this toolbox's for this user: a private regular file (never a link) of
// this user, mode 0600, one name, small. Another program's record, or a file
// someone else could have written or linked there, is not read.
bool _ReadOwnRecord(int info, const char* name, std::string& text)
{
    return ReadOwnRecordFile(info, name, kLongestRecord, text);
}

// The value of key (which ends in '=') on a line of its own in a record; ""
// when it has none.
std::string _RecordValue(const std::string& text, const char* key)
{
    const std::string line = std::string("\n") + key;
    const size_t at = text.find(line);
    if (at == std::string::npos)
        return {};
    const size_t start = at + line.size();
    const size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Whether the record text was written by a process of this toolbox that has
// stopped (MakerOfText): a process still at work may be between its record
// and its move, and one whose maker cannot be known is never judged stopped.
bool _WrittenByStoppedProcess(const std::string& text)
{
    return MakerOfText(_RecordValue(text, kMakerKey)) == RecordMaker::kStopped;
}

// Calls handle(record name, item name) for each record of the open info/.
template <typename Handle>
void _ForEachRecord(int info, Handle&& handle)
{
    StFileDescriptor listed(::fcntl(info, F_DUPFD_CLOEXEC, 0));
    DIR* dir = listed.IsValid() ? ::fdopendir(listed.Get()) : nullptr;
    if (dir == nullptr)
        return;
    listed.Release();
    ::rewinddir(dir);
    const size_t extension = sizeof(kRecordExtension) - 1;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > extension && name.compare(name.size() - extension, extension, kRecordExtension) == 0)
            handle(name, name.substr(0, name.size() - extension));
    }
    ::closedir(dir);
}

// Removes the records in trash that a stopped process of this toolbox wrote
// and whose item never took its name in files/: each would list an item that
// is not there. Only records with no item are read.
void _RemoveStrayRecords(const TrashFolder& trash)
{
    const int files = trash.files.Get(), info = trash.info.Get();
    _ForEachRecord(info, [&](const std::string& record, const std::string& item) {
        struct stat st;
        if (::fstatat(files, item.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            return;
        std::string text;
        if (_ReadOwnRecord(info, record.c_str(), text) && _WrittenByStoppedProcess(text) &&
            ::fstatat(files, item.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            ::unlinkat(info, record.c_str(), 0);
    });
}

// The name in files/ of a whole copy of an item (recorded at recordedPath, of
// identity original) that a stopped process put into trash before it could
// remove the item, while the item stood in the private folder of identity
// folder, where it still stands; "" when there is none. Only an item that
// stayed in one private folder from before that copy began to now is the one
// copied: anywhere else, anyone who may write there may have changed it deep
// inside, which no time of its own tells.
std::string _StoppedRunsCopy(const TrashFolder& trash, const std::string& recordedPath, const std::string& original,
                             const std::string& folder)
{
    const std::string path = "\nPath=" + _EncodePath(recordedPath) + "\n";
    std::string found;
    _ForEachRecord(trash.info.Get(), [&](const std::string& record, const std::string& item) {
        std::string text;
        struct stat st;
        if (found.empty() && _ReadOwnRecord(trash.info.Get(), record.c_str(), text) &&
            text.find(path) != std::string::npos && _RecordValue(text, kOriginalKey) == original &&
            _RecordValue(text, kFolderKey) == folder && _WrittenByStoppedProcess(text) &&
            ::fstatat(trash.files.Get(), item.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            found = item;
    });
    return found;
}

// Deletes what stopped copies into the Trash left in its folder: the work
// folders of stopped processes, whatever they hold (a copy being built, or a
// whole one that never took its name in files/, whose record the next move
// removes as a stray), so that no copy is left hidden and none is kept twice.
void _ClearStoppedCopies(const TrashFolder& trash)
{
    for (const auto& stopped : FindStoppedWorkFolders(trash.folder.Get(), std::string(), nullptr, kWorkForTrashCopy))
        ClearWorkFolder(*stopped, [](StWorkFolder& folder, const std::string& inner) { return folder.Delete(inner); });
}

// Moves the item fromName of the folder fromDir into the Trash folder trash
// as files/<name> (name made unique, or shortened), after writing
// info/<name>.trashinfo with recordedPath and the lines extra. Both are made
// through the descriptors of trash, never by its path, and the item moves
// by its name in fromDir. The rename's errno as it is (EXDEV included);
// ENOTSUP when no record can be made. arriving, when given, is the identity
// of the item meant: another that took its name meanwhile goes back to it
// untouched, and the move fails with ESTALE. With flush, the record is on
// the disk before the item takes its name and both names after. What
// stopped copies left in the Trash folder (_ClearStoppedCopies), and the
// records a stopped process left without their item (_RemoveStrayRecords),
// go first. The making of the record asks the fault seam
// (kCreate), and so does the move (kRename).
int _MoveIntoTrash(const TrashFolder& trash, int fromDir, const std::string& fromName, const ItemIdentity* arriving,
                   const std::string& recordedPath, const std::string& name, bool flush, std::string* outTrashedPath,
                   std::string& words, const std::string& extra = std::string())
{
    _ClearStoppedCopies(trash);
    _RemoveStrayRecords(trash);
    char date[32];
    time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
    const std::string record = "[Trash Info]\nPath=" + _EncodePath(recordedPath) + "\nDeletionDate=" + date + "\n" +
                               kMakerKey + ThisMakerText() + "\n" + extra;
    const size_t longest = _LongestTrashName(trash.info.Get());
    const int files = trash.files.Get(), info = trash.info.Get();

    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string candidate = _TrashName(name, attempt, longest);
        const std::string recordName = candidate + kRecordExtension;
        StFileDescriptor fd;
        int err = FaultSeam::Check(FaultOperation::kCreate);
        if (err == 0) {
            fd.Reset(RetryOnEINTR([&] {
                return ::openat(info, recordName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            }));
            if (!fd.IsValid())
                err = errno;
        }
        if (err == EEXIST)
            continue;
        if (err != 0) {
            words = "The Trash '" + trash.path + "' cannot keep a record of '" + recordedPath + "': " +
                    _ErrnoText(err) + ".";
            return ENOTSUP;
        }
        struct stat existing;
        if (::fstatat(files, candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            // A stray item without its record: leave it and take another name.
            fd.Reset();
            ::unlinkat(info, recordName.c_str(), 0);
            continue;
        }
        ssize_t written = RetryOnEINTR([&] { return ::write(fd.Get(), record.data(), record.size()); });
        err = written == static_cast<ssize_t>(record.size()) ? 0 : written < 0 ? errno : ENOSPC;
        if (err == 0 && flush)
            err = FlushOpenItem(fd.Get());
        fd.Reset();
        if (err == 0)
            err = FaultSeam::Check(FaultOperation::kRename);
        if (err == 0 &&
            ::renameat2(fromDir, fromName.c_str(), files, candidate.c_str(), RENAME_NOREPLACE) != 0) {
            err = errno;
            if (err == EINVAL && ::renameat(fromDir, fromName.c_str(), files, candidate.c_str()) == 0)
                err = 0;
        }
        if (err != 0) {
            ::unlinkat(info, recordName.c_str(), 0);
            return err;
        }
        ItemIdentity arrived;
        if (arriving != nullptr &&
            (IdentityAt(files, candidate.c_str(), arrived) != 0 || !SameIdentity(arrived, *arriving))) {
            // Put at the name after the item was looked at: somebody's own,
            // which goes back where it stood.
            if (::renameat2(files, candidate.c_str(), fromDir, fromName.c_str(), RENAME_NOREPLACE) == 0)
                ::unlinkat(info, recordName.c_str(), 0);
            return ESTALE;
        }
        const std::string target = trash.path + "/files/" + candidate;
        if (outTrashedPath)
            *outTrashedPath = target;
        if (flush) {
            err = FlushOpenItem(info);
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
// status) as the new item toName inside the work folder work, and flushes
// the copy. What is copied is what was opened: a folder and a file are
// reached again through the descriptor, never by a name that somebody may
// have given to another item since. A folder or a file is recorded as the
// work's own while still empty; a link or a node, made whole in one step,
// with its identity right after. failure.item names an item inside a folder
// that could not be read or copied. What a failure leaves inside is the
// caller's to delete.
FolderCopyFailure _CopyOpenItem(int itemFD, const struct stat& st, StWorkFolder& work, const char* toName)
{
    FolderCopyFailure failure;
    const int toDir = work.Get();
    const std::string self = PathThroughDescriptor(itemFD);
    if (S_ISDIR(st.st_mode)) {
        StFileDescriptor from(RetryOnEINTR([&] { return ::open(self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
        if (!from.IsValid()) {
            failure.error = errno;
            failure.onSource = failure.isFolder = true;
            return failure;
        }
        failure = CopyFolderBuiltBy(from.Get(), toDir, toName, [&] { return work.BuildFolder(toName); });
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
            result = CopyRegularFileAt(source.Get(), now, toDir, toName, nullptr,
                                       [&] { return work.Record(kRecordCopy, toName); });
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
            } else if (int err = work.RecordMade(toName)) {
                result = {err, false};
            } else {
                KeepCopiedOwner(toDir, toName, st);
                struct timespec times[2] = {st.st_atim, st.st_mtim};
                ::utimensat(toDir, toName, times, AT_SYMLINK_NOFOLLOW);
            }
        }
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        result = CopyNodeAt(st, toDir, toName, [&] { return work.RecordMade(toName); });
    } else {
        result = {ENOTSUP, true};
    }
    failure.error = result.error;
    failure.onSource = result.onSource;
    if (failure.error == 0)
        failure.error = FlushItemAt(toDir, toName);
    return failure;
}

// The name inside its work folder of a copy being built in a Trash folder.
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
// from the descriptor inside a work folder of the Trash folder, moved into
// files/ after its record once whole and flushed, and only then is the item
// removed through dirFD, when the item at its name is still the one copied.
// A copy that fails is removed and the item stays; a removal that fails part
// way leaves the whole copy in the Trash (outCopied true), and words say what
// is left. Another item put at the name meanwhile is not removed: the copy
// leaves the Trash again, and the move fails (ECANCELED). shown is the path
// the record names and the words use, trashName the name in the Trash.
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
    const std::string original = _IdentityText(itemFD, st);
    const std::string folder = IsPrivateFolder(dirFD) ? _FolderIdentityText(dirFD) : std::string();
    std::string trashed = folder.empty() ? std::string() : _StoppedRunsCopy(home, shown, original, folder);
    // Another move of the item may have found that copy too.
    const bool stoppedRunsCopy = !trashed.empty();
    if (stoppedRunsCopy) {
        trashed = trash + "/files/" + trashed;
    } else {
        std::string extra = std::string(kOriginalKey) + original + "\n";
        if (!folder.empty())
            extra += std::string(kFolderKey) + folder + "\n";
        StWorkFolder work;
        int err = work.Make(home.folder.Get(), trashName, kWorkForTrashCopy);
        // The item inside a folder that could not be read or copied, if any.
        std::string failed;
        if (err == 0) {
            const FolderCopyFailure failure = _CopyOpenItem(itemFD, st, work, kCopyName);
            err = failure.error;
            if (err != 0 && !failure.item.empty())
                failed =
                    "'" + shown + "/" + failure.item + "' cannot be " + (failure.onSource ? "read" : "copied") + ": ";
        }
        if (err == 0)
            err = _MoveIntoTrash(home, work.Get(), kCopyName, nullptr, shown, trashName, true, &trashed, words, extra);
        if (err != 0) {
            if (words.empty())
                words = "The home Trash '" + trash + "' cannot take a copy of '" + shown + "': " + failed +
                        _ErrnoText(err) + ".";
            if (work.IsMade())
                work.Delete(kCopyName);
        }
        if (work.IsMade())
            work.Remove();
        if (err != 0)
            return err;
    }
    outCopied = true;
    if (outTrashedPath)
        *outTrashedPath = trashed;
    // Removed under a marked private name: a removal stopped half-way leaves
    // no remains that look like the item, only some whose removal a later
    // clean-up finishes, never trashing them a second time.
    // A record of this run names it under that name first (LeftoverRecord.h):
    // a later run finishes only a removal its record shows was this user's,
    // never one of an item someone gave such a name.
    // Inside a run's folder its journal says so instead (RunFolder.h): the
    // item, under its name and the remains' name, is then the run's to
    // delete, by its identity or, where names stand in, by those names.
    const std::string remainsName = MarkedItemName(kTrashRemainsPrefix);
    StLeftoverRecord record;
    int noted = 0;
    if (work != nullptr) {
        noted = work->NoteBuilt(name, identity);
        if (noted == 0)
            noted = work->NoteBuilt(remainsName, identity);
    } else {
        noted = record.Write(dirFD, kRecordTrashed, name.c_str(), {remainsName});
    }
    const bool hidden = noted == 0 && RenameNoReplace(dirFD, name.c_str(), dirFD, remainsName.c_str()) == 0;
    const std::string& removed = hidden ? remainsName : name;
    // Only the item copied goes, compared through the descriptor its tree is
    // deleted from: whoever may rename in its folder may have put another
    // item at its name since the copy.
    ForceDeleteResult removal = ForceDeleteItemAt(dirFD, removed.c_str(), &identity);
    if (removal.error == ENOENT)
        removal.error = ESTALE;
    const int err = removal.error;
    // What stands there is not what was copied, and nothing of it was
    // removed: it takes its name back, and the copy this made leaves the
    // Trash, since the item copied is still wherever it was moved to. A
    // stopped move's copy stays: another move of the item that found it too
    // may be what took the item away, to remove it.
    if (err == ESTALE && removal.item.empty()) {
        if (hidden)
            RenameNoReplace(dirFD, remainsName.c_str(), dirFD, name.c_str());
        const std::string base = trashed.substr(trashed.find_last_of('/') + 1);
        outCopied = stoppedRunsCopy || !_TakeCopyOutOfTrash(home, base);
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
        // What a failed removal left takes the item's name back, where its
        // owner looks for it.
        const bool back = !hidden || RenameNoReplace(dirFD, remainsName.c_str(), dirFD, name.c_str()) == 0;
        const std::string stays = back ? shown : ParentOf(shown) + "/" + remainsName;
        // The item inside it whose removal failed, by the name it now has.
        std::string inner = _ShownInner(removal.item, dirFD, removed, stays);
        if (!inner.empty())
            inner = "'" + inner + "' cannot be removed: ";
        words = "The whole of '" + shown + "' is in the Trash as '" + trashed +
                "', but what could not be removed stays at '" + stays + "': " + inner + _ErrnoText(err) + ".";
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
    if (homeUsable) {
        std::string homeMount;
        struct stat homeStat;
        bool sameMount = mountKnown ? platform::MountTable::GetMountPointOfPath(home.c_str(), homeMount) &&
                                          homeMount == mount
                                    : ::fstat(homeTrash.files.Get(), &homeStat) == 0 &&
                                          homeStat.st_dev == folderStat.st_dev;
        if (sameMount) {
            int err = _MoveIntoTrash(homeTrash, dirFD, name, &identity, shown, trashName, false, outTrashedPath, words);
            if (err == ESTALE && words.empty())
                words = _SwappedWords(shown);
            // EXDEV: another mount of the same volume after all (the mount
            // table did not show it); the item's own mount has a Trash.
            if (err != EXDEV)
                return err;
            words.clear();
        }
    }

    // Any other mount has its own Trash at its top, where the item is
    // recorded by its path below that top (or in full, when it names a path
    // elsewhere).
    const std::string top =
        mountKnown ? mount : _TopOfMount((folder == "/" ? std::string() : folder) + "/" + name, folderStat.st_dev);
    std::string topWords;
    TrashFolder trash;
    if (_TopTrash(top, trash, topWords)) {
        std::string recordedPath = topShown;
        if (top == "/" && topShown.size() > 1)
            recordedPath = topShown.substr(1);
        else if (topShown.size() > top.size() + 1 && topShown.compare(0, top.size(), top) == 0 &&
                 topShown[top.size()] == '/')
            recordedPath = topShown.substr(top.size() + 1);
        int err = _MoveIntoTrash(trash, dirFD, name, &identity, recordedPath, trashName, false, outTrashedPath, words);
        if (err == ESTALE && words.empty())
            words = _SwappedWords(shown);
        if (err != EXDEV)
            return err;
        words.clear();
        topWords = _CrossMountWords(trash.path, shown, mountKnown ? mount : std::string());
    }

    // No Trash on the item's mount: the home Trash takes a copy.
    if (!homeUsable) {
        words = topWords + " " + homeWords;
        return ENOTSUP;
    }
    bool copied = false;
    int err = _CopyIntoHomeTrash(homeTrash, dirFD, name, itemFD.Get(), st, identity, shown, trashName, outTrashedPath,
                                 copied, words, work);
    // A copy that could not be made: why the item's own mount could not take
    // it either.
    if (err != 0 && !copied)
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

// The name inside its work folder of an item on its way to the Trash.
constexpr char kHeldName[] = "item";

// Finishes what stopped moves of an item of name (path item, resolvedItem
// with its folders' links resolved) left in the open folder parentFD: each
// one's work folder that holds the item it took (its only record), which
// goes on to the Trash from there, where a whole copy that move left in the
// Trash stands for it. What cannot go is put back at its name, or beside it
// under a free name when another item took that name; anything else there
// (the remains of a removal stopped half-way, whole in the Trash already) is
// deleted. True when an item went to the Trash (outTrashedPath receives its
// path); err receives the first failure, with its words.
bool _FinishStoppedMoves(int parentFD, const std::string& name, const std::string& item,
                         const std::string& resolvedItem, std::string* outTrashedPath, int& err, std::string& words)
{
    bool trashed = false;
    err = 0;
    for (const auto& stopped : FindStoppedWorkFolders(parentFD, name, nullptr, kWorkForTrash)) {
        if (stopped->Holds(kHeldName)) {
            std::string finishWords;
            const int finished =
                _MoveItemToTrashAt(stopped->Get(), kHeldName, item, resolvedItem, nullptr, outTrashedPath, finishWords);
            if (finished == 0) {
                stopped->Forget(kHeldName);
                trashed = true;
            } else if (err == 0) {
                err = finished;
                words = finishWords;
            }
        }
        ClearWorkFolder(*stopped, [](StWorkFolder& folder, const std::string& inner) {
            std::string took;
            return folder.ReturnBeside(inner, took);
        });
    }
    return trashed;
}

// MoveItemToTrash, with words always at hand. The item first moves into a
// work folder of its own in its folder (WorkFolder.h), where nobody else can
// swap it, and goes to the Trash from there; where it cannot go, it takes
// its name back. Where no work folder can be made (a folder the user may not
// change, a read-only mount), the item goes from its folder, or fails there
// as it would.
int _MoveItemToTrash(const char* path, std::string* outTrashedPath, std::string& words)
{
    const std::string item = _AbsolutePath(path);
    const std::string name = item.substr(item.find_last_of('/') + 1);
    char resolved[PATH_MAX];
    if (::realpath(ParentOf(item).c_str(), resolved) == nullptr)
        return errno;
    StFileDescriptor parent(RetryOnEINTR([&] { return ::open(resolved, O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!parent.IsValid())
        return errno;
    const std::string folder(resolved);
    const std::string resolvedItem = (folder == "/" ? std::string() : folder) + "/" + name;

    int stoppedErr = 0;
    std::string stoppedWords;
    const bool finished =
        _FinishStoppedMoves(parent.Get(), name, item, resolvedItem, outTrashedPath, stoppedErr, stoppedWords);
    ItemIdentity expected;
    if (int err = IdentityAt(parent.Get(), name.c_str(), expected)) {
        // Nothing at the path: the item a stopped move took from it is what
        // was meant.
        if (err == ENOENT && (finished || stoppedErr != 0)) {
            words = stoppedWords;
            return stoppedErr;
        }
        return err;
    }

    StWorkFolder work;
    if (work.Make(parent.Get(), name, kWorkForTrash) != 0)
        return _MoveItemToTrashAt(parent.Get(), name, item, resolvedItem, &expected, outTrashedPath, words);
    struct stat looked;
    if (::fstatat(parent.Get(), name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(looked.st_mode) &&
        !work.RenamesKeepFolderContent()) {
        // Every move of the folder would empty it.
        words = "'" + item + "' stays where it is: its file system loses a folder's content when it is renamed.";
        work.Remove();
        return ENOTSUP;
    }
    std::string returnedAs;
    int err = work.MoveIn(kRecordHeld, name, kHeldName, &returnedAs, &expected);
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
        return _MoveItemToTrashAt(parent.Get(), name, item, resolvedItem, &expected, outTrashedPath, words);
    }
    err = _MoveItemToTrashAt(work.Get(), kHeldName, item, resolvedItem, nullptr, outTrashedPath, words);
    if (err != 0 && work.Holds(kHeldName)) {
        // It takes its name back, where its owner looks for it; beside it,
        // under a free name, when another item took the name meanwhile.
        if (work.MoveOut(kHeldName, name) == EEXIST) {
            std::string took;
            if (work.ReturnBeside(kHeldName, took) == 0)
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
