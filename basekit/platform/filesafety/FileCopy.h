// FileCopy.h - the pieces of a copy: one item's data, owner, mode and times, re-made nodes, and unnamed files.
//
// Stack: layer 3 of the file-safety services (FileOps.h lists them). Stands
// on FileOps.h; FileWrite.h, FolderOps.h, FileTrash.h
// and every layer above may stand on it.
//
// This file defines what every copy writes an item with (a single file,
// FileWrite.h; a tree, FolderOps.h; a copy into the Trash, FileTrash.h), so
// that a file copied alone and a file copied inside a folder keep the same
// things, the way the file manager and cp -a keep them: data with
// copy_file_range, holes kept, owner and group kept where the process may
// (the group alone where only it may be given), mode, extended attributes
// and times kept; a link copied as a link, a pipe or device made anew with
// its type and device number. A copy never lets more people in than its
// source: it has its source's POSIX access list exactly, none where the
// source has none (a default list of the copy's folder does not enter); one
// that cannot keep its source's owner and group loses the set-user-id and
// set-group-id bits, so that it never runs with rights its source did not
// have; one in another group than its source's gives its group no more than
// the source gave others. Where a copy is built is its caller's choice:
// unnamed (StNewFile, FileOps.h), so that nobody can reach it before it is
// whole and its only act by name is the link that gives it its name, which
// never replaces; inside a run folder of RunFolder.h; or inside a new
// folder of its own.
//
// A copy returns 0 or an errno value (FileOpResult: with the side it
// concerns); nothing here pushes an error record. A copy asks the fault seam
// (FaultSeam.h) for kCopy before its data and kOwner before giving the owner.
// Thread-safety: the functions keep no state.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>

namespace bkit {

// Result of a copy or move: the errno and whether it concerns the source.
struct FileOpResult {
    int error = 0;
    bool onSource = false;
    explicit operator bool() const { return error == 0; }
};

// Copies data (holes kept), owner and group (where the process may), mode,
// extended attributes and times of the file or link fromName inside fromDir
// into a new item toName inside toDir, which must not exist; a pipe or
// device is made anew (CopyNodeAt), other items (folders, sockets) fail on
// the source. On failure the partial item is removed. The building block of
// CopyFileItem and of tree copies. Names are relative to folder descriptors
// (AT_FDCWD for the working folder), so that neither the depth nor the
// length of the paths matters.
// likelyRegular: the caller's listing said a regular file, which is then
// opened at once (and still checked). made, when given, is called right
// after the new item exists (an empty file, or a link or a node made whole
// in one step), before anything else is done to it (a run folder's journal
// names it as the run's own making, with its identity); its errno stops the
// copy.
FileOpResult CopyFileItemAt(int fromDir, const char* fromName, int toDir, const char* toName,
                            bool likelyRegular = false, const std::function<int()>& made = {});

// Copies the regular file open as source (st: its status) into the new item
// toName inside toDir. The copy stays private (0600, the caller's) while it
// is written, then is finished by FinishCopiedItem. On failure the partial
// copy is removed. keptFD, when given, receives on success a descriptor of
// the copy without access (O_PATH; -1 when it could not be had), through
// which linkat gives it further names whatever it is called by then; the
// caller closes it. made, when given, is called once the empty copy exists
// and before anything is written into it (a run folder's journal names it
// as the run's own making); its errno stops the copy.
FileOpResult CopyRegularFileAt(int source, const struct stat& st, int toDir, const char* toName,
                               int* keptFD = nullptr, const std::function<int()>& made = {});

// Writes the copy of the regular file open as source (st: its status) into
// the new, empty file dest: its data (CopyFileData), then its owner, extended
// attributes, mode and times (FinishCopiedItem). Asks the seam for kCopy.
FileOpResult WriteFileCopy(int source, const struct stat& st, int dest);

// Makes toName inside toDir a new pipe or device like the item whose status
// is st: its type and device number, its owner where the process may give
// it, its mode (CopiedMode) and its times. A node the process may not make
// (devices, for others than the superuser) is a failure, never an item of
// another type; a partial node is removed. made: as CopyFileItemAt's.
// Asks the seam for kCopy.
FileOpResult CopyNodeAt(const struct stat& st, int toDir, const char* toName,
                        const std::function<int()>& made = {});

// Copies the bytes of the regular file from (st: its status) to the same
// offsets of the new, empty file to. Only the extents that hold data are
// written and the length is set last, so that holes stay holes. Uses
// copy_file_range while the volumes allow it, else reads and writes.
FileOpResult CopyFileData(int from, int to, const struct stat& st);

// Gives a copied item the owner and group of its source, as far as the
// process may: the superuser always, others only their own items and groups;
// the group alone where the owner may not be given. An empty name gives them
// to dirFD's item itself; a symbolic link gets them, never its target.
// Answers whether both were kept.
bool KeepCopiedOwner(int dirFD, const char* name, const struct stat& source);

// The mode of a copy of source: all its bits, less the set-user-id and
// set-group-id bits when the copy did not keep its source's owner and group
// (the superuser's copy of another user's set-user-id program would otherwise
// run with the superuser's rights).
mode_t CopiedMode(const struct stat& source, bool ownerKept);

// True when err, of a change of owner, mode or times of the open item fd
// that this run made private (mode 0600 or 0700), is the refusal of a mount
// that keeps no owners, modes or times (FAT, exFAT, SMB without per-user
// owners): ENOSYS, or EPERM where fd did not come out this process's user's
// with no access for others (fstat of fd itself, never of a name). Such a
// change is skipped there, for every user the mount lets write: the item
// bears the mount's owner, mode and times, as every item there does.
bool RefusedForNoOwners(int fd, int err);

// Gives the open copy to, made private by this run, the owner and group
// (KeepCopiedOwner; not keeping them is no failure), extended attributes of
// the item open as from and mode (CopiedMode) of st, its status. The owner
// comes first, since a change of owner drops set-id bits and file
// capabilities. What a mount that keeps no owners refuses is skipped
// (RefusedForNoOwners).
int KeepCopiedOwnerAndMode(int from, int to, const struct stat& st);

// The second half of KeepCopiedOwnerAndMode, for a copy whose owner was
// given before (ownerKept: KeepCopiedOwner's answer): the extended
// attributes (CopyExtendedAttributes) and the mode, CopiedMode with the
// group bits no wider than the others' where the copy's group is not st's.
int KeepCopiedAttributesAndMode(int from, int to, const struct stat& st, bool ownerKept);

// Finishes the open copy to of the file or folder open as from (st: from's
// status): KeepCopiedOwnerAndMode, then its times, which a mount that keeps
// no owners may refuse too (only an item's owner may set them).
int FinishCopiedItem(int from, int to, const struct stat& st);

// Copies the extended attributes of one open item to another; attributes the
// target refuses (ENOTSUP, EPERM) are left out. The POSIX access list and a
// folder's default list are the source's or none: one the target got from
// its folder's default list, where the source has none, is removed.
int CopyExtendedAttributes(int from, int to);

}  // namespace bkit
