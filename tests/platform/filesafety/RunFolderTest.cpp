// RunFolderTest.cpp - a run's work folder and its journal: whose it is, who still runs it, and how a stopped one is cleared.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FolderLock.h"
#include "basekit/platform/filesafety/FolderOps.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "basekit/platform/filesafety/WorkJournal.h"
#include "basekit/platform/PosixError.h"
#include "support/FuseImage.h"
#include "support/StMount.h"
#include "support/TempFolder.h"
#include "support/Traced.h"
#include "support/TrashTools.h"
#include "support/UserChild.h"

namespace bkit {
namespace {

constexpr uid_t kOther = 65534;

TEST(WorkJournalTest, LinesReadBackAsWrittenAndATornLastLineIsIgnored)
{
    ItemIdentity id;
    id.device = 2049;
    id.inode = 123456789;
    id.type = S_IFDIR;
    id.hasBirth = true;
    id.birthSeconds = 1700000000;
    id.birthNanoseconds = 42;
    const std::vector<JournalLine> lines = {
        {JournalAct::kTarget, "My App.app", {}, false, 0},
        {JournalAct::kBuilt, "new", id, false, 0},
        {JournalAct::kHeld, "old", id, true, 0},
        {JournalAct::kExchange, "50%\n x", id, false, 0},
        {JournalAct::kMode, "old", id, false, 0555},
        {JournalAct::kLeft, "new", {}, false, 0},
        {JournalAct::kUser, "", {}, false, 0, 4294967294u},
        // The longest name an entry bears, every byte encoded.
        {JournalAct::kHeld, std::string(NAME_MAX, '%'), id, false, 0},
    };
    for (const JournalLine& line : lines) {
        const std::string text = JournalLineText(line);
        ASSERT_EQ('\n', text.back());
        EXPECT_EQ(1u, std::count(text.begin(), text.end(), '\n')) << text;
        JournalLine back;
        ASSERT_TRUE(ParseJournalLine(text.substr(0, text.size() - 1), back)) << text;
        EXPECT_EQ(line.act, back.act);
        EXPECT_EQ(line.name, back.name);
        EXPECT_EQ(line.keep, back.keep);
        EXPECT_EQ(line.mode, back.mode);
        EXPECT_EQ(line.user, back.user);
        if (line.act != JournalAct::kTarget && line.act != JournalAct::kLeft) {
            EXPECT_TRUE(SameIdentity(line.identity, back.identity)) << text;
        }
    }
    const std::vector<std::string> bad = {
        "", "held old", "built new 1 2", "held old 1 2 40000 - maybe", "mode x 1 2 0 - 99999", "target", "gone new",
        "user x", "user -1", "user 4294967295", "user 1 2",
        // What a name decodes to is a name a folder entry can bear: never a
        // path, "." or "..", a NUL byte (the kernel ends the name there),
        // nor more than NAME_MAX bytes.
        "target ..", "target .", "target a%2fb", "target %2F", "held ../x 1 2 40000 - trash", "target %00",
        "target a%00b", "target ..%00", "held ..%00 1 2 40000 - keep", "target " + std::string(NAME_MAX + 1, 'n'),
        "target " + std::string(NAME_MAX, 'n') + "%00",
        // An escape is '%' and exactly two hex digits.
        "target %", "target a%4", "target %4g", "target %+f", "target %-f", "target %0x"};
    for (const std::string& text : bad) {
        JournalLine line;
        EXPECT_FALSE(ParseJournalLine(text, line)) << text;
    }

    test::TempFolder temp;
    StFileDescriptor fd(open(temp.Path("j").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.IsValid());
    for (const JournalLine& line : lines)
        ASSERT_EQ(0, AppendJournalLine(fd.Get(), line, false));
    // A stop in the middle of a write leaves a line without its end.
    const std::string torn = JournalLineText({JournalAct::kHeld, "torn", id, false, 0});
    ASSERT_EQ(static_cast<ssize_t>(torn.size() - 3), write(fd.Get(), torn.data(), torn.size() - 3));
    JournalState state;
    ASSERT_EQ(0, ReadJournal(fd.Get(), state));
    EXPECT_EQ("My App.app", state.target);
    // "left new" dropped the built claim; the torn line claims nothing.
    ASSERT_EQ(3u, state.claims.size());
    EXPECT_EQ(1u, state.claims.count("old"));
    EXPECT_EQ(1u, state.claims.count("50%\n x"));
    EXPECT_EQ(1u, state.claims.count(std::string(NAME_MAX, '%')));
    EXPECT_EQ(nullptr, state.Judge("torn", id, true));
    EXPECT_TRUE(state.IsUsers(4294967294u));
    // A journal longer than any run writes is read no further.
    ASSERT_EQ(0, ftruncate(fd.Get(), kLongestJournal + 1));
    JournalState huge;
    EXPECT_EQ(EFBIG, ReadJournal(fd.Get(), huge));
    EXPECT_TRUE(huge.claims.empty());
    // A mode line stays in force when its name is left: the item may have
    // left with its mode still changed.
    state.Apply({JournalAct::kLeft, "old", {}, false, 0});
    ASSERT_EQ(1u, state.modes.size());
    EXPECT_EQ(0555u, state.modes[0].mode);
}

// Where names stand in for identities (new numbers after a remount), the
// last line naming a name says what it holds; an exchange, whose outcome a
// name cannot tell, says nothing then; an identity always wins.
TEST(WorkJournalTest, NamesStandInOnlyForWhatTheLastLineOfTheNameSays)
{
    ItemIdentity copy, app, later;
    copy.device = app.device = 7;
    copy.inode = 10;
    app.inode = 11;
    copy.type = app.type = S_IFDIR;
    later.device = 8;
    later.inode = 99;
    later.type = S_IFDIR;
    JournalState state;
    state.Apply({JournalAct::kTarget, "App", {}, false, 0});
    state.Apply({JournalAct::kBuilt, "new", copy, false, 0});
    state.Apply({JournalAct::kHeld, "old", app, false, 0});
    ASSERT_NE(nullptr, state.Judge("new", later, true));
    EXPECT_EQ(JournalAct::kBuilt, state.Judge("new", later, true)->act);
    EXPECT_EQ(JournalAct::kHeld, state.Judge("old", later, true)->act);
    EXPECT_EQ(nullptr, state.Judge("new", later, false));
    ItemIdentity file = later;
    file.type = S_IFREG;
    EXPECT_EQ(nullptr, state.Judge("old", file, true));
    state.Apply({JournalAct::kExchange, "new", app, false, 0});
    EXPECT_EQ(nullptr, state.Judge("new", later, true));
    EXPECT_EQ(JournalAct::kExchange, state.Judge("new", app, true)->act);
    EXPECT_EQ(JournalAct::kBuilt, state.Judge("new", copy, false)->act);
}

// Each name is judged by its own claims: the last claim of the identity
// found there, whatever other identities the name held before or after; a
// left line drops every claim of its name and no other's; a claim names
// the target in effect when it was written.
TEST(WorkJournalTest, EachNameIsJudgedByItsLastClaimOfTheIdentityFound)
{
    auto identity = [](ino_t inode, mode_t type = S_IFDIR) {
        ItemIdentity id;
        id.device = 7;
        id.inode = inode;
        id.type = type;
        return id;
    };
    JournalState state;
    for (const JournalLine& line : std::vector<JournalLine>{
             {JournalAct::kTarget, "App", {}, false, 0},
             {JournalAct::kBuilt, "new", identity(1), false, 0},
             {JournalAct::kHeld, "old", identity(2), false, 0},
             {JournalAct::kHeld, "old", identity(3), true, 0},
             {JournalAct::kHeld, "old", identity(2), true, 0},
             {JournalAct::kTarget, "Other", {}, false, 0},
             {JournalAct::kBuilt, "new-2", identity(4), false, 0},
             {JournalAct::kTarget, "Dropped", {}, false, 0},
             {JournalAct::kBuilt, "gone", identity(5), false, 0},
             {JournalAct::kHeld, "gone", identity(6), false, 0},
             {JournalAct::kLeft, "gone", {}, false, 0},
             {JournalAct::kTarget, "Other", {}, false, 0},
             {JournalAct::kBuilt, "again", identity(7), false, 0},
             {JournalAct::kLeft, "again", {}, false, 0},
             {JournalAct::kBuilt, "again", identity(8), false, 0},
             {JournalAct::kTarget, "App", {}, false, 0},
             {JournalAct::kExchange, "swap", identity(9), false, 0},
         })
        state.Apply(line);
    struct Ask {
        const char* name;
        ItemIdentity at;
        bool namesStandIn;
        bool found;
        JournalAct act;
        bool keep;
        const char* target;
    };
    const Ask asks[] = {
        {"new", identity(1), false, true, JournalAct::kBuilt, false, "App"},
        {"new", identity(2), false, false, {}, false, ""},
        {"old", identity(2), false, true, JournalAct::kHeld, true, "App"},
        {"old", identity(3), false, true, JournalAct::kHeld, true, "App"},
        {"old", identity(1), false, false, {}, false, ""},
        // Names standing in: the last claim of the name, of the same kind.
        {"old", identity(40), true, true, JournalAct::kHeld, true, "App"},
        {"old", identity(40, S_IFREG), true, false, {}, false, ""},
        {"new-2", identity(4), false, true, JournalAct::kBuilt, false, "Other"},
        {"gone", identity(5), false, false, {}, false, ""},
        {"gone", identity(6), true, false, {}, false, ""},
        {"again", identity(7), false, false, {}, false, ""},
        {"again", identity(8), false, true, JournalAct::kBuilt, false, "Other"},
        {"swap", identity(9), false, true, JournalAct::kExchange, false, "App"},
        {"swap", identity(40), true, false, {}, false, ""},
        {"nowhere", identity(1), true, false, {}, false, ""},
    };
    for (const Ask& ask : asks) {
        SCOPED_TRACE(std::string(ask.name) + " " + std::to_string(ask.at.inode));
        const JournalClaim* claim = state.Judge(ask.name, ask.at, ask.namesStandIn);
        ASSERT_EQ(ask.found, claim != nullptr);
        if (claim != nullptr) {
            EXPECT_EQ(ask.act, claim->act);
            EXPECT_EQ(ask.keep, claim->keep);
            EXPECT_EQ(ask.target, state.TargetOf(*claim));
        }
    }
    EXPECT_EQ("App", state.target);
    // Only the targets of claims in force, each once.
    EXPECT_EQ(std::vector<std::string>({"App", "Other"}), state.ClaimTargets());
}

// A planted journal as long as a tenth of the bound, which no run writes
// (a line longer than any first, then a claim on each of 160,000 names,
// each followed by a left line of another name), reads whole, every line
// split where a read ends included, and each of its names is judged by its
// own claim.
TEST(WorkJournalTest, APlantedJournalOfManyNamesReadsWholeAndEachNameIsJudgedByItsClaim)
{
    constexpr int kNames = 160000;
    auto identity = [](int i) {
        ItemIdentity id;
        id.device = 2049;
        id.inode = static_cast<ino_t>(1000 + i);
        id.type = S_IFDIR;
        return id;
    };
    std::string text = std::string(200000, 'x') + "\n" + JournalLineText({JournalAct::kTarget, "App", {}, false, 0});
    for (int i = 0; i < kNames; ++i) {
        text += JournalLineText({JournalAct::kBuilt, "item-" + std::to_string(i), identity(i), false, 0});
        text += JournalLineText({JournalAct::kLeft, "gone-" + std::to_string(i), {}, false, 0});
    }
    test::TempFolder temp;
    StFileDescriptor fd(open(temp.Path("journal").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.IsValid());
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd.Get(), text.data(), text.size()));
    JournalState state;
    ASSERT_EQ(0, ReadJournal(fd.Get(), state));
    EXPECT_EQ("App", state.target);
    ASSERT_EQ(static_cast<size_t>(kNames), state.claims.size());
    int judged = 0;
    for (int i = 0; i < kNames; ++i) {
        const JournalClaim* claim = state.Judge("item-" + std::to_string(i), identity(i), false);
        judged += claim != nullptr && claim->act == JournalAct::kBuilt && state.TargetOf(*claim) == "App" &&
                  state.Judge("gone-" + std::to_string(i), identity(i), true) == nullptr;
    }
    EXPECT_EQ(kNames, judged);
}

// The names of the stopped run folders beside own that
// ForEachStoppedRunFolder hands over, each left as it is.
std::vector<std::string> StoppedNames(const StRunFolder& own, int* others = nullptr)
{
    std::vector<std::string> names;
    ForEachStoppedRunFolder(own, others, [&](StRunFolder& stopped) { names.push_back(stopped.Name()); });
    return names;
}

class RunFolderTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        test::TempFolderTest::SetUp();
        OpenParent(fTemp.Path());
    }
    void TearDown() override
    {
        FaultSeam::DisarmAll();
        test::TempFolderTest::TearDown();
    }
    void OpenParent(const std::string& path)
    {
        fParentPath = path;
        fDir.Reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(fDir.IsValid());
        ASSERT_EQ(0, mkdir(At("App").c_str(), 0755));
        ASSERT_TRUE(WriteFile(At("App/marker"), "old"));
    }
    std::string At(const std::string& name) const { return fParentPath + "/" + name; }
    static bool WriteFile(const std::string& path, const std::string& text)
    {
        StFileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        return fd.IsValid() && write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    static std::string ReadFile(const std::string& path)
    {
        StFileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        char buffer[256];
        const ssize_t got = fd.IsValid() ? read(fd.Get(), buffer, sizeof(buffer)) : -1;
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }
    static std::vector<std::string> Sorted(std::vector<std::string> names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Listed() const
    {
        std::vector<std::string> names = FolderEntries(fDir.Get());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Why the test cannot act as user in its folder (empty when it can):
    // only root takes another user's ids, and the folder must be open to
    // them.
    std::string WhyNoOtherUser(const test::UserIds& user)
    {
        if (geteuid() != 0)
            return "needs root, to act as another user";
        if (chmod(fTemp.Path().c_str(), 0755) != 0 || !test::UserCanReach(user, fTemp.Path()))
            return "the test folder is private: another user cannot reach it";
        return {};
    }
    // Runs work in a child that then ends, as a run stopped there leaves its
    // folder. True when work answered true.
    // as: the user the run acts for (root when null).
    bool InStoppedRun(const std::function<bool(StRunFolder&)>& work, const test::UserIds* as = nullptr)
    {
        const pid_t child = fork();
        if (child == 0) {
            if (as != nullptr && (setgroups(0, nullptr) != 0 || setgid(as->gid) != 0 || setuid(as->uid) != 0))
                _exit(2);
            StRunFolder folder;
            const bool ok = folder.Make(fDir.Get(), "App") == 0 && work(folder);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // The new bundle built in the folder, and the application taken in as
    // "old" (rename 1).
    static bool BuildAndHold(StRunFolder& folder, bool keep = false)
    {
        ItemIdentity app;
        return folder.BuildFolder("new") == 0 &&
               WriteFile(folder.Path() + "/new/marker", "new") && IdentityAt(folder.Parent(), "App", app) == 0 &&
               folder.MoveIn("App", "old", app, keep) == 0;
    }
    // Clears every stopped folder found beside own (the one clearing
    // entry); toTrash moves an item to "Trash" in the parent, and the names
    // it took are noted. trashes: whether a Trash takes what owners do not
    // prove to be this user's.
    std::vector<ClearedItem> ClearAll(StRunFolder& own, int* others = nullptr, bool trashes = true)
    {
        mkdir(At("Trash").c_str(), 0700);
        std::vector<ClearedItem> all;
        StoppedRunClearing how;
        how.toTrash = [&](StRunFolder& folder, const std::string& name, const std::string&) {
            if (!trashes && !folder.OwnersProve())
                return ENOTSUP;
            const std::string to = "Trash/" + std::to_string(fTrashed.size() + 1);
            const int err = RenameNoReplace(folder.Get(), name.c_str(), folder.Parent(), to.c_str());
            if (err == 0)
                fTrashed.push_back(ReadFile(At(to + "/marker")));
            return err;
        };
        how.cleared = [&](const StRunFolder&, const std::vector<ClearedItem>& done) {
            all.insert(all.end(), done.begin(), done.end());
        };
        const StoppedRunsCleared cleared = ClearStoppedRuns(own.Parent(), &own, how);
        if (others)
            *others = cleared.others;
        return all;
    }

    // Clears every stopped folder beside a run folder of the test's own
    // (ClearAll) in a child that strace traces for calls (its trace=
    // expression), the run folder removed after: the calls strace saw, by
    // the text each line begins with (the call's name and its parenthesis),
    // counted in calls; false when the clearing did not end well (ok, when
    // given, judges what it did).
    bool ClearTraced(const std::string& traced, std::map<std::string, int>& calls,
                     const std::function<bool(const std::vector<ClearedItem>&)>& ok = nullptr)
    {
        const int status = test::RunTraced(
            fTemp, "strace",
            [&] {
                StRunFolder own;
                if (own.Make(fDir.Get(), "App") != 0)
                    _exit(1);
                const std::vector<ClearedItem> done = ClearAll(own);
                _exit(own.Remove() == 0 && (!ok || ok(done)) ? 0 : 2);
            },
            {"-e", "trace=" + traced});
        const std::string trace = fTemp.ReadFile("trace");
        for (auto& [call, count] : calls)
            for (size_t at = trace.find(call); at != std::string::npos; at = trace.find(call, at + 1))
                ++count;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    static bool CanTrace() { return test::RunTool({"strace", "-qq", "-o", "/dev/null", "true"}).status == 0; }

    std::string fParentPath;
    StFileDescriptor fDir;
    std::vector<std::string> fTrashed;  // the markers of what went to the Trash, in order
};

TEST_F(RunFolderTest, ItsFolderIsPrivateAndItsJournalLockedByTheRunAlone)
{
    StRunFolder folder;
    ASSERT_EQ(0, folder.Make(fDir.Get(), "App"));
    struct stat st;
    ASSERT_EQ(0, fstat(folder.Get(), &st));
    EXPECT_EQ(geteuid(), st.st_uid);
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_TRUE(folder.KeepsOwners());
    EXPECT_EQ(0u, folder.Name().rfind(kRunFolderPrefix, 0));
    EXPECT_EQ(std::string(kRunFolderPrefix).size() + 16, folder.Name().size());
    // A second open of the live journal, in this very process, is refused
    // its lock, and is known as this process's own.
    StFileDescriptor again(openat(folder.Get(), kJournalName, O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(again.IsValid());
    EXPECT_EQ(EAGAIN, LockJournal(again.Get()));
    EXPECT_TRUE(IsOwnLiveJournal(again.Get()));
    // Nothing but the journal: removed whole; with an item inside it stays.
    ASSERT_EQ(0, folder.BuildFolder("new"));
    EXPECT_EQ(ENOTEMPTY, folder.Remove());
    EXPECT_EQ(Sorted({"App", folder.Name()}), Listed());
    StRunFolder second;
    ASSERT_EQ(0, second.Make(fDir.Get(), "App"));
    ASSERT_EQ(0, second.Remove());
    EXPECT_FALSE(IsOwnLiveJournal(again.Get()));
}

// A umask that takes the owner's own bits (0277) still gives a run its
// folder at the first draw, and nothing is left after it.
TEST_F(RunFolderTest, AUmaskThatTakesTheOwnersBitsStillMakesOneFolder)
{
    const mode_t was = umask(0277);
    StRunFolder folder;
    const int made = folder.Make(fDir.Get(), "App");
    umask(was);
    ASSERT_EQ(0, made);
    EXPECT_EQ(Sorted({"App", folder.Name()}), Listed());
    ASSERT_EQ(0, folder.BuildFolder("new"));
    ASSERT_EQ(0, folder.Delete("new"));
    ASSERT_EQ(0, folder.Remove());
    EXPECT_EQ(Sorted({"App"}), Listed());
}

// Rules 1, 2, 4 and 6 on a stop after rename 1: the application back at
// its empty path, the copy deleted, an item no line names beside; an empty
// folder and an empty file no line names (a stop between an item's making
// and its line) go, and nothing is left of them beside.
TEST_F(RunFolderTest, AStoppedRunsFolderIsClearedByTheRules)
{
    ASSERT_TRUE(InStoppedRun([](StRunFolder& folder) {
        const int empty = openat(folder.Get(), "mark", O_WRONLY | O_CREAT | O_EXCL, 0600);
        return BuildAndHold(folder) && mkdirat(folder.Get(), "unnamed", 0700) == 0 &&
               mkdirat(folder.Get(), "unnamed/inside", 0700) == 0 && mkdirat(folder.Get(), "making", 0700) == 0 &&
               empty >= 0 && close(empty) == 0;
    }));
    EXPECT_FALSE(fTemp.ItemExists("App"));
    StRunFolder own;
    ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
    const std::vector<ClearedItem> cleared = ClearAll(own);
    EXPECT_EQ("old", ReadFile(At("App/marker")));
    EXPECT_TRUE(fTrashed.empty());
    std::vector<ClearRule> rules;
    for (const ClearedItem& item : cleared) {
        EXPECT_EQ(0, item.error) << item.name;
        rules.push_back(item.rule);
    }
    std::sort(rules.begin(), rules.end());
    EXPECT_EQ((std::vector<ClearRule>{ClearRule::kPutBack, ClearRule::kDeleteBuilt, ClearRule::kDeleteBuilt,
                                      ClearRule::kDeleteBuilt, ClearRule::kBeside, ClearRule::kRemove}),
              rules);
    EXPECT_EQ(Sorted({"App", "App.returned-1", "Trash", own.Name()}), Listed());
    EXPECT_TRUE(fTemp.ItemExists("App.returned-1/inside"));
}

// Rule 3 after rename 2 (the new bundle at the path): the application held
// goes to the Trash once, or beside when the journal says keep; the new
// bundle is never touched.
TEST_F(RunFolderTest, AHeldItemWhosePathIsTakenGoesToTheTrashOrBesideWhenKept)
{
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "keep" : "trash");
        ASSERT_TRUE(InStoppedRun([&](StRunFolder& folder) {
            return BuildAndHold(folder, keep) && folder.MoveOut("new", "App") == 0;
        }));
        StRunFolder own;
        ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
        ClearAll(own);
        EXPECT_EQ("new", ReadFile(At("App/marker")));
        if (keep) {
            EXPECT_TRUE(fTrashed.empty());
            EXPECT_EQ("old", ReadFile(At("App.returned-1/marker")));
        } else {
            EXPECT_EQ(std::vector<std::string>{"old"}, fTrashed);
        }
        ASSERT_EQ(0, own.Remove());
        fTrashed.clear();
        fTemp.RemoveTree(At("App"));
        fTemp.RemoveTree(At("Trash"));
        if (keep)
            ASSERT_EQ(0, rename(At("App.returned-1").c_str(), At("App").c_str()));
        else
            ASSERT_TRUE(fTemp.MakeFolder("App") && WriteFile(At("App/marker"), "old"));
        EXPECT_EQ(std::vector<std::string>{"App"}, Listed());
    }
}

// A live run's folder is never taken, whatever the lock road: one of
// another process while it lives, one of this process at all; a stopped
// run's is, once its maker is gone.
TEST_F(RunFolderTest, ALiveRunsFolderIsNeverTakenAndAStoppedOnesIs)
{
    test::StUserChild live({geteuid(), getegid(), {}}, [&] {
        // Lives until the child ends (it never runs its destructors).
        static StRunFolder folder;
        return folder.Make(fDir.Get(), "App") == 0 && folder.BuildFolder("new") == 0 ? 0 : 1;
    });
    ASSERT_EQ(0, live.Result());
    StRunFolder ownLive;
    ASSERT_EQ(0, ownLive.Make(fDir.Get(), "App"));
    ASSERT_EQ(0, ownLive.BuildFolder("new"));
    StRunFolder own;
    ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
    int others = 0;
    EXPECT_TRUE(StoppedNames(own, &others).empty());
    EXPECT_EQ(2, others);
    live.Finish();
    const std::vector<std::string> found = StoppedNames(own, &others);
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(1, others);
    EXPECT_NE(ownLive.Name(), found[0]);
    EXPECT_TRUE(fTemp.ItemExists(ownLive.Name() + "/new"));
}

// Another user's stopped folder is never taken, whatever its journal says.
TEST_F(RunFolderTest, AnotherUsersStoppedFolderIsNeverTaken)
{
    ASSERT_TRUE(InStoppedRun([](StRunFolder& folder) { return BuildAndHold(folder); }));
    StRunFolder own;
    ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
    const std::vector<std::string> found = StoppedNames(own);
    ASSERT_EQ(1u, found.size());
    const std::string name = found[0];
    ASSERT_EQ(0, chown(At(name).c_str(), kOther, kOther));
    ASSERT_EQ(0, chown(At(name + "/" + kJournalName).c_str(), kOther, kOther));
    int others = 0;
    EXPECT_TRUE(StoppedNames(own, &others).empty());
    EXPECT_EQ(1, others);
    EXPECT_TRUE(fTemp.ItemExists(name + "/old/marker"));
    EXPECT_FALSE(fTemp.ItemExists("App"));
}

// A neighbour renames the application away and puts an item of theirs at
// its name between the look and the move in: what arrived was never held,
// and goes back beside untouched; the application stays where they put it.
TEST_F(RunFolderTest, AnItemSwappedInBeforeTheMoveInGoesBackBesideUntouched)
{
    StRunFolder folder;
    ASSERT_EQ(0, folder.Make(fDir.Get(), "App"));
    ItemIdentity app;
    ASSERT_EQ(0, IdentityAt(fDir.Get(), "App", app));
    struct Swap {
        std::string app;
        std::string moved;
    } swap{At("App"), At("Moved")};
    FaultSeam::ArmCall(
        FaultOperation::kRename, 1,
        [](void* data) {
            auto* s = static_cast<Swap*>(data);
            rename(s->app.c_str(), s->moved.c_str());
            mkdir(s->app.c_str(), 0755);
            WriteFile(s->app + "/marker", "theirs");
        },
        &swap);
    std::string returned;
    EXPECT_EQ(ESTALE, folder.MoveIn("App", "old", app, false, &returned));
    EXPECT_EQ("App.returned-1", returned);
    EXPECT_EQ("theirs", ReadFile(At("App.returned-1/marker")));
    EXPECT_EQ("old", ReadFile(At("Moved/marker")));
    EXPECT_EQ(0, folder.Remove());
    EXPECT_EQ(Sorted({"App.returned-1", "Moved"}), Listed());
}

// A neighbour may rename the folder within the parent and put a folder of
// their own at its first name: the run's folder is still removed, found
// through its descriptor; theirs stays.
TEST_F(RunFolderTest, AFolderRenamedWithinItsParentIsRemovedUnderItsNewName)
{
    for (const bool otherAtItsName : {false, true}) {
        SCOPED_TRACE(otherAtItsName ? "another folder at its name" : "its name free");
        StRunFolder folder;
        ASSERT_EQ(0, folder.Make(fDir.Get(), "App"));
        const std::string made = folder.Name();
        ASSERT_EQ(0, renameat(fDir.Get(), made.c_str(), fDir.Get(), "Renamed"));
        if (otherAtItsName) {
            ASSERT_EQ(0, mkdirat(fDir.Get(), made.c_str(), 0700));
        }
        EXPECT_EQ("Renamed", folder.CurrentName());
        EXPECT_EQ(0, folder.Remove());
        EXPECT_EQ(otherAtItsName ? Sorted({"App", made}) : Sorted({"App"}), Listed());
        unlinkat(fDir.Get(), made.c_str(), AT_REMOVEDIR);
    }
}

// A run that moved on to another item of the parent (a content copy, item
// by item) and stopped: its held item goes back to its own path, not the
// first target's.
TEST_F(RunFolderTest, ARetargetedRunsHeldItemGoesBackToItsOwnPath)
{
    ASSERT_EQ(0, mkdir(At("Other").c_str(), 0755));
    ASSERT_TRUE(WriteFile(At("Other/marker"), "other"));
    ASSERT_TRUE(InStoppedRun([](StRunFolder& folder) {
        ItemIdentity other;
        return folder.Retarget("Other") == 0 && IdentityAt(folder.Parent(), "Other", other) == 0 &&
               folder.MoveIn("Other", "old", other, false) == 0;
    }));
    EXPECT_FALSE(fTemp.ItemExists("Other"));
    StRunFolder own;
    ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
    ClearAll(own);
    EXPECT_EQ("other", ReadFile(At("Other/marker")));
    EXPECT_EQ("old", ReadFile(At("App/marker")));
    EXPECT_TRUE(fTrashed.empty());
    ASSERT_EQ(0, own.Remove());
    EXPECT_EQ(Sorted({"App", "Other", "Trash"}), Listed());
}

// A journal's lines name items in the parent only by names an entry can
// bear: a target "..%00" (a NUL after "..", where the kernel ends the name)
// is no line, so the mode a stopped run's journal says it changed is never
// put back on the folder above the parent, which it names by identity.
TEST_F(RunFolderTest, AJournalsNameNeverLeadsAClearingOutOfTheParent)
{
    ASSERT_EQ(0, mkdir(fTemp.Path("outer").c_str(), 0755));
    ASSERT_EQ(0, chmod(fTemp.Path("outer").c_str(), 0755));
    ASSERT_EQ(0, mkdir(fTemp.Path("outer/parent").c_str(), 0755));
    OpenParent(fTemp.Path("outer/parent"));
    ItemIdentity outer;
    ASSERT_EQ(0, IdentityAt(AT_FDCWD, fTemp.Path("outer").c_str(), outer));
    ASSERT_TRUE(InStoppedRun([&](StRunFolder& folder) {
        const std::string planted = JournalLineText({JournalAct::kTarget, std::string("..\0", 3), {}, false, 0}) +
                                    JournalLineText({JournalAct::kMode, "x", outer, false, 0555});
        StFileDescriptor journal(open((folder.Path() + "/" + kJournalName).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        return journal.IsValid() &&
               write(journal.Get(), planted.data(), planted.size()) == static_cast<ssize_t>(planted.size());
    }));
    StRunFolder own;
    ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
    for (const ClearedItem& item : ClearAll(own))
        EXPECT_NE(ClearRule::kModeBack, item.rule) << item.took;
    struct stat st;
    ASSERT_EQ(0, stat(fTemp.Path("outer").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    ASSERT_EQ(0, own.Remove());
    EXPECT_EQ(Sorted({"App", "Trash"}), Listed());
}

// What the run built is deleted by its identity only: a neighbour's file
// that the exchange brought in at the built link's name (swapped in at the
// target after the look) goes beside, never deleted; an item made but not
// yet journaled (a stop between the two) goes beside too.
TEST_F(RunFolderTest, OnlyWhatTheJournalNamesIsDeletedAndAnythingElseGoesBeside)
{
    ASSERT_TRUE(WriteFile(At("T"), "root's"));
    ASSERT_TRUE(InStoppedRun([&](StRunFolder& folder) {
        ItemIdentity held;
        return folder.Retarget("T") == 0 && symlinkat("elsewhere", folder.Get(), "new") == 0 &&
               folder.NoteBuilt("new") == 0 && IdentityAt(folder.Parent(), "T", held) == 0 &&
               folder.NoteExchange("new", held) == 0 &&
               // A neighbour swaps their file in at T after the look.
               renameat(folder.Parent(), "T", folder.Parent(), "T.root") == 0 && WriteFile(At("T"), "member's") &&
               ExchangeInOneStep(folder.Get(), "new", folder.Parent(), "T") == 0 &&
               symlinkat("elsewhere", folder.Get(), "unjournaled") == 0;
    }));
    StRunFolder own;
    ASSERT_EQ(0, own.Make(fDir.Get(), "T"));
    const std::vector<ClearedItem> cleared = ClearAll(own);
    for (const ClearedItem& item : cleared)
        EXPECT_NE(ClearRule::kDeleteBuilt, item.rule) << item.name;
    EXPECT_EQ("member's", ReadFile(At("T.returned-1")));
    char link[64] = {};
    EXPECT_EQ(9, readlink(At("T.returned-2").c_str(), link, sizeof(link) - 1));
    EXPECT_EQ("root's", ReadFile(At("T.root")));
    ASSERT_EQ(0, own.Remove());
    EXPECT_EQ(Sorted({"App", "T", "T.returned-1", "T.returned-2", "T.root", "Trash"}), Listed());
}

// A stop right after the folder's making leaves it without a journal:
// empty, it goes with any clearing by rmdir alone; with anything in it, it
// stays.
TEST_F(RunFolderTest, AFolderWithoutAJournalGoesOnlyWhenEmpty)
{
    const std::string empty = std::string(kRunFolderPrefix) + "0000000000000000";
    const std::string full = std::string(kRunFolderPrefix) + "1111111111111111";
    for (const std::string& name : {empty, full})
        ASSERT_EQ(0, mkdir(At(name).c_str(), 0700));
    ASSERT_TRUE(WriteFile(At(full + "/item"), "kept"));
    StRunFolder own;
    ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
    int others = 0;
    EXPECT_TRUE(StoppedNames(own, &others).empty());
    EXPECT_EQ(1, others);
    EXPECT_EQ(Sorted({"App", full, own.Name()}), Listed());
    ASSERT_EQ(0, own.Remove());
}

// Moves the run folder just made away and puts a neighbour's folder at its
// name, between the making and the opening, as a member of the parent's
// group may.
struct Swap {
    int parent;
    std::string forged;
    std::string at;  // the name it took
};
void SwapInForged(void* data)
{
    Swap& swap = *static_cast<Swap*>(data);
    for (const std::string& name : FolderEntries(swap.parent)) {
        if (name.rfind(kRunFolderPrefix, 0) != 0)
            continue;
        swap.at = name;
        renameat(swap.parent, name.c_str(), swap.parent, "moved-away");
        renameat(swap.parent, swap.forged.c_str(), swap.parent, name.c_str());
        return;
    }
}

// A member swaps a folder of theirs in at the name of root's new run
// folder: the run never takes it for its own (nor the mount for one that
// keeps no owners), makes another, and a forged journal of the member's
// grants nothing.
TEST_F(RunFolderTest, AFolderSwappedInAtTheMakingIsNeverTakenForTheRunsOwn)
{
    ASSERT_EQ(0, chmod(fTemp.Path().c_str(), 01777));
    for (const mode_t mode : {mode_t(0777), mode_t(0700)}) {
        SCOPED_TRACE(mode);
        // The member's empty folder.
        ASSERT_EQ(0, mkdir(At("forged").c_str(), mode));
        ASSERT_EQ(0, chmod(At("forged").c_str(), mode));
        ASSERT_EQ(0, chown(At("forged").c_str(), kOther, kOther));
        Swap swap{fDir.Get(), "forged", {}};
        FaultSeam::ArmCall(FaultOperation::kCreate, 2, SwapInForged, &swap);
        StRunFolder own;
        ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
        ASSERT_FALSE(swap.at.empty());
        EXPECT_NE(swap.at, own.Name());
        struct stat st;
        ASSERT_EQ(0, fstat(own.Get(), &st));
        EXPECT_EQ(geteuid(), st.st_uid);
        EXPECT_EQ(0700u, st.st_mode & 0777);
        EXPECT_TRUE(own.KeepsOwners());
        // The member's folder is left as it was: empty, no journal of root's.
        EXPECT_TRUE(fTemp.List(swap.at).empty());
        // Root's folder the member moved away stays, empty, root's.
        EXPECT_TRUE(fTemp.ItemExists("moved-away"));

        // Now the member plants an item and a journal that claims it as
        // held from the victim's path, empty as rule 1 would want it: root
        // does not take the folder, and nothing comes to that path.
        ASSERT_EQ(0, mkdir(At(swap.at + "/old").c_str(), 0700));
        ASSERT_EQ(0, chown(At(swap.at + "/old").c_str(), kOther, kOther));
        ItemIdentity held;
        ASSERT_EQ(0, IdentityAt(fDir.Get(), (swap.at + "/old").c_str(), held));
        const std::string journal = At(swap.at + "/" + kJournalName);
        ASSERT_TRUE(WriteFile(journal, JournalLineText({JournalAct::kTarget, "victim", {}, false, 0}) +
                                           JournalLineText({JournalAct::kHeld, "old", held, false, 0})));
        ASSERT_EQ(0, chown(journal.c_str(), kOther, kOther));
        int others = 0;
        EXPECT_TRUE(StoppedNames(own, &others).empty());
        EXPECT_EQ(1, others);
        EXPECT_FALSE(fTemp.ItemExists("victim"));
        EXPECT_TRUE(fTemp.ItemExists(swap.at + "/old"));
        ASSERT_EQ(0, own.Remove());
        fTemp.RemoveTree(At(swap.at));
        fTemp.RemoveTree(At("moved-away"));
    }
}

// On a real FUSE exFAT mount, remounted between the stop and the rerun
// (new device and inode numbers): names stand in, and the journal says
// which name holds what, so the copy of the new bundle is never taken for
// the application held.
TEST_F(RunFolderTest, OnExFATAfterARemountNamesSayWhatEachItemIs)
{
    test::StFuseImage mount(fTemp.Path(), "exfat", test::StFuseImage::Kind::kExfat);
    if (!mount.IsMounted())
        GTEST_SKIP() << mount.WhyNot();
    OpenParent(mount.Path());
    struct Case {
        const char* name;
        int renames;  // done before the stop
        const char* atPath;  // the marker at App after the clearing
        std::vector<std::string> trashed;
    };
    const Case cases[] = {
        {"stop after rename 1", 1, "old", {}},
        {"stop after rename 2", 2, "new", {"old"}},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        ASSERT_TRUE(InStoppedRun([&](StRunFolder& folder) {
            return BuildAndHold(folder) && (one.renames < 2 || folder.MoveOut("new", "App") == 0);
        }));
        fDir.Reset();
        ASSERT_TRUE(mount.Remount());
        fDir.Reset(open(mount.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(fDir.IsValid());
        StRunFolder own;
        ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
        EXPECT_FALSE(own.KeepsOwners());
        // The rerun's own copy of the new bundle, built before the clearing.
        ASSERT_EQ(0, own.BuildFolder("new"));
        ASSERT_TRUE(WriteFile(own.Path() + "/new/marker", "rerun's"));
        ClearAll(own);
        EXPECT_EQ(one.atPath, ReadFile(At("App/marker")));
        EXPECT_EQ(one.trashed, fTrashed);
        EXPECT_EQ("rerun's", ReadFile(own.Path() + "/new/marker"));
        EXPECT_EQ(Sorted({"App", "Trash", own.Name()}), Listed());
        ASSERT_EQ(0, own.Delete("new"));
        ASSERT_EQ(0, own.Remove());
        fTrashed.clear();
        test::TempFolder::RemoveTree(At("Trash"));
        test::TempFolder::RemoveTree(At("App"));
        ASSERT_EQ(0, mkdir(At("App").c_str(), 0755));
        ASSERT_TRUE(WriteFile(At("App/marker"), "old"));
    }
}

// A neighbour's clearing beside, as any copy or Trash move there makes one
// (the folder's lock free, no folder of its own yet): what the parent held
// as it began, and what it cleared.
struct ClearingBeside {
    int parent;
    std::vector<std::string> found;
    StoppedRunsCleared cleared;
};
void ClearBeside(void* data)
{
    ClearingBeside& clearing = *static_cast<ClearingBeside*>(data);
    clearing.found = FolderEntries(clearing.parent);
    std::sort(clearing.found.begin(), clearing.found.end());
    clearing.cleared = ClearStoppedRuns(clearing.parent, nullptr, StoppedRunClearing());
}

// On a mount that makes no unnamed files (FUSE exFAT) the journal is made
// at its name, then locked. A neighbour's clearing lands in that gap: it
// finds the run's folder with a journal whose locks it can take, and clears
// it as a stopped run's. The run then finds its journal gone from its name
// and draws again: the folder it gives holds its journal at its name,
// locked, and the clearing took nothing but that first folder.
TEST_F(RunFolderTest, OnAMountWithoutUnnamedFilesAClearingBeforeTheJournalsLockMakesTheRunDrawAgain)
{
    test::StFuseImage mount(fTemp.Path(), "exfat", test::StFuseImage::Kind::kExfat);
    if (!mount.IsMounted())
        GTEST_SKIP() << mount.WhyNot();
    OpenParent(mount.Path());
    {
        StFileDescriptor unnamed(openat(fDir.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        ASSERT_FALSE(unnamed.IsValid()) << "the mount makes unnamed files";
    }
    ClearingBeside clearing{fDir.Get(), {}, {}};
    FaultSeam::ArmCall(FaultOperation::kJournalLock, 1, ClearBeside, &clearing);
    StRunFolder own;
    ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
    ASSERT_FALSE(FaultSeam::IsArmed(FaultOperation::kJournalLock)) << "no clearing came";
    ASSERT_EQ(2u, clearing.found.size());
    const std::string first = clearing.found[0] == "App" ? clearing.found[1] : clearing.found[0];
    EXPECT_EQ(0u, first.rfind(kRunFolderPrefix, 0)) << first;
    EXPECT_EQ(1, clearing.cleared.cleared);
    EXPECT_NE(first, own.Name());
    EXPECT_EQ(Sorted({"App", own.Name()}), Listed());
    EXPECT_EQ("old", ReadFile(At("App/marker")));
    EXPECT_EQ(std::vector<std::string>{kJournalName}, FolderEntries(own.Get()));
    StFileDescriptor journal(openat(own.Get(), kJournalName, O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(journal.IsValid());
    EXPECT_EQ(EAGAIN, LockJournal(journal.Get()));
    journal.Reset();
    ASSERT_EQ(0, own.Remove());
    EXPECT_EQ(Sorted({"App"}), Listed());
    fDir.Reset();  // the mount is not busy at its unmount
}

// What a look at the journals at their names found: each run folder's
// journal in parent whose locks another open file could take.
struct JournalsFree {
    int parent;
    std::vector<std::string> free;
};
void LookForFreeJournals(void* data)
{
    JournalsFree& look = *static_cast<JournalsFree*>(data);
    for (const std::string& name : FolderEntries(look.parent)) {
        StFileDescriptor journal(
            openat(look.parent, (name + "/" + kJournalName).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (journal.IsValid() && LockJournal(journal.Get()) == 0)
            look.free.push_back(name);
    }
}

// The same gap seen from the clearing's side: the run that makes its
// journal at its name may lock it at any moment. A clearing removing a
// stopped run's journal has taken its name away before it lets go of its
// locks: had it let go first, such a run could lock the journal right then,
// find it at its name, and go on in a folder the clearing removes.
TEST_F(RunFolderTest, AClearingLetsGoOfAStoppedJournalOnlyOnceItsNameIsGone)
{
    test::StUserChild stopped({geteuid(), getegid(), {}}, [&] {
        static StRunFolder folder;  // never closed: left as a stopped run leaves it
        return folder.Make(fDir.Get(), "App") == 0 ? 0 : 1;
    });
    ASSERT_EQ(0, stopped.Result());
    stopped.Finish();
    StRunFolder own;
    ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
    JournalsFree look{fDir.Get(), {}};
    FaultSeam::ArmCall(FaultOperation::kJournalRemove, 1, LookForFreeJournals, &look);
    EXPECT_EQ(1, ClearStoppedRuns(fDir.Get(), &own, StoppedRunClearing()).cleared);
    ASSERT_FALSE(FaultSeam::IsArmed(FaultOperation::kJournalRemove)) << "no journal was removed";
    EXPECT_EQ(std::vector<std::string>{}, look.free);
    EXPECT_EQ(Sorted({"App", own.Name()}), Listed());
}

// A user's own read-only application, given its write bit for a move
// across folders, and a stop before the bit is taken back: the clearing
// takes back what the run added wherever the run left the item (still at
// its path, beside under a free name, or held inside and put back).
TEST_F(RunFolderTest, AModeAStopLeftChangedIsPutBackWhereverTheRunLeftTheItem)
{
    const test::UserIds user = test::NobodyUser();
    if (const std::string why = WhyNoOtherUser(user); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(0, chown(fTemp.Path().c_str(), user.uid, user.gid));
    ASSERT_EQ(0, chown(At("App").c_str(), user.uid, user.gid));
    ASSERT_EQ(0, chmod(At("App").c_str(), 0555));
    const struct Case {
        const char* what;
        const char* at;  // where the stop leaves the application
        bool heldInside;
    } cases[] = {
        {"at its path, before it moves", "App", false},
        {"beside under a free name", "App.returned-1", false},
        {"held inside", "", true},
    };
    auto modeOf = [&](const std::string& name) {
        struct stat st;
        return lstat(At(name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(InStoppedRun(
            [&](StRunFolder& folder) {
                ItemIdentity app;
                if (IdentityAt(folder.Parent(), "App", app) != 0 || (c.heldInside && folder.NoteHeld("old", app, false) != 0))
                    return false;
                StWritableForMove writable(folder, folder.Parent(), "App", "old", &app);
                const int moved = c.heldInside ? renameat(folder.Parent(), "App", folder.Get(), "old")
                                  : std::string(c.at) != "App" ? renameat(folder.Parent(), "App", folder.Parent(), c.at)
                                                               : 0;
                // Stopped while the change is in force.
                _exit(moved == 0 ? 0 : 1);
            },
            &user));
        const std::string at = c.heldInside ? "App" : c.at;
        if (!c.heldInside) {
            ASSERT_EQ(0755u, modeOf(at));
        }
        test::StUserChild next(user, [&] {
            StRunFolder own;
            if (own.Make(fDir.Get(), "App") != 0)
                return 1;
            bool failed = false;
            ForEachStoppedRunFolder(own, nullptr, [&](StRunFolder& stopped) {
                for (const ClearedItem& item : ClearStoppedRunFolder(stopped, false, nullptr))
                    failed = failed || item.error != 0;
            });
            if (failed)
                return 2;
            return own.Remove() == 0 ? 0 : 3;
        });
        ASSERT_EQ(0, next.Result());
        EXPECT_EQ(0555u, modeOf(at));
        EXPECT_EQ("old", ReadFile(At(at + "/marker")));
        EXPECT_EQ(Sorted({at}), Listed());
        if (at != "App") {
            ASSERT_EQ(0, rename(At(at).c_str(), At("App").c_str()));
        }
    }
}

// On a mount that keeps no owners every run folder shows the mount's owner,
// so a stopped run of another user's is cleared too: its application goes
// back to its empty path; one whose path is taken goes beside, never into
// this user's Trash.
TEST_F(RunFolderTest, OnAMountThatKeepsNoOwnersAnotherUsersHeldItemNeverGoesToThisUsersTrash)
{
    const test::UserIds user = test::NobodyUser();
    if (const std::string why = WhyNoOtherUser(user); !why.empty())
        GTEST_SKIP() << why;
    test::StFuseImage mount(fTemp.Path(), "exfat", test::StFuseImage::Kind::kExfat,
                            "uid=" + std::to_string(user.uid) + ",gid=" + std::to_string(user.gid) + ",umask=0000");
    if (!mount.IsMounted())
        GTEST_SKIP() << mount.WhyNot();
    OpenParent(mount.Path());
    for (const int renames : {1, 2}) {
        SCOPED_TRACE(renames);
        ASSERT_TRUE(InStoppedRun(
            [&](StRunFolder& folder) {
                return BuildAndHold(folder) && (renames < 2 || folder.MoveOut("new", "App") == 0);
            },
            &user));
        StRunFolder own;
        ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
        ASSERT_FALSE(own.KeepsOwners());
        ClearAll(own);
        EXPECT_TRUE(fTrashed.empty());
        if (renames == 1) {
            EXPECT_EQ("old", ReadFile(At("App/marker")));
            EXPECT_EQ(Sorted({"App", "Trash", own.Name()}), Listed());
        } else {
            EXPECT_EQ("new", ReadFile(At("App/marker")));
            EXPECT_EQ("old", ReadFile(At("App.returned-1/marker")));
            EXPECT_EQ(Sorted({"App", "App.returned-1", "Trash", own.Name()}), Listed());
            test::TempFolder::RemoveTree(At("App"));
            ASSERT_EQ(0, rename(At("App.returned-1").c_str(), At("App").c_str()));
        }
        ASSERT_EQ(0, own.Remove());
    }
}

// On a FUSE mount that keeps owners (bindfs), mounted again between the
// stop and the rerun under another device number (the second mount is made
// while the first still holds its number, which other mounts may take
// later): the inodes stay, and the journal still knows each item, so the
// application goes back to its path and the copy is deleted.
TEST_F(RunFolderTest, AMountThatComesBackUnderAnotherDeviceNumberKeepsTheJournalsWord)
{
    ASSERT_TRUE(fTemp.MakeFolder("source"));
    ItemIdentity before, after;
    auto first = std::make_unique<test::StBindfs>(fTemp.Path("source"), fTemp.Path("first"));
    if (!first->IsMounted())
        GTEST_SKIP() << first->WhyNot();
    OpenParent(first->Path());
    ASSERT_TRUE(InStoppedRun([](StRunFolder& folder) { return BuildAndHold(folder); }));
    ASSERT_EQ(0, IdentityOfOpenItem(fDir.Get(), before));
    fDir.Reset();
    test::StBindfs again(fTemp.Path("source"), fTemp.Path("again"));
    ASSERT_TRUE(again.IsMounted());
    first.reset();
    fParentPath = again.Path();
    fDir.Reset(open(again.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fDir.IsValid());
    ASSERT_EQ(0, IdentityOfOpenItem(fDir.Get(), after));
    ASSERT_NE(before.device, after.device);
    StRunFolder own;
    ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
    ASSERT_TRUE(own.KeepsOwners());
    const std::vector<ClearedItem> cleared = ClearAll(own);
    for (const ClearedItem& item : cleared)
        EXPECT_EQ(0, item.error) << item.name;
    EXPECT_EQ("old", ReadFile(At("App/marker")));
    EXPECT_TRUE(fTrashed.empty());
    ASSERT_EQ(0, own.Remove());
    EXPECT_EQ(Sorted({"App", "Trash"}), Listed());
}

// The check that renames keep a folder's content runs only where it can
// matter (a mount that keeps no owners), and reads an I/O error as one.
TEST_F(RunFolderTest, TheRenameProbeRunsOnlyWhereOwnersAreNotKeptAndReportsAnIOError)
{
    StRunFolder local;
    ASSERT_EQ(0, local.Make(fDir.Get(), "App"));
    FaultSeam::Arm(FaultOperation::kList, 1, EIO);
    bool keeps = false;
    EXPECT_EQ(0, local.RenamesKeepFolderContent(keeps));
    EXPECT_TRUE(keeps);
    EXPECT_TRUE(FaultSeam::IsArmed(FaultOperation::kList));  // nothing listed
    FaultSeam::DisarmAll();
    ASSERT_EQ(0, local.Remove());

    test::StFuseImage mount(fTemp.Path(), "exfat", test::StFuseImage::Kind::kExfat);
    if (!mount.IsMounted())
        GTEST_SKIP() << mount.WhyNot();
    StFileDescriptor dir(open(mount.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    StRunFolder folder;
    ASSERT_EQ(0, folder.Make(dir.Get(), "App"));
    ASSERT_FALSE(folder.KeepsOwners());
    keeps = false;
    ASSERT_EQ(0, folder.RenamesKeepFolderContent(keeps));
    EXPECT_TRUE(keeps);  // exFAT's renames keep a folder's content
    // The probe's listing fails with EIO: that error, never "loses content".
    FaultSeam::Arm(FaultOperation::kList, 1, EIO);
    keeps = true;
    EXPECT_EQ(EIO, folder.RenamesKeepFolderContent(keeps));
    EXPECT_TRUE(keeps);
    FaultSeam::DisarmAll();
    // The probe leaves nothing behind.
    EXPECT_EQ(0, folder.Remove());
}

// A view that shows every item as one user's (bindfs --force-user) keeps
// modes, yet whoever may write it may plant a folder that shows as root's
// own: there the folder's owner proves nothing. A planted journal's mode
// line changes no mode, and a held item no Trash takes by a rename goes
// beside, never left for a later run.
TEST_F(RunFolderTest, AViewThatShowsEveryItemAsOneUsersProvesNothingByItsOwners)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, whose items the view shows as another user's";
    ASSERT_TRUE(fTemp.MakeFolder("source"));
    test::StBindfs view(fTemp.Path("source"), fTemp.Path("view"), {"--force-user=65534", "--force-group=65534"});
    if (!view.IsMounted())
        GTEST_SKIP() << view.WhyNot();
    OpenParent(view.Path());
    ASSERT_TRUE(fTemp.MakeFolder("view/App.old"));
    ASSERT_TRUE(WriteFile(At("App.old/marker"), "planted"));
    ASSERT_EQ(0, chmod(At("App").c_str(), 0755));
    ItemIdentity app;
    ASSERT_EQ(0, IdentityAt(fDir.Get(), "App", app));
    ASSERT_TRUE(InStoppedRun([&](StRunFolder& folder) {
        ItemIdentity held;
        return IdentityAt(fDir.Get(), "App.old", held) == 0 && folder.MoveIn("App.old", "old", held, false) == 0 &&
               folder.NoteMode("App", app, 0555) == 0;
    }));
    StRunFolder own;
    ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
    ASSERT_TRUE(own.KeepsOwners());
    ASSERT_FALSE(own.OwnersProve());
    for (const ClearedItem& item : ClearAll(own, nullptr, false))
        EXPECT_EQ(0, item.error) << item.name;
    struct stat st;
    ASSERT_EQ(0, stat(At("App").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    EXPECT_TRUE(fTrashed.empty());
    EXPECT_EQ("planted", ReadFile(At("App.returned-1/marker")));
    ASSERT_EQ(0, own.Remove());
}

// The owners a FUSE view or an idmapped mount shows are a program's or a
// mapping's word, whichever user they name: on a plain bindfs view, on one
// that shows every item as this very user's, and on an idmapped mount that
// shows root's items as root's, the run folder made there, and a stopped
// one it takes over, prove nothing by their owners, while a folder made in
// the same folder reached directly does.
TEST_F(RunFolderTest, TheOwnersAViewOrAMappingShowsProveNothingWhateverUserTheyName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount";
    ASSERT_TRUE(fTemp.MakeFolder("source"));
    // Checks the run folders made through the view at path.
    auto check = [&](const std::string& path) {
        StFileDescriptor dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(dir.IsValid());
        const pid_t child = fork();
        if (child == 0) {
            StRunFolder stopped;
            _exit(stopped.Make(dir.Get(), "App") == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        StRunFolder own;
        ASSERT_EQ(0, own.Make(dir.Get(), "App"));
        EXPECT_TRUE(own.KeepsOwners());
        EXPECT_EQ(geteuid(), own.Owner());
        EXPECT_FALSE(own.OwnersProve());
        std::vector<bool> proved;
        ForEachStoppedRunFolder(own, nullptr, [&](StRunFolder& stopped) {
            proved.push_back(stopped.OwnersProve());
            ClearStoppedRunFolder(stopped, false, nullptr);
        });
        EXPECT_EQ(std::vector<bool>{false}, proved);
        ASSERT_EQ(0, own.Remove());
        EXPECT_TRUE(FolderEntries(dir.Get()).empty());
    };
    StFileDescriptor source(open(fTemp.Path("source").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(source.IsValid());
    StRunFolder direct;
    ASSERT_EQ(0, direct.Make(source.Get(), "App"));
    EXPECT_TRUE(direct.OwnersProve());
    ASSERT_EQ(0, direct.Remove());
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--force-user=" + std::to_string(geteuid())}}) {
        SCOPED_TRACE("bindfs " + testing::PrintToString(options));
        test::StBindfs view(fTemp.Path("source"), fTemp.Path("view"), options);
        if (!view.IsMounted())
            GTEST_SKIP() << view.WhyNot();
        check(view.Path());
    }
    SCOPED_TRACE("idmapped");
    test::StIdmappedMount mapped(fTemp.Path("source"), fTemp.Path("mapped"), "0 0 1\n");
    if (!mapped.IsMounted())
        GTEST_SKIP() << "no idmapped mount here: " << std::strerror(mapped.GetError());
    check(fTemp.Path("mapped"));
}

// Rule 2 on a view that shows every item as one user's (bindfs
// --force-user): the empty folder and the empty mark a stopped run of
// root's was making there, before the lines that name them, show that
// user, as the run folder made there does, and go by rmdir and unlink:
// nothing is left beside.
TEST_F(RunFolderTest, OnAViewThatShowsEveryItemAsOneUsersAStoppedRunsEmptyItemsGo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, whose items the view shows as another user's";
    const test::UserIds shown = test::NobodyUser();
    ASSERT_TRUE(fTemp.MakeFolder("source"));
    test::StBindfs view(fTemp.Path("source"), fTemp.Path("view"), {"--force-user=" + std::to_string(shown.uid)});
    if (!view.IsMounted())
        GTEST_SKIP() << view.WhyNot();
    OpenParent(view.Path());
    ASSERT_TRUE(InStoppedRun([](StRunFolder& folder) {
        const int mark = openat(folder.Get(), "mark", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return mark >= 0 && close(mark) == 0 && mkdirat(folder.Get(), "new", 0700) == 0;
    }));
    StRunFolder own;
    ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
    ASSERT_EQ(shown.uid, own.Owner());
    std::vector<std::string> deleted;
    for (const ClearedItem& item : ClearAll(own)) {
        EXPECT_EQ(0, item.error) << item.name;
        if (item.rule == ClearRule::kDeleteBuilt)
            deleted.push_back(item.name);
    }
    EXPECT_EQ(Sorted({"mark", "new"}), Sorted(deleted));
    ASSERT_EQ(0, own.Remove());
    EXPECT_EQ(Sorted({"App", "Trash"}), Listed());
}

// A folder whose parent took the set-group-id bit (and its group) after a
// run stopped there: the run folder made next bears the bit, the stopped
// one does not, and both are this user's private folders: the stopped run
// is still cleared, its application back at its empty path.
TEST_F(RunFolderTest, AStoppedRunIsFoundAfterItsParentTakesTheSetGroupIdBit)
{
    ASSERT_TRUE(InStoppedRun([](StRunFolder& folder) { return BuildAndHold(folder); }));
    ASSERT_FALSE(fTemp.ItemExists("App"));
    ASSERT_EQ(0, fchmod(fDir.Get(), 02755));
    StRunFolder own;
    ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
    ASSERT_NE(0u, own.Mode() & S_ISGID);
    int others = -1;
    ClearAll(own, &others);
    EXPECT_EQ(0, others);
    EXPECT_EQ("old", ReadFile(At("App/marker")));
    ASSERT_EQ(0, own.Remove());
    EXPECT_EQ(Sorted({"App", "Trash"}), Listed());
}

// While another holds the folder's lock (a live update between its two
// renames), no clearing acts there: a copy beside neither puts a stopped
// run's application back at its empty path nor anything else. Once the lock
// is free, the next one does.
TEST_F(RunFolderTest, NothingIsClearedWhileAnotherHoldsTheFoldersLock)
{
    ASSERT_TRUE(InStoppedRun([](StRunFolder& folder) { return BuildAndHold(folder); }));
    ASSERT_TRUE(fTemp.MakeFolder("Source"));
    FolderCopyOptions replace;
    replace.replace = true;
    {
        StFolderLock live;
        ASSERT_EQ(0, live.TryLock(fParentPath.c_str()));
        EXPECT_EQ(0, CopyFolderInto(fTemp.Path("Source").c_str(), fParentPath.c_str(), "Other", replace).error);
        EXPECT_FALSE(fTemp.ItemExists("App"));
    }
    EXPECT_EQ(0, CopyFolderInto(fTemp.Path("Source").c_str(), fParentPath.c_str(), "Other", replace).error);
    EXPECT_EQ("old", ReadFile(At("App/marker")));
}

// What the journal's locks keep out through FUSE views of one folder
// (bindfs), measured: through one view the kernel's own lock serves, and
// with lock forwarding bindfs applies every forwarded byte-range lock from
// its one process, so only the journal's flock keeps two runs through the
// view apart; a view and its source share a lock only where bindfs forwards
// locks.
TEST_F(RunFolderTest, TheJournalsLocksKeepOutWhatReachesTheFolderThroughAFuseView)
{
    ASSERT_TRUE(fTemp.MakeFolder("source"));
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool madeInView, takenInView;
        bool kept;  // the second description finds the journal live
    };
    const Case cases[] = {
        {"one plain view", {}, true, true, true},
        {"a plain view and its source", {}, false, true, false},
        {"one forwarding view", {"--enable-lock-forwarding", "--multithreaded"}, true, true, true},
        {"a forwarding view's source, then the view", {"--enable-lock-forwarding", "--multithreaded"}, false, true, true},
        {"a forwarding view, then its source", {"--enable-lock-forwarding", "--multithreaded"}, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::StBindfs view(fTemp.Path("source"), fTemp.Path("view"), c.options);
        if (!view.IsMounted())
            GTEST_SKIP() << view.WhyNot();
        StFileDescriptor viewDir(open(view.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        StFileDescriptor sourceDir(open(fTemp.Path("source").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(viewDir.IsValid() && sourceDir.IsValid());
        StRunFolder live;
        ASSERT_EQ(0, live.Make(c.madeInView ? viewDir.Get() : sourceDir.Get(), "App"));
        const std::string journal = (c.takenInView ? view.Path() : fTemp.Path("source")) + "/" + live.Name() + "/" +
                                    kJournalName;
        StFileDescriptor other(open(journal.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(other.IsValid());
        EXPECT_EQ(c.kept ? EAGAIN : 0, LockJournal(other.Get()));
        other.Reset();
        EXPECT_EQ(0, live.Remove());
    }
}

// A stopped run's folder of many items no line names, beside a target
// whose free names are taken far along: each item goes beside under the next
// free name, and the clearing looks at each name and tries each rename
// once, never every name from the first again. Counted by strace.
TEST_F(RunFolderTest, ItemsPutBesideCostOneLookAndOneRenameEach)
{
    if (!CanTrace())
        GTEST_SKIP() << "strace cannot trace here";
    constexpr int kItems = 100, kTaken = 50;
    for (int n = 1; n <= kTaken; ++n)
        ASSERT_TRUE(WriteFile(At("App.returned-" + std::to_string(n)), "taken"));
    ASSERT_TRUE(InStoppedRun([&](StRunFolder& folder) {
        for (int i = 0; i < kItems; ++i)
            if (!WriteFile(folder.Path() + "/item-" + std::to_string(i), "x"))
                return false;
        return true;
    }));
    std::map<std::string, int> calls{{"faccessat", 0}, {"rename", 0}};
    ASSERT_TRUE(ClearTraced("faccessat,faccessat2,renameat,renameat2", calls, [](const std::vector<ClearedItem>& done) {
        return std::count_if(done.begin(), done.end(), [](const ClearedItem& item) {
                   return item.rule == ClearRule::kBeside && item.error == 0;
               }) == kItems;
    }));
    EXPECT_LT(calls["faccessat"], 2 * (kItems + kTaken)) << "a look at every taken name for each item";
    EXPECT_LT(calls["rename"], 2 * kItems) << "a rename tried at every taken name for each item";
    EXPECT_EQ("x", ReadFile(At("App.returned-" + std::to_string(kTaken + kItems))));
    EXPECT_EQ("taken", ReadFile(At("App.returned-" + std::to_string(kTaken))));
}

// A stopped run's journal of many targets, each with a held item, and as
// many mode lines, whose items are nowhere: rule 5 looks at each place
// once and finds each line's item by its inode, never every place for
// every line. Counted by strace: the folders the clearing opens.
TEST_F(RunFolderTest, ModesToPutBackCostEachPlaceOneLook)
{
    if (!CanTrace())
        GTEST_SKIP() << "strace cannot trace here";
    constexpr int kLines = 300;
    ASSERT_TRUE(InStoppedRun([&](StRunFolder& folder) {
        std::string text;
        for (int i = 0; i < kLines; ++i) {
            ItemIdentity id;
            id.inode = static_cast<ino_t>(1000000 + i);
            id.type = S_IFDIR;
            text += JournalLineText({JournalAct::kTarget, "T" + std::to_string(i), {}, false, 0}) +
                    JournalLineText({JournalAct::kHeld, "h" + std::to_string(i), id, false, 0}) +
                    JournalLineText({JournalAct::kMode, "m" + std::to_string(i), id, false, 0555});
        }
        StFileDescriptor journal(open((folder.Path() + "/" + kJournalName).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        return journal.IsValid() && write(journal.Get(), text.data(), text.size()) == ssize_t(text.size());
    }));
    std::map<std::string, int> calls{{"openat(", 0}};
    ASSERT_TRUE(ClearTraced("openat", calls));
    const int opens = calls["openat("];
    EXPECT_GE(opens, kLines);  // each line's own name inside, once
    EXPECT_LT(opens, 3 * kLines);
    EXPECT_EQ(Sorted({"App", "Trash", "strace.said", "trace"}), Listed());
}

// Every run folder left alone counts in the one line a clearing logs: the
// live ones, another user's (open or private to them), and an unreadable
// journal's, however many.
TEST_F(RunFolderTest, EveryRunFolderLeftAloneCountsOnce)
{
    const test::UserIds user = test::NobodyUser();
    if (const std::string why = WhyNoOtherUser(user); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(0, chown(fTemp.Path().c_str(), user.uid, user.gid));
    // Root's: private to root (not even opened), and one open to all.
    ASSERT_TRUE(fTemp.MakeFolder(std::string(kRunFolderPrefix) + "0000000000000001", 0700));
    ASSERT_TRUE(fTemp.MakeFolder(std::string(kRunFolderPrefix) + "0000000000000002", 0755));
    // And a live one of the user's.
    test::StUserChild count(user, [&] {
        StRunFolder running, own;
        int others = -1;
        if (running.Make(fDir.Get(), "App") != 0 || own.Make(fDir.Get(), "App") != 0)
            return 1;
        const std::vector<std::string> found = StoppedNames(own, &others);
        own.Remove();
        running.Remove();
        return found.empty() && others == 3 ? 0 : 10 + others;
    });
    EXPECT_EQ(0, count.Result());
}

// An empty item of another user's in a stopped run's folder (a neighbour's
// empty file swapped in at the application's path, which a stop left
// there) is never the run's own making: it goes beside, never deleted.
TEST_F(RunFolderTest, AnotherUsersEmptyItemLeftInsideGoesBesideNeverDeleted)
{
    const test::UserIds user = test::NobodyUser();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the item another owner";
    ASSERT_TRUE(InStoppedRun([&](StRunFolder& folder) {
        const int empty = openat(folder.Get(), "old", O_WRONLY | O_CREAT | O_EXCL, 0644);
        return empty >= 0 && fchown(empty, user.uid, user.gid) == 0 && close(empty) == 0;
    }));
    StRunFolder own;
    ASSERT_EQ(0, own.Make(fDir.Get(), "App"));
    for (const ClearedItem& item : ClearAll(own))
        EXPECT_EQ(0, item.error) << item.name;
    struct stat st;
    ASSERT_EQ(0, lstat(At("App.returned-1").c_str(), &st));
    EXPECT_EQ(user.uid, st.st_uid);
    ASSERT_EQ(0, own.Remove());
}

// More stopped run folders of this user than the clearing may open
// descriptors (a member may plant hundreds): each is taken over, cleared
// and closed in turn, and every one goes.
TEST_F(RunFolderTest, MoreStoppedFoldersThanDescriptorsAreAllCleared)
{
    constexpr int kFolders = 200;
    constexpr rlim_t kDescriptors = 64;
    for (int i = 0; i < kFolders; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "%s%016x", kRunFolderPrefix, i);
        ASSERT_EQ(0, mkdir(At(name).c_str(), 0700));
        // Each with an item no line names, stopped before its line.
        ASSERT_EQ(0, mkdir(At(std::string(name) + "/making").c_str(), 0700));
        ASSERT_TRUE(WriteFile(At(std::string(name) + "/" + kJournalName),
                              JournalLineText({JournalAct::kTarget, "App", {}, false, 0})));
    }
    const pid_t child = fork();
    if (child == 0) {
        const struct rlimit few = {kDescriptors, kDescriptors};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0)
            _exit(100);
        const StoppedRunsCleared cleared = ClearStoppedRuns(fDir.Get(), nullptr, StoppedRunClearing());
        _exit(cleared.cleared == kFolders && cleared.others == 0 && !cleared.skipped ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_NE(100, WEXITSTATUS(status)) << "the descriptors could not be limited";
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(Sorted({"App"}), Listed());
}

// Without /proc (a chroot; here an empty tmpfs over it, in a mount
// namespace of the child's own) no descriptor's path can be looked up: the
// clearing takes the folder's lock through the folder's descriptor and
// clears a stopped run's folder, its application back at its path, and
// nothing is left beside.
TEST_F(RunFolderTest, WithoutProcTheClearingTakesTheLockThroughTheFolder)
{
    ASSERT_TRUE(InStoppedRun([](StRunFolder& folder) { return BuildAndHold(folder); }));
    ASSERT_FALSE(fTemp.ItemExists("App"));
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0 || access("/proc/self", F_OK) == 0)
            _exit(100);
        const StoppedRunsCleared cleared = ClearStoppedRuns(fDir.Get(), nullptr, StoppedRunClearing());
        _exit(cleared.skipped ? 1 : cleared.cleared != 1 ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "no mount namespace with /proc hidden can be made here";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: skipped, its lock not taken; 2: not cleared";
    EXPECT_EQ("old", ReadFile(At("App/marker")));
    EXPECT_EQ(Sorted({"App"}), Listed());
}

}  // namespace
}  // namespace bkit
