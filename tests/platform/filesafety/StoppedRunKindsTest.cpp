// StoppedRunKindsTest.cpp - whatever work comes next in a folder finishes every stopped run there by that run's own kind.
//
// Three kinds of work keep a run folder beside their target: an update, a
// replacing folder copy and a Trash move. Each is stopped here as a kill
// would stop it (the fault seam's stop, or a run folder left by a child
// that ends with its journal in a given state), then another kind of work,
// or the same kind on another item, runs in that folder. Afterwards nothing
// of the stopped run is hidden in a run folder, and each item has what its
// own kind gives it: a Trash move's item back at its empty path or in the
// Trash under its own name and path; an update's set-aside bundle in the
// Trash, or beside, as "Name_old0001.app"; a copy's replaced item deleted
// where the copy stands at its name, as the copy meant, else kept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileTrash.h"
#include "basekit/platform/filesafety/FolderOps.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "process/ProcessTestSupport.h"
#include "support/TempFolder.h"
#include "support/TrashTools.h"

namespace bkit::test {
namespace {

// The work that comes after the stop.
enum class Next { kTrashOther, kCopyOther };

const char* NextWords(Next next)
{
    return next == Next::kTrashOther ? "then a Trash move of another item" : "then a copy of another item";
}

class StoppedRunKindsTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ASSERT_TRUE(fTemp.MakeFolder("data"));
        fDataHome = std::make_unique<StEnvironmentVariable>("XDG_DATA_HOME", fTemp.Path("data"));
        ASSERT_TRUE(fTemp.MakeFolder("Source"));
        ASSERT_TRUE(fTemp.WriteFile("Source/content", "new"));
    }
    void TearDown() override { FaultSeam::DisarmAll(); }

    // Apps, fresh, with a folder at name holding content, and Other and Copy
    // for the work that comes next.
    void Fresh(const std::string& name, const std::string& content)
    {
        TempFolder::RemoveTree(fTemp.Path("Apps"));
        TempFolder::RemoveTree(fTemp.Path("data/Trash"));
        ASSERT_TRUE(fTemp.MakeFolder("Apps"));
        Item(name, content);
        Item("Other", "other");
        Item("Copy", "copy");
    }
    void Item(const std::string& name, const std::string& content)
    {
        ASSERT_TRUE(fTemp.MakeFolder("Apps/" + name));
        ASSERT_TRUE(fTemp.WriteFile("Apps/" + name + "/content", content));
    }
    // The content file of the folder at name below the test folder.
    std::string Content(const std::string& name) const { return fTemp.ReadFile(name + "/content"); }

