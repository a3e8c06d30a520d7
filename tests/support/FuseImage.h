// FuseImage.h - a FAT or exFAT file system of the test's own, on a loop device, mounted through FUSE.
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

class StFuseImage {
public:
    enum class Kind { kFat, kExfat };

    // Makes "<folder>/<name>.img" and mounts it at "<folder>/<name>", with
    // the FUSE program's options when given ("uid=1000,gid=1000" gives the
    // mount to that user).
    StFuseImage(const std::string& folder, const std::string& name, Kind kind, const std::string& options = "")
        : fImage(folder + "/" + name + ".img"), fPath(folder + "/" + name)
    {
        if (::geteuid() != 0) {
            fWhyNot = "needs root, to attach a loop device and mount";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            fWhyNot = "/dev/fuse is not available";
            return;
        }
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
        fMounted = Quietly(fMount) == 0;
        // The FUSE program may return before the mount stands in the table.
        for (int i = 0; fMounted && i < 500; ++i) {
            struct statfs fs;
            if (::statfs(fPath.c_str(), &fs) == 0 && fs.f_type == kFuseMagic) {
                XMacVolumes::Get().InvalidateCache();
                return true;
            }
            ::usleep(10000);
        }
        fMounted = false;
        return false;
    }
    void Unmount()
    {
        if (!fMounted)
            return;
        if (Quietly({"fusermount", "-u", fPath}) != 0)
            ::umount2(fPath.c_str(), MNT_DETACH);
        fMounted = false;
        XMacVolumes::Get().InvalidateCache();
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

    static constexpr long kFuseMagic = 0x65735546;  // statfs's f_type of every FUSE mount
    std::vector<std::string> fMount;  // the command that mounts it
    // RunProgram with the program's chatter on standard output left out too.
    static int Quietly(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"sh", "-c", "exec \"$@\" > /dev/null", "sh"});
        return RunProgram(args);
    }

    std::string fImage;
    std::string fPath;
    std::string fLoop;
    std::string fWhyNot;
    bool fMounted = false;
};

}  // namespace bkit::test
