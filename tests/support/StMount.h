// StMount.h - a mount on a new folder for the span of a test.
//
// StTmpfs mounts a small tmpfs, for tests that need another file system (moves
// across volumes, a volume name of its own, a read-only mount); StBindMount
// shows an existing folder at a second place, for tests of what a bind mount
// changes (the same device at another mount, where a rename between the two
// fails with EXDEV); StIdmappedMount shows one through an idmapped mount, whose
// owners a mapping shows rather than the file system. Each makes its folder,
// mounts there and unmounts (lazily)
// when it goes out of scope. Mounting needs root and may be refused in a
// sandbox: a test asks IsMounted and skips when it is false (GetError tells why).
// Each mount and unmount tells the process's volume cache at once, as the
// system's notice of a mounted or unmounted volume would: a path converted
// after it never names a mount that is gone.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

#include "basekit/files/mac/XMacVolumes.h"

namespace bkit::test {

class StMount {
public:
    ~StMount()
    {
        if (fMounted)
            umount2(fPath.c_str(), MNT_DETACH);
        XMacVolumes::Get().InvalidateCache();
    }
    StMount(const StMount&) = delete;
    StMount& operator=(const StMount&) = delete;

    bool IsMounted() const { return fMounted; }
    int GetError() const { return fError; }

protected:
    StMount(const std::string& path, const char* source, const char* type, unsigned long flags, const char* data)
        : StMount(path, [&] { return mount(source, path.c_str(), type, flags, data) == 0 ? 0 : errno; })
    {
    }
    // Makes the folder at path, then mountIt mounts there: 0 or errno.
    StMount(const std::string& path, const std::function<int()>& mountIt) : fPath(path)
    {
        fError = mkdir(path.c_str(), 0755) == 0 ? mountIt() : errno;
        fMounted = fError == 0;
        XMacVolumes::Get().InvalidateCache();
    }

    std::string fPath;

private:
    bool fMounted = false;
    int fError = 0;
};

class StTmpfs : public StMount {
public:
    explicit StTmpfs(const std::string& path, const char* size = "size=16m")
        : StMount(path, "tmpfs", "tmpfs", 0, size)
    {
    }
    // Mounts it again read-only; false when refused.
    bool MakeReadOnly() const { return mount("tmpfs", fPath.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
};

class StBindMount : public StMount {
public:
    // Makes the folder at path and shows the folder at source there.
    StBindMount(const std::string& source, const std::string& path)
        : StMount(path, source.c_str(), nullptr, MS_BIND, nullptr)
    {
    }
};

class StIdmappedMount : public StMount {
public:
    // Makes the folder at path and shows the folder at source there through
    // the mapping map, the lines of a user namespace's uid_map and gid_map
    // ("0 0 1": root's items as root's, every other owner unmapped). The
    // namespace is a child's, made for the mount and ended by its pid once
    // the mount holds it.
    StIdmappedMount(const std::string& source, const std::string& path, const std::string& map)
        : StMount(path, [&] { return MountMapped(source, path, map); })
    {
    }

private:
    static int MountMapped(const std::string& source, const std::string& path, const std::string& map)
    {
        int go[2];
        if (pipe2(go, O_CLOEXEC) != 0)
            return errno;
        // The child is born in a namespace of its own and holds it until
        // told to end. It is made by the raw clone, not fork and unshare: a
        // sanitizer's runtime may start a thread in a forked child, and a
        // process with threads may not unshare its user namespace. The
        // child makes only raw system calls, so no interceptor runs in it.
        const long born = syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
        if (born == 0) {
            char byte;
            syscall(SYS_close, go[1]);
            syscall(SYS_read, go[0], &byte, 1);
            syscall(SYS_exit_group, 0);
        }
        const pid_t child = static_cast<pid_t>(born);
        close(go[0]);
        int err = child < 0 ? errno : 0;
        const std::string proc = "/proc/" + std::to_string(child);
        int userns = -1, tree = -1;
        errno = 0;
        if (err == 0 && (!WriteMap(proc + "/uid_map", map) || !WriteMap(proc + "/gid_map", map) ||
                         (userns = open((proc + "/ns/user").c_str(), O_RDONLY | O_CLOEXEC)) < 0 ||
                         (tree = open_tree(AT_FDCWD, source.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC)) < 0))
            err = errno != 0 ? errno : EPERM;
        struct mount_attr attr = {};
        attr.attr_set = MOUNT_ATTR_IDMAP;
        attr.userns_fd = static_cast<uint64_t>(userns);
        if (err == 0 && (mount_setattr(tree, "", AT_EMPTY_PATH, &attr, sizeof(attr)) != 0 ||
                         move_mount(tree, "", AT_FDCWD, path.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0))
            err = errno;
        if (tree >= 0)
            close(tree);
        if (userns >= 0)
            close(userns);
        close(go[1]);
        if (child > 0)
            waitpid(child, nullptr, 0);
        return err;
    }
    static bool WriteMap(const std::string& file, const std::string& map)
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && write(fd, map.data(), map.size()) == static_cast<ssize_t>(map.size());
        if (fd >= 0)
            close(fd);
        return written;
    }
};

}  // namespace bkit::test
