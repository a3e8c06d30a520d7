// FuseImageMount.h - a real FUSE exFAT mount of a fresh image file, for the span of a test.
//
// StFuseImageMount makes an image file inside a folder of the test's, puts
// a new file system on it (mkfs.exfat), attaches it to a free loop device
// (losetup) and mounts it through FUSE (mount.exfat-fuse) on a folder
// beside the image. Its end unmounts
// (fusermount -u, else a lazy umount), detaches the loop device and
// removes the image. Mounting needs root, /dev/fuse and those programs: a
// test asks IsMounted and skips with Why when it is false. Every program
// is run and waited for by its pid; the FUSE daemon ends with its unmount.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace bkit::test {

class StFuseImageMount {
public:
    // Makes folder/image and mounts it at folder/mount.
    explicit StFuseImageMount(const std::string& folder) : fImage(folder + "/image"), fPath(folder + "/mount")
    {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
            fWhy = "a FUSE mount needs root and /dev/fuse";
            return;
        }
        const int fd = ::open(fImage.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ::ftruncate(fd, 64 << 20) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!sized || ::mkdir(fPath.c_str(), 0755) != 0) {
            fWhy = "the image or its mount folder cannot be made";
            return;
        }
        if (Run({"mkfs.exfat", fImage}) != 0) {
            fWhy = "mkfs.exfat is missing or failed";
            return;
        }
        if (Run({"losetup", "-f", "--show", fImage}, &fLoop) != 0 || fLoop.empty()) {
            fWhy = "no loop device can be attached";
            fLoop.clear();
            return;
        }
        if (Run({"mount.exfat-fuse", fLoop, fPath}) != 0) {
            fWhy = "mount.exfat-fuse is missing or failed";
            return;
        }
        fMounted = true;
    }
    ~StFuseImageMount()
    {
        if (fMounted && Run({"fusermount", "-u", fPath}) != 0)
            ::umount2(fPath.c_str(), MNT_DETACH);
        if (!fLoop.empty())
            Run({"losetup", "-d", fLoop});
        ::rmdir(fPath.c_str());
        ::unlink(fImage.c_str());
    }
    StFuseImageMount(const StFuseImageMount&) = delete;
    StFuseImageMount& operator=(const StFuseImageMount&) = delete;

    bool IsMounted() const { return fMounted; }
    const std::string& Why() const { return fWhy; }
    // The folder the file system is mounted on.
    const std::string& Path() const { return fPath; }

private:
    // Runs the program (found on PATH) and waits for it by its pid: its exit
    // status, or -1. out, when given, receives its first line of output.
    static int Run(const std::vector<std::string>& args, std::string* out = nullptr)
    {
        // Only a program whose output is wanted writes into a pipe: a FUSE
        // daemon keeps what it inherits open for as long as it runs.
        int pipeFDs[2] = {-1, -1};
        if (out != nullptr && ::pipe2(pipeFDs, O_CLOEXEC) != 0)
            return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(out != nullptr ? pipeFDs[1] : quiet, 1);
            ::dup2(quiet, 2);
            std::vector<char*> argv;
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        std::string text;
        if (out != nullptr) {
            ::close(pipeFDs[1]);
            char buffer[256];
            for (ssize_t n; (n = ::read(pipeFDs[0], buffer, sizeof(buffer))) > 0;)
                text.append(buffer, static_cast<size_t>(n));
            ::close(pipeFDs[0]);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        if (out != nullptr)
            *out = text.substr(0, text.find('\n'));
        return WEXITSTATUS(status);
    }

    std::string fImage;
    std::string fPath;
    std::string fLoop;
    std::string fWhy;
    bool fMounted = false;
};

}  // namespace bkit::test
