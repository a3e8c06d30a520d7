// FolderLock.h - the exclusive lock of a folder, shared by every process that changes it.
//
// Stack: layer 7, the top of the file-safety services (FileOps.h lists
// them), with FolderLockAccess.h. Stands on ProcessTable.h, PrivateFolder.h,
// LeftoverRecord.h and the work folder (WorkFolder.h); nothing of the stack
// stands on it: the updater above it does.
//
// This file defines StFolderLock, the advisory lock through which processes
// that clear, stage and replace items inside one folder take turns: while one
// holds it, what any other left there is known to be a leftover of a process
// that has stopped, whatever its process id says (a pid means nothing across
// pid namespaces, containers or machines sharing the folder).
//
// The lock is flock(LOCK_EX) on a hidden file ".bkit-folder-lock" in the
// folder, opened for reading and writing, on every file system alike (NFS
// emulates flock with byte-range locks, which need a descriptor open for
// writing: this one is). The folder itself is never locked, so that a user
// who may only read the folder has nothing to hold that delays another.
//
// Who can hold it: only who may change the folder (write and search
// permission on it; anyone else is refused with the folder's EACCES before
// anything is opened). The file is made in a work folder of the process's
// own beside it (WorkFolder.h: private, recorded before the file exists),
// given its owner, mode and access list there, and only then put at its name (a rename that never replaces; a hard link where the file
// system refuses that; made at its name where it refuses links too, as exFAT
// and vfat do, which keep no owners or modes of their own: a file there has
// its access from birth). So it never stands at its name with less access
// than its own: every user who may change the folder, in any combination of
// its owner, group, mode and the users' groups, may open it for reading and
// writing, and nobody else may open it (see FolderLockAccess.h, and its
// shortfalls). Where that needs a POSIX access list (others may not change
// the folder, and the maker cannot give the file the folder's group, or the
// folder's owner is another user) and the file system takes none, the lock is refused with ENOTSUP naming the folder, whose owner and
// group FailedOwnerName and FailedGroupName give: never a file that some who
// may change the folder cannot open, or that others can.
//
// A file found at the lock's name is never changed: not its owner, group or
// mode (it may be a hard link of anybody's file). One this user can open is
// locked as it is. One it cannot open was made by an earlier version (which
// gave some of those who may change the folder no access) or put there by
// someone: it counts as busy while it is young or held (the kernel's table of
// locks, /proc/locks, says), and otherwise as a leftover of a stopped run,
// which goes where this user may remove it (in a sticky folder, only its
// owner and root may). Where the table cannot tell whether a run holds it (a
// process outside the initial pid namespace, a network file system) it is
// never removed. Both refusals are EACCES naming the file, with its owner
// in FailedOwnerName: the one to ask, when no run holds it, to remove it.
//
// Life of the file: made by the run that finds none, removed by its holder
// when it lets go (unlinked while still locked, then closed). A holder that
// dies leaves it; the kernel frees its lock, and the next run that finds the
// file unlocked takes it over and removes it in its turn. Under a sticky
// folder, a file of another user that cannot be removed is taken over and
// left. A run stopped before its file took the name leaves it in its work
// folder, whose record says whose it is: a later holder of the same user
// clears that folder once the record's maker is known to have stopped. A
// private file of an earlier version, with its record beside it, goes into
// such a folder first and is removed there, only when it is the file
// recorded; a file someone else gave such a name stays. A lock file this
// user cannot open is moved into a work folder too before it is removed,
// and one that took its name meanwhile goes back untouched.
// Races, and why two holders never coexist:
// - Made but not yet locked: another run may open the new file and lock it
//   first; it holds it as a taken-over file, and the maker finds it busy.
//   The maker removes a file it made only where locks are refused (any
//   failure other than busy): nobody can hold it there.
// - Opened while its holder lets go: the holder removes the name before it
//   unlocks, so a run that gets the lock of a file it opened earlier checks
//   that the name still leads to that same file (device and inode, the name
//   not followed) and otherwise lets it go and starts again. Every holder has
//   made that check after locking, and a name leaves its file only at its
//   holder's release (or, for a file this user cannot open, once it is
//   known to be neither young nor held): so at any time at most one unreleased
//   holder's file is named.
// - Made while a holder clears: a holder takes an empty work folder without
//   a record for a stopped run's and removes it, so the work folder a run
//   makes for its file may go before its record stands, as often as holders
//   clear meanwhile. Making the file then fails with ENOENT (ESTALE on NFS)
//   while the folder stands; nothing of the run's is left, and it starts
//   again. A racing run finds the lock free or busy, never fails.
// - Across machines (NFS) the check relies on the client's lookup seeing
//   another client's removal; the default close-to-open consistency does. A
//   file removed by another client answers ESTALE, at the open or later,
//   which starts again too.
//   The NFS side follows nfs(5) (flock as a byte-range lock of the whole
//   file); the tests exercise local file systems only.
//
// Mounts that refuse flock: where flock of the folder's file fails with
// ENOSYS or EOPNOTSUPP (the one refusal as the other) on a file system of
// this machine's own, the file this run made there goes, and the run locks
// instead a file named by the folder's device and inode in its user's
// runtime folder. That folder is fixed, never taken from the environment (a
// root run from a login session, from sudo and from cron would otherwise lock
// three different files): /run for root, where only root may create; for
// another user /run/user/<uid>, the folder the login manager makes, when it
// is the user's own with mode 0700. That keeps apart the runs of that user
// only: runs of other users are not kept apart. Where the user has no such
// folder, on a network file system (whose other clients a lock of this
// machine would not keep out), and where flock answers ENOLCK (in the folder,
// or any refusal in the runtime folder), the lock is refused with ENOLCK,
// and LocksRefused says which. A refused run leaves nothing, in the folder
// or in the runtime folder. (The ENOTSUP of a lock file that needs an access
// list names the folder; EOPNOTSUPP of flock, the same number, never leaves
// TryLock.) The runtime folder goes at the user's last logout, with the lock
// file in it: StillHeld tells a holder so before it changes anything more.
//
// Mounts that keep no modes (FAT and exFAT through FUSE, which refuse
// fchmod with ENOSYS; vfat, which answers EPERM): the lock file is made
// there without a mode of its own, since every file there has the mount's.
//
// The lock is not recursive: a second StFolderLock of the same process finds
// the folder busy. Follows a final symbolic link of the folder path; never a
// link at the lock file's name. Descriptors are opened close-on-exec, so a
// child that execs holds nothing; a forked child shares the lock until both
// close it. Asks the fault seam for kLock before each flock of a lock file in
// the folder, for kRuntimeLock before each of one in the runtime folder, and
// for kRenameFlag to refuse the rename that never replaces.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace bkit {

