// FileOps.h - the file operations the platform's file manager and BSD layer offer.
//
// The file-safety services form one stack, listed here from the bottom;
// each header's opening says which layer it is, what it stands on and what
// may stand on it, and no call runs from a layer to one above it.
// 1. FileOps.h (renames, flags, locked and new files, names and paths
//    through descriptors), ItemIdentity.h, MountTable.h, ProcessTable.h and
//    HomeTrash.h: the system's answers, standing on nothing of the stack.
// 2. FileSync.h (flushes), FolderTree.h (listings, long paths, forced
//    deletion), WorkJournal.h (a run folder's journal and its lock),
//    FolderLock.h with FolderLockAccess.h (the lock of a folder).
// 3. FileCopy.h (the pieces of a copy).
// 4. RunFolder.h (a run's work folder beside a target, with its journal,
//    and the clearing of a stopped run's).
// 5. FileWrite.h (single-file copies, writes and moves).
// 6. FolderOps.h (tree copies).
// 7. FileTrash.h (the Trash).
// The file layer (basekit/files) and the updater stand on the stack.
// This header is layer 1: every layer may stand on it.
//
// This file defines the Linux stand-ins for what the file implementation asks
// of services Linux lacks:
// - renames that never replace (renameat2 RENAME_NOREPLACE; where the file
//   system refuses the flag, a hard link and unlink for files, never a plain
//   replacing rename);
// - the exchange of two items in one step (renameat2 RENAME_EXCHANGE; where
//   the file system refuses the flag, the callers take two renames through
//   their run folder);
// - the BSD file flags (user and system immutable, hidden), kept as a 32-bit
//   value in the extended attribute "user.bkit.st_flags", with the kernel's
//   immutable attribute read as system immutable; symbolic links have none;
// - opening with an exclusive or shared lock (flock right after open, and
//   truncation only once the lock is held, so a refused lock never empties the
//   file of another process);
// - birth times (statx), falling back to the modification time;
// - random names that cannot be guessed, and paths that reach an open item
//   through its descriptor;
// - a new file that nobody can reach by a name until its maker has readied
//   it, made unnamed and then linked at its name (StNewFile).
//
// Shortcomings against the platform: the creation time cannot be set; flags
// are honoured only by this toolbox (other programs ignore the attribute);
// locks are advisory flock locks.
//
// Every function that acts on an item returns 0 or an errno value and pushes
// nothing. Each rename, exchange and removal asks the fault seam
// (FaultSeam.h) first.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "basekit/platform/PosixError.h"

namespace bkit {

// BSD flag bits kept in the extended attribute.
constexpr uint32_t kFileFlagUserImmutable = 0x00000002;
constexpr uint32_t kFileFlagHidden = 0x00008000;
constexpr uint32_t kFileFlagSystemImmutable = 0x00020000;

// The name of the extended attribute that keeps the flags.
constexpr const char* kFileFlagsAttributeName = "user.bkit.st_flags";

// Renames from to to; fails with EEXIST when to exists (a link or a file
// counts, a dangling link too). Never replaces, also on file systems that
// refuse RENAME_NOREPLACE. The overload takes names relative to folder
// descriptors (AT_FDCWD for the working folder), as do the overloads below.
int RenameNoReplace(const char* from, const char* to);
int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to);

// One renameat2 with flag (RENAME_NOREPLACE, RENAME_EXCHANGE), nothing else:
// 0 or errno. Asks the seam for kRenameFlag alone, which makes the file
// system refuse the flag (EINVAL).
int RenameWithFlag(int fromDir, const char* from, int toDir, const char* to, unsigned int flag);
// True when err, of RenameWithFlag, says that the file system has no such
// flag (EINVAL, ENOSYS, ENOTSUP).
bool RenameFlagRefused(int err);

// Renames from to to, replacing what is there (rename(2)).
int RenameReplacing(const char* from, const char* to);
int RenameReplacing(int fromDir, const char* from, int toDir, const char* to);

// Exchanges the items at a in dirA and b in dirB in one step
// (RENAME_EXCHANGE). EINVAL where the file system cannot (NFS, SMB, exFAT,
// FUSE: the caller moves through the work folder with two renames instead),
// EXDEV across mounts (bind mounts too). Asks the seam for kRename, and for
// kRenameFlag to refuse the one-step exchange.
int ExchangeInOneStep(int dirA, const char* a, int dirB, const char* b);

