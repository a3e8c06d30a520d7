// FileWriteTest.cpp - what a single-file write leaves when it is killed, what a link at its name gets of it,
// and how it finds its work folder.
//
// A write killed at any step, with the one-step exchange and without it
// (the seam refusing it, or a real FUSE exFAT mount), leaves the old or the
// new content at its name; a later write of that name by another user, then
// writes in the folder, delete nothing of either. A link that another user
// may have planted at the name gets nothing of the write. Another user's
// item at the work folder's name stops no write.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basekit/files/VFile.h"
#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileWrite.h"
#include "basekit/platform/filesafety/PrivateFolder.h"
#include "files/VFileTestSupport.h"
#include "support/FuseImage.h"
#include "support/TempFolder.h"
#include "support/UserChild.h"

namespace bkit {
namespace {

using test::TempFolder;

// A user id, and a group id, that the user (group) database names nobody
// by, whatever users the machine has.
uid_t UnnamedUid()
{
    uid_t id = 4600;
    while (getpwuid(id) != nullptr)
        ++id;
    return id;
}

gid_t UnnamedGid()
{
    gid_t id = 4600;
    while (getgrgid(id) != nullptr)
        ++id;
    return id;
}

// The content of the file at path, or "<missing>".
std::string ReadAt(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    close(fd);
    return out;
}

bool HasWorkFolder(const std::vector<std::string>& names)
{
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return name.rfind(kPrivateFolderPrefix, 0) == 0; });
}

// The ways a single file's content is replaced: written, or copied from a
// file of that content (MakeSources, beside the folder, readable by
// everybody).
struct Way {
    const char* what;
    std::function<int(const TempFolder&, const std::string& path, const std::string& content, std::string* words)>
        write;
};

const std::vector<Way>& Ways()
{
    static const std::vector<Way> ways = {
        {"content written",
         [](const TempFolder&, const std::string& path, const std::string& content, std::string* words) {
             return ReplaceFileContent(path.c_str(), content.data(), content.size(), words);
         }},
        {"a copy over the file",
         [](const TempFolder& temp, const std::string& path, const std::string& content, std::string* words) {
             const std::string source = temp.Path("source-" + content);
             return CopyFileItem(source.c_str(), path.c_str(), true, words).error;
         }},
    };
    return ways;
}

// The kinds of steps a replacing write asks the seam for; each is stopped
// at its first, second... occurrence until the write asks no more.
const FaultOperation kSteps[] = {FaultOperation::kCreate, FaultOperation::kWrite, FaultOperation::kCopy,
                                 FaultOperation::kFlush,  FaultOperation::kRename, FaultOperation::kDelete};
constexpr int kMostStepsOfAKind = 12;

class FileWriteTest : public test::TempFolderTest {
protected:
    // The sources of the copies of Ways, for each content written.
    void MakeSources(const std::vector<std::string>& contents)
    {
        for (const std::string& content : contents)
            ASSERT_TRUE(fTemp.WriteFile("source-" + content, content));
    }

    void TearDown() override { FaultSeam::DisarmAll(); }

    // Another user, of unnamed ids, given the temporary folder's way in:
    // empty words, or why no test can act as another user here.
    std::string AnotherUser(test::UserIds& user) const
    {
        if (geteuid() != 0)
            return "acting as another user needs root";
        user = {UnnamedUid(), UnnamedGid(), {}};
        if (chmod(fTemp.Path().c_str(), 0755) != 0 || !test::UserCanReach(user, fTemp.Path()))
            return "another user cannot reach the temporary folder";
        return std::string();
    }

    // Runs write in a child that the seam kills at the nth step of kind op:
    // true when it was killed there, false when it ended first (the write
    // asks for fewer such steps).
    static bool KilledAt(FaultOperation op, int nth, bool oneStep, const std::function<int()>& write)
    {
        const pid_t child = fork();
        if (child == 0) {
            if (!oneStep)
                FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            FaultSeam::ArmStop(op, nth);
            _exit(write() == 0 ? 0 : 1);
        }
        int status = 0;
        EXPECT_EQ(child, waitpid(child, &status, 0));
        if (WIFEXITED(status)) {
            EXPECT_EQ(0, WEXITSTATUS(status)) << "the write failed where nothing stopped it";
        }
        return WIFSIGNALED(status);
    }
};

