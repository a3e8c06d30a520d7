// FileWriteKillTest.cpp - a replacing write killed at each of its system calls, on each road it takes.
//
// Each write runs in a child of the test that strace traces (attached while
// the child waits, stopped). A first run records the write's system calls
// between two marks; then, for each of them, a run that strace kills right
// at that call (inject=CALL:signal=KILL:when=N, N counting the calls of that
// kind from the attachment on, so the call is never made). Each kill must
// leave at the name the old content or the new one (written in place: the
// new one over the start of the old, as the docs say), at most the write's
// hidden file beside it, and the next write of the name must leave nothing
// beside it. The roads: the unnamed file and the write in place (a user
// writing its own file of a group it is not in) on the disk the temporary
// folder lies on and on tmpfs, and root writing another user's file there;
// the hidden name on real FUSE exFAT and FAT, and on bindfs (root writing
// another user's file, whose new file bears that owner from its first
// name on).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "basekit/platform/filesafety/FileWrite.h"
#include "files/CopyTestSupport.h"
#include "platform/filesafety/FileWriteTestSupport.h"
#include "support/FuseImage.h"
#include "support/StMount.h"
#include "support/TempFolder.h"
#include "support/UserChild.h"

namespace bkit::test {
namespace {

// The marks around the write in strace's record: looks at paths nobody has.
constexpr const char* kBeginMark = "/bkit-write-once-begins";
constexpr const char* kEndMark = "/bkit-write-once-ends";

// One road of the write: where, and who writes a file of which owner and group.
struct Road {
    std::string what;
    std::string folder;     // holds the file, "notes"
    const UserIds* writer;  // null: root
    uid_t uid;              // of the file, where given (Given)
    gid_t gid;
    bool inPlace;

    // Whether the file is given uid and gid, not left as the test made it.
    bool Given() const { return writer != nullptr || uid != 0 || gid != 0; }
};

const std::string kOld = "the old content, longer than the new one";
const std::string kNew = "new content";

// The process that traces pid, 0 where none does.
pid_t TracerOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("TracerPid:", 0) == 0)
            return static_cast<pid_t>(std::atoi(line.c_str() + 10));
    }
    return 0;
}

// Makes the road's write of kNew, between the marks, in a child of this
// process that strace (its own options given) traces from before the
// first mark on: the child waits stopped until strace holds it. The
// child's wait status, or -1 where strace could not trace it.
int Traced(const Road& road, std::vector<std::string> options)
{
    const std::string path = road.folder + "/notes";
    const pid_t child = fork();
    if (child == 0) {
        raise(SIGSTOP);
        if (road.writer != nullptr &&
            (setgroups(0, nullptr) != 0 || setgid(road.writer->gid) != 0 || setuid(road.writer->uid) != 0))
            _exit(255);
        syscall(SYS_faccessat, AT_FDCWD, kBeginMark, F_OK);
        const int err = ReplaceFileContent(path.c_str(), kNew.data(), kNew.size());
        syscall(SYS_faccessat, AT_FDCWD, kEndMark, F_OK);
        _exit(err);
    }
    int status = -1;
    if (child < 0 || waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status)) {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        return -1;
    }
    std::vector<std::string> args = {"strace", "-qq"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-p", std::to_string(child)});
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t tracer = fork();
    if (tracer == 0) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Held once traced: the signal that wakes the child stops it for
    // strace first, which lets it go on with every call traced.
    bool held = false;
    for (int i = 0; tracer > 0 && i < 2000 && !held; ++i) {
        held = TracerOf(child) == tracer;
        if (!held)
            usleep(1000);
    }
    if (!held && tracer > 0)
        kill(tracer, SIGKILL);
    kill(child, SIGCONT);
    waitpid(child, &status, 0);
    if (tracer > 0)
        waitpid(tracer, nullptr, 0);
    return held ? status : -1;
}

// The calls strace recorded at log between the marks, each with its number
// among the calls of its kind from the program's start.
std::vector<std::pair<std::string, int>> CallsOfTheWrite(const std::string& log)
{
    std::vector<std::pair<std::string, int>> calls;
    std::map<std::string, int> counts;
    std::ifstream in(log);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        const size_t paren = line.find('(');
        if (line.empty() || line[0] < 'a' || line[0] > 'z' || paren == std::string::npos)
            continue;  // signals, the end, resumed calls
        const std::string name = line.substr(0, paren);
        const int nth = ++counts[name];
        if (line.find(kEndMark) != std::string::npos)
            break;
        if (inside)
            calls.emplace_back(name, nth);
        inside = inside || line.find(kBeginMark) != std::string::npos;
    }
    return calls;
}

class FileWriteKillTest : public TempFolderTest {
protected:
    // The folder holding the old file alone, as the road has it.
    void Reset(const Road& road) const
    {
        for (const std::string& name : ListOf(road.folder))
            unlink((road.folder + "/" + name).c_str());
        const std::string path = road.folder + "/notes";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        ASSERT_LE(0, fd);
        ASSERT_EQ(static_cast<ssize_t>(kOld.size()), write(fd, kOld.data(), kOld.size()));
        close(fd);
        if (road.Given()) {
            ASSERT_EQ(0, chown(path.c_str(), road.uid, road.gid));
            ASSERT_EQ(0, chmod(path.c_str(), 0640));
        }
    }

