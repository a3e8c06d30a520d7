// UpdaterProgramTest.cpp - the built updater run as its caller runs it, end to end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "basekit/platform/filesafety/FolderLock.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "basekit/process/VProcessLauncher.h"
#include "process/ProcessTestSupport.h"
#include "support/BinaryListWriter.h"
#include "support/StMount.h"
#include "support/SignalState.h"
#include "support/TempFolder.h"
#include "support/TrashTools.h"
#include "support/UserChild.h"
#include "updater/UpdaterTestSupport.h"

extern char** environ;

namespace bkit {
namespace {

struct ProgramRun {
    int result;  // the launcher's
    int32_t exitCode;
    std::string out;
    std::string err;
};

class UpdaterProgramTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        test::TempFolderTest::SetUp();
        fTemp.MakeFolder("logs");
        fTemp.MakeFolder("notices");
        fTemp.MakeFolder("xdg");
        StartAnswering();
    }
    void TearDown() override { StopAnswering(); }

    // Whoever reads the notices answers "No" to each (fAnswer: 4), unless
    // a test asks for another answer, or for none (0).
    void StartAnswering()
    {
        fStop.store(false);
        fAnswering = std::thread([this] {
            while (!fStop.load()) {
                if (int answer = fAnswer.load())
                    AnswerNotices(std::to_string(answer));
                usleep(20000);
            }
        });
    }
    // Stopped while a test forks a child that runs code of its own: a fork
    // taken while the answering thread holds the allocator's lock leaves the
    // child waiting for it forever.
    void StopAnswering()
    {
        fStop.store(true);
        if (fAnswering.joinable())
            fAnswering.join();
    }

    void AnswerNotices(const std::string& answer) { test::AnswerNotices(fTemp, "notices", answer); }

    // Runs the updater with the test's environment: our "open" first on PATH,
    // notices into a folder, the Trash below the temporary folder.
    ProgramRun RunUpdater(const std::vector<std::string>& args, const std::string& program = BKIT_UPDATER_PROGRAM,
                          const std::string& workingFolder = "")
    {
        test::LaunchedRun run = test::RunLaunched(fTemp, program, args, "notices", workingFolder);
        return {run.result, run.exitCode, run.out, run.err};
    }

    // A bundle whose executable writes its arguments into "<marker>".
    void MakeApp(const std::string& name, const std::string& content, const std::string& marker)
    {
        test::MakeSampleApp(fTemp, name, content, "#!/bin/sh\necho \"started $*\" > '" + fTemp.Path(marker) + "'\n");
        fTemp.MakeLink(name + "/Contents/current", "content.txt");
    }

    std::string WaitForFile(const std::string& name) { return test::WaitForFile(fTemp, name); }

    // The variables RunUpdater sets, for a program started by StartProgram.
    std::vector<std::string> Variables() const
    {
        const char* path = getenv("PATH");
        return {"PATH=" + std::string(BKIT_OPEN_FOLDER) + ":" + (path ? path : "/usr/bin:/bin"),
                "BKIT_NOTICE_DIR=" + fTemp.Path("notices"), "XDG_DATA_HOME=" + fTemp.Path("xdg")};
    }

    // Waits until a hidden item (a copy being built) stands in folder, or
    // the program has ended; true for the first.
    bool WaitForHiddenItem(const std::string& folder, pid_t pid)
    {
        for (int i = 0; i < 100000; ++i) {
            for (const std::string& name : fTemp.List(folder)) {
                if (name[0] == '.')
                    return true;
            }
            if (waitpid(pid, nullptr, WNOHANG | WNOWAIT | __WALL) == pid)
                return false;
            usleep(100);
        }
        return false;
    }

    // The items of a folder whose names begin with a dot.
    std::vector<std::string> HiddenItems(const std::string& folder = "")
    {
        std::vector<std::string> hidden;
        for (const std::string& name : fTemp.List(folder)) {
            if (name[0] == '.')
                hidden.push_back(name);
        }
        return hidden;
    }

    std::thread fAnswering;
    std::atomic<bool> fStop{false};
    std::atomic<int> fAnswer{4};

    std::string FolderText(const std::string& folder) { return test::FolderText(fTemp, folder); }
};

TEST_F(UpdaterProgramTest, HelpVersionAndRejectedCommandLines)
{
    ProgramRun help = RunUpdater({"--help"});
    EXPECT_EQ(0, help.result);
    EXPECT_EQ(0, help.exitCode);
    EXPECT_NE(std::string::npos, help.out.find("Usage: "));
    EXPECT_NE(std::string::npos, help.out.find("--restart-headless"));

    ProgramRun version = RunUpdater({"--version"});
    EXPECT_EQ(0, version.exitCode);

    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"/a", "/b", "/c"}, "two many arguments from the command line\n"},
        {{"/a"}, "not enough arguments from the command line (required <dest> <src>)\n\n"},
        {{"--bogus"}, "error: unknown option `bogus`\n"},
        {{}, "mismatched value for option --uptodate-app\n\nmismatched value for option --outdated-app\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        ProgramRun run = RunUpdater(c.args);
        EXPECT_EQ(1, run.exitCode);
        EXPECT_EQ(c.err, run.err);
    }
    EXPECT_EQ("", FolderText("notices"));
}

TEST_F(UpdaterProgramTest, FullUpdateWithACallerThatQuits)
{
    MakeApp("Name.app", "old", "restarted-old");
    MakeApp("New \"v2\".app", "new", "restarted");
    // The caller: a process that quits a moment after the updater started
    // and is reaped at once, as its own parent would.
    pid_t caller = fork();
    if (caller == 0) {
        usleep(300000);
        _exit(0);
    }
    std::thread reaper([caller] { waitpid(caller, nullptr, 0); });
    ProgramRun run = RunUpdater({"--pid", std::to_string(caller), "--log-dir", fTemp.Path("logs"), "--restart-headless",
                          fTemp.Path("Name.app"), fTemp.Path("New \"v2\".app")});
    reaper.join();
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
    EXPECT_TRUE(fTemp.ItemExists("Name.app/Contents/current"));
    EXPECT_FALSE(fTemp.ItemExists("Name_old0001.app"));
    EXPECT_EQ("old", fTemp.ReadFile("xdg/Trash/files/Name_old0001.app/Contents/content.txt"));
    EXPECT_EQ("started --headless\n", WaitForFile("restarted"));
    EXPECT_EQ("<missing>", fTemp.ReadFile("restarted-old"));

    std::string log = FolderText("logs");
    for (const char* line : {"Updater starting - ", "Waiting for process", "has quit. Proceeding.",
                             "Restarting installed application (open -a \"", "Update successful - "}) {
        EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
    }
    EXPECT_EQ("", FolderText("notices"));
}

