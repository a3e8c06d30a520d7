// MoveWritable.cpp - a read-only folder made writable for a move through its descriptor, with a record of the change.
#include "basekit/platform/filesafety/MoveWritable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/filesafety/HomeTrash.h"
#include "basekit/platform/filesafety/MountTable.h"
#include "basekit/platform/filesafety/WorkFolder.h"

namespace bkit {

namespace {

constexpr const char* kModeRecordPrefix = ".bkit-record-mode-";

std::string ModeText(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool ParseMode(const std::string& text, mode_t& mode)
{
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 8);
    if (text.empty() || *end != 0 || value > 07777)
        return false;
    mode = static_cast<mode_t>(value);
    return true;
}

// Opens the folder name in dir without following a link: -1 for anything
// else.
int OpenFolder(int dir, const std::string& name)
{
    return RetryOnEINTR([&] { return openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

}  // namespace

void StMoveWritable::Add(int dir, const std::string& name, const ItemIdentity* expected)
{
    if (geteuid() == 0)
        return;
    StFileDescriptor fd(OpenFolder(dir, name));
    struct stat st;
    if (!fd.IsValid() || fstat(fd.Get(), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & S_IWUSR) != 0)
        return;
    ItemIdentity id;
    if (IdentityOfOpenItem(fd.Get(), id) != 0 || (expected != nullptr && !SameIdentity(id, *expected)))
        return;
    static std::atomic<unsigned> sCount{0};
    const std::string record = kModeRecordPrefix + std::to_string(getpid()) + "-" + std::to_string(++sCount);
    if (!fWork.IsMade() || WriteLeftoverRecord(fWork.Get(), record, kRecordWritable, id, {ModeText(st.st_mode)}) != 0)
        return;
    if (fchmod(fd.Get(), (st.st_mode & 07777) | S_IWUSR) != 0) {
        unlinkat(fWork.Get(), record.c_str(), 0);
        return;
    }
    fChanged.push_back({fd.Release(), static_cast<mode_t>(st.st_mode & 07777), record});
}

StMoveWritable::~StMoveWritable()
{
    for (const Changed& one : fChanged) {
        const bool restored = fchmod(one.fd, one.mode) == 0;
        close(one.fd);
        // A mode that could not be put back stays recorded, for a clearing.
        if (restored && fWork.IsMade())
            unlinkat(fWork.Get(), one.record.c_str(), 0);
    }
}

namespace {

// Opens the folder of identity id among the entries of dir; -1 when none
// has it.
int OpenFolderOfIdentity(int dir, const ItemIdentity& id)
{
    for (const std::string& name : FolderEntries(dir)) {
        ItemIdentity there;
        if (IdentityAt(dir, name.c_str(), there) == 0 && SameIdentity(there, id))
            return OpenFolder(dir, name);
    }
    return -1;
}

// The folders a recorded item may have gone to from the work folder: the
// work folder itself, its parent (at the target's name, or beside under a
// free name), and the Trash folders its move to the Trash may have taken
// (the home Trash, and those at the top of the parent's mount).
std::vector<std::unique_ptr<StFileDescriptor>> PlacesOfItems(const StWorkFolder& work)
{
    std::vector<std::unique_ptr<StFileDescriptor>> places;
    auto add = [&](int fd) {
        if (fd >= 0)
            places.push_back(std::make_unique<StFileDescriptor>(fd));
    };
    add(fcntl(work.Get(), F_DUPFD_CLOEXEC, 0));
    add(fcntl(work.Parent(), F_DUPFD_CLOEXEC, 0));
    std::vector<std::string> trashes;
    const std::string home = HomeTrashFolder();
    if (!home.empty())
        trashes.push_back(home + "/files");
    std::string top;
    if (platform::MountTable::GetMountPointOfPath(PathThroughDescriptor(work.Parent()).c_str(), top)) {
        const std::string uid = std::to_string(static_cast<unsigned long>(geteuid()));
        const std::string base = top == "/" ? std::string() : top;
        trashes.push_back(base + "/.Trash/" + uid + "/files");
        trashes.push_back(base + "/.Trash-" + uid + "/files");
    }
    for (const std::string& trash : trashes)
        add(RetryOnEINTR([&] { return open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    return places;
}

}  // namespace

void RestoreRecordedModes(StWorkFolder& work)
{
    const std::vector<std::string> records = work.RecordFiles(kModeRecordPrefix);
    if (records.empty())
        return;
    std::vector<std::unique_ptr<StFileDescriptor>> places;
    for (const std::string& record : records) {
        LeftoverRecord found;
        mode_t mode = 0;
        if (!ReadLeftoverRecord(work.Get(), record.c_str(), found) || found.kind != kRecordWritable ||
            found.names.size() != 1 || !ParseMode(found.names[0], mode)) {
            continue;
        }
        // Where names stand in for identities (a mount that keeps no
        // owners), a record makes no mode change.
        if (work.NamesStandIn()) {
            unlinkat(work.Get(), record.c_str(), 0);
            continue;
        }
        if (places.empty())
            places = PlacesOfItems(work);
        // Wherever the item went since its change: inside, at the target's
        // name or beside it, or in a Trash.
        StFileDescriptor item;
        for (const auto& place : places) {
            item.Reset(OpenFolderOfIdentity(place->Get(), found.identity));
            if (item.IsValid())
                break;
        }
        // Gone from every place (deleted, or copied away), there is nothing
        // to put back; found but not changed back, the record stays for the
        // next clearing.
        if (!item.IsValid() || fchmod(item.Get(), mode) == 0)
            unlinkat(work.Get(), record.c_str(), 0);
    }
}

}  // namespace bkit
