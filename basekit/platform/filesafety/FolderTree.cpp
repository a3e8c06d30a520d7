// FolderTree.cpp - listings, long paths and forced deletion over descriptors.
#include "basekit/platform/filesafety/FolderTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/PosixError.h"

namespace bkit {

// A slash is added only when folder does not already end in one: "/a" and "b" give "/a/b", "/" and
// "b" give "/b", and an empty folder gives "/b".
std::string JoinPath(const std::string& folder, const char* name)
{
    std::string out(folder);
    if (out.empty() || out.back() != '/')
        out.push_back('/');
    out.append(name);
    return out;
}

bool IsDotOrDotDot(const char* name)
{
    // name[1] is read only when name[0] is '.', and name[2] only when name[1] is '.', so a short
    // name is never read past its terminator; ".x" and "..a" both answer false.
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

unsigned char TypeOfMode(mode_t mode)
{
    // Any mode not matched by the first six tests is reported as DT_SOCK.
    return S_ISDIR(mode) ? DT_DIR : S_ISREG(mode) ? DT_REG : S_ISLNK(mode) ? DT_LNK : S_ISFIFO(mode) ? DT_FIFO
         : S_ISCHR(mode) ? DT_CHR : S_ISBLK(mode) ? DT_BLK : DT_SOCK;
}

int OpenSubFolder(int parentFD, const char* name, int extraFlags)
{
    // extraFlags is added to the fixed flags: the header's default O_NOFOLLOW keeps a final link
    // from being entered, while OpenFolderPath passes 0 so that links are followed.
    return RetryOnEINTR([&] { return openat(parentFD, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags); });
}

namespace {

// Only these two flags count as a lock: clearing them with flags & ~kLockFlags leaves every other
// flag of the item as it was.
constexpr uint32_t kLockFlags = kFileFlagUserImmutable | kFileFlagSystemImmutable;

// DeleteContentsOf and DeleteFolderAt call each other, one level for each level of folders, and
// the folders found by listing get inode 0, so only the top folder is held to an expected inode.
int DeleteFolderAt(int parentFD, const char* name, const std::string& path, dev_t device,
                   std::string* failedAt = nullptr, ino_t inode = 0);

// Gives the owner full access and removes the lock flags of the item name
// inside the open folder dirFD, in the tree being deleted: opened once
// without following a link (O_PATH), and changed only through that
// descriptor, so that an item swapped for a link after the look leads
// nowhere (a link itself has no flags, and its mode is never changed).
void UnlockInside(int dirFD, const char* name, bool isFolder)
{
    StFileDescriptor item(RetryOnEINTR([&] { return openat(dirFD, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat st;
    if (!item.IsValid() || fstat(item.Get(), &st) != 0 || S_ISLNK(st.st_mode))
        return;
    const std::string self = PathThroughDescriptor(item.Get());
    uint32_t flags = 0;
    if (GetFileFlags(self.c_str(), true, flags) == 0 && (flags & kLockFlags) != 0)
        SetFileFlags(self.c_str(), true, flags & ~kLockFlags);
    if (isFolder && S_ISDIR(st.st_mode) && (st.st_mode & 0700) != 0700)
        chmod(self.c_str(), (st.st_mode & 07777) | 0700);
}

int RemoveAt(int parentFD, const char* name, int flags)
{
    // A non-zero answer from the fault seam is returned before anything is unlinked.
    if (int err = FaultSeam::Check(FaultOperation::kDelete))
        return err;
    return unlinkat(parentFD, name, flags) == 0 ? 0 : errno;
}

// Each removal below keeps, in failedAt (when given and still empty), the
// path of the item whose system call failed: the innermost one, which is the
// one a user must see to, not the folder whose removal it stopped.
int Failed(int err, std::string* failedAt, const std::string& item)
{
    if (err != 0 && failedAt != nullptr && failedAt->empty())
        *failedAt = item;
    return err;
}

int DeleteContentsOf(int folderFD, const std::string& path, dev_t device, std::string* failedAt)
{
    return ForEachEntry(folderFD, [&](const char* name, unsigned char type) {
        // A sub-folder goes through DeleteFolderAt with no inode: only its device is checked
        // against the tree's.
        if (type == DT_DIR)
            return DeleteFolderAt(folderFD, name, JoinPath(path, name), device, failedAt);
        // Every other kind goes by its name alone, pipes, sockets and devices
        // included: none is ever opened, so none can block.
        int result = RemoveAt(folderFD, name, 0);
        // A first failure unlocks the item and tries once more; ENOENT (already gone) is not
        // retried, nor is a link, which UnlockInside leaves as it is.
        if (result != 0 && result != ENOENT && type != DT_LNK) {
            UnlockInside(folderFD, name, false);
            result = RemoveAt(folderFD, name, 0);
        }
        // ENOENT counts as success: the item went between the listing and the unlink. A non-zero
        // result stops ForEachEntry, and so the walk of every folder above.
        return Failed(result == ENOENT ? 0 : result, failedAt, JoinPath(path, name));
    });
}

// inode, when not 0, is the one the folder at name must have: another one
// there is not entered (ESTALE).
int DeleteFolderAt(int parentFD, const char* name, const std::string& path, dev_t device, std::string* failedAt,
                   ino_t inode)
{
    // O_NOFOLLOW: a link standing at name fails here and its target is never entered.
    int fd = RetryOnEINTR([&] { return openat(parentFD, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    // EACCES means the folder cannot be read as it is: it is given owner access once and opened
    // again.
    if (fd < 0 && errno == EACCES) {
        UnlockInside(parentFD, name, true);
        fd = RetryOnEINTR([&] { return openat(parentFD, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    }
    if (fd < 0)
        return Failed(errno, failedAt, path);
    // From here the descriptor is closed on every return.
    StFileDescriptor folder(fd);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return Failed(errno, failedAt, path);
    // A mismatch returns ESTALE without going through Failed, so failedAt is left as it was.
    if (inode != 0 && (st.st_dev != device || st.st_ino != inode))
        return ESTALE;
    // device is the top folder's: a folder mounted at sub/m has another st_dev, is recorded with
    // EXDEV, and the walk stops there.
    if (st.st_dev != device)
        return Failed(EXDEV, failedAt, path);  // a mount inside the tree is never entered
    uint32_t flags = 0;
    // The flags are read through the open descriptor, so they belong to the folder that was
    // opened, not to whatever stands at name now.
    if (GetFileFlags(PathThroughDescriptor(fd).c_str(), true, flags) == 0 && (flags & kLockFlags) != 0)
        UnlockInside(parentFD, name, true);
    // Entries can be unlinked only with owner write and search (0300): mode 0555 gives 0100, so
    // 0700 is added. Root is skipped, as its access does not depend on the mode.
    if ((st.st_mode & 0300) != 0300 && geteuid() != 0)
        UnlockInside(parentFD, name, true);
    // The contents go first because AT_REMOVEDIR removes only an empty folder.
    if (int err = DeleteContentsOf(fd, path, device, failedAt))
        return err;
    folder.Reset();
    // The folder emptied is the one removed by its name: only an empty folder
    // put there since the check above could take its place.
    struct stat now;
    // Checked only when an inode is expected. If the look fails (the name is gone), removal is
    // still tried, and its ENOENT counts as success.
    if (inode != 0 && fstatat(parentFD, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        (now.st_dev != device || now.st_ino != inode))
        return Failed(ESTALE, failedAt, path);
    int err = RemoveAt(parentFD, name, AT_REMOVEDIR);
    return Failed(err == ENOENT ? 0 : err, failedAt, path);
}

}  // namespace

std::vector<std::string> FolderEntries(int folderFD)
{
    std::vector<std::string> names;
    // Reopening "." gives a separate open file, so the listing neither moves folderFD's position
    // nor closes it; closedir closes fd alone.
    int fd = RetryOnEINTR([&] { return openat(folderFD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    // A failure to open or list returns an empty vector, the same as an empty folder.
    if (fd < 0)
        return names;
    DIR* list = fdopendir(fd);
    if (list == nullptr) {
        close(fd);
        return names;
    }
    while (struct dirent* entry = readdir(list)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(list);
    return names;
}

DIR* OpenListing(int folderFD)
{
    int listFD = dup(folderFD);
    if (listFD < 0)
        return nullptr;
    DIR* dir = fdopendir(listFD);
    if (dir == nullptr) {
        // errno is kept across close, since callers read it when null comes back.
        int err = errno;
        close(listFD);
        errno = err;
        return nullptr;
    }
    rewinddir(dir);
    return dir;
}

std::string CurrentNameIn(int parentFD, int fd, const std::string& made)
{
    std::string item, parent;
    // A negative fd, or a path the kernel cannot give for either descriptor, falls back to made.
    if (fd < 0 || GetPathOfDescriptor(fd, item) != 0 || GetPathOfDescriptor(parentFD, parent) != 0)
        return made;
    // The root folder already ends in '/', so none is added.
    if (parent != "/")
        parent += '/';
    // Removed meanwhile (" (deleted)" after its path) or moved elsewhere:
    // the name it was made under is all there is.
    if (item.size() <= parent.size() || item.compare(0, parent.size(), parent) != 0 ||
        item.find('/', parent.size()) != std::string::npos)
        return made;
    return item.substr(parent.size());
}

int ForEachEntry(int folderFD, const std::function<int(const char* name, unsigned char type)>& handle)
{
    if (int err = FaultSeam::Check(FaultOperation::kList))
        return err;
    DIR* dir = OpenListing(folderFD);
    if (dir == nullptr)
        return errno;
    int result = 0;
    // readdir answers null both at the end and on an error; only errno, cleared before each call,
    // tells the two apart.
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (IsDotOrDotDot(name))
            continue;
        unsigned char type = entry->d_type;
        // DT_UNKNOWN comes from file systems that leave d_type empty; the look does not follow a
        // link, so a link is reported as DT_LNK.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(folderFD, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {
                    // errno is cleared so that the end-of-listing check does not report the
                    // vanished entry.
                    errno = 0;
                    continue;
                }
                result = errno;
                break;
            }
            type = TypeOfMode(st.st_mode);
        }
        if ((result = handle(name, type)) != 0)
            break;
        errno = 0;
    }
    // A listing error is reported only when handle has not already answered one.
    if (result == 0 && errno != 0)
        result = errno;
    closedir(dir);
    return result;
}

int OpenFolderPath(const char* path)
{
    int fd = RetryOnEINTR([&] { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    // Only ENAMETOOLONG falls back to the walk below; any other failure is returned as it is.
    if (fd >= 0 || errno != ENAMETOOLONG)
        return fd;
    // Too long for one call: one component at a time, links followed as the
    // kernel would.
    std::string text(path);
    StFileDescriptor folder(OpenSubFolder(AT_FDCWD, text[0] == '/' ? "/" : ".", 0));
    // Empty components are skipped: "/a//b" opens "a", then "b", stepping past the two empty ones.
    for (size_t at = 0; folder.IsValid() && at < text.size();) {
        size_t end = text.find('/', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at) {
            std::string component = text.substr(at, end - at);
            int next = OpenSubFolder(folder.Get(), component.c_str(), 0);
            // errno is left from the failed openat, and the folder reached so far is closed.
            if (next < 0)
                return -1;
            folder.Reset(next);
        }
        at = end + 1;
    }
    return folder.IsValid() ? folder.Release() : -1;
}

int GetFolderIdentity(const char* path, dev_t& device, ino_t& inode)
{
    StFileDescriptor fd(OpenFolderPath(path));
    struct stat st;
    if (!fd.IsValid() || fstat(fd.Get(), &st) != 0)
        return errno;
    device = st.st_dev;
    inode = st.st_ino;
    return 0;
}

bool FolderLiesWithin(const char* path, dev_t device, ino_t inode)
{
    // Trailing slashes are removed so that ParentOf steps up one component at a time.
    std::string text = WithoutTrailingSlashes(path);
    StFileDescriptor folder(OpenFolderPath(text.c_str()));
    // A missing "/a/b/c" is tried as "/a/b", then "/a", stopping at "/" or at a relative name with
    // no '/'.
    while (!folder.IsValid() && (errno == ENOENT || errno == ENOTDIR) && text.size() > 1 &&
           text.find('/') != std::string::npos) {
        text = ParentOf(text);
        folder.Reset(OpenFolderPath(text.c_str()));
    }
    struct stat st;
    if (!folder.IsValid() || fstat(folder.Get(), &st) != 0)
        return false;
    for (;;) {
        if (st.st_dev == device && st.st_ino == inode)
            return true;
        StFileDescriptor up(OpenSubFolder(folder.Get(), "..", 0));
        struct stat upStat;
        if (!up.IsValid() || fstat(up.Get(), &upStat) != 0)
            return false;
        // ".." of the root is the root itself, the only place where both identities match.
        if (upStat.st_dev == st.st_dev && upStat.st_ino == st.st_ino)
            return false;  // the root
        folder.Reset(up.Release());
        st = upStat;
    }
}

int RemoveNodesInFolder(const char* path)
{
    StFileDescriptor folder(OpenFolderPath(path));
    if (!folder.IsValid())
        return errno;
    return ForEachEntry(folder.Get(), [&](const char* name, unsigned char type) {
        // Files, folders and links return 0 and the listing goes on; only nodes are removed.
        if (type != DT_FIFO && type != DT_CHR && type != DT_BLK && type != DT_SOCK)
            return 0;
        int err = RemoveAt(folder.Get(), name, 0);
        return err == ENOENT ? 0 : err;
    });
}

ForceDeleteResult ForceDeleteFolder(const char* path)
{
    ForceDeleteResult result;
    std::string target = WithoutTrailingSlashes(path);
    std::string parent = ParentOf(target);
    // "/x/y/" gives target "/x/y" and name "y"; a target with no '/' is its own name.
    std::string name = target.substr(target.find_last_of('/') == std::string::npos ? 0 : target.find_last_of('/') + 1);

    struct stat st;
    // lstat judges a link at target as a link, not as its target.
    if (lstat(target.c_str(), &st) != 0) {
        result.error = errno;
        return result;
    }
    // The parent may be unlocked and opened to its owner for the duration.
    uint32_t parentFlags = 0;
    // A failure to read the parent's flags returns before anything has been changed.
    if ((result.error = GetFileFlags(parent.c_str(), true, parentFlags)) != 0)
        return result;
    bool unlocked = false;
    if ((parentFlags & kLockFlags) != 0) {
        if ((result.error = SetFileFlags(parent.c_str(), true, parentFlags & ~kLockFlags)) != 0)
            return result;
        unlocked = true;
    }
    struct stat parentStat;
    bool modeChanged = false;
    // A failure here still goes on to the restore below, as the lock may already have been lifted.
    if (stat(parent.c_str(), &parentStat) != 0) {
        result.error = errno;
    } else if ((parentStat.st_mode & 0700) != 0700 && parentStat.st_uid == geteuid() && geteuid() != 0) {
        if (chmod(parent.c_str(), (parentStat.st_mode & 07777) | 0700) != 0)
            result.error = errno;
        else
            modeChanged = true;
    }

    if (result.error == 0) {
        StFileDescriptor parentFD(RetryOnEINTR([&] { return open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
        if (!parentFD.IsValid())
            result.error = errno;
        else if (S_ISLNK(st.st_mode))
            result.error = RemoveAt(parentFD.Get(), name.c_str(), 0);  // the link, never its target
        else if (!S_ISDIR(st.st_mode))
            result.error = ENOTDIR;
        else
            result.error = DeleteFolderAt(parentFD.Get(), name.c_str(), target, st.st_dev, &result.item);
    }

    // Put back whatever the outcome.
    if (modeChanged && chmod(parent.c_str(), parentStat.st_mode & 07777) != 0)
        result.restoreError = errno;
    if (unlocked) {
        // restoreError keeps the first of the two failures to put things back.
        if (int err = SetFileFlags(parent.c_str(), true, parentFlags); err != 0 && result.restoreError == 0)
            result.restoreError = err;
    }
    return result;
}

ForceDeleteResult ForceDeleteItemAt(int parentFD, const char* name, const ItemIdentity* expected)
{
    ForceDeleteResult result;
    struct stat st;
    if (fstatat(parentFD, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        result.error = errno;
        return result;
    }
    // The identity is compared before anything is removed: ESTALE, and nothing is touched.
    if (expected != nullptr) {
        ItemIdentity now;
        if ((result.error = IdentityAt(parentFD, name, now)) != 0)
            return result;
        if (!SameIdentity(now, *expected)) {
            result.error = ESTALE;
            return result;
        }
    }
    const std::string path = PathThroughDescriptor(parentFD, name);
    if (S_ISDIR(st.st_mode)) {
        // Passing st_ino makes DeleteFolderAt check both the folder it opens and the one it
        // finally removes.
        result.error = DeleteFolderAt(parentFD, name, path, st.st_dev, &result.item, st.st_ino);
    } else if (int err = FaultSeam::Check(FaultOperation::kDelete)) {
        result.error = err;
    } else if (unlinkat(parentFD, name, 0) != 0) {
        result.error = errno;
        // Failed is not used on this path, so the item path is set here.
        result.item = path;
    }
    return result;
}

}  // namespace bkit