// Work folders beside the application that are not this user's to clear,
// another user's (a member of the folder's group may make thousands) or
// those of a run that still goes, cost the run no line each: one line
// counts them, and each stays as it is.
TEST_F(UpdaterProgramTest, OthersWorkFoldersCostOneLogLineAndStay)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving folders to another user needs root";
    constexpr int kEach = 1000;
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    MakeApp("Apps/App.app", "old", "restarted-old");
    MakeApp("New.app", "new", "restarted");
    const test::UserIds nobody = test::NobodyUser();
    StFileDescriptor apps(open(fTemp.Path("Apps").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(apps.IsValid());
    std::vector<std::string> others;
    for (int n = 0; n < kEach; ++n) {
        others.push_back(std::string(kRunFolderPrefix) + "member" + std::to_string(n));
        ASSERT_EQ(0, mkdirat(apps.Get(), others.back().c_str(), 0700));
        ASSERT_EQ(0, fchownat(apps.Get(), others.back().c_str(), nobody.uid, nobody.gid, AT_SYMLINK_NOFOLLOW));
    }
    // This user's live runs: another process holds their journals' locks.
    StopAnswering();
    test::StUserChild live({geteuid(), getegid(), {}}, [&] {
        const struct rlimit limit = {4 * kEach, 4 * kEach};
        setrlimit(RLIMIT_NOFILE, &limit);
        static std::vector<std::unique_ptr<StRunFolder>> held;  // until the child ends
        for (int n = 0; n < kEach; ++n) {
            held.push_back(std::make_unique<StRunFolder>());
            if (held.back()->Make(apps.Get(), "App.app") != 0)
                return 1;
        }
        return 0;
    });
    ASSERT_EQ(0, live.Result());
    StartAnswering();
    for (const std::string& name : fTemp.List("Apps")) {
        if (name.rfind(kRunFolderPrefix, 0) == 0 && name.find("member") == std::string::npos)
            others.push_back(name);
    }
    ASSERT_EQ(static_cast<size_t>(2 * kEach), others.size());
    ProgramRun run = RunUpdater({"--log-dir", fTemp.Path("logs"), "--restart-headless", fTemp.Path("Apps/App.app"),
                                 fTemp.Path("New.app")});
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ("new", fTemp.ReadFile("Apps/App.app/Contents/content.txt"));
    std::vector<std::string> expected = others;
    expected.push_back("App.app");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, fTemp.List("Apps"));
    const std::string log = FolderText("logs");
    int lines = 0;
    for (size_t at = log.find(kRunFolderPrefix); at != std::string::npos;
         at = log.find(kRunFolderPrefix, at + 1))
        ++lines;
    EXPECT_LE(lines, 2) << log.substr(0, 4000);
    EXPECT_NE(std::string::npos, log.find(std::to_string(2 * kEach) + " work folders of other users"))
        << log.substr(0, 4000);
}

// Through a bind mount the home Trash lies on the same file system (its
// device) but on another mount, which no rename crosses: the old bundle goes
// into the home Trash by a copy, with a record of where it was, no Trash is
// made at the top of the bind mount, the log names the Trash that took it,
// and the update succeeds.
TEST_F(UpdaterProgramTest, AnUpdateThroughABindMountOfTheHomeTrashsFileSystemCopiesTheOldBundleIntoTheHomeTrash)
{
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    test::StBindMount bind(fTemp.Path("Apps"), fTemp.Path("AppsBind"));
    if (!bind.IsMounted())
        GTEST_SKIP() << "a bind mount cannot be made here: " << strerror(bind.GetError());
    MakeApp("Apps/App.app", "old", "restarted-old");
    MakeApp("New.app", "new", "restarted");
    const std::string oldTree = test::TreeText(fTemp.Path("Apps/App.app"));
    ProgramRun run = RunUpdater({"--log-dir", fTemp.Path("logs"), "--restart-headless", fTemp.Path("AppsBind/App.app"),
                                 fTemp.Path("New.app")});
    EXPECT_EQ(0, run.exitCode) << run.err << FolderText("logs");
    EXPECT_EQ("new", fTemp.ReadFile("AppsBind/App.app/Contents/content.txt"));
    EXPECT_EQ((std::vector<std::string>{"App.app"}), fTemp.List("AppsBind"));
    EXPECT_EQ(oldTree, test::TreeText(fTemp.Path("xdg/Trash/files/App_old0001.app")));
    EXPECT_EQ(std::vector<std::string>{fTemp.Path("AppsBind/App_old0001.app")},
              test::TrashList(fTemp.Path("xdg"), fTemp.Path("")));
    EXPECT_NE(std::string::npos,
              FolderText("logs").find("Previous version of the application moved to the Trash '" +
                                      fTemp.Path("xdg/Trash") + "'"))
        << FolderText("logs");
    EXPECT_EQ("started --headless\n", WaitForFile("restarted"));
}

// On a mount whose top has no Trash the user may use, the old bundle goes to
// the home Trash by a copy, whole, and the update succeeds.
TEST_F(UpdaterProgramTest, AnOldBundleWhoseMountHasNoUsableTrashGoesToTheHomeTrash)
{
    test::StTmpfs apps(fTemp.Path("Apps"));
    if (!apps.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << strerror(apps.GetError());
    const std::string topTrash = ".Trash-" + std::to_string(getuid());
    ASSERT_TRUE(fTemp.MakeFolder("Apps/elsewhere"));
    ASSERT_TRUE(fTemp.MakeLink("Apps/" + topTrash, "elsewhere"));
    MakeApp("Apps/App.app", "old", "restarted-old");
    MakeApp("New.app", "new", "restarted");
    const std::string oldTree = test::TreeText(fTemp.Path("Apps/App.app"));
    ProgramRun run = RunUpdater({"--log-dir", fTemp.Path("logs"), "--restart-headless", fTemp.Path("Apps/App.app"),
                                 fTemp.Path("New.app")});
    EXPECT_EQ(0, run.exitCode) << run.err << FolderText("logs");
    EXPECT_EQ("new", fTemp.ReadFile("Apps/App.app/Contents/content.txt"));
    EXPECT_EQ(oldTree, test::TreeText(fTemp.Path("xdg/Trash/files/App_old0001.app")));
    EXPECT_EQ((std::vector<std::string>{topTrash, "App.app", "elsewhere"}), fTemp.List("Apps"));
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List("Apps/elsewhere"));
    EXPECT_EQ(std::vector<std::string>{fTemp.Path("Apps/App_old0001.app")},
              test::TrashList(fTemp.Path("xdg"), fTemp.Path("")));
    EXPECT_EQ("", FolderText("notices"));
    EXPECT_EQ("started --headless\n", WaitForFile("restarted"));
}

