// FolderLockTest.cpp - the lock of a folder: one holder at a time, only those who may change the folder, nothing left after.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/FileOps.h"
#include "basekit/platform/FolderLock.h"
#include "basekit/platform/PosixError.h"
#include "files/CopyTestSupport.h"
#include "support/TempFolder.h"
#include "support/UserChild.h"

namespace bkit {
namespace {

constexpr const char* kLockName = StFolderLock::kLockFileName;

class FolderLockTest : public test::TempFolderTest {
protected:
    void TearDown() override { FaultSeam::DisarmAll(); }

    // Makes the folder "Apps" anew, root's, of that group and mode.
    void MakeAppsFolder(mode_t mode, gid_t group)
    {
        const std::string folder = fTemp.Path("Apps");
        test::TempFolder::RemoveTree(folder);
        ASSERT_TRUE(fTemp.MakeFolder("Apps"));
        ASSERT_EQ(0, chown(folder.c_str(), 0, group));
        ASSERT_EQ(0, chmod(folder.c_str(), mode));
    }
};

TEST_F(FolderLockTest, OneHolderAtATimeAndNothingLeftAfter)
{
    const std::string folder = fTemp.Path();
    StFolderLock first, second;
    ASSERT_EQ(0, first.TryLock(folder.c_str()));
    EXPECT_TRUE(first.IsLocked());
    EXPECT_TRUE(fTemp.ItemExists(kLockName));
    EXPECT_EQ(EWOULDBLOCK, second.TryLock(folder.c_str()));
    EXPECT_FALSE(second.IsLocked());
    first.Unlock();
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List(""));
    {
        StFolderLock scoped;
        ASSERT_EQ(0, scoped.TryLock((folder + "/").c_str()));
        EXPECT_EQ(EWOULDBLOCK, first.TryLock(folder.c_str()));
    }
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List(""));

    // Where locks are refused, nobody holds the file a run made: it goes.
    FaultSeam::Arm(FaultOperation::kLock, 1, ENOLCK);
    EXPECT_EQ(ENOLCK, first.TryLock(folder.c_str()));
    EXPECT_EQ(fTemp.Path(kLockName), first.FailedItem());
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List(""));
    // A file found there and not made by the run stays.
    ASSERT_TRUE(fTemp.WriteFile(kLockName, "", 0600));
    FaultSeam::Arm(FaultOperation::kLock, 1, ENOLCK);
    EXPECT_EQ(ENOLCK, first.TryLock(folder.c_str()));
    EXPECT_TRUE(fTemp.ItemExists(kLockName));
    ASSERT_EQ(0, first.TryLock(folder.c_str()));
    first.Unlock();
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List(""));

    // Where the file system refuses the rename that never replaces, the file
    // takes its name by a hard link: the same lock, and nothing left after.
    FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
    ASSERT_EQ(0, first.TryLock(folder.c_str()));
    EXPECT_EQ((std::vector<std::string>{kLockName}), fTemp.List(""));
    EXPECT_EQ(EWOULDBLOCK, second.TryLock(folder.c_str()));
    first.Unlock();
    FaultSeam::DisarmAll();
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List(""));

    fTemp.WriteFile("file", "x");
    struct Case {
        std::string folder;
        int err;
    } cases[] = {{fTemp.Path("missing"), ENOENT}, {fTemp.Path("file"), ENOTDIR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(c.err, first.TryLock(c.folder.c_str()));
        EXPECT_EQ(c.folder, first.FailedItem());
    }
}

TEST_F(FolderLockTest, TheKernelFreesTheLockOfAKilledHolderAndTheNextHolderRemovesItsFile)
{
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t holder = fork();
    if (holder == 0) {
        StFolderLock lock;
        char ok = lock.TryLock(fTemp.Path().c_str()) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(1, read(ready[0], &ok, 1));
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ('y', ok);
    StFolderLock lock;
    EXPECT_EQ(EWOULDBLOCK, lock.TryLock(fTemp.Path().c_str()));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(fTemp.ItemExists(kLockName));
    ASSERT_EQ(0, lock.TryLock(fTemp.Path().c_str()));
    lock.Unlock();
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List(""));
}

