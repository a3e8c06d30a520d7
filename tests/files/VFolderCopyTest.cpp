// VFolderCopyTest.cpp - what a folder copy keeps beyond names and data: owners
// and the set-id bits that depend on them, the type of pipes and devices,
// hard links inside the tree, and the holes of sparse files. Each check runs
// over every way a tree gets copied (new, replacing, merged into existing
// folders, content replacing existing items, and the whole-tree copy that
// moves across volumes use); moves to another file system carry every kind
// of item and leave no source behind.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basekit/files/VFileError.h"
#include "basekit/files/VFolder.h"
#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/FileOps.h"
#include "basekit/platform/FolderOps.h"
#include "basekit/runtime/VErrorContext.h"
#include "files/CopyTestSupport.h"
#include "basekit/platform/LeftoverRecord.h"
#include "tests/support/LeftoverRecords.h"
#include "tests/support/StMount.h"
#include "tests/support/TempFolder.h"

namespace bkit {
namespace {

using test::StatOf;
using test::TempFolder;

// The pipes and device nodes of a tree: where they lie below its root, and
// what they are.
struct Node {
    const char* path;
    mode_t type;
    dev_t device;
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

// Makes the nodes below the folder root of temp (their folders must exist).
// 0 or the errno of the first node that could not be made.
int MakeNodes(const TempFolder& temp, const std::string& root, const std::vector<Node>& nodes)
{
    for (const Node& node : nodes) {
        const std::string path = temp.Path(root + "/" + node.path);
        if (int err = test::MakeNode(path, node.type, node.device, node.uid, node.gid, node.mode))
            return err;
    }
    return 0;
}

// Expects the item copy to be what reference is (both paths inside temp):
// same type, device number, owner, group and mode.
void ExpectSameNode(const TempFolder& temp, const std::string& reference, const std::string& copy)
{
    SCOPED_TRACE(copy);
    struct stat expected = StatOf(temp.Path(reference));
    struct stat st = StatOf(temp.Path(copy));
    EXPECT_EQ(expected.st_mode & S_IFMT, st.st_mode & S_IFMT);
    EXPECT_EQ(expected.st_rdev, st.st_rdev);
    EXPECT_EQ(expected.st_uid, st.st_uid);
    EXPECT_EQ(expected.st_gid, st.st_gid);
    EXPECT_EQ(expected.st_mode & 07777, st.st_mode & 07777);
}


VRefPtr<VFolder> FolderAt(const TempFolder& temp, const std::string& name = "")
{
    return VRefPtr<VFolder>::Adopt(new VFolder(temp.FolderPath(name)));
}

// Copies the folder src of temp in each way the toolbox copies trees, and
// answers the folders that hold the copies (as paths inside temp).
std::vector<std::string> CopyEveryWay(const TempFolder& temp)
{
    VRefPtr<VFolder> source = FolderAt(temp, "src");
    VFolder* out = nullptr;

    EXPECT_TRUE(temp.MakeFolder("new"));
    EXPECT_EQ(0u, source->CopyTo(*FolderAt(temp, "new"), &out, FCP_Default));
    ReleaseRefCountable(&out);

    // The updater's way: an older copy is there and is replaced.
    EXPECT_TRUE(temp.MakeFolder("replaced"));
    EXPECT_TRUE(temp.MakeFolder("replaced/src"));
    EXPECT_TRUE(temp.WriteFile("replaced/src/old", "old"));
    EXPECT_EQ(0u, source->CopyTo(*FolderAt(temp, "replaced"), &out, FCP_Overwrite));
    ReleaseRefCountable(&out);

    // Merged into folders that exist: files are made in place there.
    EXPECT_TRUE(temp.MakeFolder("merged"));
    EXPECT_TRUE(temp.MakeFolder("merged/Contents"));
    EXPECT_TRUE(temp.MakeFolder("merged/Contents/MacOS"));
    EXPECT_EQ(0u, source->CopyContentsTo(*FolderAt(temp, "merged"), FCP_Default));

    // A content copy that replaces each existing item once its copy is whole.
    EXPECT_TRUE(temp.MakeFolder("overwritten"));
    EXPECT_TRUE(temp.MakeFolder("overwritten/Contents"));
    EXPECT_TRUE(temp.WriteFile("overwritten/Contents/old", "old"));
    EXPECT_EQ(0u, source->CopyContentsTo(*FolderAt(temp, "overwritten"), FCP_Overwrite));

    EXPECT_EQ(0, CopyFolderTree(temp.Path("src").c_str(), temp.Path("tree").c_str()));
    return {"new/src", "replaced/src", "merged", "overwritten", "tree"};
}

class VFolderCopyTest : public test::TempFolderTest {};

TEST_F(VFolderCopyTest, AsRootOwnersAreKeptAndSetIdFilesKeepTheirOwners)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving items to another owner needs the superuser";
    const auto [user, group] = test::NobodyIds();

