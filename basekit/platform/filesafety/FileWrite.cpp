// FileWrite.cpp - single-file copies and content writes, and the one look for a stopped one.
//
// A single file is built where nobody else can reach it (an unnamed file, or
// a work folder of the write) and comes to its name whole: where nothing
// stands, by a link or rename that never replaces; over an old item, by one
// exchange, or, where the file system has none, by one rename over the name.
// Either way the name holds the old item or the new one at every instant.
// The work folder of a write bears a name derived from the user and the
// target's name, so that the next write of that name by that user finds
// what a stopped one left with one look, whatever the size of the folder.
#include "basekit/platform/filesafety/FileWrite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileSync.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/filesafety/LeftoverRecord.h"
#include "basekit/platform/filesafety/WorkFolder.h"

namespace bkit {

namespace {

// The names a single-file write's item bears inside its work folder.
constexpr const char* kBuiltName = "new";
constexpr const char* kOldName = "old";

// More links than this on the way to a file is a loop, as for the kernel.
constexpr int kMostLinks = 40;

std::string _LastName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void _AddWords(std::string* words, const std::string& sentence)
{
    if (words == nullptr)
        return;
    if (!words->empty())
        words->append(" ");
    words->append(sentence);
}

// The first name of the work folder of this user's writes to name: one look
// there finds what a stopped one left.
std::string _WriteFolderName(const std::string& name)
{
    return std::string(kPrivateFolderPrefix) + NameHashDigits(std::to_string(::geteuid()) + "/" + name);
}

// The path of name in the open folder, for words.
std::string _ShownPath(int folderFD, const std::string& name)
{
    std::string folder;
    if (GetPathOfDescriptor(folderFD, folder) != 0)
        return name;
    return (folder == "/" ? folder : folder + "/") + name;
}

// True when the item at the target's name is the one the stopped write put
// there: the identity its record of the built item names.
bool _PlacedByTheWrite(const StWorkFolder& work)
{
    ItemIdentity there;
    if (IdentityAt(work.Parent(), work.Target().c_str(), there) != 0)
        return false;
    for (const auto& [inner, record] : work.ItemRecords()) {
        const bool named = record.identity.device != 0 || record.identity.inode != 0;
        if (record.kind == kRecordCopy && named && SameIdentity(record.identity, there))
            return true;
    }
    return false;
}

// Opens the folder that holds the last name of path (links on the way
// followed: the caller names that path), and gives that name. 0 or errno.
int _OpenFolderOf(const char* path, StFileDescriptor& folder, std::string& name)
{
    const std::string target = WithoutTrailingSlashes(path);
    name = _LastName(target);
    folder.Reset(OpenFolderPath(ParentOf(target).c_str()));
    return folder.IsValid() ? 0 : errno;
}

// True when the link (status link) in the folder (status folder) may be
// followed by a write: nobody but this user and the superuser may rename
// there (a folder that neither its group nor others may write, or a sticky
// one where the link is this user's or the folder owner's).
bool _MayFollow(const struct stat& folder, const struct stat& link)
{
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    return (folder.st_mode & S_ISVTX) != 0 && (link.st_uid == ::geteuid() || link.st_uid == folder.st_uid);
}

// Finds the folder and name a write to path acts on: path's own, or where
// the links at the last name lead, each followed only where _MayFollow says
// so. ELOOP otherwise (or past kMostLinks), with the link's path in
// linkPath; 0 also when nothing stands at the end.
int _ResolveWriteTarget(const char* path, StFileDescriptor& folder, std::string& name, std::string& linkPath)
{
    std::string shown = WithoutTrailingSlashes(path);
    if (int err = _OpenFolderOf(shown.c_str(), folder, name))
        return err;
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode))
            return 0;
        struct stat ofFolder;
        if (::fstat(folder.Get(), &ofFolder) != 0)
            return errno;
        if (hops == kMostLinks || !_MayFollow(ofFolder, st)) {
            linkPath = shown;
            return ELOOP;
        }
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t n = ::readlinkat(folder.Get(), name.c_str(), text.data(), text.size() - 1);
        if (n < 0)
            return errno;
        const std::string next = WithoutTrailingSlashes(std::string(text.data(), static_cast<size_t>(n)).c_str());
        const std::string nextName = _LastName(next);
        if (nextName.empty() || nextName == "." || nextName == "..")
            return EISDIR;
        const bool absolute = next[0] == '/';
        StFileDescriptor nextFolder(absolute ? OpenFolderPath(ParentOf(next).c_str())
                                             : RetryOnEINTR([&] {
                                                   return ::openat(folder.Get(), ParentOf(next).c_str(),
                                                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                                               }));
        if (!nextFolder.IsValid())
            return errno;
        shown = absolute ? next : ParentOf(shown) + "/" + next;
        folder.Reset(nextFolder.Release());
        name = nextName;
    }
}

