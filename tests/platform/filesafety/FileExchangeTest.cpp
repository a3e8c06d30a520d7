// FileExchangeTest.cpp - swapping two items in one step, and through renames where the file system cannot.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileExchange.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "support/LeftoverRecords.h"
#include "support/TempFolder.h"

namespace bkit {
namespace {

class FileExchangeTest : public test::TempFolderTest {
protected:
    void TearDown() override { FaultSeam::DisarmAll(); }

    // Folders "new" and "app", each with a file "content" telling which it
    // is, in place of whatever stood at their names or aside.
    void MakeNewAndApp()
    {
        for (const char* name : {"new", "app", ".app.bkit-aside"})
            test::TempFolder::RemoveTree(fTemp.Path(name));
        fTemp.MakeFolder("new");
        fTemp.WriteFile("new/content", "new");
        fTemp.MakeFolder("app");
        fTemp.WriteFile("app/content", "old");
    }
};

TEST_F(FileExchangeTest, ItemsTradePlacesWithOrWithoutTheOneStepExchange)
{
    for (bool oneStep : {true, false}) {
        SCOPED_TRACE(oneStep);
        if (!oneStep)
            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
        // A folder with a file, and a folder with a link.
        MakeNewAndApp();
        fTemp.MakeLink("app/current", "content");

        ASSERT_EQ(0, ExchangeItems(fTemp.Path("new").c_str(), fTemp.Path("app").c_str()));
        EXPECT_EQ("new", fTemp.ReadFile("app/content"));
        EXPECT_FALSE(fTemp.ItemExists("app/current"));
        EXPECT_EQ("old", fTemp.ReadFile("new/current"));
        // Nothing is left aside.
        EXPECT_EQ((std::vector<std::string>{"app", "new"}), fTemp.List(""));
    }
}

TEST_F(FileExchangeTest, AFailedExchangeChangesNothing)
{
    fTemp.MakeFolder("app");
    fTemp.WriteFile("app/content", "old");
    fTemp.WriteFile("file", "file");
    struct Case {
        const char* a;
        FaultOperation fault;  // kCount: none
        int expected;
    } cases[] = {
        {"missing", FaultOperation::kCount, ENOENT},
        {"file", FaultOperation::kRename, EBUSY},
    };
    for (bool oneStep : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.a) + (oneStep ? " one step" : " renames"));
            FaultSeam::DisarmAll();
            if (!oneStep)
                FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            if (c.fault != FaultOperation::kCount)
                FaultSeam::Arm(c.fault, 1, EBUSY);
            EXPECT_EQ(c.expected, ExchangeItems(fTemp.Path(c.a).c_str(), fTemp.Path("app").c_str()));
            EXPECT_EQ("old", fTemp.ReadFile("app/content"));
            EXPECT_EQ("file", fTemp.ReadFile("file"));
            EXPECT_EQ((std::vector<std::string>{"app", "file"}), fTemp.List(""));
        }
    }
}

