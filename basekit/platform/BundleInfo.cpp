// BundleInfo.cpp - the main bundle's location and its information list's strings.
//
// This file implements BundleInfo. Statics here are constant-initialised only
// (a mutex and a character array), so the reader works from the very first
// static initialiser of the program.
#include "basekit/platform/BundleInfo.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "basekit/platform/InfoListReader.h"

namespace bkit {
namespace platform {

namespace {

// Held while the override array and flag are read or written, so a test setting the path never
// races a reader.
std::mutex sOverrideMutex;
// Holds at most PATH_MAX - 1 characters and a terminator; a longer override is cut short when it
// is stored.
char sExecutableOverride[PATH_MAX] = {};
// Kept apart from the array so that an empty override counts as set: an empty string then makes
// the executable path empty, and so there is no main bundle.
bool sHasOverride = false;

bool ReadWholeFile(const char* path, std::string& contents, std::string& problem)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    contents.clear();
    char chunk[4096];
    // A read of the last partial chunk fails, but gcount still holds its bytes, so the loop takes
    // them before ending.
    while (file.read(chunk, sizeof(chunk)) || file.gcount() > 0) {
        contents.append(chunk, static_cast<size_t>(file.gcount()));
        // An information list is small; refuse to swallow anything huge.
        if (contents.size() > 16 * 1024 * 1024) {
            problem = "is larger than 16 MB";
            return false;
        }
    }
    // Reaching end of file sets the fail and eof bits as a matter of course; only bad() marks a
    // real read error.
    if (file.bad()) {
        problem = "cannot be read";
        return false;
    }
    return true;
}

}  // namespace

std::string BundleInfo::GetExecutablePath()
{
    {
        std::lock_guard<std::mutex> lock(sOverrideMutex);
        if (sHasOverride)
            return std::string(sExecutableOverride);
    }
    char buffer[PATH_MAX];
    // readlink writes no terminator, so the string is built from exactly n bytes; -1 on failure
    // and an empty answer both give an empty path.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

std::string BundleInfo::GetMainBundlePath()
{
    // <B>/Contents/MacOS/<name>: three components up from the executable.
    std::string path = GetExecutablePath();
    // For "/apps/X.app/Contents/MacOS/tool", folder is "/apps/X.app/Contents/MacOS" and the result
    // is "/apps/X.app". A path ending in '/' has no name and gives empty. A folder equal to the
    // suffix alone, as in "/Contents/MacOS/tool", also gives empty.
    size_t nameSlash = path.rfind('/');
    if (nameSlash == std::string::npos || nameSlash + 1 == path.size())
        return std::string();
    std::string folder = path.substr(0, nameSlash);
    static const char kSuffix[] = "/Contents/MacOS";
    size_t suffixLength = sizeof(kSuffix) - 1;
    if (folder.size() <= suffixLength || folder.compare(folder.size() - suffixLength, suffixLength, kSuffix) != 0)
        return std::string();
    return folder.substr(0, folder.size() - suffixLength);
}

bool BundleInfo::GetMainBundleInfoString(const char* key, std::string& value)
{
    std::string bundle = GetMainBundlePath();
    if (bundle.empty())
        return false;
    std::string plist = bundle + "/Contents/Info.plist";
    return ReadInfoString(plist.c_str(), key, value);
}

bool BundleInfo::ReadInfoString(const char* path, const char* key, std::string& value, std::string* problem)
{
    std::string contents;
    std::string unread;
    // A null path gives false and an empty problem, since unread is never filled.
    if (!path || !ReadWholeFile(path, contents, unread)) {
        if (problem)
            *problem = unread;
        return false;
    }
    return FindInfoString(contents.data(), contents.size(), key, value, problem);
}

bool BundleInfo::FindInfoString(const char* text, size_t length, const char* key, std::string& value,
                                std::string* problem)
{
    // Cleared first, so a null text or key leaves problem empty rather than holding an earlier
    // call's text.
    if (problem)
        problem->clear();
    if (!text || !key)
        return false;
    std::string refusal;
    InfoListReader::Answer answer = InfoListReader::FindString(text, length, key, value, refusal);
    if (problem)
        *problem = refusal;
    // Every answer other than kString gives false, whether the key was absent, was not a string,
    // or the list was refused.
    return answer == InfoListReader::Answer::kString;
}

void BundleInfo::SetExecutablePathForTesting(const char* path)
{
    std::lock_guard<std::mutex> lock(sOverrideMutex);
    if (path) {
        std::strncpy(sExecutableOverride, path, sizeof(sExecutableOverride) - 1);
        sExecutableOverride[sizeof(sExecutableOverride) - 1] = 0;
        sHasOverride = true;
    } else {
        sExecutableOverride[0] = 0;
        sHasOverride = false;
    }
}

}  // namespace platform
}  // namespace bkit
