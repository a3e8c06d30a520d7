// FileWriteTest.cpp - single-file writes on mounts that keep no owners, what a killed one leaves and what the
// next one does with it, and what a link at the name gets of a write.
//
// A write killed at any step on a real FUSE exFAT or FAT mount (no unnamed
// files there: the new file is made at a hidden name) leaves the old or the
// new content at its name and at most its hidden file, which the next write
// of that name removes: stopped writes never pile up. What stands at that
// hidden name and is not a stopped write's of this user or of the file's
// owner is left alone. At the rename, the new file's lock lets readers in
// and keeps other writes from taking its hidden name over. Without /proc,
// where no unnamed file can be linked, the new file bears the hidden name
// from its making. On fusefat, and on an exFAT mount that one user owns and its group may
// write, writes and copies succeed for everybody the mount lets write. A
// link that another user may have planted at the name gets nothing of the
// write.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basekit/files/VFile.h"
#include "basekit/files/VFolder.h"
#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileWrite.h"
#include "files/VFileTestSupport.h"
#include "platform/filesafety/FileWriteTestSupport.h"
#include "support/FuseImage.h"
#include "support/TempFolder.h"
#include "support/UserChild.h"

namespace bkit {
namespace {

using test::HiddenBeside;
using test::OpenToOthers;
using test::ReadAt;
using test::TempFolder;
using test::UnnamedGid;
using test::UnnamedUid;

// The ways a single file's content is replaced: written, or copied from a
// file of that content (MakeSources, beside the folder).
struct Way {
    const char* what;
    std::function<int(const TempFolder&, const std::string& path, const std::string& content)> write;
};

const std::vector<Way>& Ways()
{
    static const std::vector<Way> ways = {
        {"content written",
         [](const TempFolder&, const std::string& path, const std::string& content) {
             return ReplaceFileContent(path.c_str(), content.data(), content.size());
         }},
        {"a copy over the file",
         [](const TempFolder& temp, const std::string& path, const std::string& content) {
             const std::string source = temp.Path("source-" + content);
             return CopyFileItem(source.c_str(), path.c_str(), true).error;
         }},
    };
    return ways;
}

// The kinds of steps a replacing write asks the seam for (the new file
// made, written, given its owner, flushed, named, renamed, the folder
// flushed); each is stopped at its first, second... occurrence until the
// write asks no more.
const FaultOperation kSteps[] = {FaultOperation::kCreate, FaultOperation::kWrite, FaultOperation::kCopy,
                                 FaultOperation::kOwner,  FaultOperation::kFlush, FaultOperation::kRename};
constexpr int kMostStepsOfAKind = 12;

class FileWriteTest : public test::TempFolderTest {
protected:
    // The sources of the copies of Ways, for each content written.
    void MakeSources(const std::vector<std::string>& contents)
    {
        for (const std::string& content : contents)
            ASSERT_TRUE(fTemp.WriteFile("source-" + content, content));
    }

    void TearDown() override { FaultSeam::DisarmAll(); }

