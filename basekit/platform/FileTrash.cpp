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
// Where the top of the mount has no Trash this user may use, the item is
// copied into the home Trash instead: the copy is built and flushed under a
// temporary name in the Trash folder, takes its name in files/ (after its
// record) only once complete, and only then is the item removed from its
// place. Whoever asks is told in words why no Trash could take an item.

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
#include "basekit/platform/MountTable.h"
#include "basekit/platform/NativeErrorText.h"
#include "basekit/platform/PosixError.h"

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

// Prepares files/ and info/ of the home Trash; words, when it cannot be used,
// say why.
bool _PrepareHomeTrash(const std::string& trash, std::string& words)
{
    for (const std::string& folder : {trash + "/files", trash + "/info"}) {
        if (int err = _MakeFolders(folder)) {
            words = "The home Trash '" + trash + "' cannot be used: '" + folder + "': " + _ErrnoText(err) + ".";
            return false;
        }
    }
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

// A Trash at the top of a mount ($topdir/.Trash/$UID or $topdir/.Trash-$UID)
// with its files/ and info/, each made (0700) when missing. One that exists
// is used only when it is a folder of this user and no link, nor are its
// files/ and info/ links: on a mount that others may write to, anyone could
// otherwise steer where this user's items go. words, when it cannot be used,
// say which folder is wrong and how.
bool _PrepareTopTrash(const std::string& trash, std::string& words)
{
    for (const std::string& folder : {trash, trash + "/files", trash + "/info"}) {
        const std::string named = "The Trash folder '" + folder + "'";
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            words = named + " cannot be made: " + _ErrnoText(errno) + ".";
            return false;
        }
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0) {
            words = named + " cannot be read: " + _ErrnoText(errno) + ".";
            return false;
        }
        if (S_ISLNK(st.st_mode))
            words = named + " is a symbolic link.";
        else if (!S_ISDIR(st.st_mode))
            words = named + " is not a folder.";
        else if (st.st_uid != ::getuid())
            words = named + " belongs to another user (user id " + std::to_string(st.st_uid) + ").";
        else
            continue;
        return false;
    }
    return true;
}

// The Trash at top for this user: $top/.Trash/$UID when $top/.Trash is a
// sticky folder and no link (an administrator's Trash shared by the users of
// the mount) and that folder can be used, else $top/.Trash-$UID. Empty when
// neither can be used; words then say why.
std::string _TopTrash(const std::string& top, std::string& words)
{
    const std::string base = top == "/" ? std::string() : top;
    const std::string uid = std::to_string(::getuid());
    std::string shared = base + "/.Trash";
    struct stat st;
    std::string sharedWords;
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
        if (_PrepareTopTrash(shared + "/" + uid, sharedWords))
            return shared + "/" + uid;
    }
    const std::string own = base + "/.Trash-" + uid;
    if (_PrepareTopTrash(own, words))
        return own;
    if (!sharedWords.empty())
        words = sharedWords + " " + words;
    return {};
}

// The longest name an item and its record may have in trash: the record's
// name adds its extension.
size_t _LongestTrashName(const std::string& trash)
{
    long longest = ::pathconf((trash + "/info").c_str(), _PC_NAME_MAX);
    if (longest <= 0)
        longest = NAME_MAX;
    // A file system that leaves next to no room still gets names of a few
    // bytes: the creation of the record then says what it refuses.
    const size_t extension = sizeof(kRecordExtension) - 1;
    return static_cast<size_t>(longest) > extension + 8 ? static_cast<size_t>(longest) - extension : 8;
}

// The name of the item in the Trash at this attempt: name, then name.2,
// name.3... A name that leaves no room for its record's extension is cut (at
// a character boundary, its extension kept so that it is still seen for what
// it is): the record keeps the original path.
std::string _TrashName(const std::string& name, int attempt, size_t longest)
{
    const std::string suffix = attempt == 1 ? std::string() : "." + std::to_string(attempt);
    if (name.size() + suffix.size() <= longest)
        return name + suffix;
    std::string::size_type dot = name.find_last_of('.');
    std::string extension =
        dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : std::string();
    if (suffix.size() + extension.size() >= longest)
        extension.clear();
    size_t cut = longest > suffix.size() + extension.size() ? longest - suffix.size() - extension.size() : 1;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut) + suffix + extension;
}

