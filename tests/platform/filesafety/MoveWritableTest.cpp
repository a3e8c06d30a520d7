// MoveWritableTest.cpp - a read-only folder made writable for a move: only the item checked, and put right after a stop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "basekit/platform/filesafety/LeftoverRecord.h"
#include "basekit/platform/filesafety/MoveWritable.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/PrivateFolder.h"
#include "basekit/platform/filesafety/WorkFolder.h"
#include "support/TempFolder.h"
#include "support/UserChild.h"

namespace bkit {
namespace {

// The mode only its owner's move changes: a user's own read-only bundle
// (App, 0555) beside a private folder of the same user (Secret) in a
// folder others may rename in.
class MoveWritableTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        test::TempFolderTest::SetUp();
        if (getuid() != 0)
            GTEST_SKIP() << "needs root, to act as another user";
        if (chmod(fTemp.Path().c_str(), 0755) != 0 || !test::UserCanReach(fUser, fTemp.Path()))
            GTEST_SKIP() << "the test folder is private: another user cannot reach it";
        for (const char* name : {"App", "Secret"}) {
            ASSERT_TRUE(fTemp.MakeFolder(name));
            ASSERT_EQ(0, chown(fTemp.Path(name).c_str(), fUser.uid, fUser.gid));
        }
        ASSERT_EQ(0, chown(fTemp.Path().c_str(), fUser.uid, fUser.gid));
        ASSERT_EQ(0, chmod(fTemp.Path("App").c_str(), 0555));
        ASSERT_EQ(0, chmod(fTemp.Path("Secret").c_str(), 0500));
    }
    mode_t ModeOf(const std::string& name) const
    {
        struct stat st;
        return lstat(fTemp.Path(name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    const test::UserIds fUser = test::NobodyUser();
};

// The item at the name is opened once; one that is not the item the caller
// holds to (swapped in after the caller's look) keeps its mode, and so does
// the one held to, wherever it went.
TEST_F(MoveWritableTest, AnItemSwappedInAfterTheLookKeepsItsMode)
{
    const std::string folder = fTemp.Path();
    test::StUserChild user(fUser, [&] {
        StFileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        StWorkFolder work;
        ItemIdentity held;
        if (!dir.IsValid() || work.Make(dir.Get(), "App") != 0 || IdentityAt(dir.Get(), "App", held) != 0)
            return 1;
        if (renameat(dir.Get(), "App", dir.Get(), "Away") != 0 || renameat(dir.Get(), "Secret", dir.Get(), "App") != 0)
            return 2;
        {
            StMoveWritable writable(work, dir.Get(), "App", &held);
            struct stat st;
            if (fstatat(dir.Get(), "App", &st, AT_SYMLINK_NOFOLLOW) != 0 || (st.st_mode & 07777) != 0500)
                return 3;
        }
        work.Remove();
        return 0;
    });
    EXPECT_EQ(0, user.Result());
    EXPECT_EQ(0500u, ModeOf("App"));
    EXPECT_EQ(0555u, ModeOf("Away"));
}

// A stop while the change is in force leaves a record in the work folder;
// the clearing of that folder puts the mode back wherever the folder went
// meanwhile: still at its name, beside it under a free name, or into a
// Trash (the home Trash, or the one at the top of the mount).
TEST_F(MoveWritableTest, AModeLeftChangedByAStopIsPutBackByTheClearingWhereverTheFolderWent)
{
    const std::string folder = fTemp.Path();
    for (const char* each : {"xdg", "xdg/Trash", "xdg/Trash/files"}) {
        ASSERT_TRUE(fTemp.MakeFolder(each));
        ASSERT_EQ(0, chown(fTemp.Path(each).c_str(), fUser.uid, fUser.gid));
    }
    const struct {
        const char* what;
        const char* to;  // where the folder went, "" where it stayed
    } cases[] = {
        {"at its name", ""},
        {"beside under a free name", "App_old0001"},
        {"into the Trash", "xdg/Trash/files/App"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string at = *c.to ? c.to : "App";
        test::StUserChild stopped(fUser, [&] {
            pid_t child = fork();
            if (child == 0) {
                StFileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                StWorkFolder work;
                if (!dir.IsValid() || work.Make(dir.Get(), "App") != 0)
                    _exit(1);
                StMoveWritable writable(work, dir.Get(), "App");
                if (*c.to && renameat(dir.Get(), "App", dir.Get(), c.to) != 0)
                    _exit(1);
                raise(SIGKILL);
            }
            int status = 0;
            return waitpid(child, &status, 0) == child && WIFSIGNALED(status) ? 0 : 1;
        });
        ASSERT_EQ(0, stopped.Result());
        ASSERT_EQ(0755u, ModeOf(at));

        test::StUserChild next(fUser, [&] {
            setenv("XDG_DATA_HOME", (folder + "/xdg").c_str(), 1);
            StFileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            auto found = FindStoppedWorkFolders(dir.Get(), "App");
            if (found.size() != 1)
                return 1;
            ClearWorkFolder(*found[0], [](StWorkFolder&, const std::string&) { return 0; });
            return 0;
        });
        EXPECT_EQ(0, next.Result());
        EXPECT_EQ(0555u, ModeOf(at));
        EXPECT_EQ(0500u, ModeOf("Secret"));
        for (const std::string& name : fTemp.List(""))
            EXPECT_NE(0u, name.rfind(kPrivateFolderPrefix, 0)) << name;
        if (*c.to) {
            ASSERT_EQ(0, rename(fTemp.Path(at).c_str(), fTemp.Path("App").c_str()));
        }
    }
}

}  // namespace
}  // namespace bkit