TEST_F(FileExchangeTest, AsideNamesTellTheItemTheyHold)
{
    EXPECT_EQ(".App.app.bkit-aside", ExchangeAsideName("App.app"));
    struct Case {
        const char* name;
        const char* original;  // null: not an aside name
    } cases[] = {
        {".App.app.bkit-aside", "App.app"},
        {"..hidden.bkit-aside", ".hidden"},
        {".bkit-aside", nullptr},
        {"..bkit-aside", nullptr},
        {"App.app.bkit-aside", nullptr},
        {".bkit-copy-12-0-1", nullptr},
        {".App.app.bkit-aside2", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string original;
        EXPECT_EQ(c.original != nullptr, ExchangeAsideOriginal(c.name, original));
        if (c.original != nullptr) {
            EXPECT_EQ(c.original, original);
        }
    }

    // The marks of exchanges under way: the aside name, a dot, and the mark
    // of a process.
    const std::string made = MarkedItemName(ExchangeMarkPrefix("App.app").c_str());
    EXPECT_EQ(0u, made.find(".App.app.bkit-aside."));
    const std::string mark = made.substr(made.rfind('-'));
    const Case marks[] = {
        {made.c_str(), "App.app"},
        {".App.app.bkit-aside.12-0-0", "App.app"},
        {".a.bkit-aside.bkit-aside.12-0-0", "a.bkit-aside"},
        {".App.app.bkit-aside", nullptr},
        {".App.app.bkit-aside.", nullptr},
        {".App.app.bkit-aside.12-0", nullptr},
        {".App.app.bkit-aside.x12-0-0", nullptr},
        {".bkit-aside.12-0-0", nullptr},
        {".bkit-copy-12-0-0", nullptr},
    };
    for (const Case& c : marks) {
        SCOPED_TRACE(c.name);
        std::string original;
        EXPECT_EQ(c.original != nullptr, ExchangeMarkOriginal(c.name, original));
        if (c.original != nullptr) {
            EXPECT_EQ(c.original, original);
        }
    }
}

// Without the one-step exchange, a mark of this process stands beside the
// item aside for the span of the renames, and goes with them. While it
// stands, putting asides back leaves that item alone: it belongs to an
// exchange under way. A name whose aside name just fits leaves no room for
// the mark after it: its mark holds a hash of the name instead.
TEST_F(FileExchangeTest, AnExchangeUnderWayIsMarkedAndItsItemAsideLeftAlone)
{
    for (const std::string& app : {std::string("app"), std::string(230, 'a'), std::string(243, 'a')}) {
        SCOPED_TRACE(app.size());
        for (const std::string& name : fTemp.List(""))
            test::TempFolder::RemoveTree(fTemp.Path(name));
        FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
        fTemp.MakeFolder("new");
        fTemp.WriteFile("new/content", "new");
        fTemp.MakeFolder(app);
        fTemp.WriteFile(app + "/content", "old");
        struct Seen {
            const test::TempFolder* temp;
            std::vector<std::string> names;
            std::vector<std::string> restored;
            int result = -1;
        } seen{&fTemp, {}, {}};
        FaultSeam::ArmCall(
            FaultOperation::kExchangeStep, 2,
            [](void* data) {
                auto* s = static_cast<Seen*>(data);
                s->names = s->temp->List("");
                s->result = RestoreExchangeAsides(s->temp->Path().c_str(), &s->restored);
            },
            &seen);
        ASSERT_EQ(0, ExchangeItems(fTemp.Path("new").c_str(), fTemp.Path(app).c_str()));
        FaultSeam::DisarmAll();
        EXPECT_EQ(0, seen.result);
        EXPECT_EQ(std::vector<std::string>{}, seen.restored);
        ASSERT_EQ(3u, seen.names.size());
        EXPECT_NE(seen.names.end(), std::find(seen.names.begin(), seen.names.end(), ExchangeAsideName(app.c_str())));
        EXPECT_NE(seen.names.end(), std::find(seen.names.begin(), seen.names.end(), "new"));
        size_t marks = 0;
        for (const std::string& name : seen.names) {
            std::string original, prefix;
            if (ExchangeMarkOriginal(name.c_str(), original)) {
                ++marks;
                EXPECT_EQ(app, original);
            } else if (ExchangeHashedMarkPrefixOf(name.c_str(), prefix)) {
                ++marks;
                EXPECT_EQ(ExchangeHashedMarkPrefix(app.c_str()), prefix);
            }
        }
        EXPECT_EQ(1u, marks) << seen.names[0] << " " << seen.names[1];
        EXPECT_EQ("new", fTemp.ReadFile(app + "/content"));
        EXPECT_EQ("old", fTemp.ReadFile("new/content"));
        EXPECT_EQ((std::vector<std::string>{app, "new"}), fTemp.List(""));
    }
}

// Putting asides back judges each by the record beside it: the item of an
// exchange whose process still runs here stays aside; that of a stopped one
// goes back, and so does one recorded in another pid space (a container,
// another machine), whose process cannot be asked about, and one beside an
// empty mark of an earlier version, which is no record. Records go with
// their stopped process once nothing of theirs is aside; other marks stay.
TEST_F(FileExchangeTest, PuttingAsidesBackJudgesTheirMarks)
{
    enum class Maker { kStopped, kOtherPidSpace, kRunning, kNoRecord };
    struct Case {
        Maker maker;
        bool putBack;
        bool markStays;
    } cases[] = {
        {Maker::kStopped, true, false},
        {Maker::kOtherPidSpace, true, true},
        {Maker::kRunning, false, true},  // init runs as long as the machine does
        {Maker::kNoRecord, true, true},
    };
    // Marks holding the name and hashed ones.
    const std::string longName(210, 'a'), longestName(243, 'a');
    const std::pair<std::string, std::string> forms[] = {
        {"app", ExchangeMarkPrefix("app")},
        {longName, ExchangeMarkPrefix(longName.c_str())},
        {longName, ExchangeHashedMarkPrefix(longName.c_str())},
        {longestName, ExchangeHashedMarkPrefix(longestName.c_str())},
    };
    for (const auto& [app, prefix] : forms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(prefix.substr(0, 20) + " " + std::to_string(app.size()) + " " +
                         std::to_string(static_cast<int>(c.maker)));
            for (const std::string& name : fTemp.List(""))
                test::TempFolder::RemoveTree(fTemp.Path(name));
            const std::string aside = ExchangeAsideName(app.c_str());
            fTemp.MakeFolder(aside);
            const std::string markName = prefix + "1-0-0-00000000";
            if (c.maker == Maker::kNoRecord) {
                ASSERT_TRUE(fTemp.WriteFile(markName, ""));
            } else {
                ASSERT_TRUE(test::WriteStoppedRecord(fTemp.Path(), markName, kRecordAside, aside, {aside}));
                if (c.maker == Maker::kOtherPidSpace) {
                    ASSERT_TRUE(test::ChangeRecordMaker(fTemp.Path(markName), test::MakerWord::kPidSpace, "pid:[1]"));
                }
                if (c.maker == Maker::kRunning) {
                    for (const auto& [word, value] : test::LiveMaker(1))
                        ASSERT_TRUE(test::ChangeRecordMaker(fTemp.Path(markName), word, value));
                }
            }
            std::vector<std::string> restored;
            EXPECT_EQ(0, RestoreExchangeAsides(fTemp.Path().c_str(), &restored));
            EXPECT_EQ(c.putBack, fTemp.ItemExists(app));
            EXPECT_EQ(c.putBack ? std::vector<std::string>{app} : std::vector<std::string>{}, restored);
            EXPECT_EQ(c.markStays, fTemp.ItemExists(markName));
        }
    }
}

