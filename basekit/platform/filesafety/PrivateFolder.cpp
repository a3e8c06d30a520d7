// PrivateFolder.cpp - making, checking and removing a process's private folder.
#include "basekit/platform/filesafety/PrivateFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/UUIDGenerator.h"

namespace bkit {

namespace {

// How long a removal waits for a FUSE program's hidden names to go: 50
// times 10 ms.
constexpr int kFuseHiddenWaits = 50;
constexpr useconds_t kFuseHiddenWaitUs = 10000;

// True when every entry of the open folder fd bears the name a FUSE file
// system gives a file removed while open (".fuse_hidden" and digits).
bool _HoldsOnlyFuseHidden(int fd)
{
    const int own = RetryOnEINTR([&] { return openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    DIR* list = own >= 0 ? fdopendir(own) : nullptr;
    if (list == nullptr) {
        if (own >= 0)
            close(own);
        return false;
    }
    bool hidden = false, other = false;
    while (struct dirent* entry = readdir(list)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        (name.rfind(".fuse_hidden", 0) == 0 ? hidden : other) = true;
    }
    closedir(list);
    return hidden && !other;
}

constexpr int kDraws = 64;

// The group and other bits, and the set-user-id and sticky bits: none may be
// set on a private folder. A set-group-id bit the parent passes on gives
// nobody access.
constexpr mode_t kNotPrivateBits = 077 | S_ISUID | S_ISVTX;

constexpr unsigned long kNFSMagic = 0x6969UL;

bool IsNFS(int fd)
{
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == kNFSMagic;
}

// The judgements noted, one per device and effective user, for the
// process's life: a fixed table of atomic slots, so that a forked child never
// meets a lock its parent held. A slot's key: the user in the high 32 bits,
// the device plus one (0 marks a free slot) in the low ones; a device
// number that does not fit is never noted. A value: bit 63 noted, bit 32 no
// owners, the low 32 bits the owner.
constexpr size_t kNotedMounts = 64;
std::atomic<uint64_t> sNotedKey[kNotedMounts];
std::atomic<uint64_t> sNotedValue[kNotedMounts];
constexpr uint64_t kNoted = 1ull << 63;
constexpr uint64_t kNoOwners = 1ull << 32;

uint64_t NotedKey(dev_t device)
{
    const uint64_t number = static_cast<uint64_t>(device);
    return number >= 0xFFFFFFFFull ? 0 : (static_cast<uint64_t>(geteuid()) << 32) | (number + 1);
}

bool NotedOwners(dev_t device, MountOwners& out)
{
    const uint64_t key = NotedKey(device);
    for (size_t i = 0; key != 0 && i < kNotedMounts; ++i) {
        const uint64_t at = sNotedKey[i].load(std::memory_order_acquire);
        if (at == 0)
            return false;
        if (at != key)
            continue;
        const uint64_t value = sNotedValue[i].load(std::memory_order_acquire);
        if ((value & kNoted) == 0)
            return false;
        out.keepsOwners = (value & kNoOwners) == 0;
        out.owner = static_cast<uid_t>(value & 0xFFFFFFFFull);
        return true;
    }
    return false;
}

void NoteOwners(dev_t device, const MountOwners& owners)
{
    const uint64_t key = NotedKey(device);
    const uint64_t value = kNoted | (owners.keepsOwners ? 0 : kNoOwners) | static_cast<uint32_t>(owners.owner);
    for (size_t i = 0; key != 0 && i < kNotedMounts; ++i) {
        uint64_t at = sNotedKey[i].load(std::memory_order_acquire);
        if (at == 0 && sNotedKey[i].compare_exchange_strong(at, key, std::memory_order_acq_rel))
            at = key;
        if (at == key) {
            sNotedValue[i].store(value, std::memory_order_release);
            return;
        }
    }
}

// What is known of a mount before anything is judged: owners kept, this
// effective user's.
MountOwners OwnersKept()
{
    MountOwners owners;
    owners.owner = geteuid();
    return owners;
}

// The name of the file a judgement makes inside a folder just made.
constexpr const char* kProbeFile = ".bkit-probe";

// Judges the folder fd, made by this user with mode 0700 and opened by
// name, from a file made inside it through fd and held by its descriptor:
// only that file is surely this user's making. A folder that came out with
// another owner while the file came out as this user's is one a neighbour
// swapped in at the name: false, nothing noted, the file left in that
// folder (no act by name there). So is a folder this user may not fill.
// Otherwise owners says what the mount does with what this user makes, and
// is noted for the device: it was seen on an item nobody else could give.
bool JudgeMadeFolder(int fd, MountOwners& owners)
{
    owners = OwnersKept();
    struct stat folder, file;
    if (fstat(fd, &folder) != 0)
        return false;
    StFileDescriptor probe(RetryOnEINTR(
        [&] { return openat(fd, kProbeFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
    if (!probe.IsValid() || fstat(probe.Get(), &file) != 0)
        return false;
    // A mount that refuses the change outright (EPERM, ENOSYS: FAT through
    // FUSE) keeps no modes, whatever it shows; a umask cannot open 0600 up,
    // only the mount's own mode can.
    bool refused = false;
    if (fchmod(probe.Get(), 0600) == 0)
        fstat(probe.Get(), &file);
    else
        refused = errno == EPERM || errno == ENOSYS;
    bool swapped = false;
    if (IsNFS(fd)) {
        // The server maps this user as it will (root squashing): the owner
        // of what this user makes is whom its records must belong to.
        owners.owner = file.st_uid;
        swapped = folder.st_uid != file.st_uid;
    } else {
        owners.keepsOwners = !refused && file.st_uid == geteuid() && (file.st_mode & 07777) == 0600;
        swapped = owners.keepsOwners && folder.st_uid != geteuid();
    }
    if (swapped)
        return false;
    // The folder's own mode as asked, whatever a default access list of
    // the parent widened (a set-group-id bit the parent passes on stays).
    if (owners.keepsOwners)
        fchmod(fd, 0700 | (folder.st_mode & S_ISGID));
    unlinkat(fd, kProbeFile, 0);
    NoteOwners(folder.st_dev, owners);
    return true;
}

}  // namespace

MountOwners OwnersOfMount(int fd)
{
    MountOwners owners = OwnersKept();
    owners.keepsOwners = !FaultSeam::IsArmed(FaultOperation::kPrivateMode);
    struct stat st;
    if (!owners.keepsOwners || fstat(fd, &st) != 0)
        return owners;
    if (NotedOwners(st.st_dev, owners))
        return owners;
    if (!S_ISDIR(st.st_mode))
        return owners;
    // A probe folder under a random name, looked at through the descriptor
    // opened right after its making, then removed while empty.
    const std::string name = RandomItemName(".bkit-probe-");
    if (mkdirat(fd, name.c_str(), 0700) != 0)
        return owners;
    FaultSeam::Check(FaultOperation::kProbe);
    StFileDescriptor probe(
        RetryOnEINTR([&] { return openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    MountOwners judged;
    // A swapped folder is a neighbour's: neither judged nor removed.
    if (probe.IsValid() && JudgeMadeFolder(probe.Get(), judged)) {
        owners = judged;
        unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
    return owners;
}

bool KeepsNoOwners(int fd)
{
    return !OwnersOfMount(fd).keepsOwners;
}

bool IsPrivateFolder(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & kNotPrivateBits) == 0 &&
           (st.st_uid == geteuid() || st.st_uid == OwnersOfMount(fd).owner);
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
        FaultSeam::Check(FaultOperation::kProbe);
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
        // A folder somebody swapped in at once stays as it is, and another
        // name is drawn.
        MountOwners owners;
        if (!JudgeMadeFolder(fd, owners)) {
            close(fd);
            continue;
        }
        fParent = parentFD;
        fFolder = fd;
        fName = name;
        fPrivate = owners.keepsOwners && IsPrivateFolder(fd);
        if (FaultSeam::Check(FaultOperation::kPrivateMode) != 0)
            fPrivate = false;
        return 0;
    }
    return EEXIST;
}

void StPrivateFolder::Adopt(int parentFD, int fd, const std::string& name, bool isPrivate)
{
    Keep();
    fParent = parentFD;
    fFolder = fd;
    fName = name;
    fPrivate = isPrivate;
}

std::string StPrivateFolder::Path() const
{
    return PathThroughDescriptor(fFolder);
}

std::string StPrivateFolder::CurrentName() const
{
    return CurrentNameIn(fParent, fFolder, fName);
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
    // something of its owner's, or nothing to lose. A FUSE file system keeps
    // a file removed while its program still counts it open under a hidden
    // name until its close reaches the program, which may come after the
    // removal: a folder holding nothing else is waited for, briefly.
    for (int wait = 0;; ++wait) {
        if (unlinkat(fParent, name.c_str(), AT_REMOVEDIR) == 0)
            return 0;
        const int err = errno;
        if (err != ENOTEMPTY || wait == kFuseHiddenWaits || !_HoldsOnlyFuseHidden(fFolder))
            return err;
        usleep(kFuseHiddenWaitUs);
    }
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