    // Runs write in a child that the seam kills at the nth step of kind op:
    // true when it was killed there, false when it ended first (the write
    // asks for fewer such steps).
    static bool KilledAt(FaultOperation op, int nth, const std::function<int()>& write)
    {
        const pid_t child = fork();
        if (child == 0) {
            FaultSeam::ArmStop(op, nth);
            _exit(write() == 0 ? 0 : 1);
        }
        int status = 0;
        EXPECT_EQ(child, waitpid(child, &status, 0));
        if (WIFEXITED(status)) {
            EXPECT_EQ(0, WEXITSTATUS(status)) << "the write failed where nothing stopped it";
        }
        return WIFSIGNALED(status);
    }
};

// On real FUSE mounts of exFAT and FAT (fusefat), which make no unnamed
// files, the new file is made at a hidden name: a write killed at any step
// leaves the old or the new content at its name and at most that one
// hidden file, and the next write of the name succeeds and removes it. On
// fusefat every replacing write used to fail (fchmod answers ENOSYS there).
TEST_F(FileWriteTest, OnFuseMountsAKilledWriteLeavesItsNameWholeAndAtMostOneHiddenFile)
{
    MakeSources({"new", "again"});
    for (const auto kind : {test::StFuseImage::Kind::kExfat, test::StFuseImage::Kind::kFat}) {
        const bool exfat = kind == test::StFuseImage::Kind::kExfat;
        SCOPED_TRACE(exfat ? "exFAT" : "fusefat");
        test::StFuseImage mount(fTemp.Path(), "mount", kind);
        if (!mount.IsMounted())
            GTEST_SKIP() << mount.WhyNot();
        const std::string file = mount.Path() + "/file";
        for (const Way& way : Ways()) {
            for (FaultOperation op : kSteps) {
                for (int nth = 1; nth <= kMostStepsOfAKind; ++nth) {
                    SCOPED_TRACE(std::string(way.what) + ", killed at step " + std::to_string(static_cast<int>(op)) +
                                 " #" + std::to_string(nth));
                    for (const std::string& name : fTemp.List("mount"))
                        ASSERT_EQ(0, unlink((mount.Path() + "/" + name).c_str()));
                    ASSERT_EQ(0, ReplaceFileContent(file.c_str(), "old", 3));
                    if (!KilledAt(op, nth, [&] { return way.write(fTemp, file, "new"); }))
                        break;
                    const std::string left = ReadAt(file);
                    EXPECT_TRUE(left == "old" || left == "new") << left;
                    const std::vector<std::string> hidden = HiddenBeside(fTemp.List("mount"), "file");
                    EXPECT_GE(1u, hidden.size());
                    EXPECT_EQ(0, way.write(fTemp, file, "again"));
                    EXPECT_EQ("again", ReadAt(file));
                    EXPECT_EQ(std::vector<std::string>(), HiddenBeside(fTemp.List("mount"), "file"));
                }
            }
        }
    }
}

// Three writes of one file stopped with their content written whole, on
// real FUSE exFAT and FAT mounts, leave one full-size hidden file, not
// three: each finds the one the last left and takes its place; the next
// write removes it. On a mount given to another user, whose every file
// shows that user as its owner, a writer the mount lets write takes it over
// all the same. While a live write holds the hidden name, another write of
// the file takes a name of its own and leaves the held file alone.
TEST_F(FileWriteTest, StoppedWritesOnFuseMountsNeverPileUp)
{
    if (const std::string why = OpenToOthers(fTemp); !why.empty())
        GTEST_SKIP() << why;
    const test::UserIds stranger{UnnamedUid(), UnnamedGid(), {}};
    const std::string ids =
        "uid=" + std::to_string(UnnamedUid(stranger.uid + 1)) + ",gid=" + std::to_string(UnnamedGid());
    const struct Case {
        const char* what;
        test::StFuseImage::Kind kind;
        std::string options;
        const test::UserIds* writer;  // null: root
    } cases[] = {
        {"exFAT, root", test::StFuseImage::Kind::kExfat, "", nullptr},
        {"fusefat, root", test::StFuseImage::Kind::kFat, "", nullptr},
        {"exFAT given to another user, umask=0000", test::StFuseImage::Kind::kExfat, ids + ",umask=0000", &stranger},
    };
    const std::string content(100000, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::StFuseImage mount(fTemp.Path(), "mount", c.kind, c.options);
        if (!mount.IsMounted())
            GTEST_SKIP() << mount.WhyNot();
        const std::string file = mount.Path() + "/notes";
        const std::string hidden = mount.Path() + "/.notes.bkit-tmp";
        ASSERT_TRUE(fTemp.WriteFile("mount/notes", "old"));
        // As the writer, in the child that runs it.
        auto writeAs = [&](const std::string& text) {
            if (c.writer != nullptr &&
                (setgroups(0, nullptr) != 0 || setgid(c.writer->gid) != 0 || setuid(c.writer->uid) != 0))
                return EPERM;
            return ReplaceFileContent(file.c_str(), text.data(), text.size());
        };
        for (int stop = 1; stop <= 3; ++stop) {
            SCOPED_TRACE("stopped write " + std::to_string(stop));
            ASSERT_TRUE(KilledAt(FaultOperation::kFlush, 1, [&] { return writeAs(content); }));
            EXPECT_EQ(std::vector<std::string>{".notes.bkit-tmp"}, HiddenBeside(fTemp.List("mount"), "notes"));
            EXPECT_EQ(content, ReadAt(hidden));
            EXPECT_EQ("old", ReadAt(file));
        }

        // A live write holds it.
        const int held = open(hidden.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_LE(0, held);
        ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));
        test::StUserChild live(c.writer != nullptr ? *c.writer : test::UserIds{0, 0, {}},
                               [&] { return ReplaceFileContent(file.c_str(), "live", 4); });
        EXPECT_EQ(0, live.Result());
        live.Finish();
        EXPECT_EQ("live", ReadAt(file));
        EXPECT_EQ(content, ReadAt(hidden));
        EXPECT_EQ(std::vector<std::string>{".notes.bkit-tmp"}, HiddenBeside(fTemp.List("mount"), "notes"));
        close(held);

        test::StUserChild next(c.writer != nullptr ? *c.writer : test::UserIds{0, 0, {}},
                               [&] { return ReplaceFileContent(file.c_str(), "again", 5); });
        EXPECT_EQ(0, next.Result());
        next.Finish();
        EXPECT_EQ("again", ReadAt(file));
        EXPECT_EQ(std::vector<std::string>(), HiddenBeside(fTemp.List("mount"), "notes"));
    }
}

// What stands at a file's hidden name goes only where a stopped write left
// it: a regular file of the writer's or of the file's owner's (root's
// write of a member's file gives its new file the member's owner before it
// bears the name) that no live write holds locked, and that the writer may
// open (a file its owner may only write is locked through a descriptor for
// writing). Anything else stays as it is, and the write takes a name of its
// own, which it leaves nothing of.
TEST_F(FileWriteTest, OnlyWhatAStoppedWriteLeftAtTheHiddenNameGoes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner needs root";
    const std::string whyNotAsOther = OpenToOthers(fTemp);
    const test::UserIds other{UnnamedUid(), UnnamedGid(), {}};
    // A stopped write's file of the other user, with mode.
    auto theirs = [&](mode_t mode) {
        return [&, mode](const TempFolder& t, const std::string& h) {
            return t.WriteFile(h, "stale") && chown(t.Path(h).c_str(), other.uid, other.gid) == 0 &&
                   chmod(t.Path(h).c_str(), mode) == 0;
        };
    };
    enum class Writer { kRootOwnFile, kRootOthersFile, kOtherOwnFile };
    struct Case {
        const char* what;
        std::function<bool(const TempFolder&, const std::string& hidden)> make;
        Writer writer;
        bool locked;  // by an open file of the test's, as a live write holds it
        bool removed;
    } cases[] = {
        {"a stopped write's file", [](const TempFolder& t, const std::string& h) { return t.WriteFile(h, "stale"); },
         Writer::kRootOwnFile, false, true},
        {"a live write's file", [](const TempFolder& t, const std::string& h) { return t.WriteFile(h, "live"); },
         Writer::kRootOwnFile, true, false},
        {"another user's file", theirs(0600), Writer::kRootOwnFile, false, false},
        {"a stopped write's file of the file's owner, root writing", theirs(0640), Writer::kRootOthersFile, false,
         true},
        {"a stopped write's file its owner may only write, the owner writing", theirs(0200), Writer::kOtherOwnFile,
         false, true},
        {"a stopped write's file its owner may neither read nor write, the owner writing", theirs(0000),
         Writer::kOtherOwnFile, false, false},
        {"a link to a file elsewhere",
         [](const TempFolder& t, const std::string& h) {
             return t.WriteFile("elsewhere", "precious") && t.MakeLink(h, t.Path("elsewhere"));
         },
         Writer::kRootOwnFile, false, false},
        {"a folder", [](const TempFolder& t, const std::string& h) { return t.MakeFolder(h); }, Writer::kRootOwnFile,
         false, false},
        {"a pipe", [](const TempFolder& t, const std::string& h) { return mkfifo(t.Path(h).c_str(), 0600) == 0; },
         Writer::kRootOwnFile, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.writer == Writer::kOtherOwnFile && !whyNotAsOther.empty()) {
            std::printf("skipped: %s\n", whyNotAsOther.c_str());
            continue;
        }
        TempFolder::RemoveTree(fTemp.Path("d"));
        ASSERT_TRUE(fTemp.MakeFolder("d"));
        ASSERT_TRUE(fTemp.WriteFile("d/notes", "old"));
        if (c.writer != Writer::kRootOwnFile) {
            ASSERT_EQ(0, chown(fTemp.Path("d").c_str(), other.uid, other.gid));
            ASSERT_EQ(0, chown(fTemp.Path("d/notes").c_str(), other.uid, other.gid));
            ASSERT_EQ(0, chmod(fTemp.Path("d/notes").c_str(), 0640));
        }
        ASSERT_TRUE(c.make(fTemp, "d/.notes.bkit-tmp"));
        struct stat before;
        ASSERT_EQ(0, lstat(fTemp.Path("d/.notes.bkit-tmp").c_str(), &before));
        const int held = c.locked ? open(fTemp.Path("d/.notes.bkit-tmp").c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (c.locked) {
            ASSERT_LE(0, held);
            ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));
        }
        const std::string path = fTemp.Path("d/notes");
        auto write = [&] { return ReplaceFileContent(path.c_str(), "new", 3); };
        if (c.writer == Writer::kOtherOwnFile) {
            test::StUserChild child(other, write);
            EXPECT_EQ(0, child.Result());
        } else {
            EXPECT_EQ(0, write());
        }
        if (held >= 0)
            close(held);
        EXPECT_EQ("new", fTemp.ReadFile("d/notes"));
        if (c.removed) {
            EXPECT_EQ(std::vector<std::string>{"notes"}, fTemp.List("d"));
        } else {
            EXPECT_EQ((std::vector<std::string>{".notes.bkit-tmp", "notes"}), fTemp.List("d"));
            struct stat after;
            ASSERT_EQ(0, lstat(fTemp.Path("d/.notes.bkit-tmp").c_str(), &after));
            EXPECT_EQ(before.st_ino, after.st_ino);
            EXPECT_EQ(before.st_uid, after.st_uid);
            EXPECT_EQ(before.st_mode, after.st_mode);
            EXPECT_EQ(before.st_size, after.st_size);
        }
    }
    EXPECT_EQ("precious", fTemp.ReadFile("elsewhere"));
}

