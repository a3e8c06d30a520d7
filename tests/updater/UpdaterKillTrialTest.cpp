// UpdaterKillTrialTest.cpp - the built updater killed at each call that creates, writes, renames, deletes or flushes, then run again, leaves nothing of the stopped run.
//
// A power cut or a kill can stop an update between any two of its system
// calls; the next update must finish or undo what the stopped one did. The
// updater runs under strace, which kills it (SIGKILL, before the call acts)
// at the n-th call of one system call: every n the updater reaches, for each
// call that makes a folder or a file, writes (a journal line, a Trash record,
// copied data), links, renames, deletes or flushes. A sample run, traced
// without a kill, says how many calls of each there are; one that failed
// there (a folder that exists, a flag the mount refuses) changed nothing,
// and a stop before it is a stop before the next. Of the openat calls only
// those that name an item some openat of the sample created (O_CREAT,
// O_TMPFILE) are counted (strace -P): the others read, and fall between two
// calls that are stops of their own. Then an update to a newer bundle runs
// unkilled, and the trial checks what a user would: the newest
// application at its path and nothing beside it, the old bundle whole in a
// Trash once (twice only where the kill fell in the copy road's one window:
// the copy shown in the home Trash, its item not yet journaled as the run's
// to delete), no partial copy and no stray folder in a Trash, each record
// with its item and read by trash-list without a complaint. On a mount that
// keeps no owners and has no Trash a rename reaches, a stopped run's held
// bundle goes beside the application under its free name instead: there
// its journal proves nothing, and nothing of it is copied into the home.
//
// strace runs without -f: every file act of the updater is on its main
// thread, and with -f the log's thread and the restarted application would
// each count their own calls and be stopped in its place.
//
// Each mount is a real one: the test's folder (ext4 here), a tmpfs, an ext4
// folder shown through bindfs (which refuses the one-step exchange: the road
// of two renames where owners are kept) and FUSE exFAT on a loop device (no
// exchange, no owners; run as the user it shows, root, and unmounted and
// mounted again between the kill and the rerun, as a restart does). The old
// bundle goes to the Trash of its mount by a rename, or, where a file stands
// at the mount's Trash, by the copy road into the home Trash. The home Trash
// lies in the test's folder. Each mount and each kind of call is a test of
// its own, so that ctest runs them side by side; each skips where the
// machine cannot mount or trace.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/FuseImage.h"
#include "support/StMount.h"
#include "support/TempFolder.h"
#include "support/TrashTools.h"
#include "updater/KillTrialSupport.h"
#include "updater/UpdaterTestSupport.h"

