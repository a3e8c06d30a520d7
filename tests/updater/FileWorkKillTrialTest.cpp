// FileWorkKillTrialTest.cpp - a Trash move or a replacing folder copy killed at each call that changes the disk, then other work in that folder, leaves each item whole once and nothing beside.
//
// The toolbox's other two kinds of work that replace or take an item in a
// folder, the move to the Trash (MoveItemToTrash) and the replacing copy of
// a folder (CopyFolderInto), can be stopped between any two of their system
// calls as an update can (UpdaterKillTrialTest.cpp); whatever work comes
// next in that folder, of another kind or on another item, must finish or
// undo what the stopped one did. A small program of the tests' own
// (tests/support/FileWorkMain.cpp) runs one piece of work under strace,
// which kills it at the n-th call of one system call, for every n a sample
// run reaches (KillTrialSupport.h), and, in separate cases, the follow-up
// work runs unkilled:
// - after a Trash move of Apps/Doc (a small folder, or a file): a Trash move
//   of Apps/Other, a replacing copy of Apps/Other, or an update of
//   Apps/Name.app by the built updater;
// - after a replacing copy of a new Doc into Apps: a Trash move of
//   Apps/Other, a replacing copy of Apps/Other, or the same copy again.
// Then the trial checks what a user would. Doc stands at its path or once
// in a Trash with a record trash-list reads (its path .../Apps/Doc, nothing
// on its standard error), never both, never hidden in a run folder; a copy's
// Doc holds the new content, or the old one, whole, where the kill came
// before the copy took its place and the follow-up is not the same copy;
// nothing of a replaced Doc in a Trash (but on FUSE exFAT, where names
// stand in for identities and nothing proves the copy at Doc the run's, a
// stop between the copy's move to Doc and the line that makes the old Doc
// the run's to delete keeps the old Doc, once, in the Trash as Doc; the
// copy clears as the toolbox's folder copy does, with a Trash). Other and the application are what
// the follow-up made of them; nothing else stands in Apps (no run folder,
// no lock file, nothing beside under a free name) nor at the top of the
// mount; each item in a Trash is a whole one of those, with its record, and
// each record has its item. A Trash's own run folders are cleared by the
// next move into that Trash: where the follow-up moved something into it,
// nothing but files/ and info/ stays there.
//
// The updater's run is the follow-up of a Trash move because it is the
// work a user most often runs next in an application's folder; that is why
// the trial lies among the updater's tests, whose definitions give the
// built programs' paths.
//
// strace runs without -f: the program does all its work on its main thread.
// Each mount is a real one: the test's folder (ext4 here), a tmpfs, and FUSE
// exFAT on a loop device (no exchange, no owners; run as the user it shows,
// root, and unmounted and mounted again between the kill and the follow-up,
// as a restart does). The home Trash lies in the test's folder. Each mount,
// kind of work and kind of call is a test of its own, so that ctest runs
// them side by side; each skips where the machine cannot mount or trace.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
};

const TrialMount kMounts[] = {
    {"Ext4", Mount::kExt4},
    {"Tmpfs", Mount::kTmpfs},
    {"Exfat", Mount::kExfat},
};

enum class Work { kTrashFolder, kTrashFile, kCopy };

// The work that comes after the stopped one, each in a case of its own.
enum class FollowUp { kTrashOther, kCopyOther, kUpdate, kSameCopy };

struct TrialWork {
    const char* name;
    Work work;
    std::vector<FollowUp> followUps;
};

const TrialWork kWorks[] = {
    {"TrashMoveOfAFolder", Work::kTrashFolder, {FollowUp::kTrashOther, FollowUp::kCopyOther, FollowUp::kUpdate}},
    {"TrashMoveOfAFile", Work::kTrashFile, {FollowUp::kTrashOther, FollowUp::kCopyOther, FollowUp::kUpdate}},
    {"ReplacingCopy", Work::kCopy, {FollowUp::kTrashOther, FollowUp::kCopyOther, FollowUp::kSameCopy}},
};