// What a reader's lock and another write meet at the instant a write's new
// file is renamed over the file. Bearing the fixed hidden name, the new
// file lets a reader's shared lock in, and keeps out the exclusive one
// with which another write would take it over as a stopped write's (it
// then makes its own new file at the name, which the rename would carry
// to the target): its lock goes only with the rename. At a random hidden
// name, taken while a live write holds the fixed one and which no write
// takes over, it holds no lock at all.
struct LocksAtRename {
    const TempFolder& temp;
    std::string folder;  // of the temporary folder
    std::string content;  // the write's, by which its new file is told
    bool found = false;
    bool shared = false;
    bool exclusive = false;
    std::string name;
};

// At each rename of the write (re-armed until its new file bears a hidden
// name): tries the locks on it.
void TryLocksOfTheNewFile(void* data)
{
    auto* at = static_cast<LocksAtRename*>(data);
    for (const std::string& name : at->temp.List(at->folder)) {
        const std::string path = at->temp.Path(at->folder + "/" + name);
        if (name.rfind(".notes.bkit-", 0) != 0 || ReadAt(path) != at->content)
            continue;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        at->found = true;
        at->name = name;
        at->shared = flock(fd, LOCK_SH | LOCK_NB) == 0;
        flock(fd, LOCK_UN);
        at->exclusive = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        return;
    }
    FaultSeam::ArmCall(FaultOperation::kRename, 1, &TryLocksOfTheNewFile, data);
}

