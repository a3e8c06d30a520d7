// ItemIdentity.cpp - an item's identity, read through a descriptor.
#include "basekit/platform/filesafety/ItemIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "basekit/platform/PosixError.h"

namespace bkit {

int IdentityOfOpenItem(int fd, ItemIdentity& out)
{
    struct statx stx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &stx) != 0)
        return errno;
    out.type = (stx.stx_mask & STATX_TYPE) != 0 ? static_cast<mode_t>(stx.stx_mode & S_IFMT) : 0;
    out.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    out.inode = static_cast<ino_t>(stx.stx_ino);
    out.hasBirth = (stx.stx_mask & STATX_BTIME) != 0;
    out.birthSeconds = out.hasBirth ? stx.stx_btime.tv_sec : 0;
    out.birthNanoseconds = out.hasBirth ? stx.stx_btime.tv_nsec : 0;
    return 0;
}

int IdentityAt(int folderFD, const char* name, ItemIdentity& out)
{
    StFileDescriptor fd(RetryOnEINTR([&] { return ::openat(folderFD, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd.IsValid())
        return errno;
    return IdentityOfOpenItem(fd.Get(), out);
}

bool SameIdentity(const ItemIdentity& a, const ItemIdentity& b)
{
    if (a.device != b.device || a.inode != b.inode || (a.type != 0 && b.type != 0 && a.type != b.type))
        return false;
    return !a.hasBirth || !b.hasBirth ||
           (a.birthSeconds == b.birthSeconds && a.birthNanoseconds == b.birthNanoseconds);
}

}  // namespace bkit