namespace bkit {
namespace {

using Mount = test::KillTrialMount;

struct TrialMount {
    const char* name;
    Mount mount;
    bool copyRoad;  // a file where the mount's Trash would be: the old bundle is copied into the home Trash
};

const TrialMount kSetups[] = {
    {"Ext4", Mount::kExt4, false},
    {"Tmpfs", Mount::kTmpfs, false},
    {"TmpfsCopyRoad", Mount::kTmpfs, true},
    {"Ext4ThroughBindfs", Mount::kBindfs, false},
    {"Exfat", Mount::kExfat, false},
    {"ExfatCopyRoad", Mount::kExfat, true},
};

// Each case as its name, in GoogleTest's messages.
void PrintTo(const TrialMount& mount, std::ostream* out)
{
    *out << mount.name;
}

class UpdaterKillTrialTest : public test::RealTempFolderTest,
                             public ::testing::WithParamInterface<std::tuple<TrialMount, test::KillCallKind>> {
protected:
    void SetUp() override
    {
        test::RealTempFolderTest::SetUp();
        std::string whyNot;
        fStrace = test::FindUsableStrace(whyNot);
        if (fStrace.empty())
            GTEST_SKIP() << whyNot;

        const TrialMount& setup = std::get<0>(GetParam());
        if (const std::string why = fVolumeMount.Mount(std::get<0>(GetParam()).mount, fRoot, kVolume); !why.empty())
            GTEST_SKIP() << why;
        fVolume = setup.mount == Mount::kExt4 ? "" : kVolume;
        fApps = fVolume.empty() ? "Apps" : fVolume + "/Apps";
        fCopyRoad = setup.copyRoad;
        fHeldGoesBeside = setup.mount == Mount::kExfat && setup.copyRoad;
        ASSERT_TRUE(fTemp.MakeFolder(fApps));
        ASSERT_TRUE(fTemp.MakeFolder("cwd"));
        if (fCopyRoad) {
            ASSERT_TRUE(fTemp.WriteFile(fVolume + "/" + TopTrashName(), "not a Trash"));
        }
        test::MakeSampleApp(fTemp, "Old.app", "old");
        test::MakeSampleApp(fTemp, "New.app", "new");
        test::MakeSampleApp(fTemp, "Newer.app", "newer");
        fBundles = {{test::TreeText(Path("Old.app")), "the old bundle"},
                    {test::TreeText(Path("New.app")), "the new bundle"},
                    {test::TreeText(Path("Newer.app")), "the newer bundle"}};
    }

    std::string Path(const std::string& name) const { return fRoot + "/" + name; }
    static std::string TopTrashName() { return ".Trash-" + std::to_string(getuid()); }

    // The updater's arguments for the update of the application by bundle,
    // logging into logs.
    std::vector<std::string> Arguments(const std::string& bundle, const std::string& logs) const
    {
        return {"--silent", "--log-dir", Path(logs), Path(fApps + "/Name.app"), Path(bundle)};
    }

    // The Trash folders a run may use: the home Trash, and the Trash at the
    // top of the application's mount unless a file stands there.
    std::vector<std::string> Trashes() const
    {
        std::vector<std::string> trashes = {"xdg/Trash"};
        if (!fVolume.empty() && !fCopyRoad)
            trashes.push_back(fVolume + "/" + TopTrashName());
        return trashes;
    }

    // Empties the application's folder, the Trash folders and the logs, and
    // lays out the old application.
    void LayOut()
    {
        for (const std::string& name : {std::string("xdg"), std::string("notices"), std::string("logs"),
                                        std::string("rerun-logs")}) {
            test::TempFolder::RemoveTree(Path(name));
            ASSERT_TRUE(fTemp.MakeFolder(name));
        }
        for (const std::string& name : fVolume.empty() ? std::vector<std::string>{} : fTemp.List(fVolume)) {
            if (name != "Apps" && !(fCopyRoad && name == TopTrashName()))
                test::TempFolder::RemoveTree(Path(fVolume + "/" + name));
        }
        for (const std::string& name : fTemp.List(fApps))
            test::TempFolder::RemoveTree(Path(fApps + "/" + name));
        test::MakeSampleApp(fTemp, fApps + "/Name.app", "old");
    }

    // Runs the update of the application by New.app under strace, writing
    // its trace, stopped at the n-th call named when one is: its wait status.
    // With names, only the calls that name one of them are traced and
    // counted.
    int RunTraced(const std::string& call, int n, const std::vector<std::string>& names)
    {
        std::vector<std::string> program = Arguments("New.app", "logs");
        program.insert(program.begin(), BKIT_UPDATER_PROGRAM);
        const pid_t pid = test::StartProgram(
            "/bin/sh", test::KillTraceCommand(fStrace, Path("trace.txt"), Path("cwd"), call, n, names, program),
            test::UpdaterVariables(fRoot));
        return pid > 0 ? test::WaitForProgram(pid, 120000) : -1;
    }

    // What stands at name, in a few words.
    std::string What(const std::string& name) const
    {
        struct stat st;
        if (lstat(Path(name).c_str(), &st) != 0)
            return "nothing";
        if (!S_ISDIR(st.st_mode))
            return "a file of " + std::to_string(st.st_size) + " bytes";
        const std::string tree = test::TreeText(Path(name));
        if (tree.empty())
            return "an empty folder";
        const auto bundle = fBundles.find(tree);
        if (bundle != fBundles.end())
            return bundle->second;
        std::string shown = tree.substr(0, 240);
        for (char& c : shown)
            c = c == '\n' ? ' ' : c;
        return "a folder holding: " + shown;
    }

    // After the rerun: what a user finds that a stopped run should not have
    // left, one line each; empty when all is well. oldBundles: how often the
    // old bundle may stand in a Trash.
    std::vector<std::string> Leftovers(int oldBundles) const
    {
        std::vector<std::string> found;
        const std::string app = fApps + "/Name.app";
        if (What(app) != "the newer bundle")
            found.push_back("at the application's path: " + What(app));
        int olds = 0, records = 0;
        for (const std::string& name : fTemp.List(fApps)) {
            const std::string what = What(fApps + "/" + name);
            if (fHeldGoesBeside && name == "Name_old0001.app" && what == "the old bundle")
                ++olds;
            else if (name != "Name.app")
                found.push_back("beside the application: " + name + ", " + what);
        }
        for (const std::string& name : fVolume.empty() ? std::vector<std::string>{} : fTemp.List(fVolume)) {
            if (name != "Apps" && name != TopTrashName())
                found.push_back("at the top of the mount: " + name + ", " + What(fVolume + "/" + name));
        }
        for (const std::string& trash : Trashes()) {
            for (const std::string& name : fTemp.List(trash)) {
                if (name != "files" && name != "info")
                    found.push_back("in " + trash + ": " + name + ", " + What(trash + "/" + name));
            }
            for (const std::string& name : fTemp.List(trash + "/files")) {
                const std::string item = trash + "/files/" + name;
                const std::string what = What(item);
                if (what == "the old bundle")
                    ++olds;
                else if (what != "the new bundle")
                    found.push_back("in " + trash + "/files: " + name + ", " + what);
            }
            test::TrashWithoutPairs(fTemp, trash, [&](const std::string& item) { return What(item); }, found, records);
        }
        if (olds != 1 && olds != oldBundles)
            found.push_back("the old bundle stands in a Trash (or beside, where it may) " + std::to_string(olds) +
                            " times");
        // trash-list reads the home Trash and the Trash at the top of each
        // mount below the test's folder.
        const test::ToolRun list = test::RunTrashTool("trash-list", {}, Path("xdg"));
        if (list.status != 0)
            found.push_back("trash-list failed (" + std::to_string(list.status) + ")");
        if (!list.err.empty())
            found.push_back("trash-list says: " + list.err.substr(0, list.err.find_last_not_of('\n') + 1));
        int listed = 0;
        for (size_t at = list.out.find(Path(fApps) + "/"); at != std::string::npos;
             at = list.out.find(Path(fApps) + "/", at + 1))
            ++listed;
        if (listed != records)
            found.push_back("trash-list shows " + std::to_string(listed) + " of " + std::to_string(records) +
                            " records");
        return found;
    }

    // The log lines of the rerun that are not those of every update: what
    // its clearing said.
    std::string RerunLogNotes() const
    {
        static const char* const kEveryRun[] = {
            "Updater starting",    "Waiting for external process", "Skipping process wait",
            "Proceeding with",     "Restarting installed",         "Updated application restarted",
            "Up-to-date application restarted", "Previous version of the application moved", "Update successful"};
        std::string notes;
        const std::string text = test::FolderText(fTemp, "rerun-logs");
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(at, end - at);
            bool routine = false;
            for (const char* words : kEveryRun)
                routine = routine || line.find(words) != std::string::npos;
            if (!routine)
                notes += "    " + line + "\n";
            at = end + 1;
        }
        return notes;
    }