TEST_F(FileWriteTest, AtItsRenameTheNewFileLetsReadersInAndKeepsItsFixedNameFromBeingTakenOver)
{
    struct Case {
        const char* what;
        bool liveWriteHoldsFixedName;
        bool exclusive;  // to be had at the rename
    } cases[] = {
        {"at the fixed hidden name", false, false},
        {"at a random hidden name", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder::RemoveTree(fTemp.Path("d"));
        ASSERT_TRUE(fTemp.MakeFolder("d"));
        ASSERT_TRUE(fTemp.WriteFile("d/notes", "old"));
        int held = -1;
        if (c.liveWriteHoldsFixedName) {
            ASSERT_TRUE(fTemp.WriteFile("d/.notes.bkit-tmp", "live"));
            held = open(fTemp.Path("d/.notes.bkit-tmp").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_LE(0, held);
            ASSERT_EQ(0, flock(held, LOCK_SH | LOCK_NB));  // as a live write holds it
        }
        LocksAtRename at{fTemp, "d", "fresh", false, false, false, {}};
        FaultSeam::ArmCall(FaultOperation::kRename, 1, &TryLocksOfTheNewFile, &at);
        EXPECT_EQ(0, ReplaceFileContent(fTemp.Path("d/notes").c_str(), "fresh", 5));
        FaultSeam::DisarmAll();
        if (held >= 0)
            close(held);
        EXPECT_EQ("fresh", fTemp.ReadFile("d/notes"));
        ASSERT_TRUE(at.found) << "no rename met the new file at a hidden name";
        EXPECT_EQ(c.liveWriteHoldsFixedName, at.name != ".notes.bkit-tmp") << at.name;
        EXPECT_TRUE(at.shared) << "a reader's shared lock was refused";
        EXPECT_EQ(c.exclusive, at.exclusive);
    }
}

// Runs fn in a child whose mount namespace hides /proc under a tmpfs, as a
// chroot without /proc has none: the child's wait status; an exit of
// kNoHiddenProc where no such namespace can be made here.
constexpr int kNoHiddenProc = 100;
int WithoutProc(const std::function<int()>& fn)
{
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0 || access("/proc/self", F_OK) == 0)
            _exit(kNoHiddenProc);
        _exit(fn());
    }
    int status = 0;
    EXPECT_EQ(child, waitpid(child, &status, 0));
    return status;
}

