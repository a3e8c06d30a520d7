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
#include "basekit/platform/filesafety/PrivateFolder.h"
#include "basekit/platform/filesafety/WorkFolder.h"
#include "files/CopyTestSupport.h"
#include "support/FuseImage.h"
#include "support/LeftoverRecords.h"
#include "support/EarlyClearing.h"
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
        platform::SetLockTableCompleteForTesting(-1);
        platform::SetNetworkFileSystemForTesting(-1);
        StFolderLock::SetRuntimeBaseForTesting(nullptr);
    }

    // Makes "run" anew, root's and 0755, as the folder that stands for /run,
    // with the runtime folder of user (owner uid) there in the given state:
    // "run" itself for root, "run/user/<uid>" for another user, left out
    // where mode is 0. Its path.
    std::string MakeRuntimeFolder(uid_t user, mode_t mode, uid_t owner)
    {
        const std::string base = fTemp.Path("run");
        test::TempFolder::RemoveTree(base);
        EXPECT_TRUE(fTemp.MakeFolder("run", 0755));
        StFolderLock::SetRuntimeBaseForTesting(base.c_str());
        const std::string runtime = user == 0 ? base : base + "/user/" + std::to_string(user);
        if (user != 0) {
            EXPECT_TRUE(fTemp.MakeFolder("run/user", 0755));
        }
        if (mode != 0) {
            EXPECT_TRUE(user == 0 || fTemp.MakeFolder("run/user/" + std::to_string(user)));
            EXPECT_EQ(0, chown(runtime.c_str(), owner, 0));
            EXPECT_EQ(0, chmod(runtime.c_str(), mode));
        }
        return runtime;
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

// Where the folder's mount refuses flock (with ENOSYS or EOPNOTSUPP; the
// seam here), the lock is a file named by the folder's device and inode in
// the user's runtime folder: it keeps two holders apart, in one process or
// two, and leaves nothing in the folder. On a network mount, where flock
// answers ENOLCK, and where the runtime folder's flock is refused too, the
// run is refused, saying why, and leaves nothing in either folder.
TEST_F(FolderLockTest, WhereTheMountRefusesFlockTheRuntimeFolderHoldsTheLock)
{
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    const std::string folder = fTemp.Path("Apps");
    const std::string runtime = MakeRuntimeFolder(geteuid(), geteuid() == 0 ? 0755 : 0700, geteuid());
    auto leftInRuntime = [&] {
        std::vector<std::string> items;
        for (const std::string& name : fTemp.List(runtime.substr(fTemp.Path().size() + 1))) {
            if (name != "user")
                items.push_back(name);
        }
        return items;
    };
    struct stat st;
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    for (int refusal : {ENOSYS, EOPNOTSUPP}) {
        SCOPED_TRACE(strerror(refusal));
        FaultSeam::ArmAlways(FaultOperation::kLock, refusal);
        StFolderLock first, second;
        ASSERT_EQ(0, first.TryLock(folder.c_str()));
        const std::string file = first.RuntimeLockFile();
        EXPECT_EQ(runtime + "/", file.substr(0, runtime.size() + 1));
        EXPECT_NE(std::string::npos, file.find(":" + std::to_string(st.st_ino)));
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("Apps"));
        pid_t child = fork();
        if (child == 0) {
            StFolderLock lock;
            _exit(lock.TryLock(folder.c_str()));
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == EWOULDBLOCK) << status;
        EXPECT_EQ(EWOULDBLOCK, second.TryLock(folder.c_str()));
        EXPECT_EQ(file, second.FailedItem());
        EXPECT_EQ(getpid(), second.HolderPid());
        first.Unlock();
        EXPECT_EQ(std::vector<std::string>{}, leftInRuntime());
        ASSERT_EQ(0, second.TryLock(folder.c_str()));
        second.Unlock();
        EXPECT_EQ(std::vector<std::string>{}, leftInRuntime());
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("Apps"));
        FaultSeam::DisarmAll();
    }

    struct Case {
        const char* what;
        int flockError;
        int network;
        int runtimeError;  // of the runtime folder's flock
        StFolderLock::Refusal refusal;
    } cases[] = {
        {"flock answers ENOLCK", ENOLCK, 0, 0, StFolderLock::Refusal::kNoLocks},
        {"a network mount without flock", ENOSYS, 1, 0, StFolderLock::Refusal::kNetworkMount},
        {"a network mount out of locks", ENOLCK, 1, 0, StFolderLock::Refusal::kNoLocks},
        {"the runtime folder's flock answers ENOSYS too", ENOSYS, 0, ENOSYS, StFolderLock::Refusal::kNoLocks},
        {"the runtime folder's flock answers EOPNOTSUPP too", EOPNOTSUPP, 0, EOPNOTSUPP,
         StFolderLock::Refusal::kNoLocks},
        {"the runtime folder's flock answers ENOLCK", ENOSYS, 0, ENOLCK, StFolderLock::Refusal::kNoLocks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultSeam::ArmAlways(FaultOperation::kLock, c.flockError);
        if (c.runtimeError != 0)
            FaultSeam::ArmAlways(FaultOperation::kRuntimeLock, c.runtimeError);
        platform::SetNetworkFileSystemForTesting(c.network);
        StFolderLock lock;
        EXPECT_EQ(ENOLCK, lock.TryLock(folder.c_str()));
        EXPECT_EQ(c.refusal, lock.LocksRefused());
        EXPECT_FALSE(lock.IsLocked());
        if (c.runtimeError == 0)
            EXPECT_EQ(folder + "/" + kLockName, lock.FailedItem());
        else
            EXPECT_EQ(runtime + "/", lock.FailedItem().substr(0, runtime.size() + 1));
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("Apps"));
        EXPECT_EQ(std::vector<std::string>{}, leftInRuntime());
        FaultSeam::DisarmAll();
    }
}

