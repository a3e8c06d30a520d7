// PathResolution.cpp - the walk of a path, name by name, links read as text.
#include "basekit/platform/PathResolution.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "basekit/platform/PosixError.h"

namespace bkit {
namespace platform {

namespace {

// As many links as the kernel follows in one path before it gives ELOOP.
constexpr int kMaxLinks = 40;

thread_local uint64_t tWalkedNames = 0;

// Pushes the names of a path text onto a stack of names still to walk, so
// that the first name is walked next. A final '/' asks, as POSIX reads it,
// for the folder the last name leads to: it walks as a final "." would, so
// a link there is followed and an item that is no folder answers ENOTDIR.
void PushNames(std::vector<std::string>& pending, const std::string& text)
{
    if (!text.empty() && text.back() == '/' && text.find_first_not_of('/') != std::string::npos)
        pending.emplace_back(".");
    size_t end = text.size();
    while (end > 0) {
        size_t slash = text.rfind('/', end - 1);
        size_t begin = slash == std::string::npos ? 0 : slash + 1;
        if (end > begin)
            pending.emplace_back(text, begin, end - begin);
        if (slash == std::string::npos)
            break;
        end = slash;
    }
}

int OpenFolder(const std::string& path, StFileDescriptor& folder)
{
    folder.Reset(RetryOnEINTR([&] { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    return folder.IsValid() ? 0 : errno;
}

}  // namespace

int ResolvePathText(const char* path, bool followLast, bool mustExist, std::string& out)
{
    if (path == nullptr || path[0] == 0)
        return ENOENT;
    // The kernel refuses longer texts: nothing can be opened by such a path.
    if (std::strlen(path) >= PATH_MAX)
        return ENAMETOOLONG;
    std::string resolved;  // where the names walked so far lead, "" for the root
    if (path[0] != '/') {
        char current[PATH_MAX];
        if (::getcwd(current, sizeof(current)) == nullptr)
            return errno;
        resolved = std::strcmp(current, "/") == 0 ? "" : current;
    }
    std::vector<std::string> pending;
    PushNames(pending, path);
    StFileDescriptor folder;
    if (int err = OpenFolder(resolved.empty() ? "/" : resolved, folder))
        return err;
    // Once a name is missing, the names below it are kept as they are
    // spelled: what is made through them is made there. Below an item that
    // is no folder nothing can be made, and the kernel answers ENOTDIR.
    bool missing = false;
    int links = 0;
    while (!pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        ++tWalkedNames;
        const bool last = pending.empty();
        if (name == ".")
            continue;
        if (name == "..") {
            if (missing)
                return ENOENT;  // which folder it climbs from is not known
            resolved.resize(resolved.empty() ? 0 : resolved.rfind('/'));
            if (int err = OpenFolder(resolved.empty() ? "/" : resolved, folder))
                return err;
            continue;
        }
        if (missing) {
            resolved += '/';
            resolved += name;
            continue;
        }
        struct stat st;
        if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return errno;
            if (mustExist)
                return ENOENT;
            missing = true;
            resolved += '/';
            resolved += name;
            continue;
        }
        if (S_ISLNK(st.st_mode) && (!last || followLast)) {
            if (++links > kMaxLinks)
                return ELOOP;
            char target[PATH_MAX];
            ssize_t n = ::readlinkat(folder.Get(), name.c_str(), target, sizeof(target) - 1);
            if (n < 0)
                return errno;
            if (n == 0)
                return ENOENT;
            if (target[0] == '/') {
                resolved.clear();
                if (int err = OpenFolder("/", folder))
                    return err;
            }
            PushNames(pending, std::string(target, static_cast<size_t>(n)));
            continue;
        }
        resolved += '/';
        resolved += name;
        if (last)
            break;
        if (S_ISDIR(st.st_mode)) {
            folder.Reset(RetryOnEINTR([&] {
                return ::openat(folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }));
            if (!folder.IsValid())
                return errno;
        } else {
            return ENOTDIR;
        }
    }
    if (resolved.size() >= PATH_MAX)
        return ENAMETOOLONG;
    out = resolved.empty() ? std::string(1, '/') : resolved;
    return 0;
}

uint64_t GetWalkedNamesForTesting()
{
    return tWalkedNames;
}

}  // namespace platform
}  // namespace bkit