// Removes a file or a symbolic link (never a folder); a link is removed, not
// its target.
int UnlinkItem(const char* path);

// Reads the flags of the item (follow: of a final link's target). A missing
// attribute reads as 0. A link not followed has none.
int GetFileFlags(const char* path, bool follow, uint32_t& flags);

// Writes the flags (only the user-settable ones are kept; the system immutable
// flag reflects the kernel's attribute and is not written). Writing to a link
// not followed does nothing and succeeds.
int SetFileFlags(const char* path, bool follow, uint32_t flags);

// Lock kinds of OpenFileLocked.
enum class FileLockKind { kNone, kExclusive, kShared };

// Opens path with the open(2) flags and mode, then takes the lock without
// waiting. O_TRUNC in flags is applied only once the lock is held. A lock
// held by another open file fails with EWOULDBLOCK (== EAGAIN). On success
// outFD receives the descriptor, which the caller closes.
int OpenFileLocked(const char* path, int flags, mode_t mode, FileLockKind lock, int& outFD);

// The birth time of the item, else its modification time.
int GetBirthTime(const char* path, bool follow, struct timespec& out);

// The text of path without its final '/'s ("/" stays "/"; null gives "").
std::string WithoutTrailingSlashes(const char* path);

// The folder that holds the last name of path (without a final '/'): "." for
// a bare name, "/" for a name at the top.
std::string ParentOf(const std::string& path);

// kNameHashDigits hex digits of a hash of the bytes of name: what stands for
// a name in a name of its own too long to hold it.
constexpr size_t kNameHashDigits = 16;
std::string NameHashDigits(const std::string& name);

// The path the descriptor designates (readlink of /proc/self/fd/N).
int GetPathOfDescriptor(int fd, std::string& out);

// A path that reaches the open item fd, or name inside the open folder fd,
// through the descriptor ("/proc/self/fd/N[/name]"), whatever name it bears
// meanwhile: for the calls that take paths.
std::string PathThroughDescriptor(int fd, const std::string& name = std::string());

// A random name: prefix followed by 16 hex digits of a new random
// identifier (UUIDGenerator.h). Names drawn this way cannot be guessed, so
// no set of names that others make beforehand can stop whoever draws them.
std::string RandomItemName(const char* prefix);

// A new regular file that nobody can reach by a name before its maker has
// readied it (its content, access or lock): made unnamed (O_TMPFILE), then
// linked at its name, never replacing; a stop before the link leaves
// nothing. The link goes through /proc/self/fd (PathThroughDescriptor), as
// AT_EMPTY_PATH asks for a capability: where the mount makes no unnamed
// files (NFS, FUSE programs, FAT, exFAT) or this process sees no /proc (a
// chroot, a mount namespace that hides it), the file is made at its name
// instead, O_CREAT|O_EXCL|O_NOFOLLOW, and readied there. Asks the fault
// seam for nothing: each maker asks for its own steps.
// Ownership: the object owns the descriptor. Not thread-safe.
class StNewFile {
public:
    // Makes the file in the folder dirFD (which must stay open while the
    // object lives; a file held before is closed), open with flags (O_RDWR
    // or O_WRONLY, with O_APPEND and the like) and mode (less the umask):
    // unnamed where it can be linked later, else nothing yet, for Name to
    // make at its name. 0 or errno.
    int Make(int dirFD, int flags, mode_t mode);
    // True while the file is made and bears no name.
    bool IsUnnamed() const { return fUnnamed; }
    // Gives the file the name name in the folder, never replacing: links
    // the unnamed file there; otherwise makes a new file there (closing one
    // held before). 0, EEXIST when the name is taken (an unnamed file stays
    // unnamed, for another name), or errno. Where the mount refuses the link
    // (EPERM, EOPNOTSUPP, ENOSYS), the unnamed file goes and the next Name
    // makes the file at its name.
    int Name(const char* name);

    int Get() const { return fFile.Get(); }
    bool IsValid() const { return fFile.IsValid(); }
    // Gives the descriptor to the caller, who closes it.
    int Release() { fUnnamed = false; return fFile.Release(); }
    // Closes the file: an unnamed one goes, a named one keeps its name.
    void Reset() { fUnnamed = false; fFile.Reset(); }

private:
    int fFolder = -1;  // not owned
    int fFlags = 0;
    mode_t fMode = 0;
    bool fUnnamed = false;
    StFileDescriptor fFile;
};

}  // namespace bkit