// The runtime folder is fixed, never taken from the environment: /run for
// root, where nobody else may create; /run/user/<uid> for another user, when
// it is the user's own with mode 0700. Without one the run is refused,
// saying so, where the mount refuses flock, whatever XDG_RUNTIME_DIR names.
TEST_F(FolderLockTest, TheRuntimeFolderIsFixedAndMustBeTheUsersOwn)
{
    const test::UserIds user = test::NobodyUser(), root{0, 0, {}};
    if (const std::string why = WhyUserCannotTakePart(user); !why.empty())
        GTEST_SKIP() << why;
    MakeAppsFolder(01777, 0);
    const std::string folder = fTemp.Path("Apps");
    ASSERT_TRUE(fTemp.MakeFolder("xdg", 0700));
    ASSERT_EQ(0, chown(fTemp.Path("xdg").c_str(), user.uid, user.gid));
    struct Case {
        const char* what;
        test::UserIds user;
        mode_t mode;  // of its runtime folder; 0 for none
        uid_t owner;
        const char* variable;  // XDG_RUNTIME_DIR, under the temporary folder, or unset
        int err;
    } cases[] = {
        {"a user without one", user, 0, 0, nullptr, ENOLCK},
        {"a user without one, whose variable names a folder of its own", user, 0, 0, "xdg", ENOLCK},
        {"a user with another's", user, 0700, 0, nullptr, ENOLCK},
        {"a user with its own, that its group may change", user, 0770, user.uid, nullptr, ENOLCK},
        {"a user with its own, that others may read", user, 0755, user.uid, nullptr, ENOLCK},
        {"a user with its own", user, 0700, user.uid, nullptr, 0},
        {"a user with its own, whose variable names another", user, 0700, user.uid, "xdg", 0},
        {"root", root, 0755, 0, nullptr, 0},
        {"root, whose variable names a folder of its own", root, 0755, 0, "xdg", 0},
        {"root, with a folder others may change", root, 0777, 0, nullptr, ENOLCK},
        {"root, with another's", root, 0755, user.uid, nullptr, ENOLCK},
    };
    FaultSeam::ArmAlways(FaultOperation::kLock, ENOSYS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string runtime = MakeRuntimeFolder(c.user.uid, c.mode, c.owner);
        if (c.variable != nullptr) {
            ASSERT_EQ(0, chown(fTemp.Path(c.variable).c_str(), c.user.uid, c.user.gid));
        }
        test::StUserChild run(c.user, [&] {
            if (c.variable != nullptr)
                setenv("XDG_RUNTIME_DIR", fTemp.Path(c.variable).c_str(), 1);
            else
                unsetenv("XDG_RUNTIME_DIR");
            if (StFolderLock::RuntimeFolder() != runtime)
                return 1;
            StFolderLock lock;
            const int err = lock.TryLock(folder.c_str());
            if (err == 0)
                return lock.RuntimeLockFile().rfind(runtime + "/", 0) == 0 ? 0 : 2;
            return lock.LocksRefused() == StFolderLock::Refusal::kNoRuntimeFolder ? err : 3;
        });
        EXPECT_EQ(c.err, run.Result());
        run.Finish();
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("Apps"));
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("xdg"));
    }
}

