// FolderLock.h - the exclusive lock of a folder, shared by every process that changes it.
//
// Stack: layer 2 of the file-safety services (FileOps.h lists them), with
// FolderLockAccess.h. Stands on FileOps.h (its new files) and
// ProcessTable.h (to name a holder); the clearing of stopped runs
// (RunFolder.h) stands on it, and the updater holds it for its whole swap.
//
// This file defines StFolderLock, the advisory lock through which processes
// that clear, stage and replace items inside one folder take turns: while one
// holds it, what any other left there is known to be a leftover of a process
// that has stopped, whatever its process id says (a pid means nothing across
// pid namespaces, containers or machines sharing the folder).
//
// The lock is the kernel's: flock(LOCK_EX) on a hidden file
// ".bkit-folder-lock" in the folder, opened for reading and writing, on every
// mount alike. NFS turns flock into a byte-range lock that its lock manager
// shares with the server's other clients (which needs a descriptor open for
// writing: this one is); a FUSE program with no lock of its own gets the
// kernel's local lock. Where the kernel still refuses (ENOSYS, EOPNOTSUPP,
// ENOLCK), the lock is refused with ENOLCK and LocksRefused says why: there
// is no other road. The folder itself is never locked, so that a user who
// may only read it has nothing to hold that delays another.
//
// Who can hold it: only who may change the folder (write and search
// permission on it; anyone else is refused with the folder's EACCES before
// anything is opened). The file is made unnamed in the folder (O_TMPFILE),
// given its owner, mode and access list there (FolderLockAccess.h), and only
// then linked at its name, which never replaces: a file that took the name
// first is opened instead. So it never stands at its name with less access
// than its own: every user who may change the folder may open it for
// reading and writing, and nobody else may open it. Where the mount refuses
// unnamed files or links (NFS, FUSE programs such as bindfs, FAT and exFAT),
// or no /proc lets this process link one (a chroot; StNewFile, FileOps.h),
// the file is made at its name (O_EXCL) and given its access at once; until
// then only its maker may open it, and a user who cannot open a file at the
// name younger than two seconds finds the lock busy, never forbidden. Where
// the access needs a POSIX access list the file system refuses, the lock is
// refused with ENOTSUP naming the folder (FailedOwnerName, FailedGroupName:
// whom the file would keep out), and the file this call made goes.
//
// A file found at the lock's name is never changed: not its owner, group or
// mode (it may be a hard link of anybody's file). One this user can open is
// locked as it is. One it cannot open counts as busy while it is young or
// the kernel's table of locks (/proc/locks) shows it held; otherwise (a run
// stopped in the moment between making it at its name and opening it up, or
// someone's file) the run is refused with EACCES naming the file and its
// owner, the one to ask to remove it. Its owner's and root's runs lock it as
// it is, and remove it when they let go.
//
// Life of the file: made by the run that finds none, removed by its holder
// when it lets go (unlinked while still locked, then closed). A holder that
// dies leaves it, and nothing else; the kernel frees its lock, and the next
// run that finds the file unlocked takes it over and removes it in its turn
// (under a sticky folder, a file of another user that cannot be removed is
// taken over and left). A run stopped before the link leaves nothing: an
// unnamed file goes with its last descriptor. A run leaves nothing beside
// the folder's items after it lets go.
//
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
//   holder's release: so at any time at most one unreleased holder's file
//   is named.
// - Across machines (NFS) the check relies on the client's lookup seeing
//   another client's removal; the default close-to-open consistency does. A
//   file removed by another client answers ESTALE, at the open or later,
//   which starts again too. The tests exercise local and FUSE mounts only.
//
// The lock is not recursive: a second StFolderLock of the same process finds
// the folder busy. Follows a final symbolic link of the folder path; never a
// link at the lock file's name. Descriptors are opened close-on-exec, so a
// child that execs holds nothing; a forked child shares the lock until both
// close it. Asks the fault seam for kLockFile before it puts a new file at
// the lock's name (or makes it there), and for kLock before each flock.
// Not thread-safe: one object per thread.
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
    // errno names its item in FailedItem(): the folder (ENOENT, ENOTDIR,
    // EACCES when the user may not make the file, EIO and the like when
    // making it failed), or the item at the lock name (EISDIR for a folder
    // there, ELOOP for a symbolic link, ENXIO for a socket, EINVAL for
    // anything else but a regular file, EACCES for a file the user may not
    // open, see above). ENOTSUP names the folder whose lock file would need
    // an access list that its file system refuses. ENOLCK names the lock
    // file whose flock the kernel refused, for the reason LocksRefused
    // gives. A file this call made but found busy stays, since another
    // holds it; one it made where locks are refused goes.
    int TryLock(const char* folder);
    // TryLock of the folder open at folderFD (which may be closed after),
    // reached through that descriptor alone: no path is looked up, so it
    // serves where the folder's path may lead elsewhere by now, or where no
    // /proc shows a descriptor's path (a chroot). shownPath names the folder
    // in FailedItem() only.
    int TryLockAt(int folderFD, const std::string& shownPath);

    // Why the last TryLock answered ENOLCK (kNone otherwise).
    enum class Refusal {
        kNone,
        kNoLocks,        // flock answered ENOLCK: the system has no lock to give
        kNotSupported,   // the mount takes no locks at all (ENOSYS, EOPNOTSUPP)
        kNetworkMount,   // a network file system refused it (its lock manager)
    };
    Refusal LocksRefused() const { return fRefusal; }

    bool IsLocked() const { return fFile >= 0; }

    // 0 while the lock is held and its file's name still leads to the file
    // locked. Otherwise the errno of the look, or ENOENT where the name
    // leads elsewhere: the file was removed (by a user who may change the
    // folder), so another run may hold a lock of its own by now, and whoever
    // changes the folder under this one must stop. EBADF when nothing is held.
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
    // Names item, with the owner and group of what stands there (st).
    void NoteFailed(const std::string& item, const struct stat& st);

    int fFolder = -1;  // the folder, where the lock file is removed (O_PATH)
    int fFile = -1;    // the locked file
    Refusal fRefusal = Refusal::kNone;
    std::string fFailedItem;
    uid_t fFailedOwner = 0;
    gid_t fFailedGroup = 0;
    pid_t fHolderPid = 0;
    uid_t fHolderUser = 0;
    std::string fHolderProgram;
};

// The name of a user or a group from the system's databases, or its
// number: whom to ask about a lock file, or an item a run leaves in place.
std::string UserNameOf(uid_t uid);
std::string GroupNameOf(gid_t gid);

}  // namespace bkit
