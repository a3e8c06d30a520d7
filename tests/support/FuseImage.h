// FuseImage.h - FUSE mounts of a test's own: FAT or exFAT on a loop device, and a folder shown through bindfs.
//
// Some behaviours are about what a FUSE mount of FAT or exFAT does (refusing
// fchmod, hard links or unnamed files, giving every item the mount's owner
// and mode), which no fault seam stands in for. StFuseImage makes an image
// file in a folder of the test's, formats it, attaches it to a free loop
// device and mounts it (fusefat -o rw+, or mount.exfat-fuse) at a new folder
// beside it; at its end it unmounts (fusermount -u, else a lazy umount),
// detaches the loop device and removes the image. Only root can do all
// that, with /dev/fuse and the programs installed: IsMounted is false
// otherwise, and WhyNot says why, for the test's GTEST_SKIP. The mount is
// root's, mode 0700 (other users cannot reach it), unless its options give
// it to another user. Every program is run and waited for by its pid; the
// FUSE program ends with its unmount.
//
// StBindfs shows a folder at a second place through bindfs, a FUSE program
// that keeps the owners and modes of the folder beneath but refuses what
// its program does not do (unnamed files, the rename that never replaces):
// a FUSE mount that is no FAT. It unmounts the same way at its end.
#pragma once

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "basekit/files/mac/XMacVolumes.h"
#include "files/CopyTestSupport.h"

namespace bkit::test {

namespace fuse {

constexpr long kFuseMagic = 0x65735546;  // statfs's f_type of every FUSE mount

// RunProgram with the program's chatter on standard output left out too.
inline int Quietly(std::vector<std::string> args)
{
    args.insert(args.begin(), {"sh", "-c", "exec \"$@\" > /dev/null", "sh"});
    return RunProgram(args);
}

// Why no FUSE mount can be made here ("" where one can): it needs root (for
// what), and /dev/fuse.
inline std::string WhyNotHere(const std::string& what)
{
    if (::geteuid() != 0)
        return "needs root, " + what;
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return "/dev/fuse is not available";
    return "";
}

// Runs the FUSE program of command, then waits for its mount to stand at
// path (the program may return before it stands in the table): true once it
// does.
inline bool Mount(const std::vector<std::string>& command, const std::string& path)
{
    if (Quietly(command) != 0)
        return false;
    for (int i = 0; i < 500; ++i) {
        struct statfs fs;
        if (::statfs(path.c_str(), &fs) == 0 && fs.f_type == kFuseMagic) {
            XMacVolumes::Get().InvalidateCache();
            return true;
        }
        ::usleep(10000);
    }
    return false;
}

// Unmounts the FUSE mount at path (fusermount -u, else a lazy umount).
inline void Unmount(const std::string& path)
{
    if (Quietly({"fusermount", "-u", path}) != 0)
        ::umount2(path.c_str(), MNT_DETACH);
    XMacVolumes::Get().InvalidateCache();
}

}  // namespace fuse

class StFuseImage {
public:
    enum class Kind { kFat, kExfat };

    // Makes "<folder>/<name>.img" and mounts it at "<folder>/<name>", with
    // the FUSE program's options when given ("uid=1000,gid=1000" gives the
    // mount to that user).
    StFuseImage(const std::string& folder, const std::string& name, Kind kind, const std::string& options = "")
        : fImage(folder + "/" + name + ".img"), fPath(folder + "/" + name)
    {
        fWhyNot = fuse::WhyNotHere("to attach a loop device and mount");
        if (!fWhyNot.empty())
            return;
        const bool fat = kind == Kind::kFat;
        const std::string format = fat ? "mkfs.fat" : "mkfs.exfat";
        if (Quietly({"truncate", "-s", "64M", fImage}) != 0 || Quietly({format, fImage}) != 0) {
            fWhyNot = "the image cannot be made (" + format + " installed?)";
            return;
        }
        const std::string deviceFile = fImage + ".loop";
        if (Quietly({"sh", "-c", "losetup -f --show \"$0\" > \"$1\"", fImage, deviceFile}) != 0) {
            fWhyNot = "no loop device can be attached";
            return;
        }
        if (FILE* file = std::fopen(deviceFile.c_str(), "re")) {
            char line[256] = {};
            if (std::fgets(line, sizeof(line), file) != nullptr)
                fLoop = line;
            std::fclose(file);
        }
        ::unlink(deviceFile.c_str());
        while (!fLoop.empty() && fLoop.back() == '\n')
            fLoop.pop_back();
        if (fLoop.empty()) {
            fWhyNot = "no loop device can be attached";
            return;
        }
        fMount = fat ? std::vector<std::string>{"fusefat", "-o", options.empty() ? "rw+" : "rw+," + options, fLoop, fPath}
                     : std::vector<std::string>{"mount.exfat-fuse", fLoop, fPath};
        if (!fat && !options.empty())
            fMount.insert(fMount.begin() + 1, {"-o", options});
        if (::mkdir(fPath.c_str(), 0700) != 0 || !Mount()) {
            fWhyNot = "the image cannot be mounted (" + fMount[0] + " installed?)";
            return;
        }
    }