// Two root runs on a folder whose mount refuses flock, one with
// XDG_RUNTIME_DIR naming a root folder of mode 0700 (a login session's) and
// one without it (sudo, cron), lock the one file in /run: never both at once.
TEST_F(FolderLockTest, RootRunsWithAndWithoutARuntimeVariableLockOneFile)
{
    struct stat run;
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, whose runtime folder is /run";
    if (stat("/run", &run) != 0 || run.st_uid != 0 || (run.st_mode & 022) != 0)
        GTEST_SKIP() << "/run is not a folder of root's that only root may change";
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    ASSERT_TRUE(fTemp.MakeFolder("session", 0700));
    const std::string folder = fTemp.Path("Apps"), session = fTemp.Path("session");
    const test::UserIds root{0, 0, {}};
    FaultSeam::ArmAlways(FaultOperation::kLock, ENOSYS);
    auto runWith = [&](const char* variable) {
        if (variable != nullptr)
            setenv("XDG_RUNTIME_DIR", variable, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    };
    for (bool sessionFirst : {true, false}) {
        SCOPED_TRACE(sessionFirst ? "the session's run first" : "the run without a session first");
        const char* first = sessionFirst ? session.c_str() : nullptr;
        const char* second = sessionFirst ? nullptr : session.c_str();
        test::StUserChild holder(root, [&] {
            runWith(first);
            static StFolderLock lock;
            const int err = lock.TryLock(folder.c_str());
            return err != 0 ? err : lock.RuntimeLockFile().rfind("/run/", 0) == 0 ? 0 : 254;
        });
        ASSERT_EQ(0, holder.Result());
        test::StUserChild other(root, [&] {
            runWith(second);
            StFolderLock lock;
            return lock.TryLock(folder.c_str());
        });
        EXPECT_EQ(EWOULDBLOCK, other.Result());
        other.Finish();
        holder.Finish();
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("session"));
    }
    // The holders' file went with them: the next run takes it over, then
    // nothing of this folder's stays in /run.
    StFolderLock lock;
    ASSERT_EQ(0, lock.TryLock(folder.c_str()));
    const std::string file = lock.RuntimeLockFile();
    lock.Unlock();
    EXPECT_NE(0, access(file.c_str(), F_OK));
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

// A run racing others finds the lock free or busy, never fails, also when
// the work folder it makes its file in is cleared away by holders, time
// after time, before its record stands: it starts again, and leaves nothing.
TEST_F(FolderLockTest, ARunWhoseWorkFolderAHolderClearsStartsAgain)
{
    StFileDescriptor dir(open(fTemp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.IsValid());
    test::EarlyClearing clearing{dir.Get(), 20};
    FaultSeam::ArmCall(FaultOperation::kPrivateMode, 1, test::ClearBeforeTheRecord, &clearing);
    StFolderLock lock;
    EXPECT_EQ(0, lock.TryLock(fTemp.Path().c_str())) << lock.FailedItem();
    EXPECT_EQ(0, clearing.left);
    EXPECT_TRUE(lock.IsLocked());
    lock.Unlock();
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List(""));
}

// Users who may change the folder, taking and releasing the lock over and
// over at once, each find it free or busy, never forbidden: the lock file
// never stands at its name with less access than its own. Root and a member
// of the group of a group-writable folder; two users in a sticky folder
// that anyone may write.
TEST_F(FolderLockTest, UsersRacingForTheLockFindItFreeOrBusyNeverForbidden)
{
    const test::UserIds root{0, 0, {}}, member = test::NobodyUser({4242}), other = test::NobodyUser(),
                        another{4243, 4243, {}};
    if (const std::string why = WhyUserCannotTakePart(other); !why.empty())
        GTEST_SKIP() << why;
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
        RaceForTheLock(folder, c.users, kRounds);
        // Nothing is left but, in the sticky folder, a file a user took over
        // from the other and could not remove.
        for (const std::string& name : fTemp.List("Apps"))
            EXPECT_TRUE(c.mode == 01777 && name == kLockName) << name;
    }
}