// Looks once at what stands at name in the open folder, a link not
// followed: its type (S_IFMT bits) and identity. 0, ENOENT when nothing
// stands there, or errno.
int _LookAt(int folderFD, const char* name, mode_t& type, ItemIdentity& identity)
{
    StFileDescriptor item(RetryOnEINTR([&] { return ::openat(folderFD, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat st;
    if (!item.IsValid() || ::fstat(item.Get(), &st) != 0)
        return errno;
    type = st.st_mode & S_IFMT;
    return IdentityOfOpenItem(item.Get(), identity);
}

// Deletes the item at inner inside the work folder; a deletion that failed
// part way is tried once more (what stood in its way may be gone).
int _DeleteInside(StWorkFolder& work, const char* inner)
{
    return work.Delete(inner) == 0 ? 0 : work.Delete(inner);
}

// Puts the complete item built at kBuiltName inside work in the place of the
// item of identity expected at the work's target, flushed before and after.
// With the one-step exchange, the old item is
// recorded as held first and what comes back is checked: the old item is
// deleted inside, anything else goes back beside untouched (ESTALE). Without
// it (EINVAL), the built item is renamed over the name: no record names the
// old item, which the rename itself lets go. ESTALE, nothing moved, when
// another item stands at the name by then. After a failure the built item
// is deleted inside; the old item stays at the name.
int _PutInPlace(StWorkFolder& work, const ItemIdentity& expected)
{
    const int parent = work.Parent();
    const char* name = work.Target().c_str();
    int err = FlushItemAt(work.Get(), kBuiltName);
    // The built item's record (written as it was made, naming its identity)
    // stays until the work is done: a clearing knows by it whether the item
    // at the name is the one this write put there.
    ItemIdentity held;
    if (err == 0)
        err = work.Expect(kRecordHeld, name, kOldName, {kOldName, kBuiltName}, &held);
    if (err == 0 && !SameIdentity(held, expected))
        err = ESTALE;
    if (err == 0)
        err = ExchangeInOneStep(work.Get(), kBuiltName, parent, name);
    if (err == 0) {
        // Inside the work folder, where nobody else can reach, what came back
        // takes the old item's own name, which its record names too.
        if (::renameat(work.Get(), kBuiltName, work.Get(), kOldName) != 0)
            return errno;  // both stay recorded, for a later clearing
        const int flushed = FlushOpenItem(parent);
        ItemIdentity arrived;
        if (IdentityAt(work.Get(), kOldName, arrived) != 0 || !SameIdentity(arrived, held))
            return work.ReturnForeign(kOldName);
        if (int deleted = _DeleteInside(work, kOldName))
            return deleted;
        return flushed;
    }
    // Nothing came in: the record of the old item goes.
    work.Forget(kOldName);
    if (err == EINVAL) {
        // No exchange here: one rename over the name, which holds the old
        // item or the new one at every instant.
        ItemIdentity now;
        err = IdentityAt(parent, name, now);
        if (err == 0 && !SameIdentity(now, expected))
            err = ESTALE;
        if (err == 0)
            err = RenameReplacing(work.Get(), kBuiltName, parent, name);
        if (err == 0)
            return FlushOpenItem(parent);
    }
    _DeleteInside(work, kBuiltName);
    return err;
}

// Clears, in the open folder, the work folder that a stopped write of this
// user to name left at the name derived from both: one look, no listing.
void _ClearStoppedWrite(int folderFD, const std::string& name, std::string* words)
{
    for (auto& stopped : FindStoppedWorkFolders(folderFD, name, nullptr, kWorkForWrite, _WriteFolderName(name)))
        ClearStoppedWriteFolder(*stopped, words);
}

// Builds an item by build(work, inner) inside this user's work folder of
// writes to name in folderFD, and puts it at name: in the place of the item
// of identity replaced (_PutInPlace), else where nothing stands, never
// replacing and unflushed, as there is nothing to lose. build records what
// it makes as the work's own (kRecordCopy, with its identity) before it
// fills it. The work folder goes once done, or stays with what could not
// leave it, for a later clearing.
FileOpResult _BuildInWorkFolder(int folderFD, const std::string& name, const ItemIdentity* replaced,
                                const std::function<FileOpResult(StWorkFolder&, const char*)>& build)
{
    StWorkFolder work;
    if (int err = work.Make(folderFD, name, kWorkForWrite, _WriteFolderName(name)))
        return {err, false};
    FileOpResult result = build(work, kBuiltName);
    if (!result) {
        _DeleteInside(work, kBuiltName);
    } else if (replaced != nullptr) {
        result = {_PutInPlace(work, *replaced), false};
    } else if ((result.error = work.MoveOut(kBuiltName, name)) != 0) {
        _DeleteInside(work, kBuiltName);
    }
    work.Remove();
    return result;
}

// Gives name in folderFD a new file that fill writes as an unnamed file of
// that folder, never replacing. EOPNOTSUPP, nothing made, where the folder's
// file system makes no unnamed files.
FileOpResult _WriteUnnamed(int folderFD, const std::string& name, mode_t mode,
                           const std::function<FileOpResult(int)>& fill)
{
    StFileDescriptor file(OpenUnnamedFile(folderFD, mode));
    if (!file.IsValid())
        return {errno, false};
    FileOpResult result = fill(file.Get());
    if (result)
        result = {LinkUnnamedFile(file.Get(), folderFD, name.c_str()), false};
    return result;
}

int _WriteAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        ssize_t n = RetryOnEINTR([&] { return ::write(fd, bytes + done, size - done); });
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Writes the new content into the empty file fd; with old (the file it
// replaces, st its status), gives it old's owner where the process may, its
// extended attributes and its mode, as a copy does: the owner first (a
// change of owner drops set-id bits and file capabilities), and set-id bits
// only with the owner kept.
int _WriteContent(int fd, const void* data, size_t size, int old, const struct stat& st)
{
    int err = FaultSeam::Check(FaultOperation::kWrite);
    if (err == 0)
        err = _WriteAll(fd, data, size);
    if (err == 0 && old >= 0) {
        const bool ownerKept = KeepCopiedOwner(fd, "", st);
        err = CopyExtendedAttributes(old, fd);
        if (err == 0 && ::fchmod(fd, CopiedMode(st, ownerKept)) != 0)
            err = errno;
    }
    return err;
}

// Makes the file inner inside work (mode: its mode while written), records
// it as the work's own while empty, and writes the content into it as
// _WriteContent does.
FileOpResult _BuildContent(StWorkFolder& work, const char* inner, mode_t mode, const void* data, size_t size, int old,
                           const struct stat& st)
{
    StFileDescriptor fresh(RetryOnEINTR(
        [&] { return ::openat(work.Get(), inner, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode); }));
    if (!fresh.IsValid())
        return {errno, false};
    int err = work.Record(kRecordCopy, inner);
    if (err == 0)
        err = _WriteContent(fresh.Get(), data, size, old, st);
    if (err == 0 && ::close(fresh.Release()) != 0)
        err = errno;
    return {err, false};
}

}  // namespace

void ClearStoppedWriteFolder(StWorkFolder& folder, std::string* outWords)
{
    const std::string target = _ShownPath(folder.Parent(), folder.Target());
    auto disposeOld = [&](StWorkFolder& work, const std::string& inner) {
        if (_PlacedByTheWrite(work))
            return work.Delete(inner);
        // Somebody else's item stands at the name now: the earlier one is
        // nobody's to delete.
        std::string took;
        const int err = work.ReturnBeside(inner, took);
        if (err == 0)
            _AddWords(outWords, "The earlier item of '" + target + "', held by a stopped write, now stands at '" +
                                    _ShownPath(work.Parent(), took) + "': another item took its name meanwhile.");
        return err;
    };
    for (const ClearedWorkItem& item : ClearWorkFolder(folder, disposeOld)) {
        if (item.fate == WorkItemFate::kPutBack && item.error == 0) {
            _AddWords(outWords, "'" + target + "', held by a stopped write, is back at its name.");
        } else if ((item.fate == WorkItemFate::kKept || item.fate == WorkItemFate::kReturn) && item.error == 0) {
            _AddWords(outWords, "An item found in the work folder of a stopped write of '" + target +
                                    "' now stands untouched at '" + _ShownPath(folder.Parent(), item.took) + "'.");
        } else if (item.fate == WorkItemFate::kUnknown || item.error != 0) {
            _AddWords(outWords, "'" + item.inner + "', in the work folder '" + folder.Name() +
                                    "' of a stopped write of '" + target + "', stays there.");
        }
    }
}

FileOpResult CopyFileItem(const char* from, const char* to, bool replace, std::string* outWords)
{
    struct stat st;
    if (::lstat(from, &st) != 0)
        return {errno, true};
    if (S_ISDIR(st.st_mode))
        return {EISDIR, true};
    StFileDescriptor source;
    if (S_ISREG(st.st_mode)) {
        source.Reset(RetryOnEINTR(
            [&] { return ::open(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY); }));
        // The status of the file opened, not of one it replaced meanwhile:
        // the copy takes its owner and mode from it. Anything else opened
        // (replaced meanwhile) takes the general way.
        if (!source.IsValid() && errno != ELOOP)
            return {errno, true};
        if (source.IsValid() && (::fstat(source.Get(), &st) != 0 || !S_ISREG(st.st_mode)))
            source.Reset();
    }

    StFileDescriptor folder;
    std::string name;
    if (int err = _OpenFolderOf(to, folder, name))
        return {err, false};
    // Before the look: a stopped write's old item may go back to its name.
    if (replace)
        _ClearStoppedWrite(folder.Get(), name, outWords);
    mode_t type = 0;
    ItemIdentity looked;
    const int look = _LookAt(folder.Get(), name.c_str(), type, looked);
    if (look != 0 && look != ENOENT)
        return {look, false};
    const bool present = look == 0;
    if (present && !replace)
        return {EEXIST, false};
    if (present && S_ISDIR(type))
        return {EISDIR, false};

    auto build = [&](StWorkFolder& work, const char* inner) {
        if (source.IsValid())
            return CopyRegularFileAt(source.Get(), st, work.Get(), inner, nullptr,
                                     [&] { return work.Record(kRecordCopy, inner); });
        // A link or a node, made whole in one step, recorded right after.
        return CopyFileItemAt(AT_FDCWD, from, work.Get(), inner, false, [&] { return work.RecordMade(inner); });
    };
    if (present)
        return _BuildInWorkFolder(folder.Get(), name, &looked, build);
    if (source.IsValid()) {
        // Private until its owner is settled, as any copy.
        FileOpResult result = _WriteUnnamed(folder.Get(), name, 0600,
                                            [&](int fd) { return WriteFileCopy(source.Get(), st, fd); });
        if (result.error != EOPNOTSUPP || result.onSource)
            return result;
    }
    return _BuildInWorkFolder(folder.Get(), name, nullptr, build);
}

int ReplaceFileContent(const char* path, const void* data, size_t size, std::string* outWords)
{
    StFileDescriptor folder;
    std::string name, link;
    if (int err = _ResolveWriteTarget(path, folder, name, link)) {
        if (err == ELOOP)
            _AddWords(outWords, "'" + link +
                                    "' is a symbolic link in a folder where others may rename: the write does not "
                                    "follow it.");
        return err;
    }
    // Before the look: a stopped write's old file may go back to its name.
    _ClearStoppedWrite(folder.Get(), name, outWords);

    StFileDescriptor item(
        RetryOnEINTR([&] { return ::openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat st = {};
    if (!item.IsValid()) {
        if (errno != ENOENT)
            return errno;
        // A new file: written unnamed and linked to its name once whole, or
        // built in the work folder; never replacing (EEXIST when somebody
        // made one meanwhile), not flushed, as there is nothing to lose.
        FileOpResult made = _WriteUnnamed(folder.Get(), name, 0666, [&](int fd) {
            return FileOpResult{_WriteContent(fd, data, size, -1, st), false};
        });
        if (made.error != EOPNOTSUPP)
            return made.error;
        return _BuildInWorkFolder(folder.Get(), name, nullptr, [&](StWorkFolder& work, const char* inner) {
                   return _BuildContent(work, inner, 0666, data, size, -1, st);
               }).error;
    }
    if (::fstat(item.Get(), &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode)) {
        // Put there since the look: not followed.
        _AddWords(outWords, "'" + _ShownPath(folder.Get(), name) +
                                "' became a symbolic link during the write: the write does not follow it.");
        return ELOOP;
    }
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // What a write in place would meet (no access, a lock held by another
    // open file) refuses this one too. The file is a regular one: opening it
    // again through its descriptor reaches nothing else.
    StFileDescriptor old(RetryOnEINTR([&] {
        return ::open(PathThroughDescriptor(item.Get()).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (!old.IsValid())
        return errno;
    // A mount that keeps no locks (flock refused) has none to meet.
    if (RetryOnEINTR([&] { return ::flock(old.Get(), LOCK_EX | LOCK_NB); }) != 0 && errno == EWOULDBLOCK)
        return errno;
    ItemIdentity opened;
    if (int err = IdentityOfOpenItem(old.Get(), opened))
        return err;

    // The new file is written whole, and the old content goes only once the
    // new one is on the disk, and only the file opened: another one standing
    // at its name by then stays.
    return _BuildInWorkFolder(folder.Get(), name, &opened, [&](StWorkFolder& work, const char* inner) {
               return _BuildContent(work, inner, 0600, data, size, old.Get(), st);
           }).error;
}

FileOpResult MoveFileItem(const char* from, const char* to, bool replace)
{
    int err = replace ? RenameReplacing(from, to) : RenameNoReplace(from, to);
    if (err == 0)
        return {};
    if (err != EXDEV) {
        struct stat st;
        bool sourceMissing = ::lstat(from, &st) != 0;
        return {err, sourceMissing};
    }
    FileOpResult copied = CopyFileItem(from, to, replace);
    if (!copied)
        return copied;
    if (int removeErr = UnlinkItem(from))
        return {removeErr, true};
    return {};
}

}  // namespace bkit