// Killed at any step, with the exchange and without it, a replacing write
// leaves the old or the new content at its name. Another user then writes
// that name, and this user writes another name of the folder: neither
// write deletes anything (the first write's old file, held in its work
// folder, or the other user's content). This user's next write of the same
// name then finds the stopped write's folder, and the old file it held goes
// beside, said in words, since the item at the name is no longer the one
// the stopped write put there.
TEST_F(FileWriteTest, AWriteKilledAtAnyStepLeavesItsNameWholeAndLaterWritesDeleteNothing)
{
    test::UserIds other;
    if (const std::string why = AnotherUser(other); !why.empty())
        GTEST_SKIP() << why;
    MakeSources({"new", "theirs", "other", "again"});
    for (bool oneStep : {true, false}) {
        for (const Way& way : Ways()) {
            for (FaultOperation op : kSteps) {
                for (int nth = 1; nth <= kMostStepsOfAKind; ++nth) {
                    SCOPED_TRACE(std::string(oneStep ? "exchange, " : "rename over, ") + way.what + ", killed at step " +
                                 std::to_string(static_cast<int>(op)) + " #" + std::to_string(nth));
                    TempFolder::RemoveTree(fTemp.Path("dest"));
                    ASSERT_TRUE(fTemp.MakeFolder("dest", 0777));
                    ASSERT_EQ(0, chmod(fTemp.Path("dest").c_str(), 0777));
                    // Everybody may write it, so that the other user may replace it.
                    ASSERT_TRUE(fTemp.WriteFile("dest/file", "old"));
                    ASSERT_EQ(0, chmod(fTemp.Path("dest/file").c_str(), 0666));
                    const std::string file = fTemp.Path("dest/file");
                    if (!KilledAt(op, nth, oneStep, [&] { return way.write(fTemp, file, "new", nullptr); }))
                        break;
                    const std::string left = fTemp.ReadFile("dest/file");
                    EXPECT_TRUE(left == "old" || left == "new") << left;

                    test::StUserChild theirs(other, [&] {
                        if (!oneStep)
                            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
                        return way.write(fTemp, file, "theirs", nullptr);
                    });
                    EXPECT_EQ(0, theirs.Result());
                    theirs.Finish();
                    EXPECT_EQ("theirs", fTemp.ReadFile("dest/file"));
                    std::vector<std::string> before = fTemp.ContentsBelow("dest");

                    if (!oneStep)
                        FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
                    EXPECT_EQ(0, way.write(fTemp, fTemp.Path("dest/other"), "other", nullptr));
                    before.push_back("other");
                    std::sort(before.begin(), before.end());
                    EXPECT_EQ(before, fTemp.ContentsBelow("dest")) << "another write deleted something";

                    std::string words;
                    EXPECT_EQ(0, way.write(fTemp, file, "again", &words));
                    FaultSeam::DisarmAll();
                    EXPECT_EQ("again", fTemp.ReadFile("dest/file"));
                    const std::vector<std::string> after = fTemp.ContentsBelow("dest");
                    const bool oldHeld = std::count(before.begin(), before.end(), "old") > 0;
                    EXPECT_EQ(oldHeld, std::count(after.begin(), after.end(), "old") > 0);
                    EXPECT_EQ(oldHeld, fTemp.ReadFile("dest/file.returned-1") == "old");
                    EXPECT_EQ(oldHeld, !words.empty()) << words;
                    EXPECT_FALSE(HasWorkFolder(fTemp.List("dest")));
                }
            }
        }
    }
}