// A lock file that an earlier version left narrower than its folder calls
// for (a run stopped between making it and opening it up): while it is
// young, or held, others find the folder busy; after that it is a leftover,
// which a user who may remove it clears. Nobody opens it up: its owner,
// holding it, leaves its mode, and removes it when it lets go.
TEST_F(FolderLockTest, ANarrowFileOfAnEarlierVersionKeepsNobodyOutForEver)
{
    const test::UserIds member = test::NobodyUser({4242}), other = test::NobodyUser(), another{4243, 4243, {}};
    if (const std::string why = WhyUserCannotTakePart(other); !why.empty())
        GTEST_SKIP() << why;
    platform::SetLockTableCompleteForTesting(1);  // wherever the tests run
    const std::string folder = fTemp.Path("Apps"), file = folder + "/" + kLockName;
    auto tryLock = [&](const test::UserIds& user) { return TryLockAs(user, folder); };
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
        // The other user may not remove it: refused, naming it and its owner.
        test::StUserChild refused(another, [&] {
            StFolderLock lock;
            int err = lock.TryLock(folder.c_str());
            return err == EACCES && lock.FailedItem() == file && lock.FailedOwnerName() == OwnerName(file) ? 0 : 1;
        });
        EXPECT_EQ(0, refused.Result());
        // Its owner holds it as it is, and the other finds it busy.
        test::StUserChild owner(other, [&] {
            static StFolderLock lock;
            return lock.TryLock(folder.c_str());
        });
        ASSERT_EQ(0, owner.Result());
        struct stat st;
        ASSERT_EQ(0, lstat(file.c_str(), &st));
        EXPECT_EQ(0600, st.st_mode & 07777);
        EXPECT_EQ(EWOULDBLOCK, tryLock(another));
        // Its owner's next run lets go properly: the file goes, and the
        // other's run makes its own.
        owner.Finish();
        EXPECT_EQ(0, tryLock(other));
        EXPECT_EQ(0, tryLock(another));
    }
}

// A run stopped before its lock file took the name leaves it in its work
// folder, with the folder's record; the next holder clears that folder.
// An earlier version's private file goes too, when its record names it;
// files of private names that no record names stay.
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
    // The work folder, holding the file, the record that says whose, and
    // the file's own, which says the run made it.
    std::vector<std::string> left = fTemp.List("");
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(0u, left[0].find(kPrivateFolderPrefix)) << left[0];
    EXPECT_EQ((std::vector<std::string>{".bkit-record-item-lock", ".bkit-record-work", "lock"}), fTemp.List(left[0]));
    // An earlier version's private file with its record; files of private
    // names that no record names: one of a live process, and one of the
    // stopped process's that anybody may have renamed so.
    const std::string made = MarkedItemName(".bkit-folder-lock-");
    const std::string earlier = ".bkit-folder-lock-" + std::to_string(child) + "-1-0" + made.substr(made.rfind('-'));
    ASSERT_TRUE(fTemp.WriteFile(earlier, ""));
    ASSERT_EQ(0, chmod(fTemp.Path(earlier).c_str(), 0600));
    ASSERT_TRUE(test::WriteStoppedRecord(folder, ".bkit-record-9-9-0-0", kRecordLock, earlier, {earlier}));
    ASSERT_TRUE(test::ToEarlierMakerForm(fTemp.Path(".bkit-record-9-9-0-0")));
    const std::string ofLive = ".bkit-folder-lock-1-0-0" + made.substr(made.rfind('-'));
    const std::string renamed = ".bkit-folder-lock-" + std::to_string(child) + "-9-0" + made.substr(made.rfind('-'));
    ASSERT_TRUE(fTemp.WriteFile(ofLive, ""));
    ASSERT_TRUE(fTemp.WriteFile(renamed, "someone's"));

    StFolderLock lock;
    ASSERT_EQ(0, lock.TryLock(folder.c_str()));
    lock.Unlock();
    EXPECT_EQ((std::vector<std::string>{ofLive, renamed}), fTemp.List(""));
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