class StFolderLock {
public:
    // The name of the lock file inside the folder.
    static constexpr const char* kLockFileName = ".bkit-folder-lock";

    StFolderLock() = default;
    // Lets go of a lock still held (see Unlock).
    ~StFolderLock() { Unlock(); }
    StFolderLock(const StFolderLock&) = delete;
    StFolderLock& operator=(const StFolderLock&) = delete;

    // Takes the lock of folder without waiting; lets go first of one this
    // object held. 0 when held; EWOULDBLOCK (== EAGAIN) while another holds
    // it (HolderPid and FailedItem below say who, and which file). Any other
    // errno names its item in FailedItem(): the folder (ENOENT,
    // ENOTDIR, EACCES when the user may not make the file...), or the item
    // at the lock name (EISDIR for a folder there, ELOOP for a symbolic link,
    // ENXIO for a socket, EINVAL for anything else but a regular file, EACCES
    // for a file the user may not open and that stays, see above). ENOTSUP
    // names the folder whose lock file would need an access list that its
    // file system refuses. ENOLCK names the lock file whose flock was
    // refused, for the reason LocksRefused gives. A file this call made but
    // found busy stays, since another holds it; one it made where locks are
    // refused goes.
    int TryLock(const char* folder);

    // Why the last TryLock answered ENOLCK (kNone otherwise).
    enum class Refusal {
        kNone,
        kNoLocks,          // flock answered ENOLCK, or the runtime folder's refused too
        kNetworkMount,     // the folder's network file system refuses flock
        kNoRuntimeFolder,  // its file system refuses flock, and the user has no runtime folder of its own
    };
    Refusal LocksRefused() const { return fRefusal; }