// A name too long for ".<name>.bkit-aside" sets its item aside under its
// hashed name, which tells no look at the folder whose item it holds: it goes
// back only when its name is given, and never to a name made of the hash.
TEST_F(FileExchangeTest, AHashedAsideGoesBackOnlyToTheNameGiven)
{
    const std::string name = std::string(243, 'n') + ".app";
    const std::string aside = ExchangeAsideName(name.c_str());
    EXPECT_EQ(ExchangeHashedMarkPrefix(name.c_str()), aside + ".");
    EXPECT_NE(ExchangeAsideName((std::string(243, 'm') + ".app").c_str()), aside);
    std::string original;
    EXPECT_FALSE(ExchangeAsideOriginal(aside.c_str(), original));
    ASSERT_TRUE(fTemp.MakeFolder(aside));
    ASSERT_TRUE(fTemp.WriteFile(aside + "/content", "old"));

    std::vector<std::string> restored;
    EXPECT_EQ(0, RestoreExchangeAsides(fTemp.Path().c_str(), &restored));
    EXPECT_EQ(std::vector<std::string>{}, restored);
    EXPECT_EQ(std::vector<std::string>{aside}, fTemp.List(""));
    EXPECT_EQ(0, RestoreExchangeAsides(fTemp.Path().c_str(), &restored, {"other.app", name}));
    EXPECT_EQ(std::vector<std::string>{name}, restored);
    EXPECT_EQ("old", fTemp.ReadFile(name + "/content"));
    EXPECT_EQ(std::vector<std::string>{name}, fTemp.List(""));
}

