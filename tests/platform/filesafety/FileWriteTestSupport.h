// FileWriteTestSupport.h - what the tests of single-file writes share: users nobody names, a file's content and
// access list, and what a write leaves beside its file.
//
// UnnamedUid and UnnamedGid give ids the user and group databases name
// nobody by, whatever users the machine has; OpenToOthers lets such a user
// into a test's temporary folder, or says why no test can act as one here.
// ReadAt reads a file whole; HiddenBeside names what stands beside a file
// in a listing, each checked to be the hidden name a stopped write of it
// leaves (".<name>.bkit-tmp"). StoredAccessList builds a POSIX access list
// in the kernel's stored form (what setfacl writes into
// system.posix_acl_access or system.posix_acl_default), and AccessListOf
// reads one back, so that a test compares lists byte for byte.
#pragma once

#include <endian.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempFolder.h"
#include "support/UserChild.h"

namespace bkit::test {

// A user id (from first on), and a group id (from first on), that the user
// (group) database names nobody by.
inline uid_t UnnamedUid(uid_t first = 4600)
{
    uid_t id = first;
    while (getpwuid(id) != nullptr)
        ++id;
    return id;
}

inline gid_t UnnamedGid(gid_t first = 4600)
{
    gid_t id = first;
    while (getgrgid(id) != nullptr)
        ++id;
    return id;
}

// Gives other users the temporary folder's way in: empty words, or why no
// test can act as another user here.
inline std::string OpenToOthers(const TempFolder& temp)
{
    if (geteuid() != 0)
        return "acting as another user needs root";
    if (chmod(temp.Path().c_str(), 0755) != 0 || !UserCanReach({UnnamedUid(), UnnamedGid(), {}}, temp.Path()))
        return "another user cannot reach the temporary folder";
    return std::string();
}

// The content of the file at path, or "<missing>".
inline std::string ReadAt(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    close(fd);
    return out;
}

// The names in the listing besides name; each must be the hidden name a
// stopped write of name leaves. The FUSE library's own (".fuse_hidden…", a
// file replaced or removed while a process held it open, until the kernel
// tells the library it was closed) are left out.
inline std::vector<std::string> HiddenBeside(const std::vector<std::string>& names, const std::string& name)
{
    std::vector<std::string> others;
    for (const std::string& each : names) {
        if (each == name || each.rfind(".fuse_hidden", 0) == 0)
            continue;
        others.push_back(each);
        EXPECT_EQ("." + name + ".bkit-tmp", each);
    }
    return others;
}

// One entry of a POSIX access list: its tag (1 the owner, 2 a user, 4 the
// group, 8 a group, 0x10 the mask, 0x20 others), permission (4 read, 2
// write, 1 execute) and user or group id (none for the owner, group, mask
// and others).
struct AccessEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id = static_cast<uint32_t>(-1);
};

// The list in the kernel's stored form: version 2, then each entry, all
// little-endian; entries in the order of their tags, then ids.
inline std::string StoredAccessList(const std::vector<AccessEntry>& entries)
{
    std::string stored(4 + 8 * entries.size(), '\0');
    const uint32_t version = htole32(2);
    std::memcpy(stored.data(), &version, 4);
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint16_t tag = htole16(entries[i].tag), perm = htole16(entries[i].perm);
        const uint32_t id = htole32(entries[i].id);
        std::memcpy(stored.data() + 4 + 8 * i, &tag, 2);
        std::memcpy(stored.data() + 6 + 8 * i, &perm, 2);
        std::memcpy(stored.data() + 8 + 8 * i, &id, 4);
    }
    return stored;
}

// The access list (attribute system.posix_acl_access) or default list
// (system.posix_acl_default) of the item at path in its stored form; empty
// where it has none.
inline std::string AccessListOf(const std::string& path, const char* attribute = "system.posix_acl_access")
{
    char value[1024];
    const ssize_t n = lgetxattr(path.c_str(), attribute, value, sizeof(value));
    return n > 0 ? std::string(value, static_cast<size_t>(n)) : std::string();
}

inline bool SetAccessList(const std::string& path, const std::string& stored,
                          const char* attribute = "system.posix_acl_access")
{
    return lsetxattr(path.c_str(), attribute, stored.data(), stored.size(), 0) == 0;
}

}  // namespace bkit::test
