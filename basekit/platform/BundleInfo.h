// BundleInfo.h - the main bundle's location and its information list.
//
// This file stands in for the bundle services of CoreFoundation that the
// toolbox asks for the main bundle and the keys of its Info.plist. The
// executable is /proc/self/exe; when it lies at <B>/Contents/MacOS/<name>, <B>
// is the main bundle and <B>/Contents/Info.plist its information list.
// Otherwise there is no bundle and every key is absent.
//
// The list is read as the platform reads it, in either form: a binary property
// list through libplist, an XML one through a conforming XML parser in the
// encoding its byte-order mark or declaration names (InfoListReader); a list
// that is not well-formed is refused, with its reason. The reader uses no
// toolbox object and no static object that needs construction, because the
// memory manager asks it for "MemoryAllocator" while it is being built, before
// any other static initialiser has run.
//
// Where it falls short: only string values of the top-level dictionary are
// answered; elements outside the property-list vocabulary are not refused,
// and of a duplicated key the first entry is answered; the bundle is not
// cached, so every call reads the file again. Thread-safe.
#pragma once

#include <cstddef>
#include <string>

namespace bkit {
namespace platform {

class BundleInfo {
public:
    // The path of the running executable (or the one a test set); empty when it
    // cannot be read.
    static std::string GetExecutablePath();

    // The main bundle's folder (no trailing '/'), or empty when the executable
    // does not lie at <B>/Contents/MacOS/<name>.
    static std::string GetMainBundlePath();

    // Reads the string value of a top-level key of the main bundle's
    // Info.plist into value. False when there is no bundle, no readable list, no
    // such key, or its value is not a string; value is then left alone.
    static bool GetMainBundleInfoString(const char* key, std::string& value);

    // The same for the list in the file at path (followed when it is a link;
    // over 16 MB is refused). problem, when given, receives why the list itself
    // was refused, as a phrase that follows its name ("cannot be read: ...",
    // "is not well-formed XML (line 3, column 9: ...)"), and is empty when the
    // list was read, whether or not it holds the key.
    static bool ReadInfoString(const char* path, const char* key, std::string& value,
                               std::string* problem = nullptr);

    // The same for list text in memory, in either form.
    static bool FindInfoString(const char* text, size_t length, const char* key, std::string& value,
                               std::string* problem = nullptr);

    // Test seam: makes the reader take path as the executable's path; null goes
    // back to /proc/self/exe. The text is copied.
    static void SetExecutablePathForTesting(const char* path);
};

}  // namespace platform
}  // namespace bkit
