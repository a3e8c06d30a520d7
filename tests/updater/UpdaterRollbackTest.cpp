// UpdaterRollbackTest.cpp - where the old bundle ends when the swap, its roll-back or its Trash move fails, and the words that say so.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/WorkJournal.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/text/PathBytes.h"
#include "support/StMount.h"
#include "updater/UpdaterFixture.h"
#include "updater/VUpdateEngine.h"
#include "updater/VUpdateEngineErrorText.h"

namespace bkit {
namespace {

using test::UpdaterTest;

// A member's swap at the application's name (temp's Apps/Name.app): what
// stands there goes to Moved.app, and Other.app takes its place.
void SwapInOther(void* data)
{
    const test::TempFolder& temp = *static_cast<const test::TempFolder*>(data);
    if (rename(temp.Path("Apps/Name.app").c_str(), temp.Path("Moved.app").c_str()) == 0)
        rename(temp.Path("Other.app").c_str(), temp.Path("Apps/Name.app").c_str());
}

class UpdaterRollbackTest : public UpdaterTest {
protected:
    void SetUp() override
    {
        UpdaterTest::SetUp();
        fData = std::make_unique<test::StEnvironmentVariable>("XDG_DATA_HOME", fTemp.Path("xdg"));
    }
    void TearDown() override
    {
        fData.reset();
        UpdaterTest::TearDown();
    }
    // A fresh folder with Apps/Name.app ("old") and New.app ("new").
    void Fresh()
    {
        for (const std::string& name : fTemp.List(""))
            test::TempFolder::RemoveTree(fTemp.Path(name));
        // A mount at Apps stays: its content goes.
        ASSERT_TRUE(fTemp.ItemExists("Apps") || fTemp.MakeFolder("Apps"));
        MakeApp("Apps/Name.app", "old");
        MakeApp("New.app", "new");
        delete fEngine;
        fEngine = new VUpdateEngine;
    }
    // The whole update of Apps/Name.app by New.app with the seam as arm
    // leaves it; the error stack's text as the notice shows it, with
    // lastError receiving the newest error.
    std::string Update(VError& lastError)
    {
        ReadyRun("Apps/Name.app", "New.app");
        StErrorContextInstaller errors(true, true);
        {
            test::StEnvironmentVariable path("PATH", fTemp.Path("bin") + ":/usr/bin:/bin");
            fEngine->_ApplyUpdate();
        }
        lastError = errors.GetLastError();
        test::StUpdaterWords words;
        EXPECT_TRUE(words.IsLoaded());
        std::string all = "notice: " + PathBytesFromText(FailureText(errors.GetContext())) + "\n";
        for (const ToldError& told : TellErrors(errors.GetContext()))
            all += "log: " + PathBytesFromText(told.text) + "\n";
        return all;
    }
    // The work folders the runs left in Apps.
    std::vector<std::string> WorkFolders()
    {
        std::vector<std::string> found;
        for (const std::string& name : fTemp.List("Apps"))
            if (name.rfind(kRunFolderPrefix, 0) == 0)
                found.push_back(name);
        return found;
    }