    // One trial: the update stopped at the n-th call named (none: unkilled)
    // among those that name one of names (all when there are none), the
    // mount mounted again where it is FUSE exFAT, the rerun, the check.
    // sampled: the call the sample run made there. False when the run was
    // not stopped.
    bool Trial(const std::string& call, int n, const std::string& sampled, const std::vector<std::string>& names = {})
    {
        LayOut();
        const int status = RunTraced(call, n, names);
        const bool killed = status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        const std::vector<std::string> trace = test::TraceCallLines(Path("trace.txt"));
        const std::string stoppedAt = killed && !trace.empty() ? trace.back() : "";
        // The copy road's one window: the copy shown in the home Trash, the
        // next journal line not written.
        const std::string before = trace.size() > 1 ? trace[trace.size() - 2] : "";
        const bool inCopyWindow = killed && test::TraceCallName(stoppedAt) == "write" &&
                                  before.rfind("rename", 0) == 0 && before.find("\"copy\"") != std::string::npos &&
                                  before.find("/files>") != std::string::npos &&
                                  before.find(") = 0") != std::string::npos;
        EXPECT_TRUE(fVolumeMount.Remount());

        const pid_t rerun = test::StartProgram(BKIT_UPDATER_PROGRAM, Arguments("Newer.app", "rerun-logs"),
                                               test::UpdaterVariables(fRoot));
        const int rerunStatus = rerun > 0 ? test::WaitForProgram(rerun, 120000) : -1;
        std::vector<std::string> found = Leftovers(inCopyWindow ? 2 : 1);
        if (rerunStatus == -1 || !WIFEXITED(rerunStatus) || WEXITSTATUS(rerunStatus) != 0)
            found.insert(found.begin(), "the rerun failed (wait status " + std::to_string(rerunStatus) + ")");
        // The log's last lines are written by its own thread, or at the end
        // by the main one: whichever comes first. A thread's wake-up through
        // a pipe comes as often as that thread waits, which varies from run
        // to run: neither names an act of the update's.
        const bool logWrite = sampled.find("<" + Path("logs") + "/") != std::string::npos ||
                              sampled.find("<pipe:[") != std::string::npos;
        if (!call.empty() && !killed && !logWrite)
            found.insert(found.begin(), "the run ended (wait status " + std::to_string(status) +
                                            ") before the call the sample made: " + sampled);
        else if (killed && (test::TraceCallName(stoppedAt) != call ||
                            (!names.empty() &&
                             test::TraceNameArgument(stoppedAt) != test::TraceNameArgument(sampled))))
            found.insert(found.begin(), "stopped at another call than the sample's: " + sampled);
        if (call.empty() && (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0))
            found.insert(found.begin(), "the unkilled run failed (wait status " + std::to_string(status) + ")");

        std::string report;
        for (const std::string& line : found)
            report += "  " + line + "\n";
        const std::string kill = call.empty() ? "no kill" : call + " N=" + std::to_string(n);
        EXPECT_TRUE(found.empty()) << std::get<0>(GetParam()).name << ", " << kill << ", stopped at: " << stoppedAt
                                   << "\n  reproduce: strace -qq" << test::KillFilterText(names)
                                   << " -e trace=" << call << " -e inject=" << call
                                   << ":signal=KILL:when=" << n << " updater --silent " << Path(fApps)
                                   << "/Name.app " << Path("New.app") << "\n"
                                   << report << "  the rerun's log:\n"
                                   << RerunLogNotes();
        ++fTrials;
        fFailed += found.empty() ? 0 : 1;
        fInCopyWindow += inCopyWindow ? 1 : 0;
        return killed;
    }

