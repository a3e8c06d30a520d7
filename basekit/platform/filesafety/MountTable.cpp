// MountTable.cpp - the mounted volumes of the machine and their names.
//
// This file implements MountTable over /proc/self/mountinfo, realpath and the
// walk of a path by its names (PathResolution.h).
#include "basekit/platform/filesafety/MountTable.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "basekit/platform/PathResolution.h"

namespace bkit {
namespace platform {

namespace {

std::mutex sTestMutex;
std::unique_ptr<std::vector<MountedVolume>> sTestVolumes;
std::atomic<uint32_t> sGeneration{0};

// True when path lies at or below mountPoint, component-wise.
bool IsAtOrBelow(const std::string& path, const std::string& mountPoint)
{
    if (mountPoint == "/")
        return !path.empty() && path[0] == '/';
    if (path.compare(0, mountPoint.size(), mountPoint) != 0)
        return false;
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

std::vector<MountedVolume> ReadMountInfo()
{
    std::vector<std::string> paths;
    std::vector<std::string> types;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    std::set<std::string> seen;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, field;
        if (!(fields >> id >> parent >> device >> root >> mountPoint))
            continue;
        std::string type;
        while (fields >> field) {
            if (field == "-") {
                fields >> type;
                break;
            }
        }
        std::string path = MountTable::UnescapeField(mountPoint);
        if (path.empty() || path[0] != '/' || !seen.insert(path).second)
            continue;
        if (path == "/") {
            paths.insert(paths.begin(), path);
            types.insert(types.begin(), type);
        } else {
            paths.push_back(path);
            types.push_back(type);
        }
    }
    std::vector<std::string> names = MountTable::MakeVolumeNames(paths);
    std::vector<MountedVolume> volumes;
    volumes.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        volumes.push_back(MountedVolume{paths[i], names[i], types[i]});
    return volumes;
}

// Eight hex digits of a 64-bit FNV-1a hash of a mount path: a mark that
// depends on that path alone.
std::string _PathMark(const std::string& path)
{
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : path) {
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

std::vector<std::string> MountTable::MakeVolumeNames(const std::vector<std::string>& mountPaths)
{
    // The base of each: "Root" for the root, else the last component.
    std::vector<std::string> bases(mountPaths.size());
    for (size_t i = 0; i < mountPaths.size(); ++i) {
        const std::string& path = mountPaths[i];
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
    // Each mount but the root adds a mark made from its own mount path,
    // never from its place in the table or from the other mounts: a name
    // handed out while one mount stood there never passes to another one
    // that is mounted later, or that moves up the table, and a name whose
    // mount is gone leads nowhere. A path held in the volume form meanwhile
    // finds its own mount again or none, never another.
    std::vector<std::string> names(mountPaths.size());
    for (size_t i = 0; i < mountPaths.size(); ++i)
        names[i] = mountPaths[i] == "/" ? bases[i] : bases[i] + " " + _PathMark(mountPaths[i]);
    // A name that one of them spells out already (a mount point whose last
    // component is "data 1f2e..."), however unlikely, takes a number too.
    std::set<std::string> given;
    for (size_t i = 0; i < mountPaths.size(); ++i) {
        std::string name = names[i];
        for (int n = 2; !given.insert(name).second; ++n)
            name = names[i] + " " + std::to_string(n);
        names[i] = name;
    }
    return names;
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