// A run killed while it restarts the application (here its "open" kills
// it) leaves the old bundle in its work folder beside the application. The
// next run moves that bundle to the Trash, under the first free set-aside
// name, and says so; a user's own folder of a set-aside name stays.
TEST_F(UpdaterProgramTest, AnOldBundleOfARunKilledInItsRestartGoesToTheTrashWithTheNextRun)
{
    MakeApp("Name.app", "old", "restarted-old");
    MakeApp("New.app", "new", "restarted");
    MakeApp("Newer.app", "newer", "restarted");
    test::MakeSampleApp(fTemp, "Name_old0001.app", "mine");
    ASSERT_TRUE(fTemp.MakeFolder("killer"));
    ASSERT_TRUE(fTemp.WriteFile("killer/open", "#!/bin/sh\nkill -KILL $PPID\n", 0755));
    std::vector<std::string> variables = Variables();
    ASSERT_EQ(0u, variables[0].rfind("PATH=", 0));
    variables[0] = "PATH=" + fTemp.Path("killer") + ":" + variables[0].substr(5);
    pid_t killed = test::StartProgram(
        BKIT_UPDATER_PROGRAM, {"--silent", "--log-dir", fTemp.Path("logs"), fTemp.Path("Name.app"), fTemp.Path("New.app")},
        variables);
    ASSERT_GT(killed, 0);
    const int status = test::WaitForProgram(killed, 120000);
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
    EXPECT_FALSE(fTemp.ItemExists("Name_old0002.app"));
    EXPECT_EQ(1u, HiddenItems().size());

    ProgramRun run =
        RunUpdater({"--silent", "--log-dir", fTemp.Path("logs"), fTemp.Path("Name.app"), fTemp.Path("Newer.app")});
    EXPECT_EQ(0, run.exitCode) << run.err << FolderText("logs");
    EXPECT_EQ("newer", fTemp.ReadFile("Name.app/Contents/content.txt"));
    EXPECT_EQ("mine", fTemp.ReadFile("Name_old0001.app/Contents/content.txt"));
    EXPECT_FALSE(fTemp.ItemExists("Name_old0002.app"));
    EXPECT_EQ("old", fTemp.ReadFile("xdg/Trash/files/Name_old0002.app/Contents/content.txt"));
    EXPECT_EQ(2u, fTemp.List("xdg/Trash/files").size());
    EXPECT_EQ(std::vector<std::string>{}, HiddenItems());
    const std::string logs = FolderText("logs");
    EXPECT_NE(std::string::npos,
              logs.find("The previous version of '" + fTemp.Path("Name.app") + "', left by a stopped run, moved to the "
                        "Trash"))
        << logs;
}

// An application whose set-aside name leaves no room for ".trashinfo" still
// goes to the Trash, under a shorter name; its record keeps where it was.
TEST_F(UpdaterProgramTest, AnApplicationWithALongNameGoesToTheTrash)
{
    const std::string name = std::string(240, 'n') + ".app";
    MakeApp(name, "old", "restarted-old");
    MakeApp("New.app", "new", "restarted");
    ProgramRun run = RunUpdater({"--log-dir", fTemp.Path("logs"), fTemp.Path(name), fTemp.Path("New.app")});
    EXPECT_EQ(0, run.exitCode) << run.err << FolderText("logs");
    EXPECT_EQ("new", fTemp.ReadFile(name + "/Contents/content.txt"));
    const std::string setAside = std::string(240, 'n') + "_old0001.app";
    EXPECT_FALSE(fTemp.ItemExists(setAside));
    const std::vector<std::string> trashed = fTemp.List("xdg/Trash/files");
    ASSERT_EQ(1u, trashed.size());
    EXPECT_EQ("old", fTemp.ReadFile("xdg/Trash/files/" + trashed[0] + "/Contents/content.txt"));
    EXPECT_EQ(std::vector<std::string>{fTemp.Path(setAside)}, test::TrashList(fTemp.Path("xdg"), fTemp.Path("")));
    EXPECT_EQ("", FolderText("notices"));
}

// An old bundle that no Trash can take is deleted, and the user is told what
// is wrong with each Trash, not that a feature is not supported.
TEST_F(UpdaterProgramTest, AnOldBundleDeletedForWantOfATrashSaysWhatIsWrongWithEachTrash)
{
    test::StTmpfs apps(fTemp.Path("Apps"));
    if (!apps.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << strerror(apps.GetError());
    const std::string topTrash = "Apps/.Trash-" + std::to_string(getuid());
    const test::UserIds nobody = test::NobodyUser();
    ASSERT_TRUE(fTemp.WriteFile("xdg/Trash", "not a folder"));
    struct Case {
        const char* what;
        std::function<bool()> make;
        std::string wrong;
    } cases[] = {
        {"a link", [&] { return fTemp.MakeLink(topTrash, "/tmp"); }, "is a symbolic link"},
        {"a file", [&] { return fTemp.WriteFile(topTrash, ""); }, "is not a folder"},
        {"another user's folder",
         [&] { return fTemp.MakeFolder(topTrash, 0700) && chown(fTemp.Path(topTrash).c_str(), nobody.uid, nobody.gid) == 0; },
         "belongs to another user (user id " + std::to_string(nobody.uid) + ")"},
    };
    MakeApp("New.app", "new", "restarted");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& item : fTemp.List("Apps"))
            test::TempFolder::RemoveTree(fTemp.Path("Apps/" + item));
        for (const char* folder : {"notices", "logs"}) {
            test::TempFolder::RemoveTree(fTemp.Path(folder));
            fTemp.MakeFolder(folder);
        }
        ASSERT_TRUE(c.make());
        MakeApp("Apps/App.app", "old", "restarted-old");
        ProgramRun run = RunUpdater({"--log-dir", fTemp.Path("logs"), fTemp.Path("Apps/App.app"), fTemp.Path("New.app")});
        EXPECT_EQ(2, run.exitCode);
        EXPECT_EQ("new", fTemp.ReadFile("Apps/App.app/Contents/content.txt"));
        EXPECT_FALSE(fTemp.ItemExists("Apps/App_old0001.app"));
        const std::string notices = FolderText("notices");
        const std::string reason = "Reason: The Trash folder '" + fTemp.Path(topTrash) + "' " + c.wrong +
                                   ". The home Trash '" + fTemp.Path("xdg/Trash") + "' cannot be used";
        EXPECT_NE(std::string::npos, notices.find("was deleted. " + reason)) << notices;
        EXPECT_EQ(std::string::npos, notices.find("not supported")) << notices;
        EXPECT_NE(std::string::npos, FolderText("logs").find(reason)) << FolderText("logs");
    }
}