    // While the lock is held through a file in the user's runtime folder (the
    // folder's mount refuses flock), that file's path; empty otherwise.
    const std::string& RuntimeLockFile() const { return fRuntimeFile; }

    // The runtime folder of this process's effective user, whether or not it
    // exists: "/run" for root, "/run/user/<uid>" for another user.
    static std::string RuntimeFolder();
    // Test seam: the folder that stands for /run in RuntimeFolder (nullptr
    // puts /run back). Set while no lock is taken.
    static void SetRuntimeBaseForTesting(const char* base);

    bool IsLocked() const { return fFile >= 0; }

    // 0 while the lock is held and its file's name still leads to the file
    // locked (in the runtime folder, its whole path). Otherwise the errno of
    // the look, or ENOENT where the name leads elsewhere: the file was
    // removed (by a user who may change the folder, or with the runtime
    // folder at the user's last logout), so another run may hold a lock of
    // its own by now, and whoever changes the folder under this one must stop.
    // EBADF when nothing is held.
    int StillHeld() const;

    // Removes the lock file, when its name still leads to it and may be
    // removed, then unlocks. Does nothing when nothing is held.
    void Unlock();

    // The POSIX path of what the last failed TryLock could not use.
    const std::string& FailedItem() const { return fFailedItem; }

    // Whom to ask about that item: the name of its owner and of its group
    // (their numbers where the system's databases have none). For an item
    // at the lock's name, of whatever kind, its own owner and group.
    std::string FailedOwnerName() const;
    std::string FailedGroupName() const;

    // Who holds the lock, after a TryLock that found it busy: the pid that
    // the kernel's table of locks (/proc/locks) gives for the lock file, when
    // that process still holds it; where it shows it does not, or is gone (it
    // ended, and a child that inherited the lock keeps it), the first process
    // whose open files hold it, found through /proc/*/fd as fuser finds it
    // (ProcessTable.h). With that process's program and the name of its
    // effective user (from /proc/<pid>/status). HolderPid() is 0 where none
    // can be read (a holder in another pid namespace or on another machine,
    // another user's under a /proc that hides it, a holder that let go
    // meanwhile); root reads every process of its pid namespace. A process
    // of another user at the table's pid is taken for the holder: this user
    // cannot read its open files. FailedItem() then names the lock file,
    // and FailedOwnerName() its owner: the user whose run made it or took it
    // over, who may not be the holder (in a folder anyone may write, anyone
    // may make it and hold it).
    pid_t HolderPid() const { return fHolderPid; }
    const std::string& HolderProgram() const { return fHolderProgram; }
    std::string HolderUserName() const;

private:
    // Names the busy lock file item (as stat describes it) and its holder.
    void NoteBusy(const std::string& item, const struct stat& file);
    // After the folder's mount refused flock with err: the lock taken in the
    // runtime folder, or refused. TryLock's result.
    int LockWithoutFlock(int folder, const struct stat& folderStat, int err);

    int fFolder = -1;  // where the lock file is removed: the folder, or the runtime folder (O_PATH)
    int fFile = -1;    // the locked file
    std::string fFileName = kLockFileName;  // its name in fFolder
    std::string fRuntimeFile;
    Refusal fRefusal = Refusal::kNone;
    std::string fFailedItem;
    uid_t fFailedOwner = 0;
    gid_t fFailedGroup = 0;
    pid_t fHolderPid = 0;
    uid_t fHolderUser = 0;
    std::string fHolderProgram;
};

}  // namespace bkit
