// MoveWritable.cpp - a read-only folder made writable for a move through its descriptor, with a record of the change.
#include "basekit/platform/filesafety/MoveWritable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "basekit/platform/PosixError.h"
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
    std::string record;
    if (fWork.IsRecorded()) {
        static std::atomic<unsigned> sCount{0};
        record = kModeRecordPrefix + std::to_string(getpid()) + "-" + std::to_string(++sCount);
        if (WriteLeftoverRecord(fWork.Get(), record, kRecordWritable, id, {ModeText(st.st_mode)}) != 0)
            return;
    }
    if (fchmod(fd.Get(), (st.st_mode & 07777) | S_IWUSR) != 0) {
        if (!record.empty())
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
        if (restored && !one.record.empty() && fWork.IsMade())
            unlinkat(fWork.Get(), one.record.c_str(), 0);
    }
}

void RestoreRecordedModes(StWorkFolder& work)
{
    std::vector<std::string> candidates = work.ItemNames();
    for (const std::string& record : work.RecordFiles(kModeRecordPrefix)) {
        LeftoverRecord found;
        mode_t mode = 0;
        if (!ReadLeftoverRecord(work.Get(), record.c_str(), found) || found.kind != kRecordWritable ||
            found.names.size() != 1 || !ParseMode(found.names[0], mode)) {
            continue;
        }
        bool done = false;
        auto tryAt = [&](int dir, const std::string& name) {
            StFileDescriptor fd(OpenFolder(dir, name));
            ItemIdentity id;
            if (!done && fd.IsValid() && IdentityOfOpenItem(fd.Get(), id) == 0 && SameIdentity(id, found.identity))
                done = fchmod(fd.Get(), mode) == 0;
        };
        for (const std::string& name : candidates)
            tryAt(work.Get(), name);
        tryAt(work.Parent(), work.Target());
        // Gone from both places, it is nothing this clearing can reach.
        unlinkat(work.Get(), record.c_str(), 0);
    }
}

}  // namespace bkit
