// DefaultApplicationTest.cpp - opening a file through xdg-open, with an xdg-open of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <string>

#include "basekit/platform/DefaultApplication.h"
#include "basekit/platform/PosixError.h"
#include "runtime/ScopedEnv.h"
#include "support/SignalState.h"
#include "support/TempFolder.h"

namespace bkit {
namespace {

class DefaultApplicationTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ASSERT_TRUE(fTemp.MakeFolder("bin"));
        // The fake opener writes its argument count, a bar and its first argument to the file
        // named by FAKE_OPEN_RECORD, then exits with the status in FAKE_OPEN_EXIT, so each test
        // picks both where the record goes and how the call ends.
        ASSERT_TRUE(fTemp.WriteFile("bin/xdg-open",
                                    "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$FAKE_OPEN_RECORD\"\nexit \"$FAKE_OPEN_EXIT\"\n",
                                    0755));
        // The blank in the name shows whether the path is split into words on its way to the
        // opener.
        ASSERT_TRUE(fTemp.WriteFile("log file_1.txt", "x"));
    }
};

TEST_F(DefaultApplicationTest, FileIsHandedToXdgOpenWithoutAShellAndFailuresAreReported)
{
    // Putting the test's bin folder ahead of the inherited PATH makes the fake the xdg-open that
    // is found first.
    std::string path = fTemp.Path("bin") + ":" + (getenv("PATH") ? getenv("PATH") : "");
    test::StEnv searchPath("PATH", path.c_str()), record("FAKE_OPEN_RECORD", fTemp.Path("record").c_str());
    std::string file = fTemp.Path("log file_1.txt");
    struct Case {
        const char* exitCode;
        VError expected;
    };
    // The fake's exit status picks the outcome: 0 is expected to give VE_OK, 3 ENOENT and 4 EIO.
    for (const Case& c : {Case{"0", VE_OK}, Case{"3", PosixErrorFromErrno(ENOENT)}, Case{"4", PosixErrorFromErrno(EIO)}}) {
        test::StEnv exitCode("FAKE_OPEN_EXIT", c.exitCode);
        EXPECT_EQ(platform::OpenWithDefaultApplication(file.c_str()), c.expected) << c.exitCode;
        // "1|" followed by the whole path proves a single argument arrived with its blank kept,
        // which a shell's word splitting would not leave.
        EXPECT_EQ(fTemp.ReadFile("record"), "1|" + file) << "one argument, the path with its blank intact";
    }
    // A path that does not exist gives ENOENT.
    EXPECT_EQ(platform::OpenWithDefaultApplication(fTemp.Path("missing.txt").c_str()), PosixErrorFromErrno(ENOENT));
}

TEST_F(DefaultApplicationTest, MissingXdgOpenIsAnErrorNotACrash)
{
    // The PATH names only a folder that does not exist, so no xdg-open can be found, and the call
    // reports ENOENT, the same code as a missing file.
    test::StEnv searchPath("PATH", fTemp.Path("nowhere").c_str());
    EXPECT_EQ(platform::OpenWithDefaultApplication(fTemp.Path("log file_1.txt").c_str()), PosixErrorFromErrno(ENOENT));
}

// The code alone cannot tell a missing opener from a missing file: the words can.
TEST_F(DefaultApplicationTest, EachFailureIsToldInWords)
{
    std::string path = fTemp.Path("bin") + ":" + (getenv("PATH") ? getenv("PATH") : "");
    test::StEnv record("FAKE_OPEN_RECORD", fTemp.Path("record").c_str());
    struct Case {
        const char* what;
        std::string searchPath;
        const char* exitCode;
        std::string file;
        std::string why;
    } cases[] = {
        {"no xdg-open", fTemp.Path("nowhere"), "0", fTemp.Path("log file_1.txt"),
         "no program named xdg-open, which opens files, was found on PATH"},
        {"no application for the file", path, "3", fTemp.Path("log file_1.txt"),
         "xdg-open found no application to open it"},
        {"xdg-open failing", path, "4", fTemp.Path("log file_1.txt"), "xdg-open failed (exit status 4)"},
        {"no file", path, "0", fTemp.Path("missing.txt"), "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::StEnv searchPath("PATH", c.searchPath.c_str()), exitCode("FAKE_OPEN_EXIT", c.exitCode);
        std::string why;
        // The second argument receives the reason in words, which tells apart failures that share
        // one error code.
        EXPECT_NE(VE_OK, platform::OpenWithDefaultApplication(c.file.c_str(), &why));
        EXPECT_EQ(c.why, why);
    }
}

// The opener starts with no signal ignored, whatever its caller ignores.
TEST_F(DefaultApplicationTest, XdgOpenStartsWithNoSignalIgnored)
{
    // This fake records only the SigIgn line of its own /proc status, the mask of signals it
    // started with ignored.
    ASSERT_TRUE(
        fTemp.WriteFile("bin/xdg-open", "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status > \"$FAKE_OPEN_RECORD\"\n", 0755));
    std::string path = fTemp.Path("bin") + ":" + (getenv("PATH") ? getenv("PATH") : "");
    test::StEnv searchPath("PATH", path.c_str()), record("FAKE_OPEN_RECORD", fTemp.Path("record").c_str());
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(0, sigaction(SIGXFSZ, &ignore, &saved));
    VError result = platform::OpenWithDefaultApplication(fTemp.Path("log file_1.txt").c_str());
    // The caller's old action is put back before any check, so a failing expectation cannot leave
    // SIGXFSZ ignored.
    sigaction(SIGXFSZ, &saved, nullptr);
    EXPECT_EQ(VE_OK, result);
    EXPECT_EQ(0u, test::IgnoredSignals(fTemp.ReadFile("record"))) << fTemp.ReadFile("record");
}

}  // namespace
}  // namespace bkit