const char* Words(FollowUp followUp)
{
    switch (followUp) {
    case FollowUp::kTrashOther:
        return "a Trash move of Apps/Other";
    case FollowUp::kCopyOther:
        return "a replacing copy of Apps/Other";
    case FollowUp::kUpdate:
        return "an update of Apps/Name.app";
    case FollowUp::kSameCopy:
        return "the same copy again";
    }
    return "";
}

// Each case as its name, in GoogleTest's messages.
void PrintTo(const TrialMount& mount, std::ostream* out)
{
    *out << mount.name;
}
void PrintTo(const TrialWork& work, std::ostream* out)
{
    *out << work.name;
}

class FileWorkKillTrialTest
    : public test::RealTempFolderTest,
      public ::testing::WithParamInterface<std::tuple<TrialMount, TrialWork, test::KillCallKind>> {
protected:
    void SetUp() override
    {
        test::RealTempFolderTest::SetUp();
        std::string whyNot;
        fStrace = test::FindUsableStrace(whyNot);
        if (fStrace.empty())
            GTEST_SKIP() << whyNot;

        if (const std::string why = fVolumeMount.Mount(std::get<0>(GetParam()).mount, fRoot, kVolume); !why.empty())
            GTEST_SKIP() << why;
        fVolume = std::get<0>(GetParam()).mount == Mount::kExt4 ? "" : kVolume;
        fApps = fVolume.empty() ? "Apps" : fVolume + "/Apps";
        fWork = std::get<1>(GetParam()).work;
        ASSERT_TRUE(fTemp.MakeFolder(fApps));
        ASSERT_TRUE(fTemp.MakeFolder("cwd"));
        // The items as they are laid out, and the sources of the copies.
        MakeDoc("OldDoc", "old");
        MakeDoc("NewDoc", "new");
        ASSERT_TRUE(fTemp.MakeFolder("NewDoc/more"));
        ASSERT_TRUE(fTemp.WriteFile("NewDoc/more/c.txt", "new c\n"));
        MakeOther("OldOther", "old");
        MakeOther("NewOther", "new");
        test::MakeSampleApp(fTemp, "Old.app", "old");
        test::MakeSampleApp(fTemp, "New.app", "new");
        fKnown = {{"folder:" + test::TreeText(Path("OldDoc")), "the old Doc"},
                  {"file:" + std::string(kOldDocFile), "the old Doc"},
                  {"folder:" + test::TreeText(Path("NewDoc")), "the new Doc"},
                  {"folder:" + test::TreeText(Path("OldOther")), "the old Other"},
                  {"folder:" + test::TreeText(Path("NewOther")), "the new Other"},
                  {"folder:" + test::TreeText(Path("Old.app")), "the old bundle"},
                  {"folder:" + test::TreeText(Path("New.app")), "the new bundle"}};
    }

    std::string Path(const std::string& name) const { return fRoot + "/" + name; }
    static std::string TopTrashName() { return ".Trash-" + std::to_string(getuid()); }

    void MakeDoc(const std::string& name, const std::string& words) const
    {
        ASSERT_TRUE(fTemp.MakeFolder(name));
        ASSERT_TRUE(fTemp.MakeFolder(name + "/sub"));
        ASSERT_TRUE(fTemp.WriteFile(name + "/a.txt", words + " a\n"));
        ASSERT_TRUE(fTemp.WriteFile(name + "/sub/b.txt", words + " b\n"));
    }
    void MakeOther(const std::string& name, const std::string& words) const
    {
        ASSERT_TRUE(fTemp.MakeFolder(name));
        ASSERT_TRUE(fTemp.WriteFile(name + "/o.txt", words + " other\n"));
    }

    // The Trash folders the work may use: the home Trash, and the Trash at
    // the top of the mount when Apps lies on one of its own.
    std::vector<std::string> Trashes() const
    {
        std::vector<std::string> trashes = {"xdg/Trash"};
        if (!fVolume.empty())
            trashes.push_back(fVolume + "/" + TopTrashName());
        return trashes;
    }

    // Empties Apps, the Trash folders and the logs, and lays out Doc, Other
    // and the application.
    void LayOut()
    {
        for (const std::string& name :
             {std::string("xdg"), std::string("notices"), std::string("logs"), std::string("errors")}) {
            test::TempFolder::RemoveTree(Path(name));
            ASSERT_TRUE(fTemp.MakeFolder(name));
        }
        for (const std::string& name : fVolume.empty() ? std::vector<std::string>{} : fTemp.List(fVolume)) {
            if (name != "Apps")
                test::TempFolder::RemoveTree(Path(fVolume + "/" + name));
        }
        for (const std::string& name : fTemp.List(fApps))
            test::TempFolder::RemoveTree(Path(fApps + "/" + name));
        if (fWork == Work::kTrashFile) {
            ASSERT_TRUE(fTemp.WriteFile(fApps + "/Doc", kOldDocFile));
        } else {
            MakeDoc(fApps + "/Doc", "old");
        }
        MakeOther(fApps + "/Other", "old");
        test::MakeSampleApp(fTemp, fApps + "/Name.app", "old");
    }

    // The program and arguments of the work that is stopped.
    std::vector<std::string> KilledWork() const
    {
        if (fWork == Work::kCopy)
            return {BKIT_FILE_WORK_PROGRAM, "copy", Path("NewDoc"), Path(fApps), "Doc"};
        return {BKIT_FILE_WORK_PROGRAM, "trash", Path(fApps + "/Doc")};
    }

    std::vector<std::string> FollowUpWork(FollowUp followUp) const
    {
        switch (followUp) {
        case FollowUp::kTrashOther:
            return {BKIT_FILE_WORK_PROGRAM, "trash", Path(fApps + "/Other")};
        case FollowUp::kCopyOther:
            return {BKIT_FILE_WORK_PROGRAM, "copy", Path("NewOther"), Path(fApps), "Other"};
        case FollowUp::kUpdate:
            return {BKIT_UPDATER_PROGRAM, "--silent", "--log-dir", Path("logs"), Path(fApps + "/Name.app"),
                    Path("New.app")};
        case FollowUp::kSameCopy:
            break;
        }
        return KilledWork();
    }

    // Runs the work under strace, writing its trace, stopped at the n-th
    // call named when one is: its wait status. With names, only the calls
    // that name one of them are traced and counted.
    int RunTraced(const std::string& call, int n, const std::vector<std::string>& names)
    {
        const pid_t pid = test::StartProgram(
            "/bin/sh", test::KillTraceCommand(fStrace, Path("trace.txt"), Path("cwd"), call, n, names, KilledWork()),
            test::UpdaterVariables(fRoot));
        return pid > 0 ? test::WaitForProgram(pid, 60000) : -1;
    }

    // Runs the follow-up work unkilled, its standard error into errors/:
    // its wait status.
    int RunFollowUp(FollowUp followUp)
    {
        std::vector<std::string> arguments = FollowUpWork(followUp);
        arguments.insert(arguments.begin(), {"-c", "exec \"$@\" 2> \"$0\"", Path("errors/follow-up.txt")});
        const pid_t pid = test::StartProgram("/bin/sh", arguments, test::UpdaterVariables(fRoot));
        return pid > 0 ? test::WaitForProgram(pid, 120000) : -1;
    }

    // What stands at name, in a few words.
    std::string What(const std::string& name) const
    {
        struct stat st;
        if (lstat(Path(name).c_str(), &st) != 0)
            return "nothing";
        const std::string key =
            S_ISDIR(st.st_mode) ? "folder:" + test::TreeText(Path(name)) : "file:" + fTemp.ReadFile(name);
        const auto known = fKnown.find(key);
        if (known != fKnown.end())
            return known->second;
        if (!S_ISDIR(st.st_mode))
            return "a file of " + std::to_string(st.st_size) + " bytes";
        if (key == "folder:")
            return "an empty folder";
        std::string shown = key.substr(7, 240);
        for (char& c : shown)
            c = c == '\n' ? ' ' : c;
        return "a folder holding: " + shown;
    }

    // True when the trace of the stopped work shows that the copy took
    // Doc's place: a rename or exchange done (before the call stopped at)
    // that brought an item to Doc in Apps.
    bool CopyTookItsPlace(const std::vector<std::string>& trace) const
    {
        const std::string atDoc = "<" + Path(fApps) + ">, \"Doc\"";
        for (size_t i = 0; i + 1 < trace.size(); ++i) {
            const std::string& line = trace[i];
            if (test::TraceCallName(line).rfind("rename", 0) != 0 || line.find(") = 0") == std::string::npos)
                continue;
            const size_t at = line.find(atDoc);
            if (at == std::string::npos)
                continue;
            // The exchange brings the copy whichever side names Doc; a
            // rename only where Doc is its destination, after its source.
            if (line.find("RENAME_EXCHANGE") != std::string::npos || line.find('"') < at)
                return true;
        }
        return false;
    }

    // After the follow-up: what a user finds that should not be there, one
    // line each; empty when all is well. placed: the stopped copy took
    // Doc's place.
    std::vector<std::string> Leftovers(FollowUp followUp, bool placed) const
    {
        std::vector<std::string> found;
        const bool trashWork = fWork != Work::kCopy;
        int docs = 0, others = 0, bundles = 0;
        for (const std::string& name : fTemp.List(fApps)) {
            const std::string what = What(fApps + "/" + name);
            if (name == "Doc" && trashWork && what == "the old Doc") {
                ++docs;
            } else if (name == "Doc" && !trashWork) {
                const char* wanted = placed || followUp == FollowUp::kSameCopy ? "the new Doc" : "the old Doc";
                if (what != wanted)
                    found.push_back("at Apps/Doc: " + what + ", not " + wanted);
            } else if (name == "Other" && followUp != FollowUp::kTrashOther) {
                const char* wanted = followUp == FollowUp::kCopyOther ? "the new Other" : "the old Other";
                if (what != wanted)
                    found.push_back("at Apps/Other: " + what + ", not " + wanted);
            } else if (name == "Name.app") {
                const char* wanted = followUp == FollowUp::kUpdate ? "the new bundle" : "the old bundle";
                if (what != wanted)
                    found.push_back("at Apps/Name.app: " + what + ", not " + wanted);
            } else {
                found.push_back("in Apps: " + name + ", " + what);
            }
        }
        if (!trashWork && !fTemp.ItemExists(fApps + "/Doc"))
            found.push_back("nothing at Apps/Doc");
        if (followUp != FollowUp::kTrashOther && !fTemp.ItemExists(fApps + "/Other"))
            found.push_back("nothing at Apps/Other");
        if (!fTemp.ItemExists(fApps + "/Name.app"))
            found.push_back("nothing at Apps/Name.app");
        for (const std::string& name : fVolume.empty() ? std::vector<std::string>{} : fTemp.List(fVolume)) {
            if (name != "Apps" && name != TopTrashName())
                found.push_back("at the top of the mount: " + name + ", " + What(fVolume + "/" + name));
        }

        // Each item in a Trash, and the path its record should name.
        std::vector<std::string> recorded;
        int records = 0;
        // Where names stand in for identities (a mount that keeps no owners,
        // given new numbers at each mount), nothing in the journal proves
        // that the copy which took Doc's place is the one at Doc: a stop
        // between that rename and the line that makes the old Doc the run's
        // to delete leaves it kept, once, in the Trash as Doc.
        const bool keepsReplaced = !trashWork && placed && std::get<0>(GetParam()).mount == Mount::kExfat;
        int keptReplaced = 0;
        const bool intoTrash = followUp == FollowUp::kTrashOther || followUp == FollowUp::kUpdate;
        for (const std::string& trash : Trashes()) {
            for (const std::string& name : fTemp.List(trash)) {
                if (name != "files" && name != "info" && intoTrash)
                    found.push_back("in " + trash + " after a move into it: " + name + ", " + What(trash + "/" + name));
            }
            for (const std::string& name : fTemp.List(trash + "/files")) {
                const std::string what = What(trash + "/files/" + name);
                if (what == "the old Doc" && (trashWork || keepsReplaced)) {
                    ++(trashWork ? docs : keptReplaced);
                    recorded.push_back(Path(fApps + "/Doc"));
                } else if (what == "the old Other" && followUp == FollowUp::kTrashOther) {
                    ++others;
                    recorded.push_back(Path(fApps + "/Other"));
                } else if (what == "the old bundle" && followUp == FollowUp::kUpdate) {
                    // Its record names the free name beside the
                    // application, where the updater keeps an old bundle
                    // it cannot trash (README).
                    ++bundles;
                    recorded.push_back(Path(fApps + "/Name_old0001.app"));
                } else {
                    found.push_back("in " + trash + "/files: " + name + ", " + what);
                }
            }
            test::TrashWithoutPairs(fTemp, trash, [&](const std::string& item) { return What(item); }, found, records);
        }
        if (trashWork && docs != 1)
            found.push_back("Doc stands at its path or in a Trash " + std::to_string(docs) + " times");
        if (keptReplaced > 1)
            found.push_back("the old Doc stands in a Trash " + std::to_string(keptReplaced) + " times");
        if (followUp == FollowUp::kTrashOther && others != 1)
            found.push_back("Other stands in a Trash " + std::to_string(others) + " times");
        if (followUp == FollowUp::kUpdate && bundles != 1)
            found.push_back("the old bundle stands in a Trash " + std::to_string(bundles) + " times");

        // trash-list reads the home Trash and the Trash at the top of each
        // mount below the test's folder: the paths it shows are those of
        // the items there, each once. Where no Trash holds a record or an
        // item, it has nothing to read.
        if (records == 0 && recorded.empty())
            return found;
        const test::ToolRun list = test::RunTrashTool("trash-list", {}, Path("xdg"));
        if (list.status != 0)
            found.push_back("trash-list failed (" + std::to_string(list.status) + ")");
        if (!list.err.empty())
            found.push_back("trash-list says: " + list.err.substr(0, list.err.find_last_not_of('\n') + 1));
        std::vector<std::string> listed;
        for (const std::string& line : test::LinesOf(list.out))
            listed.push_back(line.size() > 20 ? line.substr(20) : line);
        std::sort(listed.begin(), listed.end());
        std::sort(recorded.begin(), recorded.end());
        if (listed != recorded) {
            std::string shown;
            for (const std::string& path : listed)
                shown += " " + path;
            found.push_back("trash-list shows:" + (shown.empty() ? std::string(" nothing") : shown));
        }
        return found;
    }

    // One trial: the work stopped at the n-th call named (none: unkilled)
    // among those that name one of names (all when there are none), the
    // mount mounted again where it is FUSE exFAT, the follow-up, the check.
    // sampled: the call the sample run made there. False when the work was
    // not stopped.
    bool Trial(const std::string& call, int n, const std::string& sampled, FollowUp followUp,
               const std::vector<std::string>& names = {})
    {
        LayOut();
        const int status = RunTraced(call, n, names);
        const bool killed = status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        const std::vector<std::string> trace = test::TraceCallLines(Path("trace.txt"));
        const std::string stoppedAt = killed && !trace.empty() ? trace.back() : "";
        const bool placed = fWork == Work::kCopy && (killed ? CopyTookItsPlace(trace) : status == 0);
        EXPECT_TRUE(fVolumeMount.Remount());

        const int followUpStatus = RunFollowUp(followUp);
        std::vector<std::string> found = Leftovers(followUp, placed);
        if (followUpStatus == -1 || !WIFEXITED(followUpStatus) || WEXITSTATUS(followUpStatus) != 0)
            found.insert(found.begin(), "the follow-up failed (wait status " + std::to_string(followUpStatus) +
                                            "): " + fTemp.ReadFile("errors/follow-up.txt"));
        if (!call.empty() && !killed)
            found.insert(found.begin(), "the work ended (wait status " + std::to_string(status) +
                                            ") before the call the sample made: " + sampled);
        else if (killed && (test::TraceCallName(stoppedAt) != call ||
                            (!names.empty() && test::TraceNameArgument(stoppedAt) !=
                                                   test::TraceNameArgument(sampled))))
            found.insert(found.begin(), "stopped at another call than the sample's: " + sampled);
        if (call.empty() && (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0))
            found.insert(found.begin(), "the unkilled work failed (wait status " + std::to_string(status) + ")");

        std::string report;
        for (const std::string& line : found)
            report += "  " + line + "\n";
        std::string work;
        for (const std::string& argument : KilledWork())
            work += (work.empty() ? "" : " ") + argument;
        const std::string kill = call.empty() ? "no kill" : call + " N=" + std::to_string(n);
        EXPECT_TRUE(found.empty()) << std::get<0>(GetParam()).name << ", " << std::get<1>(GetParam()).name << ", "
                                   << kill << ", then " << Words(followUp) << ", stopped at: " << stoppedAt
                                   << "\n  reproduce: strace -qq" << test::KillFilterText(names)
                                   << " -e trace=" << call << " -e inject=" << call << ":signal=KILL:when=" << n
                                   << " " << work << "\n"
                                   << report;
        ++fTrials;
        fFailed += found.empty() ? 0 : 1;
        return killed;
    }

    static constexpr const char* kVolume = "vol";
    static constexpr const char* kOldDocFile = "the old document\n";
    std::string fStrace;
    std::string fVolume;  // the top of Apps's mount, "" when it is the test's folder
    std::string fApps;
    Work fWork = Work::kTrashFolder;
    std::map<std::string, std::string> fKnown;  // "folder:<tree>" or "file:<content>" of each item, and its words
    test::StKillTrialVolume fVolumeMount;
    int fTrials = 0;
    int fFailed = 0;
};