// A lock file this user cannot open, whose being held the kernel's table of
// locks cannot tell (a run in another pid namespace, or a network file
// system), is never removed, held or not: the run is refused, naming the
// file and its owner. Where the table can tell, a leftover still goes.
TEST_F(FolderLockTest, ALockFileWhoseHolderCannotBeKnownStays)
{
    const test::UserIds member = test::NobodyUser({4242});
    if (const std::string why = WhyUserCannotTakePart(member); !why.empty())
        GTEST_SKIP() << why;
    const std::string folder = fTemp.Path("Apps"), file = folder + "/" + kLockName;
    MakeAppsFolder(02775, 4242);
    // Root's file of an earlier version, which members cannot open.
    ASSERT_TRUE(fTemp.WriteFile("Apps/" + std::string(kLockName), "", 0600));
    sleep(3);
    struct stat made;
    ASSERT_EQ(0, lstat(file.c_str(), &made));
    auto refused = [&] {
        StFolderLock lock;
        int err = lock.TryLock(folder.c_str());
        return err == EACCES && lock.FailedItem() == file && lock.FailedOwnerName() == "root" ? 0 : err == 0 ? 1 : 2;
    };
    auto stays = [&] {
        struct stat st;
        return lstat(file.c_str(), &st) == 0 && st.st_ino == made.st_ino && (st.st_mode & 07777) == 0600;
    };
    int held = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));
    {
        SCOPED_TRACE("another pid namespace, held by a run of the host");
        int result = RunWithOwnMounts(true, [&] { return test::StUserChild(member, refused).Result(); });
        if (result < 0) {
            std::cout << "no pid namespace can be made here: only the seam is tried\n";
        } else {
            EXPECT_EQ(0, result);
        }
        EXPECT_TRUE(stays());
    }
    close(held);
    {
        SCOPED_TRACE("another pid namespace, held by nobody");
        int result = RunWithOwnMounts(true, [&] { return test::StUserChild(member, refused).Result(); });
        if (result >= 0) {
            EXPECT_EQ(0, result);
        }
        EXPECT_TRUE(stays());
    }
    {
        SCOPED_TRACE("a network file system (the seam)");
        platform::SetLockTableCompleteForTesting(0);
        test::StUserChild run(member, refused);
        EXPECT_EQ(0, run.Result());
        EXPECT_TRUE(stays());
    }
    {
        SCOPED_TRACE("a table that can tell");
        platform::SetLockTableCompleteForTesting(1);
        EXPECT_EQ(0, TryLockAs(member, folder));
        EXPECT_FALSE(stays());
    }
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
// as by the child's own user, in the folder or in the runtime folder.
TEST_F(FolderLockTest, AChildThatInheritedTheLockIsNamedAsItsHolder)
{
    const test::UserIds root{0, 0, {}}, other = test::NobodyUser();
    if (const std::string why = WhyUserCannotTakePart(other); !why.empty())
        GTEST_SKIP() << why;
    const std::string folder = fTemp.Path("Apps");
    struct Case {
        const char* what;
        test::UserIds user;  // the holder's
        bool runtime;        // the mount refuses flock
        test::UserIds asker;
    } cases[] = {
        {"root's, in the folder, asked by root", root, false, root},
        {"another user's, in the folder, asked by root", other, false, root},
        {"another user's, in the folder, asked by that user", other, false, other},
        {"root's, in the runtime folder", root, true, root},
        {"another user's, in the runtime folder", other, true, other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeAppsFolder(01777, 0);
        if (c.runtime) {
            MakeRuntimeFolder(c.user.uid, c.user.uid == 0 ? 0755 : 0700, c.user.uid);
            FaultSeam::ArmAlways(FaultOperation::kLock, ENOSYS);
        }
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
        FaultSeam::DisarmAll();
    }
}

// A holder is told when its lock file no longer stands at its name: removed
// from the folder, or replaced there, or gone with its runtime folder (at the
// user's last logout), also when that folder was made anew since and another
// run took the lock through a new file.
TEST_F(FolderLockTest, AHolderWhoseLockFileWentIsToldSo)
{
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    const std::string folder = fTemp.Path("Apps"), lockFile = folder + "/" + kLockName;
    struct Case {
        const char* what;
        bool runtime;
        std::function<void(const std::string& runtimeFolder)> take;
        bool another;  // another run may take the lock afterwards
    } cases[] = {
        {"removed from the folder", false, [&](const std::string&) { unlink(lockFile.c_str()); }, true},
        {"replaced in the folder", false,
         [&](const std::string&) {
             fTemp.WriteFile("other", "");
             rename(fTemp.Path("other").c_str(), lockFile.c_str());
         },
         false},
        {"gone with the runtime folder", true,
         [&](const std::string& runtime) { test::TempFolder::RemoveTree(runtime); }, false},
        {"gone with the runtime folder, made anew since", true,
         [&](const std::string& runtime) {
             test::TempFolder::RemoveTree(runtime);
             mkdir(runtime.c_str(), 0700);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string runtime = MakeRuntimeFolder(geteuid(), geteuid() == 0 ? 0755 : 0700, geteuid());
        if (c.runtime)
            FaultSeam::ArmAlways(FaultOperation::kLock, ENOSYS);
        StFolderLock holder;
        EXPECT_EQ(EBADF, holder.StillHeld());
        ASSERT_EQ(0, holder.TryLock(folder.c_str()));
        EXPECT_EQ(c.runtime, !holder.RuntimeLockFile().empty());
        EXPECT_EQ(0, holder.StillHeld());
        c.take(runtime);
        EXPECT_NE(0, holder.StillHeld());
        if (c.another) {
            StFolderLock next;
            EXPECT_EQ(0, next.TryLock(folder.c_str()));
            EXPECT_NE(0, holder.StillHeld());
        }
        holder.Unlock();
        FaultSeam::DisarmAll();
        unlink(lockFile.c_str());
    }
}

// On a real FUSE mount of FAT, which refuses fchmod (ENOSYS) and hard links
// and keeps no owners or modes, the lock is taken, keeps a second run out and
// leaves nothing; runs refused there (flock out of locks, or refused in the
// folder and in the runtime folder) leave nothing in the folder or in the
// runtime folder; where its flock is refused, the runtime folder holds it.
TEST_F(FolderLockTest, OnAFatMountTheLockIsTakenAndARefusedRunLeavesNothing)
{
    test::StFuseImage fat(fTemp.Path(), "fat", test::StFuseImage::Kind::kFat);
    if (!fat.IsMounted())
        GTEST_SKIP() << fat.WhyNot();
    const std::string folder = fat.Path() + "/Apps";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    const std::string runtime = MakeRuntimeFolder(0, 0755, 0);
    auto items = [](const std::string& path) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(path.c_str())) {
            while (struct dirent* entry = readdir(dir)) {
                if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                    names.push_back(entry->d_name);
            }
            closedir(dir);
        }
        return names;
    };
    const std::vector<std::string> none;

    StFolderLock first, second;
    ASSERT_EQ(0, first.TryLock(folder.c_str()));
    std::cout << "flock on the FAT mount: "
              << (first.RuntimeLockFile().empty() ? "taken in the folder" : "refused, the runtime folder's taken")
              << "\n";
    EXPECT_EQ(0, first.StillHeld());
    EXPECT_EQ(EWOULDBLOCK, second.TryLock(folder.c_str()));
    first.Unlock();
    EXPECT_EQ(none, items(folder));
    EXPECT_EQ(none, items(runtime));

    struct Case {
        const char* what;
        int flockError, runtimeError;
        int err;
    } cases[] = {
        {"flock in the folder refused, the runtime folder's taken", ENOSYS, 0, 0},
        {"flock out of locks", ENOLCK, 0, ENOLCK},
        {"flock refused in the folder and in the runtime folder", EOPNOTSUPP, ENOSYS, ENOLCK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultSeam::ArmAlways(FaultOperation::kLock, c.flockError);
        if (c.runtimeError != 0)
            FaultSeam::ArmAlways(FaultOperation::kRuntimeLock, c.runtimeError);
        StFolderLock lock;
        EXPECT_EQ(c.err, lock.TryLock(folder.c_str()));
        EXPECT_EQ(none, items(folder));
        if (c.err == 0) {
            EXPECT_FALSE(lock.RuntimeLockFile().empty());
            EXPECT_EQ(EWOULDBLOCK, second.TryLock(folder.c_str()));
            lock.Unlock();
        }
        EXPECT_EQ(none, items(runtime));
        FaultSeam::DisarmAll();
    }
}

}  // namespace
}  // namespace bkit
