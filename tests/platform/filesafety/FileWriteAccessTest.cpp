// FileWriteAccessTest.cpp - who may read or change a file after a write or a copy.
//
// A write never lets more people in, nor shuts anyone out: where the new
// file could not have the old one's owner and group (real users and groups,
// the writer not root), the content goes into the old file itself; a
// folder's default access list never enters a file written or copied there
// in the place of one that has none. A copy keeps what cp -a keeps (the
// group alone where the owner cannot be given) and never lets more people
// in than its source.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basekit/files/VFile.h"
#include "basekit/files/VFolder.h"
#include "basekit/platform/filesafety/FileWrite.h"
#include "files/VFileTestSupport.h"
#include "platform/filesafety/FileWriteTestSupport.h"
#include "support/StMount.h"
#include "support/TempFolder.h"
#include "support/UserChild.h"

namespace bkit::test {
namespace {

constexpr uint16_t kOwner = 0x01, kUser = 0x02, kGroup = 0x04, kMask = 0x10, kOthers = 0x20;

struct stat StatusOf(const std::string& path)
{
    struct stat st = {};
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st;
}

// True when user may open path for reading.
bool MayRead(const UserIds& user, const std::string& path)
{
    StUserChild child(user, [&] { return access(path.c_str(), R_OK) == 0 ? 1 : 0; });
    return child.Result() == 1;
}

class FileWriteAccessTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        if (const std::string why = OpenToOthers(fTemp); !why.empty())
            GTEST_SKIP() << why;
        // The writer, in a team group besides its own; another user; a
        // group the writer is not in.
        fTeam = UnnamedGid(UnnamedGid() + 2);
        fWriter = {UnnamedUid(), UnnamedGid(), {fTeam}};
        fOther = UnnamedUid(fWriter.uid + 1);
        fStrangers = UnnamedGid(fWriter.gid + 1);
        ASSERT_TRUE(fTemp.MakeFolder("d"));
        ASSERT_EQ(0, chown(fTemp.Path("d").c_str(), fWriter.uid, fWriter.gid));
    }

    // A file at name with content, owner, group and mode, and the access
    // list stored (none where empty).
    void MakeFile(const std::string& name, const std::string& content, uid_t uid, gid_t gid, mode_t mode,
                  const std::string& list = "") const
    {
        ASSERT_TRUE(fTemp.WriteFile(name, content));
        ASSERT_EQ(0, chown(fTemp.Path(name).c_str(), uid, gid));
        ASSERT_EQ(0, chmod(fTemp.Path(name).c_str(), mode));
        if (!list.empty()) {
            ASSERT_TRUE(SetAccessList(fTemp.Path(name), list));
        }
    }

    // Runs act as the writer: 0 where it succeeded.
    int AsWriter(const std::function<VError()>& act) const
    {
        StUserChild child(fWriter, [&] {
            StErrorContextInstaller errors(false, true);
            return act() == VE_OK ? 0 : 1;
        });
        return child.Result();
    }

    UserIds fWriter{};
    gid_t fTeam = 0;
    uid_t fOther = 0;
    gid_t fStrangers = 0;
};