TEST_P(FileWorkKillTrialTest, AStopAtEachCallThenOtherWorkThereLeavesEachItemWholeOnceAndNothingBeside)
{
    const TrialWork& work = std::get<1>(GetParam());
    const test::KillCallKind& kind = std::get<2>(GetParam());
    // The sample: the same work, traced, not stopped; then a follow-up.
    ASSERT_FALSE(Trial("", 0, "", work.followUps.front()));
    const std::vector<std::string> sample = test::TraceCallLines(Path("trace.txt"));
    for (const std::string& call : kind.calls) {
        const test::KillStops stops = test::SampledStops(sample, call);
        for (size_t i = 0; i < stops.lines.size(); ++i) {
            if (test::KillStops::ChangesNoFile(stops.lines[i]))
                continue;
            for (FollowUp followUp : work.followUps)
                Trial(call, static_cast<int>(i + 1), stops.lines[i], followUp, stops.names);
        }
    }
    std::cout << "  " << std::get<0>(GetParam()).name << ", " << work.name << ", " << kind.name << ": " << fTrials
              << " trials, " << fFailed << " left something\n";
}

INSTANTIATE_TEST_SUITE_P(EveryMountWorkAndCall, FileWorkKillTrialTest,
                         ::testing::Combine(::testing::ValuesIn(kMounts), ::testing::ValuesIn(kWorks),
                                            ::testing::ValuesIn(test::kKillCallKinds)),
                         [](const ::testing::TestParamInfo<std::tuple<TrialMount, TrialWork, test::KillCallKind>>&
                                info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
                                    "_" + std::get<2>(info.param).name;
                         });

}  // namespace
}  // namespace bkit
