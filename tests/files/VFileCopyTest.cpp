// VFileCopyTest.cpp - what the copy of one file keeps beyond its data and
// mode: its owner and the set-id bits that depend on it, and its holes. Each
// check runs over the ways a single file gets copied (to a new path, onto an
// existing file, into a folder). Then what a single-file copy or content
// write does in a folder others may change, or when it is stopped: the name
// holds the old item or the new one, and nothing swapped in is lost.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "basekit/files/VFile.h"
#include "basekit/files/VFolder.h"
#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileWrite.h"
#include "files/CopyTestSupport.h"
#include "files/VFileTestSupport.h"

namespace bkit::test {
namespace {

// Copies the file name of temp in each way VFile::CopyTo offers, and answers
// the paths of the copies inside temp.
std::vector<std::string> CopyEveryWay(const TempFolder& temp, const std::string& name)
{
    VRefPtr<VFile> source = FileIn(temp, name);
    EXPECT_EQ(VE_OK, source->CopyTo(temp.FilePath(name + ".new")));

    // An older copy is there and is replaced.
    EXPECT_TRUE(temp.WriteFile(name + ".replaced", "old"));
    EXPECT_EQ(VE_OK, source->CopyTo(*FileIn(temp, name + ".replaced"), 4));

    const std::string folder = name + ".folder";
    EXPECT_TRUE(temp.MakeFolder(folder));
    VFile* out = nullptr;
    EXPECT_EQ(VE_OK, source->CopyTo(*VRefPtr<VFolder>::Adopt(new VFolder(temp.FolderPath(folder))), &out, 0));
    ReleaseRefCountable(&out);
    return {name + ".new", name + ".replaced", folder + "/" + name};
}

class VFileCopyTest : public TempFolderTest {
protected:
    void TearDown() override { FaultSeam::DisarmAll(); }
};

TEST_F(VFileCopyTest, AsRootTheCopyKeepsItsOwnerAndItsSetIdBits)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner needs the superuser";
    const auto [user, group] = NobodyIds();

    struct Item {
        const char* name;
        uid_t uid;
        gid_t gid;
        mode_t mode;  // 0: a link, whose mode is left alone
    } items[] = {
        {"helper", user, group, 06755},
        {"setgid", 0, group, 02711},
        {"own", 0, 0, 04755},
        {"link", user, group, 0},
    };
    ASSERT_TRUE(fTemp.WriteFile("helper", "#!/bin/sh\n"));
    ASSERT_TRUE(fTemp.WriteFile("setgid", "#!/bin/sh\n"));
    ASSERT_TRUE(fTemp.WriteFile("own", "#!/bin/sh\n"));
    ASSERT_TRUE(fTemp.MakeLink("link", "helper"));
    // Owners first: a change of owner clears the set-id bits.
    for (const Item& item : items) {
        ASSERT_EQ(0, lchown(fTemp.Path(item.name).c_str(), item.uid, item.gid)) << item.name;
        if (item.mode != 0) {
            ASSERT_EQ(0, chmod(fTemp.Path(item.name).c_str(), item.mode)) << item.name;
        }
    }