// Paths are bytes: a path holding a byte that is not UTF-8 names its own
// bundle, log folder and up-to-date bundle, never the look-alike that spells
// the same byte as a letter ("\xFF" against "\xC3\xBF", "ÿ").
TEST_F(UpdaterProgramTest, PathsThatAreNotUTF8NameTheirOwnItemsNotTheirLookAlikes)
{
    struct Case {
        const char* what;
        std::string outdated;  // folders holding App.app
        std::string upToDate;
        std::string logs;      // the log folder, below a folder that exists
        std::vector<std::string> lookAlikes;  // folders holding another App.app
    } cases[] = {
        {"the application to update", "Apps\xFF", "New1", "logs1", {"Apps\xC3\xBF"}},
        {"the up-to-date application", "Old\xFF", "Dl\xFF", "logs2", {"Dl\xC3\xBF"}},
        {"the log folder", "Apps3", "New3", "Logs\xFF/logs", {}},
        {"bytes of an encoded surrogate and an overlong form", "A\xED\xA0\x80" "b\xC0\xAF", "N\xE2\x82", "logs4", {}},
    };
    // The Trash lies below a folder that is not UTF-8 either.
    ASSERT_TRUE(fTemp.MakeFolder("xdg\xFF"));
    std::vector<std::string> variables = Variables();
    for (std::string& variable : variables) {
        if (variable.rfind("XDG_DATA_HOME=", 0) == 0)
            variable = "XDG_DATA_HOME=" + fTemp.Path("xdg\xFF");
    }
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const std::string old = "old " + std::to_string(n), fresh = "new " + std::to_string(n);
        const std::string marker = "restarted" + std::to_string(n);
        ASSERT_TRUE(fTemp.MakeFolder(c.outdated));
        ASSERT_TRUE(fTemp.MakeFolder(c.upToDate));
        MakeApp(c.outdated + "/App.app", old, "wrong-restart");
        MakeApp(c.upToDate + "/App.app", fresh, marker);
        for (const std::string& lookAlike : c.lookAlikes) {
            ASSERT_TRUE(fTemp.MakeFolder(lookAlike));
            MakeApp(lookAlike + "/App.app", "look-alike", "wrong-restart");
        }
        const std::string logParent = c.logs.substr(0, c.logs.find('/'));
        if (logParent != c.logs) {
            ASSERT_TRUE(fTemp.MakeFolder(logParent));
        }
        const std::vector<std::string> before = fTemp.List("");

        // Started with the very bytes, as a shell starts it.
        int exitCode = test::RunProgram(BKIT_UPDATER_PROGRAM,
                                        {"--silent", "--log-dir", fTemp.Path(c.logs), "--restart-headless",
                                         fTemp.Path(c.outdated + "/App.app"), fTemp.Path(c.upToDate + "/App.app")},
                                        variables);
        EXPECT_EQ(0, exitCode) << FolderText(c.logs);
        EXPECT_EQ(fresh, fTemp.ReadFile(c.outdated + "/App.app/Contents/content.txt"));
        EXPECT_EQ(fresh, fTemp.ReadFile(c.upToDate + "/App.app/Contents/content.txt"));
        EXPECT_EQ("started --headless\n", WaitForFile(marker));
        const std::string trash = test::TreeText(fTemp.Path("xdg\xFF/Trash/files"));
        EXPECT_NE(std::string::npos, trash.find("Contents/content.txt: " + old)) << trash;
        for (const std::string& lookAlike : c.lookAlikes) {
            EXPECT_EQ("look-alike", fTemp.ReadFile(lookAlike + "/App.app/Contents/content.txt"));
            EXPECT_EQ((std::vector<std::string>{"App.app"}), fTemp.List(lookAlike));
        }
        EXPECT_NE(std::string::npos, FolderText(c.logs).find("Update successful - "));
        // No folder appeared beside them: the log folder was made where named.
        std::vector<std::string> after = fTemp.List("");
        for (const std::string& name : {std::string(marker), logParent})
            after.erase(std::remove(after.begin(), after.end(), name), after.end());
        std::vector<std::string> expected = before;
        expected.erase(std::remove(expected.begin(), expected.end(), logParent), expected.end());
        EXPECT_EQ(expected, after);
    }
    EXPECT_EQ("<missing>", fTemp.ReadFile("wrong-restart"));
}

TEST_F(UpdaterProgramTest, MissingBundleFailsWithItsNotice)
{
    MakeApp("New.app", "new", "restarted");
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        test::TempFolder::RemoveTree(fTemp.Path("notices"));
        fTemp.MakeFolder("notices");
        std::vector<std::string> args = {"--log-dir", fTemp.Path("logs"), fTemp.Path("Gone.app"), fTemp.Path("New.app")};
        if (silent)
            args.insert(args.begin(), "--silent");
        ProgramRun run = RunUpdater(args);
        EXPECT_EQ(2, run.exitCode);
        std::string notices = FolderText("notices");
        if (silent) {
            EXPECT_EQ("", notices);
        } else {
            EXPECT_NE(std::string::npos, notices.find("The application to update cannot be found at"));
            EXPECT_NE(std::string::npos, notices.find("More information is available in the log file '"));
            EXPECT_NE(std::string::npos, notices.find("_log_1.txt'"));
        }
        EXPECT_NE(std::string::npos, FolderText("logs").find("Update failed - "));
        EXPECT_EQ("new", fTemp.ReadFile("New.app/Contents/content.txt"));
    }
}

TEST_F(UpdaterProgramTest, ErrorsAreLoggedNewestFirst)
{
    ProgramRun run = RunUpdater({"--silent", "--log-dir", fTemp.Path("logs"), fTemp.Path("Gone.app"),
                                 fTemp.Path("Away.app")});
    EXPECT_EQ(2, run.exitCode);
    std::string log = FolderText("logs");
    size_t upToDate = log.find("ERROR - The up-to-date application cannot be found at");
    size_t outdated = log.find("ERROR - The application to update cannot be found at");
    size_t failed = log.find("INFO - Update failed - ");
    ASSERT_NE(std::string::npos, outdated) << log;
    EXPECT_LT(upToDate, outdated) << log;
    EXPECT_LT(outdated, failed) << log;
}

TEST_F(UpdaterProgramTest, LogThatCannotStartShowsTheNoticeEvenWhenSilent)
{
    MakeApp("Name.app", "old", "restarted-old");
    MakeApp("New.app", "new", "restarted");
    fTemp.WriteFile("plain", "x");
    // The log folder is a file, or would lie inside one: it cannot be created,
    // and the notice says which folder.
    for (const char* logDir : {"plain", "plain/logs"}) {
        SCOPED_TRACE(logDir);
        test::TempFolder::RemoveTree(fTemp.Path("notices"));
        fTemp.MakeFolder("notices");
        ProgramRun run = RunUpdater({"--silent", "--log-dir", fTemp.Path(logDir), fTemp.Path("Name.app"),
                                     fTemp.Path("New.app")});
        EXPECT_EQ(2, run.exitCode);
        std::string notices = FolderText("notices");
        EXPECT_NE(std::string::npos,
                  notices.find("\"title\":\"The folder '" + fTemp.Path("plain") + "/' cannot be created. Reason: File exists.\""))
            << notices;
        // Without a log file the notice carries the error alone.
        EXPECT_EQ(std::string::npos, notices.find("More information"));
        // Nothing was touched.
        EXPECT_EQ("old", fTemp.ReadFile("Name.app/Contents/content.txt"));
        EXPECT_FALSE(fTemp.ItemExists("Name_old0001.app"));
    }
}

TEST_F(UpdaterProgramTest, CallerLogClientFileAndNestedBundle)
{
    MakeApp("Name.app", "old", "restarted-old");
    MakeApp("New.app", "new", "restarted");
    fTemp.WriteFile("New.app/Contents/MacOS/app", "#!/bin/sh\necho \"started $*\" > '" + fTemp.Path("restarted") + "'\n",
                    0644);
    fTemp.WriteFile("client.json", "{\"ServerPlatform\": \"mac\", \"BuildIPAdress\": \"server.example\", "
                                   "\"BuildIPPort\": \"19812\", \"PublishName\": \"Base\"}");
    ProgramRun run = RunUpdater({"--caller-log", "1", "--client-info", fTemp.Path("client.json"), "--restart-params",
                                 fTemp.Path("link file.json"), fTemp.Path("Name.app"), fTemp.Path("New.app")});
    EXPECT_EQ(0, run.exitCode) << run.err;
    // The progress line, then nothing: the standard streams were closed.
    EXPECT_EQ("waitquit,-1\n", run.out);
    EXPECT_EQ("", run.err);
    EXPECT_EQ("started " + fTemp.Path("link file.json") + "\n", WaitForFile("restarted"));
    // The link file and the executable's mode came with the new bundle.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><database_shortcut is_remote=\"true\" "
              "server_database_name=\"Base\" server_path=\"server.example:19812\" cache_folder_name=\"\" "
              "remote_shared_resources=\"false\"/>",
              fTemp.ReadFile("Name.app/Contents/Database/ZizozazIzudud.Zanthlink"));
    struct stat st;
    ASSERT_EQ(0, stat(fTemp.Path("Name.app/Contents/MacOS/app").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);

    // The up-to-date bundle inside the outdated one: refused, nothing touched.
    MakeApp("Name.app/Contents/Inner.app", "inner", "restarted-inner");
    run = RunUpdater({"--silent", fTemp.Path("Name.app"), fTemp.Path("Name.app/Contents/Inner.app")});
    EXPECT_EQ(2, run.exitCode);
    EXPECT_FALSE(fTemp.ItemExists("Name_old0001.app"));
    EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
}

