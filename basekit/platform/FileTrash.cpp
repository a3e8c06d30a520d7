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
// Where the top of the mount has no Trash this user may use, the item is
// copied into the home Trash instead: the copy is built and flushed under a
// temporary name in the Trash folder, takes its name in files/ (after its
// record) only once complete, and only then is the item removed from its
// place, and only when the item standing there is still the one copied (its
// device and inode: a folder's compared again through the descriptor its
// tree is deleted from, any other item's just before it is unlinked, which
// Linux does by name only): one that another program put at its path
// meanwhile stays, and so does the original, and the copy leaves the Trash
// again. Whoever asks is told in words why no Trash could take an item.
//
// Each record also names the process that wrote it, and a copy's record the
// identity (device, inode, birth time) of the item copied: keys of this
// toolbox's own, which the desktop's Trash readers pass over. A process
// stopped between its record and the move leaves a record with no item: a
// later move into that Trash removes it, when it is this user's own private
// file whose writer has stopped. A process stopped once its copy was whole
// in the Trash, before the item left its place, leaves both: a later move of
// that same item, unchanged since, finds the copy by the item's identity and
// time of last change, and only removes the item; one changed since gets a
// copy of its own beside the stale one (a change deep inside a folder leaves
// the folder's own time as it was, and goes unseen).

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

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/FileOps.h"
#include "basekit/platform/FileSync.h"
#include "basekit/platform/FolderOps.h"
#include "basekit/platform/LeftoverRecord.h"
#include "basekit/platform/MountTable.h"
#include "basekit/platform/NativeErrorText.h"
#include "basekit/platform/PosixError.h"
#include "basekit/text/VStringFormatter.h"