    ASSERT_TRUE(fTemp.MakeFolder("src"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Contents"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Contents/MacOS"));
    ASSERT_TRUE(fTemp.WriteFile("src/Contents/MacOS/helper", "#!/bin/sh\n"));
    ASSERT_TRUE(fTemp.WriteFile("src/Contents/MacOS/app", "#!/bin/sh\n"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Contents/Shared"));
    ASSERT_TRUE(fTemp.MakeLink("src/Contents/Shared/link", "../MacOS/helper"));
    ASSERT_EQ(0, mkfifo(fTemp.Path("src/Contents/Shared/pipe").c_str(), 0640));

    struct Item {
        const char* path;
        uid_t uid;
        gid_t gid;
        mode_t mode;  // 0: a link, whose mode is left alone
    } items[] = {
        {"Contents/MacOS/helper", user, group, 06755},
        {"Contents/MacOS/app", 0, 0, 06755},
        {"Contents/Shared", user, group, 02775},
        {"Contents/Shared/link", user, group, 0},
        {"Contents/Shared/pipe", user, 0, 0640},
    };
    // Owners first: a change of owner clears the set-id bits.
    for (const Item& item : items) {
        std::string path = fTemp.Path(std::string("src/") + item.path);
        ASSERT_EQ(0, lchown(path.c_str(), item.uid, item.gid)) << item.path;
        if (item.mode != 0) {
            ASSERT_EQ(0, chmod(path.c_str(), item.mode)) << item.path;
        }
    }

    for (const std::string& root : CopyEveryWay(fTemp)) {
        for (const Item& item : items) {
            SCOPED_TRACE(root + "/" + item.path);
            struct stat st = StatOf(fTemp.Path(root + "/" + item.path));
            EXPECT_EQ(item.uid, st.st_uid);
            EXPECT_EQ(item.gid, st.st_gid);
            if (item.mode != 0) {
                EXPECT_EQ(item.mode, st.st_mode & 07777);
            }
        }
    }
}

TEST_F(VFolderCopyTest, AnItemWhoseOwnerIsNotKeptLosesItsSetIdBits)
{
    ASSERT_TRUE(fTemp.MakeFolder("src"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Contents"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Contents/MacOS"));
    struct Item {
        const char* path;
        bool folder;
        mode_t mode;
        mode_t copied;
    } items[] = {
        {"Contents/MacOS/helper", false, 06755, 0755},
        {"Contents/MacOS/setuid", false, 04711, 0711},
        {"Contents/MacOS/setgid", false, 02750, 0750},
        {"Contents/MacOS/plain", false, 0640, 0640},
        {"Contents/Shared", true, 02775, 0775},
        {"Contents/Drop", true, 01777, 01777},
    };
    for (const Item& item : items) {
        std::string name = std::string("src/") + item.path;
        ASSERT_TRUE(item.folder ? fTemp.MakeFolder(name) : fTemp.WriteFile(name, "x"));
        ASSERT_EQ(0, chmod(fTemp.Path(name).c_str(), item.mode));
    }

    // The owner could not be given (as for a caller that is not the
    // superuser, or a volume that refuses the owner).
    FaultSeam::ArmAlways(FaultOperation::kOwner, EPERM);
    std::vector<std::string> roots = CopyEveryWay(fTemp);
    FaultSeam::DisarmAll();

    for (const std::string& root : roots) {
        for (const Item& item : items) {
            SCOPED_TRACE(root + "/" + item.path);
            EXPECT_EQ(item.copied, StatOf(fTemp.Path(root + "/" + item.path)).st_mode & 07777);
        }
    }
}

TEST_F(VFolderCopyTest, PipesAndDevicesKeepTheirTypeDeviceOwnerAndModeAsCpDoes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "device nodes are made by the superuser";
    const auto [user, group] = test::NobodyIds();
    ASSERT_TRUE(fTemp.MakeFolder("src"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Contents"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Contents/Dev"));
    const std::vector<Node> nodes = {
        {"Contents/pipe", S_IFIFO, 0, 0, 0, 0620},
        // A set-id bit on another user's pipe stays with that owner only.
        {"Contents/owned-pipe", S_IFIFO, 0, user, group, 04644},
        {"Contents/Dev/null", S_IFCHR, makedev(1, 3), 0, 0, 0666},
        {"Contents/Dev/loop", S_IFBLK, makedev(7, 0), user, 0, 02660},
    };
    if (int err = MakeNodes(fTemp, "src", nodes))
        GTEST_SKIP() << "device nodes cannot be made here: " << std::strerror(err);
    ASSERT_EQ(0, test::RunProgram({"cp", "-a", fTemp.Path("src"), fTemp.Path("reference")}));

    for (const std::string& root : CopyEveryWay(fTemp)) {
        for (const Node& node : nodes) {
            ExpectSameNode(fTemp, std::string("reference/") + node.path, root + "/" + node.path);
            EXPECT_EQ(node.type, StatOf(fTemp.Path(root + "/" + node.path)).st_mode & S_IFMT);
        }
    }
}

// Run as a user who may make pipes but no device: a tree holding a device
// fails to copy, as cp -a fails, and leaves nothing; a pipe of another user
// copies as a pipe of this user without its set-id bit, as cp -a copies it.
TEST_F(VFolderCopyTest, AsAUserWhoCannotMakeDevicesATreeWithOneFailsAsCpDoesAndLeavesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the test makes a device node, then gives up its rights";
    const auto [user, group] = test::NobodyIds();
    ASSERT_EQ(0, chmod(fTemp.Path().c_str(), 0755));
    for (const char* folder : {"devices", "pipes", "ref", "dest"})
        ASSERT_TRUE(fTemp.MakeFolder(folder));
    for (const char* folder : {"ref", "dest"})
        ASSERT_EQ(0, chown(fTemp.Path(folder).c_str(), user, group));
    ASSERT_TRUE(fTemp.WriteFile("devices/a", "a"));
    ASSERT_EQ(0, mkfifo(fTemp.Path("devices/pipe").c_str(), 0644));
    if (int err = MakeNodes(fTemp, "devices", {{"null", S_IFCHR, makedev(1, 3), 0, 0, 0666}}))
        GTEST_SKIP() << "device nodes cannot be made here: " << std::strerror(err);
    ASSERT_EQ(0, MakeNodes(fTemp, "pipes", {{"pipe", S_IFIFO, 0, 0, 0, 04644}}));
    if (test::RunAsUser(user, group, [&] { return std::to_string(access(fTemp.Path().c_str(), X_OK)); }) != "0")
        GTEST_SKIP() << "the unprivileged user cannot reach the test folder";

    const std::string outcome = test::RunAsUser(user, group, [&] {
        std::string out;
        out += "cp devices: " + std::to_string(test::RunProgram({"cp", "-a", fTemp.Path("devices"), fTemp.Path("ref")}));
        out += ", cp pipes: " + std::to_string(test::RunProgram({"cp", "-a", fTemp.Path("pipes"), fTemp.Path("ref")}));
        for (const char* name : {"devices", "pipes"}) {
            VFolder* copy = nullptr;
            VError err = FolderAt(fTemp, name)->CopyTo(*FolderAt(fTemp, "dest"), &copy, FCP_Default);
            ReleaseRefCountable(&copy);
            out += std::string(", ") + name + ": " + (err == 0 ? "copied" : err == VE_FILE_CANNOT_COPY ? "cannot copy" : std::to_string(err));
        }
        return out;
    });
    EXPECT_EQ("cp devices: 1, cp pipes: 0, devices: cannot copy, pipes: copied", outcome);
    // Nothing of the failed copy is left, not even under a hidden name.
    EXPECT_EQ((std::vector<std::string>{"pipes"}), fTemp.List("dest"));
    // cp -a keeps the set-user-id bit on the pipe it now owns; this copy
    // never lets a bit meant for another owner pass to the one it got.
    struct stat reference = StatOf(fTemp.Path("ref/pipes/pipe"));
    struct stat pipe = StatOf(fTemp.Path("dest/pipes/pipe"));
    EXPECT_TRUE(S_ISFIFO(reference.st_mode));
    EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
    EXPECT_EQ(reference.st_uid, pipe.st_uid);
    EXPECT_EQ(reference.st_gid, pipe.st_gid);
    EXPECT_EQ(user, pipe.st_uid);
    EXPECT_EQ(0644u, pipe.st_mode & 07777);
}

// The move to another file system copies, then deletes the source: every kind
// of item gets across and nothing of the source stays; a tree with an item
// that cannot be copied (a socket) stays whole where it was.
TEST_F(VFolderCopyTest, AMoveToAnotherFileSystemCarriesEveryKindAndLeavesNoSource)
{
    test::StTmpfs other(fTemp.Path("other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(other.GetError());
    ASSERT_TRUE(fTemp.MakeFolder("src"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Contents"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Contents/MacOS"));
    ASSERT_TRUE(fTemp.WriteFile("src/Contents/MacOS/app", "#!/bin/sh\n", 0755));
    ASSERT_TRUE(fTemp.MakeLink("src/Contents/app", "MacOS/app"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Contents/Shared"));
    std::vector<Node> nodes = {{"Contents/pipe", S_IFIFO, 0, 0, 0, 0640},
                               {"Contents/Shared/pipe", S_IFIFO, 0, 0, 0, 0600}};
    ASSERT_EQ(0, MakeNodes(fTemp, "src", nodes));
    if (geteuid() == 0) {
        nodes.push_back({"Contents/Shared/null", S_IFCHR, makedev(1, 3), 0, 0, 0666});
        if (MakeNodes(fTemp, "src", {nodes.back()}) != 0)
            nodes.pop_back();
    }
    ASSERT_EQ(0, chmod(fTemp.Path("src/Contents/Shared").c_str(), 0555));

    VFolder* moved = nullptr;
    EXPECT_EQ(0u, FolderAt(fTemp, "src")->Move(*FolderAt(fTemp, "other"), &moved));
    ReleaseRefCountable(&moved);
    EXPECT_FALSE(fTemp.ItemExists("src"));
    EXPECT_EQ((std::vector<std::string>{"src"}), fTemp.List("other"));
    EXPECT_EQ("#!/bin/sh\n", fTemp.ReadFile("other/src/Contents/app"));
    for (const Node& node : nodes) {
        SCOPED_TRACE(node.path);
        struct stat st = StatOf(fTemp.Path(std::string("other/src/") + node.path));
        EXPECT_EQ(node.type, st.st_mode & S_IFMT);
        EXPECT_EQ(node.device, st.st_rdev);
        EXPECT_EQ(node.mode, st.st_mode & 07777);
    }

    ASSERT_TRUE(fTemp.MakeFolder("sockets"));
    ASSERT_TRUE(fTemp.WriteFile("sockets/a", "a"));
    ASSERT_TRUE(test::MakeSocket(fTemp.Path("sockets/socket")));
    {
        StErrorContextInstaller context(false, true);
        EXPECT_EQ(VE_CANNOT_RENAME_FOLDER, FolderAt(fTemp, "sockets")->Move(*FolderAt(fTemp, "other"), &moved));
    }
    EXPECT_EQ(nullptr, moved);
    EXPECT_EQ((std::vector<std::string>{"a", "socket"}), fTemp.List("sockets"));
    EXPECT_EQ((std::vector<std::string>{"src"}), fTemp.List("other"));
}

TEST_F(VFolderCopyTest, HardLinksInsideTheTreeStayOneFileInTheCopy)
{
    ASSERT_TRUE(fTemp.MakeFolder("src"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Contents"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Contents/MacOS"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Contents/Deep"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Contents/Deep/Er"));
    ASSERT_TRUE(fTemp.WriteFile("src/Contents/MacOS/tool", "shared", 0755));
    ASSERT_EQ(0, link(fTemp.Path("src/Contents/MacOS/tool").c_str(), fTemp.Path("src/Contents/tool").c_str()));
    ASSERT_EQ(0, link(fTemp.Path("src/Contents/MacOS/tool").c_str(), fTemp.Path("src/Contents/Deep/Er/tool").c_str()));
    // A file whose other name lies outside the tree is a plain file in the copy.
    ASSERT_TRUE(fTemp.WriteFile("src/Contents/MacOS/single", "single"));
    ASSERT_EQ(0, link(fTemp.Path("src/Contents/MacOS/single").c_str(), fTemp.Path("outside").c_str()));
    const ino_t sourceInode = StatOf(fTemp.Path("src/Contents/tool")).st_ino;

    for (const std::string& root : CopyEveryWay(fTemp)) {
        SCOPED_TRACE(root);
        struct stat first = StatOf(fTemp.Path(root + "/Contents/MacOS/tool"));
        EXPECT_NE(sourceInode, first.st_ino);
        EXPECT_EQ(3u, first.st_nlink);
        EXPECT_EQ(0755u, first.st_mode & 07777);
        for (const char* other : {"/Contents/tool", "/Contents/Deep/Er/tool"})
            EXPECT_EQ(first.st_ino, StatOf(fTemp.Path(root + other)).st_ino) << other;
        EXPECT_EQ("shared", fTemp.ReadFile(root + "/Contents/Deep/Er/tool"));
        EXPECT_EQ(1u, StatOf(fTemp.Path(root + "/Contents/MacOS/single")).st_nlink);
        EXPECT_EQ("single", fTemp.ReadFile(root + "/Contents/MacOS/single"));
    }
}

TEST_F(VFolderCopyTest, SparseFilesKeepTheirHoles)
{
    ASSERT_TRUE(fTemp.MakeFolder("src"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Contents"));
    if (!test::MakeSparseFiles(fTemp, "src/Contents"))
        GTEST_SKIP() << "the volume of the test folder does not keep holes";

    for (const std::string& root : CopyEveryWay(fTemp)) {
        for (const std::string& name : test::SparseFileNames())
            test::ExpectSameHolesAndBytes(fTemp, "src/Contents/" + name, root + "/Contents/" + name);
    }
}

// The replacing copy puts the new tree in place in one exchange; where the
// file system refuses it, in renames that leave no item aside.
TEST_F(VFolderCopyTest, AReplacingCopyTakesThePlaceOfTheOldTreeWithOrWithoutTheOneStepExchange)
{
    ASSERT_TRUE(fTemp.MakeFolder("src"));
    ASSERT_TRUE(fTemp.WriteFile("src/content", "new"));
    for (bool oneStep : {true, false}) {
        SCOPED_TRACE(oneStep);
        TempFolder::RemoveTree(fTemp.Path("dest"));
        ASSERT_TRUE(fTemp.MakeFolder("dest"));
        ASSERT_TRUE(fTemp.MakeFolder("dest/src"));
        ASSERT_TRUE(fTemp.WriteFile("dest/src/content", "old"));
        ASSERT_TRUE(fTemp.WriteFile("dest/src/stale", "old"));
        if (!oneStep)
            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
        VFolder* out = nullptr;
        EXPECT_EQ(0u, FolderAt(fTemp, "src")->CopyTo(*FolderAt(fTemp, "dest"), &out, FCP_Overwrite));
        ReleaseRefCountable(&out);
        FaultSeam::DisarmAll();
        EXPECT_EQ((std::vector<std::string>{"src"}), fTemp.List("dest"));
        EXPECT_EQ((std::vector<std::string>{"content"}), fTemp.List("dest/src"));
        EXPECT_EQ("new", fTemp.ReadFile("dest/src/content"));
    }
}

// Renames of the exchange that fail and cannot be undone: the old tree is
// never removed as a temporary item; it takes its name back, and the failed
// copy leaves nothing else.
TEST_F(VFolderCopyTest, AReplacingCopyWhoseRenamesFailKeepsTheOldTree)
{
    ASSERT_TRUE(fTemp.MakeFolder("src"));
    ASSERT_TRUE(fTemp.WriteFile("src/content", "new"));
    ASSERT_TRUE(fTemp.MakeFolder("dest"));
    ASSERT_TRUE(fTemp.MakeFolder("dest/src"));
    ASSERT_TRUE(fTemp.WriteFile("dest/src/content", "old"));
    FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
    FaultSeam::Arm(FaultOperation::kExchangeStep, 2, EIO, 2);
    VFolder* out = nullptr;
    EXPECT_NE(0u, FolderAt(fTemp, "src")->CopyTo(*FolderAt(fTemp, "dest"), &out, FCP_Overwrite));
    ReleaseRefCountable(&out);
    FaultSeam::DisarmAll();
    EXPECT_EQ((std::vector<std::string>{"src"}), fTemp.List("dest"));
    EXPECT_EQ("old", fTemp.ReadFile("dest/src/content"));
}

// Without the one-step exchange, a replacing copy stopped before any of its
// renames, or after them before the old tree went, leaves the old tree
// aside or under a temporary name: a whole folder copy at the folder's
// place, a content copy at the place of a sub-folder. The next replacing
// copies repair that first: each succeeds, the last copy is what stands,
// and nothing is left hidden. Until then the old tree is always somewhere.
TEST_F(VFolderCopyTest, ReplacingCopiesAfterOneStoppedBetweenItsRenamesRepairItAndSucceed)
{
    struct Moment {
        const char* what;
        FaultOperation op;
        int nth;
    } moments[] = {
        {"before the old tree steps aside", FaultOperation::kExchangeStep, 1},
        {"before the new tree takes its name", FaultOperation::kExchangeStep, 2},
        {"before the old tree takes the temporary name", FaultOperation::kExchangeStep, 3},
        {"before the old tree is removed", FaultOperation::kDelete, 1},
    };
    // Copies src (holding sub/content with the version) over dest/src, as a
    // whole folder or as content.
    auto copyVersion = [this](bool contentsOnly, const std::string& version) {
        EXPECT_TRUE(fTemp.WriteFile("src/sub/content", version));
        if (contentsOnly)
            return FolderAt(fTemp, "src")->CopyContentsTo(*FolderAt(fTemp, "dest/src"), FCP_Overwrite);
        VFolder* out = nullptr;
        VError err = FolderAt(fTemp, "src")->CopyTo(*FolderAt(fTemp, "dest"), &out, FCP_Overwrite);
        ReleaseRefCountable(&out);
        return err;
    };
    // True when a file named content in folder, or in any folder below it,
    // still holds "old".
    std::function<bool(const std::string&)> holdsOld = [&](const std::string& folder) {
        for (const std::string& name : fTemp.List(folder)) {
            const std::string item = folder + "/" + name;
            if ((name == "content" && fTemp.ReadFile(item) == "old") || holdsOld(item))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(fTemp.MakeFolder("src"));
    ASSERT_TRUE(fTemp.MakeFolder("src/sub"));
    for (bool contentsOnly : {false, true}) {
        for (const Moment& moment : moments) {
            SCOPED_TRACE(std::string(contentsOnly ? "content copy, " : "folder copy, ") + moment.what);
            TempFolder::RemoveTree(fTemp.Path("dest"));
            for (const char* folder : {"dest", "dest/src", "dest/src/sub"})
                ASSERT_TRUE(fTemp.MakeFolder(folder));
            ASSERT_TRUE(fTemp.WriteFile("dest/src/sub/content", "old"));
            ASSERT_TRUE(fTemp.WriteFile("dest/src/sub/only-old", "old"));

            pid_t child = fork();
            if (child == 0) {
                FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
                FaultSeam::ArmStop(moment.op, moment.nth);
                _exit(copyVersion(contentsOnly, "v1") == 0 ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(child, waitpid(child, &status, 0));
            ASSERT_TRUE(WIFSIGNALED(status)) << "the copy was not stopped";
            EXPECT_TRUE(holdsOld("dest")) << "the old tree is lost";

            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            for (const char* version : {"v2", "v3"}) {
                SCOPED_TRACE(version);
                EXPECT_EQ(0u, copyVersion(contentsOnly, version));
                EXPECT_EQ((std::vector<std::string>{"src"}), fTemp.List("dest"));
                EXPECT_EQ((std::vector<std::string>{"sub"}), fTemp.List("dest/src"));
                EXPECT_EQ((std::vector<std::string>{"content"}), fTemp.List("dest/src/sub"));
                EXPECT_EQ(version, fTemp.ReadFile("dest/src/sub/content"));
            }
            FaultSeam::DisarmAll();
        }
    }
}

// Hidden copies in the destination that a stopped process of this user left
// go with the next replacing copy there, as the record of each says, also
// one of this machine's previous boot; those of a live process, of a
// process that no number here can tell (another pid space), one that holds
// the folder being copied, and one no record names (anybody may give an
// item such a name) stay.
TEST_F(VFolderCopyTest, AReplacingCopyRemovesOnlyTheHiddenCopiesOfStoppedProcessesThatDoNotHoldItsSource)
{
    const std::string item = ".bkit-copy-99999-0-0";
    struct Case {
        const char* what;
        bool recorded;
        std::vector<std::pair<test::MakerWord, std::string>> changes;
        bool holdsSource;
        bool stays;
    } cases[] = {
        {"a stopped process's", true, {}, false, false},
        {"a stopped process's, holding the source", true, {}, true, true},
        {"a live process's", true, test::LiveMaker(1), false, true},  // init runs as long as the machine
        {"another pid space's", true, {{test::MakerWord::kPidSpace, "pid:[1]"}}, false, true},
        {"of the previous boot", true, {{test::MakerWord::kBoot, test::AnotherBootId()}, {test::MakerWord::kPid, "1"}},
         false, false},
        {"without a record", false, {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder::RemoveTree(fTemp.Path("dest"));
        TempFolder::RemoveTree(fTemp.Path("src"));
        ASSERT_TRUE(fTemp.MakeFolder("dest"));
        ASSERT_TRUE(fTemp.MakeFolder("dest/" + item));
        if (c.recorded) {
            ASSERT_TRUE(test::WriteStoppedRecord(fTemp.Path("dest"), ".bkit-record-1", kRecordCopy, item, {item}));
            for (const auto& [word, value] : c.changes)
                ASSERT_TRUE(test::ChangeRecordMaker(fTemp.Path("dest/.bkit-record-1"), word, value));
        }
        const std::string source = c.holdsSource ? "dest/" + item + "/src" : "src";
        ASSERT_TRUE(fTemp.MakeFolder(source));
        ASSERT_TRUE(fTemp.WriteFile(source + "/content", "new"));
        VFolder* out = nullptr;
        EXPECT_EQ(0u, FolderAt(fTemp, source)->CopyTo(*FolderAt(fTemp, "dest"), &out, FCP_Overwrite));
        ReleaseRefCountable(&out);
        EXPECT_EQ("new", fTemp.ReadFile("dest/src/content"));
        EXPECT_EQ(c.stays, fTemp.ItemExists("dest/" + item));
        EXPECT_EQ(c.recorded && c.stays, fTemp.ItemExists("dest/.bkit-record-1"));
    }
}

// Two replacing copies into one place without the one-step exchange, the
// first held at each moment of its replacement while the second runs whole:
// the place ends up holding one whole tree, that of the copy that put its
// tree there last among those that answered success, and nothing else. The
// second copy fails (EEXIST) while the first has the old tree aside, and
// otherwise runs before or after the first's renames.
TEST_F(VFolderCopyTest, TwoReplacingCopiesIntoOnePlaceLeaveOneWholeTree)
{
    struct Moment {
        const char* what;
        FaultOperation op;
        int nth;
        bool firstInPlaceLast;  // the first copy's tree takes the place after the second's
    } moments[] = {
        {"before the old tree steps aside", FaultOperation::kExchangeStep, 1, true},
        {"before the new tree takes its name", FaultOperation::kExchangeStep, 2, true},
        {"before the old tree takes the temporary name", FaultOperation::kExchangeStep, 3, true},
        {"before the old tree is removed", FaultOperation::kDelete, 1, false},
    };
    const char* files[] = {"content", "more", "sub/deeper"};
    for (const char* version : {"v1", "v2"}) {
        ASSERT_TRUE(fTemp.MakeFolder(version));
        ASSERT_TRUE(fTemp.MakeFolder(std::string(version) + "/app"));
        ASSERT_TRUE(fTemp.MakeFolder(std::string(version) + "/app/sub"));
        for (const char* file : files)
            ASSERT_TRUE(fTemp.WriteFile(std::string(version) + "/app/" + file, version));
    }
    // A whole folder copy of <version>/app over dest/app, or a content copy
    // of <version> into dest (app then being one of its items).
    auto copyVersion = [this](bool contentsOnly, const std::string& version) {
        if (contentsOnly)
            return FolderAt(fTemp, version)->CopyContentsTo(*FolderAt(fTemp, "dest"), FCP_Overwrite);
        VFolder* out = nullptr;
        VError err = FolderAt(fTemp, version + "/app")->CopyTo(*FolderAt(fTemp, "dest"), &out, FCP_Overwrite);
        ReleaseRefCountable(&out);
        return err;
    };
    for (bool contentsOnly : {false, true}) {
        for (const Moment& moment : moments) {
            SCOPED_TRACE(std::string(contentsOnly ? "content copy, " : "folder copy, ") + moment.what);
            TempFolder::RemoveTree(fTemp.Path("dest"));
            ASSERT_TRUE(fTemp.MakeFolder("dest"));
            ASSERT_TRUE(fTemp.MakeFolder("dest/app"));
            ASSERT_TRUE(fTemp.WriteFile("dest/app/content", "old"));

            test::HeldProcess hold;
            ASSERT_TRUE(hold.Open());
            pid_t first = fork();
            if (first == 0) {
                hold.InChild();
                FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
                FaultSeam::ArmCall(moment.op, moment.nth, &test::HeldProcess::Hold, &hold);
                _exit(copyVersion(contentsOnly, "v1") == VE_OK ? 0 : 1);
            }
            ASSERT_TRUE(hold.WaitUntilHeld()) << "the first copy was not held";

            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            const bool secondDone = copyVersion(contentsOnly, "v2") == VE_OK;
            FaultSeam::DisarmAll();
            hold.Release();
            int status = 0;
            ASSERT_EQ(first, waitpid(first, &status, 0));
            ASSERT_TRUE(WIFEXITED(status));
            const bool firstDone = WEXITSTATUS(status) == 0;

            ASSERT_TRUE(firstDone || secondDone);
            const std::string expected =
                firstDone && (moment.firstInPlaceLast || !secondDone) ? "v1" : "v2";
            EXPECT_EQ((std::vector<std::string>{"app"}), fTemp.List("dest"));
            EXPECT_EQ((std::vector<std::string>{"content", "more", "sub"}), fTemp.List("dest/app"));
            for (const char* file : files)
                EXPECT_EQ(expected, fTemp.ReadFile(std::string("dest/app/") + file)) << file;
        }
    }
}

// Between the renames of a replacing copy without the one-step exchange,
// another program takes the old tree aside and the copy's new tree away and
// puts a tree of its own at the place. The copy's last rename then finds
// nothing aside: it fails, and its undoing leaves the other's tree where it
// is, never moving nor removing what it did not make.
TEST_F(VFolderCopyTest, AReplacingCopyThatFailsLeavesAnotherProgramsTreeAtItsPlace)
{
    struct Meddler {
        const TempFolder* temp;
        static void Meddle(void* data)
        {
            const TempFolder& t = *static_cast<Meddler*>(data)->temp;
            // As an exchange of another program, and its old tree's move to
            // the Trash, would.
            ::rename(t.Path("dest/.app.bkit-aside").c_str(), t.Path("trash-old").c_str());
            ::rename(t.Path("dest/app").c_str(), t.Path("trash-copy").c_str());
            t.MakeFolder("dest/app");
            t.WriteFile("dest/app/content", "other");
        }
    };
    ASSERT_TRUE(fTemp.MakeFolder("v1"));
    ASSERT_TRUE(fTemp.MakeFolder("v1/app"));
    ASSERT_TRUE(fTemp.WriteFile("v1/app/content", "v1"));
    for (bool contentsOnly : {false, true}) {
        SCOPED_TRACE(contentsOnly ? "content copy" : "folder copy");
        for (const char* name : {"dest", "trash-old", "trash-copy"})
            TempFolder::RemoveTree(fTemp.Path(name));
        ASSERT_TRUE(fTemp.MakeFolder("dest"));
        ASSERT_TRUE(fTemp.MakeFolder("dest/app"));
        ASSERT_TRUE(fTemp.WriteFile("dest/app/content", "old"));
        Meddler meddler{&fTemp};
        FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
        FaultSeam::ArmCall(FaultOperation::kExchangeStep, 3, &Meddler::Meddle, &meddler);
        VError err;
        if (contentsOnly) {
            err = FolderAt(fTemp, "v1")->CopyContentsTo(*FolderAt(fTemp, "dest"), FCP_Overwrite);
        } else {
            VFolder* out = nullptr;
            err = FolderAt(fTemp, "v1/app")->CopyTo(*FolderAt(fTemp, "dest"), &out, FCP_Overwrite);
            ReleaseRefCountable(&out);
        }
        FaultSeam::DisarmAll();
        EXPECT_NE(VE_OK, err);
        EXPECT_EQ((std::vector<std::string>{"app"}), fTemp.List("dest"));
        EXPECT_EQ("other", fTemp.ReadFile("dest/app/content"));
        EXPECT_EQ("old", fTemp.ReadFile("trash-old/content"));
        EXPECT_EQ("v1", fTemp.ReadFile("trash-copy/content"));
    }
}

// A replacing content copy of a folder that holds an item and another named
// as that item's aside copies both, whether the destination holds them
// already or not: the copy never takes an item it writes from its source for
// the leftover of a stopped replacement. Without the one-step exchange, a
// destination that already holds both gives the exchange the next aside
// name.
TEST_F(VFolderCopyTest, AContentCopyOfAnItemAndItsAsideNameCopiesBoth)
{
    ASSERT_TRUE(fTemp.MakeFolder("src"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Y"));
    ASSERT_TRUE(fTemp.WriteFile("src/Y/content", "new Y"));
    ASSERT_TRUE(fTemp.MakeFolder("src/.Y.bkit-aside"));
    ASSERT_TRUE(fTemp.WriteFile("src/.Y.bkit-aside/content", "new aside"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Z"));
    ASSERT_TRUE(fTemp.WriteFile("src/.Z.bkit-aside", "a file"));
    for (bool oneStep : {true, false}) {
        for (bool destHoldsThem : {false, true}) {
            SCOPED_TRACE(std::string(oneStep ? "one step" : "renames") + (destHoldsThem ? ", held" : ", empty"));
            TempFolder::RemoveTree(fTemp.Path("dest"));
            ASSERT_TRUE(fTemp.MakeFolder("dest"));
            if (destHoldsThem) {
                for (const char* folder : {"dest/Y", "dest/.Y.bkit-aside", "dest/Z"})
                    ASSERT_TRUE(fTemp.MakeFolder(folder));
                ASSERT_TRUE(fTemp.WriteFile("dest/Y/content", "old Y"));
                ASSERT_TRUE(fTemp.WriteFile("dest/.Y.bkit-aside/content", "old aside"));
                ASSERT_TRUE(fTemp.WriteFile("dest/.Z.bkit-aside", "old file"));
            }
            if (!oneStep)
                FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            const VError err = FolderAt(fTemp, "src")->CopyContentsTo(*FolderAt(fTemp, "dest"), FCP_Overwrite);
            FaultSeam::DisarmAll();
            EXPECT_EQ(VE_OK, err);
            EXPECT_EQ(0, test::RunProgram({"diff", "-r", fTemp.Path("src"), fTemp.Path("dest")}));
        }
    }
}

// What bears an aside name beside a replacing copy's target without the
// record of an exchange (a user's own item, or what a version before the
// records left) is never removed nor taken for the target: the copy replaces
// its target and leaves it, taking the next aside name where it has no
// one-step exchange. Only where nothing
// stands at the target is it put back there, as the old item of a stopped
// replacement, before the copy replaces it.
TEST_F(VFolderCopyTest, AnUnmarkedItemOfTheAsideNameBesideTheTargetIsKept)
{
    ASSERT_TRUE(fTemp.MakeFolder("src"));
    ASSERT_TRUE(fTemp.MakeFolder("src/Y"));
    ASSERT_TRUE(fTemp.WriteFile("src/Y/content", "new"));
    for (bool oneStep : {true, false}) {
        for (bool contentsOnly : {false, true}) {
            SCOPED_TRACE(std::string(oneStep ? "one step" : "renames") + (contentsOnly ? ", content copy" : ""));
            TempFolder::RemoveTree(fTemp.Path("dest"));
            ASSERT_TRUE(fTemp.MakeFolder("dest"));
            ASSERT_TRUE(fTemp.MakeFolder("dest/Y"));
            ASSERT_TRUE(fTemp.WriteFile("dest/Y/content", "old"));
            ASSERT_TRUE(fTemp.MakeFolder("dest/.Y.bkit-aside"));
            ASSERT_TRUE(fTemp.WriteFile("dest/.Y.bkit-aside/content", "mine"));
            if (!oneStep)
                FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            VError err;
            if (contentsOnly) {
                err = FolderAt(fTemp, "src")->CopyContentsTo(*FolderAt(fTemp, "dest"), FCP_Overwrite);
            } else {
                VFolder* out = nullptr;
                err = FolderAt(fTemp, "src/Y")->CopyTo(*FolderAt(fTemp, "dest"), &out, FCP_Overwrite);
                ReleaseRefCountable(&out);
            }
            FaultSeam::DisarmAll();
            EXPECT_EQ(VE_OK, err);
            EXPECT_EQ("new", fTemp.ReadFile("dest/Y/content"));
            EXPECT_EQ("mine", fTemp.ReadFile("dest/.Y.bkit-aside/content"));
            EXPECT_EQ((std::vector<std::string>{".Y.bkit-aside", "Y"}), fTemp.List("dest"));

            // Nothing at the target: the item aside takes its name back and
            // is replaced as the old item.
            TempFolder::RemoveTree(fTemp.Path("dest/Y"));
            if (!oneStep)
                FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            err = FolderAt(fTemp, "src")->CopyContentsTo(*FolderAt(fTemp, "dest"), FCP_Overwrite);
            FaultSeam::DisarmAll();
            EXPECT_EQ(VE_OK, err);
            EXPECT_EQ((std::vector<std::string>{"Y"}), fTemp.List("dest"));
            EXPECT_EQ("new", fTemp.ReadFile("dest/Y/content"));
        }
    }
}

}  // namespace
}  // namespace bkit