// Without /proc an unnamed file has no road to its link: every write and
// copy, of a new file or over one, takes the hidden name there, as on a
// mount without unnamed files. A write stopped before its rename leaves
// its file whole at the fixed hidden name, which the next write takes over.
TEST_F(FileWriteTest, WithoutProcWritesTakeTheFixedHiddenName)
{
    MakeSources({"fresh", "stopped", "again"});
    const std::string file = fTemp.Path("d/notes");
    for (const Way& way : Ways()) {
        SCOPED_TRACE(way.what);
        for (bool over : {false, true}) {
            SCOPED_TRACE(over ? "over a file" : "a new file");
            TempFolder::RemoveTree(fTemp.Path("d"));
            ASSERT_TRUE(fTemp.MakeFolder("d"));
            if (over) {
                ASSERT_TRUE(fTemp.WriteFile("d/notes", "old"));
            }
            const int status = WithoutProc([&] { return way.write(fTemp, file, "fresh"); });
            ASSERT_TRUE(WIFEXITED(status)) << status;
            if (WEXITSTATUS(status) == kNoHiddenProc)
                GTEST_SKIP() << "no mount namespace with /proc hidden can be made here";
            EXPECT_EQ(0, WEXITSTATUS(status)) << strerror(WEXITSTATUS(status));
            EXPECT_EQ("fresh", ReadAt(file));
            EXPECT_EQ(std::vector<std::string>{"notes"}, fTemp.List("d"));
        }
        const int stopped = WithoutProc([&] {
            FaultSeam::ArmStop(FaultOperation::kRename, 1);
            return way.write(fTemp, file, "stopped");
        });
        EXPECT_TRUE(WIFSIGNALED(stopped)) << stopped;
        EXPECT_EQ("fresh", ReadAt(file));
        EXPECT_EQ("stopped", ReadAt(fTemp.Path("d/.notes.bkit-tmp")));
        EXPECT_EQ(0, way.write(fTemp, file, "again"));
        EXPECT_EQ("again", ReadAt(file));
        EXPECT_EQ(std::vector<std::string>{"notes"}, fTemp.List("d"));
    }
}

