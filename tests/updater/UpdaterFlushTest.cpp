// UpdaterFlushTest.cpp - an update reaches the disk in order, and one whose flush fails changes nothing.
//
// The swap asks the disk to keep the staged copy before the exchange, then
// the exchange, then the rename that sets the old bundle aside. A flush that
// fails at any of those points must leave the old application at its path
// and nothing else. The order of the system calls is read from the built
// updater run under strace, which the test skips without.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "basekit/files/VFolder.h"
#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "basekit/platform/PosixError.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VErrorContext.h"
#include "support/TempFolder.h"
#include "updater/UpdaterTestSupport.h"
#include "updater/VUpdateEngine.h"

namespace bkit {
namespace {

class UpdaterFlushTest : public test::UpdateEngineTest {};

TEST_F(UpdaterFlushTest, AFailedFlushRollsTheUpdateBack)
{
    test::MakeSampleApp(fTemp, "Name.app", "old");
    test::MakeSampleApp(fTemp, "New.app", "new");
    VFolder outdated(fTemp.FolderPath("Name.app")), upToDate(fTemp.FolderPath("New.app")),
        install(fTemp.FolderPath("Name.app"));
    struct Case {
        const char* what;
        int nth;
        VError last;
    } cases[] = {
        {"the staged copy", 1, VE_UPDATER_COPY_FAILED},
        {"the exchange", 2, VE_UPDATER_COPY_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StErrorContextInstaller errors(true, true);
        StFaultSeam fault(FaultOperation::kFlush, c.nth, EIO);
        EXPECT_FALSE(fEngine->_SwapApplications(outdated, upToDate, install));
        EXPECT_FALSE(FaultSeam::IsArmed(FaultOperation::kFlush));
        EXPECT_EQ(c.last, errors.GetLastError());
        EXPECT_TRUE(Holds(errors, PosixErrorFromErrno(EIO))) << "the flush's own failure is on the stack";
        EXPECT_EQ("old", fTemp.ReadFile("Name.app/Contents/content.txt"));
        EXPECT_EQ("new", fTemp.ReadFile("New.app/Contents/content.txt"));
        EXPECT_EQ((std::vector<std::string>{"Name.app", "New.app"}), fTemp.List(""));
    }

    // The exchange cannot even be undone: the new application stays at the
    // path and the old one is kept beside it under its free name, never
    // deleted, said as after a failed ladder ('UPQN' 124).
    StErrorContextInstaller errors(true, true);
    FaultSeam::Arm(FaultOperation::kFlush, 2, EIO);
    FaultSeam::Arm(FaultOperation::kRename, 2, EIO);  // the exchange, its undoing
    EXPECT_FALSE(fEngine->_SwapApplications(outdated, upToDate, install));
    EXPECT_EQ(VE_UPDATER_OLD_APP_BESIDE, errors.GetLastError());
    EXPECT_TRUE(Holds(errors, VE_UPDATER_COPY_FAILED));
    EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
    EXPECT_EQ("old", fTemp.ReadFile("Name_old0001.app/Contents/content.txt"));
    EXPECT_EQ((std::vector<std::string>{"Name.app", "Name_old0001.app", "New.app"}), fTemp.List(""));
}

// --- the system calls of the built updater ---

// One traced call: its name and its text (arguments and result), the
// descriptors shown with their paths.
struct TracedCall {
    std::string name;
    std::string text;
};

// The calls of an strace -f log in the order they started.
std::vector<TracedCall> ReadTrace(const std::string& path)
{
    std::vector<TracedCall> calls;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        size_t blank = line.find(' ');  // after the process id
        if (blank == std::string::npos)
            continue;
        std::string rest = line.substr(blank + 1);
        while (!rest.empty() && rest[0] == ' ')
            rest.erase(0, 1);
        size_t paren = rest.find('(');
        if (rest.rfind("<...", 0) == 0 || rest.rfind("+++", 0) == 0 || rest.rfind("---", 0) == 0 ||
            paren == std::string::npos)
            continue;
        calls.push_back({rest.substr(0, paren), rest.substr(paren)});
    }
    return calls;
}

// The index of the first call at or after from whose name is one of names and
// whose text holds every one of parts; -1 when none.
int Find(const std::vector<TracedCall>& calls, int from, const std::vector<std::string>& names,
         const std::vector<std::string>& parts)
{
    for (int i = std::max(from, 0); i < static_cast<int>(calls.size()); ++i) {
        bool named = false;
        for (const std::string& name : names)
            named = named || calls[i].name == name;
        bool holds = named;
        for (const std::string& part : parts)
            holds = holds && calls[i].text.find(part) != std::string::npos;
        if (holds)
            return i;
    }
    return -1;
}

TEST_F(UpdaterFlushTest, TheBuiltUpdaterFlushesEachStepBeforeTheNextOneShowsIt)
{
    std::string whyNot;
    const std::string strace = test::FindUsableStrace(whyNot);
    if (strace.empty())
        GTEST_SKIP() << whyNot;

    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(fTemp.Path().c_str(), real));
    const std::string root = real;
    test::MakeSampleApp(fTemp, "Name.app", "old");
    test::MakeSampleApp(fTemp, "New.app", "new", "#!/bin/sh\ntouch '" + root + "/restarted'\n");
    // The link file is written over one that is there: a replacement.
    fTemp.MakeFolder("New.app/Contents/Database");
    fTemp.WriteFile("New.app/Contents/Database/ZizozazIzudud.Zanthlink", "stale");
    fTemp.WriteFile("client.json", "{\"ServerPlatform\": \"mac\", \"BuildIPAdress\": \"server.example\"}");
    fTemp.MakeFolder("logs");
    fTemp.MakeFolder("notices");
    fTemp.MakeFolder("xdg");
    const std::vector<std::string> variables = test::UpdaterVariables(root);
    const std::string trace = root + "/trace";
    ASSERT_EQ(0, test::RunProgram(strace,
                                  {"-f", "-qq", "-y", "-s", "8", "-o", trace, "-e",
                                   "trace=write,fsync,fdatasync,syncfs,rename,renameat,renameat2",
                                   BKIT_UPDATER_PROGRAM, "--silent", "--log-dir", root + "/logs", "--client-info",
                                   root + "/client.json", root + "/Name.app", root + "/New.app"},
                                  variables));
    EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
    const std::vector<TracedCall> calls = ReadTrace(trace);
    ASSERT_FALSE(calls.empty());
    const std::vector<std::string> renames = {"rename", "renameat", "renameat2"};