    for (const Item& item : items) {
        for (const std::string& copy : CopyEveryWay(fTemp, item.name)) {
            SCOPED_TRACE(copy);
            struct stat st = StatOf(fTemp.Path(copy));
            EXPECT_EQ(item.uid, st.st_uid);
            EXPECT_EQ(item.gid, st.st_gid);
            if (item.mode != 0) {
                EXPECT_EQ(item.mode, st.st_mode & 07777);
            }
        }
    }
}

TEST_F(VFileCopyTest, ACopyWhoseOwnerIsNotKeptLosesItsSetIdBits)
{
    struct Item {
        const char* name;
        mode_t mode;
        mode_t copied;
    } items[] = {
        {"helper", 06755, 0755},
        {"setuid", 04711, 0711},
        {"setgid", 02750, 0750},
        {"sticky", 01644, 01644},
        {"plain", 0640, 0640},
    };
    for (const Item& item : items) {
        ASSERT_TRUE(fTemp.WriteFile(item.name, "x"));
        ASSERT_EQ(0, chmod(fTemp.Path(item.name).c_str(), item.mode));
    }

    // The owner could not be given (as for a caller that is not the
    // superuser, or a volume that refuses the owner).
    FaultSeam::ArmAlways(FaultOperation::kOwner, EPERM);
    for (const Item& item : items) {
        for (const std::string& copy : CopyEveryWay(fTemp, item.name)) {
            SCOPED_TRACE(copy);
            EXPECT_EQ(item.copied, StatOf(fTemp.Path(copy)).st_mode & 07777);
            EXPECT_EQ("x", fTemp.ReadFile(copy));
        }
    }
    // Replacing a file's content writes a new file too: the same rule holds.
    for (const Item& item : items) {
        SCOPED_TRACE(item.name);
        VFile file(VFilePath(VString(fTemp.Path(item.name).c_str()), FPS_POSIX));
        ASSERT_EQ(VE_OK, file.SetContent("y", 1));
        EXPECT_EQ(item.copied, StatOf(fTemp.Path(item.name)).st_mode & 07777);
        EXPECT_EQ("y", fTemp.ReadFile(item.name));
    }
}

TEST_F(VFileCopyTest, SparseFilesKeepTheirHoles)
{
    if (!MakeSparseFiles(fTemp, ""))
        GTEST_SKIP() << "the volume of the test folder does not keep holes";

    for (const std::string& name : SparseFileNames()) {
        for (const std::string& copy : CopyEveryWay(fTemp, name))
            ExpectSameHolesAndBytes(fTemp, name, copy);
    }
}

// What stands at name in temp: a file's content, "link:" and a link's
// target, "<folder>", or "<none>".
std::string ItemText(const TempFolder& temp, const std::string& name)
{
    struct stat st;
    if (lstat(temp.Path(name).c_str(), &st) != 0)
        return "<none>";
    if (S_ISDIR(st.st_mode))
        return "<folder>";
    if (S_ISLNK(st.st_mode)) {
        char target[256];
        ssize_t n = readlink(temp.Path(name).c_str(), target, sizeof(target));
        return "link:" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    return temp.ReadFile(name);
}

// The ways a single file comes to stand at dest/file: a copy of the file
// src (content "new") or of the link srclink, to a new name or over an old
// file, or content written. again: a later run of the same write, which
// replaces what the first left at dest/file.
struct Way {
    const char* what;
    const char* before;  // ItemText of dest/file before: "old", or "<none>"
    std::function<VError(const TempFolder&, bool again)> write;
    const char* after;  // ItemText of dest/file once written
};

VError CopyOf(const TempFolder& temp, const char* source, bool overwrite)
{
    if (overwrite)
        return FileIn(temp, source)->CopyTo(*FileIn(temp, "dest/file"), FCP_Overwrite);
    return FileIn(temp, source)->CopyTo(temp.FilePath("dest/file"));
}

const std::vector<Way>& SingleFileWays()
{
    static const std::vector<Way> ways = {
        {"a copy to a new name", "<none>", [](const TempFolder& t, bool again) { return CopyOf(t, "src", again); },
         "new"},
        {"a copy over a file", "old", [](const TempFolder& t, bool) { return CopyOf(t, "src", true); }, "new"},
        {"a link copied to a new name", "<none>",
         [](const TempFolder& t, bool again) { return CopyOf(t, "srclink", again); }, "link:new-target"},
        {"a link copied over a file", "old", [](const TempFolder& t, bool) { return CopyOf(t, "srclink", true); },
         "link:new-target"},
        {"new content", "old", [](const TempFolder& t, bool) { return FileIn(t, "dest/file")->SetContent("new", 3); },
         "new"},
        {"the content of a new file", "<none>",
         [](const TempFolder& t, bool) { return FileIn(t, "dest/file")->SetContent("new", 3); }, "new"},
    };
    return ways;
}

// The kinds of operations a single-file write asks the fault seam for; each
// is tried at its first, second... occurrence until the write asks no more.
const FaultOperation kSingleFileSteps[] = {FaultOperation::kCreate, FaultOperation::kCopy,  FaultOperation::kOwner,
                                           FaultOperation::kWrite,  FaultOperation::kFlush, FaultOperation::kRename,
                                           FaultOperation::kDelete};
constexpr int kMostStepsOfAKind = 12;

std::string StepName(FaultOperation op, int nth)
{
    static const char* const names[] = {"copy",  "rename", "delete", "trash", "create", "rename flag", "write",
                                        "owner", "flush",  "step",   "lock",  "allocate", "private mode"};
    return std::string(names[static_cast<int>(op)]) + " " + std::to_string(nth);
}

class SingleFileWriteTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ASSERT_TRUE(fTemp.WriteFile("src", "new", 0640));
        ASSERT_TRUE(fTemp.MakeLink("srclink", "new-target"));
    }
    void TearDown() override { FaultSeam::DisarmAll(); }

    // dest afresh, holding dest/file as way wants it before.
    void MakeDest(const Way& way)
    {
        TempFolder::RemoveTree(fTemp.Path("dest"));
        ASSERT_TRUE(fTemp.MakeFolder("dest"));
        if (std::string(way.before) != "<none>") {
            ASSERT_TRUE(fTemp.WriteFile("dest/file", way.before));
        }
    }
};