// Whatever stands at the lock's name and is no regular file is named, and
// left as it is.
TEST_F(FolderLockTest, AnItemInTheWayIsNamedAndLeftAlone)
{
    fTemp.MakeFolder("Apps");
    fTemp.WriteFile("elsewhere", "kept");
    const std::string item = fTemp.Path("Apps/") + kLockName;
    struct Case {
        const char* what;
        int err;
        bool (*make)(const std::string& path, const std::string& target);
    } cases[] = {
        {"folder", EISDIR, [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0755) == 0; }},
        {"link to a file", ELOOP,
         [](const std::string& p, const std::string& t) { return symlink(t.c_str(), p.c_str()) == 0; }},
        {"dangling link", ELOOP,
         [](const std::string& p, const std::string&) { return symlink("nowhere", p.c_str()) == 0; }},
        {"pipe", EINVAL, [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0666) == 0; }},
        {"device", EINVAL,
         [](const std::string& p, const std::string&) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
        {"socket", ENXIO, [](const std::string& p, const std::string&) { return test::MakeSocket(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder::RemoveTree(item);
        ASSERT_TRUE(c.make(item, fTemp.Path("elsewhere")));
        StFolderLock lock;
        EXPECT_EQ(c.err, lock.TryLock(fTemp.Path("Apps").c_str()));
        EXPECT_EQ(item, lock.FailedItem());
        EXPECT_FALSE(lock.IsLocked());
        EXPECT_TRUE(fTemp.ItemExists("Apps/" + std::string(kLockName)));
    }
    EXPECT_EQ("kept", fTemp.ReadFile("elsewhere"));
}

// A user who may only read the folder can make nothing there, open nothing
// that locks it, and so holds up nobody, whatever it locks; every user who
// may create and remove items there takes its turn.
TEST_F(FolderLockTest, OnlyThoseWhoMayChangeTheFolderCanHoldIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to act as other users";
    ASSERT_EQ(0, chmod(fTemp.Path().c_str(), 0755));
    const test::UserIds member = test::NobodyUser({4242}), other = test::NobodyUser();
    if (!test::UserCanReach(other, fTemp.Path()))
        GTEST_SKIP() << "another user cannot reach " << fTemp.Path();
    const std::string folder = fTemp.Path("Apps"), file = folder + "/" + kLockName;

    struct Case {
        const char* what;
        mode_t mode;
        gid_t group;
        test::UserIds user;
        bool userMayChange;
        mode_t fileMode;  // of root's lock file
    } cases[] = {
        {"read-only for the others", 0755, 0, other, false, 0600},
        {"group-writable, a member", 0775, 4242, member, true, 0660},
        {"group-writable, not a member", 0775, 4242, other, false, 0660},
        {"sticky, world-writable", 01777, 0, other, true, 0666},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeAppsFolder(c.mode, c.group);

        // The user locks whatever it can: the folder itself, then the lock.
        test::StUserChild user(c.user, [&] {
            static StFolderLock lock;
            int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            if (dir < 0 || flock(dir, LOCK_EX | LOCK_NB) != 0)
                return 254;
            return lock.TryLock(folder.c_str());
        });
        StFolderLock root;
        if (!c.userMayChange) {
            EXPECT_EQ(EACCES, user.Result());
            ASSERT_EQ(0, root.TryLock(folder.c_str()));
            struct stat st;
            ASSERT_EQ(0, lstat(file.c_str(), &st));
            EXPECT_EQ(c.fileMode, st.st_mode & 07777);
            EXPECT_EQ(c.group, st.st_gid);
            // Nor can it open root's lock file, to lock that.
            test::StUserChild opener(c.user, [&] {
                return open(file.c_str(), O_RDWR) < 0 && open(file.c_str(), O_RDONLY) < 0 ? errno : 0;
            });
            EXPECT_EQ(EACCES, opener.Result());
        } else {
            EXPECT_EQ(0, user.Result());
            EXPECT_EQ(EWOULDBLOCK, root.TryLock(folder.c_str()));
            // The user's run ends without letting go (its file stays): root
            // takes the lock over.
            user.Finish();
            ASSERT_EQ(0, root.TryLock(folder.c_str()));
            root.Unlock();
            ASSERT_EQ(0, root.TryLock(folder.c_str()));
            struct stat st;
            ASSERT_EQ(0, lstat(file.c_str(), &st));
            EXPECT_EQ(c.fileMode, st.st_mode & 07777);
            // The user can open root's file, and finds it held.
            test::StUserChild waiting(c.user, [&] {
                StFolderLock lock;
                return lock.TryLock(folder.c_str());
            });
            EXPECT_EQ(EWOULDBLOCK, waiting.Result());
            root.Unlock();
            // Its turn: it takes the lock, lets it go, and leaves nothing.
            test::StUserChild turn(c.user, [&] {
                StFolderLock lock;
                int err = lock.TryLock(folder.c_str());
                lock.Unlock();
                return err != 0 ? err : access(file.c_str(), F_OK) == 0 ? 253 : 0;
            });
            EXPECT_EQ(0, turn.Result());
        }
        root.Unlock();
        user.Finish();
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("Apps"));
    }
}

// Processes that take and release the lock over and over, racing on the
// making, locking and removing of one file, are never inside together.
TEST_F(FolderLockTest, ProcessesRacingForTheLockAreNeverInsideTogether)
{
    const std::string folder = fTemp.Path(), inside = fTemp.Path("inside");
    constexpr int kProcesses = 4, kRounds = 300;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = fork();
        if (child == 0) {
            int overlaps = 0;
            for (int round = 0; round < kRounds; ++round) {
                StFolderLock lock;
                int err;
                while ((err = lock.TryLock(folder.c_str())) == EWOULDBLOCK)
                    sched_yield();
                if (err != 0)
                    _exit(100);
                // Made exclusively: a second process inside finds it there.
                int fd = open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd < 0) {
                    ++overlaps;
                    continue;
                }
                close(fd);
                unlink(inside.c_str());
            }
            _exit(overlaps > 99 ? 99 : overlaps);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status));
    }
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List(""));
}