    // The link file: its new content, written in a new file of its folder
    // (unnamed, or at a hidden name), is flushed before it takes the name,
    // and its folder after.
    const std::string database = root + "/New.app/Contents/Database";
    const std::string built = "<" + database + "/";
    const std::string linkFile = "<" + database + ">, \"ZizozazIzudud.Zanthlink\"";
    int written = Find(calls, 0, {"write"}, {built});
    int flushed = Find(calls, written, {"fsync", "fdatasync"}, {built});
    int named = Find(calls, flushed, renames, {linkFile});
    int folderFlushed = Find(calls, named, {"fsync"}, {"<" + database + ">"});
    EXPECT_NE(-1, written);
    EXPECT_NE(-1, flushed) << "the new content is flushed before the rename";
    EXPECT_NE(-1, named);
    EXPECT_NE(-1, folderFlushed) << "the folder is flushed after the rename";
    EXPECT_EQ(named, Find(calls, 0, renames, {linkFile})) << "no rename before the flush shows the link file";

    // The update: the copy staged in the run's work folder on the disk, then
    // the exchange across the two folders, the parent flushed.
    const std::string work = root + "/" + kRunFolderPrefix;
    int staged = Find(calls, folderFlushed, {"syncfs"}, {"<" + work});
    int exchanged = Find(calls, 0, {"renameat2"}, {"RENAME_EXCHANGE", "<" + work});
    EXPECT_EQ(exchanged, Find(calls, named + 1, {"renameat2"}, {"RENAME_EXCHANGE"}))
        << "the first exchange after the link file's";
    int afterExchange = Find(calls, exchanged, {"fsync"}, {"<" + root + ">"});
    EXPECT_NE(-1, staged);
    EXPECT_LT(staged, exchanged) << "the staged copy is flushed before the exchange";
    EXPECT_NE(-1, afterExchange) << "the parent is flushed after the exchange";

    // The log: its last line is written, then the file and its folder flushed.
    int lastLine = -1;
    for (int at = 0; (at = Find(calls, at, {"write"}, {"<" + root + "/logs/"})) != -1; ++at)
        lastLine = at;
    ASSERT_NE(-1, lastLine);
    int logFlushed = Find(calls, lastLine, {"fsync"}, {"<" + root + "/logs/", ".txt>"});
    EXPECT_NE(-1, logFlushed) << "the log file is flushed after its last line";
    EXPECT_NE(-1, Find(calls, logFlushed, {"fsync"}, {"<" + root + "/logs>"}));
}

}  // namespace
}  // namespace bkit
