// RunFolder.cpp - making a run's folder, its acts, and the clearing of a stopped run's.
#include "basekit/platform/filesafety/RunFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FolderLock.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/filesafety/MountTable.h"
#include "basekit/platform/PosixError.h"

namespace bkit {

namespace {

constexpr int kDraws = 64;
// Past any number of names a folder holds: the end of a search that would
// otherwise go on while somebody keeps taking the names it tries.
constexpr int kFreeNameTries = 1 << 30;

// The bits no private folder has; a set-group-id bit the parent passes on
// gives nobody access.
constexpr mode_t kNotPrivateBits = 077 | S_ISUID | S_ISVTX;

// statfs's f_type of every FUSE mount.
constexpr long kFuseSuperMagic = 0x65735546;

// True when the owners the mount of the item open at fd shows are a
// program's word (a FUSE program: bindfs --force-user or --map, sshfs
// idmap=user) or a mapping's (an idmapped mount), not what the file system
// keeps: a view can show another user's items as this user's.
bool OwnersShownByAProgram(int fd)
{
    struct statfs fs;
    if (fstatfs(fd, &fs) == 0 && fs.f_type == kFuseSuperMagic)
        return true;
    return platform::MountTable::IsIdmappedMount(fd);
}

// True when the folder holds an item other than only (any item, where only
// is null).
bool ItemsBesides(int folder, const char* only, int& err)
{
    bool other = false;
    err = ForEachEntry(folder, [&](const char* name, unsigned char) {
        other = other || only == nullptr || std::strcmp(name, only) != 0;
        return 0;
    });
    return other;
}

// True when the file open at fd, this user's, mode 0600, takes another
// mode and back.
bool KeepsModes(int fd)
{
    struct stat st;
    const bool kept = fchmod(fd, 0400) == 0 && fstat(fd, &st) == 0 && (st.st_mode & 0777) == 0400;
    fchmod(fd, 0600);
    return kept;
}

// Removes the empty folder at name in parent when it is the folder open at
// fd: never another's put at the name.
int RemoveFolderIfSame(int parent, const std::string& name, int fd)
{
    ItemIdentity mine, there;
    if (IdentityOfOpenItem(fd, mine) != 0 || IdentityAt(parent, name.c_str(), there) != 0)
        return errno != 0 ? errno : ENOENT;
    if (!SameIdentity(mine, there))
        return ESTALE;
    return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

int StRunFolder::Make(int parentFD, const std::string& target, const char* work)
{
    Keep();
    fParent = parentFD;
    fState = JournalState();
    fState.target = target;
    fWork = work != nullptr ? work : "";
    fTakenOver = false;
    for (int draw = 0; draw < kDraws; ++draw) {
        const int err = MakeAt(RandomItemName(kRunFolderPrefix));
        if (err != EAGAIN)
            return err;
    }
    return EEXIST;
}

int StRunFolder::MakeAt(const std::string& name)
{
    if (int err = FaultSeam::Check(FaultOperation::kCreate))
        return err;
    if (mkdirat(fParent, name.c_str(), 0700) != 0)
        return errno == EEXIST ? EAGAIN : errno;
    // The journal's making begins here, before the folder is opened: the
    // moment a neighbour's swap at the name would come.
    if (int err = FaultSeam::Check(FaultOperation::kCreate)) {
        unlinkat(fParent, name.c_str(), AT_REMOVEDIR);
        return err;
    }
    StFileDescriptor folder(
        RetryOnEINTR([&] { return openat(fParent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!folder.IsValid())
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? EAGAIN : errno;
    // A umask that takes the owner's own bits leaves the folder without
    // them: a folder of this user's gets them back, through its descriptor.
    struct stat opened;
    if (fstat(folder.Get(), &opened) == 0 && opened.st_uid == geteuid() && (opened.st_mode & 0700) != 0700)
        fchmod(folder.Get(), (opened.st_mode & 07777) | 0700);
    // The journal is locked before it bears its name: a clearing finds the
    // folder empty (a stop right after its making, which it removes, and
    // this run draws again) or the journal locked, never a journal it could
    // take. Where it cannot be made unnamed (StNewFile: a mount without
    // unnamed files, no /proc) it is made at its name, locked, and checked
    // to bear it still: a clearing that took it between has removed it.
    StNewFile journal;
    int making = journal.Make(folder.Get(), O_RDWR | O_APPEND, 0600);
    const bool unnamed = journal.IsUnnamed();
    if (making == 0 && !unnamed)
        making = journal.Name(kJournalName);
    if (making != 0) {
        // Another's folder, where this user may not write or which holds a
        // journal already, is left as it is; one gone meanwhile (another
        // run's clearing takes an empty folder without a journal) is drawn
        // again.
        if (making == EEXIST || making == EACCES || making == EPERM || making == ENOENT)
            return EAGAIN;
        RemoveFolderIfSame(fParent, name, folder.Get());
        return making;
    }
    // Undoes what this draw put in the folder (a named journal), for another.
    auto drawAgain = [&](int err) {
        if (!unnamed)
            unlinkat(folder.Get(), kJournalName, 0);
        return err;
    };
    struct stat madeFolder, madeJournal;
    if (fstat(folder.Get(), &madeFolder) != 0 || fstat(journal.Get(), &madeJournal) != 0)
        return drawAgain(errno);
    // The journal is this run's, made by it and held by its descriptor: what
    // it does with a change of mode is what the mount does with what this
    // user makes. A mount that keeps no modes refuses the change, or shows
    // its own mode after it.
    const bool keepsOwners = (madeJournal.st_mode & 077) == 0 && KeepsModes(journal.Get());
    int err = 0;
    const bool swapped = madeFolder.st_uid != madeJournal.st_uid ||
                         (keepsOwners && (madeFolder.st_mode & kNotPrivateBits) != 0) ||
                         ItemsBesides(folder.Get(), unnamed ? nullptr : kJournalName, err);
    if (swapped || err != 0)
        return drawAgain(err != 0 ? err : EAGAIN);
    err = LockJournal(journal.Get());
    if (err != 0) {
        drawAgain(0);
        if (err == EAGAIN)
            return EAGAIN;
        RemoveFolderIfSame(fParent, name, folder.Get());
        return err;
    }
    ItemIdentity made, named;
    if (unnamed) {
        if ((err = journal.Name(kJournalName)) != 0) {
            if (err == ENOENT || err == EEXIST)
                return EAGAIN;
            RemoveFolderIfSame(fParent, name, folder.Get());
            return err;
        }
    } else if (IdentityOfOpenItem(journal.Get(), made) != 0 || IdentityAt(folder.Get(), kJournalName, named) != 0 ||
               !SameIdentity(made, named)) {
        // A clearing took the folder before the lock and removed the
        // journal. A FUSE program keeps a removed file this run holds open
        // under a hidden name, which kept the folder from going: closed, the
        // file goes, and the emptied folder with it.
        journal.Reset();
        RemoveFolderIfSame(fParent, name, folder.Get());
        return EAGAIN;
    }
    NoteOwnJournal(journal.Get(), true);
    fFolder = folder.Release();
    fJournal = journal.Release();
    fName = name;
    fKeepsOwners = keepsOwners;
    fOwner = madeFolder.st_uid;
    fOwnersProve = keepsOwners && fOwner == geteuid() && !OwnersShownByAProgram(fFolder);
    fMode = madeFolder.st_mode & 07777;
    const std::string target = fState.target;
    fState = JournalState();
    if ((err = Append({JournalAct::kTarget, target, {}, false, 0}, false)) != 0 ||
        (err = Append({JournalAct::kUser, {}, {}, false, 0, geteuid()}, false)) != 0 ||
        (!fWork.empty() && (err = Append({JournalAct::kWork, fWork, {}, false, 0}, false)) != 0)) {
        Remove();
        return err;
    }
    return 0;
}

int StRunFolder::Retarget(const std::string& target)
{
    return Append({JournalAct::kTarget, target, {}, false, 0}, false);
}

std::string StRunFolder::CurrentName() const
{
    return CurrentNameIn(fParent, fFolder, fName);
}

std::string StRunFolder::Path() const
{
    return PathThroughDescriptor(fFolder);
}

int StRunFolder::Append(const JournalLine& line, bool flush)
{
    if (fJournal < 0)
        return EBADF;
    if (int err = AppendJournalLine(fJournal, line, flush))
        return err;
    fState.Apply(line);
    return 0;
}

int StRunFolder::BuildFolder(const std::string& name)
{
    if (int err = FaultSeam::Check(FaultOperation::kCreate))
        return err;
    if (mkdirat(fFolder, name.c_str(), 0700) != 0)
        return errno;
    if (int err = NoteBuilt(name)) {
        unlinkat(fFolder, name.c_str(), AT_REMOVEDIR);
        return err;
    }
    return 0;
}

int StRunFolder::BuildFile(const std::string& name)
{
    if (int err = FaultSeam::Check(FaultOperation::kCreate))
        return err;
    StFileDescriptor made(RetryOnEINTR([&] {
        return openat(fFolder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (!made.IsValid())
        return errno;
    ItemIdentity identity;
    int err = IdentityOfOpenItem(made.Get(), identity);
    if (err == 0)
        err = NoteBuilt(name, identity);
    if (err != 0)
        unlinkat(fFolder, name.c_str(), 0);
    return err;
}

int StRunFolder::NoteBuilt(const std::string& name)
{
    ItemIdentity made;
    if (int err = IdentityAt(fFolder, name.c_str(), made))
        return err;
    return NoteBuilt(name, made);
}

int StRunFolder::NoteBuilt(const std::string& name, const ItemIdentity& item)
{
    return Append({JournalAct::kBuilt, name, item, false, 0}, false);
}

int StRunFolder::MoveIn(const std::string& from, const std::string& name, const ItemIdentity& expected, bool keep,
                        std::string* returnedAs, bool ownMaking)
{
    if (returnedAs)
        returnedAs->clear();
    ItemIdentity there;
    if (int err = IdentityAt(fParent, from.c_str(), there))
        return err;
    if (!SameIdentity(there, expected))
        return ESTALE;
    if (int err = Append({ownMaking ? JournalAct::kBuilt : JournalAct::kHeld, name, expected, keep, 0}, true))
        return err;
    int err = 0;
    {
        StWritableForMove writable(*this, fParent, from, name, &expected);
        err = RenameNoReplace(fParent, from.c_str(), fFolder, name.c_str());
    }
    if (err != 0) {
        NoteLeft(name);
        return err;
    }
    ItemIdentity arrived;
    if (IdentityAt(fFolder, name.c_str(), arrived) == 0 && SameIdentity(arrived, expected))
        return 0;
    // Another's item, swapped in after the look: it was never held, and
    // goes back beside the target untouched.
    std::string took;
    NoteLeft(name);
    if (PutBeside(name, took) == 0 && returnedAs)
        *returnedAs = took;
    return ESTALE;
}

int StRunFolder::NoteExchange(const std::string& name, const ItemIdentity& arriving)
{
    return Append({JournalAct::kExchange, name, arriving, false, 0}, true);
}

int StRunFolder::NoteHeld(const std::string& name, const ItemIdentity& item, bool keep)
{
    return Append({JournalAct::kHeld, name, item, keep, 0}, true);
}

int StRunFolder::NoteReplaced(const std::string& name, const ItemIdentity& replacement)
{
    return Append({JournalAct::kReplaced, name, replacement, false, 0}, true);
}

int StRunFolder::SetKeep(const std::string& name, bool keep)
{
    ItemIdentity at;
    if (int err = IdentityAt(fFolder, name.c_str(), at))
        return err;
    return NoteHeld(name, at, keep);
}

int StRunFolder::NoteMode(const std::string& name, const ItemIdentity& item, mode_t mode)
{
    return Append({JournalAct::kMode, name, item, false, mode}, true);
}

int StRunFolder::NoteLeft(const std::string& name)
{
    return Append({JournalAct::kLeft, name, {}, false, 0}, false);
}

int StRunFolder::MoveOut(const std::string& name, const std::string& to)
{
    StWritableForMove writable(*this, fFolder, name, name);
    if (int err = RenameNoReplace(fFolder, name.c_str(), fParent, to.c_str()))
        return err;
    return NoteLeft(name);
}

int StRunFolder::PutBeside(const std::string& name, std::string& took)
{
    took.clear();
    StWritableForMove writable(*this, fFolder, name, name);
    for (int n = 1; n <= kFreeNameTries; ++n) {
        const std::string candidate = FreeName(n);
        if (candidate.empty())
            break;
        const int err = RenameNoReplace(fFolder, name.c_str(), fParent, candidate.c_str());
        if (err == EEXIST)
            continue;
        if (err != 0)
            return err;
        took = candidate;
        return NoteLeft(name);
    }
    return EEXIST;
}

bool StRunFolder::Holds(const std::string& name) const
{
    ItemIdentity at;
    return IdentityAt(fFolder, name.c_str(), at) == 0 && fState.Judge(name, at, false) != nullptr;
}

int StRunFolder::Delete(const std::string& name)
{
    ItemIdentity at;
    if (int err = IdentityAt(fFolder, name.c_str(), at))
        return err;
    const JournalClaim* claim = fState.Judge(name, at, false);
    if (claim == nullptr)
        return EPERM;
    // Held to the item judged, as the kernel numbers it now.
    if (int err = ForceDeleteItemAt(fFolder, name.c_str(), &at).error)
        return err;
    return NoteLeft(name);
}

int StRunFolder::DeleteOwnItems()
{
    int first = 0;
    for (const std::string& name : FolderEntries(fFolder)) {
        ItemIdentity at;
        const JournalClaim* claim = IdentityAt(fFolder, name.c_str(), at) == 0 ? fState.Judge(name, at, false) : nullptr;
        if (claim == nullptr || claim->act != JournalAct::kBuilt)
            continue;
        const int err = Delete(name);
        first = first != 0 ? first : err;
    }
    return first;
}

int StRunFolder::RenamesKeepFolderContent(bool& keeps)
{
    keeps = true;
    if (fKeepsOwners)
        return 0;
    // Made and moved directly, never through the fault seam's rename: a
    // probe is none of the work's own steps. Both its names are journaled
    // as the run's making before it bears them.
    constexpr const char* kProbe = "probe";
    constexpr const char* kRenamed = "probe-renamed";
    int err = BuildFolder(kProbe);
    if (err != 0)
        return err;
    ItemIdentity probe;
    if ((err = IdentityAt(fFolder, kProbe, probe)) == 0 && (err = Append({JournalAct::kBuilt, kRenamed, probe}, false)) == 0 &&
        mkdirat(fFolder, (std::string(kProbe) + "/kept").c_str(), 0700) != 0)
        err = errno;
    if (err == 0 && renameat(fFolder, kProbe, fFolder, kRenamed) != 0)
        err = errno;
    if (err == 0) {
        // Listed, not looked up: the kernel's cache of names still knows
        // what the file system itself has lost.
        StFileDescriptor renamed(OpenSubFolder(fFolder, kRenamed));
        std::vector<std::string> listed;
        err = renamed.IsValid() ? ForEachEntry(renamed.Get(),
                                               [&](const char* name, unsigned char) {
                                                   listed.emplace_back(name);
                                                   return 0;
                                               })
                                : errno;
        if (err == 0)
            keeps = listed.size() == 1 && listed[0] == "kept";
    }
    for (const char* name : {kRenamed, kProbe})
        if (Delete(name) == 0 || faccessat(fFolder, name, F_OK, AT_SYMLINK_NOFOLLOW) != 0)
            NoteLeft(name);
    return err;
}

int StRunFolder::Remove()
{
    if (fFolder < 0)
        return 0;
    int err = 0;
    if (ItemsBesides(fFolder, kJournalName, err) || err != 0) {
        Keep();
        return err != 0 ? err : ENOTEMPTY;
    }
    // A run's own journal is closed before its removal (a FUSE program may
    // keep a file removed while open under a hidden name, which would keep
    // the folder): a clearing that takes the lock meanwhile finds nothing
    // left to do but what this does. A stopped run's journal, taken over, is
    // removed while still locked: let go first, it could be the journal a
    // run is still making at its name (where the mount makes no unnamed
    // files), which that run would lock and go on with in a folder this
    // removes. Where the mount keeps such a file under a hidden name until
    // a late release, the emptied folder may outlast this call: the next
    // clearing removes it (rmdir alone).
    NoteOwnJournal(fJournal, false);
    auto removeJournal = [&] {
        if ((err = FaultSeam::Check(FaultOperation::kJournalRemove)) == 0 &&
            unlinkat(fFolder, kJournalName, 0) != 0 && errno != ENOENT)
            err = errno;
    };
    if (fTakenOver)
        removeJournal();
    close(fJournal);
    fJournal = -1;
    if (!fTakenOver)
        removeJournal();
    if (err == 0) {
        err = RemoveFolderIfSame(fParent, fName, fFolder);
        if (err == ENOENT || err == ESTALE) {
            const std::string now = CurrentName();
            err = now != fName ? RemoveFolderIfSame(fParent, now, fFolder) : err;
        }
    }
    Keep();
    return err;
}

void StRunFolder::Keep()
{
    if (fJournal >= 0) {
        NoteOwnJournal(fJournal, false);
        close(fJournal);
    }
    if (fFolder >= 0)
        close(fFolder);
    fJournal = fFolder = -1;
}

StWritableForMove::StWritableForMove(StRunFolder& work, int dir, const std::string& name, const std::string& inner,
                                     const ItemIdentity* expected)
{
    if (geteuid() == 0)
        return;
    StFileDescriptor fd(OpenSubFolder(dir, name.c_str()));
    struct stat st;
    ItemIdentity id;
    if (!fd.IsValid() || fstat(fd.Get(), &st) != 0 || st.st_uid != work.Owner() || (st.st_mode & S_IWUSR) != 0 ||
        IdentityOfOpenItem(fd.Get(), id) != 0 || (expected != nullptr && !SameIdentity(id, *expected)))
        return;
    if (work.NoteMode(inner, id, st.st_mode & 07777) != 0 || fchmod(fd.Get(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return;
    fMode = st.st_mode & 07777;
    fFD = fd.Release();
}

StWritableForMove::~StWritableForMove()
{
    if (fFD < 0)
        return;
    fchmod(fFD, fMode);
    close(fFD);
}

void ForEachStoppedRunFolder(const StRunFolder& own, int* others, const std::function<void(StRunFolder& stopped)>& fn)
{
    int left = 0;
    ItemIdentity ownIdentity;
    IdentityOfOpenItem(own.Get(), ownIdentity);
    // The names first, then each folder in turn: fn changes the parent, and
    // a listing shares its position with every other of the parent's.
    std::vector<std::string> names;
    const size_t prefix = std::strlen(kRunFolderPrefix);
    ForEachEntry(own.Parent(), [&](const char* name, unsigned char type) {
        if (type == DT_DIR && std::strncmp(name, kRunFolderPrefix, prefix) == 0)
            names.emplace_back(name);
        return 0;
    });
    for (const std::string& name : names) {
        StFileDescriptor folder(OpenSubFolder(own.Parent(), name.c_str()));
        struct stat st;
        ItemIdentity identity;
        if (!folder.IsValid() && errno == ENOENT)
            continue;  // gone since the listing: another's clearing took it
        if (!folder.IsValid() || fstat(folder.Get(), &st) != 0 || IdentityOfOpenItem(folder.Get(), identity) != 0) {
            ++left;
            continue;
        }
        if (SameIdentity(identity, ownIdentity))
            continue;
        // Whose: the owner of the folder this run has just made; where
        // owners are kept, private whatever its parent gave it since (a
        // set-group-id bit, a group); elsewhere the same mode.
        const bool mine = st.st_uid == own.Owner() &&
                          (own.KeepsOwners() ? (st.st_mode & kNotPrivateBits) == 0
                                             : (st.st_mode & 07777) == own.Mode());
        if (!mine) {
            ++left;
            continue;
        }
        StFileDescriptor journal(
            RetryOnEINTR([&] { return openat(folder.Get(), kJournalName, O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC); }));
        if (!journal.IsValid()) {
            // A stop between the folder's making and its journal's: empty,
            // gone by rmdir alone; anything in it keeps it.
            if (errno != ENOENT || unlinkat(own.Parent(), name.c_str(), AT_REMOVEDIR) != 0)
                ++left;
            continue;
        }
        struct stat js;
        StRunFolder stopped;
        if (fstat(journal.Get(), &js) != 0 || !S_ISREG(js.st_mode) || js.st_uid != st.st_uid ||
            IsOwnLiveJournal(journal.Get()) || LockJournal(journal.Get()) != 0 ||
            ReadJournal(journal.Get(), stopped.fState) != 0) {
            ++left;
            continue;
        }
        NoteOwnJournal(journal.Get(), true);
        stopped.fParent = own.Parent();
        stopped.fFolder = folder.Release();
        stopped.fJournal = journal.Release();
        stopped.fName = name;
        stopped.fKeepsOwners = own.KeepsOwners();
        stopped.fOwnersProve = own.OwnersProve();
        stopped.fOwner = own.Owner();
        stopped.fMode = st.st_mode & 07777;
        stopped.fTakenOver = true;
        fn(stopped);
    }
    if (others)
        *others = left;
}

std::string StRunFolder::FreeName(int n) const
{
    return FreeNameOf(fState.target, n);
}

std::string StRunFolder::FreeNameOf(const std::string& target, int n) const
{
    return fFreeNames ? fFreeNames(n) : KindFreeName(fState.work, target, n);
}

namespace {

// stem + tail, the stem cut (never inside a UTF-8 character) so that the
// name fits in a folder entry: a long target still has free names.
std::string Fitted(const std::string& stem, const std::string& tail)
{
    if (stem.size() + tail.size() <= NAME_MAX || tail.size() >= NAME_MAX)
        return stem + tail;
    size_t cut = NAME_MAX - tail.size();
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xc0) == 0x80)
        --cut;
    return stem.substr(0, cut) + tail;
}

}  // namespace

std::string OldItemName(const std::string& name, int n)
{
    char number[24];
    std::snprintf(number, sizeof(number), "_old%04d", n);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return Fitted(name, number);
    // A name ending in its dot has no extension to keep.
    return Fitted(name.substr(0, dot), number + (dot + 1 < name.size() ? name.substr(dot) : std::string()));
}

std::string KindFreeName(const std::string& work, const std::string& target, int n)
{
    return work == kUpdateWork ? OldItemName(target, n) : Fitted(target, ".returned-" + std::to_string(n));
}

std::string FirstFreeName(int parentFD, const StRunFolder::FreeNames& names)
{
    // Only a name that stands there is passed over: any other answer (a
    // name too long, an I/O error) ends the search.
    for (int n = 1; n <= kFreeNameTries; ++n) {
        const std::string name = names(n);
        if (name.empty() || faccessat(parentFD, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT && !name.empty() ? name : names(1);
    }
    return names(1);
}

namespace {

// Removes the item at name inside the folder, of identity, when it is an
// empty folder or an empty regular file that the run's own user made (where
// owners are kept: a neighbour's item swapped in, which a stop may have left
// there, is never this user's): 0, or ENOTEMPTY (or errno) when it stays.
// The run's user is the owner the mount shows for a run folder made there
// (Owner()), which a view that shows every item as one user's gives every
// item, the run's own too. The folder is the run's own, which nobody else
// may change where owners are kept, so the name still leads to what was
// looked at.
int RemoveIfEmpty(const StRunFolder& folder, const std::string& name, const ItemIdentity& identity)
{
    const int fd = folder.Get();
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino != identity.inode ||
        (folder.KeepsOwners() && st.st_uid != folder.Owner()))
        return ENOTEMPTY;
    if (S_ISDIR(st.st_mode))
        return unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
    if (!S_ISREG(st.st_mode) || st.st_size != 0)
        return ENOTEMPTY;
    return unlinkat(fd, name.c_str(), 0) == 0 ? 0 : errno;
}

// Takes back the owner's write bit a run added to the folder of the mode
// line's identity, when it stands at name in dir: opened once without
// following a link and checked through that descriptor. True when it stood
// there (put back or not).
bool ModeBackAt(int dir, const std::string& name, const JournalLine& mode, int& err)
{
    StFileDescriptor fd(OpenSubFolder(dir, name.c_str(), O_NOFOLLOW));
    ItemIdentity id;
    struct stat st;
    if (!fd.IsValid() || IdentityOfOpenItem(fd.Get(), id) != 0 || !SameItemOnOneMount(id, mode.identity) ||
        fstat(fd.Get(), &st) != 0)
        return false;
    // Only the bit the run added: a mode anyone changed since stays.
    err = (st.st_mode & 07777) == (mode.mode | S_IWUSR) && fchmod(fd.Get(), mode.mode) != 0 ? errno : 0;
    return true;
}

}  // namespace

namespace {

// Where each search for a free name goes on from, within one clearing, by
// the search's first name: the names it passed were taken then, so no item
// of the clearing tries them again, and putting n items beside costs n plus
// the names taken, not n times them.
using FreeNameCursors = std::map<std::string, int>;

// The first name of names from the cursor on that nothing bears in parent,
// the cursor left on it; empty when names end first.
std::string NextFreeName(int parent, const StRunFolder::FreeNames& names, FreeNameCursors& cursors)
{
    int& n = cursors.try_emplace(names(1), 1).first->second;
    // Only a name that stands there is passed over: any other answer (a
    // name too long, an I/O error) ends the search.
    for (; n < kFreeNameTries; ++n) {
        const std::string name = names(n);
        if (name.empty() || faccessat(parent, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? name : std::string();
    }
    return std::string();
}

// The stopped run's clearing by the rules of RunFolder.h, its free names
// going on from cursors.
std::vector<ClearedItem> ClearFolder(StRunFolder& folder, bool namesStandIn, const StoppedRunTrash& toTrash,
                                     FreeNameCursors& cursors)
{
    std::vector<ClearedItem> done;
    const int fd = folder.Get();
    const JournalState state = folder.State();
    struct Item {
        std::string name;
        ItemIdentity identity;
        const JournalClaim* claim;
        bool held = false;   // a held item, judged once (below)
        bool stays = false;  // no line names it, and rule 2 left it
    };
    std::vector<Item> items;
    const int listed = ForEachEntry(fd, [&](const char* name, unsigned char) {
        ItemIdentity at;
        if (std::strcmp(name, kJournalName) != 0 && IdentityAt(fd, name, at) == 0)
            items.push_back({name, at, state.Judge(name, at, namesStandIn), false, false});
        return 0;
    });
    if (listed != 0)
        return {{std::string(), ClearRule::kRemove, listed, {}, false}};
    // The name an item goes by in the parent: its claim's target, else the
    // journal's; one that names none gives the item's own name inside to
    // its free names, and no path to go back to.
    auto targetOf = [&](const Item& item) -> const std::string& {
        return item.claim != nullptr ? state.TargetOf(*item.claim) : state.target;
    };
    auto freeNames = [&](const Item& item) -> StRunFolder::FreeNames {
        const std::string base = targetOf(item).empty() ? item.name : targetOf(item);
        return [&folder, base](int n) { return folder.FreeNameOf(base, n); };
    };
    auto putBeside = [&](const Item& item, std::string& took) {
        // A name taken between the look and the rename is passed over.
        int err = EEXIST;
        while (err == EEXIST && !(took = NextFreeName(folder.Parent(), freeNames(item), cursors)).empty())
            err = folder.MoveOut(item.name, took);
        if (err != 0)
            took.clear();
        return err;
    };
    // Rule 5 applies where owners prove who wrote the journal: elsewhere no
    // mode is changed.
    const bool modesBack = folder.OwnersProve() && !namesStandIn;
    std::multimap<std::string, const JournalLine*, std::less<>> modesByName;
    if (modesBack)
        for (const JournalLine& mode : state.modes)
            modesByName.emplace(mode.name, &mode);
    auto modeBackInside = [&](const Item& item) {
        int err = 0;
        const auto [first, last] = modesByName.equal_range(item.name);
        for (auto it = first; it != last; ++it)
            ModeBackAt(fd, item.name, *it->second, err);
    };
    // A copy's old item that the copy's own item replaced at its target, as
    // the journal pairs the two, is the run's to delete, as the copy meant
    // to: it is no held item any more. Only by identity, birth time
    // included: a name cannot tell which item stands at the target, nor an
    // inode number the copy's, once deleted, may have passed on.
    auto replaced = [&](const Item& item) {
        ItemIdentity there;
        return state.work == kCopyWork && !namesStandIn && item.claim->replaced &&
               item.claim->replacement.hasBirth && IdentityAt(folder.Parent(), targetOf(item).c_str(), there) == 0 &&
               there.hasBirth && SameItemOnOneMount(there, item.claim->replacement);
    };
    // Judged once for each item, before any act: one look at the target,
    // and every rule below sees the same answer.
    for (Item& item : items)
        item.held = item.claim != nullptr && item.claim->act != JournalAct::kBuilt && !replaced(item);
    std::vector<Item*> rest;
    // Rule 1: the held item back at its target's empty path, first of all.
    for (Item& item : items) {
        const std::string& target = targetOf(item);
        if (!item.held || target.empty() ||
            faccessat(folder.Parent(), target.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
            rest.push_back(&item);
            continue;
        }
        const int err = folder.MoveOut(item.name, target);
        if (err == EEXIST) {
            rest.push_back(&item);
            continue;
        }
        done.push_back({item.name, ClearRule::kPutBack, err, target, false});
    }
    // Rule 2: what the run built (and a copy's replaced old item), by the
    // identity named; an empty item no line names yet, which the run was
    // making, by rmdir or unlink alone.
    for (Item* item : rest) {
        // Only a name no line names at all: one a line claims for another
        // item is what a swap put there, never the run's own making.
        if (item->claim == nullptr) {
            const int err = state.claims.count(item->name) == 0
                                ? RemoveIfEmpty(folder, item->name, item->identity)
                                : ENOTEMPTY;
            if (err == 0)
                done.push_back({item->name, ClearRule::kDeleteBuilt, 0, {}, false});
            else
                item->stays = true;
            continue;
        }
        if (item->held)
            continue;
        const ForceDeleteResult result =
            ForceDeleteItemAt(fd, item->name.c_str(), namesStandIn ? nullptr : &item->identity);
        if (result.error == 0)
            folder.NoteLeft(item->name);
        done.push_back({item->name, ClearRule::kDeleteBuilt, result.error, {}, false});
    }
    // Rules 3 and 4: the held item to a Trash (under the name its kind
    // gives it: an update's set-aside bundle its free name beside the
    // target, any other item its own) or, kept, held for another user,
    // without a path, or where this work has no Trash, beside under its
    // kind's free name; anything else beside, never deleted.
    const bool ownUsers = state.IsUsers(geteuid());
    for (const Item* item : rest) {
        if (item->claim == nullptr ? !item->stays : !item->held)
            continue;
        ClearedItem one{item->name, item->held ? ClearRule::kDisposeHeld : ClearRule::kBeside, 0, {}, false};
        if (item->held && !item->claim->keep && ownUsers && toTrash && !targetOf(*item).empty()) {
            modeBackInside(*item);
            const std::string shown = state.work == kUpdateWork
                                          ? NextFreeName(folder.Parent(), freeNames(*item), cursors)
                                          : targetOf(*item);
            one.error = shown.empty() ? EEXIST : toTrash(folder, item->name, shown);
            if (one.error == 0) {
                one.trashed = true;
                folder.NoteLeft(item->name);
                // Its record names that free name: the next set-aside item
                // of the target is recorded under the next one.
                if (state.work == kUpdateWork)
                    ++cursors[freeNames(*item)(1)];
            } else {
                // Where no Trash took it (where owners prove nothing, none
                // on its mount by a rename), it goes beside: never left
                // hidden for a clearing that may not come.
                one.trashError = one.error;
                one.error = putBeside(*item, one.took);
            }
        } else {
            one.error = putBeside(*item, one.took);
        }
        done.push_back(one);
    }
    // Rule 5: each mode the run changed, on the item of that identity
    // wherever the run (or this clearing) may have left it: inside, at a
    // target's path, beside under a free name. Each place is looked at
    // once, and each mode line finds its item by its inode.
    if (modesBack && !state.modes.empty()) {
        std::vector<std::string> targets = state.ClaimTargets();
        targets.push_back(state.target);
        std::vector<std::string> places = targets;
        for (const ClearedItem& item : done)
            if (!item.took.empty())
                places.push_back(item.took);
        // The free names are taken in turn: the first one free ends them.
        for (const std::string& target : targets)
            for (int n = 1; !target.empty() && n < kFreeNameTries; ++n) {
                const std::string name = folder.FreeNameOf(target, n);
                if (name.empty() || faccessat(folder.Parent(), name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
                    break;
                places.push_back(name);
            }
        std::multimap<ino_t, std::string> byInode;
        for (const std::string& place : places) {
            struct stat st;
            if (!place.empty() && fstatat(folder.Parent(), place.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                byInode.emplace(st.st_ino, place);
        }
        for (const JournalLine& mode : state.modes) {
            ClearedItem one{mode.name, ClearRule::kModeBack, 0, {}, false};
            bool found = ModeBackAt(fd, mode.name, mode, one.error);
            const auto [first, last] = byInode.equal_range(mode.identity.inode);
            for (auto it = first; !found && it != last; ++it)
                if ((found = ModeBackAt(folder.Parent(), it->second, mode, one.error)))
                    one.took = it->second;
            if (found)
                done.push_back(one);
        }
    }
    // Rule 6.
    const int removed = folder.Remove();
    done.push_back({std::string(), ClearRule::kRemove, removed, {}, false});
    return done;
}

}  // namespace

std::vector<ClearedItem> ClearStoppedRunFolder(StRunFolder& folder, bool namesStandIn, const StoppedRunTrash& toTrash)
{
    FreeNameCursors cursors;
    return ClearFolder(folder, namesStandIn, toTrash, cursors);
}

namespace {

// What stands in parentFD that a clearing must look at: an item named as a
// run folder, other than own; the folder lock's own file, which a holder
// stopped with leaves.
struct Beside {
    bool runFolder = false;
    bool lockFile = false;
};
Beside WhatStandsBeside(int parentFD, const StRunFolder* own)
{
    Beside beside;
    const size_t prefix = std::strlen(kRunFolderPrefix);
    ForEachEntry(parentFD, [&](const char* name, unsigned char) {
        beside.runFolder = beside.runFolder || (std::strncmp(name, kRunFolderPrefix, prefix) == 0 &&
                                                (own == nullptr || own->Name() != name));
        beside.lockFile = beside.lockFile || std::strcmp(name, StFolderLock::kLockFileName) == 0;
        return 0;
    });
    return beside;
}

}  // namespace

StoppedRunsCleared ClearStoppedRuns(int parentFD, const StRunFolder* own, const StoppedRunClearing& how)
{
    StoppedRunsCleared result;
    // Most folders hold no run folder: then neither the lock nor a folder of
    // the clearing's own is made. A lock file alone is taken over, and goes
    // as the lock is let go.
    const Beside beside = WhatStandsBeside(parentFD, own);
    if (!beside.runFolder && (!beside.lockFile || how.lockHeld))
        return result;
    StFolderLock lock;
    if (!how.lockHeld && lock.TryLockAt(parentFD, PathThroughDescriptor(parentFD)) != 0) {
        result.skipped = true;
        return result;
    }
    if (!beside.runFolder)
        return result;
    StRunFolder mine;
    if (own == nullptr) {
        if (mine.Make(parentFD, std::string()) != 0)
            return result;
        own = &mine;
    }
    // One set of cursors for every folder: items of many stopped runs of
    // one target going beside cost what one search for all of them costs.
    FreeNameCursors cursors;
    ForEachStoppedRunFolder(*own, &result.others, [&](StRunFolder& stopped) {
        if (how.takes && !how.takes(stopped))
            return;
        const std::vector<ClearedItem> done = ClearFolder(stopped, !own->KeepsOwners(), how.toTrash, cursors);
        ++result.cleared;
        if (how.cleared)
            how.cleared(stopped, done);
    });
    if (own == &mine)
        mine.Remove();
    return result;
}

}  // namespace bkit