    static std::vector<std::string> ListOf(const std::string& folder)
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(folder.c_str())) {
            while (const struct dirent* entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.emplace_back(entry->d_name);
            }
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The next write of the name, by the road's writer.
    static int WriteAgain(const Road& road)
    {
        const std::string path = road.folder + "/notes";
        auto write = [&] { return ReplaceFileContent(path.c_str(), "again", 5); };
        if (road.writer == nullptr)
            return write();
        StUserChild child(*road.writer, write);
        return child.Result();
    }

    void KillAtEachCall(const Road& road)
    {
        SCOPED_TRACE(road.what);
        Reset(road);
        const std::string log = fTemp.Path("strace.log");
        const int recorded = Traced(road, {"-o", log});
        ASSERT_TRUE(WIFEXITED(recorded) && WEXITSTATUS(recorded) == 0) << "the write failed: " << recorded;
        ASSERT_EQ(kNew, ReadAt(road.folder + "/notes"));
        const std::vector<std::pair<std::string, int>> calls = CallsOfTheWrite(log);
        ASSERT_LE(5u, calls.size()) << "strace recorded no write";
        const struct stat before = [&] {
            struct stat st = {};
            stat((road.folder + "/notes").c_str(), &st);
            return st;
        }();
        for (const auto& [name, nth] : calls) {
            SCOPED_TRACE("killed at " + name + " #" + std::to_string(nth));
            Reset(road);
            const int status =
                Traced(road, {"-o", "/dev/null", "-e", "inject=" + name + ":signal=KILL:when=" + std::to_string(nth)});
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed: " << status;
            const std::string left = ReadAt(road.folder + "/notes");
            const bool whole = left == kOld || left == kNew;
            const bool partly = road.inPlace && left == kNew + kOld.substr(kNew.size());
            EXPECT_TRUE(whole || partly) << left;
            EXPECT_GE(1u, HiddenBeside(ListOf(road.folder), "notes").size());

            EXPECT_EQ(0, WriteAgain(road));
            EXPECT_EQ("again", ReadAt(road.folder + "/notes"));
            EXPECT_EQ(std::vector<std::string>(), HiddenBeside(ListOf(road.folder), "notes"));
            if (road.Given()) {
                struct stat after = {};
                ASSERT_EQ(0, stat((road.folder + "/notes").c_str(), &after));
                EXPECT_EQ(road.uid, after.st_uid);
                EXPECT_EQ(road.gid, after.st_gid);
                EXPECT_EQ(before.st_mode, after.st_mode);
            }
        }
    }
};

// The unnamed file and the write in place, on the disk and on tmpfs; the
// hidden name on FUSE exFAT and FAT, and on bindfs (no unnamed files, owners
// kept). Root writing another user's file gives the new file that owner
// before it bears a hidden name: the next write takes over what a stop
// left there all the same.
TEST_F(FileWriteKillTest, AWriteKilledAtEachSystemCallLeavesItsNameWholeAndTheNextLeavesNothingBeside)
{
    if (RunProgram({"strace", "-qq", "-o", "/dev/null", "/bin/true"}) != 0)
        GTEST_SKIP() << "strace is not installed, or tracing is refused here";
    const std::string why = OpenToOthers(fTemp);
    const UserIds writer{UnnamedUid(), UnnamedGid(), {}};
    const gid_t notItsGroup = UnnamedGid(writer.gid + 1);
    struct statfs disk = {};
    ASSERT_EQ(0, statfs(fTemp.Path().c_str(), &disk));
    const std::string diskName = "the temporary folder's disk (type " + std::to_string(disk.f_type) + ")";

    ASSERT_TRUE(fTemp.MakeFolder("disk"));
    StTmpfs tmpfs(fTemp.Path("tmpfs"));
    if (tmpfs.IsMounted()) {
        ASSERT_TRUE(fTemp.MakeFolder("tmpfs/d"));
    }
    for (const char* folder : {"disk", "tmpfs/d"}) {
        if (why.empty() && fTemp.ItemExists(folder)) {
            ASSERT_EQ(0, chown(fTemp.Path(folder).c_str(), writer.uid, writer.gid));
        }
    }
    std::vector<Road> roads = {{diskName + ", unnamed", fTemp.Path("disk"), nullptr, 0, 0, false}};
    if (why.empty()) {
        roads.push_back({diskName + ", in place", fTemp.Path("disk"), &writer, writer.uid, notItsGroup, true});
        roads.push_back({diskName + ", unnamed, root writing another user's file", fTemp.Path("disk"), nullptr,
                         writer.uid, writer.gid, false});
    }
    if (tmpfs.IsMounted()) {
        roads.push_back({"tmpfs, unnamed", fTemp.Path("tmpfs/d"), nullptr, 0, 0, false});
        if (why.empty())
            roads.push_back({"tmpfs, in place", fTemp.Path("tmpfs/d"), &writer, writer.uid, notItsGroup, true});
    }
    for (const Road& road : roads)
        KillAtEachCall(road);

    ASSERT_TRUE(fTemp.MakeFolder("beneath"));
    StBindfs bindfs(fTemp.Path("beneath"), fTemp.Path("bindfs"));
    if (!bindfs.IsMounted())
        std::printf("bindfs skipped: %s\n", bindfs.WhyNot().c_str());
    else if (why.empty())
        KillAtEachCall({"bindfs, hidden name, root writing another user's file", bindfs.Path(), nullptr, writer.uid,
                        writer.gid, false});

    for (const auto kind : {StFuseImage::Kind::kExfat, StFuseImage::Kind::kFat}) {
        const std::string what =
            kind == StFuseImage::Kind::kExfat ? "FUSE exFAT, hidden name" : "FUSE FAT, hidden name";
        StFuseImage mount(fTemp.Path(), "mount", kind);
        if (!mount.IsMounted()) {
            std::printf("%s skipped: %s\n", what.c_str(), mount.WhyNot().c_str());
            continue;
        }
        KillAtEachCall({what, mount.Path(), nullptr, 0, 0, false});
    }
    if (!why.empty())
        std::printf("the writes in place were skipped: %s\n", why.c_str());
}

}  // namespace
}  // namespace bkit::test