TEST_F(UpdaterProgramTest, RelativeClientFileAndLogFolderAreUsed)
{
    MakeApp("Name.app", "old", "restarted-old");
    MakeApp("New.app", "new", "restarted");
    chmod(fTemp.Path("New.app/Contents/MacOS/app").c_str(), 0644);
    fTemp.WriteFile("client.json", "{\"ServerPlatform\": \"mac\", \"BuildIPAdress\": \"server.example\"}");
    ProgramRun run = RunUpdater({"--client-info", "client.json", "--log-dir", "relative logs", fTemp.Path("Name.app"),
                                 fTemp.Path("New.app")},
                                BKIT_UPDATER_PROGRAM, fTemp.Path());
    EXPECT_EQ(0, run.exitCode) << run.err;
    struct stat st;
    ASSERT_EQ(0, stat(fTemp.Path("Name.app/Contents/MacOS/app").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    EXPECT_NE(std::string::npos,
              fTemp.ReadFile("Name.app/Contents/Database/ZizozazIzudud.Zanthlink").find("server_path=\"server.example\""));
    EXPECT_NE(std::string::npos, FolderText("relative logs").find("Update successful - "));

    // A path that still names no file is refused before anything is touched.
    run = RunUpdater({"--client-info", "client.json/", fTemp.Path("Name.app"), fTemp.Path("New.app")},
                     BKIT_UPDATER_PROGRAM, fTemp.Path());
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("invalid path for option --client-info\n\n", run.err);
    EXPECT_FALSE(fTemp.ItemExists("Name_old0001.app"));
}

// Run from a folder with the bundles' paths relative to it, as command-line
// users give them: each is read against the working folder, once, and the
// update is done there.
TEST_F(UpdaterProgramTest, RelativeBundlePathsAreReadAgainstTheWorkingFolder)
{
    ASSERT_TRUE(fTemp.MakeFolder("work"));
    ASSERT_TRUE(fTemp.MakeFolder("work/Apps"));
    ASSERT_TRUE(fTemp.MakeFolder("ref"));
    ASSERT_TRUE(fTemp.MakeFolder("ref/new"));
    MakeApp("ref/new/App.app", "new", "restarted");
    for (const char* outdated : {"Apps/App.app", "./Apps/App.app", "Apps/../Apps/App.app/"}) {
        SCOPED_TRACE(outdated);
        test::TempFolder::RemoveTree(fTemp.Path("xdg/Trash"));
        unlink(fTemp.Path("restarted").c_str());
        MakeApp("work/Apps/App.app", "old", "restarted-old");
        ProgramRun run = RunUpdater({"--silent", outdated, "../ref/new/App.app"}, BKIT_UPDATER_PROGRAM,
                                    fTemp.Path("work"));
        EXPECT_EQ(0, run.exitCode) << run.err;
        EXPECT_EQ("", run.err);
        EXPECT_EQ("new", fTemp.ReadFile("work/Apps/App.app/Contents/content.txt"));
        EXPECT_EQ("new", fTemp.ReadFile("ref/new/App.app/Contents/content.txt"));
        EXPECT_EQ(std::vector<std::string>{"App.app"}, fTemp.List("work/Apps"));
        EXPECT_EQ("old", fTemp.ReadFile("xdg/Trash/files/App_old0001.app/Contents/content.txt"));
        EXPECT_NE(std::string::npos, WaitForFile("restarted").find("started"));
        test::TempFolder::RemoveTree(fTemp.Path("work/Apps/App.app"));
    }

    // A relative path that names nothing is told as missing, with the full
    // path it was read as.
    ProgramRun run = RunUpdater({"--silent", "Apps/Gone.app", "../ref/new/App.app", "--log-dir", fTemp.Path("logs")},
                                BKIT_UPDATER_PROGRAM, fTemp.Path("work"));
    EXPECT_EQ(2, run.exitCode);
    EXPECT_NE(std::string::npos, FolderText("logs").find("'" + fTemp.Path("work/Apps/Gone.app") + "/'"))
        << FolderText("logs");
}

TEST_F(UpdaterProgramTest, RestartThatExitsNonZeroFailsTheUpdate)
{
    struct Case {
        const char* what;
        void (*spoil)(const test::TempFolder&);  // makes the new bundle unable to start
        const char* said;                        // what "open" says, the reason shown
    } cases[] = {
        {"interpreter missing",
         [](const test::TempFolder& t) { t.WriteFile("New.app/Contents/MacOS/app", "#!/nonexistent/sh\n", 0755); },
         "No such file or directory"},
        {"executable no program",
         [](const test::TempFolder& t) { t.WriteFile("New.app/Contents/MacOS/app", "not a program\n", 0755); },
         "Exec format error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"Name.app", "Name_old0001.app", "New.app", "logs", "notices"})
            test::TempFolder::RemoveTree(fTemp.Path(name));
        fTemp.MakeFolder("notices");
        MakeApp("Name.app", "old", "restarted-old");
        MakeApp("New.app", "new", "restarted");
        c.spoil(fTemp);
        ProgramRun run = RunUpdater({"--log-dir", fTemp.Path("logs"), fTemp.Path("Name.app"), fTemp.Path("New.app")});
        EXPECT_EQ(2, run.exitCode);
        // The new bundle stays installed; the old one is left set aside, not trashed.
        EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
        EXPECT_EQ("old", fTemp.ReadFile("Name_old0001.app/Contents/content.txt"));
        std::string log = FolderText("logs");
        for (const char* line : {"Failed to restart updated application (returned error 0 - exit status 1)",
                                 "Up-to-date application restart failed", "Update failed - "})
            EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
        EXPECT_EQ(std::string::npos, log.find("Update successful")) << log;
        // Shown and logged with what "open" said.
        const std::string shown = "The updated application '" + fTemp.Path("Name.app") + "/" +
                                  "' could not be restarted. Reason: cannot start '" +
                                  fTemp.Path("Name.app/Contents/MacOS/app") + "': " + c.said + ".";
        EXPECT_NE(std::string::npos, FolderText("notices").find(shown)) << FolderText("notices");
        EXPECT_NE(std::string::npos, log.find("ERROR - " + shown)) << log;
    }
}

TEST_F(UpdaterProgramTest, BundleWithoutBothResourcesSpellingsIsRefused)
{
    // The built bundle carries both spellings; a copy without the link does not.
    std::string built = std::string(BKIT_UPDATER_PROGRAM);
    built = built.substr(0, built.rfind("/Contents/MacOS/"));
    ASSERT_EQ(0, VProcessLauncher::ExecuteCommandLine(
                     std::vector<VString>{VString("/bin/cp"), VString("-a"), VString(built.c_str()),
                                          VString(fTemp.Path("Copy.app").c_str())}));
    std::string copy = fTemp.Path("Copy.app/Contents/MacOS/updater");
    ProgramRun run = RunUpdater({"--version"}, copy);
    EXPECT_EQ(0, run.exitCode);

    ASSERT_EQ(0, unlink(fTemp.Path("Copy.app/Contents/resources").c_str()));
    run = RunUpdater({"--version"}, copy);
    EXPECT_EQ(1, run.exitCode);
    std::string notices = FolderText("notices");
    EXPECT_NE(std::string::npos, notices.find("Initialization failed"));
    EXPECT_NE(std::string::npos, notices.find("Please install the application on a case insensitive file system."));
}

TEST_F(UpdaterProgramTest, UpToDateFolderThatIsNoApplicationChangesNothing)
{
    struct Case {
        const char* what;
        void (*spoil)(const test::TempFolder&);  // turns New.app into a folder the restart cannot start
    } cases[] = {
        {"plain folder",
         [](const test::TempFolder& t) {
             test::TempFolder::RemoveTree(t.Path("New.app/Contents"));
             t.WriteFile("New.app/readme.txt", "not an application");
         }},
        {"no executable named",
         [](const test::TempFolder& t) {
             t.WriteFile("New.app/Contents/Info.plist", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                                        "</dict>\n</plist>\n");
         }},
        {"executable missing", [](const test::TempFolder& t) { unlink(t.Path("New.app/Contents/MacOS/app").c_str()); }},
        {"executable is a folder",
         [](const test::TempFolder& t) {
             unlink(t.Path("New.app/Contents/MacOS/app").c_str());
             t.MakeFolder("New.app/Contents/MacOS/app");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"Name.app", "Name_old0001.app", "New.app", "notices", "xdg"})
            test::TempFolder::RemoveTree(fTemp.Path(name));
        fTemp.MakeFolder("notices");
        fTemp.MakeFolder("xdg");
        MakeApp("Name.app", "old", "restarted-old");
        MakeApp("New.app", "new", "restarted");
        c.spoil(fTemp);
        ProgramRun run = RunUpdater({fTemp.Path("Name.app"), fTemp.Path("New.app")});
        EXPECT_EQ(2, run.exitCode);
        // It is there: refused, not missing.
        EXPECT_NE(std::string::npos, FolderText("notices").find("The up-to-date application at '" +
                                                                fTemp.Path("New.app") + "/" + "' was refused"));
        // The application stays where it was, whole; nothing was made or trashed.
        EXPECT_EQ("old", fTemp.ReadFile("Name.app/Contents/content.txt"));
        EXPECT_EQ((std::vector<std::string>{"Name.app", "New.app", "logs", "notices", "xdg"}), fTemp.List(""));
        EXPECT_EQ((std::vector<std::string>{}), fTemp.List("xdg"));
    }
}

TEST_F(UpdaterProgramTest, NoticeNamesTheLogFileThisRunWrote)
{
    // The logs of the coming seconds already hold a full file 1 (an earlier
    // run's, split past its limit): this run writes file 2.
    time_t now = time(nullptr);
    for (time_t t = now - 1; t <= now + 15; ++t) {
        struct tm local;
        localtime_r(&t, &local);
        char name[64];
        strftime(name, sizeof(name), "logs/%Y-%m-%d_%H-%M-%S_log_1.txt", &local);
        ASSERT_TRUE(fTemp.WriteFile(name, "earlier run\n"));
        ASSERT_EQ(0, truncate(fTemp.Path(name).c_str(), 0xA00001));
    }
    // The answer is "Yes": the log file is opened with the default application.
    fTemp.MakeFolder("bin");
    fTemp.WriteFile("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + fTemp.Path("opened") + "'\n", 0755);
    test::StEnvironmentVariable path("PATH", fTemp.Path("bin") + ":" + getenv("PATH"));
    fAnswer.store(3);

    ProgramRun run = RunUpdater({"--log-dir", fTemp.Path("logs"), fTemp.Path("Gone.app"), fTemp.Path("Away.app")});
    EXPECT_EQ(2, run.exitCode);
    std::string written;
    for (const std::string& name : fTemp.List("logs")) {
        if (fTemp.ReadFile("logs/" + name).find("Update failed - ") != std::string::npos)
            written = fTemp.Path("logs/" + name);
    }
    ASSERT_EQ("_log_2.txt", written.substr(written.size() - 10));
    EXPECT_NE(std::string::npos,
              FolderText("notices").find("More information is available in the log file '" + written + "'"));
    EXPECT_EQ(written, WaitForFile("opened"));
}

TEST_F(UpdaterProgramTest, QuitSignalWhileTheNoticeWaitsEndsTheRunAsFailed)
{
    // Nobody answers: the notice waits until the signal ends it.
    fAnswer.store(0);
    fTemp.MakeFolder("bin");
    // A zenity that stays up until it is ended.
    fTemp.WriteFile("bin/zenity", "#!/bin/sh\necho $$ > '" + fTemp.Path("zenity.pid") + "'\nexec sleep 30\n", 0755);
    const char* path = getenv("PATH");
    struct Case {
        const char* what;
        int signal;
        bool zenity;
    } cases[] = {
        {"SIGTERM, seam notice", SIGTERM, false},
        {"SIGINT, seam notice", SIGINT, false},
        {"SIGTERM, zenity", SIGTERM, true},
    };
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder::RemoveTree(fTemp.Path("notices"));
        fTemp.MakeFolder("notices");
        unlink(fTemp.Path("zenity.pid").c_str());
        std::vector<std::string> variables = Variables();
        if (c.zenity) {
            variables = {"PATH=" + fTemp.Path("bin") + ":" + (path ? path : "/usr/bin:/bin"), "BKIT_NOTICE_DIR=",
                         "DISPLAY=:0", "XDG_DATA_HOME=" + fTemp.Path("xdg")};
        }
        pid_t pid = test::StartProgram(BKIT_UPDATER_PROGRAM, {fTemp.Path("Gone.app"), fTemp.Path("Away.app")},
                                       variables, devNull);
        ASSERT_GT(pid, 0);
        bool waiting = false;
        for (int i = 0; i < 500 && !waiting; ++i) {
            waiting = c.zenity ? fTemp.ReadFile("zenity.pid") != "<missing>" : !FolderText("notices").empty();
            usleep(10000);
        }
        EXPECT_TRUE(waiting) << "no notice was shown";
        kill(pid, c.signal);
        int status = test::WaitForProgram(pid, 5000);
        EXPECT_TRUE(WIFEXITED(status)) << "still running after the signal";
        EXPECT_EQ(2, WEXITSTATUS(status));
        if (c.zenity) {
            // The viewer went with the notice; ended here only if it stayed.
            pid_t viewer = atoi(fTemp.ReadFile("zenity.pid").c_str());
            bool viewerLeft = viewer > 0 && kill(viewer, 0) == 0;
            if (viewerLeft)
                kill(viewer, SIGKILL);
            EXPECT_FALSE(viewerLeft);
        }
    }
    close(devNull);
}

TEST_F(UpdaterProgramTest, AFileSizeLimitFailsTheRunWhichRollsBackAndSaysWhy)
{
    test::MakeSampleApp(fTemp, "Name.app", "old");
    test::MakeSampleApp(fTemp, "New.app", "new");
    fTemp.WriteFile("New.app/Contents/large.bin", std::string(3 << 20, 'x'));
    const std::string newTree = test::TreeText(fTemp.Path("New.app"));
    const std::string oldTree = test::TreeText(fTemp.Path("Name.app"));
    // As "ulimit -f 1024" leaves it: 1 MiB, the signal at its default. The
    // updater ignores the signal itself, so the write fails with EFBIG.
    pid_t pid = test::StartProgramWithFileSizeLimit(
        BKIT_UPDATER_PROGRAM, {"--log-dir", fTemp.Path("logs"), fTemp.Path("Name.app"), fTemp.Path("New.app")},
        Variables(), 1 << 20, false);
    ASSERT_GT(pid, 0);
    int status = test::WaitForProgram(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(2, WEXITSTATUS(status));
    // Rolled back, with nothing left beside the application.
    EXPECT_EQ(oldTree, test::TreeText(fTemp.Path("Name.app")));
    EXPECT_EQ((std::vector<std::string>{}), HiddenItems());
    EXPECT_EQ((std::vector<std::string>{"Name.app", "New.app", "logs", "notices", "xdg"}), fTemp.List(""));
    // The reason is shown and logged.
    const std::string notices = FolderText("notices");
    EXPECT_NE(std::string::npos, notices.find("Reason: File too large.")) << notices;
    EXPECT_NE(std::string::npos, FolderText("logs").find("File too large")) << FolderText("logs");

    // Without the limit, the update goes through and leaves nothing behind.
    test::TempFolder::RemoveTree(fTemp.Path("notices"));
    fTemp.MakeFolder("notices");
    ProgramRun run = RunUpdater({"--log-dir", fTemp.Path("logs"), fTemp.Path("Name.app"), fTemp.Path("New.app")});
    EXPECT_EQ(0, run.exitCode) << FolderText("logs");
    EXPECT_EQ(newTree, test::TreeText(fTemp.Path("Name.app")));
    EXPECT_EQ((std::vector<std::string>{}), HiddenItems());
    EXPECT_EQ((std::vector<std::string>{"Name.app", "New.app", "logs", "notices", "xdg"}), fTemp.List(""));
    EXPECT_EQ(oldTree, test::TreeText(fTemp.Path("xdg/Trash/files/Name_old0001.app")));
}

// The updater ignores SIGPIPE and SIGXFSZ for its own sake; the application
// it restarts, and "open" before it, start with every signal at its default.
TEST_F(UpdaterProgramTest, RestartedApplicationIgnoresNoSignal)
{
    test::MakeSampleApp(fTemp, "Name.app", "old");
    test::MakeSampleApp(fTemp, "New.app", "new",
                        "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status > '" + fTemp.Path("ignored") + "'\n");
    ProgramRun run = RunUpdater({"--log-dir", fTemp.Path("logs"), fTemp.Path("Name.app"), fTemp.Path("New.app")});
    EXPECT_EQ(0, run.exitCode) << FolderText("logs");
    const std::string ignored = WaitForFile("ignored");
    EXPECT_EQ(0u, test::IgnoredSignals(ignored)) << ignored;
}

TEST_F(UpdaterProgramTest, HandledFailureLeavesNoHiddenItem)
{
    test::MakeLargeApp(fTemp, "Name.app", "old", 20);
    test::MakeLargeApp(fTemp, "New.app", "new", 20);
    const std::string oldTree = test::TreeText(fTemp.Path("Name.app"));
    // Writes past the limit fail (EFBIG): the copy fails, the run rolls back.
    pid_t pid = test::StartProgramWithFileSizeLimit(
        BKIT_UPDATER_PROGRAM, {"--silent", fTemp.Path("Name.app"), fTemp.Path("New.app")}, Variables(), 1024, true);
    ASSERT_GT(pid, 0);
    int status = test::WaitForProgram(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(2, WEXITSTATUS(status));
    EXPECT_EQ(oldTree, test::TreeText(fTemp.Path("Name.app")));
    EXPECT_EQ((std::vector<std::string>{}), HiddenItems());
    EXPECT_EQ((std::vector<std::string>{"Name.app", "New.app", "logs", "notices", "xdg"}), fTemp.List(""));
}

// A member renames the application away to "stash" and puts a bundle of
// their own at its name right after one of the run's looks at it, any look
// before the run's own change there: from the parsing of its command line to
// the moment it takes hold of the application under the folder's lock, and
// after. The run acts at the path it was given and nowhere else: it updates
// what stands there then (the member's bundle, to the Trash) or fails naming
// the path, and never installs, restarts, trashes or even names anything at
// "stash", where the old bundle stays whole.
TEST_F(UpdaterProgramTest, ASwapAtTheApplicationsNameAfterAnyLookNeverSendsTheRunElsewhere)
{
    const std::string app = fTemp.Path("App.app");
    // Restarted bundles write nothing: one started late would not change
    // the folder of the next case.
    test::MakeSampleApp(fTemp, "New.app", "new");
    auto layOut = [&] {
        for (const char* name : {"App.app", "stash", "Other.app", "logs", "xdg", "looks"})
            test::TempFolder::RemoveTree(fTemp.Path(name));
        test::MakeSampleApp(fTemp, "App.app", "old");
        test::MakeSampleApp(fTemp, "Other.app", "other");
        fTemp.MakeFolder("logs");
        fTemp.MakeFolder("xdg");
    };
    // Runs the update with the member's swap after look n (0: none); its exit status.
    auto run = [&](int n) {
        std::vector<std::string> variables = Variables();
        const char* asan = getenv("ASAN_OPTIONS");
        variables.insert(variables.end(),
                         {"LD_PRELOAD=" + std::string(BKIT_LOOK_SWAP_LIBRARY), "BKIT_LOOK_SWAP_PATH=" + app,
                          "BKIT_LOOK_SWAP_AT=" + std::to_string(n), "BKIT_LOOK_SWAP_AWAY=" + fTemp.Path("stash"),
                          "BKIT_LOOK_SWAP_IN=" + fTemp.Path("Other.app"),
                          "BKIT_LOOK_SWAP_COUNT=" + fTemp.Path("looks"),
                          // A sanitizer's runtime lets the preloaded library come first.
                          std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                              "verify_asan_link_order=0"});
        pid_t pid = test::StartProgram(BKIT_UPDATER_PROGRAM,
                                       {"--log-dir", fTemp.Path("logs"), app, fTemp.Path("New.app")}, variables);
        return pid > 0 ? test::WaitForProgram(pid) : -1;
    };
    layOut();
    const std::string oldTree = test::TreeText(app), otherTree = test::TreeText(fTemp.Path("Other.app"));
    const std::string newTree = test::TreeText(fTemp.Path("New.app"));
    ASSERT_EQ(0, run(0));
    const std::string looksText = fTemp.ReadFile("looks");
    const int looks = static_cast<int>(std::count(looksText.begin(), looksText.end(), '\n'));
    ASSERT_GT(looks, 1) << "the preloaded library saw the run's looks";
    for (int n = 1; n <= looks; ++n) {
        SCOPED_TRACE("swap after look " + std::to_string(n));
        layOut();
        const int status = run(n);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_FALSE(fTemp.ItemExists("Other.app")) << "the swap happened";
        EXPECT_EQ(oldTree, test::TreeText(fTemp.Path("stash")));
        const std::string log = FolderText("logs");
        EXPECT_EQ(std::string::npos, log.find("stash")) << log;
        std::vector<std::string> trashed;
        for (const std::string& name : fTemp.List("xdg/Trash/files"))
            trashed.push_back(name + ": " + fTemp.ReadFile("xdg/Trash/files/" + name + "/Contents/content.txt"));
        std::vector<std::string> items = fTemp.List("");
        if (WEXITSTATUS(status) == 0) {
            // What stood at the path, the member's bundle, was updated and
            // went to the Trash; swapped in during the exchange itself, it
            // went back beside, untouched.
            EXPECT_EQ(newTree, test::TreeText(app));
            if (std::erase(items, "App_old0001.app") == 1) {
                EXPECT_EQ(otherTree, test::TreeText(fTemp.Path("App_old0001.app")));
                EXPECT_EQ(std::vector<std::string>{}, trashed);
            } else {
                EXPECT_EQ(std::vector<std::string>{"App_old0001.app: other"}, trashed);
            }
            EXPECT_NE(std::string::npos, log.find("Restarting installed application (open -a \"" + app + "/\")"))
                << log;
        } else {
            EXPECT_EQ(2, WEXITSTATUS(status));
            EXPECT_EQ(otherTree, test::TreeText(app));
            EXPECT_EQ(std::vector<std::string>{}, trashed);
            EXPECT_NE(std::string::npos, log.find("'" + app + "/'")) << log;
        }
        EXPECT_EQ((std::vector<std::string>{"App.app", "New.app", "logs", "looks", "notices", "stash", "xdg"}), items)
            << log;
    }
}

}  // namespace
}  // namespace bkit

namespace bkit {
namespace {

// Bundles of many files, so that the copy takes a while: the up-to-date
// apps/New.app and, for each run, a fresh outdated apps/Name.app.
class UpdaterLargeBundleTest : public UpdaterProgramTest {
protected:
    static constexpr int kFiles = 1000;

    void SetUp() override
    {
        UpdaterProgramTest::SetUp();
        fTemp.MakeFolder("apps");
        test::MakeLargeApp(fTemp, "apps/New.app", "new", kFiles);
        test::MakeLargeApp(fTemp, "Name.app", "old", kFiles);
        fNewTree = test::TreeText(fTemp.Path("apps/New.app"));
        fOldTree = test::TreeText(fTemp.Path("Name.app"));
    }

    // Puts what the last run left out of the way (removed with the temporary
    // folder) and lays out apps/Name.app again.
    void ResetOutdated()
    {
        for (const std::string& name : fTemp.List("apps")) {
            if (name != "New.app")
                rename(fTemp.Path("apps/" + name).c_str(), fTemp.Path(std::to_string(++fRuns) + name).c_str());
        }
        // The old bundle's files are only ever renamed or removed: links to
        // one set of them serve every run.
        ASSERT_EQ(0, test::WaitForProgram(test::StartProgram(
                         "/bin/cp", {"-al", fTemp.Path("Name.app"), fTemp.Path("apps/Name.app")}, {})));
    }

    std::string fNewTree;
    std::string fOldTree;
    int fRuns = 0;
};

TEST_F(UpdaterLargeBundleTest, KilledAtAnyMomentLeavesACompleteApplicationAtItsPath)
{
    // Moments after the copy of the new bundle began: SIGKILL, as a power cut
    // or a crash would stop the updater.
    for (int delayMs : {0, 40, 100, 180, 300}) {
        SCOPED_TRACE(delayMs);
        ResetOutdated();
        pid_t pid = test::StartProgram(BKIT_UPDATER_PROGRAM,
                                       {"--silent", fTemp.Path("apps/Name.app"), fTemp.Path("apps/New.app")},
                                       Variables());
        ASSERT_GT(pid, 0);
        bool copying = WaitForHiddenItem("apps", pid);
        usleep(static_cast<useconds_t>(delayMs) * 1000);
        kill(pid, SIGKILL);
        test::WaitForProgram(pid);
        EXPECT_TRUE(copying) << "the updater ended before its copy was seen";
        std::string installed = test::TreeText(fTemp.Path("apps/Name.app"));
        EXPECT_TRUE(installed == fOldTree || installed == fNewTree)
            << "neither application is whole at its path; " << installed.size() << " bytes of listing";
    }
}

TEST_F(UpdaterLargeBundleTest, QuitSignalsAndAClosedPipeDoNotStopTheUpdate)
{
    struct Case {
        std::vector<std::string> options;
        const char* logged;  // a line the log must hold
    } cases[] = {
        {{}, "Update successful - "},
        // The progress line cannot reach the caller: logged, and the update goes on.
        {{"--caller-log", "1"}, "ERROR - Progress line to the caller not written (Broken pipe)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        ResetOutdated();
        std::string logs = "logs" + std::to_string(++n);
        std::vector<std::string> args = c.options;
        for (const std::string& arg : {std::string("--log-dir"), fTemp.Path(logs), fTemp.Path("apps/Name.app"),
                                       fTemp.Path("apps/New.app")})
            args.push_back(arg);
        // Standard output is a pipe whose reader has already gone.
        int ends[2];
        ASSERT_EQ(0, pipe(ends));
        close(ends[0]);
        pid_t pid = test::StartProgram(BKIT_UPDATER_PROGRAM, args, Variables(), ends[1]);
        close(ends[1]);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(WaitForHiddenItem("apps", pid));
        for (int i = 0; i < 3; ++i) {
            kill(pid, SIGINT);
            usleep(30000);
        }
        int status = test::WaitForProgram(pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(0, WEXITSTATUS(status));
        EXPECT_TRUE(fNewTree == test::TreeText(fTemp.Path("apps/Name.app")));
        EXPECT_EQ((std::vector<std::string>{"Name.app", "New.app"}), fTemp.List("apps"));
        std::string log = FolderText(logs);
        EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
        EXPECT_NE(std::string::npos, log.find("Update successful - ")) << log;
    }
}

// The memory manager reads the program's own Info.plist before anything
// else is built: a binary list that libplist would descend into until the
// stack ran out, or whose one shared string it would copy until memory ran
// out, is refused there, and the program starts as it does without one.
TEST_F(UpdaterProgramTest, StartsWhenItsOwnInformationListIsPastTheReadersBounds)
{
    const std::string updater = BKIT_UPDATER_PROGRAM;
    std::string bundle = updater;  // <bundle>/Contents/MacOS/<updater>
    for (int up = 0; up < 3; ++up)
        bundle.erase(bundle.rfind('/'));
    const std::string cp = test::FindProgram("cp");
    ASSERT_FALSE(cp.empty());
    ASSERT_EQ(0, test::RunProgram(cp, {"-a", bundle, fTemp.Path("Copy.app")}));
    const struct {
        const char* what;
        std::string list;
    } cases[] = {
        {"arrays nested 100,000 deep", test::NestedList("updater", 100000)},
        {"one 1 MB string shared 99,990 times",
         test::SharedLeafList("updater", 99990,
                              [](test::BinaryListWriter& l) { return l.String(std::string(1 << 20, 's')); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(fTemp.WriteFile("Copy.app/Contents/Info.plist", c.list));
        ProgramRun help = RunUpdater({"--help"}, fTemp.Path("Copy.app") + updater.substr(bundle.size()));
        EXPECT_EQ(0, help.result);
        EXPECT_EQ(0, help.exitCode) << help.err;
        EXPECT_NE(std::string::npos, help.out.find("Usage: "));
    }
}

}  // namespace
}  // namespace bkit
