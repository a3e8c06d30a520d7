// PrivateFolder.cpp - making, checking and removing a process's private folder.
#include "basekit/platform/filesafety/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/UUIDGenerator.h"

namespace bkit {

namespace {

constexpr int kDraws = 64;

// The group and other bits, and the set-user-id and sticky bits: none may be
// set on a private folder. A set-group-id bit the parent passes on gives
// nobody access.
constexpr mode_t kNotPrivateBits = 077 | S_ISUID | S_ISVTX;

// True for the file systems that give every item the owner and mode of the
// mount (or of the server's mapping): FAT, exFAT, SMB, FUSE, NFS.
bool KeepsNoOwners(int fd)
{
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x4d44UL:      // FAT
    case 0x2011BAB0UL:  // exFAT
    case 0x517BUL:      // SMB
    case 0xFE534D42UL:  // SMB2
    case 0xFF534D42UL:  // CIFS
    case 0x65735546UL:  // FUSE
    case 0x6969UL:      // NFS
        return true;
    default:
        return false;
    }
}

}  // namespace

std::string RandomItemName(const char* prefix)
{
    // A random (version 4) identifier from the kernel's random source; its
    // first six bytes and its last eight are random throughout.
    uint8_t id[16] = {};
    platform::GenerateUUID(id);
    char hex[17];
    for (size_t i = 0; i < 8; ++i)
        snprintf(hex + 2 * i, 3, "%02x", id[i < 6 ? i : i + 4]);
    return std::string(prefix) + hex;
}

bool IsPrivateFolder(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & kNotPrivateBits) == 0;
}

bool CanHoldPrivateFolders(int fd)
{
    return !KeepsNoOwners(fd) && FaultSeam::Check(FaultOperation::kPrivateMode) == 0;
}

StPrivateFolder::~StPrivateFolder()
{
    Keep();
}

int StPrivateFolder::Make(int parentFD, const char* prefix, const std::string& firstName)
{
    Keep();
    for (int draw = 0; draw < kDraws; ++draw) {
        const std::string name = draw == 0 && !firstName.empty() ? firstName : RandomItemName(prefix);
        if (int err = FaultSeam::Check(FaultOperation::kCreate))
            return err;
        if (mkdirat(parentFD, name.c_str(), 0700) != 0) {
            if (errno == EEXIST || errno == EINTR)
                continue;
            return errno;
        }
        // Opened at once, never following a link, and judged on what was
        // opened: whatever another put at the name meanwhile fails the
        // owner's check, or is some other folder, and stays.
        int fd = RetryOnEINTR(
            [&] { return openat(parentFD, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
        if (fd < 0)
            continue;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
            close(fd);
            continue;
        }
        // Another owner than this user: either a file system that keeps no
        // owners of its own, whose every item is the mount's, or a folder
        // somebody swapped in at once, which stays.
        const bool foreign = st.st_uid != geteuid();
        if (foreign && !KeepsNoOwners(fd)) {
            close(fd);
            continue;
        }
        fParent = parentFD;
        fFolder = fd;
        fName = name;
        fPrivate = !foreign && (st.st_mode & kNotPrivateBits) == 0;
        // A umask cannot open 0700 up; only a mount's own mode can, and a
        // change that does not hold there leaves the folder as it is.
        if (!fPrivate && !foreign && fchmod(fd, 0700 | (st.st_mode & S_ISGID)) == 0)
            fPrivate = IsPrivateFolder(fd);
        if (FaultSeam::Check(FaultOperation::kPrivateMode) != 0)
            fPrivate = false;
        return 0;
    }
    return EEXIST;
}

void StPrivateFolder::Adopt(int parentFD, int fd, const std::string& name)
{
    Keep();
    fParent = parentFD;
    fFolder = fd;
    fName = name;
    fPrivate = true;
}

std::string StPrivateFolder::Path() const
{
    return PathThroughDescriptor(fFolder);
}

std::string StPrivateFolder::PathOf(const char* name) const
{
    return PathThroughDescriptor(fFolder, name);
}

std::string StPrivateFolder::CurrentName() const
{
    std::string folder, parent;
    if (fFolder < 0 || GetPathOfDescriptor(fFolder, folder) != 0 || GetPathOfDescriptor(fParent, parent) != 0)
        return fName;
    if (parent != "/")
        parent += '/';
    // A folder removed meanwhile has " (deleted)" after its path, and one
    // moved elsewhere another parent: the name it was made under is all
    // there is then.
    if (folder.size() <= parent.size() || folder.compare(0, parent.size(), parent) != 0 ||
        folder.find('/', parent.size()) != std::string::npos)
        return fName;
    return folder.substr(parent.size());
}

int StPrivateFolder::Remove()
{
    if (fFolder < 0)
        return 0;
    struct stat mine;
    int err = 0;
    if (fstat(fFolder, &mine) != 0) {
        err = errno;
    } else {
        // A member of the parent's group may have renamed it within the
        // parent: it is removed under the name it bears now, once that name
        // is seen to lead to it.
        const std::string now = CurrentName();
        err = RemoveAt(fName, mine);
        if ((err == ENOENT || err == ESTALE) && now != fName)
            err = RemoveAt(now, mine);
    }
    Keep();
    return err;
}

int StPrivateFolder::RemoveAt(const std::string& name, const struct stat& mine) const
{
    struct stat there;
    if (fstatat(fParent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (there.st_dev != mine.st_dev || there.st_ino != mine.st_ino)
        return ESTALE;
    if (int seam = FaultSeam::Check(FaultOperation::kDelete))
        return seam;
    // Only an empty folder goes: one swapped in after the look above holds
    // something of its owner's, or nothing to lose.
    return unlinkat(fParent, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int StPrivateFolder::MoveDescriptorTo(int number)
{
    if (fFolder < 0 || number < 0 || number == fFolder)
        return fFolder < 0 ? EBADF : 0;
    if (RetryOnEINTR([&] { return dup3(fFolder, number, O_CLOEXEC); }) < 0)
        return errno;
    close(fFolder);
    fFolder = number;
    return 0;
}

void StPrivateFolder::Keep()
{
    if (fFolder >= 0)
        close(fFolder);
    fFolder = -1;
    fParent = -1;
    fName.clear();
    fPrivate = false;
}

}  // namespace bkit