// Another program that may rename in dest (a member of its group) swaps, at
// one moment, every item it finds there, and dest/file whether it stands or
// not, for a file of its own: each one found is renamed to "moved-<name>",
// and the new file takes its name.
struct FileSwapper {
    const TempFolder* temp;
    std::vector<std::pair<std::string, ino_t>> swapped;  // the names, and the files put there

    static void Swap(void* data)
    {
        auto* self = static_cast<FileSwapper*>(data);
        const TempFolder& t = *self->temp;
        std::vector<std::string> names = t.List("dest");
        if (std::find(names.begin(), names.end(), "file") == names.end())
            names.push_back("file");
        for (const std::string& name : names) {
            if (name.rfind("moved-", 0) == 0)
                continue;
            struct stat st;
            if (t.ItemExists("dest/" + name) &&
                ::rename(t.Path("dest/" + name).c_str(), t.Path("dest/moved-" + name).c_str()) != 0)
                continue;
            if (t.WriteFile("dest/" + name, "theirs") && ::lstat(t.Path("dest/" + name).c_str(), &st) == 0)
                self->swapped.emplace_back(name, st.st_ino);
        }
    }
    bool IsSwapped(const std::string& name) const
    {
        for (const auto& [each, inode] : swapped) {
            if (each == name)
                return true;
        }
        return name.rfind("moved-", 0) == 0;
    }
    // Expects every file it put in place to stand in dest still, untouched.
    void ExpectNoneLost() const
    {
        for (const auto& [name, inode] : swapped) {
            bool found = false;
            for (const std::string& each : temp->List("dest")) {
                struct stat st;
                if (::lstat(temp->Path("dest/" + each).c_str(), &st) == 0 && st.st_ino == inode) {
                    found = true;
                    EXPECT_EQ("theirs", temp->ReadFile("dest/" + each)) << "the file swapped in at " << name;
                }
            }
            EXPECT_TRUE(found) << "the file swapped in at " << name << " is lost";
        }
    }
};

// The rename that puts a replacing write's new item over the name: the
// second one it asks the seam for where the first links an unnamed file to
// its hidden name, the first for a link copied.
int RenameOverTheName(const Way& way)
{
    return std::string(way.after).rfind("link:", 0) == 0 ? 1 : 2;
}

// A single-file write whose folder another program changes at any step:
// every file swapped in stays whole where it was, nothing else is left in
// the folder, a write that answers success left its item in place (or where
// the other program moved it) and nothing of the old file, and one that
// fails left the old file whole, at its name or where the other program
// moved it. Right before the rename over the name, the other program moves
// the old file and the write's hidden new item away and puts files of its
// own at both names: the rename then puts the one at the hidden name over
// the other, as a rename over a name does; that instant is the price of a
// name that never stands empty, and it gives the other program nothing it
// could not do itself by renaming in the folder.
TEST_F(SingleFileWriteTest, NothingSwappedInIsReplacedAndNothingIsLeftBeside)
{
    for (bool oneStep : {true, false}) {
        for (const Way& way : SingleFileWays()) {
            for (FaultOperation op : kSingleFileSteps) {
                for (int nth = 1; nth <= kMostStepsOfAKind; ++nth) {
                    SCOPED_TRACE(std::string(oneStep ? "one step, " : "renames, ") + way.what + ", swap before " +
                                 StepName(op, nth));
                    MakeDest(way);
                    FileSwapper swapper{&fTemp, {}};
                    if (!oneStep)
                        FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
                    FaultSeam::ArmCall(op, nth, &FileSwapper::Swap, &swapper);
                    StErrorContextInstaller errors(false, true);
                    const bool done = way.write(fTemp, false) == VE_OK;
                    const bool reached = !FaultSeam::IsArmed(op);
                    FaultSeam::DisarmAll();
                    if (!reached)
                        break;  // the write asks for no more of that kind

                    const bool overTheName = std::string(way.before) == "old" && op == FaultOperation::kRename &&
                                             nth == RenameOverTheName(way);
                    if (overTheName) {
                        EXPECT_TRUE(done);
                        EXPECT_EQ("theirs", ItemText(fTemp, "dest/file"));
                        EXPECT_EQ("old", ItemText(fTemp, "dest/moved-file"));
                        continue;
                    }
                    swapper.ExpectNoneLost();
                    std::vector<std::string> left;
                    for (const std::string& name : fTemp.List("dest")) {
                        if (name != "file" && !swapper.IsSwapped(name))
                            left.push_back(name);
                    }
                    EXPECT_EQ(std::vector<std::string>(), left);
                    const std::vector<std::string> contents = fTemp.ContentsBelow("dest");
                    const bool oldKept = std::find(contents.begin(), contents.end(), "old") != contents.end();
                    if (done) {
                        EXPECT_TRUE(ItemText(fTemp, "dest/file") == way.after ||
                                    ItemText(fTemp, "dest/moved-file") == way.after);
                        EXPECT_FALSE(oldKept) << "the old file outlived a write that succeeded";
                    } else {
                        EXPECT_FALSE(swapper.swapped.empty()) << "a write failed with nothing in its way";
                        if (std::string(way.before) == "old") {
                            bool whole = false;
                            for (const std::string& name : fTemp.List("dest")) {
                                const bool itsOwn = name == "file" || name == "moved-file";
                                whole = whole || (itsOwn && ItemText(fTemp, "dest/" + name) == "old");
                            }
                            EXPECT_TRUE(whole) << "the old file is lost";
                        }
                    }
                }
            }
        }
    }
}

