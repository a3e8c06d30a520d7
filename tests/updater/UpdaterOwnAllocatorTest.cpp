// UpdaterOwnAllocatorTest.cpp - the built updater and "open" in bundles whose
// information list asks for the toolbox's own allocator: they start and work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/TempFolder.h"
#include "updater/UpdaterTestSupport.h"

namespace bkit {
namespace {

// Each spelling is written as the MemoryAllocator value, and the test loops over all three, so the
// value must be accepted whatever its letter case.
const char* const kKeySpellings[] = {"bkit", "BKIT", "bKit"};

// A temporary folder holding the bundles and what the programs work on.
class OwnAllocatorPrograms {
public:
    // Lays out the built updater's bundle and a bundle holding the built
    // "open", each list asking for the allocator by the spelling given.
    void MakeBundles(const std::string& spelling)
    {
        std::string built = std::string(BKIT_UPDATER_PROGRAM);
        // Cuts the path at its last "/Contents/MacOS/", leaving the bundle folder:
        // "/x/Updater.app/Contents/MacOS/updater" gives "/x/Updater.app".
        built = built.substr(0, built.rfind("/Contents/MacOS/"));
        // The -a copy keeps modes and links, so the copied executable still runs.
        ASSERT_EQ(0, test::RunProgram("/bin/cp", {"-a", built, fTemp.Path("Updater.app")}));
        std::string list = fTemp.ReadFile("Updater.app/Contents/Info.plist");
        size_t dict = list.find("<dict>");
        ASSERT_NE(std::string::npos, dict);
        // Six is the length of "<dict>", so the key goes in right after the first opening tag and
        // becomes the top dictionary's first entry.
        list.insert(dict + 6, "\n\t<key>MemoryAllocator</key>\n\t<string>" + spelling + "</string>");
        ASSERT_TRUE(fTemp.WriteFile("Updater.app/Contents/Info.plist", list));

        ASSERT_TRUE(fTemp.MakeFolder("Open.app"));
        ASSERT_TRUE(fTemp.MakeFolder("Open.app/Contents"));
        ASSERT_TRUE(fTemp.MakeFolder("Open.app/Contents/MacOS"));
        // The list written below names "open" as the bundle's executable, so this copy is what the
        // bundle starts.
        ASSERT_EQ(0, test::RunProgram("/bin/cp", {std::string(BKIT_OPEN_FOLDER) + "/open", OpenProgram()}));
        ASSERT_TRUE(fTemp.WriteFile("Open.app/Contents/Info.plist",
                                    "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                    "\t<key>CFBundleExecutable</key>\n\t<string>open</string>\n"
                                    "\t<key>MemoryAllocator</key>\n\t<string>" +
                                        spelling + "</string>\n</dict>\n</plist>\n"));
    }

    std::string UpdaterProgram() const { return fTemp.Path("Updater.app/Contents/MacOS/updater"); }
    std::string OpenProgram() const { return fTemp.Path("Open.app/Contents/MacOS/open"); }

    // Runs a program with the bundled "open" first on PATH; its exit code
    // (-1 when it did not end by itself: killed, aborted, or still running)
    // and its standard output.
    int Run(const std::string& program, const std::vector<std::string>& args, std::string& out)
    {
        // A fresh file per call (out1.txt, out2.txt, …), so one run's output never mixes with an
        // earlier one's.
        const std::string outName = "out" + std::to_string(++fRuns) + ".txt";
        // The descriptor becomes the child's standard output and is closed here once the child has
        // it.
        int fd = ::open(fTemp.Path(outName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        const char* path = std::getenv("PATH");
        // The bundled "open" comes first so the updater's restart goes through it; a fixed PATH
        // stands in when none is set.
        pid_t pid = test::StartProgram(program, args,
                                       {"PATH=" + fTemp.Path("Open.app/Contents/MacOS") + ":" +
                                            (path ? path : "/usr/bin:/bin"),
                                        "XDG_DATA_HOME=" + fTemp.Path("xdg"), "BKIT_NOTICE_DIR=" + fTemp.Path("notices")},
                                       fd);
        ::close(fd);
        int status = pid > 0 ? test::WaitForProgram(pid, 60000) : -1;
        out = fTemp.ReadFile(outName);
        // A run ended by a signal fails WIFEXITED and so also gives -1.
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    test::TempFolder fTemp;
    // Counts the calls to Run, numbering their output files.
    int fRuns = 0;
};

TEST(UpdaterOwnAllocator, ProgramsStartAndUpdateWithTheKeyInAnyCase)
{
    for (const char* spelling : kKeySpellings) {
        SCOPED_TRACE(spelling);
        // A new object per spelling gives each pass its own temporary folder.
        OwnAllocatorPrograms programs;
        // Named like the fixtures' member so the shared helpers read the same here.
        const test::TempFolder& fTemp = programs.fTemp;
        ASSERT_TRUE(fTemp.IsValid());
        programs.MakeBundles(spelling);
        // An ASSERT failing inside MakeBundles returns only from that method, so the test must
        // stop here itself.
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        fTemp.MakeFolder("logs");
        fTemp.MakeFolder("notices");
        fTemp.MakeFolder("xdg");
        auto Run = [&programs](const std::string& program, const std::vector<std::string>& args, std::string& out) {
            return programs.Run(program, args, out);
        };
        const std::string updater = programs.UpdaterProgram();
        const std::string open = programs.OpenProgram();

        std::string out;
        EXPECT_EQ(0, Run(updater, {"--help"}, out));
        EXPECT_NE(std::string::npos, out.find("Usage: ")) << out;
        EXPECT_EQ(0, Run(updater, {"--version"}, out));
        EXPECT_NE(std::string::npos, out.find("1.0")) << out;

        // "open" itself, then a whole update that restarts through it.
        test::MakeSampleApp(fTemp, "Direct.app", "direct",
                            "#!/bin/sh\necho \"started $*\" > '" + fTemp.Path("direct-started") + "'\n");
        // "open" passes what follows --args to the application, which writes "started x" into its
        // marker.
        EXPECT_EQ(0, Run(open, {"-a", fTemp.Path("Direct.app"), "--args", "x"}, out));
        EXPECT_EQ("started x\n", test::WaitForFile(fTemp, "direct-started"));
        // "-b" with no value is refused with exit code 1.
        EXPECT_EQ(1, Run(open, {"-b"}, out));

        test::MakeSampleApp(fTemp, "Name.app", "old", "#!/bin/sh\n");
        test::MakeSampleApp(fTemp, "New.app", "new",
                            "#!/bin/sh\necho \"started $*\" > '" + fTemp.Path("restarted") + "'\n");
        // --restart-headless makes the restart pass "--headless", which New.app's script records
        // in "restarted".
        EXPECT_EQ(0, Run(updater,
                         {"--silent", "--log-dir", fTemp.Path("logs"), "--restart-headless", fTemp.Path("Name.app"),
                          fTemp.Path("New.app")},
                         out));
        EXPECT_EQ("new", fTemp.ReadFile("Name.app/Contents/content.txt"));
        EXPECT_EQ("started --headless\n", test::WaitForFile(fTemp, "restarted"));
        // XDG_DATA_HOME points at "xdg", so the old bundle lands in xdg/Trash under its set-aside
        // name Name_old0001.app.
        EXPECT_EQ("old", fTemp.ReadFile("xdg/Trash/files/Name_old0001.app/Contents/content.txt"));
        std::string log = test::FolderText(fTemp, "logs");
        EXPECT_NE(std::string::npos, log.find("Update successful - ")) << log;
    }
}

}  // namespace
}  // namespace bkit