// A name too long to bear the hidden mark gives its new file a hidden name
// of its hash, which fits: a write killed right before its rename leaves
// that file, and the next write finds it there and removes it.
TEST_F(FileWriteTest, ALongNameIsWrittenThroughAHiddenNameThatFits)
{
    ASSERT_TRUE(fTemp.MakeFolder("dest"));
    const std::string name(NAME_MAX, 'n');
    const std::string file = fTemp.Path("dest/" + name);
    ASSERT_EQ(0, ReplaceFileContent(file.c_str(), "old", 3));
    // The link of the unnamed file to its hidden name is the first rename.
    ASSERT_TRUE(KilledAt(FaultOperation::kRename, 2, [&] { return ReplaceFileContent(file.c_str(), "new", 3); }));
    std::vector<std::string> names = fTemp.List("dest");
    std::erase(names, name);
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ(0u, names[0].rfind(".", 0));
    EXPECT_NE(std::string::npos, names[0].find(".bkit-"));
    EXPECT_GE(size_t{NAME_MAX}, names[0].size());
    EXPECT_EQ("new", fTemp.ReadFile("dest/" + names[0]));
    EXPECT_EQ("old", fTemp.ReadFile("dest/" + name));
    EXPECT_EQ(0, ReplaceFileContent(file.c_str(), "again", 5));
    EXPECT_EQ("again", fTemp.ReadFile("dest/" + name));
    EXPECT_EQ(std::vector<std::string>{name}, fTemp.List("dest"));
}

