// FolderLockTest.cpp - the lock of a folder: one holder at a time, only those who may change the folder, nothing left after.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <algorithm>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FolderLock.h"
#include "basekit/platform/filesafety/FolderLockAccess.h"
#include "basekit/platform/PosixError.h"
#include "files/CopyTestSupport.h"
#include "support/FuseImage.h"
#include "support/LockHeir.h"
#include "support/TempFolder.h"
#include "support/UserChild.h"

namespace bkit {
namespace {

constexpr const char* kLockName = StFolderLock::kLockFileName;

// The name of the owner of path, as the lock gives it.
std::string OwnerName(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "";
    const struct passwd* user = getpwuid(st.st_uid);
    return user != nullptr ? user->pw_name : std::to_string(st.st_uid);
}

// count ids, from 4300 upward, that the user database (groups: the group
// database) holds no entry for: an item of such an owner is named by its
// number, and a run of such a user is in no group but those it is given,
// whatever users and groups the machine has.
template <typename Id>
std::vector<Id> UnnamedIds(size_t count, bool groups)
{
    std::vector<Id> ids;
    for (Id id = 4300; ids.size() < count && id < 60000; ++id) {
        if ((groups ? static_cast<const void*>(getgrgid(id)) : static_cast<const void*>(getpwuid(id))) == nullptr)
            ids.push_back(id);
    }
    return ids;
}

// The result of a run of user that takes the lock of folder and lets go.
int TryLockAs(const test::UserIds& user, const std::string& folder)
{
    test::StUserChild run(user, [&] {
        StFolderLock lock;
        return lock.TryLock(folder.c_str());
    });
    return run.Result();
}

// Runs of the users that take and release the lock of folder over and over,
// all at once: each finds it free or busy, never anything else.
void RaceForTheLock(const std::string& folder, const std::vector<test::UserIds>& users, int rounds)
{
    std::vector<std::unique_ptr<test::StUserChild>> runs;
    for (const test::UserIds& user : users) {
        runs.push_back(std::make_unique<test::StUserChild>(user, [&] {
            for (int round = 0; round < rounds; ++round) {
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
}

class FolderLockTest : public test::TempFolderTest {
protected:
    void TearDown() override
    {
        FaultSeam::DisarmAll();
        platform::SetNetworkFileSystemForTesting(-1);
    }

    // Why user cannot take part in a test here, "" when they can: acting as
    // other users needs root, and user must reach the temporary folder,
    // which is opened to others for it.
    std::string WhyUserCannotTakePart(const test::UserIds& user)
    {
        if (geteuid() != 0)
            return "needs root, to act as other users";
        EXPECT_EQ(0, chmod(fTemp.Path().c_str(), 0755));
        if (!test::UserCanReach(user, fTemp.Path()))
            return "another user cannot reach " + fTemp.Path();
        return "";
    }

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

    // A failure putting the new file at its name (an I/O error) names the
    // folder and leaves nothing: the unnamed file goes with its descriptor.
    FaultSeam::Arm(FaultOperation::kLockFile, 1, EIO);
    EXPECT_EQ(EIO, first.TryLock(folder.c_str()));
    EXPECT_EQ(folder, first.FailedItem());
    EXPECT_FALSE(first.IsLocked());
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List(""));
    ASSERT_EQ(0, first.TryLock(folder.c_str()));
    first.Unlock();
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
// left as it is, with its owner and group.
TEST_F(FolderLockTest, AnItemInTheWayIsNamedAndLeftAlone)
{
    fTemp.MakeFolder("Apps");
    fTemp.WriteFile("elsewhere", "kept");
    // An owner and group without names: they are shown by number.
    const uid_t owner = UnnamedIds<uid_t>(1, false).at(0);
    const gid_t group = UnnamedIds<gid_t>(1, true).at(0);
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
        // Another user's item: its owner, not the folder's, is whom to ask.
        ASSERT_EQ(0, lchown(item.c_str(), owner, group));
        StFolderLock lock;
        EXPECT_EQ(c.err, lock.TryLock(fTemp.Path("Apps").c_str()));
        EXPECT_EQ(item, lock.FailedItem());
        EXPECT_EQ(std::to_string(owner), lock.FailedOwnerName());
        EXPECT_EQ(std::to_string(group), lock.FailedGroupName());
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
    const test::UserIds member = test::NobodyUser({4242}), other = test::NobodyUser();
    if (const std::string why = WhyUserCannotTakePart(other); !why.empty())
        GTEST_SKIP() << why;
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

// Where the kernel refuses flock of the lock file (ENOSYS or EOPNOTSUPP of a
// mount that takes no locks, ENOLCK of a system out of locks; the seam
// here), there is no other road: the run is refused with ENOLCK, naming the
// lock file and saying why, and the file it made goes. A network file
// system's refusal is its lock manager's, whatever the errno.
TEST_F(FolderLockTest, WhereTheKernelRefusesFlockTheLockIsRefusedSayingWhy)
{
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    const std::string folder = fTemp.Path("Apps");
    struct Case {
        const char* what;
        int flockError;
        int network;
        StFolderLock::Refusal refusal;
    } cases[] = {
        {"a mount without flock (ENOSYS)", ENOSYS, 0, StFolderLock::Refusal::kNotSupported},
        {"a mount without flock (EOPNOTSUPP)", EOPNOTSUPP, 0, StFolderLock::Refusal::kNotSupported},
        {"out of locks", ENOLCK, 0, StFolderLock::Refusal::kNoLocks},
        {"a network mount out of locks", ENOLCK, 1, StFolderLock::Refusal::kNetworkMount},
        {"a network mount without flock", ENOSYS, 1, StFolderLock::Refusal::kNetworkMount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultSeam::ArmAlways(FaultOperation::kLock, c.flockError);
        platform::SetNetworkFileSystemForTesting(c.network);
        StFolderLock lock;
        EXPECT_EQ(ENOLCK, lock.TryLock(folder.c_str()));
        EXPECT_EQ(c.refusal, lock.LocksRefused());
        EXPECT_FALSE(lock.IsLocked());
        EXPECT_EQ(folder + "/" + kLockName, lock.FailedItem());
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("Apps"));
        FaultSeam::DisarmAll();
        // The next run, where locks are given, takes it.
        ASSERT_EQ(0, lock.TryLock(folder.c_str()));
        EXPECT_EQ(StFolderLock::Refusal::kNone, lock.LocksRefused());
        lock.Unlock();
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
// never stands at its name with less access than it is about to have
// (made unnamed here; on a bindfs mount, which refuses unnamed files, made
// at its name and busy to the others until it is opened up). Root and a
// member of the group of a group-writable folder; two users in a sticky
// folder that anyone may write.
TEST_F(FolderLockTest, UsersRacingForTheLockFindItFreeOrBusyNeverForbidden)
{
    const test::UserIds root{0, 0, {}}, member = test::NobodyUser({4242}), other = test::NobodyUser(),
                        another{4243, 4243, {}};
    if (const std::string why = WhyUserCannotTakePart(other); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(fTemp.MakeFolder("beneath", 0755));
    test::StBindfs bound(fTemp.Path("beneath"), fTemp.Path("bound"));
    if (!bound.IsMounted())
        std::cout << "not tried on bindfs: " << bound.WhyNot() << "\n";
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
    for (const char* where : {"Apps", "bound/Apps"}) {
        if (std::string(where) != "Apps" && !bound.IsMounted())
            continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(where) + ", " + c.what);
            const std::string folder = fTemp.Path(where);
            test::TempFolder::RemoveTree(folder);
            ASSERT_TRUE(fTemp.MakeFolder(where));
            ASSERT_EQ(0, chown(folder.c_str(), 0, c.group));
            ASSERT_EQ(0, chmod(folder.c_str(), c.mode));
            RaceForTheLock(folder, c.users, kRounds);
            // Nothing is left but, in the sticky folder, a file a user took
            // over from the other and could not remove.
            for (const std::string& name : fTemp.List(where))
                EXPECT_TRUE(c.mode == 01777 && name == kLockName) << name;
        }
    }
}

// A lock file narrower than its folder calls for (a run stopped between
// making it at its name, where unnamed files or links are refused, and
// opening it up; or someone's): while it is young, those who cannot open it
// find the folder busy, and while the kernel's table shows it held; else
// they are refused, naming the file and its owner, whom to ask, and it is
// never changed nor removed by them. Its owner's run, and root's, lock it as
// it is and remove it when they let go.
TEST_F(FolderLockTest, ANarrowFileIsBusyWhileYoungThenNamesWhomToAsk)
{
    const test::UserIds member = test::NobodyUser({4242}), other = test::NobodyUser(), another{4243, 4243, {}};
    if (const std::string why = WhyUserCannotTakePart(other); !why.empty())
        GTEST_SKIP() << why;
    const std::string folder = fTemp.Path("Apps"), file = folder + "/" + kLockName;
    auto refusedNaming = [&](const test::UserIds& user, const std::string& owner) {
        test::StUserChild run(user, [&] {
            StFolderLock lock;
            int err = lock.TryLock(folder.c_str());
            return err == EACCES && lock.FailedItem() == file && lock.FailedOwnerName() == owner ? 0 : 1;
        });
        return run.Result() == 0;
    };
    struct Case {
        const char* what;
        mode_t folderMode;
        gid_t folderGroup;
        test::UserIds maker, refused;
    } cases[] = {
        {"group-writable, root's file, a member", 02775, 4242, {0, 0, {}}, member},
        {"sticky, another user's file", 01777, 0, other, another},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeAppsFolder(c.folderMode, c.folderGroup);
        test::StUserChild left(c.maker, [&] {
            int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return fd < 0 ? errno : close(fd);
        });
        ASSERT_EQ(0, left.Result());
        struct stat made;
        ASSERT_EQ(0, lstat(file.c_str(), &made));
        EXPECT_EQ(EWOULDBLOCK, TryLockAs(c.refused, folder));
        sleep(3);
        EXPECT_TRUE(refusedNaming(c.refused, OwnerName(file)));
        struct stat st;
        ASSERT_EQ(0, lstat(file.c_str(), &st));
        EXPECT_EQ(made.st_ino, st.st_ino);
        EXPECT_EQ(0600u, st.st_mode & 07777);
        // Its owner holds it as it is, and the other finds it busy.
        test::StUserChild owner(c.maker, [&] {
            static StFolderLock lock;
            return lock.TryLock(folder.c_str());
        });
        ASSERT_EQ(0, owner.Result());
        ASSERT_EQ(0, lstat(file.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_EQ(EWOULDBLOCK, TryLockAs(c.refused, folder));
        owner.Finish();
        // Its owner's run ended without letting go: its next run takes it
        // over and removes it, and the other's run makes its own.
        EXPECT_EQ(0, TryLockAs(c.maker, folder));
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("Apps"));
        EXPECT_EQ(0, TryLockAs(c.refused, folder));
        for (const std::string& name : fTemp.List("Apps"))
            EXPECT_TRUE(c.folderMode == 01777 && name == kLockName) << name;
    }
}

// A run stopped at any step of taking the lock leaves nothing but, at most,
// the lock file: before the link, the unnamed file goes with the process;
// after it, the file stays for the next run, which takes it over and
// removes it.
TEST_F(FolderLockTest, AStopAtAnyStepLeavesNothingButTheLockFile)
{
    const std::string folder = fTemp.Path();
    struct Case {
        const char* what;
        FaultOperation at;
        std::vector<std::string> left;
    } cases[] = {
        {"stopped before the link", FaultOperation::kLockFile, {}},
        {"stopped before the flock", FaultOperation::kLock, {kLockName}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t child = fork();
        if (child == 0) {
            FaultSeam::ArmStop(c.at, 1);
            StFolderLock lock;
            _exit(lock.TryLock(folder.c_str()));
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(c.left, fTemp.List(""));
        StFolderLock lock;
        ASSERT_EQ(0, lock.TryLock(folder.c_str()));
        lock.Unlock();
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List(""));
    }
}

// Whatever regular file stands at the lock's name is used as it is: a hard
// link of another's file (a member of a group may link a file of the group's
// that it may read and write), or a narrow file of an earlier version. Root's
// run locks it and lets go, and leaves its owner, group, mode and content.
TEST_F(FolderLockTest, AFileFoundAtTheLocksNameIsNeverChanged)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give files to other users";
    const std::string folder = fTemp.Path("Apps"), file = folder + "/" + kLockName;
    struct Case {
        const char* what;
        mode_t folderMode;
        gid_t folderGroup;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool linked;  // a hard link of a file outside the folder
    } cases[] = {
        {"link of a group's file, sticky folder", 01777, 0, 0, 4242, 0660, true},
        {"link of root's own file, sticky folder", 01777, 0, 0, 0, 0600, true},
        {"link of a group's file, group-writable folder", 02775, 4242, 0, 4242, 0640, true},
        {"another user's narrow file, sticky folder", 01777, 0, 4243, 4243, 0600, false},
        {"root's narrow file, group-writable folder", 02775, 4242, 0, 0, 0600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeAppsFolder(c.folderMode, c.folderGroup);
        const std::string original = c.linked ? fTemp.Path("secret") : file;
        unlink(original.c_str());
        ASSERT_TRUE(fTemp.WriteFile(c.linked ? "secret" : "Apps/" + std::string(kLockName), "kept", c.mode));
        ASSERT_EQ(0, chown(original.c_str(), c.owner, c.group));
        ASSERT_EQ(0, chmod(original.c_str(), c.mode));
        if (c.linked) {
            ASSERT_EQ(0, link(original.c_str(), file.c_str()));
        }

        StFolderLock lock;
        ASSERT_EQ(0, lock.TryLock(folder.c_str()));
        struct stat st;
        ASSERT_EQ(0, lstat(original.c_str(), &st));
        EXPECT_EQ(c.mode, st.st_mode & 07777);
        lock.Unlock();
        if (c.linked) {
            ASSERT_EQ(0, lstat(original.c_str(), &st)) << "only the name at the lock's place goes";
            EXPECT_EQ(c.mode, st.st_mode & 07777);
            EXPECT_EQ(c.owner, st.st_uid);
            EXPECT_EQ(c.group, st.st_gid);
            EXPECT_EQ("kept", fTemp.ReadFile("secret"));
            EXPECT_EQ(1u, st.st_nlink);
        }
    }
}

// In every combination of the folder's owner, group and mode and of the
// users' groups, two users who may change the folder find its lock free or
// busy, never forbidden, whichever of them made the file (and whether that
// run let go or was stopped holding it); a user who may not change it is
// refused, and can open no file of theirs to lock. Then both race for it.
TEST_F(FolderLockTest, WhoeverMayChangeTheFolderFindsTheLockFreeOrBusy)
{
    // Users and groups no database names, whose groups are only those given
    // here: users kA, kB and kC; kShared a primary group two users share,
    // kGroup the folder's group, the others groups of their own.
    const std::vector<uid_t> users = UnnamedIds<uid_t>(3, false);
    const std::vector<gid_t> groups = UnnamedIds<gid_t>(5, true);
    ASSERT_EQ(3u, users.size());
    ASSERT_EQ(5u, groups.size());
    const uid_t kA = users[0], kB = users[1], kC = users[2];
    const gid_t kShared = groups[0], kGroup = groups[1];
    if (const std::string why = WhyUserCannotTakePart({kA, kShared, {}}); !why.empty())
        GTEST_SKIP() << why;
    const test::UserIds sharingA{kA, kShared, {}}, sharingB{kB, kShared, {}}, memberA{kA, groups[2], {kGroup}},
        memberB{kB, groups[3], {kGroup}}, primaryB{kB, kGroup, {}}, outsider{kC, groups[4], {}},
        outsiderSharing{kC, kShared, {}}, root{0, 0, {}};
    const std::string folder = fTemp.Path("Apps"), file = folder + "/" + kLockName;
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;
        gid_t group;
        test::UserIds a, b;
        std::vector<test::UserIds> outsiders;  // who may not change the folder
    } cases[] = {
        {"1777 root's, two users sharing a primary group", 01777, 0, 0, sharingA, sharingB, {}},
        {"0777 root's, two users sharing a primary group", 0777, 0, 0, sharingA, sharingB, {}},
        {"1777 a user's, of a group neither is in", 01777, kA, kGroup, sharingA, sharingB, {}},
        {"0775 of an owner outside its group, and a member", 0775, kA, kGroup, sharingA, memberB, {outsider}},
        {"0775 of an owner outside its group, and a member by primary group", 0775, kA, kGroup, sharingA, primaryB,
         {outsider, outsiderSharing}},
        {"0775 of an owner inside its group, and a member", 0775, kA, kGroup, memberA, memberB, {outsider}},
        {"0770 root's, two members", 0770, 0, kGroup, memberA, primaryB, {outsider}},
        {"2775 root's, two members", 02775, 0, kGroup, memberA, memberB, {outsider}},
        {"1770 root's, two members sharing another primary group", 01770, 0, kGroup,
         {kA, kShared, {kGroup}}, {kB, kShared, {kGroup}}, {outsiderSharing}},
        {"0755 of a user, and root", 0755, kA, kGroup, sharingA, root, {memberB, outsider}},
        {"0775 root's, a member and root", 0775, 0, kGroup, memberA, root, {outsider, sharingB}},
    };
    auto tryLock = [&](const test::UserIds& user) { return TryLockAs(user, folder); };
    for (const Case& c : cases) {
        for (bool reversed : {false, true}) {
            const test::UserIds& first = reversed ? c.b : c.a;
            const test::UserIds& second = reversed ? c.a : c.b;
            SCOPED_TRACE(std::string(c.what) + (reversed ? ", the second user first" : ""));
            MakeAppsFolder(c.mode, c.group);
            ASSERT_EQ(0, chown(folder.c_str(), c.owner, c.group));
            ASSERT_EQ(0, chmod(folder.c_str(), c.mode));
            {
                test::StUserChild holder(first, [&] {
                    static StFolderLock lock;
                    return lock.TryLock(folder.c_str());
                });
                ASSERT_EQ(0, holder.Result());
                EXPECT_EQ(EWOULDBLOCK, tryLock(second)) << strerror(tryLock(second));
                for (const test::UserIds& user : c.outsiders) {
                    test::StUserChild refused(user, [&] {
                        StFolderLock lock;
                        int err = lock.TryLock(folder.c_str());
                        if (err != EACCES || lock.FailedItem() != folder)
                            return 1;
                        return open(file.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 2;
                    });
                    EXPECT_EQ(0, refused.Result()) << "user " << user.uid;
                }
            }
            // The holder was stopped without letting go: its file stays, and
            // the other takes it over and lets go.
            EXPECT_EQ(0, tryLock(second));
            EXPECT_EQ(0, tryLock(first));
        }
        // Both at once, over and over.
        SCOPED_TRACE(c.what);
        RaceForTheLock(folder, {c.a, c.b, c.a, c.b}, 200);
    }
}

// Runs task in a child with mounts of its own and, when asked, a pid
// namespace and a /proc of its own, where the kernel's table of locks lists
// only that namespace's locks: the task's result (0 to 254), or -1 when no
// such child can be made here.
int RunWithOwnMounts(bool ownPidSpace, const std::function<int()>& task)
{
    pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS | (ownPidSpace ? CLONE_NEWPID : 0)) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(255);
        pid_t inner = fork();
        if (inner == 0) {
            if (ownPidSpace && mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                _exit(255);
            _exit(task());
        }
        int status = 0;
        _exit(inner > 0 && waitpid(inner, &status, 0) == inner && WIFEXITED(status) ? WEXITSTATUS(status) : 255);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

// A run that finds the lock busy names who holds it: the holder's pid,
// program and user, as the kernel's table of locks and /proc show them; where
// they show none (a holder outside the run's pid namespace), the lock file's
// owner, which may not be the holder.
TEST_F(FolderLockTest, ABusyLockNamesItsHolder)
{
    const test::UserIds root{0, 0, {}}, other = test::NobodyUser();
    if (const std::string why = WhyUserCannotTakePart(other); !why.empty())
        GTEST_SKIP() << why;
    const std::string folder = fTemp.Path("Apps"), file = folder + "/" + kLockName;
    auto nameOf = [](uid_t uid) {
        const struct passwd* user = getpwuid(uid);
        return user != nullptr ? std::string(user->pw_name) : std::to_string(uid);
    };
    for (const test::UserIds& user : {root, other}) {
        SCOPED_TRACE("a run of " + nameOf(user.uid));
        MakeAppsFolder(01777, 0);
        int told[2];
        ASSERT_EQ(0, pipe2(told, O_CLOEXEC));
        // The holder, under a program name of its own, tells its pid.
        test::StUserChild holder(user, [&] {
            static StFolderLock lock;
            const pid_t self = getpid();
            if (prctl(PR_SET_NAME, "lock-holder") != 0 || write(told[1], &self, sizeof(self)) != sizeof(self))
                return 254;
            return lock.TryLock(folder.c_str());
        });
        close(told[1]);
        pid_t pid = 0;
        ASSERT_EQ(static_cast<ssize_t>(sizeof(pid)), read(told[0], &pid, sizeof(pid)));
        close(told[0]);
        ASSERT_EQ(0, holder.Result());

        StFolderLock lock;
        EXPECT_EQ(EWOULDBLOCK, lock.TryLock(folder.c_str()));
        EXPECT_EQ(pid, lock.HolderPid());
        EXPECT_EQ("lock-holder", lock.HolderProgram());
        EXPECT_EQ(nameOf(user.uid), lock.HolderUserName());
        EXPECT_EQ(file, lock.FailedItem());

        // Seen from a pid namespace of its own, whose table lists only its
        // own processes' locks, the holder is not known: the file's owner is
        // named instead.
        const int unknown = RunWithOwnMounts(true, [&] {
            StFolderLock inside;
            if (inside.TryLock(folder.c_str()) != EWOULDBLOCK)
                return 1;
            return inside.HolderPid() == 0 && inside.FailedItem() == file &&
                           inside.FailedOwnerName() == nameOf(user.uid)
                       ? 0
                       : 2;
        });
        if (unknown < 0)
            std::cout << "no pid namespace can be made here: a holder that cannot be known is not tried\n";
        else
            EXPECT_EQ(0, unknown);
        holder.Finish();
    }
}

// On a file system that takes no access lists (ramfs here, as NFS and
// others), a user who could make a lock file only with one is refused, naming
// the folder's owner and group, and leaves nothing; where the bits suffice
// (two users sharing a primary group in a sticky folder), the lock is taken.
TEST_F(FolderLockTest, WhereAnAccessListIsNeededAndRefusedTheRefusalSaysWhomToAsk)
{
    // Users and groups no database names: the folder's owner (kOwner, of
    // primary group kShared, outside the folder's group kGroup) is let in by
    // no group bits, and is named by its number.
    const std::vector<uid_t> users = UnnamedIds<uid_t>(3, false);
    const std::vector<gid_t> groups = UnnamedIds<gid_t>(3, true);
    ASSERT_EQ(3u, users.size());
    ASSERT_EQ(3u, groups.size());
    const uid_t kOwner = users[0];
    const gid_t kShared = groups[0], kGroup = groups[1];
    if (const std::string why = WhyUserCannotTakePart({kOwner, kShared, {}}); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(fTemp.MakeFolder("ram"));
    const std::string ram = fTemp.Path("ram"), folder = ram + "/Apps";
    const test::UserIds owner{kOwner, kShared, {}}, member{users[1], groups[2], {kGroup}},
        sharing{users[2], kShared, {}};
    // A known user whose own group the folder has: the group bits let the
    // owner in, so no access list is needed.
    const test::UserIds known = test::NobodyUser();
    struct Case {
        const char* what;
        mode_t mode;
        test::UserIds user;
        int err;
        uid_t folderOwner;
        gid_t folderGroup;
    } cases[] = {
        {"0775 of an owner outside its group: the owner", 0775, owner, ENOTSUP, kOwner, kGroup},
        {"0775 of an owner outside its group: a member", 0775, member, ENOTSUP, kOwner, kGroup},
        {"1777: a user sharing the owner's primary group", 01777, sharing, 0, kOwner, kGroup},
        {"0775 of an owner outside its group: root", 0775, {0, 0, {}}, 0, kOwner, kGroup},
        {"0775 of an owner inside its group: a member", 0775, {users[1], groups[2], {known.gid}}, 0, known.uid,
         known.gid},
    };
    int result = RunWithOwnMounts(false, [&] {
        if (mount("ramfs", ram.c_str(), "ramfs", 0, "mode=0755") != 0)
            return 254;
        int failed = 0;
        for (const Case& c : cases) {
            ++failed;
            if (mkdir(folder.c_str(), 0700) != 0 || chown(folder.c_str(), c.folderOwner, c.folderGroup) != 0 ||
                chmod(folder.c_str(), c.mode) != 0)
                return 100 + failed;
            test::StUserChild run(c.user, [&] {
                StFolderLock lock;
                int err = lock.TryLock(folder.c_str());
                if (err != c.err)
                    return 1;
                if (err != 0)
                    return lock.FailedItem() == folder && lock.FailedOwnerName() == std::to_string(kOwner) &&
                                   lock.FailedGroupName() == std::to_string(kGroup)
                               ? 0
                               : 2;
                return 0;
            });
            if (run.Result() != 0)
                return failed * 10 + run.Result();
            run.Finish();
            if (rmdir(folder.c_str()) != 0)  // nothing left in it
                return 200 + failed;
        }
        return 0;
    });
    if (result < 0)
        GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(0, result) << "case " << result / 10 << ", failure " << result % 10;
}

// A holder that ended without letting go, its lock kept by a child that
// inherited it, is named by that child: the pid the kernel's table gives is
// gone, and the child is found through the processes' open files, by root
// as by the child's own user.
TEST_F(FolderLockTest, AChildThatInheritedTheLockIsNamedAsItsHolder)
{
    const test::UserIds root{0, 0, {}}, other = test::NobodyUser();
    if (const std::string why = WhyUserCannotTakePart(other); !why.empty())
        GTEST_SKIP() << why;
    const std::string folder = fTemp.Path("Apps");
    struct Case {
        const char* what;
        test::UserIds user;  // the holder's
        test::UserIds asker;
    } cases[] = {
        {"root's, asked by root", root, root},
        {"another user's, asked by root", other, root},
        {"another user's, asked by that user", other, other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeAppsFolder(01777, 0);
        test::StLockHeir heir(c.user, folder);
        ASSERT_LT(0, heir.Pid()) << heir.Pid();
        test::StUserChild asker(c.asker, [&] {
            StFolderLock lock;
            if (lock.TryLock(folder.c_str()) != EWOULDBLOCK)
                return 1;
            if (lock.HolderPid() != heir.Pid())
                return 2;
            return lock.HolderProgram() == test::StLockHeir::kProgram ? 0 : 3;
        });
        EXPECT_EQ(0, asker.Result());
    }
}

// A holder is told when its lock file no longer stands at its name: removed
// from the folder, or replaced there, also when another run took the lock
// through a new file since.
TEST_F(FolderLockTest, AHolderWhoseLockFileWentIsToldSo)
{
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    const std::string folder = fTemp.Path("Apps"), lockFile = folder + "/" + kLockName;
    struct Case {
        const char* what;
        std::function<void()> take;
        bool another;  // another run may take the lock afterwards
    } cases[] = {
        {"removed from the folder", [&] { unlink(lockFile.c_str()); }, true},
        {"replaced in the folder",
         [&] {
             fTemp.WriteFile("other", "");
             rename(fTemp.Path("other").c_str(), lockFile.c_str());
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StFolderLock holder;
        EXPECT_EQ(EBADF, holder.StillHeld());
        ASSERT_EQ(0, holder.TryLock(folder.c_str()));
        EXPECT_EQ(0, holder.StillHeld());
        c.take();
        EXPECT_NE(0, holder.StillHeld());
        if (c.another) {
            StFolderLock next;
            EXPECT_EQ(0, next.TryLock(folder.c_str()));
            EXPECT_NE(0, holder.StillHeld());
        }
        holder.Unlock();
        unlink(lockFile.c_str());
    }
}

// On real FUSE mounts whose programs have no lock of their own (FAT and
// exFAT, which keep no owners or modes and refuse unnamed files and links;
// bindfs, which keeps owners and modes but refuses unnamed files), the
// kernel's local lock serves: the lock is taken, keeps a second holder out,
// in this process or another, and leaves nothing beside the folder's items
// after it is released (bindfs: no work folder either). A run whose flock
// the kernel refuses there (the seam) is refused and leaves nothing.
TEST_F(FolderLockTest, OnFuseMountsTheKernelsLockServesAndLeavesNothing)
{
    ASSERT_TRUE(fTemp.MakeFolder("beneath"));
    ASSERT_TRUE(fTemp.WriteFile("beneath/App", "kept"));
    test::StFuseImage fat(fTemp.Path(), "fat", test::StFuseImage::Kind::kFat);
    test::StFuseImage exfat(fTemp.Path(), "exfat", test::StFuseImage::Kind::kExfat);
    test::StBindfs bound(fTemp.Path("beneath"), fTemp.Path("bound"));
    struct Mount {
        const char* what;
        bool mounted;
        std::string why, path;
    } mounts[] = {
        {"fusefat", fat.IsMounted(), fat.WhyNot(), fat.Path()},
        {"exFAT", exfat.IsMounted(), exfat.WhyNot(), exfat.Path()},
        {"bindfs", bound.IsMounted(), bound.WhyNot(), bound.Path()},
    };
    int tried = 0;
    for (const Mount& m : mounts) {
        SCOPED_TRACE(m.what);
        if (!m.mounted) {
            std::cout << "not tried on " << m.what << ": " << m.why << "\n";
            continue;
        }
        ++tried;
        const std::string folder = m.path;
        ASSERT_TRUE(fTemp.WriteFile(folder.substr(fTemp.Path().size() + 1) + "/App", "kept"));
        const std::vector<std::string> before = fTemp.List(folder.substr(fTemp.Path().size() + 1));
        auto items = [&] { return fTemp.List(folder.substr(fTemp.Path().size() + 1)); };
        for (int round = 0; round < 3; ++round) {
            StFolderLock first, second;
            ASSERT_EQ(0, first.TryLock(folder.c_str())) << strerror(first.TryLock(folder.c_str()));
            EXPECT_EQ(0, first.StillHeld());
            EXPECT_EQ(EWOULDBLOCK, second.TryLock(folder.c_str()));
            pid_t child = fork();
            if (child == 0) {
                StFolderLock lock;
                _exit(lock.TryLock(folder.c_str()));
            }
            int status = 0;
            ASSERT_EQ(child, waitpid(child, &status, 0));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EWOULDBLOCK) << status;
            first.Unlock();
            EXPECT_EQ(before, items());
        }
        for (int refusal : {ENOSYS, ENOLCK}) {
            SCOPED_TRACE(strerror(refusal));
            FaultSeam::ArmAlways(FaultOperation::kLock, refusal);
            StFolderLock lock;
            EXPECT_EQ(ENOLCK, lock.TryLock(folder.c_str()));
            FaultSeam::DisarmAll();
            EXPECT_EQ(before, items());
        }
    }
    // What bindfs showed is what lies beneath: nothing but the file.
    EXPECT_EQ(std::vector<std::string>{"App"}, fTemp.List("beneath"));
    if (tried == 0)
        GTEST_SKIP() << "no FUSE mount can be made here";
}

}  // namespace
}  // namespace bkit