    static constexpr const char* kVolume = "vol";
    std::string fStrace;
    std::string fVolume;  // the top of the application's mount, "" when it is the test's folder
    std::string fApps;    // the application's folder
    bool fCopyRoad = false;
    bool fHeldGoesBeside = false;  // see the opening: no Trash by a rename, owners not kept
    std::map<std::string, std::string> fBundles;  // the tree of each bundle, and its words
    test::StKillTrialVolume fVolumeMount;
    int fTrials = 0;
    int fFailed = 0;
    int fInCopyWindow = 0;
};

TEST_P(UpdaterKillTrialTest, AStopAtEachCallThenARerunLeavesTheNewestAppAndTheOldOneInATrashOnce)
{
    const test::KillCallKind& kind = std::get<1>(GetParam());
    // The sample: the same update, traced, not stopped; then its rerun.
    ASSERT_FALSE(Trial("", 0, ""));
    const std::vector<std::string> sample = test::TraceCallLines(Path("trace.txt"));
    for (const std::string& call : kind.calls) {
        // Most openat calls read: only those that name what the sample
        // created are counted (KillTrialSupport.h). The log's file, named by
        // the time, is made before the update starts.
        const test::KillStops stops = test::SampledStops(sample, call);
        for (size_t i = 0; i < stops.lines.size(); ++i) {
            if (!test::KillStops::ChangesNoFile(stops.lines[i]))
                Trial(call, static_cast<int>(i + 1), stops.lines[i], stops.names);
        }
    }
    std::cout << "  " << std::get<0>(GetParam()).name << ", " << kind.name << ": " << fTrials << " trials ("
              << fInCopyWindow << " in the copy road's window), " << fFailed << " left something\n";
}

INSTANTIATE_TEST_SUITE_P(EveryMountAndCall, UpdaterKillTrialTest,
                         ::testing::Combine(::testing::ValuesIn(kSetups), ::testing::ValuesIn(test::kKillCallKinds)),
                         [](const ::testing::TestParamInfo<std::tuple<TrialMount, test::KillCallKind>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace bkit