// A device node at the name is refused without being opened: the open of
// a device may act on it. Watched by inotify, which sees every open.
TEST_F(FileWriteTest, ADeviceNodeAtTheNameIsRefusedUnopened)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    const std::string node = fTemp.Path("node");
    ASSERT_EQ(0, ::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)));  // the null device's numbers
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_LE(0, watch);
    ASSERT_LE(0, ::inotify_add_watch(watch, node.c_str(), IN_OPEN));
    EXPECT_EQ(EINVAL, ReplaceFileContent(node.c_str(), "new", 3));
    char events[4096];
    EXPECT_GT(0, ::read(watch, events, sizeof events)) << "the write opened the device";
    ::close(watch);
    struct stat st;
    ASSERT_EQ(0, ::lstat(node.c_str(), &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Mounts that keep no owners, modes or times, each written by everybody it
// lets write: fusefat (whose fchmod and fchown answer ENOSYS) as root, and
// exFAT mounted for one user with group or other write, as a member of the
// group and as any other user (the owner alone may set an item's times or
// mode there; the others' copies were refused with EPERM). Each writes
// content over a file and to a new one, copies a file to a new name and
// over a file, and, where a renamed folder keeps its content (not on
// fusefat, where folder copies that replace are refused), copies a folder
// to a new name and over a folder: every one succeeds with the content
// asked.
TEST_F(FileWriteTest, OnMountsThatKeepNoOwnersEveryoneTheMountLetsWriteWritesAndCopies)
{
    if (const std::string why = OpenToOthers(fTemp); !why.empty())
        GTEST_SKIP() << why;
    const uid_t owner = UnnamedUid();
    const gid_t group = UnnamedGid();
    const test::UserIds member{UnnamedUid(owner + 1), UnnamedGid() + 1, {group}};
    const test::UserIds stranger{UnnamedUid(member.uid + 1), UnnamedGid() + 1, {}};
    const std::string ids = "uid=" + std::to_string(owner) + ",gid=" + std::to_string(group);
    const struct Case {
        const char* what;
        test::StFuseImage::Kind kind;
        std::string options;
        const test::UserIds* writer;  // null: root
        bool folders;                 // folder copies too
    } cases[] = {
        {"fusefat, root", test::StFuseImage::Kind::kFat, "", nullptr, false},
        {"exFAT umask=0002, a member of its group", test::StFuseImage::Kind::kExfat, ids + ",umask=0002", &member,
         true},
        {"exFAT umask=0000, another user", test::StFuseImage::Kind::kExfat, ids + ",umask=0000", &stranger, true},
        {"exFAT umask=0002, root", test::StFuseImage::Kind::kExfat, ids + ",umask=0002", nullptr, true},
    };
    ASSERT_TRUE(fTemp.WriteFile("source", "new", 0644));
    ASSERT_TRUE(fTemp.MakeFolder("tree", 0755));
    ASSERT_TRUE(fTemp.WriteFile("tree/inside", "new", 0644));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::StFuseImage mount(fTemp.Path(), "mount", c.kind, c.options);
        if (!mount.IsMounted())
            GTEST_SKIP() << mount.WhyNot();
        for (const char* name : {"written", "copied"})
            ASSERT_TRUE(fTemp.WriteFile(std::string("mount/") + name, "old"));
        ASSERT_TRUE(fTemp.MakeFolder("mount/over"));
        ASSERT_TRUE(fTemp.MakeFolder("mount/over/tree"));
        ASSERT_TRUE(fTemp.WriteFile("mount/over/tree/inside", "old"));
        auto writeAll = [&] {
            StErrorContextInstaller errors(false, true);
            int failed = 0;
            auto check = [&](VError err) { failed += err == VE_OK ? 0 : 1; };
            check(test::FileIn(fTemp, "mount/written")->SetContent("new", 3));
            check(test::FileIn(fTemp, "mount/made")->SetContent("new", 3));
            check(test::FileIn(fTemp, "source")->CopyTo(fTemp.FilePath("mount/copy")));
            check(test::FileIn(fTemp, "source")->CopyTo(*test::FileIn(fTemp, "mount/copied"), FCP_Overwrite));
            if (!c.folders)
                return failed;
            // Each copies tree into a folder, as <folder>/tree.
            const auto tree = VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath("tree")));
            for (const auto& [into, options] : {std::pair{"mount", FCP_Default}, {"mount/over", FCP_Overwrite}}) {
                VFolder* out = nullptr;
                check(tree->CopyTo(*VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath(into))), &out, options));
                ReleaseRefCountable(&out);
            }
            return failed;
        };
        if (c.writer == nullptr) {
            EXPECT_EQ(0, writeAll());
        } else {
            test::StUserChild writer(*c.writer, writeAll);
            EXPECT_EQ(0, writer.Result());
        }
        for (const char* name : {"written", "made", "copy", "copied", "tree/inside", "over/tree/inside"}) {
            if (c.folders || std::string(name).find('/') == std::string::npos) {
                EXPECT_EQ("new", ReadAt(mount.Path() + "/" + name)) << name;
            }
        }
    }
}

