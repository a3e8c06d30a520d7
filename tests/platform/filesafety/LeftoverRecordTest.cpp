// LeftoverRecordTest.cpp - which files pass as records of a run, whose maker has stopped, and which item they name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FolderOps.h"
#include "basekit/platform/filesafety/LeftoverRecord.h"
#include "basekit/platform/PosixError.h"
#include "support/LeftoverRecords.h"
#include "support/TempFolder.h"
#include "support/UserChild.h"

namespace bkit {
namespace {

class LeftoverRecordTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        test::TempFolderTest::SetUp();
        fDir.Reset(open(fTemp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(fDir.IsValid());
        ASSERT_TRUE(fTemp.MakeFolder("item"));
    }

    // A stopped run's record of "item", its maker's words changed, in the
    // earlier form when asked, as read back.
    void StoppedRecordAs(const std::vector<std::pair<test::MakerWord, std::string>>& changes, bool earlierForm,
                         LeftoverRecord& record)
    {
        unlink(fTemp.Path("record").c_str());
        ASSERT_TRUE(test::WriteStoppedRecord(fTemp.Path(), "record", kRecordCopy, "item", {"item"}));
        for (const auto& [word, value] : changes)
            ASSERT_TRUE(test::ChangeRecordMaker(fTemp.Path("record"), word, value));
        if (earlierForm) {
            ASSERT_TRUE(test::ToEarlierMakerForm(fTemp.Path("record")));
        }
        ASSERT_TRUE(ReadLeftoverRecord(fDir.Get(), "record", record));
    }

    bool Reads(const std::string& name)
    {
        LeftoverRecord record;
        return ReadLeftoverRecord(fDir.Get(), name.c_str(), record);
    }

    StFileDescriptor fDir;
};

// Only a regular file of this user, mode 0600, with one link and whole text
// passes: a root file anyone may write (a lock file of a sticky folder) or a
// hard link of a record, whatever it holds, does not.
TEST_F(LeftoverRecordTest, OnlyAPrivateFileOfThisUserWithOneLinkIsARecord)
{
    ASSERT_EQ(0, WriteLeftoverRecord(fDir.Get(), "record", kRecordCopy, "item", {".hidden"}));
    LeftoverRecord record;
    ASSERT_TRUE(ReadLeftoverRecord(fDir.Get(), "record", record));
    EXPECT_EQ(kRecordCopy, record.kind);
    EXPECT_EQ(std::vector<std::string>{".hidden"}, record.names);
    EXPECT_EQ(RecordMaker::kThisProcess, MakerOfRecord(record));
    const std::string text = fTemp.ReadFile("record");

    struct Case {
        const char* what;
        mode_t mode;
        bool anotherLink;
        bool anotherOwner;
        size_t cut;  // bytes of the text left out at its end
        bool passes;
    } cases[] = {
        {"a copy of its own", 0600, false, false, 0, true},
        {"anyone may write it", 0666, false, false, 0, false},
        {"others may read it", 0644, false, false, 0, false},
        {"it has another link", 0600, true, false, 0, false},
        {"another user's", 0600, false, true, 0, false},
        {"its text is cut short", 0600, false, false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(fTemp.Path("copy").c_str());
        unlink(fTemp.Path("link").c_str());
        ASSERT_TRUE(fTemp.WriteFile("copy", text.substr(0, text.size() - c.cut), c.mode));
        ASSERT_EQ(0, chmod(fTemp.Path("copy").c_str(), c.mode));
        if (c.anotherLink) {
            ASSERT_EQ(0, link(fTemp.Path("copy").c_str(), fTemp.Path("link").c_str()));
        }
        if (c.anotherOwner) {
            if (geteuid() != 0)
                continue;
            ASSERT_EQ(0, chown(fTemp.Path("copy").c_str(), test::NobodyUser().uid, test::NobodyUser().gid));
        }
        EXPECT_EQ(c.passes, Reads("copy"));
    }
    ASSERT_TRUE(fTemp.MakeLink("symlink", "record"));
    EXPECT_FALSE(Reads("symlink"));
}

// A child of the test that waits until it is let go: a live process
// unrelated to any record, ended and collected by its pid.
class StWaitingChild {
public:
    StWaitingChild()
    {
        int go[2];
        if (pipe2(go, O_CLOEXEC) != 0)
            return;
        fPid = fork();
        if (fPid == 0) {
            close(go[1]);
            char end;
            (void)!read(go[0], &end, 1);
            _exit(0);
        }
        close(go[0]);
        fGo = go[1];
    }
    ~StWaitingChild()
    {
        if (fGo >= 0)
            close(fGo);
        if (fPid > 0)
            waitpid(fPid, nullptr, 0);
    }
    StWaitingChild(const StWaitingChild&) = delete;
    StWaitingChild& operator=(const StWaitingChild&) = delete;

    pid_t Pid() const { return fPid; }

private:
    pid_t fPid = -1;
    int fGo = -1;
};

using MakerChanges = std::vector<std::pair<test::MakerWord, std::string>>;

// Changes that name pid with a start time one tick off its true one: a later
// process given that pid.
MakerChanges AnotherStartAt(pid_t pid)
{
    const std::string start = test::StartTimeOf(pid);
    return {{test::MakerWord::kPid, std::to_string(static_cast<long>(pid))},
            {test::MakerWord::kStartTime, start.empty() ? std::string("x") : std::to_string(std::stoull(start) + 1)}};
}

MakerChanges Plus(MakerChanges changes, const MakerChanges& more)
{
    changes.insert(changes.end(), more.begin(), more.end());
    return changes;
}

// A maker is its machine, boot, pid namespace, pid and start time, counted
// in its time namespace. A record of this machine's previous boot, or of
// this boot and pid namespace where no process with that pid and start time
// runs, is a stopped run's, however many times the pid or the namespace's
// number was given again since; one of this process's pid with another
// start time is never this process's. A maker that cannot be told on either
// side (ids missing or not well-formed, another machine, pid or time
// namespace, a /proc of another pid namespace) is never judged stopped.
TEST_F(LeftoverRecordTest, TheMakerIsStoppedOnlyWhereItCanBeKnown)
{
    StWaitingChild live;
    ASSERT_GT(live.Pid(), 0);
    const std::string otherMachine(32, 'e'), otherBoot = test::AnotherBootId();
    ASSERT_NE(otherMachine, ThisMakerReader().machine);
    struct Case {
        const char* what;
        MakerChanges changes;
        bool earlierForm;  // the maker's first four words alone
        std::function<void(MakerReader&)> reader;  // how the reader differs from this process, if it does
        RecordMaker maker;
    } cases[] = {
        {"an ended process", {}, false, nullptr, RecordMaker::kStopped},
        {"a live process with its start time", test::LiveMaker(live.Pid()), false, nullptr, RecordMaker::kRunning},
        {"a live process's pid with another start time", AnotherStartAt(live.Pid()), false, nullptr,
         RecordMaker::kStopped},
        {"this process", test::LiveMaker(getpid()), false, nullptr, RecordMaker::kThisProcess},
        // A run in a fresh pid namespace, given the number and pid of an
        // ended one's.
        {"this process's pid with another start time", AnotherStartAt(getpid()), false, nullptr, RecordMaker::kStopped},
        {"no start time", Plus(test::LiveMaker(live.Pid()), {{test::MakerWord::kStartTime, "-"}}), false, nullptr,
         RecordMaker::kUnknown},
        {"another pid namespace", {{test::MakerWord::kPidSpace, "pid:[1]"}}, false, nullptr, RecordMaker::kUnknown},
        {"another time namespace", Plus(test::LiveMaker(live.Pid()), {{test::MakerWord::kTimeSpace, "time:[1]"}}),
         false, nullptr, RecordMaker::kUnknown},
        {"this machine's previous boot", {{test::MakerWord::kBoot, otherBoot}, {test::MakerWord::kPid, "1"}}, false,
         nullptr, RecordMaker::kStopped},
        {"another machine's boot", {{test::MakerWord::kBoot, otherBoot}, {test::MakerWord::kMachine, otherMachine}},
         false, nullptr, RecordMaker::kUnknown},
        {"another machine sharing the boot id", {{test::MakerWord::kMachine, otherMachine}}, false, nullptr,
         RecordMaker::kUnknown},
        {"another boot of an unknown machine", {{test::MakerWord::kBoot, otherBoot}, {test::MakerWord::kMachine, "-"}},
         false, nullptr, RecordMaker::kUnknown},
        // Ids that could not be read, or that are not ids, tell no machine or
        // boot, even where both sides say the same.
        {"no machine id", {{test::MakerWord::kMachine, "-"}}, false, nullptr, RecordMaker::kUnknown},
        {"an empty machine id", {{test::MakerWord::kMachine, ""}}, false, nullptr, RecordMaker::kUnknown},
        {"a machine id of 32 letters not hex", {{test::MakerWord::kMachine, std::string(32, 'z')}}, false, nullptr,
         RecordMaker::kUnknown},
        {"no boot id", {{test::MakerWord::kBoot, "-"}, {test::MakerWord::kPid, "1"}}, false, nullptr,
         RecordMaker::kUnknown},
        {"a boot id of ???", {{test::MakerWord::kBoot, "???"}, {test::MakerWord::kPid, "1"}}, false, nullptr,
         RecordMaker::kUnknown},
        {"an empty boot id", {{test::MakerWord::kBoot, ""}}, false, nullptr, RecordMaker::kUnknown},
        {"a boot id not cut 8-4-4-4-12", {{test::MakerWord::kBoot, "0123456789abcdef0123456789abcdef0123"}}, false,
         nullptr, RecordMaker::kUnknown},
        {"neither side reads its ids",
         {{test::MakerWord::kMachine, "-"}, {test::MakerWord::kBoot, "-"}},
         false,
         [](MakerReader& r) { r.machine = r.boot = "-"; },
         RecordMaker::kUnknown},
        {"both sides with a machine id of ???", {{test::MakerWord::kMachine, "???"}}, false,
         [](MakerReader& r) { r.machine = "???"; }, RecordMaker::kUnknown},
        {"both sides with empty boot ids", {{test::MakerWord::kBoot, ""}}, false, [](MakerReader& r) { r.boot.clear(); },
         RecordMaker::kUnknown},
        {"both sides with one machine id of 32 letters not hex", {{test::MakerWord::kMachine, std::string(32, 'z')}},
         false, [](MakerReader& r) { r.machine = std::string(32, 'z'); }, RecordMaker::kUnknown},
        {"both sides with one boot id not cut 8-4-4-4-12",
         {{test::MakerWord::kBoot, "0123456789abcdef0123456789abcdef0123"}}, false,
         [](MakerReader& r) { r.boot = "0123456789abcdef0123456789abcdef0123"; }, RecordMaker::kUnknown},
        {"both sides with one boot id cut 8-4-4-4-12, not hex",
         {{test::MakerWord::kBoot, "zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz"}}, false,
         [](MakerReader& r) { r.boot = "zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz"; }, RecordMaker::kUnknown},
        {"a reader without a machine id", {}, false, [](MakerReader& r) { r.machine = "-"; }, RecordMaker::kUnknown},
        {"a reader with a machine id of ???", {}, false, [](MakerReader& r) { r.machine = "???"; },
         RecordMaker::kUnknown},
        {"a reader with an empty boot id", {}, false, [](MakerReader& r) { r.boot.clear(); }, RecordMaker::kUnknown},
        {"a reader with a boot id of ???", {}, false, [](MakerReader& r) { r.boot = "???"; }, RecordMaker::kUnknown},
        {"a reader of the next boot", {}, false, [&](MakerReader& r) { r.boot = otherBoot; }, RecordMaker::kStopped},
        {"a reader of another time namespace", test::LiveMaker(live.Pid()), false,
         [](MakerReader& r) { r.timeSpace = "time:[1]"; }, RecordMaker::kUnknown},
        {"a reader whose /proc shows another pid namespace", {}, false, [](MakerReader& r) { r.procIsOwn = false; },
         RecordMaker::kUnknown},
        {"a live process, the reader's /proc showing another pid namespace", test::LiveMaker(live.Pid()), false,
         [](MakerReader& r) { r.procIsOwn = false; }, RecordMaker::kUnknown},
        {"this process, its /proc showing another pid namespace", test::LiveMaker(getpid()), false,
         [](MakerReader& r) { r.procIsOwn = false; }, RecordMaker::kThisProcess},
        // The earlier form names no start time: judged by the pid, never as
        // this process's.
        {"an ended process, earlier form", {}, true, nullptr, RecordMaker::kStopped},
        {"a live process, earlier form", test::LiveMaker(live.Pid()), true, nullptr, RecordMaker::kRunning},
        {"this process's pid, earlier form", test::LiveMaker(getpid()), true, nullptr, RecordMaker::kStopped},
        {"this machine's previous boot, earlier form", {{test::MakerWord::kBoot, otherBoot}}, true, nullptr,
         RecordMaker::kStopped},
        {"no machine or boot id, earlier form", {{test::MakerWord::kMachine, "-"}, {test::MakerWord::kBoot, "-"}},
         true, nullptr, RecordMaker::kUnknown},
        {"another pid namespace, earlier form", {{test::MakerWord::kPidSpace, "pid:[1]"}}, true, nullptr,
         RecordMaker::kUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LeftoverRecord record;
        ASSERT_NO_FATAL_FAILURE(StoppedRecordAs(c.changes, c.earlierForm, record));
        EXPECT_EQ(c.earlierForm, record.pidOnly);
        MakerReader reader = ThisMakerReader();
        ASSERT_TRUE(reader.procIsOwn);
        if (c.reader)
            c.reader(reader);
        EXPECT_EQ(c.maker, MakerOfRecord(record, reader));
        if (!c.reader) {
            EXPECT_EQ(c.maker, MakerOfRecord(record));
            const std::vector<FoundRecord> stopped = ListStoppedRecords(fDir.Get(), "rec", nullptr);
            EXPECT_EQ(c.maker == RecordMaker::kStopped ? 1u : 0u, stopped.size());
        }
    }
}

// The maker of a record in another format (a Trash's info record) is the
// same words on one line, of either form; a text that is not one whole
// maker cannot be judged.
TEST_F(LeftoverRecordTest, AMakerTextIsJudgedAsARecordsMaker)
{
    const std::string self = ThisMakerText();
    const std::vector<std::string> words = [&] {
        std::vector<std::string> all;
        for (size_t at = 0; at <= self.size();) {
            const size_t end = std::min(self.find(' ', at), self.size());
            all.push_back(self.substr(at, end - at));
            at = end + 1;
        }
        return all;
    }();
    ASSERT_EQ(7u, words.size()) << self;
    const std::string firstFour = words[0] + " " + words[1] + " " + words[2] + " " + words[3];
    const std::string firstSix = firstFour + " " + words[4] + " " + words[5];
    struct Case {
        const char* what;
        std::string text;
        RecordMaker maker;
    } cases[] = {
        {"this process", self, RecordMaker::kThisProcess},
        {"this process's pid, another start time",
         firstFour + " " + std::to_string(std::stoull(words[4]) + 1) + " " + words[5], RecordMaker::kStopped},
        {"this process's pid, earlier form", firstFour, RecordMaker::kStopped},
        {"this process, form without a user", firstSix, RecordMaker::kThisProcess},
        {"a user that is no number", firstSix + " root", RecordMaker::kUnknown},
        {"a word missing", firstFour + " " + words[4], RecordMaker::kUnknown},
        {"a word too many", self + " 1", RecordMaker::kUnknown},
        {"no pid", words[0] + " " + words[1] + " " + words[2] + " - " + words[4] + " " + words[5],
         RecordMaker::kUnknown},
        {"a start time that is no number", firstFour + " 12x " + words[5], RecordMaker::kUnknown},
        {"empty", "", RecordMaker::kUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.maker, MakerOfText(c.text));
    }
    // Written by a forked child, once it has ended.
    int pipeFDs[2];
    ASSERT_EQ(0, pipe2(pipeFDs, O_CLOEXEC));
    const pid_t child = fork();
    if (child == 0) {
        const std::string text = ThisMakerText();
        _exit(write(pipeFDs[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(pipeFDs[1]);
    char buffer[512];
    const ssize_t n = read(pipeFDs[0], buffer, sizeof(buffer));
    close(pipeFDs[0]);
    ASSERT_EQ(child, waitpid(child, nullptr, 0));
    ASSERT_GT(n, 0);
    const std::string childText(buffer, static_cast<size_t>(n));
    EXPECT_NE(self, childText);
    EXPECT_EQ(RecordMaker::kStopped, MakerOfText(childText));
}

// kill refuses another user's process: whatever its /proc entry shows, no
// run of the reader's user is at that pid. A reader that is not root judges
// a record of its own user at the pid of a root process by its start time
// where /proc shows the process, and as stopped where a hidepid mount hides
// it. A record of another user (readable where the mount keeps no owners)
// is stopped only when its process is seen gone: never while kill refuses
// a process whose start time cannot be read.
TEST_F(LeftoverRecordTest, AnotherUsersProcessAtTheRecordedPidIsToldByItsStartTimeOrIsStopped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to judge as another user a process kill refuses";
    StWaitingChild rootProcess;
    ASSERT_GT(rootProcess.Pid(), 0);
    ASSERT_TRUE(fTemp.MakeFolder("hiding-proc"));
    const std::string reader = std::to_string(static_cast<unsigned long>(test::NobodyUser().uid));
    auto as = [](MakerChanges changes, const std::string& user) {
        changes.push_back({test::MakerWord::kUser, user});
        return changes;
    };
    struct Case {
        const char* what;
        MakerChanges changes;
        bool earlierForm;
        bool hidden;  // the reader's /proc shows no entry for the process
        RecordMaker maker;
    } cases[] = {
        {"its start time", as(test::LiveMaker(rootProcess.Pid()), reader), false, false, RecordMaker::kRunning},
        {"another start time", as(AnotherStartAt(rootProcess.Pid()), reader), false, false, RecordMaker::kStopped},
        {"hidden", as(test::LiveMaker(rootProcess.Pid()), reader), false, true, RecordMaker::kStopped},
        {"earlier form", test::LiveMaker(rootProcess.Pid()), true, false, RecordMaker::kRunning},
        {"earlier form, hidden", test::LiveMaker(rootProcess.Pid()), true, true, RecordMaker::kStopped},
        {"root's record, its start time", as(test::LiveMaker(rootProcess.Pid()), "0"), false, false,
         RecordMaker::kRunning},
        {"root's record, another start time", as(AnotherStartAt(rootProcess.Pid()), "0"), false, false,
         RecordMaker::kStopped},
        {"root's record, hidden", as(test::LiveMaker(rootProcess.Pid()), "0"), false, true, RecordMaker::kUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LeftoverRecord record;
        ASSERT_NO_FATAL_FAILURE(StoppedRecordAs(c.changes, c.earlierForm, record));
        const std::string procRoot = c.hidden ? fTemp.Path("hiding-proc") : std::string("/proc");
        test::StUserChild other(test::NobodyUser(), [&] {
            if (kill(rootProcess.Pid(), 0) == 0 || errno != EPERM)
                return 254;
            MakerReader reader = ThisMakerReader();
            reader.procRoot = procRoot;
            return static_cast<int>(MakerOfRecord(record, reader));
        });
        EXPECT_EQ(static_cast<int>(c.maker), other.Result());
    }
}

// What a run in a pid namespace of its own, seeing the /proc of its
// parent's namespace, makes of a record: pid 1 (the namespace's first
// process) judges the record it wrote, then a second process of that
// namespace, while the first still runs, judges it too: the first's
// RecordMaker in the high nibble, the second's in the low one (0xF where it
// could not judge), kCouldNotRun where the steps failed, or kNoPidNamespace
// where no namespace can be made.
constexpr int kNoPidNamespace = 0xEE;
constexpr int kCouldNotRun = 0xFF;
int JudgeInAPidNamespaceSeeingItsParentsProc(const std::string& folder)
{
    if (unshare(CLONE_NEWPID) != 0)
        return kNoPidNamespace;
    int ready[2], go[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0)
        return kCouldNotRun;
    const pid_t first = fork();
    if (first == 0) {
        close(ready[0]);
        close(go[1]);
        unsigned char own = 0xFF;
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        LeftoverRecord record;
        if (getpid() == 1 && !ThisMakerReader().procIsOwn && dir >= 0 &&
            WriteLeftoverRecord(dir, "record", kRecordCopy, "item", {"item"}) == 0 &&
            ReadLeftoverRecord(dir, "record", record))
            own = static_cast<unsigned char>(MakerOfRecord(record));
        (void)!write(ready[1], &own, 1);
        char end;
        (void)!read(go[0], &end, 1);
        _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    unsigned char own = 0xFF;
    if (first < 0 || read(ready[0], &own, 1) != 1)
        return kCouldNotRun;
    const pid_t second = fork();
    if (second == 0) {
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        LeftoverRecord record;
        _exit(dir >= 0 && ReadLeftoverRecord(dir, "record", record) ? static_cast<int>(MakerOfRecord(record)) : 0xFF);
    }
    int status = 0;
    const bool judged = second > 0 && waitpid(second, &status, 0) == second && WIFEXITED(status);
    close(go[1]);
    waitpid(first, nullptr, 0);
    return judged ? ((own & 0xF) << 4 | (WEXITSTATUS(status) & 0xF)) : kCouldNotRun;
}

// A run in a pid namespace of its own that sees its parent namespace's /proc
// (unshare -p -f without a /proc of its own) finds there, at a pid of its
// namespace, another process, whose start time says nothing of the maker:
// such a run judges no other run's record, not even that of its
// namespace's pid 1 that still runs, but knows its own.
TEST_F(LeftoverRecordTest, ARunWhoseProcShowsAnotherPidNamespaceJudgesOnlyItsOwnRecords)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a pid namespace";
    const std::string folder = fTemp.Path();
    const pid_t outer = fork();
    if (outer == 0)
        _exit(JudgeInAPidNamespaceSeeingItsParentsProc(folder));
    ASSERT_GT(outer, 0);
    int status = 0;
    ASSERT_EQ(outer, waitpid(outer, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoPidNamespace)
        GTEST_SKIP() << "no pid namespace can be made here";
    ASSERT_NE(kCouldNotRun, WEXITSTATUS(status));
    EXPECT_EQ(static_cast<int>(RecordMaker::kThisProcess), WEXITSTATUS(status) >> 4) << "judged by its maker";
    EXPECT_EQ(static_cast<int>(RecordMaker::kUnknown), WEXITSTATUS(status) & 0xF) << "judged by another run";
}

// The item a record names is the one with its identity at one of its names:
// another item renamed to that name is not, even once the recorded one is
// gone and its inode may be given again.
TEST_F(LeftoverRecordTest, TheRecordedItemIsKnownByItsIdentityNotItsName)
{
    ASSERT_EQ(0, WriteLeftoverRecord(fDir.Get(), "record", kRecordCopy, "item", {".first", ".second"}));
    LeftoverRecord record;
    ASSERT_TRUE(ReadLeftoverRecord(fDir.Get(), "record", record));
    std::string at;
    EXPECT_EQ(-1, OpenRecordedItem(fDir.Get(), record, at));  // at none of its names yet

    ASSERT_EQ(0, rename(fTemp.Path("item").c_str(), fTemp.Path(".second").c_str()));
    StFileDescriptor found(OpenRecordedItem(fDir.Get(), record, at));
    EXPECT_TRUE(found.IsValid());
    EXPECT_EQ(".second", at);

    ASSERT_EQ(0, rename(fTemp.Path(".second").c_str(), fTemp.Path("moved").c_str()));
    ASSERT_TRUE(fTemp.MakeFolder(".first"));
    ASSERT_TRUE(fTemp.WriteFile(".second", "another"));
    EXPECT_EQ(-1, OpenRecordedItem(fDir.Get(), record, at));
}

// On a file system that keeps the mount's owner and mode for every file (FAT,
// exFAT, some SMB mounts), refusing the mode change (EPERM, ENOSYS) or not
// keeping it, a record is written all the same and read there with the
// mount's mode, while its type, one link and no link followed are still
// checked; where owners are kept, such a file is no record. A replacing
// copy, by renames (the only road such file systems have), succeeds there
// and leaves nothing beside.
TEST_F(LeftoverRecordTest, WhereNoPrivateFileCanStandARecordIsWrittenAllTheSame)
{
    ASSERT_TRUE(fTemp.WriteFile("item/content", "old"));
    ASSERT_TRUE(fTemp.MakeFolder("new"));
    ASSERT_TRUE(fTemp.WriteFile("new/content", "new"));
    for (int refusal : {EPERM, ENOSYS, ENOTSUP}) {
        SCOPED_TRACE(refusal);
        FaultSeam::ArmAlways(FaultOperation::kPrivateMode, refusal);
        ASSERT_EQ(0, WriteLeftoverRecord(fDir.Get(), "record", kRecordCopy, "item", {".hidden"}));
        ASSERT_EQ(0, chmod(fTemp.Path("record").c_str(), 0755));  // the mount's mode
        EXPECT_TRUE(Reads("record"));
        ASSERT_EQ(0, link(fTemp.Path("record").c_str(), fTemp.Path("second").c_str()));
        EXPECT_FALSE(Reads("record")) << "two links";
        ASSERT_EQ(0, unlink(fTemp.Path("second").c_str()));
        ASSERT_EQ(0, symlink("record", fTemp.Path("link").c_str()));
        EXPECT_FALSE(Reads("link"));
        ASSERT_EQ(0, unlink(fTemp.Path("link").c_str()));
        FaultSeam::DisarmAll();
        EXPECT_FALSE(Reads("record")) << "where owners are kept";
        ASSERT_EQ(0, unlink(fTemp.Path("record").c_str()));
    }

    FaultSeam::ArmAlways(FaultOperation::kPrivateMode, EPERM);
    FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
    FolderCopyOptions replace;
    replace.replace = true;
    EXPECT_EQ(0, CopyFolderInto(fTemp.Path("new").c_str(), fTemp.Path().c_str(), "item", replace).error);
    EXPECT_EQ("new", fTemp.ReadFile("item/content"));
    FaultSeam::DisarmAll();
    EXPECT_EQ((std::vector<std::string>{"item", "new"}), fTemp.List(""));
}

}  // namespace
}  // namespace bkit