// A user writes files it may write: where the new file could have the old
// one's owner and group, it takes the old one's place (a new inode); where
// not (a group the writer is not in, another user's file), the content goes
// into the old file itself. Either way the owner, group, mode and access
// list stay as they were, and nothing else is left in the folder. Before,
// the new file took the writer's own group, or its owner, whatever the old
// one had.
TEST_F(FileWriteAccessTest, AWriteNeverChangesWhoMayReadOrChangeTheFile)
{
    const std::string list =
        StoredAccessList({{kOwner, 6}, {kUser, 4, fOther}, {kGroup, 4}, {kMask, 4}, {kOthers, 0}});
    const struct Case {
        const char* what;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        std::string list;
        bool inPlace;
    } cases[] = {
        {"its own file, of a group it is not in", fWriter.uid, fStrangers, 0640, "", true},
        {"its own file with an access list, of a group it is not in", fWriter.uid, fStrangers, 0640, list, true},
        {"another user's file its team may change", fOther, fTeam, 0660, "", true},
        {"its own file, of its own group", fWriter.uid, fWriter.gid, 0640, "", false},
        {"its own file with an access list, of its own group", fWriter.uid, fWriter.gid, 0640, list, false},
        {"its own file, of its team", fWriter.uid, fTeam, 0604, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeFile("d/notes", "the old content", c.uid, c.gid, c.mode, c.list);
        const struct stat before = StatusOf(fTemp.Path("d/notes"));
        EXPECT_EQ(0, AsWriter([&] { return FileIn(fTemp, "d/notes")->SetContent("new", 3); }));
        EXPECT_EQ("new", fTemp.ReadFile("d/notes"));
        const struct stat after = StatusOf(fTemp.Path("d/notes"));
        EXPECT_EQ(c.uid, after.st_uid);
        EXPECT_EQ(c.gid, after.st_gid);
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(c.list, AccessListOf(fTemp.Path("d/notes")));
        EXPECT_EQ(c.inPlace, before.st_ino == after.st_ino);
        EXPECT_EQ(std::vector<std::string>{"notes"}, fTemp.List("d"));
        ASSERT_EQ(0, unlink(fTemp.Path("d/notes").c_str()));
    }
}

// A write in place asks for room first: on a full tmpfs it fails with
// ENOSPC and the file keeps its old content whole, where writing the bytes
// first would have cut it.
TEST_F(FileWriteAccessTest, AWriteInPlaceThatFindsNoRoomChangesNothing)
{
    StTmpfs tmpfs(fTemp.Path("small"), "size=256k");
    if (!tmpfs.IsMounted())
        GTEST_SKIP() << "cannot mount tmpfs here: " << tmpfs.GetError();
    ASSERT_TRUE(fTemp.MakeFolder("small/d"));
    ASSERT_EQ(0, chown(fTemp.Path("small/d").c_str(), fWriter.uid, fWriter.gid));
    const std::string old(1000, 'o');
    MakeFile("small/d/notes", old, fWriter.uid, fStrangers, 0640);
    // The rest of the mount filled.
    const int filler = open(fTemp.Path("small/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_LE(0, filler);
    const std::string block(4096, 'f');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
    const std::string content(64 * 1024, 'n');
    StUserChild writer(fWriter, [&] {
        return ReplaceFileContent(fTemp.Path("small/d/notes").c_str(), content.data(), content.size());
    });
    EXPECT_EQ(ENOSPC, writer.Result());
    writer.Finish();
    EXPECT_EQ(old, fTemp.ReadFile("small/d/notes"));
    EXPECT_EQ(std::vector<std::string>{"notes"}, fTemp.List("small/d"));
}

// In a folder whose default access list lets another user read and write
// what is made there, a file written or copied in the place of one without
// a list has none, and one with a list has that list exactly: the write's
// or the copy's new file never keeps what the folder gave it. So for a
// folder copied there. A file made where none stood takes the folder's
// list, as any file made there does. Before, a write or a copy kept the
// folder's list, and that user could read the file.
TEST_F(FileWriteAccessTest, AFoldersDefaultAccessListNeverEntersAWriteOrACopy)
{
    const std::string given =
        StoredAccessList({{kOwner, 6}, {kUser, 6, fOther}, {kGroup, 4}, {kMask, 6}, {kOthers, 0}});
    const std::string own =
        StoredAccessList({{kOwner, 6}, {kUser, 4, fWriter.uid}, {kGroup, 4}, {kMask, 4}, {kOthers, 0}});
    ASSERT_TRUE(fTemp.MakeFolder("shared"));
    ASSERT_TRUE(SetAccessList(fTemp.Path("shared"), given, "system.posix_acl_default"));
    MakeFile("plain", "new", 0, 0, 0640);
    MakeFile("listed", "new", 0, 0, 0640, own);
    ASSERT_TRUE(fTemp.MakeFolder("tree", 0750));
    // What any file made in the folder gets.
    const int made = open(fTemp.Path("shared/made").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_LE(0, made);
    close(made);
    const std::string inherited = AccessListOf(fTemp.Path("shared/made"));
    ASSERT_FALSE(inherited.empty());
    ASSERT_EQ(0, unlink(fTemp.Path("shared/made").c_str()));

    auto copy = [&](const char* from, bool replace) {
        return CopyFileItem(fTemp.Path(from).c_str(), fTemp.Path("shared/file").c_str(), replace).error;
    };
    auto write = [&] { return ReplaceFileContent(fTemp.Path("shared/file").c_str(), "new", 3); };
    const struct Case {
        const char* what;
        const char* old;  // the list of the file there before: "none", "own", or null (no file)
        std::function<int()> act;
        std::string list;  // what the file has after
    } cases[] = {
        {"content written over a file without a list", "none", write, ""},
        {"content written over a file with its own list", "own", write, own},
        {"a file without a list copied over one", "own", [&] { return copy("plain", true); }, ""},
        {"a file without a list copied to a new name", nullptr, [&] { return copy("plain", false); }, ""},
        {"a file with its list copied over one", "none", [&] { return copy("listed", true); }, own},
        {"content written where no file stood", nullptr, write, inherited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.old != nullptr) {
            MakeFile("shared/file", "old", 0, 0, 0640, std::string(c.old) == "own" ? own : "");
            // What the folder gave it is taken away, as from a file made
            // before the folder had its default list.
            if (std::string(c.old) == "none")
                removexattr(fTemp.Path("shared/file").c_str(), "system.posix_acl_access");
            ASSERT_EQ(0, chmod(fTemp.Path("shared/file").c_str(), 0640));
        }
        EXPECT_EQ(0, c.act());
        EXPECT_EQ("new", fTemp.ReadFile("shared/file"));
        EXPECT_EQ(c.list, AccessListOf(fTemp.Path("shared/file")));
        if (c.list != inherited) {
            EXPECT_EQ(0640, StatusOf(fTemp.Path("shared/file")).st_mode & 07777);
            EXPECT_FALSE(MayRead({fOther, fStrangers, {}}, fTemp.Path("shared/file")));
        }
        EXPECT_EQ(std::vector<std::string>{"file"}, fTemp.List("shared"));
        ASSERT_EQ(0, unlink(fTemp.Path("shared/file").c_str()));
    }

    VFolder* out = nullptr;
    ASSERT_EQ(VE_OK, VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath("tree")))
                         ->CopyTo(*VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath("shared"))), &out, 0));
    ReleaseRefCountable(&out);
    EXPECT_EQ("", AccessListOf(fTemp.Path("shared/tree")));
    EXPECT_EQ("", AccessListOf(fTemp.Path("shared/tree"), "system.posix_acl_default"));
    EXPECT_EQ(0750, StatusOf(fTemp.Path("shared/tree")).st_mode & 07777);
}

