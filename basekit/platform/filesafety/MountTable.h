// MountTable.h - the mounted volumes of the machine and their names.
//
// Stack: layer 1 of the file-safety services (FileOps.h lists them). Stands
// on nothing of the stack; the Trash and every layer above may stand on
// it.
//
// This file stands in for the macOS services the volume cache asks: the list
// of mounted volumes with their names (the volume URLs of the file manager and
// their volume-name resource), statfs's mount-on path and file-system type of
// the volume holding a path, and F_GETPATH, the resolved path of a file.
//
// On Linux the volumes are the mount points of /proc/self/mountinfo. Each gets
// a name that is unique on the machine so that every full path converts to the
// volume form and back to the same text: the root file system is "Root", any
// other mount is named by its last component (':' written as '/', the way the
// volume form writes it) and a mark made from the mount's own identity ("data
// 1f2e3d4c"): the kernel's mount id that is never given again, where it has
// one (Linux 6.8 on). Never a number from its place in the table, nor its
// path alone: mounts come and go while a path is held in the volume form,
// and its name must then lead back to its own mount or to none, never to
// another one, not even to one mounted later at the same path.
// Overmounted points are listed once, as the mount reachable there.
// IsIdmappedMount tells, for an open item, whether its mount shows owners
// through an id mapping.
//
// Where it falls short: the names are made up from the mount points, not read
// from file-system labels, so a volume is renamed when it is mounted elsewhere
// or again; on kernels before 6.8 the mark is made from the mount id and the
// device number, which a mount made after the first is gone may be given
// again, so a name kept from then may lead to that one. The mount holding a
// path is the longest mount point that begins its resolved path, which is
// what statfs answers except for paths the process cannot resolve.
// Thread-safe.
//
// Test seam: SetVolumesForTesting replaces the mount table by a caller's list
// (off unless a test turns it on); every list change bumps GetGeneration so
// that caches built over the table can tell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bkit {
namespace platform {

struct MountedVolume {
    std::string fMountPath;  // UTF-8, no trailing '/' except for "/"
    std::string fName;       // UTF-8
    std::string fType;       // file-system type ("ext4", "tmpfs", ...)
};

class MountTable {
public:
    // The mounted volumes with their names, the root first. Empty when the
    // table cannot be read.
    static std::vector<MountedVolume> GetMountedVolumes();

    // The mount point (and its file-system type, when type is not null) of the
    // volume holding path, resolving symbolic links the way the kernel does
    // (statfs). False when the path cannot be resolved.
    static bool GetMountPointOfPath(const char* path, std::string& mountPoint, std::string* type = nullptr);

    // The resolved absolute path of an existing file or folder (what F_GETPATH
    // tells of an item opened for events only): links among the containing
    // folders are followed, a link in the last place is not, so a path naming
    // a link resolves to the link itself. The last name is the one given,
    // never the name the item bears by then (ResolvePathText). False with
    // errno set when nothing is there or the way cannot be walked.
    static bool GetResolvedPath(const char* path, std::string& resolved);

    // True when the mount holding the item open at fd is an idmapped one
    // (its options in the mount table say "idmapped"): the owners it shows
    // are a mapping's, not those the file system keeps. The mount is told by
    // its id (statx) and looked up in /proc/self/mountinfo, one pass, whose
    // answer is kept for a mount id that is never given again (Linux 6.8
    // on); false where either cannot be had (a kernel without mount ids, no
    // /proc).
    static bool IsIdmappedMount(int fd);

    // Decodes the octal escapes (\040 and the like) of a mountinfo field.
    static std::string UnescapeField(const std::string& field);

    // A mount to name: where it is, and what tells it from every other
    // mount, now or later (its unique mount id, say).
    struct MountToName {
        std::string fMountPath;
        std::string fIdentity;
    };

    // Names the given mounts (mount-table order) as described above; each
    // name depends on its own mount alone, unless two would be the same.
    static std::vector<std::string> MakeVolumeNames(const std::vector<MountToName>& mounts);

    // Test seam: the list to answer instead of the mount table (copied); null
    // goes back to the real table.
    static void SetVolumesForTesting(const std::vector<MountedVolume>* volumes);

    // Changes each time the test list is set or cleared.
    static uint32_t GetGeneration();
};

}  // namespace platform
}  // namespace bkit