// A single-file write stopped at any step, with or without renames that
// never replace: the name holds what it held or the whole new item (never
// nothing, where it held something), and at most one hidden item of the
// write's stands beside it: a file at the hidden name every write of the
// name makes its file at (".file.bkit-tmp"), which the next run of the
// write removes; a copied link at a random hidden name (".file.bkit-" and
// 16 hex digits), which it leaves alone. The next run puts its item at the
// name.
TEST_F(SingleFileWriteTest, AWriteStoppedAtAnyStepLeavesItsNameWholeAndAtMostOneHiddenItem)
{
    for (bool oneStep : {true, false}) {
        for (const Way& way : SingleFileWays()) {
            for (FaultOperation op : kSingleFileSteps) {
                for (int nth = 1; nth <= kMostStepsOfAKind; ++nth) {
                    SCOPED_TRACE(std::string(oneStep ? "one step, " : "renames, ") + way.what + ", stopped before " +
                                 StepName(op, nth));
                    MakeDest(way);
                    pid_t child = fork();
                    if (child == 0) {
                        if (!oneStep)
                            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
                        FaultSeam::ArmStop(op, nth);
                        _exit(way.write(fTemp, false) == VE_OK ? 0 : 1);
                    }
                    int status = 0;
                    ASSERT_EQ(child, waitpid(child, &status, 0));
                    if (WIFEXITED(status)) {
                        EXPECT_EQ(0, WEXITSTATUS(status));
                        break;  // the write asks for no more of that kind
                    }
                    const std::string text = ItemText(fTemp, "dest/file");
                    EXPECT_TRUE(text == way.before || text == way.after) << text;
                    const bool linkCopied = std::string(way.after).rfind("link:", 0) == 0;
                    std::vector<std::string> names = fTemp.List("dest");
                    std::erase(names, "file");
                    EXPECT_GE(1u, names.size());
                    for (const std::string& name : names) {
                        if (linkCopied) {
                            EXPECT_EQ(0u, name.rfind(".file.bkit-", 0)) << name << " bears a name in the folder";
                            EXPECT_EQ(27u, name.size()) << name;
                        } else {
                            EXPECT_EQ(".file.bkit-tmp", name);
                        }
                    }

                    if (!oneStep)
                        FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
                    EXPECT_EQ(VE_OK, way.write(fTemp, true));
                    FaultSeam::DisarmAll();
                    if (!linkCopied)
                        names.clear();
                    names.push_back("file");
                    std::sort(names.begin(), names.end());
                    EXPECT_EQ(names, fTemp.List("dest"));
                    EXPECT_EQ(way.after, ItemText(fTemp, "dest/file"));
                }
            }
        }
    }
}

// Where the file system makes no unnamed file, a new file (a copy, or content
// written where no file stands) is made at a hidden name and moves to its
// name: it stands there whole and nothing else is left.
TEST_F(SingleFileWriteTest, WhereNoUnnamedFileCanBeMadeANewFileGoesThroughAHiddenName)
{
    struct Case {
        const char* what;
        std::function<bool(const TempFolder&)> write;
    } cases[] = {
        {"a copy", [](const TempFolder& t) { return CopyOf(t, "src", false) == VE_OK; }},
        {"content", [](const TempFolder& t) { return ReplaceFileContent(t.Path("dest/file").c_str(), "new", 3) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder::RemoveTree(fTemp.Path("dest"));
        ASSERT_TRUE(fTemp.MakeFolder("dest"));
        // The first creation is that of the unnamed file.
        FaultSeam::Arm(FaultOperation::kCreate, 1, EOPNOTSUPP);
        EXPECT_TRUE(c.write(fTemp));
        EXPECT_FALSE(FaultSeam::IsArmed(FaultOperation::kCreate));
        FaultSeam::DisarmAll();
        EXPECT_EQ((std::vector<std::string>{"file"}), fTemp.List("dest"));
        EXPECT_EQ("new", fTemp.ReadFile("dest/file"));
    }
}

}  // namespace
}  // namespace bkit::test