// A user copies files it may read but whose owner it may not give. The
// copy keeps its source's group where the user is in it, as cp -a does;
// where not, the copy's group (the user's own) gets no more than the
// source gave others, so that a member of the user's group who could not
// read the source cannot read the copy either. Each way a file is copied:
// to a new name, and over a file of the user's. Before, the copy always
// took the user's own group with the source's group bits.
TEST_F(FileWriteAccessTest, ACopyKeepsItsSourcesGroupWhereItMayAndLetsNoMoreIn)
{
    const UserIds member{UnnamedUid(fOther + 1), fWriter.gid, {}};
    const std::string reader =
        StoredAccessList({{kOwner, 6}, {kUser, 4, fWriter.uid}, {kGroup, 4}, {kMask, 4}, {kOthers, 0}});
    MakeFile("team", "new", fOther, fTeam, 0640);
    MakeFile("listed", "new", fOther, fStrangers, 0640, reader);
    const struct Case {
        const char* what;
        const char* source;
        gid_t gid;
        mode_t mode;
    } cases[] = {
        {"another user's file of the copier's team", "team", fTeam, 0640},
        {"a file the copier reads through its access list", "listed", fWriter.gid, 0600},
    };
    for (const Case& c : cases) {
        for (const bool over : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (over ? ", over a file" : ", to a new name"));
            if (over) {
                MakeFile("d/copy", "old", fWriter.uid, fWriter.gid, 0644);
            }
            EXPECT_EQ(0, AsWriter([&] {
                VRefPtr<VFile> source = FileIn(fTemp, c.source);
                return over ? source->CopyTo(*FileIn(fTemp, "d/copy"), FCP_Overwrite)
                            : source->CopyTo(fTemp.FilePath("d/copy"));
            }));
            EXPECT_EQ("new", fTemp.ReadFile("d/copy"));
            const struct stat st = StatusOf(fTemp.Path("d/copy"));
            EXPECT_EQ(fWriter.uid, st.st_uid);
            EXPECT_EQ(c.gid, st.st_gid);
            EXPECT_EQ(c.mode, st.st_mode & 07777);
            EXPECT_FALSE(MayRead(member, fTemp.Path("d/copy")));
            ASSERT_EQ(0, unlink(fTemp.Path("d/copy").c_str()));
        }
    }
}

}  // namespace
}  // namespace bkit::test