// Users who may change the folder, taking and releasing the lock over and
// over at once, each find it free or busy, never forbidden: the lock file
// never stands at its name with less access than its own. Root and a member
// of the group of a group-writable folder; two users in a sticky folder
// that anyone may write.
TEST_F(FolderLockTest, UsersRacingForTheLockFindItFreeOrBusyNeverForbidden)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to act as other users";
    ASSERT_EQ(0, chmod(fTemp.Path().c_str(), 0755));
    const test::UserIds root{0, 0, {}}, member = test::NobodyUser({4242}), other = test::NobodyUser(),
                        another{4243, 4243, {}};
    if (!test::UserCanReach(other, fTemp.Path()))
        GTEST_SKIP() << "another user cannot reach " << fTemp.Path();
    const std::string folder = fTemp.Path("Apps");
    struct Case {
        const char* what;
        mode_t mode;
        gid_t group;
        std::vector<test::UserIds> users;
    } cases[] = {
        {"group-writable, root and a member", 02775, 4242, {root, member, root, member}},
        {"sticky, world-writable, two users", 01777, 0, {other, another, other, another}},
    };
    constexpr int kRounds = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeAppsFolder(c.mode, c.group);
        std::vector<std::unique_ptr<test::StUserChild>> runs;
        for (const test::UserIds& user : c.users) {
            runs.push_back(std::make_unique<test::StUserChild>(user, [&] {
                for (int round = 0; round < kRounds; ++round) {
                    StFolderLock lock;
                    int err = lock.TryLock(folder.c_str());
                    if (err != 0 && err != EWOULDBLOCK)
                        return err;
                }
                return 0;
            }));
        }
        for (auto& run : runs)
            EXPECT_EQ(0, run->Result()) << strerror(run->Result());
        // Each child holds the pipes of those made before it: the last ends first.
        while (!runs.empty())
            runs.pop_back();
        // Nothing is left but, in the sticky folder, a file a user took over
        // from the other and could not remove.
        for (const std::string& name : fTemp.List("Apps"))
            EXPECT_TRUE(c.mode == 01777 && name == kLockName) << name;
    }
}

