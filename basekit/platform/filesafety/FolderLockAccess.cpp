// FolderLockAccess.cpp - the access of a new lock file, and whether its folder's locks are a network's.

#include "basekit/platform/filesafety/FolderLockAccess.h"

#include <endian.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bkit::platform {

namespace {

constexpr mode_t kReadWrite = S_IRUSR | S_IWUSR;  // shifted into each class below

// True when the class of the folder's mode at shift (6 owner, 3 group, 0
// others) may create items in it: write and search.
bool _ClassMayChange(mode_t folderMode, int shift)
{
    return ((folderMode >> shift) & 03) == 03;
}

// True when user belongs to group, as its primary group or one of its others
// (false when the user is not known here).
bool _UserIsMember(uid_t user, gid_t group)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> room(16384);
    while (::getpwuid_r(user, &entry, room.data(), room.size(), &found) == ERANGE && room.size() < (1u << 24))
        room.resize(room.size() * 4);
    if (found == nullptr)
        return false;
    if (found->pw_gid == group)
        return true;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size()))
            return false;
        groups.resize(static_cast<size_t>(count));
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == group)
            return true;
    }
    return false;
}

// The kernel's stored form of a POSIX access list (system.posix_acl_access):
// a version, then entries sorted by tag, then by id, all little-endian.
constexpr uint32_t kAclVersion = 2;
enum : uint16_t {
    kAclUserObj = 0x01,
    kAclUser = 0x02,
    kAclGroupObj = 0x04,
    kAclGroup = 0x08,
    kAclMask = 0x10,
    kAclOther = 0x20,
};
constexpr uint32_t kAclNoId = static_cast<uint32_t>(-1);

struct AclEntry {
    uint16_t tag;
    uint16_t perm;  // 4 read, 2 write, 1 execute
    uint32_t id;
};

int _SetAccessList(int fd, const std::vector<AclEntry>& entries)
{
    std::vector<unsigned char> stored(4 + entries.size() * 8);
    const uint32_t version = htole32(kAclVersion);
    std::memcpy(stored.data(), &version, 4);
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint16_t tag = htole16(entries[i].tag), perm = htole16(entries[i].perm);
        const uint32_t id = htole32(entries[i].id);
        unsigned char* at = stored.data() + 4 + i * 8;
        std::memcpy(at, &tag, 2);
        std::memcpy(at + 2, &perm, 2);
        std::memcpy(at + 4, &id, 4);
    }
    if (::fsetxattr(fd, "system.posix_acl_access", stored.data(), stored.size(), 0) == 0)
        return 0;
    return errno == EOPNOTSUPP ? ENOTSUP : errno;
}

std::atomic<int> sNetworkForTesting{-1};

bool _IsNetworkFileSystem(long type)
{
    switch (static_cast<unsigned long>(type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case CODA_SUPER_MAGIC:
    case V9FS_MAGIC:
    case OCFS2_SUPER_MAGIC:
    case NCP_SUPER_MAGIC:
    case 0x01161970UL:  // GFS2
        return true;
    default:
        return false;
    }
}

}  // namespace

mode_t LockFileMode(const struct stat& folder, gid_t fileGroup)
{
    const bool others = _ClassMayChange(folder.st_mode, 0);
    const bool group = fileGroup == folder.st_gid ? _ClassMayChange(folder.st_mode, 3) : others;
    return kReadWrite | (group ? kReadWrite >> 3 : 0) | (others ? kReadWrite >> 6 : 0);
}

int GiveLockFileAccess(int fd, const struct stat& folder)
{
    // Root gives the file to the folder's owner; anyone gives it the folder's
    // group where it may (root, or a member of that group).
    const bool root = ::geteuid() == 0;
    if (::fchown(fd, root ? folder.st_uid : static_cast<uid_t>(-1), folder.st_gid) != 0 && root)
        (void)::fchown(fd, static_cast<uid_t>(-1), folder.st_gid);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    const mode_t mode = LockFileMode(folder, st.st_gid);
    // The maker may change the mode of a file it just made wherever modes
    // are kept: a refusal (ENOSYS from FAT and exFAT through FUSE, EPERM from
    // vfat) means the mount keeps none, and every file there has the access
    // the mount gives, this one too.
    if (::fchmod(fd, mode) != 0)
        return errno == ENOSYS || errno == EPERM ? 0 : errno;

    // Those the bits leave out: where others may not change the folder, its
    // group when the file could not take it, and its owner when the file is
    // another's and the owner is no member of a group the bits let in (root
    // needs no access).
    if (_ClassMayChange(folder.st_mode, 0))
        return 0;
    const bool group = st.st_gid != folder.st_gid && _ClassMayChange(folder.st_mode, 3);
    const bool owner = st.st_uid != folder.st_uid && folder.st_uid != 0 &&
                       !((mode & (kReadWrite >> 3)) != 0 && _UserIsMember(folder.st_uid, st.st_gid));
    if (!group && !owner)
        return 0;
    const uint16_t rw = 06, groupObj = (mode & (kReadWrite >> 3)) != 0 ? rw : 0;
    std::vector<AclEntry> entries{{kAclUserObj, rw, kAclNoId}};
    if (owner)
        entries.push_back({kAclUser, rw, static_cast<uint32_t>(folder.st_uid)});
    entries.push_back({kAclGroupObj, groupObj, kAclNoId});
    if (group)
        entries.push_back({kAclGroup, rw, static_cast<uint32_t>(folder.st_gid)});
    entries.push_back({kAclMask, rw, kAclNoId});
    entries.push_back({kAclOther, 0, kAclNoId});
    return _SetAccessList(fd, entries);
}

bool IsNetworkFileSystem(int folder)
{
    if (int forTesting = sNetworkForTesting.load(std::memory_order_relaxed); forTesting >= 0)
        return forTesting != 0;
    struct statfs fs;
    return ::fstatfs(folder, &fs) == 0 && _IsNetworkFileSystem(fs.f_type);
}

void SetNetworkFileSystemForTesting(int network)
{
    sNetworkForTesting.store(network, std::memory_order_relaxed);
}

}  // namespace bkit::platform
