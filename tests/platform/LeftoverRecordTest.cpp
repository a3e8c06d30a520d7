// LeftoverRecordTest.cpp - which files pass as records of a run, whose maker has stopped, and which item they name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/FileOps.h"
#include "basekit/platform/FolderOps.h"
#include "basekit/platform/LeftoverRecord.h"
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

// A record of this machine's previous boot, or of a process of this pid
// space that has ended, is a stopped run's; one of another machine, of
// another pid namespace of this boot, or of a machine or boot that cannot be
// told, is of a maker that cannot be known.
TEST_F(LeftoverRecordTest, TheMakerIsStoppedOnlyWhereItCanBeKnown)
{
    struct Case {
        const char* what;
        std::vector<std::pair<test::MakerWord, std::string>> changes;
        RecordMaker maker;
    } cases[] = {
        {"an ended process", {}, RecordMaker::kStopped},
        {"a process that runs", {{test::MakerWord::kPid, "1"}}, RecordMaker::kRunning},
        {"another pid namespace", {{test::MakerWord::kPidSpace, "pid:[1]"}}, RecordMaker::kUnknown},
        {"this machine's previous boot", {{test::MakerWord::kBoot, "previous"}, {test::MakerWord::kPid, "1"}},
         RecordMaker::kStopped},
        {"another machine's boot", {{test::MakerWord::kBoot, "other"}, {test::MakerWord::kMachine, "other"}},
         RecordMaker::kUnknown},
        {"another machine sharing the boot id", {{test::MakerWord::kMachine, "other"}}, RecordMaker::kUnknown},
        {"another boot of an unknown machine", {{test::MakerWord::kBoot, "other"}, {test::MakerWord::kMachine, "-"}},
         RecordMaker::kUnknown},
        // A process of this boot without /proc writes no boot: it may still run.
        {"a maker that could not tell its boot", {{test::MakerWord::kBoot, "-"}, {test::MakerWord::kPid, "1"}},
         RecordMaker::kUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(fTemp.Path("record").c_str());
        ASSERT_TRUE(test::WriteStoppedRecord(fTemp.Path(), "record", kRecordCopy, "item", {"item"}));
        for (const auto& [word, value] : c.changes)
            ASSERT_TRUE(test::ChangeRecordMaker(fTemp.Path("record"), word, value));
        LeftoverRecord record;
        ASSERT_TRUE(ReadLeftoverRecord(fDir.Get(), "record", record));
        EXPECT_EQ(c.maker, MakerOfRecord(record));
        const std::vector<FoundRecord> stopped = ListStoppedRecords(fDir.Get(), "rec", nullptr);
        EXPECT_EQ(c.maker == RecordMaker::kStopped ? 1u : 0u, stopped.size());
    }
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
// exFAT, some SMB mounts) no record can stand: writing one fails with
// ENOTSUP and leaves no file, and what would write one goes on without it.
// The exchange made of renames (the only one such file systems have) and a
// replacing copy succeed, and leave nothing beside.
TEST_F(LeftoverRecordTest, WhereNoPrivateFileCanStandWhatWouldRecordGoesOnWithoutARecord)
{
    ASSERT_TRUE(fTemp.WriteFile("item/content", "old"));
    ASSERT_TRUE(fTemp.MakeFolder("new"));
    ASSERT_TRUE(fTemp.WriteFile("new/content", "new"));
    FaultSeam::ArmAlways(FaultOperation::kPrivateMode, EPERM);
    FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
    EXPECT_EQ(ENOTSUP, WriteLeftoverRecord(fDir.Get(), "record", kRecordCopy, "item", {".hidden"}));
    EXPECT_EQ((std::vector<std::string>{"item", "new"}), fTemp.List(""));

    EXPECT_EQ(0, ExchangeItems(fTemp.Path("new").c_str(), fTemp.Path("item").c_str()));
    EXPECT_EQ("new", fTemp.ReadFile("item/content"));
    EXPECT_EQ("old", fTemp.ReadFile("new/content"));
    FolderCopyOptions replace;
    replace.replace = true;
    EXPECT_EQ(0, CopyFolderInto(fTemp.Path("new").c_str(), fTemp.Path().c_str(), "item", replace).error);
    EXPECT_EQ("old", fTemp.ReadFile("item/content"));
    FaultSeam::DisarmAll();
    EXPECT_EQ((std::vector<std::string>{"item", "new"}), fTemp.List(""));
}

}  // namespace
}  // namespace bkit