// A lock file that an earlier version left narrower than its folder calls
// for (a run stopped between making it and opening it up): while it is
// young, or held, others find the folder busy; after that it is a leftover,
// which a user who may remove it clears, and which its owner, holding it,
// opens up.
TEST_F(FolderLockTest, ANarrowFileOfAnEarlierVersionKeepsNobodyOutForEver)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to act as other users";
    ASSERT_EQ(0, chmod(fTemp.Path().c_str(), 0755));
    const test::UserIds member = test::NobodyUser({4242}), other = test::NobodyUser(), another{4243, 4243, {}};
    if (!test::UserCanReach(other, fTemp.Path()))
        GTEST_SKIP() << "another user cannot reach " << fTemp.Path();
    const std::string folder = fTemp.Path("Apps"), file = folder + "/" + kLockName;
    auto tryLock = [&](const test::UserIds& user) {
        test::StUserChild run(user, [&] {
            StFolderLock lock;
            return lock.TryLock(folder.c_str());
        });
        return run.Result();
    };
    {
        SCOPED_TRACE("group-writable, root's file");
        MakeAppsFolder(02775, 4242);
        ASSERT_TRUE(fTemp.WriteFile("Apps/" + std::string(kLockName), "", 0600));
        EXPECT_EQ(EWOULDBLOCK, tryLock(member));
        sleep(3);
        // Held by a run of the earlier version: busy.
        int held = open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));
        EXPECT_EQ(EWOULDBLOCK, tryLock(member));
        close(held);
        // Left: the member clears it and takes the lock.
        EXPECT_EQ(0, tryLock(member));
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("Apps"));
    }
    {
        SCOPED_TRACE("sticky, another user's file");
        MakeAppsFolder(01777, 0);
        test::StUserChild left(other, [&] {
            int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return fd < 0 ? errno : close(fd);
        });
        ASSERT_EQ(0, left.Result());
        sleep(3);
        // The other user may not remove it; its owner, holding it, opens it
        // up, and the other finds it busy, then free.
        EXPECT_EQ(EACCES, tryLock(another));
        test::StUserChild owner(other, [&] {
            static StFolderLock lock;
            return lock.TryLock(folder.c_str());
        });
        ASSERT_EQ(0, owner.Result());
        struct stat st;
        ASSERT_EQ(0, lstat(file.c_str(), &st));
        // Others may read and write it; the group is not the folder's.
        EXPECT_EQ(0606, st.st_mode & 07777);
        EXPECT_EQ(EWOULDBLOCK, tryLock(another));
        owner.Finish();
        EXPECT_EQ(0, tryLock(another));
    }
}

// A run stopped before its lock file took the name leaves it under its
// private name; the next holder removes it, and leaves those of runs that
// still go on.
TEST_F(FolderLockTest, APrivateFileOfAStoppedRunIsRemovedByTheNextHolder)
{
    const std::string folder = fTemp.Path();
    pid_t child = fork();
    if (child == 0) {
        FaultSeam::ArmStop(FaultOperation::kRenameFlag, 1);
        StFolderLock lock;
        _exit(lock.TryLock(folder.c_str()));
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<std::string> left = fTemp.List("");
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(0u, left[0].find(".bkit-folder-lock-" + std::to_string(child) + "-")) << left[0];
    const std::string made = MarkedItemName(".bkit-folder-lock-");
    const std::string ofLive = ".bkit-folder-lock-1-0-0" + made.substr(made.rfind('-'));
    ASSERT_TRUE(fTemp.WriteFile(ofLive, ""));

    StFolderLock lock;
    ASSERT_EQ(0, lock.TryLock(folder.c_str()));
    lock.Unlock();
    EXPECT_EQ(std::vector<std::string>{ofLive}, fTemp.List(""));
}

}  // namespace
}  // namespace bkit