// Moves item into the Trash folder trash as files/<name> (name made unique,
// or shortened), after writing info/<name>.trashinfo with recordedPath. The
// rename's errno as it is (EXDEV included); ENOTSUP when no record can be
// made. With flush, the record is on the disk before the item takes its name
// and both names after.
int _MoveIntoTrash(const std::string& trash, const std::string& item, const std::string& recordedPath,
                   const std::string& name, bool flush, std::string* outTrashedPath, std::string& words)
{
    char date[32];
    time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
    std::string record = "[Trash Info]\nPath=" + _EncodePath(recordedPath) + "\nDeletionDate=" + date + "\n";
    const size_t longest = _LongestTrashName(trash);

    for (int attempt = 1; attempt < 10000; ++attempt) {
        std::string candidate = _TrashName(name, attempt, longest);
        std::string info = trash + "/info/" + candidate + kRecordExtension;
        std::string target = trash + "/files/" + candidate;
        StFileDescriptor fd(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.IsValid()) {
            if (errno == EEXIST)
                continue;
            words = "The Trash '" + trash + "' cannot keep a record of '" + item + "': " + _ErrnoText(errno) + ".";
            return ENOTSUP;
        }
        struct stat existing;
        if (::lstat(target.c_str(), &existing) == 0) {
            // A stray item without its record: leave it and take another name.
            fd.Reset();
            ::unlink(info.c_str());
            continue;
        }
        ssize_t written = RetryOnEINTR([&] { return ::write(fd.Get(), record.data(), record.size()); });
        int err = written == static_cast<ssize_t>(record.size()) ? 0 : written < 0 ? errno : ENOSPC;
        if (err == 0 && flush)
            err = FlushOpenItem(fd.Get());
        fd.Reset();
        if (err == 0 && ::renameat2(AT_FDCWD, item.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            err = errno;
            if (err == EINVAL && ::rename(item.c_str(), target.c_str()) == 0)
                err = 0;
        }
        if (err != 0) {
            ::unlink(info.c_str());
            return err;
        }
        if (outTrashedPath)
            *outTrashedPath = target;
        if (flush) {
            err = FlushFolderOf(info.c_str());
            if (err == 0)
                err = FlushFolderOf(target.c_str());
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

// Trashes item, which lies on another mount than the home Trash trash, into
// that Trash by a copy: built and flushed under a temporary name inside the
// Trash folder, moved into files/ after its record once complete, and only
// then removed from its place. A copy that fails is removed and the item
// stays; a removal that fails part way leaves the whole copy in the Trash
// (outCopied true), and words say what is left.
int _CopyIntoHomeTrash(const std::string& trash, const std::string& item, const struct stat& st,
                       const std::string& name, std::string* outTrashedPath, bool& outCopied, std::string& words)
{
    outCopied = false;
    // An item that could not be removed afterwards is not copied: the Trash
    // would hold a second one.
    if (int err = _CanLeaveItsFolder(item, st)) {
        words = "'" + item + "' cannot leave its folder: " + _ErrnoText(err) + ".";
        return err;
    }
    const std::string temporary = TemporaryItemName();
    const std::string copy = trash + "/" + temporary;
    int err = 0;
    if (S_ISDIR(st.st_mode)) {
        // Replacing nothing, a replacing copy first removes what stopped
        // copies left in the Trash folder.
        FolderCopyOptions options;
        options.replace = true;
        err = CopyFolderInto(item.c_str(), trash.c_str(), temporary.c_str(), options).error;
        if (err == 0)
            err = FlushTree(copy.c_str());
    } else {
        err = CopyFileItemDirect(item.c_str(), copy.c_str()).error;
        if (err == 0)
            err = FlushItemAt(AT_FDCWD, copy.c_str());
    }
    std::string trashed;
    if (err == 0)
        err = _MoveIntoTrash(trash, copy, item, name, true, &trashed, words);
    if (err != 0) {
        if (words.empty())
            words = "The home Trash '" + trash + "' cannot take a copy of '" + item + "': " + _ErrnoText(err) + ".";
        if (S_ISDIR(st.st_mode))
            ForceDeleteFolder(copy.c_str());
        else
            UnlinkItem(copy.c_str());
        return err;
    }
    outCopied = true;
    if (outTrashedPath)
        *outTrashedPath = trashed;
    // Removed under a marked private name: a removal stopped half-way leaves
    // no remains that look like the item, only some whose removal a later
    // clean-up finishes, never trashing them a second time.
    const std::string remains = ParentOf(item) + "/" + MarkedItemName(kTrashRemainsPrefix);
    const bool hidden = RenameNoReplace(item.c_str(), remains.c_str()) == 0;
    const std::string& removed = hidden ? remains : item;
    err = S_ISDIR(st.st_mode) ? ForceDeleteFolder(removed.c_str()).error : UnlinkItem(removed.c_str());
    if (err != 0) {
        // What a failed removal left takes the item's name back, where its
        // owner looks for it.
        const std::string& stays = hidden && RenameNoReplace(remains.c_str(), item.c_str()) != 0 ? remains : item;
        words = "The whole of '" + item + "' is in the Trash as '" + trashed +
                "', but what could not be removed stays at '" + stays + "': " + _ErrnoText(err) + ".";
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
    bool homeUsable = false;
    if (home.empty())
        homeWords = "No home Trash is known: neither XDG_DATA_HOME nor HOME names a folder.";
    else
        homeUsable = _PrepareHomeTrash(home, homeWords);
    if (homeUsable) {
        std::string homeMount;
        struct stat homeStat;
        bool sameMount = mountKnown ? platform::MountTable::GetMountPointOfPath(home.c_str(), homeMount) &&
                                          homeMount == mount
                                    : ::stat(home.c_str(), &homeStat) == 0 && homeStat.st_dev == st.st_dev;
        if (sameMount) {
            int err = _MoveIntoTrash(home, item, item, name, false, outTrashedPath, words);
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
    const std::string trash = _TopTrash(top, topWords);
    if (!trash.empty()) {
        std::string recordedPath = resolvedItem.substr(top == "/" ? 1 : top.size() + 1);
        int err = _MoveIntoTrash(trash, item, recordedPath, name, false, outTrashedPath, words);
        if (err != EXDEV)
            return err;
        words.clear();
        topWords = "The Trash folder '" + trash + "' lies on another mount than '" + item + "'.";
    }

    // No Trash on the item's mount: the home Trash takes a copy.
    if (!homeUsable) {
        words = topWords + " " + homeWords;
        return ENOTSUP;
    }
    bool copied = false;
    int err = _CopyIntoHomeTrash(home, item, st, name, outTrashedPath, copied, words);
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
