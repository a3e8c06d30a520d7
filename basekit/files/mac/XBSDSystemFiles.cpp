// XBSDSystemFiles.cpp - executable search along PATH and symbolic links over the BSD layer.

#include "basekit/runtime/mac/XBSDSystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basekit/files/VFilePath.h"
#include "basekit/platform/PosixError.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/text/PathBytes.h"
#include "basekit/text/VString.h"

namespace bkit {

namespace {

// Candidate paths longer than this many bytes are passed over, both after resolving a name with
// '/' and for each PATH entry joined with the name.
constexpr size_t kWorkBufferSize = 1024;

bool _IsExecutableFile(const char* path)
{
    // stat follows symbolic links, so a link to an executable regular file counts and a link to a
    // folder does not.
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Only one permission class is checked: when the effective user owns the file, only the owner
    // bit decides, even if the group or other bits are set.
    if (st.st_uid == ::geteuid())
        return (st.st_mode & S_IXUSR) != 0;
    if (st.st_gid == ::getegid())
        return (st.st_mode & S_IXGRP) != 0;
    return (st.st_mode & S_IXOTH) != 0;
}

}  // namespace

bool XBSDSystem::SearchExecutablePath(const VString& name, VFilePath& outPath)
{
    // A name holding a NUL byte is refused: c_str would cut it short and test another name.
    std::string bytes = PathBytesFromText(name);
    std::string found;
    if (!bytes.empty() && bytes.find('\0') == std::string::npos) {
        if (bytes.find('/') != std::string::npos) {
            char resolved[PATH_MAX];
            // A name with '/' is taken relative to the current folder or as a full path, and the
            // result is the resolved path with links removed.
            if (::realpath(bytes.c_str(), resolved) && std::strlen(resolved) <= kWorkBufferSize &&
                _IsExecutableFile(resolved))
                found = resolved;
        } else if (const char* path = std::getenv("PATH"); path && *path) {
            std::string entries(path);
            size_t start = 0;
            while (found.empty() && start <= entries.size()) {
                size_t colon = entries.find(':', start);
                std::string candidate = entries.substr(start, colon == std::string::npos ? std::string::npos
                                                                                         : colon - start);
                // Past the last entry start becomes size + 1, which ends the loop; with PATH
                // "/usr/bin::/bin" and name "ls" the candidates are "/usr/bin/ls", then (the empty
                // entry skipped) "/bin/ls", and the first executable one wins.
                start = colon == std::string::npos ? entries.size() + 1 : colon + 1;
                // An empty entry would mean the current folder, which a
                // search for tools should never pick by accident.
                if (candidate.empty())
                    continue;
                if (candidate.back() != '/')
                    candidate += '/';
                candidate += bytes;
                if (candidate.size() > kWorkBufferSize)
                    continue;
                if (_IsExecutableFile(candidate.c_str()))
                    found = candidate;
            }
        }
    }
    if (found.empty()) {
        outPath.Clear();
        return false;
    }
    // The bytes go back to text by the name rules of PathBytes.h, so a name that is not UTF-8
    // keeps its bytes.
    outPath.FromFullPath(PathTextFromBytes(found), FPS_POSIX);
    return true;
}

VError XBSDSystem::CreateSymbolicLink(const char* target, const char* linkPath)
{
    if (::symlink(target, linkPath) == 0 || errno == 0)
        return VE_OK;
    return _ThrowError(LastPosixError());
}

}  // namespace bkit
