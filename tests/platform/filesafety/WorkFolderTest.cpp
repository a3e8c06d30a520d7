// WorkFolderTest.cpp - a private work folder: what it takes in, and what a later process does with a stopped one's.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/LeftoverRecord.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/PrivateFolder.h"
#include "basekit/platform/filesafety/WorkFolder.h"
#include "support/EarlyClearing.h"
#include "support/TempFolder.h"
#include "support/UserChild.h"
#include "support/FuseImage.h"
#include "support/StMount.h"

namespace bkit {
namespace {

class WorkFolderTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        test::TempFolderTest::SetUp();
        fDir.Reset(open(fTemp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(fDir.IsValid());
        ASSERT_TRUE(fTemp.MakeFolder("App"));
        ASSERT_TRUE(fTemp.WriteFile("App/marker", "old"));
    }
    void TearDown() override
    {
        FaultSeam::DisarmAll();
        test::TempFolderTest::TearDown();
    }

    // Runs work in a child that then ends, as a process stopped at that point
    // would leave its folder.
    bool InStoppedChild(const std::function<bool(StWorkFolder&)>& work, const std::function<void()>& before = {},
                        const std::string& purpose = std::string())
    {
        pid_t child = fork();
        if (child == 0) {
            if (before)
                before();
            StWorkFolder folder;
            bool ok = folder.Make(fDir.Get(), "App", purpose) == 0 && work(folder);
            folder.Keep();
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::vector<std::string> WorkFolders() const
    {
        std::vector<std::string> found;
        for (const std::string& name : fTemp.List("")) {
            if (name.rfind(kPrivateFolderPrefix, 0) == 0)
                found.push_back(name);
        }
        return found;
    }

    StFileDescriptor fDir;
};

// A member swaps a folder of theirs in at the name of root's probe folder
// (or of root's new work folder), between its making and its opening:
// root judges the mount only from a file it made and holds, so the
// member's folder neither makes a mount that keeps owners pass for one
// that keeps none (whose records root would read whoever wrote them), nor
// is taken for root's work folder, nor loses anything.
struct ProbeSwap {
    int parent;
    const char* prefix;
    std::string at;  // the name the member's folder took
};
void SwapInMembersFolder(void* data)
{
    ProbeSwap& swap = *static_cast<ProbeSwap*>(data);
    DIR* dir = fdopendir(dup(swap.parent));
    std::vector<std::string> names;
    if (dir)
        rewinddir(dir);  // a duplicate shares the parent's offset
    while (dirent* entry = dir ? readdir(dir) : nullptr)
        names.push_back(entry->d_name);
    if (dir)
        closedir(dir);
    for (const std::string& name : names) {
        if (name.rfind(swap.prefix, 0) != 0)
            continue;
        swap.at = name;
        renameat(swap.parent, name.c_str(), swap.parent, "roots");
        renameat(swap.parent, "members", swap.parent, name.c_str());
        return;
    }
}

TEST_F(WorkFolderTest, AFolderSwappedInAtTheProbesNameNeverJudgesTheMount)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a member's folder of another owner needs root to make";
    // A fresh mount: nothing noted for its device yet.
    test::StTmpfs mount(fTemp.Path("shared"));
    if (!mount.IsMounted())
        GTEST_SKIP() << "no tmpfs mount here: " << mount.GetError();
    const std::string shared = fTemp.Path("shared");
    ASSERT_EQ(0, chmod(shared.c_str(), 01777));
    StFileDescriptor parent(open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(parent.IsValid());
    const std::string members = shared + "/members";
    ASSERT_EQ(0, mkdir(members.c_str(), 0777));
    ASSERT_EQ(0, chmod(members.c_str(), 0777));
    ASSERT_EQ(0, chown(members.c_str(), 4600, 4600));

    ProbeSwap swap{parent.Get(), ".bkit-probe-", {}};
    FaultSeam::ArmCall(FaultOperation::kProbe, 1, SwapInMembersFolder, &swap);
    EXPECT_FALSE(KeepsNoOwners(parent.Get()));
    // Where this process judged a mount with the same device number before
    // (a tmpfs of an earlier test in the same run), nothing is probed.
    if (swap.at.empty())
        GTEST_SKIP() << "this device number was judged earlier in this process";
    // Nothing noted from the member's folder: judged again, on root's own.
    EXPECT_FALSE(KeepsNoOwners(parent.Get()));
    struct stat st;
    ASSERT_EQ(0, stat((shared + "/" + swap.at).c_str(), &st));
    EXPECT_EQ(4600u, st.st_uid) << "the member's folder was removed";

    // The same swap at the making of a work folder: another name is drawn.
    ASSERT_EQ(0, rename((shared + "/" + swap.at).c_str(), members.c_str()));
    ProbeSwap atWork{parent.Get(), kPrivateFolderPrefix, {}};
    FaultSeam::ArmCall(FaultOperation::kProbe, 1, SwapInMembersFolder, &atWork);
    StPrivateFolder own;
    ASSERT_EQ(0, own.Make(parent.Get()));
    ASSERT_FALSE(atWork.at.empty());
    EXPECT_NE(atWork.at, own.Name());
    ASSERT_EQ(0, fstat(own.Get(), &st));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_TRUE(own.IsPrivate());
    EXPECT_EQ(0, own.Remove());
}

TEST_F(WorkFolderTest, AFolderIsPrivateAndRecordedBeforeAnythingIsMadeInIt)
{
    StWorkFolder folder;
    ASSERT_EQ(0, folder.Make(fDir.Get(), "App"));
    struct stat st;
    ASSERT_EQ(0, fstat(folder.Get(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_EQ(geteuid(), st.st_uid);
    EXPECT_TRUE(folder.IsPrivate());
    EXPECT_TRUE(folder.IsRecorded());
    LeftoverRecord record;
    ASSERT_TRUE(ReadLeftoverRecord(folder.Get(), kWorkRecordName, record));
    EXPECT_EQ(kRecordWork, record.kind);
    EXPECT_EQ(std::vector<std::string>{"App"}, record.names);
    // A live process's folder is no stopped one's.
    EXPECT_TRUE(FindStoppedWorkFolders(fDir.Get(), "").empty());
    EXPECT_EQ(0, folder.Remove());
    EXPECT_TRUE(WorkFolders().empty());
}

// No set of names others make beforehand stops one from being made.
TEST_F(WorkFolderTest, NamesOthersTookDoNotStopIt)
{
    for (int n = 0; n < 20; ++n)
        ASSERT_TRUE(fTemp.MakeFolder(std::string(kPrivateFolderPrefix) + std::to_string(n)));
    StWorkFolder folder;
    EXPECT_EQ(0, folder.Make(fDir.Get(), "App"));
    EXPECT_TRUE(folder.IsRecorded());
}

// An item swapped in at the name between the record and the move is not
// what the record names: it goes back beside, untouched, and the item that
// was renamed away stays where its renamer put it.
TEST_F(WorkFolderTest, AnItemSwappedInBeforeTheMoveGoesBackBesideUntouched)
{
    StWorkFolder folder;
    ASSERT_EQ(0, folder.Make(fDir.Get(), "App"));
    struct Swap {
        test::TempFolder* temp;
    } swap{&fTemp};
    FaultSeam::ArmCall(
        FaultOperation::kRename, 1,
        [](void* data) {
            auto* s = static_cast<Swap*>(data);
            rename(s->temp->Path("App").c_str(), s->temp->Path("Moved").c_str());
            mkdir(s->temp->Path("App").c_str(), 0755);
            s->temp->WriteFile("App/other", "theirs");
        },
        &swap);
    std::string returned;
    EXPECT_EQ(ESTALE, folder.MoveIn(kRecordHeld, "App", "held", &returned));
    EXPECT_EQ("App.returned-1", returned);
    EXPECT_EQ("theirs", fTemp.ReadFile("App.returned-1/other"));
    EXPECT_EQ("old", fTemp.ReadFile("Moved/marker"));
    EXPECT_FALSE(fTemp.ItemExists("App"));
    EXPECT_EQ(0, folder.Remove());
}

// A member of the parent's group may rename the folder within the parent,
// to any name, and may put a folder of its own at the name it was made
// under: the folder is still removed, found by its identity; the other
// stays.
TEST_F(WorkFolderTest, AFolderRenamedWithinItsParentIsRemovedUnderItsNewName)
{
    struct Case {
        std::string renamedTo;
        bool otherAtItsName;
    };
    for (const Case& c : {Case{"Renamed", false}, Case{std::string(kPrivateFolderPrefix) + "moved", false},
                          Case{"Renamed", true}}) {
        SCOPED_TRACE(c.renamedTo + (c.otherAtItsName ? ", another folder at its name" : ""));
        StWorkFolder folder;
        ASSERT_EQ(0, folder.Make(fDir.Get(), "App"));
        const std::string made = folder.Name();
        ASSERT_EQ(0, renameat(fDir.Get(), made.c_str(), fDir.Get(), c.renamedTo.c_str()));
        if (c.otherAtItsName) {
            ASSERT_EQ(0, mkdirat(fDir.Get(), made.c_str(), 0700));
        }
        EXPECT_EQ(c.renamedTo, folder.CurrentName());
        EXPECT_EQ(0, folder.Remove());
        EXPECT_FALSE(fTemp.ItemExists(c.renamedTo));
        EXPECT_EQ(c.otherAtItsName, fTemp.ItemExists(made));
        unlinkat(fDir.Get(), made.c_str(), AT_REMOVEDIR);
    }
}

// Where the folder cannot be private, whoever may change the parent may
// remove its record and then the folder while it holds nothing else: the
// process makes another for its next item, reached through the same
// descriptor number, and removes that one when done.
TEST_F(WorkFolderTest, AFolderRemovedWhileEmptyIsMadeAnewForTheNextItem)
{
    FaultSeam::ArmAlways(FaultOperation::kPrivateMode, ENOTSUP);
    StWorkFolder folder;
    ASSERT_EQ(0, folder.Make(fDir.Get(), "App"));
    ASSERT_TRUE(folder.IsRecorded());
    const int number = folder.Get();
    const std::string path = folder.Path();
    ASSERT_EQ(0, unlinkat(folder.Get(), kWorkRecordName, 0));
    ASSERT_EQ(0, unlinkat(fDir.Get(), folder.Name().c_str(), AT_REMOVEDIR));
    EXPECT_EQ(0, folder.BuildFolder("copy"));
    EXPECT_EQ(number, folder.Get());
    ASSERT_EQ(1u, WorkFolders().size());
    EXPECT_EQ(folder.Name(), WorkFolders()[0]);
    struct stat st;
    EXPECT_EQ(0, stat((path + "/copy").c_str(), &st));
    EXPECT_EQ(0, folder.Delete("copy"));
    EXPECT_EQ(0, folder.Remove());
    EXPECT_TRUE(WorkFolders().empty());
}

// What a stopped process left is cleared against its records: the held
// application back at its empty path, its own copies deleted (one stopped
// while being built too), an item that arrived in place of a recorded one
// back beside, a kept one beside; an item no record names stays, and with
// it the folder.
TEST_F(WorkFolderTest, AStoppedProcessesFolderIsClearedEntryByEntry)
{
    ASSERT_TRUE(fTemp.MakeFolder("Kept"));
    ASSERT_TRUE(fTemp.MakeFolder("Theirs"));
    ASSERT_TRUE(fTemp.MakeFolder("Decoy"));
    ASSERT_TRUE(InStoppedChild([&](StWorkFolder& folder) {
        return folder.MoveIn(kRecordHeld, "App", "held") == 0 && folder.BuildFolder(".copy-being-built") == 0 &&
               mkdirat(folder.Get(), "record-lost", 0700) == 0 &&
               mkdirat(folder.Get(), "new", 0700) == 0 && folder.Record(kRecordCopy, "new") == 0 &&
               folder.MoveIn(kRecordKept, "Kept", "kept") == 0 &&
               // Recorded, then another item arrived: anybody's, swapped in.
               folder.Expect(kRecordKept, "Decoy", "swapped") == 0 &&
               renameat(fDir.Get(), "Theirs", folder.Get(), "swapped") == 0;
    }));
    ASSERT_EQ(1u, WorkFolders().size());
    ASSERT_FALSE(fTemp.ItemExists("App"));

    auto stopped = FindStoppedWorkFolders(fDir.Get(), "");
    ASSERT_EQ(1u, stopped.size());
    bool disposed = false;
    auto cleared = ClearWorkFolder(*stopped[0], [&](StWorkFolder&, const std::string&) {
        disposed = true;
        return 0;
    });
    EXPECT_FALSE(disposed);
    EXPECT_EQ("old", fTemp.ReadFile("App/marker"));
    EXPECT_TRUE(fTemp.ItemExists("App.returned-1"));
    EXPECT_TRUE(fTemp.ItemExists("App.returned-2"));
    EXPECT_TRUE(fTemp.ItemExists("Decoy"));
    ASSERT_EQ(1u, WorkFolders().size());
    EXPECT_TRUE(fTemp.ItemExists(WorkFolders()[0] + "/record-lost"));
    EXPECT_FALSE(fTemp.ItemExists(WorkFolders()[0] + "/.copy-being-built"));
    EXPECT_FALSE(fTemp.ItemExists(WorkFolders()[0] + "/new"));
    for (const ClearedWorkItem& one : cleared) {
        EXPECT_EQ(0, one.error) << one.inner;
        EXPECT_EQ(one.inner == "record-lost", one.fate == WorkItemFate::kUnknown) << one.inner;
    }
}

// Once the application's path is taken again, the held item is an old one,
// for the caller to dispose of through the folder's descriptor.
TEST_F(WorkFolderTest, AHeldItemWhosePathIsTakenIsTheCallersToDisposeOf)
{
    ASSERT_TRUE(InStoppedChild([&](StWorkFolder& folder) {
        return folder.MoveIn(kRecordHeld, "App", "held") == 0 && mkdirat(fDir.Get(), "App", 0755) == 0;
    }));
    auto stopped = FindStoppedWorkFolders(fDir.Get(), "App");
    ASSERT_EQ(1u, stopped.size());
    std::string old;
    ClearWorkFolder(*stopped[0], [&](StWorkFolder& folder, const std::string& inner) {
        old = inner;
        return folder.Delete(inner);
    });
    EXPECT_EQ("held", old);
    EXPECT_TRUE(WorkFolders().empty());
    EXPECT_FALSE(fTemp.ItemExists("App/marker"));
}

// A folder that replaces several items one after another names each as
// its target in turn: a stop while it holds a later one puts that one back
// at its own path, not at the first one's.
TEST_F(WorkFolderTest, ARetargetedFolderPutsItsHeldItemBackAtItsOwnPath)
{
    ASSERT_TRUE(fTemp.MakeFolder("Other"));
    ASSERT_TRUE(fTemp.WriteFile("Other/marker", "other"));
    ASSERT_TRUE(InStoppedChild([&](StWorkFolder& folder) {
        return folder.Retarget("Other") == 0 && folder.Target() == "Other" &&
               folder.MoveIn(kRecordHeld, "Other", "held") == 0;
    }));
    ASSERT_FALSE(fTemp.ItemExists("Other"));
    EXPECT_TRUE(FindStoppedWorkFolders(fDir.Get(), "App").empty());
    auto stopped = FindStoppedWorkFolders(fDir.Get(), "Other");
    ASSERT_EQ(1u, stopped.size());
    ClearWorkFolder(*stopped[0], [](StWorkFolder&, const std::string&) { return EPERM; });
    EXPECT_EQ("other", fTemp.ReadFile("Other/marker"));
    EXPECT_EQ("old", fTemp.ReadFile("App/marker"));
    EXPECT_TRUE(WorkFolders().empty());
}

// A clearing that asks for the folders of one kind of work leaves the
// others': a copy, which deletes an old item, never clears an update's,
// whose old bundle goes to the Trash.
TEST_F(WorkFolderTest, AClearingOfOneKindOfWorkLeavesTheOthers)
{
    ASSERT_TRUE(InStoppedChild([&](StWorkFolder& folder) { return folder.MoveIn(kRecordHeld, "App", "held") == 0; },
                               {}, "update"));
    EXPECT_TRUE(FindStoppedWorkFolders(fDir.Get(), "", nullptr, "").empty());
    auto stopped = FindStoppedWorkFolders(fDir.Get(), "", nullptr, "update");
    ASSERT_EQ(1u, stopped.size());
    EXPECT_EQ("update", stopped[0]->Purpose());
    EXPECT_EQ(1u, FindStoppedWorkFolders(fDir.Get(), "").size());
}

// Folders a clearing leaves: another user's, a live process's, one that is
// not private; an empty one without a record goes, as one of this user's
// own private folders that never was a work folder stays.
TEST_F(WorkFolderTest, WhatIsNoStoppedProcessesOfThisUserStays)
{
    const std::string others = std::string(kPrivateFolderPrefix) + "others";
    ASSERT_TRUE(fTemp.MakeFolder(others, 0700));
    ASSERT_EQ(0, chown(fTemp.Path(others).c_str(), 65534, 65534));
    const std::string empty = std::string(kPrivateFolderPrefix) + "empty";
    ASSERT_TRUE(fTemp.MakeFolder(empty, 0700));
    ASSERT_TRUE(fTemp.MakeFolder("users-own", 0700));
    StWorkFolder live;
    ASSERT_EQ(0, live.Make(fDir.Get(), "App"));

    std::vector<UnjudgedWorkFolder> unjudged;
    EXPECT_TRUE(FindStoppedWorkFolders(fDir.Get(), "", &unjudged).empty());
    ASSERT_EQ(1u, unjudged.size());
    EXPECT_EQ(others, unjudged[0].name);
    EXPECT_EQ(65534u, unjudged[0].owner);
    EXPECT_TRUE(fTemp.ItemExists(others));
    EXPECT_FALSE(fTemp.ItemExists(empty));
    EXPECT_TRUE(fTemp.ItemExists("users-own"));
    EXPECT_TRUE(fTemp.ItemExists(live.Name()));
}

// A link a process made in its folder is recorded with its identity right
// after its making, never as whatever stands at its name: killed right
// after the exchange that brought a member's file (swapped in at the
// target's name after the look) to the link's name, the process leaves that
// file to no record of its own making; the clearing of a copy, which
// deletes what the process made, puts the file back beside, whole. Made
// but not yet recorded, a link stays, named by no record.
TEST_F(WorkFolderTest, ALinkIsRecordedWithItsIdentityAndAnItemSwappedInAtItsNameIsNeverDeleted)
{
    ASSERT_TRUE(fTemp.WriteFile("T", "root's"));
    ASSERT_TRUE(InStoppedChild([&](StWorkFolder& folder) {
        ItemIdentity held;
        return symlinkat("elsewhere", folder.Get(), "new") == 0 && folder.RecordMade("new") == 0 &&
               folder.Expect(kRecordHeld, "T", "old", {"old", "new"}, &held) == 0 &&
               // A member swaps their file in at T after the look.
               renameat(fDir.Get(), "T", fDir.Get(), "T.root") == 0 && fTemp.WriteFile("T", "member's") &&
               ExchangeInOneStep(folder.Get(), "new", fDir.Get(), "T") == 0;
    }, {}, kWorkForCopy));
    ASSERT_EQ(1u, WorkFolders().size());
    // As a replacing copy clears its folder: what the process made is deleted.
    auto clearAsACopy = [&] {
        for (const auto& folder : FindStoppedWorkFolders(fDir.Get(), "", nullptr, kWorkForCopy))
            ClearWorkFolder(*folder, [](StWorkFolder& work, const std::string& inner) { return work.Delete(inner); });
    };
    clearAsACopy();
    // The work's target is "App": what goes back beside takes its free names.
    EXPECT_EQ((std::vector<std::string>{"App", "App.returned-1", "T", "T.root"}), fTemp.List(""));
    EXPECT_EQ("member's", fTemp.ReadFile("App.returned-1"));

    // Stopped between the link's making and its record.
    ASSERT_TRUE(InStoppedChild([&](StWorkFolder& folder) {
        return symlinkat("elsewhere", folder.Get(), "new") == 0;
    }, {}, kWorkForCopy));
    clearAsACopy();
    ASSERT_EQ(1u, WorkFolders().size());
    EXPECT_EQ((std::vector<std::string>{kWorkRecordName, "new"}), fTemp.List(WorkFolders()[0]));
}

// An empty work folder with no record (one a run that ended could not
// remove, or one whose maker is between its making and its record) goes
// with any clearing, with rmdir alone: its live maker makes another. One
// that holds something without a record stays, named. Where folders can be
// private, one that others may change is never looked into; where the
// mount keeps no owners, whoever's the mount says it is.
TEST_F(WorkFolderTest, AnEmptyWorkFolderWithNoRecordGoesWithAnyClearing)
{
    const std::string empty = std::string(kPrivateFolderPrefix) + "empty";
    const std::string others = std::string(kPrivateFolderPrefix) + "others";
    const std::string full = std::string(kPrivateFolderPrefix) + "full";
    for (const std::string& name : {empty, others, full, std::string("plain")}) {
        ASSERT_TRUE(fTemp.MakeFolder(name));
        ASSERT_EQ(0, chmod(fTemp.Path(name).c_str(), 0777));
    }
    ASSERT_EQ(0, chown(fTemp.Path(others).c_str(), 65534, 65534));
    ASSERT_TRUE(fTemp.WriteFile(full + "/item", "theirs"));
    std::vector<UnjudgedWorkFolder> unjudged;
    EXPECT_TRUE(FindStoppedWorkFolders(fDir.Get(), "", &unjudged).empty());
    EXPECT_EQ(3u, unjudged.size()) << "a mount where folders can be private";

    FaultSeam::ArmAlways(FaultOperation::kPrivateMode, ENOTSUP);
    unjudged.clear();
    EXPECT_TRUE(FindStoppedWorkFolders(fDir.Get(), "", &unjudged, kWorkForCopy).empty());
    EXPECT_FALSE(fTemp.ItemExists(empty));
    EXPECT_FALSE(fTemp.ItemExists(others));
    EXPECT_EQ("theirs", fTemp.ReadFile(full + "/item"));
    EXPECT_TRUE(fTemp.ItemExists("plain"));
    ASSERT_EQ(1u, unjudged.size());
    EXPECT_EQ(full, unjudged[0].name);
}

// Where the file system keeps no private mode, the folder keeps its records
// all the same, and a stop there is put right by the next clearing: the
// held item back at its empty path, the folder gone.
TEST_F(WorkFolderTest, AFolderThatCannotBePrivateKeepsRecordsThatPutAStopRight)
{
    ASSERT_TRUE(InStoppedChild(
        [&](StWorkFolder& folder) {
            return !folder.IsPrivate() && folder.IsRecorded() && folder.MoveIn(kRecordHeld, "App", "held") == 0 &&
                   chmod(folder.Path().c_str(), 0777) == 0;
        },
        [] { FaultSeam::ArmAlways(FaultOperation::kPrivateMode, ENOTSUP); }));
    ASSERT_EQ(1u, WorkFolders().size());
    ASSERT_FALSE(fTemp.ItemExists("App"));
    FaultSeam::ArmAlways(FaultOperation::kPrivateMode, ENOTSUP);
    auto found = FindStoppedWorkFolders(fDir.Get(), "");
    ASSERT_EQ(1u, found.size());
    EXPECT_TRUE(found[0]->NamesStandIn());
    ClearWorkFolder(*found[0], [](StWorkFolder&, const std::string&) { return EPERM; });
    EXPECT_EQ("old", fTemp.ReadFile("App/marker"));
    EXPECT_TRUE(WorkFolders().empty());
}

// On a real exFAT mount (FUSE: every item the mount's, inode numbers of its
// own making, new ones after a mount): a stopped process's folder, its
// identities lost to an unmount and a mount, is cleared by its records
// (the held application back at its path, the process's copy deleted, an
// item no record names kept); a live run of another user there is never
// taken for a stopped one, whatever kill answers, and is cleared once its
// process is seen gone.
TEST_F(WorkFolderTest, OnExFATRecordsPutAStopRightAcrossAMountAndNeverTakeAnothersLiveRun)
{
    test::StFuseImage mount(fTemp.Path(), "x", test::StFuseImage::Kind::kExfat);
    if (!mount.IsMounted())
        GTEST_SKIP() << "no exFAT FUSE mount here: " << mount.WhyNot();
    auto open = [&] {
        return StFileDescriptor(::open(fTemp.Path("x").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    };
    auto stoppedIn = [&](const std::function<bool(int, StWorkFolder&)>& work) {
        pid_t child = fork();
        if (child == 0) {
            StFileDescriptor dir = open();
            StWorkFolder folder;
            const bool ok = dir.IsValid() && folder.Make(dir.Get(), "App") == 0 && work(dir.Get(), folder);
            folder.Keep();
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    ASSERT_TRUE(fTemp.MakeFolder("x/App"));
    ASSERT_TRUE(fTemp.WriteFile("x/App/marker", "old"));
    ASSERT_TRUE(stoppedIn([](int, StWorkFolder& folder) {
        return !folder.IsPrivate() && folder.IsRecorded() && folder.MoveIn(kRecordHeld, "App", "held") == 0 &&
               folder.BuildFolder("copy") == 0 && mkdirat(folder.Get(), "unnamed", 0700) == 0;
    }));
    ASSERT_TRUE(mount.Remount());
    {
        StFileDescriptor dir = open();
        auto found = FindStoppedWorkFolders(dir.Get(), "");
        ASSERT_EQ(1u, found.size());
        const std::string name = found[0]->Name();
        ClearWorkFolder(*found[0], [](StWorkFolder&, const std::string&) { return EPERM; });
        EXPECT_EQ("old", fTemp.ReadFile("x/App/marker"));
        EXPECT_EQ((std::vector<std::string>{kWorkRecordName, "unnamed"}), fTemp.List("x/" + name))
            << "only what no record names, and the folder's own record";
        test::TempFolder::RemoveTree(fTemp.Path("x/" + name));
    }

    // Another user's run, alive, holding the application away.
    int ready[2];
    ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
    const pid_t other = fork();
    if (other == 0) {
        const test::UserIds nobody = test::NobodyUser();
        StFileDescriptor dir = open();
        StWorkFolder folder;
        if (setgid(nobody.gid) != 0 || setuid(nobody.uid) != 0 || folder.Make(dir.Get(), "App") != 0 ||
            folder.MoveIn(kRecordHeld, "App", "held") != 0)
            _exit(1);
        (void)!write(ready[1], "1", 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    const bool holds = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!holds) {
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
        FAIL() << "the other user's run could not take the application";
    }
    std::vector<UnjudgedWorkFolder> unjudged;
    {
        StFileDescriptor dir = open();
        EXPECT_TRUE(FindStoppedWorkFolders(dir.Get(), "", &unjudged).empty());
    }
    EXPECT_EQ(1u, unjudged.size());
    EXPECT_FALSE(fTemp.ItemExists("x/App"));
    ASSERT_EQ(0, kill(other, SIGKILL));
    ASSERT_EQ(other, waitpid(other, nullptr, 0));
    {
        StFileDescriptor dir = open();
        auto found = FindStoppedWorkFolders(dir.Get(), "");
        ASSERT_EQ(1u, found.size());
        ClearWorkFolder(*found[0], [](StWorkFolder&, const std::string&) { return EPERM; });
    }
    EXPECT_EQ("old", fTemp.ReadFile("x/App/marker"));
    EXPECT_EQ((std::vector<std::string>{"App"}), fTemp.List("x"));
}

}  // namespace
}  // namespace bkit
