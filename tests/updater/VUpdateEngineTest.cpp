// VUpdateEngineTest.cpp - the updater's command line, wait, free name, swap with roll-back, restart and client files.
#include <gtest/gtest.h>

#include <limits.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "basekit/files/VFolder.h"
#include "basekit/json/VJSONImporter.h"
#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FolderLock.h"
#include "basekit/platform/filesafety/FolderLockAccess.h"
#include "basekit/process/VCommandLineParser.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/text/PathBytes.h"
#include "basekit/xml/VLocalizationManager.h"
#include "files/CopyTestSupport.h"
#include "platform/filesafety/FileWriteTestSupport.h"
#include "process/ProcessTestSupport.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "support/LockHeir.h"
#include "support/FuseImage.h"
#include "support/PlantedRun.h"
#include "support/StMount.h"
#include "support/TempFolder.h"
#include "support/TrashTools.h"
#include "support/UserChild.h"
#include "updater/UpdaterFixture.h"
#include "updater/UpdaterTestSupport.h"
#include "updater/VUpdateEngine.h"
#include "updater/VUpdateEngineErrorText.h"

namespace bkit {
namespace {

std::string Posix(const VFilePath& path)
{
    VString text;
    path.GetPosixPath(text);
    return PathBytesFromText(text);
}

using test::StUpdaterWords;
using test::UpdaterTest;

TEST_F(UpdaterTest, CommandLineMessagesAndResults)
{
    const std::string missingBoth = "mismatched value for option --uptodate-app\n\nmismatched value for option --outdated-app\n\n";
    struct Case {
        std::initializer_list<const char*> args;
        int32_t result;
        std::string err;
    } cases[] = {
        {{}, 1, missingBoth},
        {{"--silent", "--pid", "12"}, 1, missingBoth},
        {{"/a/Old.app"}, 1, "not enough arguments from the command line (required <dest> <src>)\n\n"},
        {{"/a", "/b", "/c"}, 1, "two many arguments from the command line\n"},
        {{"--outdated-app", "/x/Other.app", "/a/Old.app", "/b/New.app"}, 1, "mismatched value for option --outdated-app\n\n"},
        {{"--uptodate-app", "/x/Other.app", "/a/Old.app", "/b/New.app"}, 1, "mismatched value for option --uptodate-app\n\n"},
        {{"--uptodate-app=/b/New.app"}, 1, "mismatched value for option --outdated-app\n\n"},
        {{"--version", "--bogus"}, 1, "error: unknown option `bogus`\n"},
        // After a blank a negative number is no value: the next plain argument is.
        {{"--pid", "-5", "/a/Old.app", "/b/New.app"}, 1,
         "invalid value for argument '--pid' got \"/a/Old.app\" expected a signed integral\n"},
        {{"--pid=-5", "/a/Old.app", "/b/New.app"}, 0, ""},
        {{"--outdated-app", "/a/Old.app", "/a/Old.app", "/b/New.app"}, 0, ""},
        {{"--outdated-app=/a/Old.app", "--uptodate-app=/b/New.app"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        Parsed parsed = Parse(c.args);
        EXPECT_EQ(c.result, parsed.result);
        EXPECT_EQ(c.err, parsed.err);
    }
}

TEST_F(UpdaterTest, CommandLineFillsTheEngine)
{
    Parsed parsed = Parse({"--pid", "0123", "--caller-log", "yes", "--log-dir", "/var/logs", "--restart-params",
                           "/p/link.json", "--client-info", "/c/client.json", "--install-path", "/ignored",
                           "--restart-headless", "--silent", "/a/Old.app", "/b/New.app/"});
    ASSERT_EQ(0, parsed.result) << parsed.err;
    EXPECT_EQ(83, fEngine->GetCallerPid());  // base detection: octal
    EXPECT_TRUE(fEngine->GetLogProgressToCaller());
    EXPECT_TRUE(fEngine->GetSilent());
    EXPECT_TRUE(fEngine->GetRestartHeadless());
    EXPECT_EQ("/a/Old.app/", Posix(fEngine->GetOutdatedApp()));
    EXPECT_EQ("/b/New.app/", Posix(fEngine->GetUpToDateApp()));
    EXPECT_EQ(fEngine->GetOutdatedApp(), fEngine->GetInstallApp());
    EXPECT_EQ("/var/logs/", Posix(fEngine->GetLogFolder()));
    EXPECT_EQ("/p/link.json", Posix(fEngine->GetRestartParams()));
    EXPECT_EQ("/c/client.json", Posix(fEngine->GetClientInfoFile()));

    // The defaults come back with every parse; a log folder with its "/" is the same.
    parsed = Parse({"--log-dir=/var/logs/", "/a/Old.app", "/b/New.app"});
    ASSERT_EQ(0, parsed.result);
    EXPECT_EQ(-1, fEngine->GetCallerPid());
    EXPECT_FALSE(fEngine->GetSilent());
    EXPECT_FALSE(fEngine->GetRestartHeadless());
    EXPECT_EQ("/var/logs/", Posix(fEngine->GetLogFolder()));

    parsed = Parse({"--version"});
    EXPECT_EQ(2, parsed.result);
    EXPECT_EQ(to_string(fEngine->GetProductVersion()) + "\n", parsed.out);
}

TEST_F(UpdaterTest, RelativeOptionPathsAreReadAgainstTheCurrentFolder)
{
    fTemp.MakeFolder("work");
    char saved[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(saved, sizeof(saved)));
    ASSERT_EQ(0, chdir(fTemp.Path("work").c_str()));

    Parsed parsed = Parse({"--client-info", "client.json", "--restart-params", "../params/./link.json", "--log-dir",
                           "logs", "/a/Old.app", "/b/New.app"});
    EXPECT_EQ(0, parsed.result) << parsed.err;
    EXPECT_EQ(fTemp.Path("work/client.json"), Posix(fEngine->GetClientInfoFile()));
    EXPECT_EQ(fTemp.Path("params/link.json"), Posix(fEngine->GetRestartParams()));
    EXPECT_EQ(fTemp.Path("work/logs/"), Posix(fEngine->GetLogFolder()));

    // A text that still gives no usable path is refused.
    std::string above = "../../../../../../../../../../../../../../../../../../../../../../../../x";
    struct Case {
        const char* option;
        std::string text;
    } cases[] = {
        {"--client-info", "settings/"},
        {"--restart-params", "."},
        {"--log-dir", above},
        {"--client-info", above},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        parsed = Parse({c.option, c.text.c_str(), "/a/Old.app", "/b/New.app"});
        EXPECT_EQ(1, parsed.result);
        EXPECT_EQ(std::string("invalid path for option ") + c.option + "\n\n", parsed.err);
    }

    // A current folder and option texts that are not UTF-8 keep their bytes.
    fTemp.MakeFolder("w\xFF");
    ASSERT_EQ(0, chdir(fTemp.Path("w\xFF").c_str()));
    parsed = Parse({"--client-info", "c\xED\xA0\x80.json", "--log-dir", "logs\xC0\xAF", "/a/Old\xFF.app",
                    "/b/New\xE2\x82.app"});
    EXPECT_EQ(0, parsed.result) << parsed.err;
    EXPECT_EQ(fTemp.Path("w\xFF/c\xED\xA0\x80.json"), Posix(fEngine->GetClientInfoFile()));
    EXPECT_EQ(fTemp.Path("w\xFF/logs\xC0\xAF/"), Posix(fEngine->GetLogFolder()));
    EXPECT_EQ("/a/Old\xFF.app/", Posix(fEngine->GetOutdatedApp()));
    EXPECT_EQ("/b/New\xE2\x82.app/", Posix(fEngine->GetUpToDateApp()));
    ASSERT_EQ(0, chdir(saved));
}

TEST_F(UpdaterTest, UsageTextListsTheOptionsInOrder)
{
    Parsed parsed = Parse({"--help"});
    EXPECT_EQ(2, parsed.result);
    const std::string& usage = parsed.out;
    EXPECT_EQ(0u, usage.find("Usage: updater [OPTION]... [FILE]...\n\nZanth Updater\nUpdates an existing"));
    size_t at = 0;
    for (const char* option : {"--pid=VALUE", "--silent", "--install-path=VALUE", "--restart-params=VALUE",
                               "--caller-log=VALUE", "--log-dir=VALUE", "--client-info=VALUE", "--outdated-app=VALUE",
                               "--uptodate-app=VALUE", "--restart-headless", "\nHelp:\n", "--version", "--help"}) {
        size_t found = usage.find(option, at);
        ASSERT_NE(std::string::npos, found) << option;
        at = found + 1;
    }
    EXPECT_EQ(std::string::npos, usage.find('\t'));
    EXPECT_NE(std::string::npos, usage.find("      --help                  Display the help and exit\n"));
}

TEST_F(UpdaterTest, FreeNameForTheOldBundle)
{
    MakeApp("Name.app", "old");
    VFilePath free;
    VString suffix("old");
    EXPECT_TRUE(fEngine->_ComputeTempFolderPath(fTemp.FolderPath("Name.app"), free, &suffix));
    EXPECT_EQ(fTemp.Path("Name_old0001.app/"), Posix(free));
    fTemp.MakeFolder("Name_old0001.app");
    EXPECT_TRUE(fEngine->_ComputeTempFolderPath(fTemp.FolderPath("Name.app"), free, &suffix));
    EXPECT_EQ(fTemp.Path("Name_old0002.app/"), Posix(free));
    EXPECT_TRUE(fEngine->_ComputeTempFolderPath(fTemp.FolderPath("Name.app"), free, nullptr));
    EXPECT_EQ(fTemp.Path("Name0001.app/"), Posix(free));
}

TEST_F(UpdaterTest, SwapSetsTheOldBundleAsideAndInstallsTheNewOne)
{
    MakeApp("Name.app", "old");
    MakeApp("New.app", "new");
    StErrorContextInstaller errors(true, true);
    VRefPtr<VFolder> setAside = Swap();
    ASSERT_TRUE(setAside);
    EXPECT_EQ(VE_OK, errors.GetLastError());
    EXPECT_EQ(fTemp.Path("Name_old0001.app/"), Posix(setAside->GetPath()));
    EXPECT_EQ("old", fTemp.ReadFile("Name_old0001.app/Contents/content.txt"));
    EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
    EXPECT_EQ("new", fTemp.ReadFile("New.app/Contents/content.txt"));
    EXPECT_EQ((std::vector<std::string>{"Name.app", "Name_old0001.app", "New.app"}), fTemp.List(""));
}

TEST_F(UpdaterTest, SwapRefusesTheSameOrANestedBundle)
{
    MakeApp("Name.app", "old");
    MakeApp("Name.app/Contents/New.app", "new");
    for (const char* upToDateName : {"Name.app", "Name.app/Contents/New.app"}) {
        SCOPED_TRACE(upToDateName);
        VFolder outdated(fTemp.FolderPath("Name.app")), upToDate(fTemp.FolderPath(upToDateName)),
            install(fTemp.FolderPath("Name.app"));
        StErrorContextInstaller errors(true, true);
        EXPECT_FALSE(fEngine->_SwapApplications(outdated, upToDate, install));
        EXPECT_EQ(VE_UPDATER_SAME_OR_NESTED_APPS, errors.GetLastError());
        EXPECT_FALSE(fTemp.ItemExists("Name_old0001.app"));
        EXPECT_EQ("old", fTemp.ReadFile("Name.app/Contents/content.txt"));
    }
}

TEST_F(UpdaterTest, FailedCopyOrExchangeRollsBack)
{
    MakeApp("Name.app", "old");
    MakeApp("New.app", "new");
    VFolder outdated(fTemp.FolderPath("Name.app")), upToDate(fTemp.FolderPath("New.app")),
        install(fTemp.FolderPath("Name.app"));
    struct Case {
        const char* what;
        FaultOperation op;
        int nth;
        bool removalFails;  // the copy's own removal of its partial copy fails
        int count;          // operations failing from the nth on
    } cases[] = {
        {"copy", FaultOperation::kCopy, 2, false, 1},
        {"copy that cannot remove its partial copy", FaultOperation::kCopy, 2, true, 1},
        // The copy is built where it stays in the work folder: every
        // rename is one of the five attempts at the exchange.
        {"exchange", FaultOperation::kRename, 1, false, VUpdateEngine::kRenameAttempts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StErrorContextInstaller errors(true, true);
        StFaultSeam fault(c.op, c.nth, ENOSPC);
        FaultSeam::Arm(c.op, c.nth, ENOSPC, c.count);
        if (c.removalFails)
            FaultSeam::Arm(FaultOperation::kDelete, 1, EBUSY);
        EXPECT_FALSE(fEngine->_SwapApplications(outdated, upToDate, install));
        EXPECT_EQ(VE_UPDATER_COPY_FAILED, errors.GetLastError());
        EXPECT_EQ("old", fTemp.ReadFile("Name.app/Contents/content.txt"));
        // Neither a set-aside bundle nor any partial copy is left.
        EXPECT_EQ((std::vector<std::string>{"Name.app", "New.app"}), fTemp.List(""));
    }
}

TEST_F(UpdaterTest, StagedCopyThatWouldNotStartRollsBack)
{
    // The copy is judged before it takes the application's place, whatever
    // was checked of the up-to-date bundle before.
    struct Case {
        const char* what;
        void (*spoil)(const test::TempFolder&);
    } cases[] = {
        {"executable this process may not run",
         [](const test::TempFolder& t) { chmod(t.Path("New.app/Contents/MacOS/app").c_str(), 0644); }},
        {"information list a link leading out of the bundle",
         [](const test::TempFolder& t) {
             rename(t.Path("New.app/Contents/Info.plist").c_str(), t.Path("real.plist").c_str());
             t.MakeLink("New.app/Contents/Info.plist", "../../real.plist");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"Name.app", "New.app", "real.plist"})
            test::TempFolder::RemoveTree(fTemp.Path(name));
        MakeApp("Name.app", "old");
        MakeApp("New.app", "new");
        c.spoil(fTemp);
        const std::vector<std::string> before = fTemp.List("");
        StErrorContextInstaller errors(true, true);
        EXPECT_EQ(nullptr, Swap().Get());
        EXPECT_EQ(VE_UPDATER_UPTODATE_APP_REFUSED, errors.GetLastError());
        EXPECT_EQ("old", fTemp.ReadFile("Name.app/Contents/content.txt"));
        // The copy went; nothing else was made.
        EXPECT_EQ(before, fTemp.List(""));
    }
}

// Gives the tree at path to the user.
void GiveTree(const std::string& path, uid_t uid, gid_t gid)
{
    ASSERT_EQ(0, lchown(path.c_str(), uid, gid)) << path;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        ASSERT_EQ(0, lchown(entry.path().c_str(), uid, gid)) << entry.path();
}

// The group whose folder "group" (root's, 2775) its members may change.
constexpr gid_t kTeam = 4242;

class UpdaterGroupFolderTest : public UpdaterTest {
protected:
    // Makes the folder "group", the up-to-date bundle New.app, and a home
    // Trash of member's ("xdg"); "" or why member cannot take part.
    std::string PrepareGroupFolder(const test::UserIds& member)
    {
        if (chmod(fTemp.Path().c_str(), 0755) != 0 || !test::UserCanReach(member, fTemp.Path()))
            return "another user cannot reach the temporary folder";
        MakeApp("New.app", "new");
        if (!fTemp.MakeFolder("xdg", 0755) || !fTemp.MakeFolder("group", 0755) ||
            chown(fTemp.Path("group").c_str(), 0, kTeam) != 0 || chmod(fTemp.Path("group").c_str(), 02775) != 0)
            return "the folders cannot be made";
        GiveTree(fTemp.Path("xdg"), member.uid, member.gid);
        return {};
    }
    // Two bundles to update: member's own read-only "own/Name.app" ("old")
    // and root's "group/Name.app" ("theirs").
    void MakeOwnAndTheirs(const test::UserIds& member)
    {
        ASSERT_TRUE(fTemp.MakeFolder("own", 0755));
        MakeApp("own/Name.app", "old");
        GiveTree(fTemp.Path("own"), member.uid, member.gid);
        ASSERT_EQ(0, chmod(fTemp.Path("own/Name.app").c_str(), 0555));
        MakeApp("group/Name.app", "theirs");
    }
};

// A user who is not the superuser updates its own read-only bundle (Linux
// asks for write permission on a folder that changes parent: the run gives
// it for the move and puts the mode back), but not another member's bundle
// in the folder of a group it belongs to, which it may rename there but not
// move out, with the one-step exchange or without it: that bundle would
// have to leave the group's folder for the run's work folder. The run fails
// ('UPQN' 100) and the bundle stays whole at its path, its owner's, with
// nothing of the run's beside it.
TEST_F(UpdaterGroupFolderTest, AMemberUpdatesItsOwnReadOnlyBundleButNotAnothersWithOrWithoutTheExchange)
{
    const test::UserIds nobody = test::NobodyUser({kTeam});
    if (const std::string why = PrepareGroupFolder(nobody); !why.empty())
        GTEST_SKIP() << why;
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    ASSERT_TRUE(fTemp.MakeFolder("bin", 0755));
    ASSERT_TRUE(fTemp.WriteFile("bin/open", "#!/bin/sh\nexit 0\n", 0755));
    test::StEnvironmentVariable path("PATH", fTemp.Path("bin") + ":/usr/bin:/bin");
    for (bool oneStep : {true, false}) {
        SCOPED_TRACE(oneStep ? "one step" : "renames");
        for (const char* folder : {"own", "xdg/Trash"})
            test::TempFolder::RemoveTree(fTemp.Path(folder));
        test::TempFolder::RemoveTree(fTemp.Path("group/Name.app"));
        ASSERT_NO_FATAL_FAILURE(MakeOwnAndTheirs(nobody));
        const std::string theirs = test::TreeText(fTemp.Path("group/Name.app"));
        // 0: updated; 1: failed as an install that moved nothing ('UPQN' 100
        // over the refused rename); 2: anything else.
        auto update = [&](const std::string& app) {
            test::StUserChild run(nobody, [&] {
                if (!oneStep)
                    FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
                if (Parse({fTemp.Path(app).c_str(), fTemp.Path("New.app").c_str()}).result != 0)
                    return 2;
                StErrorContextInstaller errors(true, true);
                fEngine->_ApplyUpdate();
                const VError last = errors.GetLastError();
                if (last == VE_OK)
                    return 0;
                return last == VE_UPDATER_INSTALL_FAILED && fEngine->GetOldBundle().place ==
                                                                VUpdateEngine::OldBundle::Place::kAtPath ? 1 : 2;
            });
            return run.Result();
        };
        EXPECT_EQ(0, update("own/Name.app"));
        EXPECT_EQ("new", fTemp.ReadFile("own/Name.app/Contents/content.txt"));
        EXPECT_EQ(std::vector<std::string>{"Name.app"}, fTemp.List("own"));
        EXPECT_EQ("old", fTemp.ReadFile("xdg/Trash/files/Name_old0001.app/Contents/content.txt"));
        struct stat st;
        ASSERT_EQ(0, stat(fTemp.Path("xdg/Trash/files/Name_old0001.app").c_str(), &st));
        EXPECT_EQ(0555u, st.st_mode & 07777);

        EXPECT_EQ(1, update("group/Name.app"));
        EXPECT_EQ(theirs, test::TreeText(fTemp.Path("group/Name.app")));
        ASSERT_EQ(0, stat(fTemp.Path("group/Name.app").c_str(), &st));
        EXPECT_EQ(0u, st.st_uid);
        std::vector<std::string> left = fTemp.List("group");
        std::erase(left, std::string(StFolderLock::kLockFileName));
        EXPECT_EQ(std::vector<std::string>{"Name.app"}, left);
    }
}

// Whoever may create in the application's folder (a user of a sticky
// folder too, who may not touch the application) can take every fixed name
// a run could use: none stops an update, since a run works in a folder of
// its own under a name nobody can take beforehand; the items stay as they
// are.
TEST_F(UpdaterTest, ItemsOthersMadeAtAnyNamesStopNoUpdate)
{
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    MakeApp("Name.app", "old");
    MakeApp("New.app", "new");
    std::vector<std::string> names = {".Name.app.uptodate"};
    for (int n = 2; n <= 9; ++n)
        names.push_back(".Name.app.uptodate" + std::to_string(n));
    for (int n = 0; n < 40; ++n)
        names.push_back(std::string(kRunFolderPrefix) + std::to_string(n));
    for (const std::string& name : names) {
        ASSERT_TRUE(fTemp.MakeFolder(name, 0700));
        ASSERT_EQ(0, chown(fTemp.Path(name).c_str(), 65534, 65534));
    }
    EXPECT_EQ(VE_OK, ApplyUpdate("Name.app", "New.app"));
    EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
    EXPECT_EQ(std::vector<std::string>{"old"}, TrashedContents());
    std::vector<std::string> expected = names;
    expected.insert(expected.end(), {"Name.app", "New.app"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, Items());
}

// On a file system that gives every item the mount's owner and mode (a
// real FUSE exFAT mount), the run's folder cannot be private: the update
// runs all the same and leaves nothing behind; an empty work folder an
// earlier run left there goes.
TEST_F(UpdaterTest, AnUpdateRunsWhereNoFolderCanBePrivate)
{
    test::StFuseImage apps(fTemp.Path(), "Apps", test::StFuseImage::Kind::kExfat);
    if (!apps.IsMounted())
        GTEST_SKIP() << "no exFAT FUSE mount here: " << apps.WhyNot();
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    const std::string topTrash = ".Trash-" + std::to_string(getuid());
    LayOutApps(topTrash, "Apps.img");
    ASSERT_TRUE(fTemp.MakeFolder("Apps/" + std::string(kRunFolderPrefix) + "left"));
    EXPECT_EQ(VE_OK, ApplyUpdate("Apps/Name.app", "New.app"));
    EXPECT_EQ("new", fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
    EXPECT_EQ((std::vector<std::string>{topTrash, "Name.app"}), fTemp.List("Apps"));
    EXPECT_EQ(std::vector<std::string>{"old"}, TrashedContents());
}

// On a real exFAT mount (FUSE, which keeps no owners and has no one-step
// exchange), a run killed right before each of its renames, then a plain
// rerun, also with an unmount and a mount between the two (new inode
// numbers): the rerun puts the application back first, leaves the newest
// one at its path, no work folder, and the old bundle once in the Trash.
TEST_F(UpdaterTest, OnExFATAKillAtEachRenameThenARerunPutsTheApplicationBack)
{
    test::StFuseImage apps(fTemp.Path(), "Apps", test::StFuseImage::Kind::kExfat);
    if (!apps.IsMounted())
        GTEST_SKIP() << "no exFAT FUSE mount here: " << apps.WhyNot();
    test::StEnvironmentVariable data("XDG_DATA_HOME", fTemp.Path("xdg"));
    // The mount's own Trash, which it shows as this user's, takes the old
    // bundle by a rename: a stopped run's journal there proves nothing, and
    // nothing of it is copied into the home Trash.
    const std::string topTrash = ".Trash-" + std::to_string(getuid());
    for (bool remount : {false, true}) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(remount ? "remounted, " : "") + "rename " + std::to_string(n));
            LayOutApps(std::string(), "Apps.img");
            ASSERT_NO_FATAL_FAILURE(ReadyRun("Apps/Name.app", "New.app"));
            const bool killed = RunStoppedAt(FaultOperation::kRename, n, true);
            if (remount) {
                ASSERT_TRUE(apps.Remount());
            }

            EXPECT_EQ(VE_OK, ApplyUpdate("Apps/Name.app", "Newer.app"));
            EXPECT_EQ("newer", fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
            EXPECT_EQ((std::vector<std::string>{topTrash, "Name.app"}), fTemp.List("Apps"));
            const std::vector<std::string> trashed = TrashedContents();
            EXPECT_EQ(1, std::count(trashed.begin(), trashed.end(), "old")) << testing::PrintToString(trashed);
            EXPECT_EQ(trashed.end(), std::adjacent_find(trashed.begin(), trashed.end()))
                << testing::PrintToString(trashed);
            if (!killed)
                break;  // the run got past its last rename
        }
    }
}

// On a real exFAT mount, a run killed right before each of its renames,
// an unmount and a mount (new inode numbers), then a rerun of the same
// update: the rerun's own copy of the new bundle is never taken for the
// application the stopped run held. The rerun's copy stands at the path,
// the old bundle is in the Trash once, and a new bundle there is only ever
// the stopped run's, which the rerun found at the path (marked).
TEST_F(UpdaterTest, OnExFATARerunOfTheSameUpdateAfterAKillAndARemountNeverTrashesItsOwnCopy)
{
    test::StFuseImage apps(fTemp.Path(), "Apps", test::StFuseImage::Kind::kExfat);
    if (!apps.IsMounted())
        GTEST_SKIP() << "no exFAT FUSE mount here: " << apps.WhyNot();
    test::StEnvironmentVariable data("XDG_DATA_HOME", fTemp.Path("xdg"));
    const std::string topTrash = ".Trash-" + std::to_string(getuid());
    for (int n = 1;; ++n) {
        SCOPED_TRACE("rename " + std::to_string(n));
        LayOutApps(std::string(), "Apps.img");
        ASSERT_NO_FATAL_FAILURE(ReadyRun("Apps/Name.app", "New.app"));
        const bool killed = RunStoppedAt(FaultOperation::kRename, n, true);
        ASSERT_TRUE(apps.Remount());
        if (fTemp.ReadFile("Apps/Name.app/Contents/content.txt") == "new") {
            ASSERT_TRUE(fTemp.WriteFile("Apps/Name.app/Contents/stopped.txt", "the stopped run's"));
        }

        EXPECT_EQ(VE_OK, ApplyUpdate("Apps/Name.app", "New.app"));
        EXPECT_EQ("new", fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
        EXPECT_FALSE(fTemp.ItemExists("Apps/Name.app/Contents/stopped.txt"));
        EXPECT_EQ((std::vector<std::string>{topTrash, "Name.app"}), fTemp.List("Apps"));
        const std::vector<std::string> trashed = TrashedContents();
        EXPECT_EQ(1, std::count(trashed.begin(), trashed.end(), "old")) << testing::PrintToString(trashed);
        const std::string files = "Apps/" + topTrash + "/files";
        for (const std::string& name : fTemp.List(files)) {
            if (fTemp.ReadFile(files + "/" + name + "/Contents/content.txt") == "new") {
                EXPECT_TRUE(fTemp.ItemExists(files + "/" + name + "/Contents/stopped.txt")) << name;
            }
        }
        if (!killed)
            break;  // the run got past its last rename
    }
}

// A group's exFAT mount (umask=0002: every item shows the mount's owner and
// is open to its group), where a member plants beside root's App.app a
// stopped update's folder whose journal claims a run of root's and holds a
// folder of the member's, a megabyte, as the old bundle to go to a Trash.
// Root's update succeeds, and the member's folder never enters root's home
// Trash: where the mount is root's, the Trash at its top takes it by a
// rename; where it is another user's, no Trash there is root's, and it
// stands beside under the old bundle's free name, while root's own old
// bundle goes into the home Trash by a copy.
TEST_F(UpdaterTest, OnAGroupsExFATAMembersPlantedBundleNeverEntersTheHomeTrash)
{
    if (const std::string why = test::OpenToOthers(fTemp); !why.empty())
        GTEST_SKIP() << why;
    const gid_t group = test::UnnamedGid();
    const test::UserIds member{test::UnnamedUid(), test::UnnamedGid(group + 1), {group}};
    test::StEnvironmentVariable data("XDG_DATA_HOME", fTemp.Path("xdg"));
    const std::string kPlanted(1 << 20, 'm');
    const struct Owner {
        const char* what;
        uid_t uid;
        std::vector<std::string> apps;        // what the mount holds after the update
        std::vector<std::string> topTrashed;  // what the Trash at its top holds: "old", "planted"
        std::vector<std::string> homeTrashed;
    } owners[] = {
        {"the mount is root's", 0, {".Trash-0", "App.app"}, {"old", "planted"}, {}},
        {"the mount is another user's", test::UnnamedUid(member.uid + 1), {"App.app", "App_old0001.app"}, {}, {"old"}},
    };
    // What each item in a Trash's files/ is: root's old bundle, or the
    // member's folder, whole.
    auto trashed = [&](const std::string& files) {
        std::vector<std::string> items;
        for (const std::string& name : fTemp.List(files)) {
            const std::string item = files + "/" + name;
            items.push_back(fTemp.ReadFile(item + "/planted") == kPlanted ? "planted"
                                                                           : fTemp.ReadFile(item + "/Contents/content.txt"));
        }
        std::sort(items.begin(), items.end());
        return items;
    };
    MakeApp("New.app", "new");
    for (const Owner& owner : owners) {
        SCOPED_TRACE(owner.what);
        test::StFuseImage apps(fTemp.Path(), "Apps", test::StFuseImage::Kind::kExfat,
                               "uid=" + std::to_string(owner.uid) + ",gid=" + std::to_string(group) + ",umask=0002");
        if (!apps.IsMounted())
            GTEST_SKIP() << "no exFAT FUSE mount here: " << apps.WhyNot();
        test::TempFolder::RemoveTree(fTemp.Path("xdg"));
        MakeApp("Apps/App.app", "old");
        const std::string planted =
            test::PlantStoppedRun(member, fTemp, "Apps", "App.app", kUpdateWork, "old", [&](const std::string& item) {
                return fTemp.MakeFolder(item) && fTemp.WriteFile(item + "/planted", kPlanted);
            });
        ASSERT_FALSE(planted.empty()) << "the member cannot write the mount";
        EXPECT_EQ(VE_OK, ApplyUpdate("Apps/App.app", "New.app"));
        EXPECT_EQ("new", fTemp.ReadFile("Apps/App.app/Contents/content.txt"));
        EXPECT_EQ(owner.apps, fTemp.List("Apps"));
        EXPECT_EQ(owner.topTrashed, trashed("Apps/.Trash-0/files"));
        EXPECT_EQ(owner.homeTrashed, trashed("xdg/Trash/files"));
        if (owner.topTrashed.empty()) {
            EXPECT_TRUE(fTemp.ReadFile("Apps/App_old0001.app/planted") == kPlanted) << "not beside, whole";
        }
    }
}

// A group's folder (root:team 2775) that a member reaches through a view
// showing every item as that member's (bindfs --force-user), where another
// member plants, through the folder itself, a stopped update's folder
// whose journal claims a run of the first member's and holds a folder of
// its own, a megabyte, as the old bundle to go to a Trash. The view's owners
// are bindfs's word: the member's update succeeds, and the planted folder
// never enters the member's home Trash. Where the Trash at the view's top
// is the member's, it takes both bundles by a rename; where the other
// member put a file at that name, the planted folder stands beside under the
// old bundle's free name, while the member's own old bundle, held by its
// identity, goes into the home Trash by a copy.
TEST_F(UpdaterTest, ThroughAViewThatShowsEveryItemAsAMembersAnotherMembersBundleNeverEntersTheHomeTrash)
{
    if (const std::string why = test::OpenToOthers(fTemp); !why.empty())
        GTEST_SKIP() << why;
    const gid_t team = test::UnnamedGid();
    const test::UserIds runner{test::UnnamedUid(), test::UnnamedGid(team + 1), {team}};
    const test::UserIds planter{test::UnnamedUid(runner.uid + 1), test::UnnamedGid(runner.gid + 1), {team}};
    const std::string topTrash = ".Trash-" + std::to_string(runner.uid);
    const std::string kPlanted(1 << 20, 'm');
    const struct Case {
        const char* what;
        bool blocked;                         // the planter's file stands at the top Trash's name
        std::vector<std::string> apps;        // what the view shows after the update
        std::vector<std::string> topTrashed;  // what the Trash at its top holds: "old", "planted"
        std::vector<std::string> homeTrashed;
    } cases[] = {
        {"the top Trash is the member's", false, {topTrash, "App.app"}, {"old", "planted"}, {}},
        {"a file stands at the top Trash's name", true, {topTrash, "App.app", "App_old0001.app"}, {}, {"old"}},
    };
    auto trashed = [&](const std::string& files) {
        std::vector<std::string> items;
        for (const std::string& name : fTemp.List(files)) {
            const std::string item = files + "/" + name;
            const bool planted = fTemp.ReadFile(item + "/planted") == kPlanted;
            items.push_back(planted ? "planted" : fTemp.ReadFile(item + "/Contents/content.txt"));
        }
        std::sort(items.begin(), items.end());
        return items;
    };
    MakeApp("New.app", "new");
    test::StEnvironmentVariable data("XDG_DATA_HOME", fTemp.Path("xdg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* folder : {"group", "xdg"})
            test::TempFolder::RemoveTree(fTemp.Path(folder));
        ASSERT_TRUE(fTemp.MakeFolder("xdg", 0700));
        ASSERT_EQ(0, chown(fTemp.Path("xdg").c_str(), runner.uid, runner.gid));
        ASSERT_TRUE(fTemp.MakeFolder("group", 0755));
        ASSERT_EQ(0, chown(fTemp.Path("group").c_str(), 0, team));
        ASSERT_EQ(0, chmod(fTemp.Path("group").c_str(), 02775));
        MakeApp("group/App.app", "old");
        GiveTree(fTemp.Path("group/App.app"), runner.uid, runner.gid);
        test::StBindfs apps(fTemp.Path("group"), fTemp.Path("Apps"), {"--force-user=" + std::to_string(runner.uid)});
        if (!apps.IsMounted())
            GTEST_SKIP() << apps.WhyNot();
        if (c.blocked) {
            test::StUserChild blocker(planter,
                                      [&] { return fTemp.WriteFile("group/" + topTrash, "not a Trash") ? 0 : 1; });
            ASSERT_EQ(0, blocker.Result());
        }
        auto make = [&](const std::string& item) {
            return fTemp.MakeFolder(item) && fTemp.WriteFile(item + "/planted", kPlanted);
        };
        const std::string planted =
            test::PlantStoppedRun(planter, fTemp, "group", "App.app", kUpdateWork, "old", make, runner.uid, "Apps");
        ASSERT_FALSE(planted.empty()) << "the other member cannot write the folder";

        ASSERT_NO_FATAL_FAILURE(ReadyRun("Apps/App.app", "New.app"));
        test::StEnvironmentVariable path("PATH", fTemp.Path("bin") + ":/usr/bin:/bin");
        test::StUserChild run(runner, [&] {
            StErrorContextInstaller errors(true, true);
            fEngine->_ApplyUpdate();
            return errors.GetLastError() == VE_OK ? 0 : 1;
        });
        EXPECT_EQ(0, run.Result());
        run.Finish();
        EXPECT_EQ("new", fTemp.ReadFile("Apps/App.app/Contents/content.txt"));
        EXPECT_EQ(c.apps, fTemp.List("Apps"));
        EXPECT_EQ(c.topTrashed, trashed("Apps/" + topTrash + "/files"));
        EXPECT_EQ(c.homeTrashed, trashed("xdg/Trash/files"));
        if (c.blocked) {
            EXPECT_TRUE(fTemp.ReadFile("Apps/App_old0001.app/planted") == kPlanted) << "not beside, whole";
        }
    }
}

// On a real FAT mount (fusefat), three updates in a row succeed and leave
// nothing beside the application. Where the mount loses a folder's content
// when the folder is renamed (as fusefat does), every update is refused
// before anything moves ('UPQN' 134, the notice's words), and the
// application and the folder stay as they were.
TEST_F(UpdaterTest, OnFATThreeUpdatesInARowLeaveAWholeApplicationAndNothingElse)
{
    test::StFuseImage apps(fTemp.Path(), "Apps", test::StFuseImage::Kind::kFat);
    if (!apps.IsMounted())
        GTEST_SKIP() << "no FAT FUSE mount here: " << apps.WhyNot();
    test::StEnvironmentVariable data("XDG_DATA_HOME", fTemp.Path("xdg"));
    StUpdaterWords words;
    ASSERT_TRUE(words.IsLoaded());
    ASSERT_TRUE(fTemp.MakeFolder("Apps/probe"));
    ASSERT_TRUE(fTemp.WriteFile("Apps/probe/file", "kept"));
    ASSERT_EQ(0, rename(fTemp.Path("Apps/probe").c_str(), fTemp.Path("Apps/probed").c_str()));
    const bool renamesKeepContent = fTemp.ReadFile("Apps/probed/file") == "kept";
    test::TempFolder::RemoveTree(fTemp.Path("Apps/probed"));
    std::cout << "renamed folders on this FAT mount " << (renamesKeepContent ? "keep" : "lose") << " their content\n";
    const std::string topTrash = ".Trash-" + std::to_string(getuid());
    ASSERT_TRUE(fTemp.WriteFile("Apps/" + topTrash, "not a Trash"));
    MakeApp("Apps/Name.app", "v0");
    std::string installed = "v0";
    for (const char* version : {"v1", "v2", "v3"}) {
        SCOPED_TRACE(version);
        MakeApp(version, version);
        const VError result = ApplyUpdate("Apps/Name.app", version);
        if (renamesKeepContent) {
            EXPECT_EQ(VE_OK, result);
            installed = version;
        } else {
            EXPECT_EQ(VE_UPDATER_RENAMES_EMPTY_FOLDERS, result);
            EXPECT_EQ("The folder '" + fTemp.Path("Apps") +
                          "/' lies on a file system that loses a folder's content when the folder is renamed: the "
                          "application was not updated, and nothing was changed there.",
                      fLastNotice);
        }
        EXPECT_EQ(installed, fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
        EXPECT_TRUE(fTemp.ItemExists("Apps/Name.app/Contents/MacOS/app"));
        EXPECT_EQ((std::vector<std::string>{topTrash, "Name.app"}), fTemp.List("Apps"));
    }
    if (renamesKeepContent) {
        EXPECT_EQ((std::vector<std::string>{"v0", "v1", "v2"}), TrashedContents());
    } else {
        EXPECT_TRUE(TrashedContents().empty());
    }
}

// On a real bindfs mount (FUSE that keeps owners and modes, but refuses
// unnamed files and the rename that never replaces), updates in a row
// succeed and leave nothing beside the application: no lock file, no work
// folder, also in the folder beneath the mount.
TEST_F(UpdaterTest, OnBindfsUpdatesLeaveNothingBesideTheApplication)
{
    ASSERT_TRUE(fTemp.MakeFolder("beneath"));
    test::StBindfs apps(fTemp.Path("beneath"), fTemp.Path("Apps"));
    if (!apps.IsMounted())
        GTEST_SKIP() << "no bindfs mount here: " << apps.WhyNot();
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    // A file where the mount's own Trash would be: the old bundle goes to
    // the home Trash, which the test reads.
    const std::string topTrash = ".Trash-" + std::to_string(getuid());
    ASSERT_TRUE(fTemp.WriteFile("Apps/" + topTrash, "not a Trash"));
    MakeApp("Apps/Name.app", "old");
    for (const char* version : {"new", "newer"}) {
        SCOPED_TRACE(version);
        MakeApp(version, version);
        EXPECT_EQ(VE_OK, ApplyUpdate("Apps/Name.app", version));
        EXPECT_EQ(version, fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
        EXPECT_EQ((std::vector<std::string>{topTrash, "Name.app"}), fTemp.List("Apps"));
        EXPECT_EQ((std::vector<std::string>{topTrash, "Name.app"}), fTemp.List("beneath"));
    }
    EXPECT_EQ((std::vector<std::string>{"new", "old"}), TrashedContents());
}

// A member of the folder's group renames the run's work folder while the
// old bundle in it goes to the Trash: the run still removes it, found by
// its identity, before it ends.
void RenameWorkFolders(void* data)
{
    const test::TempFolder& temp = *static_cast<const test::TempFolder*>(data);
    int n = 0;
    for (const std::string& name : temp.List("")) {
        if (name.rfind(kRunFolderPrefix, 0) == 0)
            rename(temp.Path(name).c_str(), temp.Path("Renamed" + std::to_string(++n)).c_str());
    }
}

TEST_F(UpdaterTest, AWorkFolderAMemberRenamedIsRemovedByItsRun)
{
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    MakeApp("Name.app", "old");
    MakeApp("New.app", "new");
    FaultSeam::ArmCall(FaultOperation::kTrash, 1, &RenameWorkFolders, &fTemp);
    EXPECT_EQ(VE_OK, ApplyUpdate("Name.app", "New.app"));
    EXPECT_FALSE(FaultSeam::IsArmed(FaultOperation::kTrash));
    FaultSeam::DisarmAll();
    EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
    EXPECT_EQ((std::vector<std::string>{"Name.app", "New.app"}), Items());
    EXPECT_EQ(std::vector<std::string>{"old"}, TrashedContents());
}

// A member of the folder's group swaps another item in at the name of a
// stopped run's staged bundle just before the next run moves that bundle
// into its work folder on its way to the Trash: the item the record does not
// name is found there, and goes back beside the application under a free
// name, untouched; the bundle stays where the member put it.
struct SwapAt {
    const test::TempFolder* temp;
    const char* name;
};
// Moves what stands at the name away to Moved.app and puts Other.app there.
void SwapInOtherApp(void* data)
{
    const SwapAt& swap = *static_cast<const SwapAt*>(data);
    if (rename(swap.temp->Path(swap.name).c_str(), swap.temp->Path("Moved.app").c_str()) == 0)
        rename(swap.temp->Path("Other.app").c_str(), swap.temp->Path(swap.name).c_str());
}

TEST_F(UpdaterTest, UpToDateBundleAtTheStagingNameIsInstalledAndKept)
{
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    MakeApp("Name.app", "old");
    MakeApp(".Name.app.uptodate", "new");
    StErrorContextInstaller errors(true, true);
    VRefPtr<VFolder> setAside = Swap(".Name.app.uptodate");
    ASSERT_TRUE(setAside);
    EXPECT_EQ(VE_OK, errors.GetLastError());
    EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
    EXPECT_EQ("new", fTemp.ReadFile(".Name.app.uptodate/Contents/content.txt"));
    EXPECT_EQ((std::vector<std::string>{".Name.app.uptodate", "Name.app", "Name_old0001.app"}), fTemp.List(""));
}

// What stands at a staging name without a record of a stopped run of this
// user (a file, a link, anybody's item renamed so) stays, and the new
// bundle is staged under the next name: a link is never followed.
TEST_F(UpdaterTest, FileOrLinkAtTheStagingNameStaysAndTheUpdateGoesOn)
{
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    MakeApp("New.app", "new");
    fTemp.MakeFolder("Keep");
    fTemp.WriteFile("Keep/kept", "kept");
    struct Case {
        const char* what;
        void (*make)(const test::TempFolder&);
    } cases[] = {
        {"file", [](const test::TempFolder& t) { t.WriteFile(".Name.app.uptodate", "a file"); }},
        {"dangling link", [](const test::TempFolder& t) { t.MakeLink(".Name.app.uptodate", "Nowhere"); }},
        {"link to a folder", [](const test::TempFolder& t) { t.MakeLink(".Name.app.uptodate", "Keep"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder::RemoveTree(fTemp.Path("Name.app"));
        test::TempFolder::RemoveTree(fTemp.Path("Name_old0001.app"));
        test::TempFolder::RemoveTree(fTemp.Path("xdg"));
        unlink(fTemp.Path(".Name.app.uptodate").c_str());
        MakeApp("Name.app", "old");
        c.make(fTemp);
        StErrorContextInstaller errors(true, true);
        ASSERT_TRUE(Swap());
        EXPECT_EQ(VE_OK, errors.GetLastError());
        EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
        EXPECT_EQ((std::vector<std::string>{".Name.app.uptodate", "Keep", "Name.app", "Name_old0001.app", "New.app"}),
                  Items());
        EXPECT_EQ("kept", fTemp.ReadFile("Keep/kept"));
        EXPECT_EQ(0u, fTemp.List("xdg/Trash/files").size());
    }
}

TEST_F(UpdaterTest, TheSameBundleThroughALinkIsRefused)
{
    MakeApp("Name.app", "old");
    MakeApp("Name.app/Contents/New.app", "new");
    fTemp.MakeLink("Same.app", "Name.app");
    fTemp.MakeFolder("A");
    fTemp.MakeLink("A/Same.app", "../Name.app");
    fTemp.MakeLink("Inner.app", "Name.app/Contents/New.app");
    fTemp.MakeLink("Through", "Name.app");
    for (const char* upToDateName : {"Same.app", "A/Same.app", "Inner.app", "Through/Contents/New.app"}) {
        SCOPED_TRACE(upToDateName);
        StErrorContextInstaller errors(true, true);
        EXPECT_FALSE(Swap(upToDateName));
        EXPECT_EQ(VE_UPDATER_SAME_OR_NESTED_APPS, errors.GetLastError());
        EXPECT_EQ("old", fTemp.ReadFile("Name.app/Contents/content.txt"));
        EXPECT_EQ((std::vector<std::string>{"A", "Inner.app", "Name.app", "Same.app", "Through"}), fTemp.List(""));
    }
}

uint32_t gFakeNow = 0;
void AdvanceFakeClock(int ms)
{
    gFakeNow += static_cast<uint32_t>(ms);
}
uint32_t FakeClock()
{
    return gFakeNow;
}

// On a file system without the one-step exchange (EINVAL, as NFS, SMB or
// exFAT answer), the exchange is two renames through the run's work folder.
// However a run stops or fails among them, an application stands at its path once the next run in the
// folder has started, whatever that run updates, and the old application
// only ever goes to the Trash.
TEST_F(UpdaterTest, ExchangeMadeOfRenamesStoppedAtEachStepLosesNoApplication)
{
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    for (int step = 1; step <= 2; ++step) {
        SCOPED_TRACE(step);
        MakeAppsAfresh();
        MakeApp("Other.app", "other old");
        MakeApp("OtherNew.app", "other new");

        pid_t child = fork();
        if (child == 0) {
            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            FaultSeam::ArmStop(FaultOperation::kExchangeStep, step);
            Swap();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status));
        // Stopped after the first rename, the run left no application at its
        // path: only the old one aside and the new one staged.
        EXPECT_EQ(step != 2, fTemp.ItemExists("Name.app"));

        // An update of another application in the folder puts it back.
        EXPECT_EQ(VE_OK, ApplyUpdate("Other.app", "OtherNew.app"));
        EXPECT_EQ("other new", fTemp.ReadFile("Other.app/Contents/content.txt"));
        const std::string now = fTemp.ReadFile("Name.app/Contents/content.txt");
        EXPECT_EQ("old", now);
        EXPECT_EQ(test::TreeText(fTemp.Path(now == "new" ? "New.app" : "Name.app")), test::TreeText(fTemp.Path("Name.app")));

        // The same update again ends with the new application at the path,
        // nothing hidden beside it, and the old one in the Trash.
        EXPECT_EQ(VE_OK, ApplyUpdate("Name.app", "New.app"));
        EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
        EXPECT_EQ((std::vector<std::string>{"Name.app", "New.app", "Other.app", "OtherNew.app"}), Items());
        std::vector<std::string> trashed = TrashedContents();
        EXPECT_NE(trashed.end(), std::find(trashed.begin(), trashed.end(), "old"));
        EXPECT_NE(trashed.end(), std::find(trashed.begin(), trashed.end(), "other old"));
    }
}

// Runs run in a fresh pid namespace of its own, where it is pid 1 with its
// own /proc, and writes that namespace's number to nsFile; run's result, or
// 200 and on when the namespace cannot be made, 250 when run did not end by
// itself.
int InAFreshPidNamespace(const std::function<int()>& run, const std::string& nsFile)
{
    pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
            _exit(200);
        pid_t inner = fork();
        if (inner == 0) {
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("proc", "/proc", "proc", 0, nullptr) != 0)
                _exit(201);
            char ns[64] = {};
            const ssize_t n = readlink("/proc/self/ns/pid", ns, sizeof(ns) - 1);
            int fd = open(nsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (n <= 0 || fd < 0 || write(fd, ns, static_cast<size_t>(n)) != n)
                _exit(202);
            close(fd);
            _exit(run());
        }
        int status = 0;
        if (inner < 0 || waitpid(inner, &status, 0) != inner)
            _exit(203);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 250);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return 204;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 250;
}

// A run in a fresh pid namespace is pid 1 there, and the kernel may give
// the namespace's number again to the next fresh one. A run stopped there
// between its two renames (no one-step exchange) leaves the application in
// its work folder, the path empty: a later run in another fresh namespace,
// also pid 1, never takes that run for itself (its start time is not the
// later run's); it puts the application back and updates it.
TEST_F(UpdaterTest, ARunStoppedInAFreshPidNamespaceStopsNoRunInTheNextOne)
{
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    MakeApp("Name.app", "old");
    MakeApp("New.app", "new");
    ASSERT_NO_FATAL_FAILURE(ReadyRun("Name.app", "New.app"));
    const int stopped = InAFreshPidNamespace(
        [&] {
            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            // Pid 1 ignores its own SIGKILL: the stop is an exit at once.
            FaultSeam::ArmCall(FaultOperation::kExchangeStep, 2, [](void*) { _exit(77); }, nullptr);
            Swap();
            return 0;
        },
        fTemp.Path("first-ns"));
    if (stopped >= 200 && stopped < 250)
        GTEST_SKIP() << "no pid namespace with its own /proc can be made here (" << stopped << ")";
    ASSERT_EQ(77, stopped);
    ASSERT_FALSE(fTemp.ItemExists("Name.app"));

    const int next = InAFreshPidNamespace(
        [&] {
            StErrorContextInstaller errors(true, true);
            test::StEnvironmentVariable path("PATH", fTemp.Path("bin") + ":/usr/bin:/bin");
            fEngine->_ApplyUpdate();
            return errors.GetLastError() == VE_OK ? 0 : 1;
        },
        fTemp.Path("second-ns"));
    ASSERT_EQ(0, next);
    EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
    EXPECT_EQ(std::vector<std::string>{"old"}, TrashedContents());
    std::vector<std::string> left = Items(), work;
    std::erase_if(left, [](const std::string& name) { return name.size() > 3 && name.substr(name.size() - 3) == "-ns"; });
    for (const std::string& name : left) {
        if (name.rfind(kRunFolderPrefix, 0) == 0)
            work.push_back(name);
    }
    std::erase_if(left, [](const std::string& name) { return name.rfind(kRunFolderPrefix, 0) == 0; });
    EXPECT_EQ((std::vector<std::string>{"Name.app", "New.app"}), left);
    // Whatever number the second namespace has, the first run's folder was
    // known as a stopped run's by its journal's lock, which the kernel let
    // go at its death, and cleared.
    EXPECT_TRUE(work.empty()) << testing::PrintToString(work);
}

// A run killed right before any step of its update (each creation, rename,
// removal, flush or Trash move, the n-th of its kind), with the one-step
// exchange or without it, on the mount of the home Trash or on one whose
// Trash is the home Trash's copy: a plain rerun leaves the newest
// application at its path, nothing of either run in the folder or hidden in
// the Trash, and no bundle twice in the Trash.
TEST_F(UpdaterTest, AKillAtAnyStepThenARerunLeavesNothingOfTheRunsAndNoBundleTwice)
{
    test::StTmpfs apps(fTemp.Path("Apps"));
    const bool copyRoad = apps.IsMounted();
    test::StEnvironmentVariable data("XDG_DATA_HOME", fTemp.Path("xdg"));
    const std::string topTrash = ".Trash-" + std::to_string(getuid());
    const FaultOperation ops[] = {FaultOperation::kCreate, FaultOperation::kRename, FaultOperation::kDelete,
                                  FaultOperation::kFlush, FaultOperation::kTrash};
    for (bool oneStep : {true, false}) {
        for (const FaultOperation op : ops) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(oneStep ? "one step, " : "renames, ") + "operation " +
                             std::to_string(static_cast<int>(op)) + ", n " + std::to_string(n));
                LayOutApps(copyRoad ? topTrash : std::string());
                ASSERT_NO_FATAL_FAILURE(ReadyRun("Apps/Name.app", "New.app"));
                const bool killed = RunStoppedAt(op, n, oneStep);

                EXPECT_EQ(VE_OK, ApplyUpdate("Apps/Name.app", "Newer.app"));
                EXPECT_EQ("newer", fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
                std::vector<std::string> expected = {"Name.app"};
                if (copyRoad)
                    expected.insert(expected.begin(), topTrash);
                EXPECT_EQ(expected, fTemp.List("Apps"));
                // Each bundle once at most, the old one and the new always.
                std::vector<std::string> trashed = TrashedContents();
                EXPECT_EQ(trashed.end(), std::adjacent_find(trashed.begin(), trashed.end()))
                    << testing::PrintToString(trashed);
                EXPECT_NE(trashed.end(), std::find(trashed.begin(), trashed.end(), "old"));
                std::vector<std::string> records;
                for (const std::string& name : fTemp.List("xdg/Trash/files"))
                    records.push_back(name + ".trashinfo");
                std::sort(records.begin(), records.end());
                EXPECT_EQ(records, fTemp.List("xdg/Trash/info"));
                for (const std::string& name : fTemp.List("xdg/Trash"))
                    EXPECT_TRUE(name == "files" || name == "info") << name;
                if (!killed)
                    break;  // the run got past its last step of that kind
            }
        }
    }
    if (!copyRoad)
        GTEST_SKIP() << "the copy into the home Trash was not tried: a tmpfs cannot be mounted here";
}

// A run stopped while this one waited for its caller (after this run's
// first clearing), its copy built beside the application: this run clears
// it again under the folder's lock before its swap, and nothing of either
// run stays beside the application.
std::string gStopRunIn;
bool gRunStopped = false;
void StopARunInTheFolder(int)
{
    if (gRunStopped)
        return;
    gRunStopped = true;
    const pid_t child = fork();
    if (child == 0) {
        StFileDescriptor dir(open(gStopRunIn.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        StRunFolder stopped;
        _exit(stopped.Make(dir.Get(), "Name.app", kUpdateWork) == 0 && stopped.BuildFolder("new") == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

TEST_F(UpdaterTest, ARunStoppedWhileThisOneWaitsForItsCallerIsClearedBeforeTheSwap)
{
    test::StEnvironmentVariable data("XDG_DATA_HOME", fTemp.Path("xdg"));
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    LayOutApps(std::string());
    ASSERT_NO_FATAL_FAILURE(ReadyRun("Apps/Name.app", "New.app"));
    // A caller that has quit already: the run still waits once after it.
    const pid_t caller = fork();
    if (caller == 0)
        _exit(0);
    ASSERT_EQ(caller, waitpid(caller, nullptr, 0));
    const std::string pid = std::to_string(caller);
    const std::string outdated = fTemp.Path("Apps/Name.app"), upToDate = fTemp.Path("New.app");
    ASSERT_EQ(0, Parse({"--pid", pid.c_str(), outdated.c_str(), upToDate.c_str()}).result);
    gStopRunIn = fTemp.Path("Apps");
    gRunStopped = false;
    VUpdateEngine::SetWaitsForTesting(&StopARunInTheFolder, nullptr);
    StErrorContextInstaller errors(true, true);
    {
        test::StEnvironmentVariable path("PATH", fTemp.Path("bin") + ":/usr/bin:/bin");
        fEngine->_ApplyUpdate();
    }
    VUpdateEngine::SetWaitsForTesting(nullptr, nullptr);
    EXPECT_TRUE(gRunStopped);
    EXPECT_EQ(VE_OK, errors.GetLastError());
    EXPECT_EQ("new", fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
    EXPECT_EQ(std::vector<std::string>{"Name.app"}, fTemp.List("Apps"));
}

// A stopped Trash move of report.txt held the file in its run folder, and
// another report.txt took its path since: an update in that folder sends
// the held file to the Trash recorded at its own path, never under an
// application's free name ("report_old0001.txt").
TEST_F(UpdaterTest, AStoppedTrashMovesItemIsRecordedAtItsOwnPath)
{
    test::StEnvironmentVariable data("XDG_DATA_HOME", fTemp.Path("xdg"));
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    LayOutApps(std::string());
    ASSERT_TRUE(fTemp.WriteFile("Apps/report.txt", "held"));
    const pid_t child = fork();
    if (child == 0) {
        StFileDescriptor dir(open(fTemp.Path("Apps").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        StRunFolder stopped;
        ItemIdentity held;
        _exit(stopped.Make(dir.Get(), "report.txt", kTrashWork) == 0 &&
                      IdentityAt(dir.Get(), "report.txt", held) == 0 &&
                      stopped.MoveIn("report.txt", "item", held, false) == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(fTemp.WriteFile("Apps/report.txt", "new"));

    EXPECT_EQ(VE_OK, ApplyUpdate("Apps/Name.app", "New.app"));
    EXPECT_EQ((std::vector<std::string>{"Name.app", "report.txt"}), fTemp.List("Apps"));
    EXPECT_EQ("new", fTemp.ReadFile("Apps/report.txt"));
    bool found = false;
    for (const std::string& record : fTemp.List("xdg/Trash/info")) {
        const std::string text = fTemp.ReadFile("xdg/Trash/info/" + record);
        EXPECT_EQ(std::string::npos, text.find("report_old")) << text;
        if (text.find("Path=" + fTemp.Path("Apps/report.txt") + "\n") != std::string::npos) {
            found = true;
            EXPECT_EQ("held", fTemp.ReadFile("xdg/Trash/files/" + record.substr(0, record.size() - 10)));
        }
    }
    EXPECT_TRUE(found) << testing::PrintToString(fTemp.List("xdg/Trash/info"));
}

// The application's path, looked at by the waits between attempts of a
// run whose renames fail: how many of them found it empty.
std::string gWatchedPath;
int gEmptyAtWait = 0;
void CountEmptyPathAtWait(int)
{
    struct stat st;
    if (lstat(gWatchedPath.c_str(), &st) != 0)
        ++gEmptyAtWait;
}

// Renames of a run failing one to three in a row, from each rename on, with
// the one-step exchange and without it, then a plain rerun: the old bundle
// is never lost (it is at its path, beside it or in the Trash, once), the
// rerun installs, and a run whose failing renames spared the old bundle's
// way back never leaves the path empty while it waits for its next attempt.
TEST_F(UpdaterTest, RenamesFailingInARowThenARerunNeverLoseTheOldBundle)
{
    test::StEnvironmentVariable data("XDG_DATA_HOME", fTemp.Path("xdg"));
    for (bool oneStep : {true, false}) {
        for (int from = 1; from <= 7; ++from) {
            for (int count = 1; count <= 3; ++count) {
                SCOPED_TRACE(std::string(oneStep ? "one step" : "renames") + ", failing from " + std::to_string(from) +
                             ", " + std::to_string(count) + " in a row");
                for (const std::string& name : fTemp.List(""))
                    test::TempFolder::RemoveTree(fTemp.Path(name));
                ASSERT_TRUE(fTemp.MakeFolder("Apps"));
                MakeApp("Apps/Name.app", "old");
                MakeApp("New.app", "new");
                MakeApp("Newer.app", "newer");
                ASSERT_NO_FATAL_FAILURE(ReadyRun("Apps/Name.app", "New.app"));
                pid_t child = fork();
                if (child == 0) {
                    gWatchedPath = fTemp.Path("Apps/Name.app");
                    VUpdateEngine::SetWaitsForTesting(&CountEmptyPathAtWait, nullptr);
                    if (oneStep) {
                        FaultSeam::Arm(FaultOperation::kRename, from, EIO, count);
                    } else {
                        FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
                        FaultSeam::Arm(FaultOperation::kExchangeStep, from, EIO, count);
                    }
                    StErrorContextInstaller errors(true, true);
                    test::StEnvironmentVariable path("PATH", fTemp.Path("bin") + ":/usr/bin:/bin");
                    fEngine->_ApplyUpdate();
                    // Where no Trash took it, the run says it was deleted.
                    _exit((Holds(errors, VE_UPDATER_OLD_APP_DELETED) ? 100 : 0) + gEmptyAtWait);
                }
                int status = 0;
                ASSERT_EQ(child, waitpid(child, &status, 0));
                ASSERT_TRUE(WIFEXITED(status));
                const bool saidDeleted = WEXITSTATUS(status) >= 100;
                if (count == 1) {
                    EXPECT_EQ(0, WEXITSTATUS(status) % 100) << "waits that found the path empty";
                }

                EXPECT_EQ(VE_OK, ApplyUpdate("Apps/Name.app", "Newer.app"));
                EXPECT_EQ("newer", fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
                std::vector<std::string> olds = TrashedContents();
                for (const std::string& name : fTemp.List("Apps")) {
                    EXPECT_EQ(0u, name.rfind("Name", 0)) << name;
                    if (name != "Name.app")
                        olds.push_back(fTemp.ReadFile("Apps/" + name + "/Contents/content.txt"));
                }
                EXPECT_EQ(saidDeleted ? 0 : 1, std::count(olds.begin(), olds.end(), "old"))
                    << testing::PrintToString(olds);
            }
        }
    }
}

// An item swapped in at the application's name right before the move, whose
// move back to that name fails, with the first 9,999 free names beside the
// application taken: it still goes beside, under the next free name, never
// deleted and never left in the run's work folder ('UPQN' 123 is not said).
struct SwapAndFailTheMoveBack {
    SwapAt swap;
    bool oneStep;
};
void SwapInOtherAppAndFailTheMoveBack(void* data)
{
    const auto& fault = *static_cast<const SwapAndFailTheMoveBack*>(data);
    SwapInOtherApp(const_cast<SwapAt*>(&fault.swap));
    // The exchange back, or the rename back that undoes the move in.
    if (fault.oneStep)
        FaultSeam::Arm(FaultOperation::kRename, 1, EIO);
    else
        FaultSeam::Arm(FaultOperation::kExchangeStep, 1, EIO);
}
TEST_F(UpdaterTest, AnItemSwappedInPastNineThousandNineHundredNinetyNineTakenNamesStillGoesBeside)
{
    test::StEnvironmentVariable data("XDG_DATA_HOME", fTemp.Path("xdg"));
    for (bool oneStep : {true, false}) {
        SCOPED_TRACE(oneStep ? "one step" : "renames");
        MakeAppsAfresh();
        MakeApp("Other.app", "other");
        for (int n = 1; n <= 9999; ++n) {
            char name[32];
            std::snprintf(name, sizeof(name), "Name_old%04d.app", n);
            ASSERT_EQ(0, mkdir(fTemp.Path(name).c_str(), 0755)) << name;
        }
        ASSERT_NO_FATAL_FAILURE(ReadyRun("Name.app", "New.app"));
        pid_t child = fork();
        if (child == 0) {
            // Right before the exchange, or the rename that takes the
            // application in (after the exchange the file system refused).
            if (!oneStep)
                FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            SwapAndFailTheMoveBack fault{{&fTemp, "Name.app"}, oneStep};
            FaultSeam::ArmCall(FaultOperation::kRename, oneStep ? 1 : 2, &SwapInOtherAppAndFailTheMoveBack, &fault);
            StErrorContextInstaller errors(true, true);
            test::StEnvironmentVariable path("PATH", fTemp.Path("bin") + ":/usr/bin:/bin");
            fEngine->_ApplyUpdate();
            // The run says where each item stands, as with the first free
            // names (136 with the exchange, 137 without), never 123.
            const VError said = oneStep ? VE_UPDATER_APP_REPLACED_AND_INSTALLED : VE_UPDATER_APP_REPLACED_ITEM_BESIDE;
            _exit(Holds(errors, VE_UPDATER_FOREIGN_ITEM_KEPT) ? 1 : Holds(errors, said) ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "'UPQN' 123 said, or not where each item stands";
        EXPECT_EQ(oneStep ? "new" : "<missing>", fTemp.ReadFile("Name.app/Contents/content.txt"));
        for (const std::string& name : fTemp.List("")) {
            if (name.rfind(kRunFolderPrefix, 0) != 0)
                continue;
            for (const std::string& inner : fTemp.List(name))
                EXPECT_NE("other", fTemp.ReadFile(name + "/" + inner + "/Contents/content.txt")) << "left in " << name;
        }
        EXPECT_EQ("other", fTemp.ReadFile("Name_old10000.app/Contents/content.txt"));
    }
}

// The same swap, with free names beside the application: the item goes
// beside under the first, and the run says where each item stands, never
// that nothing was changed. With the one-step exchange the up-to-date
// application stays at the path ('UPQN' 136); without it the path was left
// empty by the move in and the up-to-date application was not installed
// ('UPQN' 137). A later update never moves the item beside.
TEST_F(UpdaterTest, AnExchangeThatCannotBeUndoneAfterASwapAtTheNameSaysWhereEachItemStands)
{
    test::StEnvironmentVariable data("XDG_DATA_HOME", fTemp.Path("xdg"));
    StUpdaterWords words;
    ASSERT_TRUE(words.IsLoaded());
    struct Case {
        bool oneStep;
        VError error;
        const char* atPath;  // the content at the application's path after the run, "<missing>" for none
        std::vector<std::string> said;
        VError rerun;  // the next update's outcome
        std::vector<std::string> trashed;  // after the next update
    } cases[] = {
        {true,
         VE_UPDATER_APP_REPLACED_AND_INSTALLED,
         "new",
         {"the up-to-date application stands at '@APP@/'", "beside it at '@BESIDE@/', where no later update moves it",
          "an update run again would replace it with the same version"},
         VE_OK,
         {"new"}},
        {false,
         VE_UPDATER_APP_REPLACED_ITEM_BESIDE,
         "<missing>",
         {"it stands at '@BESIDE@/', where no later update moves it", "The up-to-date application was not installed"},
         VE_UPDATER_OUTDATED_APP_MISSING,
         {}},
    };
    auto filled = [&](std::string text) {
        for (const auto& [mark, name] : {std::pair{"@APP@", "Name.app"}, {"@BESIDE@", "Name_old0001.app"}}) {
            const std::string path = fTemp.Path(name);
            for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + path.size()))
                text.replace(at, std::string(mark).size(), path);
        }
        return text;
    };
    auto freshEngine = [&] {
        delete fEngine;
        fEngine = new VUpdateEngine;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oneStep ? "one step" : "renames");
        MakeAppsAfresh();
        MakeApp("Other.app", "other");
        freshEngine();
        if (!c.oneStep)
            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
        // Right before the exchange, or the rename that takes the
        // application in; the exchange back, or the rename back, fails.
        SwapAndFailTheMoveBack fault{{&fTemp, "Name.app"}, c.oneStep};
        FaultSeam::ArmCall(FaultOperation::kRename, c.oneStep ? 1 : 2, &SwapInOtherAppAndFailTheMoveBack, &fault);
        EXPECT_EQ(c.error, ApplyUpdate("Name.app", "New.app"));
        FaultSeam::DisarmAll();
        EXPECT_EQ(std::string::npos, fLastNotice.find("nothing was changed")) << fLastNotice;
        for (const std::string& part : c.said)
            EXPECT_NE(std::string::npos, fLastNotice.find(filled(part))) << fLastNotice;
        EXPECT_EQ(c.atPath, fTemp.ReadFile("Name.app/Contents/content.txt"));
        EXPECT_EQ("other", fTemp.ReadFile("Name_old0001.app/Contents/content.txt"));
        EXPECT_EQ("old", fTemp.ReadFile("Moved.app/Contents/content.txt"));
        std::vector<std::string> items = {"Moved.app", "Name_old0001.app", "New.app"};
        if (c.oneStep)
            items.insert(items.begin() + 1, "Name.app");
        EXPECT_EQ(items, Items());
        EXPECT_EQ(std::vector<std::string>{}, TrashedContents());

        MakeApp("Newer.app", "newer");
        freshEngine();
        EXPECT_EQ(c.rerun, ApplyUpdate("Name.app", "Newer.app"));
        EXPECT_EQ("other", fTemp.ReadFile("Name_old0001.app/Contents/content.txt"));
        EXPECT_EQ(c.trashed, TrashedContents());
    }
}

// A member's swap at the application's name after the run took hold of the
// application and before its move moves nothing: the run fails naming the
// path ('UPQN' 126), and the item stays where it was put.
TEST_F(UpdaterTest, AnItemSwappedInAtTheApplicationsNameBeforeTheMoveStaysWhereItWasPut)
{
    for (bool oneStep : {true, false}) {
        SCOPED_TRACE(oneStep ? "one step" : "renames");
        MakeAppsAfresh();
        MakeApp("Other.app", "other");
        StErrorContextInstaller errors(true, true);
        if (!oneStep)
            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
        // The copy's flush is the last step before the first attempt.
        SwapAt swap{&fTemp, "Name.app"};
        FaultSeam::ArmCall(FaultOperation::kFlush, 1, &SwapInOtherApp, &swap);
        EXPECT_FALSE(Swap());
        FaultSeam::DisarmAll();
        EXPECT_TRUE(Holds(errors, VE_UPDATER_APP_REPLACED));
        EXPECT_EQ("other", fTemp.ReadFile("Name.app/Contents/content.txt"));
        EXPECT_EQ("old", fTemp.ReadFile("Moved.app/Contents/content.txt"));
        EXPECT_EQ((std::vector<std::string>{"Moved.app", "Name.app", "New.app"}), Items());
    }
}

// A member renames the application away and puts a bundle, a file or a link
// at its name right after the run's last look before the exchange (or
// before the rename that moves the application in, without the one-step
// exchange): what arrives in the work folder is checked by its identity, is
// not the application, and the exchange is undone. The run fails naming the
// path ('UPQN' 126), nothing changed: the member's item is at the path, the
// application where the member put it, nothing beside, nothing in a Trash.
struct SwapKind {
    const test::TempFolder* temp;
    const char* kind;
    ino_t put = 0;
};
void SwapInAnItemOfKind(void* data)
{
    auto& swap = *static_cast<SwapKind*>(data);
    const test::TempFolder& t = *swap.temp;
    if (rename(t.Path("Name.app").c_str(), t.Path("Moved.app").c_str()) != 0)
        return;
    const std::string kind = swap.kind;
    if (kind == "bundle")
        rename(t.Path("Other.app").c_str(), t.Path("Name.app").c_str());
    else if (kind == "file")
        t.WriteFile("Name.app", "a file");
    else if (kind == "link")
        t.MakeLink("Name.app", "Other.app");
    struct stat st;
    if (lstat(t.Path("Name.app").c_str(), &st) == 0)
        swap.put = st.st_ino;
}

TEST_F(UpdaterTest, ASwapAtTheApplicationsNameDuringTheExchangeIsUndoneAndChangesNothing)
{
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    StUpdaterWords words;
    ASSERT_TRUE(words.IsLoaded());
    for (bool oneStep : {true, false}) {
        for (const char* kind : {"bundle", "file", "link"}) {
            SCOPED_TRACE(std::string(oneStep ? "one step, " : "renames, ") + kind);
            MakeAppsAfresh();
            MakeApp("Other.app", "other");
            test::TempFolder::RemoveTree(fTemp.Path("xdg"));
            const std::string oldTree = test::TreeText(fTemp.Path("Name.app"));
            SwapKind swap{&fTemp, kind};
            if (!oneStep)
                FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            // Right before the exchange, or the rename that takes the
            // application in (after the exchange the file system refused).
            FaultSeam::ArmCall(FaultOperation::kRename, oneStep ? 1 : 2, &SwapInAnItemOfKind, &swap);
            EXPECT_EQ(VE_UPDATER_APP_REPLACED, ApplyUpdate("Name.app", "New.app"));
            FaultSeam::DisarmAll();
            EXPECT_EQ(0u, fLastNotice.find("Another item took the place of the application at '" +
                                           fTemp.Path("Name.app") + "/' while the update waited: nothing was changed."))
                << fLastNotice;
            ASSERT_NE(0u, swap.put) << "nothing was swapped";
            struct stat st;
            ASSERT_EQ(0, lstat(fTemp.Path("Name.app").c_str(), &st));
            EXPECT_EQ(swap.put, st.st_ino) << "the member's item is at the path";
            EXPECT_EQ(oldTree, test::TreeText(fTemp.Path("Moved.app")));
            std::vector<std::string> items = {"Moved.app", "Name.app", "New.app"};
            if (std::string(kind) != "bundle")
                items.push_back("Other.app");
            std::sort(items.begin(), items.end());
            EXPECT_EQ(items, Items());
            EXPECT_EQ(std::vector<std::string>{}, TrashedContents());
            EXPECT_EQ(VUpdateEngine::OldBundle::Place::kTakenAway, fEngine->GetOldBundle().place);
        }
    }
}

// A member renames the application away and puts another item at its name
// after the run's first look, before the run takes hold of it: the run
// takes what stands there through the checks it made at the start. A
// bundle, or a link to a folder, is updated (the link is replaced, never
// followed); a file, or a link to the up-to-date bundle, fails the run
// naming the path, that item left where it was put. The application
// renamed away is never touched, nor anything that a link leads to.
TEST_F(UpdaterTest, WhatStandsAtTheApplicationsNameWhenTheRunTakesHoldIsCheckedAsAtTheStart)
{
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    struct Case {
        const char* what;
        const char* linkTo;  // Other.app, what the member puts in, is a link to it; else a bundle or a file
        bool bundle;
        VError error;  // VE_OK: the update of what stands at the path
        std::vector<std::string> trashed;
    } cases[] = {
        {"a bundle", nullptr, true, VE_OK, {"other"}},
        // The link itself goes, which leads nowhere from the Trash.
        {"a link to a folder", "Moved.app", false, VE_OK, {"<missing>"}},
        {"a file", nullptr, false, VE_UPDATER_OUTDATED_APP_MISSING, {}},
        {"a link to the up-to-date bundle", "New.app", false, VE_UPDATER_SAME_OR_NESTED_APPS, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeAppsAfresh();
        if (c.linkTo != nullptr)
            fTemp.MakeLink("Other.app", c.linkTo);
        else if (c.bundle)
            MakeApp("Other.app", "other");
        else
            fTemp.WriteFile("Other.app", "file");
        const std::string oldTree = test::TreeText(fTemp.Path("Name.app"));
        const std::string otherText = test::TreeText(fTemp.Path("Other.app")) + fTemp.ReadFile("Other.app");
        // The lock the swap takes is the run's second: the first look at the
        // application came before it, the run takes hold right after it.
        SwapAt swap{&fTemp, "Name.app"};
        FaultSeam::ArmCall(FaultOperation::kLock, 2, &SwapInOtherApp, &swap);
        ASSERT_NO_FATAL_FAILURE(ReadyRun("Name.app", "New.app"));
        StErrorContextInstaller errors(true, true);
        {
            test::StEnvironmentVariable path("PATH", fTemp.Path("bin") + ":/usr/bin:/bin");
            fEngine->_ApplyUpdate();
        }
        EXPECT_TRUE(c.error == VE_OK ? errors.GetLastError() == VE_OK : Holds(errors, c.error));
        EXPECT_FALSE(FaultSeam::IsArmed(FaultOperation::kLock)) << "the swap happened";
        FaultSeam::DisarmAll();
        EXPECT_EQ(oldTree, test::TreeText(fTemp.Path("Moved.app")));
        if (c.error == VE_OK) {
            EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
            EXPECT_EQ(c.trashed, TrashedContents());
        } else {
            EXPECT_EQ(otherText, test::TreeText(fTemp.Path("Name.app")) + fTemp.ReadFile("Name.app"));
            EXPECT_EQ(std::vector<std::string>{}, fTemp.List("xdg/Trash/files"));
        }
        EXPECT_EQ((std::vector<std::string>{"Moved.app", "Name.app", "New.app"}), Items());
        EXPECT_EQ("new", fTemp.ReadFile("New.app/Contents/content.txt"));
        errors.Flush();
    }
}

// Every name whose set-aside name fits updates with the one-step exchange
// and without it: where the usual staging or aside names would be too long,
// hashed ones take their place.
TEST_F(UpdaterTest, LongNamesAreUpdatedWithOrWithoutTheOneStepExchange)
{
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    for (bool oneStep : {true, false}) {
        // 244 leaves no room for the aside name, 246 for the staging names,
        // 247 is the longest whose set-aside name ("_old0001") fits.
        for (size_t length : {205, 230, 243, 244, 246, 247}) {
            SCOPED_TRACE(std::to_string(length) + (oneStep ? " one step" : " renames"));
            for (const std::string& item : fTemp.List(""))
                test::TempFolder::RemoveTree(fTemp.Path(item));
            const std::string name = std::string(length - 4, 'n') + ".app";
            MakeApp(name, "old");
            MakeApp("New.app", "new");
            if (!oneStep)
                FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            EXPECT_EQ(VE_OK, ApplyUpdate(name, "New.app"));
            FaultSeam::DisarmAll();
            EXPECT_EQ("new", fTemp.ReadFile(name + "/Contents/content.txt"));
            EXPECT_EQ((std::vector<std::string>{"New.app", name}), Items());
            EXPECT_EQ(std::vector<std::string>{"old"}, TrashedContents());
        }
    }
}

// The longest name keeps its old application under a hashed aside name while
// an exchange made of renames runs. However a run stops among its renames,
// the next update of that application finds it, new or old, at its path, and
// ends with the new one there, nothing hidden beside it, and the old one in
// the Trash.
TEST_F(UpdaterTest, AnExchangeOfTheLongestNameStoppedAtEachStepLosesNoApplication)
{
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    const std::string name = std::string(243, 'n') + ".app";
    for (int step = 1; step <= 2; ++step) {
        SCOPED_TRACE(step);
        for (const std::string& item : fTemp.List(""))
            test::TempFolder::RemoveTree(fTemp.Path(item));
        MakeApp(name, "old");
        MakeApp("New.app", "new");
        pid_t child = fork();
        if (child == 0) {
            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            FaultSeam::ArmStop(FaultOperation::kExchangeStep, step);
            Swap("New.app", name);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(step != 2, fTemp.ItemExists(name));

        FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
        EXPECT_EQ(VE_OK, ApplyUpdate(name, "New.app"));
        FaultSeam::DisarmAll();
        EXPECT_EQ("new", fTemp.ReadFile(name + "/Contents/content.txt"));
        EXPECT_EQ((std::vector<std::string>{"New.app", name}), Items());
        std::vector<std::string> trashed = TrashedContents();
        EXPECT_NE(trashed.end(), std::find(trashed.begin(), trashed.end(), "old"));
    }
}

// A name too long for its set-aside name to fit is refused in words naming
// the limit, before anything is copied or moved.
TEST_F(UpdaterTest, ANameTooLongToBeSetAsideIsRefusedBeforeAnythingMoves)
{
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    for (size_t length : {248, 250, 255}) {
        SCOPED_TRACE(length);
        for (const std::string& item : fTemp.List(""))
            test::TempFolder::RemoveTree(fTemp.Path(item));
        const std::string name = std::string(length - 4, 'n') + ".app";
        MakeApp(name, "old");
        MakeApp("New.app", "new");
        const std::string before = test::TreeText(fTemp.Path(""));
        StErrorContextInstaller errors(true, true);
        EXPECT_EQ(VE_UPDATER_NAME_TOO_LONG, ApplyUpdate(name, "New.app"));
        std::string told;
        {
            StUpdaterWords words;
            ASSERT_TRUE(words.IsLoaded());
            for (const ToldError& one : TellErrors(errors.GetContext()))
                told += to_string(one.text) + "\n";
        }
        EXPECT_NE(std::string::npos, told.find("The application '" + fTemp.Path(name) + "/' cannot be updated: its name is " +
                                               std::to_string(length) + " bytes long, and the name of an application "
                                               "to update may be at most 247 bytes long"))
            << told;
        test::TempFolder::RemoveTree(fTemp.Path("bin"));
        EXPECT_EQ(before, test::TreeText(fTemp.Path("")));
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("xdg"));
    }
}

TEST_F(UpdaterTest, ExchangeMadeOfRenamesThatFailsRollsBackToTheOldApplication)
{
    MakeApp("Name.app", "old");
    MakeApp("New.app", "new");
    const std::string before = test::TreeText(fTemp.Path("Name.app"));
    // The renames through the work folder: the old bundle in, the new one
    // out, and, when that fails, the old one back. Failing from the first
    // on, through every attempt, nothing leaves the path; from the second
    // on, the old bundle cannot go back either, and stays held in the work
    // folder, for the next run to put back at the empty path first (beside
    // under a free name, it would leave no application to update).
    struct Case {
        int step;        // the first failing rename
        const char* at;  // where the old bundle ends ("" : in the work folder)
        VError said;     // the error that says so, under 'UPQN' 13
    } cases[] = {{1, "Name.app", VE_OK}, {2, "", VE_OK}};  // held: the notice's end says so
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        StErrorContextInstaller errors(true, true);
        FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
        FaultSeam::Arm(FaultOperation::kExchangeStep, c.step, EIO, 1000);
        EXPECT_FALSE(Swap());
        FaultSeam::DisarmAll();
        EXPECT_EQ(VE_UPDATER_COPY_FAILED, errors.GetLastError());
        EXPECT_EQ(c.said != VE_OK, Holds(errors, c.said));
        EXPECT_TRUE(Holds(errors, PosixErrorFromErrno(EIO))) << "the first system reason is on the stack";
        const std::string shown = PathBytesFromText(FailureText(errors.GetContext()));
        EXPECT_NE(std::string::npos, shown.find("Reason: Input/output error")) << shown;
        std::string at = c.at;
        for (const std::string& name : fTemp.List(""))
            if (*c.at == 0 && name.rfind(kRunFolderPrefix, 0) == 0)
                at = name + "/old";
        EXPECT_EQ(before, test::TreeText(fTemp.Path(at)));
        EXPECT_EQ((std::vector<std::string>{at.substr(0, at.find('/')), "New.app"}), Items());
        EXPECT_EQ(*c.at == 0, fEngine->GetOldBundle().place == VUpdateEngine::OldBundle::Place::kInWork);
    }
}

// Another run holding the folder's lock: set to the Trash, its staging
// folder would make it fail, and its partial copy would be deleted under it.
StFolderLock gHeldLock;
void ReleaseTheLockAtTheThirdWait(int)
{
    static int waits = 0;
    if (++waits == 3)
        gHeldLock.Unlock();
}

TEST_F(UpdaterTest, ARunWaitsForTheRunThatHoldsTheFolderLock)
{
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    MakeApp("Name.app", "old");
    MakeApp("New.app", "new");
    ASSERT_EQ(0, gHeldLock.TryLock(fTemp.Path().c_str()));
    {
        // Held past the wait limit: the run gives up, having changed nothing.
        gFakeNow = 0;
        VUpdateEngine::SetWaitsForTesting(&AdvanceFakeClock, &FakeClock);
        EXPECT_EQ(VE_UPDATER_UPDATE_IN_PROGRESS, ApplyUpdate("Name.app", "New.app"));
        EXPECT_LE(VUpdateEngine::kWaitLimitMs, gFakeNow);
        // The refusal names the holder (this process) with its pid and program.
        gFakeNow = 0;
        {
            StErrorContextInstaller errors(true, true);
            EXPECT_FALSE(fEngine->_LockInstallFolder(fTemp.FolderPath("Name.app").ToParent()));
            const VErrorContext::ErrorList& list = errors.GetContext()->GetErrors();
            ASSERT_LE(2u, list.size());
            VErrorBase* holder = list[list.size() - 2];
            EXPECT_EQ(VE_UPDATER_LOCK_HELD_BY, holder->GetError());
            VString pid;
            holder->GetParameters()->GetProperty(VString("pid")).GetString(pid);
            EXPECT_EQ(std::to_string(getpid()), PathBytesFromText(pid));
        }
        EXPECT_EQ((std::vector<std::string>{".bkit-folder-lock", "Name.app", "New.app"}), Items());
        EXPECT_EQ("old", fTemp.ReadFile("Name.app/Contents/content.txt"));
    }
    {
        // Released during the wait: the run goes on.
        VUpdateEngine::SetWaitsForTesting(&ReleaseTheLockAtTheThirdWait, nullptr);
        EXPECT_EQ(VE_OK, ApplyUpdate("Name.app", "New.app"));
        EXPECT_FALSE(gHeldLock.IsLocked());
        EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
        EXPECT_EQ((std::vector<std::string>{"Name.app", "New.app"}), Items());
        EXPECT_EQ(std::vector<std::string>{"old"}, TrashedContents());
    }
    // The run let the lock go.
    StFolderLock lock;
    EXPECT_EQ(0, lock.TryLock(fTemp.Path().c_str()));
}

// A run given up on a busy lock names the holder in its notice (the newest
// error's text): this process, or a child that inherited the lock after the
// run that took it ended, which root finds though the pid the kernel's table
// gives is gone.
TEST_F(UpdaterTest, TheNoticeOfABusyLockNamesItsHolder)
{
    StUpdaterWords words;
    ASSERT_TRUE(words.IsLoaded());
    MakeApp("Name.app", "old");
    const std::string folder = fTemp.Path();
    const VFilePath folderPath = fTemp.FolderPath("Name.app").ToParent();
    const test::UserIds self{geteuid(), getegid(), {}};
    struct Case {
        const char* what;
        bool inherited;
    } cases[] = {{"held by this process", false}, {"held by a child that inherited it", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StFolderLock held;
        std::unique_ptr<test::StLockHeir> heir;
        pid_t holder = getpid();
        if (c.inherited) {
            heir = std::make_unique<test::StLockHeir>(self, folder);
            holder = heir->Pid();
            ASSERT_LT(0, holder);
        } else {
            ASSERT_EQ(0, held.TryLock(folder.c_str()));
        }
        gFakeNow = 0;
        VUpdateEngine::SetWaitsForTesting(&AdvanceFakeClock, &FakeClock);
        StErrorContextInstaller errors(true, true);
        EXPECT_FALSE(fEngine->_LockInstallFolder(folderPath));
        EXPECT_EQ(VE_UPDATER_UPDATE_IN_PROGRESS, errors.GetLastError());
        const std::string notice = PathBytesFromText(FailureText(errors.GetContext()));
        EXPECT_EQ(0u, notice.find("Another update is in progress in the folder '" + folder + "/'.")) << notice;
        const std::string program = c.inherited ? test::StLockHeir::kProgram : "test_updater";
        EXPECT_NE(std::string::npos,
                  notice.find("is held by the process " + std::to_string(holder) + " (" + program + ")"))
            << notice;
        errors.Flush();
    }
}

// Where the kernel refuses to lock the folder's lock file, the notice says
// why in whole: the mount takes no locks, the system has none left, or a
// network file system's lock manager refused. Nothing of the run's stays in
// the folder.
TEST_F(UpdaterTest, TheNoticeOfAFolderThatCannotBeLockedSaysWhy)
{
    StUpdaterWords words;
    ASSERT_TRUE(words.IsLoaded());
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    MakeApp("Apps/Name.app", "old");
    const VFilePath folderPath = fTemp.FolderPath("Apps");
    struct Case {
        const char* what;
        int flockError;
        int network;
        std::string words;
    } cases[] = {
        {"a mount without locks", ENOSYS, 0, "takes no locks, without which another update could change"},
        {"a mount without locks (EOPNOTSUPP)", EOPNOTSUPP, 0, "takes no locks"},
        {"no locks left", ENOLCK, 0, "no locks are available"},
        {"a network mount", ENOLCK, 1, "lies on a network file system whose lock manager refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultSeam::ArmAlways(FaultOperation::kLock, c.flockError);
        platform::SetNetworkFileSystemForTesting(c.network);
        {
            StErrorContextInstaller errors(true, true);
            EXPECT_FALSE(fEngine->_LockInstallFolder(folderPath));
            EXPECT_EQ(VE_UPDATER_FOLDER_NOT_LOCKED, errors.GetLastError());
            const std::string notice = PathBytesFromText(FailureText(errors.GetContext()));
            EXPECT_EQ(0u, notice.find("'" + fTemp.Path("Apps") + "/' cannot be locked for the update. Reason: "))
                << notice;
            EXPECT_NE(std::string::npos, notice.find(c.words)) << notice;
            errors.Flush();
        }
        FaultSeam::DisarmAll();
        platform::SetNetworkFileSystemForTesting(-1);
        EXPECT_EQ((std::vector<std::string>{"Name.app"}), fTemp.List("Apps"));
    }
}

// A failure that may pass while the lock file is put at its name (an I/O
// error, once) is tried again, as the swap's renames are, and the update
// goes on; one that lasts past every attempt, at the run's first lock or at
// the swap's, is told as the lock's failure, never as a failed install: no
// install was tried, and nothing changed.
TEST_F(UpdaterTest, AFailureOfTheLockFileIsTriedAgainAndToldAsTheLocks)
{
    StUpdaterWords words;
    ASSERT_TRUE(words.IsLoaded());
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    MakeAppsInFolder();
    struct Case {
        const char* what;
        int nth;    // the lock file put at its name that fails first
        int count;  // how many in a row fail
        VError result;
    } cases[] = {
        {"once, at the run's first lock", 1, 1, VE_OK},
        {"once, at the swap's lock", 2, 1, VE_OK},
        {"at every attempt of the run's first lock", 1, VUpdateEngine::kRenameAttempts, VE_UPDATER_FOLDER_NOT_LOCKED},
        {"at every attempt of the swap's lock", 2, VUpdateEngine::kRenameAttempts, VE_UPDATER_FOLDER_NOT_LOCKED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string installed = fTemp.ReadFile("Apps/Name.app/Contents/content.txt");
        FaultSeam::Arm(FaultOperation::kLockFile, c.nth, EIO, c.count);
        EXPECT_EQ(c.result, ApplyUpdate("Apps/Name.app", "New.app"));
        EXPECT_FALSE(FaultSeam::IsArmed(FaultOperation::kLockFile)) << "every failing attempt was made";
        FaultSeam::DisarmAll();
        if (c.result == VE_OK) {
            EXPECT_EQ("new", fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
        } else {
            EXPECT_EQ(0u, fLastNotice.find("'" + fTemp.Path("Apps") + "/' cannot be locked for the update."))
                << fLastNotice;
            EXPECT_NE(std::string::npos, fLastNotice.find("Input/output error")) << fLastNotice;
            EXPECT_EQ(std::string::npos, fLastNotice.find("could not be installed")) << fLastNotice;
            EXPECT_EQ(installed, fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
        }
        EXPECT_EQ(std::vector<std::string>{"Name.app"}, fTemp.List("Apps"));
    }
}

// A run whose lock file goes while it builds the new bundle (removed from
// the folder by someone who may change it) changes nothing after: the
// application stays as it was, the run's work folder goes, and the notice
// says why.
struct LockFileToRemove {
    std::string path;
};
void RemoveTheLockFile(void* data)
{
    test::TempFolder::RemoveTree(static_cast<LockFileToRemove*>(data)->path);
}

TEST_F(UpdaterTest, ARunWhoseLockFileWentChangesNothingAfter)
{
    StUpdaterWords words;
    ASSERT_TRUE(words.IsLoaded());
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    MakeAppsInFolder();
    LockFileToRemove remove{fTemp.Path("Apps/" + std::string(StFolderLock::kLockFileName))};
    FaultSeam::ArmCall(FaultOperation::kCopy, 1, &RemoveTheLockFile, &remove);
    ReadyRun("Apps/Name.app", "New.app");
    {
        StErrorContextInstaller errors(true, true);
        test::StEnvironmentVariable path("PATH", fTemp.Path("bin") + ":/usr/bin:/bin");
        fEngine->_ApplyUpdate();
        EXPECT_FALSE(FaultSeam::IsArmed(FaultOperation::kCopy));
        EXPECT_EQ(VE_UPDATER_LOCK_LOST, errors.GetLastError());
        const std::string notice = PathBytesFromText(FailureText(errors.GetContext()));
        EXPECT_EQ(0u, notice.find("The update stopped: the lock file '" + remove.path + "'")) << notice;
        errors.Flush();
    }
    FaultSeam::DisarmAll();
    EXPECT_EQ("old", fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
    EXPECT_EQ((std::vector<std::string>{"Name.app"}), fTemp.List("Apps"));
    EXPECT_EQ(std::vector<std::string>{}, TrashedContents());
}

// A user who may only read the application's folder locks whatever it can
// there: the folder itself, and the lock file a killed run of root's left
// (it can open neither that nor any other lock file). Root's update does not
// wait for it, takes the left file over, and leaves nothing beside the
// application.
TEST_F(UpdaterTest, AReaderOfTheFolderHoldsUpNoUpdate)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to act as another user";
    ASSERT_EQ(0, chmod(fTemp.Path().c_str(), 0755));
    const test::UserIds reader = test::NobodyUser();
    if (!test::UserCanReach(reader, fTemp.Path()))
        GTEST_SKIP() << "another user cannot reach " << fTemp.Path();
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    MakeApp("Name.app", "old");
    MakeApp("New.app", "new");
    pid_t killed = fork();
    if (killed == 0) {
        StFolderLock lock;
        _exit(lock.TryLock(fTemp.Path().c_str()) == 0 ? 0 : 1);  // leaves without letting go
    }
    int status = 0;
    ASSERT_EQ(killed, waitpid(killed, &status, 0));
    ASSERT_EQ(0, status);
    ASSERT_TRUE(fTemp.ItemExists(StFolderLock::kLockFileName));

    const std::string folder = fTemp.Path(), file = fTemp.Path(StFolderLock::kLockFileName);
    test::StUserChild holder(reader, [&] {
        int held = 0;
        int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (dir >= 0 && flock(dir, LOCK_EX | LOCK_NB) == 0)
            held |= 1;
        for (int flags : {O_RDWR, O_RDONLY}) {
            int fd = open(file.c_str(), flags);
            if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0)
                held |= 2;
        }
        return held;
    });
    ASSERT_EQ(1, holder.Result());  // the folder's flock, and nothing else

    gFakeNow = 0;
    VUpdateEngine::SetWaitsForTesting(&AdvanceFakeClock, &FakeClock);
    EXPECT_EQ(VE_OK, ApplyUpdate("Name.app", "New.app"));
    EXPECT_EQ(0u, gFakeNow) << "the update waited";
    EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
    EXPECT_EQ((std::vector<std::string>{"Name.app", "New.app"}), Items());
}

// Whatever stands at the lock's name and is no file the lock can use is
// named in the error, not the folder, with what it is in words (not the
// system's text for what opening it said) and its owner, whom to ask; the
// update changes nothing.
TEST_F(UpdaterTest, AnItemInTheWayOfTheLockIsNamedWithItsOwner)
{
    const test::UserIds nobody = test::NobodyUser();
    const struct passwd* account = getpwuid(nobody.uid);
    const std::string owner = account ? account->pw_name : std::to_string(nobody.uid);
    MakeApp("Name.app", "old");
    MakeApp("New.app", "new");
    fTemp.WriteFile("elsewhere", "kept");
    const std::string item = fTemp.Path(StFolderLock::kLockFileName);
    const std::string elsewhere = fTemp.Path("elsewhere");
    struct Case {
        const char* what;
        std::string shown;  // the path the error names
        mode_t type;
        std::function<bool()> make;
    } cases[] = {
        {"a folder", item + "/", S_IFDIR, [&] { return mkdir(item.c_str(), 0755) == 0; }},
        {"a symbolic link", item, S_IFLNK, [&] { return symlink(elsewhere.c_str(), item.c_str()) == 0; }},
        {"a named pipe", item, S_IFIFO, [&] { return mkfifo(item.c_str(), 0666) == 0; }},
        {"a socket", item, S_IFSOCK, [&] { return test::MakeSocket(item); }},
        {"a device", item, S_IFCHR, [&] { return mknod(item.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder::RemoveTree(item);
        ASSERT_TRUE(c.make());
        ASSERT_EQ(0, lchown(item.c_str(), nobody.uid, nobody.gid));
        StErrorContextInstaller errors(true, true);
        EXPECT_EQ(VE_UPDATER_LOCK_ITEM_IN_THE_WAY, ApplyUpdate("Name.app", "New.app"));
        std::string told;
        {
            StUpdaterWords words;
            ASSERT_TRUE(words.IsLoaded());
            for (const ToldError& one : TellErrors(errors.GetContext()))
                told += to_string(one.text) + "\n";
        }
        EXPECT_NE(std::string::npos, told.find("'" + c.shown + "' is " + c.what + " of " + owner + ",")) << told;
        EXPECT_NE(std::string::npos, told.find("Ask " + owner + " or an administrator to remove it.")) << told;
        EXPECT_EQ(std::string::npos, told.find("'" + fTemp.Path() + "/'")) << told;
        for (const char* systemText : {"symbolic links", "Invalid argument", "No such device", "directory"})
            EXPECT_EQ(std::string::npos, told.find(systemText)) << told;
        EXPECT_EQ("old", fTemp.ReadFile("Name.app/Contents/content.txt"));
        EXPECT_EQ("kept", fTemp.ReadFile("elsewhere"));
        struct stat st;
        ASSERT_EQ(0, lstat(item.c_str(), &st));
        EXPECT_EQ(c.type, st.st_mode & S_IFMT);
    }
}

// A lock file the run's user may not open, no longer young (a run of
// another user stopped before it opened it up, or someone's), stays: the
// update changes nothing and names the file and its owner, whom to ask.
TEST_F(UpdaterTest, ALockFileTheUserMayNotUseNamesWhomToAsk)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to act as another user";
    ASSERT_EQ(0, chown(fTemp.Path().c_str(), 0, 4242));
    ASSERT_EQ(0, chmod(fTemp.Path().c_str(), 02775));
    const test::UserIds member = test::NobodyUser({4242});
    if (!test::UserCanReach(member, fTemp.Path()))
        GTEST_SKIP() << "another user cannot reach " << fTemp.Path();
    // The checkout, and the built bundle's words with it, may lie where that
    // user cannot enter.
    test::ProgramsForOtherUsers copies;
    std::string whyNot;
    ASSERT_TRUE(test::CopyProgramsForOtherUsers(fTemp, "programs", member.uid, member.gid, copies, whyNot)) << whyNot;
    MakeApp("Name.app", "old");
    MakeApp("New.app", "new");
    const std::string file = fTemp.Path(StFolderLock::kLockFileName);
    ASSERT_TRUE(fTemp.WriteFile(StFolderLock::kLockFileName, "", 0600));  // root's
    sleep(3);  // no longer young
    test::StUserChild run(member, [&] {
        StErrorContextInstaller errors(true, true);
        const VError err = ApplyUpdate("Name.app", "New.app");
        std::string told;
        {
            StUpdaterWords words(copies.updater);
            for (const ToldError& one : TellErrors(errors.GetContext()))
                told += to_string(one.text) + "\n";
        }
        if (err != VE_UPDATER_LOCK_FILE_OF_ANOTHER)
            return 1;
        if (told.find("'" + file + "' belongs to root") == std::string::npos ||
            told.find("ask root or an administrator to remove it") == std::string::npos) {
            std::fprintf(stderr, "%s", told.c_str());
            return 2;
        }
        return 0;
    });
    EXPECT_EQ(0, run.Result());
    EXPECT_EQ("old", fTemp.ReadFile("Name.app/Contents/content.txt"));
    EXPECT_TRUE(fTemp.ItemExists(StFolderLock::kLockFileName));
}

// The old bundle leaves the application's path in up to five attempts, 3 s
// apart: a program still holding it may keep it in place a while.
TEST_F(UpdaterTest, RenameLadder)
{
    MakeApp("Name.app", "old");
    MakeApp("New.app", "new");
    VFolder outdated(fTemp.FolderPath("Name.app")), upToDate(fTemp.FolderPath("New.app")),
        install(fTemp.FolderPath("Name.app"));
    VUpdateEngine::SetWaitsForTesting(&NoSleep, nullptr);
    // The exchanges fail from the copy's flush on, the last thing before them.
    static int sFailures = 0;
    auto armExchanges = [](void*) { FaultSeam::Arm(FaultOperation::kRename, 1, EBUSY, sFailures); };
    {
        // Succeeding at the third attempt leaves no error behind.
        sFailures = 2;
        FaultSeam::ArmCall(FaultOperation::kFlush, 1, armExchanges, nullptr);
        StErrorContextInstaller errors(true, true);
        VRefPtr<VFolder> setAside = Swap();
        FaultSeam::DisarmAll();
        EXPECT_TRUE(setAside);
        EXPECT_EQ(VE_OK, errors.GetLastError());
        EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
        EXPECT_EQ("old", fTemp.ReadFile("Name_old0001.app/Contents/content.txt"));
    }
    {
        // Five failures: one 'UPQN' 11 for each retried attempt, and the old
        // bundle back at its path with nothing else left.
        test::TempFolder::RemoveTree(fTemp.Path("Name.app"));
        ASSERT_EQ(0, rename(fTemp.Path("Name_old0001.app").c_str(), fTemp.Path("Name.app").c_str()));
        sFailures = 5;
        FaultSeam::ArmCall(FaultOperation::kFlush, 1, armExchanges, nullptr);
        StErrorContextInstaller errors(true, true);
        EXPECT_FALSE(fEngine->_SwapApplications(outdated, upToDate, install));
        FaultSeam::DisarmAll();
        int renameErrors = 0;
        for (VErrorBase* error : errors.GetContext()->GetErrors())
            if (error->GetError() == VE_UPDATER_RENAME_FAILED) {
                ++renameErrors;
                // The step as it is: the application into the run's work
                // folder, where the exchange puts it in place of the copy.
                VString to;
                error->GetParameters()->GetProperty(VString("dstPath")).GetString(to);
                const std::string text = PathBytesFromText(to);
                EXPECT_NE(std::string::npos, text.find(":.bkit-work-")) << text;
                EXPECT_EQ(":new:", text.substr(text.size() - 5)) << text;
            }
        EXPECT_EQ(4, renameErrors);
        EXPECT_EQ("old", fTemp.ReadFile("Name.app/Contents/content.txt"));
        EXPECT_EQ((std::vector<std::string>{"Name.app", "New.app"}), fTemp.List(""));
    }
}

TEST_F(UpdaterTest, WaitingForTheCaller)
{
    StErrorContextInstaller errors(true, true);
    fEngine->SetCallerPid(-1);
    EXPECT_TRUE(fEngine->_WaitForPidToQuit());

    pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_EQ(child, waitpid(child, nullptr, 0));
    fEngine->SetCallerPid(child);
    EXPECT_TRUE(fEngine->_WaitForPidToQuit());
    EXPECT_EQ(VE_OK, errors.GetLastError());

    // A caller that has exited but that its parent has not collected yet (a
    // zombie) has quit as well: the wait ends at the first poll, well before
    // the limit of a clock that each wait advances.
    child = fork();
    if (child == 0)
        _exit(0);
    siginfo_t info;
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT));
    gFakeNow = 0;
    VUpdateEngine::SetWaitsForTesting(&AdvanceFakeClock, &FakeClock);
    fEngine->SetCallerPid(child);
    EXPECT_TRUE(fEngine->_WaitForPidToQuit());
    EXPECT_EQ(VE_OK, errors.GetLastError());
    EXPECT_EQ(uint32_t(VUpdateEngine::kWaitPollMs + VUpdateEngine::kWaitAfterQuitMs), gFakeNow);
    ASSERT_EQ(child, waitpid(child, nullptr, 0));

    // Still there after 60 s (of a clock that each wait advances, starting
    // near its wrap-around).
    gFakeNow = 0xFFFFF000u;
    VUpdateEngine::SetWaitsForTesting(&AdvanceFakeClock, &FakeClock);
    fEngine->SetCallerPid(getpid());
    EXPECT_FALSE(fEngine->_WaitForPidToQuit());
    EXPECT_EQ(VE_UPDATER_WAIT_FAILED, errors.GetLastError());
    EXPECT_EQ(0xFFFFF000u + 60000u, gFakeNow);
}

TEST_F(UpdaterTest, RestartCommandTextAndArguments)
{
    struct Case {
        const char* params;
        bool headless;
        std::string text;
        std::vector<std::string> arguments;
    } cases[] = {
        {nullptr, false, "open -a \"/Apps/My App.app/\"", {"open", "-a", "/Apps/My App.app/"}},
        {nullptr, true, "open -a \"/Apps/My App.app/\" --args --headless",
         {"open", "-a", "/Apps/My App.app/", "--args", "--headless"}},
        {"/p/link.json", false, "open -a \"/Apps/My App.app/\" --args \"/p/link.json\"",
         {"open", "-a", "/Apps/My App.app/", "--args", "/p/link.json"}},
        {"/p/link.json", true, "open -a \"/Apps/My App.app/\" --args \"/p/link.json\" --headless",
         {"open", "-a", "/Apps/My App.app/", "--args", "/p/link.json", "--headless"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VFilePath params;
        if (c.params != nullptr)
            params.FromFullPath(VString(c.params), FPS_POSIX);
        fEngine->SetRestartParams(params);
        fEngine->SetRestartHeadless(c.headless);
        VString text;
        std::vector<VString> arguments;
        fEngine->_BuildRestartCommand(VFilePath(VString("/Apps/My App.app/"), FPS_POSIX), text, arguments);
        EXPECT_EQ(c.text, to_string(text));
        std::vector<std::string> got;
        for (const VString& a : arguments)
            got.push_back(to_string(a));
        EXPECT_EQ(c.arguments, got);
    }
}

TEST_F(UpdaterTest, RestartHandsEachPathAsOneArgument)
{
    // An "open" of our own records what it was given, one argument a line.
    fTemp.MakeFolder("bin");
    fTemp.WriteFile("bin/open", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" + fTemp.Path("args") + "\"\n",
                    0755);
    VString app;
    app.FromCString((fTemp.Path("My \"Quoted\" App.app") + "/").c_str());
    StErrorContextInstaller errors(true, true);
    {
        test::StEnvironmentVariable path("PATH", fTemp.Path("bin") + ":/usr/bin:/bin");
        EXPECT_TRUE(fEngine->_LaunchApplication(VFilePath(app, FPS_POSIX)));
    }
    EXPECT_EQ("-a\n" + fTemp.Path("My \"Quoted\" App.app") + "/\n", fTemp.ReadFile("args"));
    EXPECT_EQ(VE_OK, errors.GetLastError());

    // Without any "open": the restart fails with its error.
    {
        test::StEnvironmentVariable path("PATH", fTemp.Path("nothing"));
        EXPECT_FALSE(fEngine->_LaunchApplication(VFilePath(app, FPS_POSIX)));
    }
    EXPECT_EQ(VE_UPDATER_RESTART_FAILED, errors.GetLastError());
}

TEST_F(UpdaterTest, ClientCustomizationChecksItsFileAndFixesTheExecutable)
{
    MakeApp("New.app", "new", 0644);
    struct Case {
        const char* content;
        VError error;
        VError beneath;  // the reader's error under 'UPQN' 41, 0 when none
    } cases[] = {
        {"[1, 2]", VE_UPDATER_CLIENT_INFO_UNUSABLE, VE_OK},
        {"{\"ServerPlatform\": 3}", VE_UPDATER_CLIENT_INFO_UNUSABLE, VE_OK},
        {"{not json", VE_UPDATER_CLIENT_INFO_UNUSABLE, VE_JSON_MALFORMED},
        // Cut short, or no JSON at all: not whole objects, whatever their start reads as.
        {"{\"ServerPlatform\":\"mac\",", VE_UPDATER_CLIENT_INFO_UNUSABLE, VE_JSON_MALFORMED},
        {"{\"ServerPlatform\":\"mac\"", VE_UPDATER_CLIENT_INFO_UNUSABLE, VE_JSON_MALFORMED},
        {"not json", VE_UPDATER_CLIENT_INFO_UNUSABLE, VE_JSON_MALFORMED},
        {"{\"ServerPlatform\": \"mac\"}", VE_OK, VE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        fTemp.WriteFile("client.json", c.content);
        Parse({"--client-info", fTemp.Path("client.json").c_str(), fTemp.Path("Old.app").c_str(),
               fTemp.Path("New.app").c_str()});
        StErrorContextInstaller errors(true, true);
        EXPECT_EQ(c.error == VE_OK, fEngine->_FinishClientCustomization());
        EXPECT_EQ(c.error, errors.GetLastError());
        const VErrorContext::ErrorList& list = errors.GetContext()->GetErrors();
        EXPECT_EQ(c.beneath, list.size() >= 2 ? list[list.size() - 2]->GetError() : VE_OK);
    }
    struct stat st;
    ASSERT_EQ(0, stat(fTemp.Path("New.app/Contents/MacOS/app").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
}

TEST_F(UpdaterTest, ClientLinkFile)
{
    MakeApp("New.app", "new");
    struct Case {
        const char* content;
        std::string link;
    } cases[] = {
        {"{\"ServerPlatform\": \"mac\", \"BuildIPAdress\": \"10.0.0.7\", \"BuildIPPort\": \"8080\", "
         "\"PublishName\": \"Sales & <Co>\", \"BuildCacheFolderNameClient\": \"cache\"}",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<database_shortcut is_remote=\"true\" server_database_name=\"Sales &amp; &lt;Co&gt;\" "
         "server_path=\"10.0.0.7:8080\" cache_folder_name=\"cache\" remote_shared_resources=\"false\"/>"},
        {"{\"ServerPlatform\": \"mac\", \"BuildIPAdress\": \"host\", \"BuildIPPort\": 8080}",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<database_shortcut is_remote=\"true\" server_database_name=\"\" server_path=\"host\" "
         "cache_folder_name=\"\" remote_shared_resources=\"false\"/>"},
        {"{\"ServerPlatform\": \"mac\"}", "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        test::TempFolder::RemoveTree(fTemp.Path("New.app/Contents/Database"));
        // An older link file is replaced.
        if (c.link != "<missing>") {
            fTemp.MakeFolder("New.app/Contents/Database");
            fTemp.WriteFile("New.app/Contents/Database/ZizozazIzudud.Zanthlink", std::string(4000, 'x'));
        }
        fTemp.WriteFile("client.json", c.content);
        Parse({"--client-info", fTemp.Path("client.json").c_str(), fTemp.Path("Old.app").c_str(),
               fTemp.Path("New.app").c_str()});
        StErrorContextInstaller errors(true, true);
        EXPECT_TRUE(fEngine->_FinishClientCustomization());
        EXPECT_EQ(c.link, fTemp.ReadFile("New.app/Contents/Database/ZizozazIzudud.Zanthlink"));
    }
}

TEST_F(UpdaterTest, ApplyUpdateFallsBackToDeleteWhenTheTrashFails)
{
    MakeApp("Name.app", "old");
    MakeApp("New.app", "new");
    fTemp.MakeFolder("bin");
    fTemp.WriteFile("bin/open", "#!/bin/sh\nexit 0\n", 0755);
    Parse({fTemp.Path("Name.app").c_str(), fTemp.Path("New.app").c_str()});

    StErrorContextInstaller errors(true, true);
    {
        // No Trash takes it, at any attempt or by either road.
        test::StEnvironmentVariable path("PATH", fTemp.Path("bin") + ":/usr/bin:/bin");
        StFaultSeam fault(FaultOperation::kTrash, 1, EXDEV);
        FaultSeam::ArmAlways(FaultOperation::kTrash, EXDEV);
        fEngine->_ApplyUpdate();
    }
    // Installed and restarted; the old bundle is gone, yet the failed Trash
    // move stays on the stack, so the run counts as failed.
    EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
    EXPECT_FALSE(fTemp.ItemExists("Name_old0001.app"));
    EXPECT_NE(VE_OK, errors.GetLastError());
    // What the user is shown says the bundle was deleted, not that a folder
    // that is no more cannot be moved.
    EXPECT_EQ(VE_UPDATER_OLD_APP_DELETED, errors.GetLastError());
    EXPECT_EQ(VE_CANNOT_MOVE_FOLDER_TO_TRASH, errors.GetContext()->GetErrors().end()[-2]->GetError());
    std::string shown;
    {
        StUpdaterWords words;
        ASSERT_TRUE(words.IsLoaded());
        shown = to_string(FailureText(errors.GetContext()));
    }
    EXPECT_NE(std::string::npos, shown.find("deleted")) << shown;
    EXPECT_NE(std::string::npos, shown.find("'" + fTemp.Path("Name_old0001.app") + "/'")) << shown;
    EXPECT_EQ(std::string::npos, shown.find("cannot be moved to the Trash")) << shown;

    // A bundle that cannot be deleted either is still there, and the Trash's
    // error says so.
    MakeApp("New.app", "newer");
    ASSERT_EQ(0, Parse({fTemp.Path("Name.app").c_str(), fTemp.Path("New.app").c_str()}).result);
    StErrorContextInstaller kept(true, true);
    {
        test::StEnvironmentVariable path("PATH", fTemp.Path("bin") + ":/usr/bin:/bin");
        StFaultSeam fault(FaultOperation::kTrash, 1, EXDEV);
        FaultSeam::ArmAlways(FaultOperation::kTrash, EXDEV);
        FaultSeam::ArmAlways(FaultOperation::kDelete, EPERM);
        fEngine->_ApplyUpdate();
    }
    EXPECT_EQ("newer", fTemp.ReadFile("Name.app/Contents/content.txt"));
    EXPECT_TRUE(fTemp.ItemExists("Name_old0001.app"));
    for (VErrorBase* error : kept.GetContext()->GetErrors())
        EXPECT_NE(VE_UPDATER_OLD_APP_DELETED, error->GetError());
}

// An old bundle copied into the home Trash (its mount has no usable Trash)
// whose removal then fails part way: the Trash holds it whole, it is not
// said to be deleted, and the user is told what is left where.
TEST_F(UpdaterTest, AnOldBundleCopiedIntoTheTrashThatCannotLeaveItsPlaceIsNotSaidToBeDeleted)
{
    test::StTmpfs apps(fTemp.Path("Apps"));
    if (!apps.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << strerror(apps.GetError());
    ASSERT_TRUE(fTemp.WriteFile("Apps/.Trash-" + std::to_string(getuid()), "not a Trash"));
    test::StEnvironmentVariable data("XDG_DATA_HOME", fTemp.Path("xdg"));
    MakeApp("Apps/Name.app", "old");
    MakeApp("New.app", "new");
    const std::string oldTree = test::TreeText(fTemp.Path("Apps/Name.app"));
    ASSERT_TRUE(Swap("New.app", "Apps/Name.app", true));
    StErrorContextInstaller errors(true, true);
    // The work folder the copy was built in goes, then the bundle's first
    // item; every removal after it fails, the deletion's too.
    FaultSeam::Arm(FaultOperation::kDelete, 3, EBUSY, 1000000);
    fEngine->_FinishWithOldBundle(true);
    FaultSeam::Disarm(FaultOperation::kDelete);
    EXPECT_EQ(oldTree, test::TreeText(fTemp.Path("xdg/Trash/files/Name_old0001.app")));
    EXPECT_TRUE(fTemp.ItemExists("Apps/Name_old0001.app"));
    EXPECT_EQ(VE_CANNOT_MOVE_FOLDER_TO_TRASH, errors.GetLastError());
    const std::string shown = to_string(FailureText(errors.GetContext()));
    const std::string item = fTemp.Path("Apps/Name_old0001.app");
    // Which item inside failed first depends on the order the folder lists
    // its items in.
    const size_t at = shown.find("Reason: The whole of '" + item + "' is in the Trash as '" +
                                 fTemp.Path("xdg/Trash/files/Name_old0001.app") +
                                 "', but what could not be removed stays at '" + item + "': '" + item + "/Contents/");
    EXPECT_NE(std::string::npos, at) << shown;
    EXPECT_NE(std::string::npos, shown.find("' cannot be removed: Device or resource busy.", at)) << shown;
}

// A run stopped after its swap, while it restarts the application or as it
// moves the old bundle to the Trash, leaves that bundle beside the
// application under its free name. The next run in the folder moves it to
// the Trash, as the stopped run's mark says; a user's own folder of such a
// name stays, and so does the bundle a failed restart left, which the run
// keeps for the user.
TEST_F(UpdaterTest, AnOldBundleAStoppedRunLeftGoesToTheTrashWithTheNextRun)
{
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    struct Case {
        const char* what;
        int stop;  // 0: not stopped, its restart fails; 1: stopped after the swap; 2: as the Trash move begins
        bool trashed;
    } cases[] = {
        {"stopped while it restarts", 1, true},
        {"stopped as the Trash move begins", 2, true},
        {"its restart failed", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeAppsAfresh();
        MakeApp("Newer.app", "newer");
        MakeApp("Name_old0001.app", "mine");
        if (c.stop == 0) {
            ASSERT_EQ(0, Parse({fTemp.Path("Name.app").c_str(), fTemp.Path("New.app").c_str()}).result);
            StErrorContextInstaller errors(true, true);
            test::StEnvironmentVariable path("PATH", fTemp.Path("nothing"));
            fEngine->_ApplyUpdate();
            EXPECT_EQ(VE_UPDATER_RESTART_FAILED, errors.GetLastError());
        } else {
            pid_t child = fork();
            if (child == 0) {
                VRefPtr<VFolder> setAside = Swap("New.app", "Name.app", true);
                if (setAside && c.stop == 2) {
                    FaultSeam::ArmStop(FaultOperation::kTrash, 1);
                    fEngine->_FinishWithOldBundle(true);
                }
                ::kill(::getpid(), SIGKILL);
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(child, waitpid(child, &status, 0));
            ASSERT_TRUE(WIFSIGNALED(status));
        }
        EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
        // A stopped run holds the old bundle in its work folder; a run whose
        // restart failed kept it beside the application.
        EXPECT_EQ(c.stop == 0 ? "old" : "<missing>", fTemp.ReadFile("Name_old0002.app/Contents/content.txt"));

        EXPECT_EQ(VE_OK, ApplyUpdate("Name.app", "Newer.app"));
        EXPECT_EQ("newer", fTemp.ReadFile("Name.app/Contents/content.txt"));
        EXPECT_EQ("mine", fTemp.ReadFile("Name_old0001.app/Contents/content.txt"));
        std::vector<std::string> items = {"Name.app", "Name_old0001.app", "New.app", "Newer.app"};
        if (!c.trashed)
            items.insert(items.begin() + 2, "Name_old0002.app");
        EXPECT_EQ(items, Items());
        const std::vector<std::string> trashed =
            c.trashed ? std::vector<std::string>{"new", "old"} : std::vector<std::string>{"new"};
        EXPECT_EQ(trashed, TrashedContents());
    }
}

// A run stopped while it removes the old bundle it copied into the home
// Trash (the bundle's mount has no Trash it may use) leaves what is not yet
// removed under a private name, never under the bundle's. The next run in
// the folder finishes the removal; the Trash keeps its one whole copy.
TEST_F(UpdaterTest, ARemovalAfterACopyIntoTheTrashThatWasStoppedIsFinishedByTheNextRun)
{
    test::StTmpfs apps(fTemp.Path("Apps"));
    if (!apps.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << strerror(apps.GetError());
    const std::string topTrash = ".Trash-" + std::to_string(getuid());
    ASSERT_TRUE(fTemp.WriteFile("Apps/" + topTrash, "not a Trash"));
    test::StEnvironmentVariable data("XDG_DATA_HOME", fTemp.Path("xdg"));
    MakeApp("Apps/Name.app", "old");
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(fTemp.WriteFile("Apps/Name.app/Contents/file" + std::to_string(i), "data"));
    MakeApp("New.app", "new");
    MakeApp("Newer.app", "newer");
    const std::string oldTree = test::TreeText(fTemp.Path("Apps/Name.app"));

    pid_t child = fork();
    if (child == 0) {
        VRefPtr<VFolder> setAside = Swap("New.app", "Apps/Name.app", true);
        // One item of the bundle goes, then the run is stopped.
        FaultSeam::ArmStop(FaultOperation::kDelete, 2);
        if (setAside)
            fEngine->_FinishWithOldBundle(true);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(oldTree, test::TreeText(fTemp.Path("xdg/Trash/files/Name_old0001.app")));
    EXPECT_FALSE(fTemp.ItemExists("Apps/Name_old0001.app"));

    EXPECT_EQ(VE_OK, ApplyUpdate("Apps/Name.app", "Newer.app"));
    EXPECT_EQ("newer", fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
    EXPECT_EQ((std::vector<std::string>{topTrash, "Name.app"}), fTemp.List("Apps"));
    EXPECT_EQ(oldTree, test::TreeText(fTemp.Path("xdg/Trash/files/Name_old0001.app")));
    EXPECT_EQ((std::vector<std::string>{"new", "old"}), TrashedContents());
}

// A run stopped while it copies the old bundle into the home Trash: after
// the copy's record, before the copy took its name in files/; or once the
// copy is whole there, before the bundle left its place. The next run leaves
// one whole copy of the old bundle in the Trash, and a record for each item
// it holds.
TEST_F(UpdaterTest, ACopyIntoTheTrashThatWasStoppedIsNeitherListedEmptyNorMadeTwice)
{
    test::StTmpfs apps(fTemp.Path("Apps"));
    if (!apps.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << strerror(apps.GetError());
    const std::string topTrash = ".Trash-" + std::to_string(getuid());
    test::StEnvironmentVariable data("XDG_DATA_HOME", fTemp.Path("xdg"));
    // After the copy was built where it stays: its move into files/, then
    // the first removal once it took its name there (of the mark of its
    // record), before the bundle's own.
    const struct {
        FaultOperation op;
        int nth;
    } stops[] = {{FaultOperation::kRename, 1}, {FaultOperation::kDelete, 1}};
    for (const auto& [op, stop] : stops) {
        SCOPED_TRACE(stop);
        LayOutApps(topTrash);
        const std::string oldTree = test::TreeText(fTemp.Path("Apps/Name.app"));

        pid_t child = fork();
        if (child == 0) {
            VRefPtr<VFolder> setAside = Swap("New.app", "Apps/Name.app", true);
            FaultSeam::ArmStop(op, stop);
            if (setAside)
                fEngine->_FinishWithOldBundle(true);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status));
        // The old bundle is held in the run's work folder, beside its path.
        EXPECT_FALSE(fTemp.ItemExists("Apps/Name_old0001.app"));
        std::vector<std::string> held;
        for (const std::string& name : fTemp.List("Apps")) {
            if (name.rfind(kRunFolderPrefix, 0) == 0)
                held.push_back(name);
        }
        ASSERT_EQ(1u, held.size());
        std::vector<std::string> inside;
        for (const std::string& name : fTemp.List("Apps/" + held[0])) {
            if (name != kJournalName)
                inside.push_back(name);
        }
        ASSERT_EQ(1u, inside.size());
        EXPECT_EQ(oldTree, test::TreeText(fTemp.Path("Apps/" + held[0] + "/" + inside[0])));
        EXPECT_EQ(std::vector<std::string>{"Name_old0001.app.trashinfo"}, fTemp.List("xdg/Trash/info"));

        EXPECT_EQ(VE_OK, ApplyUpdate("Apps/Name.app", "Newer.app"));
        EXPECT_EQ("newer", fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
        EXPECT_EQ((std::vector<std::string>{topTrash, "Name.app"}), fTemp.List("Apps"));
        EXPECT_EQ(oldTree, test::TreeText(fTemp.Path("xdg/Trash/files/Name_old0001.app")));
        EXPECT_EQ((std::vector<std::string>{"new", "old"}), TrashedContents());
        std::vector<std::string> records;
        for (const std::string& name : fTemp.List("xdg/Trash/files"))
            records.push_back(name + ".trashinfo");
        std::sort(records.begin(), records.end());
        EXPECT_EQ(records, fTemp.List("xdg/Trash/info"));
        EXPECT_EQ(2u, test::TrashList(fTemp.Path("xdg"), fTemp.Path("")).size());
    }
}

// Without the one-step exchange, another program's replacing copy into the
// application's place (a folder copy takes no lock) is held between its
// renames, the old tree in its private work folder, while an update of that
// application runs. The update finds no application at the path: it fails
// and changes nothing. The copy then ends, its tree at the application's
// path.
TEST_F(UpdaterTest, ALiveCopyBetweenItsRenamesBesideAnUpdateKeepsItsTreeAtThePath)
{
    test::StEnvironmentVariable trash("XDG_DATA_HOME", fTemp.Path("xdg"));
    MakeApp("Name.app", "old");
    MakeApp("New.app", "new");
    MakeApp("Copy.app", "copied");
    test::HeldProcess hold;
    ASSERT_TRUE(hold.Open());
    pid_t copier = fork();
    if (copier == 0) {
        hold.InChild();
        FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
        FaultSeam::ArmCall(FaultOperation::kRename, 3, &test::HeldProcess::Hold, &hold);
        VFolder parent(fTemp.FolderPath(""));
        VError err = VFolder(fTemp.FolderPath("Copy.app")).CopyTo(parent, VString("Name.app"), nullptr, FCP_Overwrite);
        _exit(err == VE_OK ? 0 : 1);
    }
    ASSERT_TRUE(hold.WaitUntilHeld()) << "the copy was not held";

    FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
    const VError updated = ApplyUpdate("Name.app", "New.app");
    FaultSeam::DisarmAll();
    hold.Release();
    int status = 0;
    ASSERT_EQ(copier, waitpid(copier, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(VE_UPDATER_OUTDATED_APP_MISSING, updated);
    EXPECT_EQ(test::TreeText(fTemp.Path("Copy.app")), test::TreeText(fTemp.Path("Name.app")));
    EXPECT_EQ((std::vector<std::string>{"Copy.app", "Name.app", "New.app"}), Items());
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List("xdg/Trash/files"));
}

TEST_F(UpdaterTest, ApplyUpdateStopsOnMissingBundlesAndFailedRestart)
{
    // Missing bundles, by full paths or by paths relative to the working
    // folder, which are read against it.
    for (const auto& [outdated, upToDate] : {std::pair{fTemp.Path("Gone.app"), fTemp.Path("Away.app")},
                                             std::pair{std::string("Gone.app"), std::string("rel/Away.app")}}) {
        SCOPED_TRACE(outdated);
        ASSERT_EQ(0, Parse({outdated.c_str(), upToDate.c_str()}).result);
        StErrorContextInstaller errors(true, true);
        fEngine->_ApplyUpdate();
        ASSERT_EQ(2, errors.GetContext()->GetErrorCount());
        EXPECT_EQ(VE_UPDATER_OUTDATED_APP_MISSING, errors.GetContext()->GetFirst()->GetError());
        EXPECT_EQ(VE_UPDATER_UPTODATE_APP_MISSING, errors.GetLastError());
    }
    {
        // A restart that cannot run leaves the new bundle installed and the
        // old one under its set-aside name.
        MakeApp("Name.app", "old");
        MakeApp("New.app", "new");
        Parse({fTemp.Path("Name.app").c_str(), fTemp.Path("New.app").c_str()});
        StErrorContextInstaller errors(true, true);
        {
            test::StEnvironmentVariable path("PATH", fTemp.Path("nothing"));
            fEngine->_ApplyUpdate();
        }
        EXPECT_EQ(VE_UPDATER_RESTART_FAILED, errors.GetLastError());
        EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
        EXPECT_EQ("old", fTemp.ReadFile("Name_old0001.app/Contents/content.txt"));
    }
}

}  // namespace
}  // namespace bkit