// A link at the name is followed only where nobody but this user and the
// superuser may rename it, and so is each link it leads to; elsewhere the
// write fails (ELOOP) and nothing is written, or made, where it leads.
TEST_F(FileWriteTest, ALinkAtTheNameIsFollowedOnlyWhereNobodyElseMayRenameIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a link to another owner needs root";
    const uid_t other = UnnamedUid();
    struct Case {
        const char* what;
        mode_t mode;         // of the folder holding the link
        uid_t folderOwner;
        uid_t linkOwner;
        bool dangling;
        bool followed;
    } cases[] = {
        {"a folder only its owner writes", 0755, 0, other, false, true},
        {"a group's folder", 02775, 0, 0, false, false},
        {"a folder everybody writes", 0777, 0, 0, false, false},
        {"a sticky folder, the link this user's", 01777, 0, 0, false, true},
        {"a sticky folder, the link the folder owner's", 01777, other, other, false, true},
        {"a sticky folder, the link another's", 01777, 0, other, false, false},
        {"a dangling link in a folder only its owner writes", 0755, 0, other, true, true},
        {"a dangling link in a group's folder", 02775, 0, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder::RemoveTree(fTemp.Path("d"));
        TempFolder::RemoveTree(fTemp.Path("target"));
        ASSERT_TRUE(fTemp.MakeFolder("d"));
        if (!c.dangling) {
            ASSERT_TRUE(fTemp.WriteFile("target", "precious"));
        }
        ASSERT_TRUE(fTemp.MakeLink("d/file", "../target"));
        ASSERT_EQ(0, lchown(fTemp.Path("d/file").c_str(), c.linkOwner, 0));
        ASSERT_EQ(0, chown(fTemp.Path("d").c_str(), c.folderOwner, 0));
        ASSERT_EQ(0, chmod(fTemp.Path("d").c_str(), c.mode));
        std::string words;
        const int err = ReplaceFileContent(fTemp.Path("d/file").c_str(), "new", 3, &words);
        if (c.followed) {
            EXPECT_EQ(0, err);
            EXPECT_EQ("new", fTemp.ReadFile("target"));
        } else {
            EXPECT_EQ(ELOOP, err);
            EXPECT_EQ(c.dangling ? "<missing>" : "precious", fTemp.ReadFile("target"));
            EXPECT_NE(std::string::npos, words.find(fTemp.Path("d/file"))) << words;
        }
        EXPECT_EQ(std::vector<std::string>{"file"}, fTemp.List("d"));
        struct stat st;
        ASSERT_EQ(0, lstat(fTemp.Path("d/file").c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }

    // A link that may be followed leads to one that may not: nothing is
    // written, and the words name the second.
    TempFolder::RemoveTree(fTemp.Path("d"));
    ASSERT_TRUE(fTemp.WriteFile("target", "precious"));
    ASSERT_TRUE(fTemp.MakeFolder("d", 0755));
    ASSERT_TRUE(fTemp.MakeFolder("shared", 0755));
    ASSERT_EQ(0, chmod(fTemp.Path("shared").c_str(), 0777));
    ASSERT_TRUE(fTemp.MakeLink("d/file", "../shared/next"));
    ASSERT_TRUE(fTemp.MakeLink("shared/next", fTemp.Path("target")));
    std::string words;
    EXPECT_EQ(ELOOP, ReplaceFileContent(fTemp.Path("d/file").c_str(), "new", 3, &words));
    EXPECT_EQ("precious", fTemp.ReadFile("target"));
    EXPECT_NE(std::string::npos, words.find("shared/next")) << words;
}

// A member of a group's folder plants links at the names root is about to
// write there, one to a file of root's, one dangling: root's writes, through
// the file layer and the toolbox's call alike, fail and change nothing
// where the links lead.
TEST_F(FileWriteTest, ALinkAMemberPlantsInAGroupFolderReceivesNothingOfRootsWrite)
{
    test::UserIds member;
    if (const std::string why = AnotherUser(member); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(fTemp.WriteFile("precious", "root's", 0600));
    ASSERT_TRUE(fTemp.MakeFolder("team"));
    ASSERT_EQ(0, chown(fTemp.Path("team").c_str(), 0, member.gid));
    ASSERT_EQ(0, chmod(fTemp.Path("team").c_str(), 02775));
    test::StUserChild plant(member, [&] {
        return symlink(fTemp.Path("precious").c_str(), fTemp.Path("team/settings").c_str()) == 0 &&
                       symlink(fTemp.Path("made").c_str(), fTemp.Path("team/fresh").c_str()) == 0
                   ? 0
                   : 1;
    });
    ASSERT_EQ(0, plant.Result());
    plant.Finish();

    for (const char* name : {"settings", "fresh"}) {
        SCOPED_TRACE(name);
        const std::string path = fTemp.Path(std::string("team/") + name);
        EXPECT_EQ(ELOOP, ReplaceFileContent(path.c_str(), "root", 4));
        StErrorContextInstaller errors(false, true);
        EXPECT_NE(VE_OK, test::FileIn(fTemp, std::string("team/") + name)->SetContent("root", 4));
    }
    EXPECT_EQ("root's", fTemp.ReadFile("precious"));
    EXPECT_FALSE(fTemp.ItemExists("made"));
    EXPECT_EQ((std::vector<std::string>{"fresh", "settings"}), fTemp.List("team"));
}

// The work folder of a write bears a name another user may take first (it
// is derived from the user and the file's name): the write then works in
// a folder of another name, and the other user's item stays untouched.
TEST_F(FileWriteTest, AnotherUsersItemAtTheWorkFoldersNameStopsNoWrite)
{
    test::UserIds other;
    if (const std::string why = AnotherUser(other); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(fTemp.MakeFolder("dest"));
    ASSERT_EQ(0, chmod(fTemp.Path("dest").c_str(), 0777));
    ASSERT_TRUE(fTemp.WriteFile("dest/file", "old"));
    const std::string file = fTemp.Path("dest/file");
    // A write stopped in its work folder shows the folder's name.
    ASSERT_TRUE(KilledAt(FaultOperation::kWrite, 1, true, [&] { return ReplaceFileContent(file.c_str(), "x", 1); }));
    std::vector<std::string> names = fTemp.List("dest");
    std::erase(names, "file");
    ASSERT_EQ(1u, names.size());
    const std::string workName = names[0];
    TempFolder::RemoveTree(fTemp.Path("dest/" + workName));

    for (bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder of theirs" : "a file of theirs");
        test::StUserChild take(other, [&] {
            const std::string path = fTemp.Path("dest/" + workName);
            return (folder ? mkdir(path.c_str(), 0700) == 0 : fTemp.WriteFile("dest/" + workName, "theirs")) ? 0 : 1;
        });
        ASSERT_EQ(0, take.Result());
        take.Finish();
        EXPECT_EQ(0, ReplaceFileContent(file.c_str(), "new", 3));
        EXPECT_EQ("new", fTemp.ReadFile("dest/file"));
        EXPECT_EQ((std::vector<std::string>{workName, "file"}), fTemp.List("dest"));
        struct stat st;
        ASSERT_EQ(0, lstat(fTemp.Path("dest/" + workName).c_str(), &st));
        EXPECT_EQ(other.uid, st.st_uid);
        if (!folder) {
            EXPECT_EQ("theirs", fTemp.ReadFile("dest/" + workName));
        }
        TempFolder::RemoveTree(fTemp.Path("dest/" + workName));
    }
}

// On a real FUSE exFAT mount, which has no one-step exchange, a write
// killed at any step leaves the old or the new content at its name, and a
// later write of it succeeds.
TEST_F(FileWriteTest, OnAFuseExFATMountAKilledWriteLeavesItsNameWhole)
{
    test::StFuseImage mount(fTemp.Path(), "exfat", test::StFuseImage::Kind::kExfat);
    if (!mount.IsMounted())
        GTEST_SKIP() << mount.WhyNot();
    const std::string file = mount.Path() + "/file";
    for (FaultOperation op : kSteps) {
        for (int nth = 1; nth <= kMostStepsOfAKind; ++nth) {
            SCOPED_TRACE("killed at step " + std::to_string(static_cast<int>(op)) + " #" + std::to_string(nth));
            ASSERT_EQ(0, ReplaceFileContent(file.c_str(), "old", 3));
            if (!KilledAt(op, nth, true, [&] { return ReplaceFileContent(file.c_str(), "new", 3); }))
                break;
            const std::string left = ReadAt(file);
            EXPECT_TRUE(left == "old" || left == "new") << left;
            EXPECT_EQ(0, ReplaceFileContent(file.c_str(), "again", 5));
            EXPECT_EQ("again", ReadAt(file));
        }
    }
}

}  // namespace
}  // namespace bkit