    // Runs stop in a child that ends there, as a kill would end it: its run
    // folder keeps its journal, whose locks go with the child.
    void InStoppedChild(const std::function<bool(int apps)>& stop)
    {
        const pid_t child = fork();
        if (child == 0) {
            StFileDescriptor apps(open(fTemp.Path("Apps").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            _exit(apps.IsValid() && stop(apps.Get()) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) || WIFSIGNALED(status)) << status;
        ASSERT_EQ(1u, WorkFolders().size()) << "the stopped run left no run folder";
    }

    void RunNext(Next next)
    {
        if (next == Next::kTrashOther) {
            std::string words;
            ASSERT_EQ(0, MoveItemToTrash(fTemp.Path("Apps/Other").c_str(), nullptr, &words)) << words;
        } else {
            FolderCopyOptions replace;
            replace.replace = true;
            ASSERT_EQ(0, CopyFolderInto(fTemp.Path("Source").c_str(), fTemp.Path("Apps").c_str(), "Copy", replace).error);
        }
    }

    std::vector<std::string> WorkFolders() const
    {
        std::vector<std::string> found;
        for (const std::string& name : fTemp.List("Apps"))
            if (name.rfind(kRunFolderPrefix, 0) == 0)
                found.push_back(name);
        return found;
    }
    // What stands in Apps but for Other and Copy, which the next work took
    // or replaced.
    std::vector<std::string> Standing() const
    {
        std::vector<std::string> found;
        for (const std::string& name : fTemp.List("Apps"))
            if (name != "Other" && name != "Copy")
                found.push_back(name);
        return found;
    }
    // The paths trash-list shows, below Apps, but for Other's.
    std::vector<std::string> Listed() const
    {
        std::vector<std::string> listed;
        for (const std::string& path : TrashList(fTemp.Path("data"), fTemp.Path("Apps/")))
            if (path != fTemp.Path("Apps/Other"))
                listed.push_back(path);
        std::sort(listed.begin(), listed.end());
        return listed;
    }
    std::vector<std::string> InTrash() const
    {
        std::vector<std::string> found;
        for (const std::string& name : fTemp.List("data/Trash/files"))
            if (name != "Other")
                found.push_back(name);
        return found;
    }

    // What a user finds once next ran: nothing in a run folder; atDoc's
    // content at Apps/Doc; and, where the stopped run's item was kept
    // (kept: its content), that item in the Trash as Doc, recorded at
    // Apps/Doc, after a Trash move, or beside as Doc.returned-1 after a copy,
    // given no Trash road (CopyFolderInto alone); else nothing of it anywhere.
    void ExpectFinished(Next next, const std::string& atDoc, const std::string& kept = {}) const
    {
        EXPECT_EQ(std::vector<std::string>{}, WorkFolders());
        EXPECT_EQ(atDoc, Content("Apps/Doc"));
        if (kept.empty()) {
            EXPECT_EQ(std::vector<std::string>{"Doc"}, Standing());
            EXPECT_EQ(std::vector<std::string>{}, InTrash());
        } else if (next == Next::kTrashOther) {
            EXPECT_EQ(std::vector<std::string>{"Doc"}, Standing());
            EXPECT_EQ(std::vector<std::string>{"Doc"}, InTrash());
            EXPECT_EQ(kept, Content("data/Trash/files/Doc"));
            EXPECT_EQ(std::vector<std::string>{fTemp.Path("Apps/Doc")}, Listed());
        } else {
            EXPECT_EQ((std::vector<std::string>{"Doc", "Doc.returned-1"}), Standing());
            EXPECT_EQ(kept, Content("Apps/Doc.returned-1"));
        }
    }

    std::unique_ptr<StEnvironmentVariable> fDataHome;
};

// A Trash move of Apps/Doc stopped with its item held in its run folder
// (its record already in the Trash): the next work in Apps, whatever item it
// is for, puts Doc back at its empty path; where another item took the path,
// a Trash move sends Doc on to the Trash under its own name and path, and a
// copy given no Trash road puts it beside. Nothing stays hidden.
TEST_F(StoppedRunKindsTest, AStoppedTrashMovesItemComesBackOrGoesOnWithWhateverWorkComesNext)
{
    for (const Next next : {Next::kTrashOther, Next::kCopyOther}) {
        for (const bool taken : {false, true}) {
            SCOPED_TRACE(std::string(NextWords(next)) + (taken ? ", Doc's path taken" : ", Doc's path empty"));
            ASSERT_NO_FATAL_FAILURE(Fresh("Doc", "doc"));
            // The move into its run folder, then the item's into the Trash.
            ASSERT_NO_FATAL_FAILURE(InStoppedChild([&](int) {
                FaultSeam::ArmStop(FaultOperation::kRename, 2);
                MoveItemToTrash(fTemp.Path("Apps/Doc").c_str());
                return false;
            }));
            ASSERT_FALSE(fTemp.ItemExists("Apps/Doc"));
            if (taken) {
                ASSERT_NO_FATAL_FAILURE(Item("Doc", "taken"));
            }
            ASSERT_NO_FATAL_FAILURE(RunNext(next));

            ExpectFinished(next, taken ? "taken" : "doc", taken ? "doc" : "");
            if (next == Next::kTrashOther && !taken) {
                // The stopped move's record went with the next move into that
                // Trash: nothing lists an item that is not there.
                EXPECT_EQ(std::vector<std::string>{}, Listed());
            }
        }
    }
}

// An update stopped once the new bundle stands at App.app, the old one still
// in its run folder: whatever work comes next gives the old bundle an
// update's name, never the application's: a Trash move of the application
// itself, or of another item, sends it to the Trash as App_old0001.app with
// that path; a copy puts it beside under that name. The user's own Trash
// move of App.app gives the bundle it moved the name App.app.
TEST_F(StoppedRunKindsTest, AStoppedUpdatesOldBundleKeepsAnUpdatesNameWhateverWorkComesNext)
{
    enum class Work { kTrashApp, kTrashOther, kCopyOther };
    for (const Work work : {Work::kTrashApp, Work::kTrashOther, Work::kCopyOther}) {
        SCOPED_TRACE(work == Work::kTrashApp     ? "then a Trash move of the application"
                     : work == Work::kTrashOther ? "then a Trash move of another item"
                                                 : "then a copy of another item");
        ASSERT_NO_FATAL_FAILURE(Fresh("App.app", "old"));
        ASSERT_NO_FATAL_FAILURE(InStoppedChild([&](int apps) {
            StRunFolder run;
            ItemIdentity held;
            return run.Make(apps, "App.app", kUpdateWork) == 0 && run.BuildFolder("new") == 0 &&
                   fTemp.WriteFile("Apps/" + run.Name() + "/new/content", "new") &&
                   IdentityAt(apps, "App.app", held) == 0 && run.MoveIn("App.app", "old", held, false) == 0 &&
                   run.MoveOut("new", "App.app") == 0;
        }));
        if (work == Work::kTrashApp) {
            std::string trashed, words;
            ASSERT_EQ(0, MoveItemToTrash(fTemp.Path("Apps/App.app").c_str(), &trashed, &words)) << words;
            EXPECT_EQ(fTemp.Path("data/Trash/files/App.app"), trashed);
            EXPECT_EQ("new", Content("data/Trash/files/App.app"));
            EXPECT_EQ("old", Content("data/Trash/files/App_old0001.app"));
            EXPECT_EQ((std::vector<std::string>{"App.app", "App_old0001.app"}), InTrash());
            EXPECT_EQ((std::vector<std::string>{fTemp.Path("Apps/App.app"), fTemp.Path("Apps/App_old0001.app")}),
                      Listed());
            EXPECT_EQ(std::vector<std::string>{}, Standing());
        } else {
            ASSERT_NO_FATAL_FAILURE(RunNext(work == Work::kTrashOther ? Next::kTrashOther : Next::kCopyOther));
            EXPECT_EQ("new", Content("Apps/App.app"));
            if (work == Work::kTrashOther) {
                EXPECT_EQ(std::vector<std::string>{"App_old0001.app"}, InTrash());
                EXPECT_EQ("old", Content("data/Trash/files/App_old0001.app"));
                EXPECT_EQ(std::vector<std::string>{fTemp.Path("Apps/App_old0001.app")}, Listed());
                EXPECT_EQ(std::vector<std::string>{"App.app"}, Standing());
            } else {
                EXPECT_EQ((std::vector<std::string>{"App.app", "App_old0001.app"}), Standing());
                EXPECT_EQ("old", Content("Apps/App_old0001.app"));
            }
        }
        EXPECT_EQ(std::vector<std::string>{}, WorkFolders());
    }
}

// A replacing copy of Doc stopped once its copy stands at Doc and the old Doc
// is in its run folder, before the journal says the old one is the run's
// to delete: by the exchange (whose line pairs the two) or by two renames
// (paired by a replaced line). Whatever work comes next deletes the old Doc,
// as the copy would have. Where the item at Doc is no longer the copy (the
// user put another there), nothing proves the old one replaced: it is kept,
// in the Trash under its own name by a Trash move, beside by a copy.
TEST_F(StoppedRunKindsTest, AStoppedCopysReplacedItemGoesWhereTheCopyStandsAndIsKeptWhereItDoesNot)
{
    for (const bool exchange : {true, false}) {
        for (const Next next : {Next::kTrashOther, Next::kCopyOther}) {
            for (const bool userReplaced : {false, true}) {
                SCOPED_TRACE(std::string(exchange ? "by the exchange, " : "by two renames, ") + NextWords(next) +
                             (userReplaced ? ", the copy replaced by the user since" : ""));
                ASSERT_NO_FATAL_FAILURE(Fresh("Doc", "old"));
                ASSERT_NO_FATAL_FAILURE(InStoppedChild([&](int apps) {
                    StRunFolder run;
                    ItemIdentity copy, held;
                    if (run.Make(apps, "Doc", kCopyWork) != 0 || run.BuildFolder("new-1") != 0 ||
                        !fTemp.WriteFile("Apps/" + run.Name() + "/new-1/content", "new") ||
                        IdentityAt(run.Get(), "new-1", copy) != 0 || IdentityAt(apps, "Doc", held) != 0)
                        return false;
                    if (exchange)
                        return run.NoteExchange("new-1", held) == 0 &&
                               renameat2(run.Get(), "new-1", apps, "Doc", RENAME_EXCHANGE) == 0;
                    return run.MoveIn("Doc", "old-1", held, false) == 0 && run.NoteReplaced("old-1", copy) == 0 &&
                           renameat(run.Get(), "new-1", apps, "Doc") == 0;
                }));
                ASSERT_EQ("new", Content("Apps/Doc"));
                if (userReplaced) {
                    TempFolder::RemoveTree(fTemp.Path("Apps/Doc"));
                    ASSERT_NO_FATAL_FAILURE(Item("Doc", "user's"));
                }
                ASSERT_NO_FATAL_FAILURE(RunNext(next));

                ExpectFinished(next, userReplaced ? "user's" : "new", userReplaced ? "old" : "");
            }
        }
    }
}

// A real replacing copy, by its two renames, stopped right before the
// second (the old Doc in its run folder, paired with the copy): the path is
// empty, so nothing proves the old Doc replaced, and the next work puts it
// back whole; the copy is deleted.
TEST_F(StoppedRunKindsTest, ACopyStoppedBeforeItTookThePlaceItsJournalPairedGivesTheOldItemBack)
{
    for (const Next next : {Next::kTrashOther, Next::kCopyOther}) {
        SCOPED_TRACE(NextWords(next));
        ASSERT_NO_FATAL_FAILURE(Fresh("Doc", "old"));
        ASSERT_NO_FATAL_FAILURE(InStoppedChild([&](int) {
            // No exchange: the exchange's try, the old Doc's move in, then
            // the copy's move out, where it stops.
            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            FaultSeam::ArmStop(FaultOperation::kRename, 3);
            FolderCopyOptions replace;
            replace.replace = true;
            CopyFolderInto(fTemp.Path("Source").c_str(), fTemp.Path("Apps").c_str(), "Doc", replace);
            return false;
        }));
        ASSERT_FALSE(fTemp.ItemExists("Apps/Doc"));
        const std::string run = WorkFolders()[0];
        ASSERT_NE(std::string::npos, fTemp.ReadFile("Apps/" + run + "/journal").find("\nreplaced old-1 "))
            << fTemp.ReadFile("Apps/" + run + "/journal");
        ASSERT_NO_FATAL_FAILURE(RunNext(next));
        ExpectFinished(next, "old");
    }
}

}  // namespace
}  // namespace bkit::test
