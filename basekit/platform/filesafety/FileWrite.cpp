// FileWrite.cpp - single-file copies and content writes, each put at its name whole.
//
// The new file is made in the target's folder, unnamed where it can be
// (StNewFile, FileOps.h) or at a hidden name, written, flushed, and
// renamed over the name, as the well-kept libraries do it: the name holds
// the old file or the new one at every instant, no work folder and no
// record are needed, and a stop leaves at most the hidden file, which the
// next write of the name removes where FileWrite.h says. A content write
// whose new file could not have the old one's owner and group writes in
// place instead, as editors do, so that no write changes who may read the
// file.
#include "basekit/platform/filesafety/FileWrite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileSync.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/filesafety/ItemIdentity.h"

namespace bkit {

namespace {

// More links than this on the way to a file is a loop, as for the kernel.
constexpr int kMostLinks = 40;

// Hidden names drawn before a write gives up (EEXIST): no set of names
// others make beforehand can stop it.
constexpr int kMostDraws = 64;

// What follows the target's name in the hidden names of its new file: the
// mark, then random digits or, in the name every write of the target tries
// first, kFixedTail.
constexpr const char* kHiddenMark = ".bkit-";
constexpr size_t kRandomDigits = 16;
constexpr const char* kFixedTail = "tmp";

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
// linkPath; 0 also when nothing stands at the end. What stands there is
// opened as item, for reading and writing (no link followed, no blocking,
// no controlling terminal: the open a write in place makes, and what it
// refuses, EACCES or EISDIR, refuses the write), st its status and opened
// its identity; item stays closed where nothing stands.
int _ResolveWriteTarget(const char* path, StFileDescriptor& folder, std::string& name, StFileDescriptor& item,
                        struct stat& st, ItemIdentity& opened, std::string& linkPath)
{
    std::string shown = WithoutTrailingSlashes(path);
    if (int err = _OpenFolderOf(shown.c_str(), folder, name))
        return err;
    for (int hops = 0;; ++hops) {
        // Bounded also where a neighbour flips the name between a link and
        // a file at each look.
        if (hops > kMostLinks) {
            linkPath = shown;
            return ELOOP;
        }
        // A device node is refused unopened: its open alone may act on the
        // device. Only one who may make nodes could swap one in after.
        struct stat seen;
        if (::fstatat(folder.Get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISCHR(seen.st_mode) || S_ISBLK(seen.st_mode)))
            return EINVAL;
        item.Reset(RetryOnEINTR([&] {
            return ::openat(folder.Get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }));
        if (item.IsValid())
            return StatusOfOpenItem(item.Get(), st, opened);
        if (errno != ELOOP)
            return errno == ENOENT ? 0 : errno;
        // A link: judged, and read, through a descriptor of its own.
        StFileDescriptor link(
            RetryOnEINTR([&] { return ::openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
        struct stat ofLink, ofFolder;
        if (!link.IsValid() || ::fstat(link.Get(), &ofLink) != 0 || ::fstat(folder.Get(), &ofFolder) != 0)
            return errno;
        if (!S_ISLNK(ofLink.st_mode))
            continue;  // swapped since: looked at again, as one more hop
        if (hops == kMostLinks || !_MayFollow(ofFolder, ofLink)) {
            linkPath = shown;
            return ELOOP;
        }
        // The very link judged, whatever stands at its name by now.
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t n = ::readlinkat(link.Get(), "", text.data(), text.size() - 1);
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

// ".<target>.bkit-", the start of a hidden name for the new file of target
// that ends in tail more bytes, the target's name standing as its hash
// where the whole would not fit a name.
std::string _HiddenStem(const std::string& target, size_t tail)
{
    const std::string stem = "." + target + kHiddenMark;
    return stem.size() + tail > NAME_MAX ? "." + NameHashDigits(target) + kHiddenMark : stem;
}

// The hidden name every write of target makes its new file at first,
// ".<target>.bkit-tmp": the next write finds what a stopped one left there
// without a look at the folder.
std::string _FixedNameFor(const std::string& target)
{
    return _HiddenStem(target, std::strlen(kFixedTail)) + kFixedTail;
}

// A random hidden name for the new file of target: ".<target>.bkit-" and
// random digits.
std::string _HiddenNameFor(const std::string& target)
{
    const std::string stem = _HiddenStem(target, kRandomDigits);
    // The kernel's random source at once: one call per write, where a new
    // identifier (RandomItemName) asks for several.
    uint64_t random = 0;
    if (::getrandom(&random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random)))
        return RandomItemName(stem.c_str());
    char digits[kRandomDigits + 1];
    std::snprintf(digits, sizeof(digits), "%016llx", static_cast<unsigned long long>(random));
    return stem + digits;
}

// Calls make(name) with a new hidden name for target until it answers
// anything but EEXIST (the name taken), kMostDraws times at most; gives
// the last name drawn.
int _AtNewHiddenName(const std::string& target, std::string& name, const std::function<int(const char*)>& make)
{
    int err = EEXIST;
    for (int draw = 0; draw < kMostDraws && err == EEXIST; ++draw) {
        name = _HiddenNameFor(target);
        err = make(name.c_str());
    }
    return err;
}

// Takes the lock of the open file fd at once, exclusive or (kind LOCK_SH)
// shared: 0, or errno: EWOULDBLOCK where another open file holds one that
// keeps it out, another value where the mount keeps no locks.
int _LockNow(int fd, int kind = LOCK_EX)
{
    return RetryOnEINTR([&] { return ::flock(fd, kind | LOCK_NB); }) == 0 ? 0 : errno;
}

// The new item of a single-file write, made in the target's folder (which
// must stay open while the object lives): a regular file unnamed where it
// can be (StNewFile), else, like a link or a node, at a hidden name. A file
// bears the fixed hidden name of its target (_FixedNameFor) where no other
// write holds that name: locked (flock) from the moment it bears it, so
// that a write that finds a file there it can lock knows it a stopped
// write's and removes it; two live writes never share it, the second taking
// a random hidden name. The lock is shared: taking a stopped write's file
// over asks for the exclusive one, which it keeps out, while a reader's
// shared lock on the file, once at the target, is let in. It is held across
// the rename, as the rename goes by name: let go before it, the file could
// be taken over and another write's new file made at the name, which the
// rename would then carry to the target. A file at a random name, which no
// write takes over, holds no lock. It takes the target's name whole, or
// goes: an unnamed file with its descriptor, a named one by its hidden
// name, while that name still leads to it. A stopped write's file is taken
// over where it is this user's or the target's owner's (the file made for
// another user's target bears that owner from its first name on).
class StNewItem {
public:
    // targetOwner: the owner of the file the new one replaces (this user
    // where none stands).
    StNewItem(int folderFD, const std::string& target, uid_t targetOwner = ::geteuid())
        : fFolder(folderFD), fTarget(target), fTargetOwner(targetOwner)
    {
    }
    ~StNewItem() { Drop(); }
    StNewItem(const StNewItem&) = delete;
    StNewItem& operator=(const StNewItem&) = delete;

    // Makes a regular file, open for reading and writing, with mode (less
    // the umask): unnamed, or at a hidden name at once (NameHidden). Asks the
    // seam for kCreate. 0 or errno.
    int MakeFile(mode_t mode)
    {
        if (int err = FaultSeam::Check(FaultOperation::kCreate))
            return err;
        // Readable too: where flock is a byte-range lock (NFS), a shared
        // one needs a descriptor open for reading.
        if (int err = fFile.Make(fFolder, O_RDWR, mode))
            return err;
        return fFile.IsUnnamed() ? 0 : NameHidden();
    }
    // Makes the item by build(folder, name, made) at a random hidden name;
    // build calls made right after the item exists, before anything else is
    // done to it (CopyFileItemAt), which notes its identity.
    FileOpResult Build(const std::function<FileOpResult(int, const char*, const std::function<int()>&)>& build)
    {
        FileOpResult result;
        const int err = _AtNewHiddenName(fTarget, fHidden, [&](const char* name) {
            result = build(fFolder, name, [&] { return IdentityAt(fFolder, name, fIdentity); });
            return result.error == EEXIST && !result.onSource ? EEXIST : 0;
        });
        if (!result || err != 0)
            fHidden.clear();
        return result ? FileOpResult{err, false} : result;
    }
    // The regular file made (MakeFile).
    int File() const { return fFile.Get(); }

    // The item made goes, while its hidden name still leads to it.
    void Drop()
    {
        if (!fHidden.empty() && StillOwn() == 0)
            ::unlinkat(fFolder, fHidden.c_str(), 0);
        fHidden.clear();
        fFile.Reset();
    }

    // Puts the whole item at the target where nothing stands, never
    // replacing: EEXIST when somebody took the name meanwhile. Not flushed,
    // as there is nothing to lose. 0 or errno.
    int PutNew()
    {
        int err = StillOwn();
        if (err == 0)
            err = fFile.IsUnnamed() ? NameFile(fTarget)
                                    : RenameNoReplace(fFolder, fHidden.c_str(), fFolder, fTarget.c_str());
        if (err == 0)
            Placed();
        return err;
    }
    // Puts the whole item in the place of the item of identity expected at
    // the target: flushed, given a hidden name when it has none, renamed
    // over the target, and the folder flushed (FileSync.h). ESTALE, nothing
    // replaced, when another item stands at the target by then; only one
    // put there in the very instant before the rename is replaced, as by
    // any rename over a name. 0 or errno; a failed flush of the folder is
    // reported with the new item in place.
    int PutOver(const ItemIdentity& expected)
    {
        int err = fFile.IsValid() ? FlushOpenItem(fFile.Get()) : FlushItemAt(fFolder, fHidden.c_str());
        if (err == 0)
            err = StillOwn();
        if (err == 0 && fFile.IsUnnamed())
            err = NameHidden();
        ItemIdentity now;
        if (err == 0)
            err = IdentityAt(fFolder, fTarget.c_str(), now);
        if (err == 0 && !SameIdentity(now, expected))
            err = ESTALE;
        if (err == 0)
            err = RenameReplacing(fFolder, fHidden.c_str(), fFolder, fTarget.c_str());
        if (err != 0)
            return err;
        Placed();
        return FlushOpenItem(fFolder);
    }

private:
    // 0 while the hidden name, if any, still leads to the item made there
    // (the file open, or the identity noted at a link's making): ESTALE
    // when another program that may rename in the folder swapped it, which
    // then neither takes the target nor goes.
    int StillOwn() const
    {
        if (fHidden.empty())
            return 0;
        ItemIdentity mine = fIdentity, now;
        if (fFile.IsValid() && IdentityOfOpenItem(fFile.Get(), mine) != 0)
            return ESTALE;
        if (IdentityAt(fFolder, fHidden.c_str(), now) != 0 || !SameIdentity(now, mine))
            return ESTALE;
        return 0;
    }

    // Gives the file name (StNewFile::Name); the link of an unnamed one asks
    // the seam for kRename.
    int NameFile(const std::string& name)
    {
        const int err = fFile.IsUnnamed() ? FaultSeam::Check(FaultOperation::kRename) : 0;
        return err != 0 ? err : fFile.Name(name.c_str());
    }

    // The one road to a hidden name for the new file, unnamed or not made
    // yet: its fixed name (AtFixedName), where it is free or what a stopped
    // write left there goes (RemoveStopped); else a random one, unlocked. At
    // a random name, a file that shows another owner than this user's (on a
    // mount that keeps no owners every file shows the mount's, whoever made
    // it) takes, locked, the place of a stopped write's file of that owner at
    // the fixed name. 0 or errno.
    int NameHidden()
    {
        const std::string fixed = _FixedNameFor(fTarget);
        int err = AtFixedName(fixed);
        if (err == EEXIST && RemoveStopped(fixed, ::geteuid()) == 0)
            err = AtFixedName(fixed);
        if (err != EEXIST)
            return err;
        err = _AtNewHiddenName(fTarget, fHidden, [&](const char* name) { return NameFile(name); });
        if (err != 0) {
            fHidden.clear();
            return err;
        }
        struct stat made;
        StFileDescriptor held;
        if (::fstat(fFile.Get(), &made) == 0 && made.st_uid != ::geteuid() &&
            HoldStopped(fixed, made.st_uid, held) == 0 && _LockNow(fFile.Get(), LOCK_SH) == 0 &&
            RenameReplacing(fFolder, fHidden.c_str(), fFolder, fixed.c_str()) == 0)
            fHidden = fixed;
        return 0;
    }

    // Gives the file the fixed name, locked (shared) from the moment it bears
    // it, so that no other write takes it for a stopped one's: an unnamed file
    // before its link; one made there right after, then checked to bear it
    // still (a write that took it over between its making and its lock has
    // removed it). A mount that keeps no locks leaves it unlocked. 0; EEXIST
    // when the name is taken, or the file made there taken over; or errno.
    int AtFixedName(const std::string& fixed)
    {
        const bool unnamed = fFile.IsUnnamed();
        if (unnamed)
            _LockNow(fFile.Get(), LOCK_SH);
        int err = NameFile(fixed);
        if (err == 0) {
            fHidden = fixed;
            if (unnamed || (_LockNow(fFile.Get(), LOCK_SH) != EWOULDBLOCK && StillOwn() == 0))
                return 0;
            fHidden.clear();  // another write's by now
            err = EEXIST;
        }
        if (fFile.IsUnnamed())
            ::flock(fFile.Get(), LOCK_UN);  // nothing to keep at another name
        return err;
    }

    // Opens, as held, what stands at the hidden name, when it is what a
    // stopped write left: a regular file of owner or of the target's owner
    // that no live write holds locked, locked now, the name still leading to
    // it. 0 or EEXIST.
    int HoldStopped(const std::string& name, uid_t owner, StFileDescriptor& held) const
    {
        // A device is never opened: its open alone may act on it.
        struct stat seen;
        auto ownersOf = [&] { return seen.st_uid == owner || seen.st_uid == fTargetOwner; };
        if (::fstatat(fFolder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
            !ownersOf())
            return EEXIST;
        // Open as its mode lets: a file its owner may only write (a umask
        // that takes the owner's read bit, a mode kept from the old file) is
        // locked all the same. Where flock is a byte-range lock (NFS), an
        // exclusive one needs a descriptor open for writing.
        for (int access : {O_RDWR, O_WRONLY, O_RDONLY}) {
            held.Reset(RetryOnEINTR([&] {
                return ::openat(fFolder, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            }));
            if (held.IsValid() || errno != EACCES)
                break;
        }
        ItemIdentity opened, now;
        if (!held.IsValid() || StatusOfOpenItem(held.Get(), seen, opened) != 0 || !S_ISREG(seen.st_mode) ||
            !ownersOf() || _LockNow(held.Get()) != 0 || IdentityAt(fFolder, name.c_str(), now) != 0 ||
            !SameIdentity(now, opened))
            return EEXIST;
        return 0;
    }

    // Removes what a stopped write left at the hidden name (HoldStopped: of
    // owner, or of the target's owner). 0 once nothing stands there. Asks
    // the seam for kDelete.
    int RemoveStopped(const std::string& name, uid_t owner) const
    {
        StFileDescriptor held;
        if (HoldStopped(name, owner, held) != 0)
            return EEXIST;
        if (int err = FaultSeam::Check(FaultOperation::kDelete))
            return err;
        return ::unlinkat(fFolder, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    }

    // The item stands at the target: its hidden name is gone, and its lock
    // with its descriptor, so that the next write of the target is not
    // refused for it.
    void Placed()
    {
        fHidden.clear();
        fFile.Reset();
    }

    int fFolder;  // not owned
    std::string fTarget;
    uid_t fTargetOwner;
    StNewFile fFile;
    std::string fHidden;     // empty while unnamed, and once at the target
    ItemIdentity fIdentity;  // of an item made without a descriptor kept
};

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
// replaces, st its status, whose owner fd was given before: ownerKept),
// gives it old's extended attributes and mode, as a copy does
// (KeepCopiedAttributesAndMode).
int _WriteContent(int fd, const void* data, size_t size, int old, const struct stat& st, bool ownerKept)
{
    int err = FaultSeam::Check(FaultOperation::kWrite);
    if (err == 0)
        err = _WriteAll(fd, data, size);
    if (err == 0 && old >= 0)
        err = KeepCopiedAttributesAndMode(old, fd, st, ownerKept);
    return err;
}

// Gives the new file fd the owner and group of the file it replaces (st
// its status) where the process may (ownerKept: whether it could); true
// when fd shows them after, given or not (a mount that keeps no owners
// shows every file as the mount's).
bool _TakesOwner(int fd, const struct stat& st, bool& ownerKept)
{
    ownerKept = KeepCopiedOwner(fd, "", st);
    struct stat now;
    return ownerKept || (::fstat(fd, &now) == 0 && now.st_uid == st.st_uid && now.st_gid == st.st_gid);
}

// Writes the content into the file open as fd itself, as an editor does:
// room for it asked first (a full disk refuses before any byte changes,
// where the file system overwrites blocks in place: FileWrite.h), then the
// bytes from the start, the length, and a flush. A stop leaves
// the old content, the new one, or the new one followed by the rest of the
// old where the new is shorter.
int _WriteInPlace(int fd, const void* data, size_t size)
{
    int err = FaultSeam::Check(FaultOperation::kWrite);
    if (err == 0 && size > 0 &&
        RetryOnEINTR([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)); }) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        err = errno;
    if (err == 0)
        err = _WriteAll(fd, data, size);
    if (err == 0 && RetryOnEINTR([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) != 0)
        err = errno;
    return err == 0 ? FlushOpenItem(fd) : err;
}

}  // namespace

FileOpResult CopyFileItem(const char* from, const char* to, bool replace)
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
    // One look at what stands at the name, a link not followed.
    ItemIdentity looked;
    const int look = IdentityAt(folder.Get(), name.c_str(), looked);
    if (look != 0 && look != ENOENT)
        return {look, false};
    const bool present = look == 0;
    if (present && !replace)
        return {EEXIST, false};
    if (present && S_ISDIR(looked.type))
        return {EISDIR, false};

    StNewItem item(folder.Get(), name);
    FileOpResult result;
    if (source.IsValid()) {
        // Private until its owner is settled, as any copy.
        result.error = item.MakeFile(0600);
        if (result)
            result = WriteFileCopy(source.Get(), st, item.File());
    } else {
        result = item.Build([&](int dir, const char* hidden, const std::function<int()>& made) {
            return CopyFileItemAt(AT_FDCWD, from, dir, hidden, false, made);
        });
    }
    if (result)
        result.error = present ? item.PutOver(looked) : item.PutNew();
    return result;
}

int ReplaceFileContent(const char* path, const void* data, size_t size, std::string* outWords)
{
    StFileDescriptor folder, item;
    std::string name, link;
    struct stat st = {};
    ItemIdentity opened;
    if (int err = _ResolveWriteTarget(path, folder, name, item, st, opened, link)) {
        if (err == ELOOP)
            _AddWords(outWords, "'" + link +
                                    "' is a symbolic link in a folder where others may rename: the write does not "
                                    "follow it.");
        return err;
    }
    if (!item.IsValid()) {
        // A new file: never replacing (EEXIST when somebody made one
        // meanwhile), not flushed, as there is nothing to lose.
        StNewItem made(folder.Get(), name);
        int err = made.MakeFile(0666);
        if (err == 0)
            err = _WriteContent(made.File(), data, size, -1, st, false);
        return err == 0 ? made.PutNew() : err;
    }
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // A lock another open file holds refuses the write, as it would a write
    // in place; a mount that keeps no locks (flock refused) has none.
    if (_LockNow(item.Get()) == EWOULDBLOCK)
        return EWOULDBLOCK;

    // The new file is written whole, and the old content goes only once the
    // new one is on the disk, and only the file opened: another one standing
    // at its name by then stays.
    StNewItem made(folder.Get(), name, st.st_uid);
    bool ownerKept = false;
    if (int err = made.MakeFile(0600))
        return err;
    if (_TakesOwner(made.File(), st, ownerKept)) {
        int err = _WriteContent(made.File(), data, size, item.Get(), st, ownerKept);
        // The old file is let go before it is replaced: a FUSE mount keeps
        // a file replaced while open under a hidden name of its own until
        // then.
        item.Reset();
        return err == 0 ? made.PutOver(opened) : err;
    }
    // A new file would let others in, or shut some out (another owner or
    // group): the content goes into the old file itself, which keeps its
    // owner, group, mode, access list and attributes.
    made.Drop();
    return _WriteInPlace(item.Get(), data, size);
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
