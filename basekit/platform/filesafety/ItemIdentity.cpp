// ItemIdentity.cpp - an item's identity, read in one statx of a descriptor or of a name.
#include "basekit/platform/filesafety/ItemIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>


namespace bkit {

namespace {

// The statx of name inside the open folder dir (the item dir itself for an
// empty name), a final link not followed, with what mask asks and the birth
// time; its identity in out.
int _StatxOf(int dir, const char* name, unsigned int mask, struct statx& stx, ItemIdentity& out)
{
    const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == 0 ? AT_EMPTY_PATH : 0);
    if (::statx(dir, name, flags, mask | STATX_TYPE | STATX_INO | STATX_BTIME, &stx) != 0)
        return errno;
    out.type = (stx.stx_mask & STATX_TYPE) != 0 ? static_cast<mode_t>(stx.stx_mode & S_IFMT) : 0;
    out.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    out.inode = static_cast<ino_t>(stx.stx_ino);
    out.hasBirth = (stx.stx_mask & STATX_BTIME) != 0;
    out.birthSeconds = out.hasBirth ? stx.stx_btime.tv_sec : 0;
    out.birthNanoseconds = out.hasBirth ? stx.stx_btime.tv_nsec : 0;
    return 0;
}

}  // namespace

int StatusOfOpenItem(int fd, struct stat& st, ItemIdentity& out)
{
    struct statx stx;
    if (int err = _StatxOf(fd, "", STATX_BASIC_STATS, stx, out))
        return err;
    st = {};
    st.st_dev = out.device;
    st.st_ino = out.inode;
    st.st_mode = stx.stx_mode;
    st.st_nlink = stx.stx_nlink;
    st.st_uid = stx.stx_uid;
    st.st_gid = stx.stx_gid;
    st.st_rdev = makedev(stx.stx_rdev_major, stx.stx_rdev_minor);
    st.st_size = static_cast<off_t>(stx.stx_size);
    st.st_blksize = static_cast<blksize_t>(stx.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(stx.stx_blocks);
    st.st_atim = {stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec};
    st.st_mtim = {stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec};
    st.st_ctim = {stx.stx_ctime.tv_sec, stx.stx_ctime.tv_nsec};
    return 0;
}

int IdentityOfOpenItem(int fd, ItemIdentity& out)
{
    struct statx stx;
    return _StatxOf(fd, "", 0, stx, out);
}

int IdentityAt(int folderFD, const char* name, ItemIdentity& out)
{
    // An empty name would give the folder's own.
    struct statx stx;
    return name[0] == 0 ? ENOENT : _StatxOf(folderFD, name, 0, stx, out);
}

bool SameIdentity(const ItemIdentity& a, const ItemIdentity& b)
{
    return a.device == b.device && SameItemOnOneMount(a, b);
}

bool SameItemOnOneMount(const ItemIdentity& a, const ItemIdentity& b)
{
    if (a.inode != b.inode || (a.type != 0 && b.type != 0 && a.type != b.type))
        return false;
    return !a.hasBirth || !b.hasBirth ||
           (a.birthSeconds == b.birthSeconds && a.birthNanoseconds == b.birthNanoseconds);
}

}  // namespace bkit