namespace bkit {

namespace {

constexpr char kRecordExtension[] = ".trashinfo";
// The keys of a record that this toolbox adds: the mark of the process that
// wrote it (MarkedItemName's, without a prefix), and, for a copy, the
// identity of the item copied.
constexpr char kMakerKey[] = "X-Bkit-Maker=";
constexpr char kOriginalKey[] = "X-Bkit-Original=";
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
    StFileDescriptor files;
    StFileDescriptor info;
};

// Prepares files/ and info/ of the home Trash and opens them; words, when it
// cannot be used, say why. The home Trash lies in the user's own tree, which
// only the user changes: links on its way are followed, as the user may have
// placed it on purpose.
bool _PrepareHomeTrash(const std::string& trash, TrashFolder& out, std::string& words)
{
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
    StFileDescriptor folder;
    if (!openFolder(AT_FDCWD, trash, folder) || !openFolder(folder.Get(), "files", out.files) ||
        !openFolder(folder.Get(), "info", out.info)) {
        words = "The home Trash '" + trash + "' cannot be used: '" + failed + "': " + _ErrnoText(err) + ".";
        return false;
    }
    out.path = trash;
    return true;
}

std::string _HomeTrash()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/Trash";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/Trash";
    return {};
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
// when it cannot be used, say how it is wrong.
bool _OpenOwnTrashFolder(int parent, const char* name, const std::string& path, StFileDescriptor& out,
                         std::string& words)
{
    const std::string named = "The Trash folder '" + path + "'";
    out.Reset();
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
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
    return false;
}

// The Trash folder name inside parent (path in words) with its files/ and
// info/, each opened from the one above (_OpenOwnTrashFolder).
bool _PrepareTopTrash(int parent, const std::string& name, const std::string& path, TrashFolder& out,
                      std::string& words)
{
    StFileDescriptor folder;
    if (!_OpenOwnTrashFolder(parent, name.c_str(), path, folder, words) ||
        !_OpenOwnTrashFolder(folder.Get(), "files", path + "/files", out.files, words) ||
        !_OpenOwnTrashFolder(folder.Get(), "info", path + "/info", out.info, words))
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

// The identity of an item for a record: device, inode and birth time (the
// time of its last change of content where the file system keeps no birth),
// so that an inode used again later is not taken for the item; and the time
// of its last change (st_ctim, which no one can set), so that an item
// changed since a stopped process copied it is not taken for that copy: its
// removal would lose the change.
std::string _IdentityText(const std::string& item, const struct stat& st)
{
    struct timespec birth = {0, 0};
    GetBirthTime(item.c_str(), false, birth);
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ino)) + " " +
           std::to_string(static_cast<long long>(birth.tv_sec)) + "." + std::to_string(birth.tv_nsec) + " " +
           std::to_string(static_cast<long long>(st.st_ctim.tv_sec)) + "." + std::to_string(st.st_ctim.tv_nsec);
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

// The name in files/ of a whole copy of item (recorded at recordedPath, of
// identity original) that a stopped process put into trash before it could
// remove the item; "" when there is none.
std::string _StoppedRunsCopy(const TrashFolder& trash, const std::string& recordedPath, const std::string& original)
{
    const std::string path = "\nPath=" + _EncodePath(recordedPath) + "\n";
    std::string found;
    _ForEachRecord(trash.info.Get(), [&](const std::string& record, const std::string& item) {
        std::string text;
        struct stat st;
        if (found.empty() && _ReadOwnRecord(trash.info.Get(), record.c_str(), text) &&
            text.find(path) != std::string::npos && _RecordValue(text, kOriginalKey) == original &&
            _WrittenByStoppedProcess(text) &&
            ::fstatat(trash.files.Get(), item.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            found = item;
    });
    return found;
}

// Moves item into the Trash folder trash as files/<name> (name made unique,
// or shortened), after writing info/<name>.trashinfo with recordedPath. Both
// are made through the descriptors of trash, never by its path. The rename's
// errno as it is (EXDEV included); ENOTSUP when no record can be made. With
// flush, the record is on the disk before the item takes its name and both
// names after. original, when not empty, is the identity of the item a copy
// was made of (_IdentityText). The records a stopped process left without
// their item go first (_RemoveStrayRecords). The making of the record asks
// the fault seam (kCreate), and so does the move (kRename).
int _MoveIntoTrash(const TrashFolder& trash, const std::string& item, const std::string& recordedPath,
                   const std::string& name, bool flush, std::string* outTrashedPath, std::string& words,
                   const std::string& original = std::string())
{
    _RemoveStrayRecords(trash);
    char date[32];
    time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
    std::string record = "[Trash Info]\nPath=" + _EncodePath(recordedPath) + "\nDeletionDate=" + date + "\n" +
                         kMakerKey + ThisMakerText() + "\n";
    if (!original.empty())
        record += kOriginalKey + original + "\n";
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
            words = "The Trash '" + trash.path + "' cannot keep a record of '" + item + "': " + _ErrnoText(err) + ".";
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
        if (err == 0 && ::renameat2(AT_FDCWD, item.c_str(), files, candidate.c_str(), RENAME_NOREPLACE) != 0) {
            err = errno;
            if (err == EINVAL && ::renameat(AT_FDCWD, item.c_str(), files, candidate.c_str()) == 0)
                err = 0;
        }
        if (err != 0) {
            ::unlinkat(info, recordName.c_str(), 0);
            return err;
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

// 0 when item (whose own status is st) can be removed from its folder as far
// as the folder's mount and permissions tell (a folder of this user that is
// not writable counts: the forced deletion opens it for the duration); else
// the errno its removal would meet.
int _CanLeaveItsFolder(const std::string& item, const struct stat& st)
{
    const std::string parent = ParentOf(item);
    struct statvfs volume;
    if (::statvfs(parent.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0)
        return EROFS;
    struct stat folder;
    if (::stat(parent.c_str(), &folder) != 0)
        return errno;
    const uid_t user = ::geteuid();
    if (folder.st_uid != user && ::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return errno;
    if ((folder.st_mode & S_ISVTX) != 0 && user != 0 && st.st_uid != user && folder.st_uid != user)
        return EPERM;
    return 0;
}

// Takes the copy that went into the Trash as files/<name> (trashed in words)
// out of it again, with its record: the item it was made of stays where it
// was. False when something of it stays in the Trash.
bool _TakeCopyOutOfTrash(const TrashFolder& trash, const std::string& name, const std::string& trashed)
{
    struct stat st;
    if (::fstatat(trash.files.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    const int err = S_ISDIR(st.st_mode) ? ForceDeleteFolder(trashed.c_str()).error
                                        : (::unlinkat(trash.files.Get(), name.c_str(), 0) == 0 ? 0 : errno);
    if (err != 0)
        return false;
    ::unlinkat(trash.info.Get(), (name + kRecordExtension).c_str(), 0);
    return true;
}

// Trashes item, which lies on another mount than the home Trash home (prepared), into
// that Trash by a copy: built and flushed under a temporary name inside the
// Trash folder, moved into files/ after its record once complete, and only
// then removed from its place, when what stands there is still the item of
// st (the identity taken before the copy). A copy that fails is removed and
// the item stays; a removal that fails part way leaves the whole copy in the
// Trash (outCopied true), and words say what is left. An item that another
// program put at the path meanwhile is not removed: the copy leaves the Trash
// again, and the move fails (ECANCELED). A whole copy of the same item that a
// stopped process left in the Trash is not made a second time, and never
// leaves the Trash.
int _CopyIntoHomeTrash(const TrashFolder& home, const std::string& item, const struct stat& st,
                       const std::string& name, std::string* outTrashedPath, bool& outCopied, std::string& words)
{
    const std::string& trash = home.path;
    outCopied = false;
    // An item that could not be removed afterwards is not copied: the Trash
    // would hold a second one.
    if (int err = _CanLeaveItsFolder(item, st)) {
        words = "'" + item + "' cannot leave its folder: " + _ErrnoText(err) + ".";
        return err;
    }
    const std::string original = _IdentityText(item, st);
    std::string trashed = _StoppedRunsCopy(home, item, original);
    // Another move of the item may have found that copy too.
    const bool stoppedRunsCopy = !trashed.empty();
    if (stoppedRunsCopy) {
        trashed = trash + "/files/" + trashed;
    } else {
        const std::string temporary = TemporaryItemName();
        const std::string copy = trash + "/" + temporary;
        int err = 0;
        // The item inside a folder that could not be read or copied, if any.
        std::string failed;
        if (S_ISDIR(st.st_mode)) {
            // Replacing nothing, a replacing copy first removes what stopped
            // copies left in the Trash folder.
            FolderCopyOptions options;
            options.replace = true;
            const FolderCopyFailure failure = CopyFolderInto(item.c_str(), trash.c_str(), temporary.c_str(), options);
            err = failure.error;
            if (err != 0 && !failure.item.empty())
                failed =
                    "'" + item + "/" + failure.item + "' cannot be " + (failure.onSource ? "read" : "copied") + ": ";
            if (err == 0)
                err = FlushTree(copy.c_str());
        } else {
            err = CopyFileItemDirect(item.c_str(), copy.c_str()).error;
            if (err == 0)
                err = FlushItemAt(AT_FDCWD, copy.c_str());
        }
        // Whole under its temporary name, the copy waits for its move into
        // files/: a record of this run names it there, so that the next
        // replacing copy into this Trash folder clears it if this run stops
        // first (an item without a record is never taken for a leftover).
        StFileDescriptor trashFD(err == 0 ? OpenFolderPath(trash.c_str()) : -1);
        StLeftoverRecord copyRecord;
        if (err == 0 && trashFD.IsValid())
            copyRecord.Write(trashFD.Get(), kRecordCopy, temporary.c_str(), {temporary});
        if (err == 0)
            err = _MoveIntoTrash(home, copy, item, name, true, &trashed, words, original);
        if (err != 0) {
            if (words.empty())
                words = "The home Trash '" + trash + "' cannot take a copy of '" + item + "': " + failed +
                        _ErrnoText(err) + ".";
            if (S_ISDIR(st.st_mode))
                ForceDeleteFolder(copy.c_str());
            else
                UnlinkItem(copy.c_str());
            return err;
        }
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
    const std::string remainsName = MarkedItemName(kTrashRemainsPrefix);
    const std::string remains = ParentOf(item) + "/" + remainsName;
    StFileDescriptor itemFolder(RetryOnEINTR(
        [&] { return ::open(ParentOf(item).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    StLeftoverRecord record;
    const bool hidden = itemFolder.IsValid() &&
                        record.Write(itemFolder.Get(), kRecordTrashed, item.substr(item.find_last_of('/') + 1).c_str(),
                                     {remainsName}) == 0 &&
                        RenameNoReplace(item.c_str(), remains.c_str()) == 0;
    const std::string& removed = hidden ? remains : item;
    // Whoever may rename in the item's folder may have put another item at
    // its path since the copy: only the item copied goes. A folder is
    // compared again through the descriptor its tree is deleted from.
    struct stat now;
    ForceDeleteResult removal;
    if (::lstat(removed.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        removal.error = ESTALE;
    else if (S_ISDIR(st.st_mode))
        removal = ForceDeleteFolder(removed.c_str(), st.st_dev, st.st_ino);
    else
        removal.error = UnlinkItem(removed.c_str());
    int err = removal.error;
    // What stands there is not what was copied, and nothing of it was
    // removed: it takes its name back, and the copy this made leaves the
    // Trash, since the item copied is still wherever it was moved to. A
    // stopped move's copy stays: another move of the item that found it too
    // may be what took the item away, to remove it.
    if (err == ESTALE && removal.item.empty()) {
        if (hidden)
            RenameNoReplace(remains.c_str(), item.c_str());
        const std::string base = trashed.substr(trashed.find_last_of('/') + 1);
        outCopied = stoppedRunsCopy || !_TakeCopyOutOfTrash(home, base, trashed);
        if (outTrashedPath && !outCopied)
            outTrashedPath->clear();
        struct stat there;
        if (::lstat(item.c_str(), &there) != 0 && errno == ENOENT)
            words = "'" + item + "' left its place while it was moved to the Trash: " +
                    (outCopied ? "the copy at '" + trashed + "' stays." : "the copy left the Trash again.");
        else
            words = "'" + item + "' was replaced by another item while it was copied into the Trash: that item " +
                    "stays " +
                    (outCopied ? "and so does the copy at '" + trashed + "'." : "and the copy left the Trash again.");
        return ECANCELED;
    }
    if (err != 0) {
        // What a failed removal left takes the item's name back, where its
        // owner looks for it.
        const std::string& stays = hidden && RenameNoReplace(remains.c_str(), item.c_str()) != 0 ? remains : item;
        // The item inside it whose removal failed, by the name it now has.
        std::string inner;
        if (removal.item.size() > removed.size() && removal.item.compare(0, removed.size(), removed) == 0 &&
            removal.item[removed.size()] == '/')
            inner = "'" + stays + removal.item.substr(removed.size()) + "' cannot be removed: ";
        words = "The whole of '" + item + "' is in the Trash as '" + trashed +
                "', but what could not be removed stays at '" + stays + "': " + inner + _ErrnoText(err) + ".";
    }
    return err;
}

// MoveItemToTrash, with words always at hand.
int _MoveItemToTrash(const char* path, std::string* outTrashedPath, std::string& words)
{
    if (int err = FaultSeam::Check(FaultOperation::kTrash))
        return err;
    std::string item = _AbsolutePath(path);
    struct stat st;
    if (::lstat(item.c_str(), &st) != 0)
        return errno;
    const std::string name = item.substr(item.find_last_of('/') + 1);

    // The item lies on the mount of its folder (the item itself may be a
    // link). A bind mount shares its device with the mount it shows, yet a
    // rename between the two fails: the device alone cannot tell them apart.
    char resolved[PATH_MAX];
    if (::realpath(ParentOf(item).c_str(), resolved) == nullptr)
        return errno;
    const std::string folder(resolved);
    const std::string resolvedItem = (folder == "/" ? std::string() : folder) + "/" + name;
    std::string mount;
    const bool mountKnown = platform::MountTable::GetMountPointOfPath(folder.c_str(), mount);

    // The home Trash serves the mount it lies on.
    const std::string home = _HomeTrash();
    std::string homeWords;
    TrashFolder homeTrash;
    bool homeUsable = false;
    if (home.empty())
        homeWords = "No home Trash is known: neither XDG_DATA_HOME nor HOME names a folder.";
    else
        homeUsable = _PrepareHomeTrash(home, homeTrash, homeWords);
    if (homeUsable) {
        std::string homeMount;
        struct stat homeStat;
        bool sameMount = mountKnown ? platform::MountTable::GetMountPointOfPath(home.c_str(), homeMount) &&
                                          homeMount == mount
                                    : ::stat(home.c_str(), &homeStat) == 0 && homeStat.st_dev == st.st_dev;
        if (sameMount) {
            int err = _MoveIntoTrash(homeTrash, item, item, name, false, outTrashedPath, words);
            // EXDEV: another mount of the same volume after all (the mount
            // table did not show it); the item's own mount has a Trash.
            if (err != EXDEV)
                return err;
            words.clear();
        }
    }

    // Any other mount has its own Trash at its top, where the item is
    // recorded by its path below that top.
    const std::string top = mountKnown ? mount : _TopOfMount(resolvedItem, st.st_dev);
    std::string topWords;
    TrashFolder trash;
    if (_TopTrash(top, trash, topWords)) {
        std::string recordedPath = resolvedItem.substr(top == "/" ? 1 : top.size() + 1);
        int err = _MoveIntoTrash(trash, item, recordedPath, name, false, outTrashedPath, words);
        if (err != EXDEV)
            return err;
        words.clear();
        topWords = "The Trash folder '" + trash.path + "' lies on another mount than '" + item + "'.";
    }

    // No Trash on the item's mount: the home Trash takes a copy.
    if (!homeUsable) {
        words = topWords + " " + homeWords;
        return ENOTSUP;
    }
    bool copied = false;
    int err = _CopyIntoHomeTrash(homeTrash, item, st, name, outTrashedPath, copied, words);
    // A copy that could not be made: why the item's own mount could not take
    // it either.
    if (err != 0 && !copied)
        words = topWords + " " + words;
    return err;
}

}  // namespace

int MoveItemToTrash(const char* path, std::string* outTrashedPath, std::string* outWords)
{
    std::string words;
    int err = _MoveItemToTrash(path, outTrashedPath, words);
    if (outWords)
        *outWords = words;
    return err;
}

}  // namespace bkit