// Without the one-step exchange, a process stopped before, between or after
// the renames leaves the item that was at b under its aside name at worst,
// never under a temporary item's name, and putting the asides back restores
// an item at b.
TEST_F(FileExchangeTest, AStopBetweenTheRenamesLeavesTheItemUnderItsAsideName)
{
    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE(step);
        MakeNewAndApp();

        pid_t child = fork();
        if (child == 0) {
            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            FaultSeam::ArmStop(FaultOperation::kExchangeStep, step);
            _exit(ExchangeItems(fTemp.Path("new").c_str(), fTemp.Path("app").c_str()));
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        if (step == 4) {
            // Three renames and no fourth: the exchange was complete.
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(0, WEXITSTATUS(status));
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
        }
        for (const std::string& name : fTemp.List(""))
            EXPECT_NE(0u, name.find(".bkit-copy-")) << name;
        const std::string oldAt = fTemp.ItemExists(".app.bkit-aside") ? ".app.bkit-aside/content"
                                  : step == 4                       ? "new/content"
                                                                    : "app/content";
        EXPECT_EQ("old", fTemp.ReadFile(oldAt));

        std::vector<std::string> restored;
        EXPECT_EQ(0, RestoreExchangeAsides(fTemp.Path().c_str(), &restored));
        // After the first rename nothing stood at app: the old item is back,
        // and the stopped process's mark gone.
        EXPECT_EQ(step == 2 ? std::vector<std::string>{"app"} : std::vector<std::string>{}, restored);
        EXPECT_TRUE(fTemp.ItemExists("app/content"));
        // Past the second rename, app holds the new item and the old one stays
        // aside, for its owner to clear.
        EXPECT_EQ(step == 3, fTemp.ItemExists(".app.bkit-aside"));
        if (step == 2) {
            EXPECT_EQ((std::vector<std::string>{"app", "new"}), fTemp.List(""));
        }
    }
}

TEST_F(FileExchangeTest, FailedRenamesThatCannotBeUndoneLeaveTheItemAside)
{
    FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
    MakeNewAndApp();
    // The second rename fails and so does its undoing: app is missing and its
    // item aside, from where it is put back.
    FaultSeam::Arm(FaultOperation::kExchangeStep, 2, EIO, 2);
    EXPECT_EQ(EIO, ExchangeItems(fTemp.Path("new").c_str(), fTemp.Path("app").c_str()));
    EXPECT_FALSE(fTemp.ItemExists("app"));
    EXPECT_EQ("old", fTemp.ReadFile(".app.bkit-aside/content"));
    int dir = open(fTemp.Path().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(0, RestoreExchangeAside(dir, "app"));
    EXPECT_EQ(EEXIST, RestoreExchangeAside(dir, "app"));
    EXPECT_EQ(ENOENT, RestoreExchangeAside(dir, "missing"));
    close(dir);
    EXPECT_EQ("old", fTemp.ReadFile("app/content"));
    EXPECT_EQ((std::vector<std::string>{"app", "new"}), fTemp.List(""));

    // An item already aside is never replaced: the exchange takes the next
    // free aside name and goes on. A name too long for its aside name is set
    // aside under its hashed one, and nothing is left.
    fTemp.MakeFolder(".app.bkit-aside");
    fTemp.WriteFile(".app.bkit-aside/content", "older");
    EXPECT_EQ(0, ExchangeItems(fTemp.Path("new").c_str(), fTemp.Path("app").c_str()));
    EXPECT_EQ("older", fTemp.ReadFile(".app.bkit-aside/content"));
    EXPECT_EQ("new", fTemp.ReadFile("app/content"));
    EXPECT_EQ(0, ExchangeItems(fTemp.Path("new").c_str(), fTemp.Path("app").c_str()));
    EXPECT_EQ((std::vector<std::string>{".app.bkit-aside", "app", "new"}), fTemp.List(""));
    test::TempFolder::RemoveTree(fTemp.Path(".app.bkit-aside"));
    const std::string longName(255, 'n');
    fTemp.MakeFolder(longName);
    fTemp.WriteFile(longName + "/content", "long");
    EXPECT_EQ(0, ExchangeItems(fTemp.Path("new").c_str(), fTemp.Path(longName).c_str()));
    EXPECT_EQ("old", fTemp.ReadFile("app/content"));
    EXPECT_EQ("long", fTemp.ReadFile("new/content"));
    EXPECT_EQ("new", fTemp.ReadFile(longName + "/content"));
    EXPECT_EQ((std::vector<std::string>{"app", "new", longName}), fTemp.List(""));
}

}  // namespace
}  // namespace bkit