// A link at the name is followed only where nobody but this user and the
// superuser may rename it, and so is each link it leads to; elsewhere the
// write fails (ELOOP) and nothing is written, or made, where it leads.
TEST_F(FileWriteTest, ALinkAtTheNameIsFollowedOnlyWhereNobodyElseMayRenameIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a link to another owner needs root";
    const uid_t other = UnnamedUid();
    struct Case {
        const char* what;
        mode_t mode;         // of the folder holding the link
        uid_t folderOwner;
        uid_t linkOwner;
        bool dangling;
        bool followed;
    } cases[] = {
        {"a folder only its owner writes", 0755, 0, other, false, true},
        {"a group's folder", 02775, 0, 0, false, false},
        {"a folder everybody writes", 0777, 0, 0, false, false},
        {"a sticky folder, the link this user's", 01777, 0, 0, false, true},
        {"a sticky folder, the link the folder owner's", 01777, other, other, false, true},
        {"a sticky folder, the link another's", 01777, 0, other, false, false},
        {"a dangling link in a folder only its owner writes", 0755, 0, other, true, true},
        {"a dangling link in a group's folder", 02775, 0, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder::RemoveTree(fTemp.Path("d"));
        TempFolder::RemoveTree(fTemp.Path("target"));
        ASSERT_TRUE(fTemp.MakeFolder("d"));
        if (!c.dangling) {
            ASSERT_TRUE(fTemp.WriteFile("target", "precious"));
        }
        ASSERT_TRUE(fTemp.MakeLink("d/file", "../target"));
        ASSERT_EQ(0, lchown(fTemp.Path("d/file").c_str(), c.linkOwner, 0));
        ASSERT_EQ(0, chown(fTemp.Path("d").c_str(), c.folderOwner, 0));
        ASSERT_EQ(0, chmod(fTemp.Path("d").c_str(), c.mode));
        std::string words;
        const int err = ReplaceFileContent(fTemp.Path("d/file").c_str(), "new", 3, &words);
        if (c.followed) {
            EXPECT_EQ(0, err);
            EXPECT_EQ("new", fTemp.ReadFile("target"));
        } else {
            EXPECT_EQ(ELOOP, err);
            EXPECT_EQ(c.dangling ? "<missing>" : "precious", fTemp.ReadFile("target"));
            EXPECT_NE(std::string::npos, words.find(fTemp.Path("d/file"))) << words;
        }
        EXPECT_EQ(std::vector<std::string>{"file"}, fTemp.List("d"));
        struct stat st;
        ASSERT_EQ(0, lstat(fTemp.Path("d/file").c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }

    // A link that may be followed leads to one that may not: nothing is
    // written, and the words name the second.
    TempFolder::RemoveTree(fTemp.Path("d"));
    ASSERT_TRUE(fTemp.WriteFile("target", "precious"));
    ASSERT_TRUE(fTemp.MakeFolder("d", 0755));
    ASSERT_TRUE(fTemp.MakeFolder("shared", 0755));
    ASSERT_EQ(0, chmod(fTemp.Path("shared").c_str(), 0777));
    ASSERT_TRUE(fTemp.MakeLink("d/file", "../shared/next"));
    ASSERT_TRUE(fTemp.MakeLink("shared/next", fTemp.Path("target")));
    std::string words;
    EXPECT_EQ(ELOOP, ReplaceFileContent(fTemp.Path("d/file").c_str(), "new", 3, &words));
    EXPECT_EQ("precious", fTemp.ReadFile("target"));
    EXPECT_NE(std::string::npos, words.find("shared/next")) << words;
}

// A member of a group's folder plants links at the names root is about to
// write there, one to a file of root's, one dangling: root's writes, through
// the file layer and the toolbox's call alike, fail and change nothing
// where the links lead.
TEST_F(FileWriteTest, ALinkAMemberPlantsInAGroupFolderReceivesNothingOfRootsWrite)
{
    if (const std::string why = OpenToOthers(fTemp); !why.empty())
        GTEST_SKIP() << why;
    const test::UserIds member{UnnamedUid(), UnnamedGid(), {}};
    ASSERT_TRUE(fTemp.WriteFile("precious", "root's", 0600));
    ASSERT_TRUE(fTemp.MakeFolder("team"));
    ASSERT_EQ(0, chown(fTemp.Path("team").c_str(), 0, member.gid));
    ASSERT_EQ(0, chmod(fTemp.Path("team").c_str(), 02775));
    test::StUserChild plant(member, [&] {
        return symlink(fTemp.Path("precious").c_str(), fTemp.Path("team/settings").c_str()) == 0 &&
                       symlink(fTemp.Path("made").c_str(), fTemp.Path("team/fresh").c_str()) == 0
                   ? 0
                   : 1;
    });
    ASSERT_EQ(0, plant.Result());
    plant.Finish();

    for (const char* name : {"settings", "fresh"}) {
        SCOPED_TRACE(name);
        const std::string path = fTemp.Path(std::string("team/") + name);
        EXPECT_EQ(ELOOP, ReplaceFileContent(path.c_str(), "root", 4));
        StErrorContextInstaller errors(false, true);
        EXPECT_NE(VE_OK, test::FileIn(fTemp, std::string("team/") + name)->SetContent("root", 4));
    }
    EXPECT_EQ("root's", fTemp.ReadFile("precious"));
    EXPECT_FALSE(fTemp.ItemExists("made"));
    EXPECT_EQ((std::vector<std::string>{"fresh", "settings"}), fTemp.List("team"));
}

}  // namespace
}  // namespace bkit
