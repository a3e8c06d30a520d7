// StMount.h - a mount on a new folder for the span of a test.
//
// StTmpfs mounts a small tmpfs, for tests that need another file system (moves
// across volumes, a volume name of its own, a read-only mount); StBindMount
// shows an existing folder at a second place, for tests of what a bind mount
// changes (the same device at another mount, where a rename between the two
// fails with EXDEV). Each makes its folder, mounts there and unmounts (lazily)
// when it goes out of scope. Mounting needs root and may be refused in a
// sandbox: a test asks IsMounted and skips when it is false (GetError tells why).
// StFuseMount mounts a file system that keeps no owners (exFAT, FAT) through
// FUSE on a loop device of its own.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bkit::test {

class StMount {
public:
    ~StMount()
    {
        if (fMounted)
            umount2(fPath.c_str(), MNT_DETACH);
    }
    StMount(const StMount&) = delete;
    StMount& operator=(const StMount&) = delete;

    bool IsMounted() const { return fMounted; }
    int GetError() const { return fError; }

protected:
    StMount(const std::string& path, const char* source, const char* type, unsigned long flags, const char* data)
        : fPath(path)
    {
        fMounted = mkdir(path.c_str(), 0755) == 0 && mount(source, path.c_str(), type, flags, data) == 0;
        fError = fMounted ? 0 : errno;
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

}  // namespace bkit::test

namespace bkit::test {

// A FUSE mount of a file system that keeps no owners (exFAT through
// mount.exfat-fuse, FAT through fusefat), on a loop device over an image
// file the object makes at imagePath: mounted at path (made here), unmounted
// and the loop device detached when it goes out of scope. Needs root,
// /dev/fuse, losetup, the mkfs and the FUSE program; IsMounted tells, and
// Why says what was missing. Remount unmounts and mounts it again, as a
// machine does across a restart or a plug-out.
class StFuseMount {
public:
    enum Kind { kExFAT, kFAT };
    StFuseMount(Kind kind, const std::string& imagePath, const std::string& path)
        : fKind(kind), fImage(imagePath), fPath(path)
    {
        if (geteuid() != 0) {
            fWhy = "needs root";
            return;
        }
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            fWhy = "no /dev/fuse";
            return;
        }
        const char* mkfs = kind == kExFAT ? "mkfs.exfat" : "mkfs.fat";
        if (Run("truncate -s 64M '" + fImage + "'") != 0 || Run(std::string(mkfs) + " '" + fImage + "'") != 0) {
            fWhy = std::string("cannot make the image with ") + mkfs;
            return;
        }
        fLoop = Output("losetup -f --show '" + fImage + "'");
        if (fLoop.empty()) {
            fWhy = "no loop device";
            return;
        }
        mkdir(fPath.c_str(), 0755);
        fMounted = Mount();
        if (!fMounted)
            fWhy = kind == kExFAT ? "mount.exfat-fuse failed" : "fusefat failed";
    }
    ~StFuseMount()
    {
        if (fMounted)
            Unmount();
        if (!fLoop.empty())
            Run("losetup -d " + fLoop);
        unlink(fImage.c_str());
        rmdir(fPath.c_str());
    }
    StFuseMount(const StFuseMount&) = delete;
    StFuseMount& operator=(const StFuseMount&) = delete;

    bool IsMounted() const { return fMounted; }
    const std::string& Why() const { return fWhy; }
    bool Remount()
    {
        fMounted = Unmount() && Mount();
        return fMounted;
    }

private:
    static int Run(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); }
    static std::string Output(const std::string& command)
    {
        std::string out;
        if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
            char buffer[256];
            while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
                out += buffer;
            pclose(pipe);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }
    bool Mount()
    {
        const std::string command = fKind == kExFAT ? "mount.exfat-fuse " + fLoop + " '" + fPath + "'"
                                                    : "fusefat -o rw+ " + fLoop + " '" + fPath + "'";
        if (Run(command) != 0)
            return false;
        // The FUSE program answers once the mount stands in the table.
        for (int i = 0; i < 200; ++i) {
            struct statfs fs;
            if (statfs(fPath.c_str(), &fs) == 0 && fs.f_type == 0x65735546)
                return true;
            usleep(10000);
        }
        return false;
    }
    bool Unmount()
    {
        sync();
        return Run("fusermount -u '" + fPath + "'") == 0 || umount2(fPath.c_str(), MNT_DETACH) == 0;
    }

    Kind fKind;
    std::string fImage, fPath, fLoop, fWhy;
    bool fMounted = false;
};

}  // namespace bkit::test
