// UpdaterLogFolderTest.cpp - built updaters started together make their new log folder between them.
#include <gtest/gtest.h>

#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/TempFolder.h"
#include "updater/UpdaterTestSupport.h"

namespace bkit {
namespace {

class UpdaterLogFolderTest : public test::TempFolderTest {};

// Four runs started together, each for a missing bundle of its own, with one
// log folder that does not exist yet: each makes what it finds missing of the
// folder and its parents, none stops for what another made, and each writes
// its own log. Every run's mkdir is held back a moment, so that all four
// find the same level missing before any makes it. A run whose log folder
// failed would show a notice, --silent or not.
TEST_F(UpdaterLogFolderTest, RunsStartedTogetherMakeOneNewLogFolder)
{
    std::string whyNot;
    const std::string strace = test::FindUsableStrace(whyNot);
    if (strace.empty())
        GTEST_SKIP() << whyNot;
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(fTemp.Path().c_str(), real));
    const std::string root = real;
    ASSERT_TRUE(fTemp.MakeFolder("notices"));
    test::MakeSampleApp(fTemp, "New.app", "new");
    const std::vector<std::string> variables = test::UpdaterVariables(root);
    constexpr int kRuns = 4;
    for (int round = 0; round < 2; ++round) {
        const std::string logs = "round" + std::to_string(round) + "/logs";
        std::vector<pid_t> runs;
        for (int i = 0; i < kRuns; ++i) {
            const std::string missing = root + "/Missing" + std::to_string(i) + ".app";
            runs.push_back(test::StartProgram(
                strace,
                {"-f", "-qq", "-o", "/dev/null", "-e", "trace=mkdir,mkdirat", "-e",
                 "inject=mkdir,mkdirat:delay_enter=1s", BKIT_UPDATER_PROGRAM, "--silent", "--log-dir",
                 root + "/" + logs, missing, root + "/New.app"},
                variables));
        }
        // A notice waits for its answer: "No" is given, so that a run that
        // failed ends all the same.
        for (pid_t run : runs) {
            ASSERT_GT(run, 0);
            int status = -1;
            for (int tick = 0; tick < 3000 && waitpid(run, &status, WNOHANG) != run; ++tick) {
                test::AnswerNotices(fTemp, "notices", "4");
                usleep(20000);
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "round " << round << ": " << status;
            if (status == -1)
                test::WaitForProgram(run, 0);  // still running: ended and collected
        }
        EXPECT_EQ("", test::FolderText(fTemp, "notices", ".json")) << "round " << round;
        test::TempFolder::RemoveTree(fTemp.Path("notices"));
        ASSERT_TRUE(fTemp.MakeFolder("notices"));
        const std::string all = test::FolderText(fTemp, logs);
        for (int i = 0; i < kRuns; ++i)
            EXPECT_NE(std::string::npos, all.find(root + "/Missing" + std::to_string(i) + ".app"))
                << "round " << round << ", run " << i;
    }
}

}  // namespace
}  // namespace bkit
