// MountTable.cpp - the mounted volumes of the machine and their names.
//
// This file implements MountTable over /proc/self/mountinfo, statx (which
// mount is reachable at a mount point, and its unique id; the mount of an
// open item), realpath and the walk of a path by its names
// (PathResolution.h).
#include "basekit/platform/filesafety/MountTable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "basekit/platform/PathResolution.h"
#include "basekit/platform/PosixError.h"

namespace bkit {
namespace platform {

namespace {

std::mutex sTestMutex;
std::unique_ptr<std::vector<MountedVolume>> sTestVolumes;
std::atomic<uint32_t> sGeneration{0};

// statx's mask bit for a mount id that is never given again (Linux 6.8 on),
// which older C library headers do not name; older kernels leave it unset.
constexpr unsigned kStatxMountIdUnique = 0x4000U;

// True when path lies at or below mountPoint, component-wise.
bool IsAtOrBelow(const std::string& path, const std::string& mountPoint)
{
    if (mountPoint == "/")
        return !path.empty() && path[0] == '/';
    if (path.compare(0, mountPoint.size(), mountPoint) != 0)
        return false;
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

// One line of the mount table.
struct MountLine {
    std::string id;      // the kernel's mount id, which a later mount may get again
    std::string device;  // major:minor of the mounted file system
    std::string path;
    std::string type;
};

// What tells the mount reachable at path (among lines, the mounts the table
// shows there, an overmount listed after what it covers) from every other
// mount, now or later: its never-reused id where the kernel gives one
// (statx's STATX_MNT_ID_UNIQUE, Linux 6.8 on), else its mount id and device,
// which a later mount may be given again. The line of that mount is
// returned in line; the last one when the reachable mount cannot be told.
std::string IdentityOfMountAt(const std::string& path, const std::vector<const MountLine*>& lines,
                              const MountLine*& line)
{
    line = lines.back();
    // Opened for its place only: no automount is set off and no file system
    // is asked (a remote one may not answer), and both looks see one mount.
    StFileDescriptor at(RetryOnEINTR([&] { return ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    struct statx sx;
    const int flags = AT_EMPTY_PATH | AT_STATX_DONT_SYNC;
    if (!at.IsValid() || ::statx(at.Get(), "", flags, STATX_MNT_ID, &sx) != 0 || (sx.stx_mask & STATX_MNT_ID) == 0)
        return "mount " + line->id + " " + line->device;
    bool reachable = false;
    for (const MountLine* candidate : lines) {
        if (candidate->id == std::to_string(sx.stx_mnt_id)) {
            line = candidate;
            reachable = true;
        }
    }
    if (reachable && ::statx(at.Get(), "", flags, kStatxMountIdUnique, &sx) == 0 &&
        (sx.stx_mask & kStatxMountIdUnique) != 0)
        return "unique " + std::to_string(sx.stx_mnt_id);
    return "mount " + line->id + " " + line->device;
}

std::vector<MountedVolume> ReadMountInfo()
{
    std::vector<MountLine> lines;
    std::ifstream in("/proc/self/mountinfo");
    std::string text;
    while (std::getline(in, text)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(text);
        MountLine line;
        std::string parent, root, mountPoint, field;
        if (!(fields >> line.id >> parent >> line.device >> root >> mountPoint))
            continue;
        while (fields >> field) {
            if (field == "-") {
                fields >> line.type;
                break;
            }
        }
        line.path = MountTable::UnescapeField(mountPoint);
        if (!line.path.empty() && line.path[0] == '/')
            lines.push_back(std::move(line));
    }
    // Each mount path once, the root first, the others as the table lists
    // them; with the mount that is reachable there.
    std::vector<std::string> paths;
    std::map<std::string, std::vector<const MountLine*>> atPath;
    for (const MountLine& line : lines) {
        std::vector<const MountLine*>& here = atPath[line.path];
        if (here.empty())
            paths.insert(line.path == "/" ? paths.begin() : paths.end(), line.path);
        here.push_back(&line);
    }
    std::vector<MountTable::MountToName> mounts;
    std::vector<const MountLine*> shown;
    for (const std::string& path : paths) {
        const MountLine* line = nullptr;
        std::string identity = IdentityOfMountAt(path, atPath[path], line);
        mounts.push_back({path, std::move(identity)});
        shown.push_back(line);
    }
    std::vector<std::string> names = MountTable::MakeVolumeNames(mounts);
    std::vector<MountedVolume> volumes;
    volumes.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        volumes.push_back(MountedVolume{paths[i], names[i], shown[i]->type});
    return volumes;
}

// Eight hex digits of a 64-bit FNV-1a hash of a mount's identity: a mark
// that depends on that mount alone.
std::string _MountMark(const std::string& identity)
{
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : identity) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%08llx", static_cast<unsigned long long>(hash >> 32));
    return text;
}

}  // namespace

std::string MountTable::UnescapeField(const std::string& field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::vector<std::string> MountTable::MakeVolumeNames(const std::vector<MountToName>& mounts)
{
    // The base of each: "Root" for the root, else the last component.
    std::vector<std::string> bases(mounts.size());
    for (size_t i = 0; i < mounts.size(); ++i) {
        const std::string& path = mounts[i].fMountPath;
        std::string base;
        if (path == "/") {
            base = "Root";
        } else {
            std::string trimmed = path;
            while (trimmed.size() > 1 && trimmed.back() == '/')
                trimmed.pop_back();
            base = trimmed.substr(trimmed.rfind('/') + 1);
            for (char& c : base)
                if (c == ':')
                    c = '/';
            if (base.empty())
                base = "Volume";
        }
        bases[i] = base;
    }
    // Each mount but the root adds a mark made from its own identity, never
    // from its place in the table, from the other mounts or from its path
    // alone: a name handed out while one mount stood there never passes to
    // another one that is mounted later, there or elsewhere, or that moves
    // up the table, and a name whose mount is gone leads nowhere. A path
    // held in the volume form meanwhile finds its own mount again or none,
    // never another.
    std::vector<std::string> names(mounts.size());
    for (size_t i = 0; i < mounts.size(); ++i)
        names[i] = mounts[i].fMountPath == "/" ? bases[i] : bases[i] + " " + _MountMark(mounts[i].fIdentity);
    // A name that one of them spells out already (a mount point whose last
    // component is "data 1f2e..."), however unlikely, takes a number too.
    std::set<std::string> given;
    for (size_t i = 0; i < mounts.size(); ++i) {
        std::string name = names[i];
        for (int n = 2; !given.insert(name).second; ++n)
            name = names[i] + " " + std::to_string(n);
        names[i] = name;
    }
    return names;
}

bool MountTable::IsIdmappedMount(int fd)
{
    // A mount's id-mapping is set before the mount is attached and never
    // changes after: the answer for a mount id that is never given again
    // (Linux 6.8 on) is kept, a few of them, so that a process making many
    // run folders on one mount reads the table once.
    constexpr size_t kKept = 64;
    static std::mutex sKeptMutex;
    static std::map<uint64_t, bool> sKept;
    struct statx sx;
    const int flags = AT_EMPTY_PATH | AT_STATX_DONT_SYNC;
    uint64_t unique = 0;
    if (::statx(fd, "", flags, kStatxMountIdUnique, &sx) == 0 && (sx.stx_mask & kStatxMountIdUnique) != 0) {
        unique = sx.stx_mnt_id;
        std::lock_guard<std::mutex> guard(sKeptMutex);
        if (auto kept = sKept.find(unique); kept != sKept.end())
            return kept->second;
    }
    if (::statx(fd, "", flags, STATX_MNT_ID, &sx) != 0 || (sx.stx_mask & STATX_MNT_ID) == 0)
        return false;
    const std::string id = std::to_string(sx.stx_mnt_id);
    std::ifstream in("/proc/self/mountinfo");
    std::string text;
    bool found = false, idmapped = false;
    while (!found && std::getline(in, text)) {
        // id parent major:minor root mount-point options ...: the per-mount
        // options are the sixth field.
        std::istringstream fields(text);
        std::string lineId, parent, device, root, mountPoint, options;
        if (!(fields >> lineId) || lineId != id)
            continue;
        found = true;
        if (!(fields >> parent >> device >> root >> mountPoint >> options))
            break;
        std::istringstream list(options);
        std::string option;
        while (std::getline(list, option, ','))
            idmapped = idmapped || option == "idmapped";
    }
    if (found && unique != 0) {
        std::lock_guard<std::mutex> guard(sKeptMutex);
        if (sKept.size() >= kKept)
            sKept.clear();
        sKept[unique] = idmapped;
    }
    return idmapped;
}

std::vector<MountedVolume> MountTable::GetMountedVolumes()
{
    {
        std::lock_guard<std::mutex> guard(sTestMutex);
        if (sTestVolumes)
            return *sTestVolumes;
    }
    return ReadMountInfo();
}

bool MountTable::GetMountPointOfPath(const char* path, std::string& mountPoint, std::string* type)
{
    if (path == nullptr || *path == 0)
        return false;
    char buffer[PATH_MAX];
    if (realpath(path, buffer) == nullptr)
        return false;
    std::string resolved(buffer);
    std::vector<MountedVolume> volumes = GetMountedVolumes();
    const MountedVolume* best = nullptr;
    for (const MountedVolume& volume : volumes) {
        if (IsAtOrBelow(resolved, volume.fMountPath) &&
            (best == nullptr || volume.fMountPath.size() > best->fMountPath.size()))
            best = &volume;
    }
    if (best == nullptr)
        return false;
    mountPoint = best->fMountPath;
    if (type != nullptr)
        *type = best->fType;
    return true;
}

bool MountTable::GetResolvedPath(const char* path, std::string& resolved)
{
    if (path == nullptr || *path == 0)
        return false;
    // A trailing '/' would make the kernel follow a link in the last place;
    // the last name is the caller's own item, never its target.
    std::string own(path);
    while (own.size() > 1 && own.back() == '/')
        own.pop_back();
    if (int err = ResolvePathText(own.c_str(), false, true, resolved)) {
        errno = err;
        return false;
    }
    return true;
}

void MountTable::SetVolumesForTesting(const std::vector<MountedVolume>* volumes)
{
    std::lock_guard<std::mutex> guard(sTestMutex);
    if (volumes != nullptr)
        sTestVolumes = std::make_unique<std::vector<MountedVolume>>(*volumes);
    else
        sTestVolumes.reset();
    sGeneration.fetch_add(1);
}

uint32_t MountTable::GetGeneration()
{
    return sGeneration.load();
}

}  // namespace platform
}  // namespace bkit