    ~StFuseImage()
    {
        Unmount();
        ::rmdir(fPath.c_str());
        if (!fLoop.empty())
            Quietly({"losetup", "-d", fLoop});
        ::unlink(fImage.c_str());
    }
    StFuseImage(const StFuseImage&) = delete;
    StFuseImage& operator=(const StFuseImage&) = delete;

    bool IsMounted() const { return fMounted; }
    const std::string& WhyNot() const { return fWhyNot; }
    // Where it is mounted.
    const std::string& Path() const { return fPath; }
    // Unmounts it and mounts it again, as a restart or a plug-out and in
    // does: FUSE gives the new mount another device number, and the items
    // inode numbers of its own making. False when it is not mounted after.
    bool Remount()
    {
        Unmount();
        return Mount();
    }

private:
    bool Mount()
    {
        fMounted = fuse::Mount(fMount, fPath);
        return fMounted;
    }
    void Unmount()
    {
        if (!fMounted)
            return;
        fuse::Unmount(fPath);
        fMounted = false;
        // The FUSE program writes its last blocks after the unmount: a
        // second mount of the device before it ends would be two programs
        // writing one file system.
        for (int i = 0; i < 500 && DeviceInUse(); ++i)
            ::usleep(10000);
    }
    // True while a process holds the loop device open.
    bool DeviceInUse() const
    {
        bool used = false;
        if (DIR* procs = ::opendir("/proc")) {
            while (struct dirent* proc = ::readdir(procs)) {
                const std::string fds = std::string("/proc/") + proc->d_name + "/fd";
                if (proc->d_name[0] < '0' || proc->d_name[0] > '9')
                    continue;
                if (DIR* list = ::opendir(fds.c_str())) {
                    while (struct dirent* fd = ::readdir(list)) {
                        char target[256] = {};
                        const std::string link = fds + "/" + fd->d_name;
                        const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
                        if (n > 0 && fLoop == std::string(target, static_cast<size_t>(n)))
                            used = true;
                    }
                    ::closedir(list);
                }
            }
            ::closedir(procs);
        }
        return used;
    }

    static int Quietly(const std::vector<std::string>& args) { return fuse::Quietly(args); }
    std::vector<std::string> fMount;  // the command that mounts it

    std::string fImage;
    std::string fPath;
    std::string fLoop;
    std::string fWhyNot;
    bool fMounted = false;
};

class StBindfs {
public:
    // Makes the folder path and shows the folder source there, with
    // bindfs's options (--force-user=U, --enable-lock-forwarding, ...).
    StBindfs(const std::string& source, const std::string& path, const std::vector<std::string>& options = {})
        : fPath(path)
    {
        fWhyNot = fuse::WhyNotHere("to mount");
        if (!fWhyNot.empty())
            return;
        std::vector<std::string> command{"bindfs"};
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {source, path});
        fMounted = ::mkdir(path.c_str(), 0755) == 0 && fuse::Mount(command, path);
        if (!fMounted)
            fWhyNot = "the folder cannot be mounted through bindfs (installed?)";
    }
    ~StBindfs()
    {
        if (fMounted)
            fuse::Unmount(fPath);
        ::rmdir(fPath.c_str());
    }
    StBindfs(const StBindfs&) = delete;
    StBindfs& operator=(const StBindfs&) = delete;

    bool IsMounted() const { return fMounted; }
    const std::string& WhyNot() const { return fWhyNot; }
    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
    std::string fWhyNot;
    bool fMounted = false;
};

}  // namespace bkit::test