    std::unique_ptr<test::StEnvironmentVariable> fData;
};

// One rename failing (EIO, EBUSY, ENOSPC) at any step of an update, with
// the one-step exchange and without it, the Trash's own rename included,
// where the Trash takes the bundle by a rename and where it takes a copy
// (a mount whose Trash is blocked): the update succeeds, and the old bundle
// is in the Trash, never deleted. Every rename into a working Trash
// failing, by either road: the bundle is deleted only then, in words that
// give the system's reason.
TEST_F(UpdaterRollbackTest, AFailedRenameIntoAWorkingTrashLeavesTheOldBundleInTheTrash)
{
    const std::string blocker = ".Trash-" + std::to_string(getuid());
    for (bool copyRoad : {false, true}) {
        std::unique_ptr<test::StTmpfs> mount;
        if (copyRoad) {
            test::TempFolder::RemoveTree(fTemp.Path("Apps"));
            mount = std::make_unique<test::StTmpfs>(fTemp.Path("Apps"));
            if (!mount->IsMounted())
                GTEST_SKIP() << "the copy road was not tried: a tmpfs cannot be mounted here";
        }
        for (bool oneStep : {true, false}) {
            for (int err : {EIO, EBUSY, ENOSPC}) {
                bool reached = true;
                for (int n = 1; reached; ++n) {
                    SCOPED_TRACE(std::string(copyRoad ? "copy road, " : "") + (oneStep ? "one step" : "renames") +
                                 ", " + ErrnoText(err) + " at rename " + std::to_string(n));
                    ASSERT_NO_FATAL_FAILURE(Fresh());
                    if (copyRoad) {
                        ASSERT_TRUE(fTemp.WriteFile("Apps/" + blocker, "not a Trash"));
                    }
                    if (!oneStep)
                        FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
                    FaultSeam::Arm(FaultOperation::kRename, n, err);
                    VError last = VE_OK;
                    const std::string said = Update(last);
                    reached = !FaultSeam::IsArmed(FaultOperation::kRename);
                    FaultSeam::DisarmAll();
                    EXPECT_EQ(VE_OK, last) << said;
                    EXPECT_EQ("new", fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
                    EXPECT_EQ(std::vector<std::string>{"old"}, TrashedContents());
                    std::vector<std::string> left = fTemp.List("Apps");
                    std::erase(left, blocker);
                    EXPECT_EQ(std::vector<std::string>{"Name.app"}, left);
                    ASSERT_LT(n, 40) << "the seam is never reached";
                }
            }
        }
    }
    // From the first Trash move on, every rename fails: no Trash takes it.
    auto failEveryRename = [](void*) { FaultSeam::ArmAlways(FaultOperation::kRename, EIO); };
    ASSERT_NO_FATAL_FAILURE(Fresh());
    FaultSeam::ArmCall(FaultOperation::kTrash, 1, failEveryRename, nullptr);
    VError last = VE_OK;
    const std::string said = Update(last);
    FaultSeam::DisarmAll();
    EXPECT_EQ(VE_UPDATER_OLD_APP_DELETED, last);
    EXPECT_EQ(std::vector<std::string>{}, TrashedContents());
    EXPECT_NE(std::string::npos, said.find("notice: The previous version of the application, set aside as '" +
                                           fTemp.Path("Apps/Name_old0001.app") +
                                           "/', could not be moved to the Trash and was deleted. Reason: "
                                           "Input/output error."))
        << said;
    EXPECT_EQ(std::string::npos, said.find("replaced by another item")) << said;
}

// A bundle that could not go back to its path after a failed exchange made
// of renames: the notice says where it is and what the next run does with
// it, and the attempts' words name the step that failed (the old bundle
// back to the application's path). Held in the work folder, it goes back
// with the next run, which then updates it.
TEST_F(UpdaterRollbackTest, WhenTheOldBundleIsNotAtItsPathTheNoticeSaysWhereItIs)
{
    const std::string app = fTemp.Path("Apps/Name.app") + "/";
    // Held, though a free name beside it could be had: every rename back
    // to the path fails, and beside it the path would stay empty for good.
    ASSERT_NO_FATAL_FAILURE(Fresh());
    FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
    FaultSeam::Arm(FaultOperation::kExchangeStep, 2, EIO, 1000);
    VError last = VE_OK;
    std::string said = Update(last);
    FaultSeam::DisarmAll();
    EXPECT_EQ(VE_UPDATER_OLD_APP_HELD, last);
    ASSERT_EQ(1u, WorkFolders().size());
    const std::string heldFirst = fTemp.Path("Apps/" + WorkFolders()[0] + "/old") + "/";
    EXPECT_NE(std::string::npos,
              said.find("notice: The previous version of the application could not be put back at '" + app +
                        "' and stays at '" + heldFirst + "', in the work folder of this user's update. The next "
                        "update by this user puts it back first. Reason: Input/output error.\n"))
        << said;
    EXPECT_FALSE(fTemp.ItemExists("Apps/Name.app"));
    EXPECT_FALSE(fTemp.ItemExists("Apps/Name_old0001.app"));
    // The reason names the application's path, not the work folder's new
    // bundle, which is gone.
    EXPECT_EQ(std::string::npos, said.substr(0, said.find('\n')).find("/new/")) << said;

    // Held: not even a free name beside it can be had. The run is a child
    // of its own, which has stopped by the time the next run looks.
    ASSERT_NO_FATAL_FAILURE(Fresh());
    ASSERT_TRUE(fTemp.MakeFolder("said"));
    const pid_t child = fork();
    if (child == 0) {
        FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
        FaultSeam::ArmCall(
            FaultOperation::kExchangeStep, 2,
            [](void*) {
                FaultSeam::Arm(FaultOperation::kExchangeStep, 1, EIO, 1000);
                FaultSeam::ArmAlways(FaultOperation::kRename, EIO);
            },
            nullptr);
        const std::string text = Update(last);
        FaultSeam::DisarmAll();
        fTemp.WriteFile("said/text", text);
        _exit(last == VE_UPDATER_OLD_APP_HELD ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    said = fTemp.ReadFile("said/text");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "'UPQN' 125 last: " << said;
    ASSERT_EQ(1u, WorkFolders().size());
    const std::string held = fTemp.Path("Apps/" + WorkFolders()[0] + "/old") + "/";
    EXPECT_NE(std::string::npos,
              said.find("notice: The previous version of the application could not be put back at '" + app +
                        "' and stays at '" + held +
                        "', in the work folder of this user's update. The next update by this user puts it back "
                        "first. Reason: Input/output error.\n"))
        << said;
    EXPECT_NE(std::string::npos, said.find("log: The application '" + held + "' cannot be renamed to '" + app + "'."))
        << said;
    EXPECT_EQ(std::string::npos, said.find("log: The application '" + app + "' cannot be renamed to '" + held))
        << said;

    MakeApp("Newer.app", "newer");
    EXPECT_EQ(VE_OK, ApplyUpdate("Apps/Name.app", "Newer.app"));
    EXPECT_EQ("newer", fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
    EXPECT_EQ(std::vector<std::string>{"old"}, TrashedContents());
    EXPECT_EQ(std::vector<std::string>{"Name.app"}, fTemp.List("Apps"));
}

// The folder's flush after the install fails, and so does its undoing, at
// each of its steps, with the one-step exchange and without it: the old
// bundle's place (fOld) is where the bundle stands, and the notice's last
// words say that place, never a name in the work folder that is gone. Held
// while the path is empty ('UPQN' 125), the next run puts it back first;
// kept while the new bundle stands at the path ('UPQN' 135), the next run
// puts it beside; beside ('UPQN' 132), no run moves it.
struct UndoFault {
    const char* what;
    bool oneStep;
    // Counted from the copy's flush on, which arms them: the first rename
    // that fails (0: none), how many fail from there, and the first step of
    // an exchange made of renames that fails, and all after it (0: none).
    int renameFrom;
    int renames;
    int stepFrom;
};
void FailTheUndoing(void* data)
{
    const UndoFault& fault = *static_cast<const UndoFault*>(data);
    // The next flush is the folder's, once the new bundle stands at the path.
    FaultSeam::Arm(FaultOperation::kFlush, 1, EIO);
    if (fault.renameFrom > 0)
        FaultSeam::Arm(FaultOperation::kRename, fault.renameFrom, EIO, fault.renames);
    if (fault.stepFrom > 0)
        FaultSeam::Arm(FaultOperation::kExchangeStep, fault.stepFrom, EIO, 1000);
}

TEST_F(UpdaterRollbackTest, WhereAnUndoingThatFailedLeavesTheOldBundleIsWhatTheNoticeSays)
{
    using Place = VUpdateEngine::OldBundle::Place;
    struct Case {
        UndoFault fault;
        Place place;
        VError notice;
        bool pathEmpty;
        // The next run: its outcome, what then stands beside, what is in the Trash.
        VError rerun;
        const char* besideAfter;
        std::vector<std::string> trashed;
    } cases[] = {
        // Renames: the one-step exchange refused (rename 1), the application
        // in (rename 2, step 1), the new bundle out (rename 3, step 2); the
        // undoing takes the new bundle back in (rename 4), the old one cannot
        // go out (step 3), nor the new one back (rename 5).
        // Neither back at the path: held, though a name beside is free, so
        // that the next update puts it back first rather than finding no
        // application at the path.
        {{"renames, neither back at the path, a name beside", false, 5, 1, 3}, Place::kInWork,
         VE_UPDATER_OLD_APP_HELD, true, VE_OK, "<missing>", {"old"}},
        {{"renames, neither back at the path, no name beside", false, 5, 1000, 3}, Place::kInWork,
         VE_UPDATER_OLD_APP_HELD, true, VE_OK, "<missing>", {"old"}},
        // The new bundle went back to the path: the old one beside it.
        {{"renames, the new bundle back at the path", false, 0, 0, 3}, Place::kKept, VE_UPDATER_OLD_APP_LEFT_BESIDE,
         false, VE_OK, "old", {"new"}},
        // One step (rename 1): the exchange back fails (rename 2), the new
        // bundle stays.
        {{"one step, not undone, a name beside", true, 2, 1, 0}, Place::kKept, VE_UPDATER_OLD_APP_LEFT_BESIDE, false,
         VE_OK, "old", {"new"}},
        {{"one step, not undone, no name beside", true, 2, 1000, 0}, Place::kKeptInWork,
         VE_UPDATER_OLD_APP_KEPT_INSIDE, false, VE_OK, "old", {"new"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.fault.what);
        ASSERT_NO_FATAL_FAILURE(Fresh());
        if (!c.fault.oneStep)
            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
        FaultSeam::ArmCall(FaultOperation::kFlush, 1, &FailTheUndoing, &c.fault);
        // The run is a child of its own, which has stopped by the time the
        // next run looks: its work folder is a stopped run's.
        VUpdateEngine::OldBundle old;
        std::string said;
        VError last = VE_OK;
        {
            const pid_t child = fork();
            if (child == 0) {
                const std::string text = Update(last);
                const VUpdateEngine::OldBundle& place = fEngine->GetOldBundle();
                VString pathText;
                place.path.GetPosixPath(pathText);
                fTemp.WriteFile("said", std::to_string(static_cast<int>(place.place)) + "\n" + std::to_string(last) +
                                            "\n" + PathBytesFromText(pathText) + "\n" + text);
                _exit(0);
            }
            FaultSeam::DisarmAll();
            int status = 0;
            ASSERT_EQ(child, waitpid(child, &status, 0));
            const std::string all = fTemp.ReadFile("said");
            unlink(fTemp.Path("said").c_str());
            const size_t a = all.find('\n'), b = all.find('\n', a + 1), e = all.find('\n', b + 1);
            ASSERT_NE(std::string::npos, e) << all;
            old.place = static_cast<Place>(std::stoi(all.substr(0, a)));
            last = static_cast<VError>(std::stoull(all.substr(a + 1, b - a - 1)));
            old.path = VFilePath(PathTextFromBytes(all.substr(b + 1, e - b - 1)), FPS_POSIX);
            said = all.substr(e + 1);
        }
        EXPECT_EQ(c.place, old.place) << said;
        EXPECT_EQ(c.notice, last) << said;
        EXPECT_EQ(c.pathEmpty ? "<missing>" : "new", fTemp.ReadFile("Apps/Name.app/Contents/content.txt")) << said;
        // The notice names where the bundle stands, and no item of the work
        // folder but that one.
        VString whereText;
        old.path.GetPosixPath(whereText);
        std::string where = PathBytesFromText(whereText);
        while (where.size() > 1 && where.back() == '/')
            where.pop_back();
        ASSERT_EQ(0u, where.find(fTemp.Path("Apps/"))) << where;
        EXPECT_EQ("old", fTemp.ReadFile(where.substr(fTemp.Path().size() + 1) + "/Contents/content.txt")) << said;
        const std::string notice = said.substr(0, said.find('\n'));
        auto count = [](const std::string& text, const std::string& part) {
            size_t n = 0;
            for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
                ++n;
            return n;
        };
        EXPECT_LE(1u, count(notice, " at '" + where + "/'")) << said;
        EXPECT_EQ(where.find(kRunFolderPrefix) != std::string::npos ? count(notice, where) : 0u,
                  count(notice, kRunFolderPrefix))
            << said;
        // What the run built is gone: a work folder stays only with the old
        // bundle in it.
        std::vector<std::string> inside;
        for (const std::string& folder : WorkFolders())
            for (const std::string& name : fTemp.List("Apps/" + folder))
                if (name.rfind(".bkit-", 0) != 0 && name != kJournalName)
                    inside.push_back(name);
        EXPECT_EQ(old.place == Place::kKept ? 0u : 1u, inside.size()) << testing::PrintToString(inside);

        // The next run does with it what the notice said.
        MakeApp("Newer.app", "newer");
        delete fEngine;
        fEngine = new VUpdateEngine;
        EXPECT_EQ(c.rerun, ApplyUpdate("Apps/Name.app", "Newer.app")) << said;
        EXPECT_EQ(c.rerun == VE_OK ? "newer" : "<missing>", fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
        EXPECT_EQ(c.besideAfter, fTemp.ReadFile("Apps/Name_old0001.app/Contents/content.txt"));
        EXPECT_EQ(c.trashed, TrashedContents());
        EXPECT_EQ(std::vector<std::string>{}, WorkFolders());
    }
}

// A member's item swapped in at the application's path after the run took
// hold of it: the refusal is the notice's text, nothing else stacked above.
TEST_F(UpdaterRollbackTest, AnItemSwappedInAtThePathIsTheNoticesWords)
{
    ASSERT_NO_FATAL_FAILURE(Fresh());
    MakeApp("Other.app", "other");
    // The copy's flush is the last step before the first attempt.
    FaultSeam::ArmCall(FaultOperation::kFlush, 1, &SwapInOther, &fTemp);
    VError last = VE_OK;
    const std::string said = Update(last);
    FaultSeam::DisarmAll();
    EXPECT_EQ(VE_UPDATER_APP_REPLACED, last);
    EXPECT_EQ(0u, said.find("notice: Another item took the place of the application at '" +
                            fTemp.Path("Apps/Name.app") + "/' while the update waited: nothing was changed.\n"))
        << said;
    EXPECT_EQ(std::string::npos, said.find("could not be installed")) << said;
    EXPECT_EQ("other", fTemp.ReadFile("Apps/Name.app/Contents/content.txt"));
}

// The flush after the one-step exchange fails, and a member swaps an item
// of their own in at the application's path right before the exchange that
// undoes it: what arrives in the work folder is not the bundle the run
// built and goes back beside the application untouched, recorded as
// somebody else's; the old bundle is at its path, and nothing stays hidden.
TEST_F(UpdaterRollbackTest, TheUndoingOfAnInstallChecksWhatItBringsIn)
{
    ASSERT_NO_FATAL_FAILURE(Fresh());
    MakeApp("Other.app", "other");
    // The copy's flush first, then the exchange's, which fails; the
    // undoing's exchange is the second rename after, before which the
    // member swaps.
    FaultSeam::ArmCall(
        FaultOperation::kFlush, 1,
        [](void* data) {
            FaultSeam::Arm(FaultOperation::kFlush, 1, EIO);
            FaultSeam::ArmCall(FaultOperation::kRename, 2, &SwapInOther, data);
        },
        &fTemp);
    VError last = VE_OK;
    const std::string said = Update(last);
    FaultSeam::DisarmAll();
    EXPECT_NE(VE_OK, last);
    // The look before the undoing saw the new bundle; the member's item
    // took its place only right before the exchange.
    EXPECT_EQ("old", fTemp.ReadFile("Apps/Name.app/Contents/content.txt")) << said;
    EXPECT_EQ("other", fTemp.ReadFile("Apps/Name_old0001.app/Contents/content.txt")) << said;
    EXPECT_EQ("new", fTemp.ReadFile("Moved.app/Contents/content.txt"));
    EXPECT_EQ(std::vector<std::string>{}, WorkFolders());
    EXPECT_EQ((std::vector<std::string>{"Name.app", "Name_old0001.app"}), fTemp.List("Apps"));
}

}  // namespace
}  // namespace bkit
