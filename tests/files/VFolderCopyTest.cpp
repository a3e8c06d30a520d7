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

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basekit/files/VFileError.h"
#include "basekit/files/VFolder.h"
#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FolderOps.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "basekit/runtime/VErrorContext.h"
#include "files/CopyTestSupport.h"
#include "tests/support/FuseImage.h"
#include "tests/support/StMount.h"
#include "tests/support/TempFolder.h"
#include "tests/support/UserChild.h"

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

// A symbolic link at a destination name where the source has a folder
// (another user's, in a folder others may write) leads outside the tree: a
// merge copy never writes through it, at the copy's own name or at any
// sub-folder's, and fails naming it, as cp -a refuses to put a folder where
// a link stands. A replacing copy takes the link's place with the folder.
TEST_F(VFolderCopyTest, ALinkAtADestinationNameReceivesNothing)
{
    struct Case {
        const char* what;
        bool contentsOnly;  // the content of src copied into dest/src, else src into dest
        const char* link;   // below the test folder
        bool replace;
        const char* failing;  // the item the copy fails on, below src; null: the copy succeeds
    } cases[] = {
        {"at the copy's name", false, "dest/src", false, ""},
        {"at a sub-folder's name", false, "dest/src/sub", false, "sub"},
        {"deeper down", false, "dest/src/sub/deeper", false, "sub/deeper"},
        {"at a sub-folder's name of a content copy", true, "dest/src/sub", false, "sub"},
        {"at the copy's name, replaced", false, "dest/src", true, nullptr},
        {"at a sub-folder's name of a content copy, replaced", true, "dest/src/sub", true, nullptr},
    };
    ASSERT_TRUE(fTemp.MakeFolder("src"));
    ASSERT_TRUE(fTemp.MakeFolder("src/sub"));
    ASSERT_TRUE(fTemp.MakeFolder("src/sub/deeper"));
    for (const char* file : {"src/file", "src/sub/file", "src/sub/deeper/file"})
        ASSERT_TRUE(fTemp.WriteFile(file, "copied"));
    ASSERT_TRUE(fTemp.MakeFolder("outside"));
    ASSERT_TRUE(fTemp.WriteFile("outside/mine", "mine"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder::RemoveTree(fTemp.Path("dest"));
        ASSERT_TRUE(fTemp.MakeFolder("dest"));
        // The folders above the link stand in the destination.
        const std::string link = c.link;
        for (size_t slash = link.find('/', 5); slash != std::string::npos; slash = link.find('/', slash + 1))
            ASSERT_TRUE(fTemp.MakeFolder(link.substr(0, slash)));
        ASSERT_TRUE(fTemp.MakeLink(link, fTemp.Path("outside")));

        FolderCopyOptions options;
        options.replace = c.replace;
        const FolderCopyFailure failure =
            c.contentsOnly
                ? CopyFolderContents(fTemp.Path("src").c_str(), fTemp.Path("dest/src").c_str(), options)
                : CopyFolderInto(fTemp.Path("src").c_str(), fTemp.Path("dest").c_str(), "src", options);

        EXPECT_EQ((std::vector<std::string>{"mine"}), fTemp.List("outside"));
        EXPECT_EQ("mine", fTemp.ReadFile("outside/mine"));
        if (c.failing != nullptr) {
            EXPECT_EQ(EEXIST, failure.error);
            EXPECT_FALSE(failure.onSource);
            EXPECT_EQ(c.failing, failure.item);
            EXPECT_TRUE(S_ISLNK(StatOf(fTemp.Path(link)).st_mode));
        } else {
            EXPECT_EQ(0, failure.error);
            EXPECT_TRUE(S_ISDIR(StatOf(fTemp.Path(link)).st_mode));
            EXPECT_EQ("copied", fTemp.ReadFile(link + "/file"));
        }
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

// Renames of a replacement that fail: the old tree is never removed. It
// stays at its name when the exchange, or its move into the work folder,
// fails; it takes its name back when the copy cannot take it, also when
// its first move back fails (the first of its free names is its own). The failed copy leaves
// nothing else.
TEST_F(VFolderCopyTest, AReplacingCopyWhoseRenamesFailKeepsTheOldTree)
{
    struct Case {
        const char* what;
        bool oneStep;
        int nth;    // the first failing rename
        int count;  // how many fail from there on
        const char* oldAt;
    } cases[] = {
        {"the exchange", true, 1, 1, "src"},
        {"the old tree's move into the work folder", false, 2, 1, "src"},
        {"the copy's move to the name", false, 3, 1, "src"},
        {"the copy's move to the name and the old tree's back", false, 3, 2, "src"},
    };
    ASSERT_TRUE(fTemp.MakeFolder("src"));
    ASSERT_TRUE(fTemp.WriteFile("src/content", "new"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder::RemoveTree(fTemp.Path("dest"));
        ASSERT_TRUE(fTemp.MakeFolder("dest"));
        ASSERT_TRUE(fTemp.MakeFolder("dest/src"));
        ASSERT_TRUE(fTemp.WriteFile("dest/src/content", "old"));
        if (!c.oneStep)
            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
        FaultSeam::Arm(FaultOperation::kRename, c.nth, EIO, c.count);
        VFolder* out = nullptr;
        EXPECT_NE(0u, FolderAt(fTemp, "src")->CopyTo(*FolderAt(fTemp, "dest"), &out, FCP_Overwrite));
        ReleaseRefCountable(&out);
        FaultSeam::DisarmAll();
        EXPECT_EQ((std::vector<std::string>{c.oldAt}), fTemp.List("dest"));
        EXPECT_EQ("old", fTemp.ReadFile(std::string("dest/") + c.oldAt + "/content"));
    }
}

// The steps of a replacing copy, each the n-th operation of a kind: a
// table the tests below sweep, so that what happens between any look and
// the next act is tried.
struct Step {
    FaultOperation op;
    int nth;
};
const Step kReplacementSteps[] = {
    {FaultOperation::kCreate, 1}, {FaultOperation::kCreate, 2}, {FaultOperation::kCreate, 3},
    {FaultOperation::kCreate, 4}, {FaultOperation::kCreate, 5}, {FaultOperation::kCreate, 6},
    {FaultOperation::kCreate, 7}, {FaultOperation::kCreate, 8}, {FaultOperation::kCopy, 1},
    {FaultOperation::kCopy, 2},
    {FaultOperation::kFlush, 1},  {FaultOperation::kFlush, 2},  {FaultOperation::kRename, 1},
    {FaultOperation::kRename, 2}, {FaultOperation::kRename, 3}, {FaultOperation::kDelete, 1},
    {FaultOperation::kDelete, 2}, {FaultOperation::kDelete, 3},
};

std::string StepText(const Step& step)
{
    static const char* const names[] = {"copy",  "rename", "delete", "trash", "create", "rename flag", "write",
                                        "owner", "flush",  "step",   "lock",  "allocate", "private mode"};
    return std::string(names[static_cast<int>(step.op)]) + " " + std::to_string(step.nth);
}

// The files below folder of temp (its sub-folders walked, links not
// followed), by their paths below it, with their content.
std::map<std::string, std::string> FilesBelow(const TempFolder& temp, const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::function<void(const std::string&)> walk = [&](const std::string& below) {
        for (const std::string& name : temp.List(folder + below)) {
            const std::string item = below + "/" + name;
            struct stat st;
            if (lstat(temp.Path(folder + item).c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                walk(item);
            else if (S_ISREG(st.st_mode))
                files[item] = temp.ReadFile(folder + item);
        }
    };
    walk("");
    return files;
}

// True when a folder below dest (at any depth, itself included) holds the
// whole version: content and sub/deeper, and nothing else.
bool HoldsWholeVersion(const TempFolder& temp, const std::string& folder, const std::string& version)
{
    const auto files = FilesBelow(temp, folder);
    if (files == std::map<std::string, std::string>{{"/content", version}, {"/sub/deeper", version}})
        return true;
    for (const std::string& name : temp.List(folder)) {
        struct stat st;
        if (lstat(temp.Path(folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            HoldsWholeVersion(temp, folder + "/" + name, version))
            return true;
    }
    return false;
}

// Another program that may rename in dest (a member of its group) swaps,
// at one moment, every item it finds there for a folder of its own that
// holds a file (an empty folder that takes a name right before a removal
// of an empty folder by that name, which nothing can do through a
// descriptor, goes with it, and loses nothing): each one is renamed to
// "moved-<name>" and the new folder takes its name. The copy may find its
// own hidden or private items, and, once it looked at what it replaces,
// its target, swapped that way.
struct Swapper {
    const TempFolder* temp;
    bool target;  // the target app too
    std::vector<std::pair<std::string, ino_t>> swapped;  // the names, and the folders put there
    static void Swap(void* data)
    {
        auto* self = static_cast<Swapper*>(data);
        const TempFolder& t = *self->temp;
        for (const std::string& name : t.List("dest")) {
            if (name.rfind("moved-", 0) == 0 || (name == "app" && !self->target))
                continue;
            struct stat st;
            if (::rename(t.Path("dest/" + name).c_str(), t.Path("dest/moved-" + name).c_str()) != 0 ||
                !t.MakeFolder("dest/" + name) || !t.WriteFile("dest/" + name + "/theirs", "theirs") ||
                ::lstat(t.Path("dest/" + name).c_str(), &st) != 0)
                continue;
            self->swapped.emplace_back(name, st.st_ino);
        }
    }
    // Expects every folder it put in place to stand below dest still.
    void ExpectNoneLost() const
    {
        std::vector<ino_t> found;
        std::function<void(const std::string&)> walk = [&](const std::string& folder) {
            for (const std::string& name : temp->List(folder)) {
                struct stat st;
                if (::lstat(temp->Path(folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                    found.push_back(st.st_ino);
                    walk(folder + "/" + name);
                }
            }
        };
        walk("dest");
        for (const auto& [name, inode] : swapped)
            EXPECT_NE(found.end(), std::find(found.begin(), found.end(), inode))
                << "the folder swapped in at " << name << " is lost";
    }
};

// Copies version/app over dest/app: as a whole folder, or as the content of
// version into dest.
VError CopyVersion(const TempFolder& temp, bool contentsOnly, const std::string& version)
{
    if (contentsOnly)
        return FolderAt(temp, version)->CopyContentsTo(*FolderAt(temp, "dest"), FCP_Overwrite);
    VFolder* out = nullptr;
    VError err = FolderAt(temp, version + "/app")->CopyTo(*FolderAt(temp, "dest"), &out, FCP_Overwrite);
    ReleaseRefCountable(&out);
    return err;
}

bool MakeVersion(const TempFolder& temp, const std::string& root, const std::string& version)
{
    return temp.MakeFolder(root) && temp.MakeFolder(root + "/sub") && temp.WriteFile(root + "/content", version) &&
           temp.WriteFile(root + "/sub/deeper", version);
}

// Lays out dest of temp anew, holding the old tree at app.
bool LayOutOldTree(const TempFolder& temp)
{
    TempFolder::RemoveTree(temp.Path("dest"));
    return temp.MakeFolder("dest") && MakeVersion(temp, "dest/app", "old");
}

// Makes v1/app and v2/app of temp, each a whole version of its name.
bool MakeTwoVersions(const TempFolder& temp)
{
    return temp.MakeFolder("v1") && MakeVersion(temp, "v1/app", "v1") && temp.MakeFolder("v2") &&
           MakeVersion(temp, "v2/app", "v2");
}

// Runs a replacing copy of v1 over dest of temp (CopyVersion) in a child
// process that is stopped right before step (with the one-step exchange or
// without it), and tells whether it was (a step past the copy's last lets it
// finish). Stopped or not, the old tree or the new one stays whole.
void CopyStoppedAt(const TempFolder& temp, bool contentsOnly, bool oneStep, const Step& step, bool& stopped)
{
    const pid_t child = fork();
    if (child == 0) {
        if (!oneStep)
            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
        FaultSeam::ArmStop(step.op, step.nth);
        _exit(CopyVersion(temp, contentsOnly, "v1") == VE_OK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    stopped = WIFSIGNALED(status);
    EXPECT_TRUE(HoldsWholeVersion(temp, "dest", "old") || HoldsWholeVersion(temp, "dest/app", "v1"))
        << "neither the old tree nor the new one is whole";
}

// A replacing copy whose folder another program changes between any look
// and the next act, with or without the one-step exchange, and whether the
// copy itself fails or not: every item the other program swapped in stays
// whole, wherever the copy put it; a copy that answers success left the
// whole new tree in place (or where the other program moved it) and
// nothing of the old one, one that fails left the old tree whole.
TEST_F(VFolderCopyTest, AReplacingCopyNeverRemovesAnItemSwappedInAndNeverSucceedsFalsely)
{
    ASSERT_TRUE(fTemp.MakeFolder("v1"));
    ASSERT_TRUE(MakeVersion(fTemp, "v1/app", "new"));
    // The copy fails after its swap or not: its first file's data cannot be
    // written.
    for (bool fails : {false, true}) {
        for (bool oneStep : {true, false}) {
            for (bool contentsOnly : {false, true}) {
                for (const Step& step : kReplacementSteps) {
                    if (fails && step.op == FaultOperation::kCopy)
                        continue;  // one arming per kind
                    SCOPED_TRACE(std::string(fails ? "failing, " : "") + (oneStep ? "one step, " : "renames, ") +
                                 (contentsOnly ? "content copy, " : "folder copy, ") + "swap before " +
                                 StepText(step));
                    TempFolder::RemoveTree(fTemp.Path("dest"));
                    ASSERT_TRUE(fTemp.MakeFolder("dest"));
                    ASSERT_TRUE(MakeVersion(fTemp, "dest/app", "old"));
                    // What stands at the target before the copy looks at
                    // it (its record) is what it replaces.
                    const bool afterTheLook = step.op == FaultOperation::kRename ||
                                              step.op == FaultOperation::kDelete ||
                                              (step.op == FaultOperation::kFlush && step.nth == 2);
                    Swapper swapper{&fTemp, afterTheLook, {}};
                    if (!oneStep)
                        FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
                    if (fails)
                        FaultSeam::Arm(FaultOperation::kCopy, 2, EIO);
                    FaultSeam::ArmCall(step.op, step.nth, &Swapper::Swap, &swapper);
                    StErrorContextInstaller errors(false, true);
                    const bool done = CopyVersion(fTemp, contentsOnly, "v1") == VE_OK;
                    const bool swappedAtAll = !FaultSeam::IsArmed(step.op);
                    FaultSeam::DisarmAll();

                    swapper.ExpectNoneLost();
                    const auto files = FilesBelow(fTemp, "dest");
                    if (done) {
                        EXPECT_FALSE(fails);
                        EXPECT_TRUE(HoldsWholeVersion(fTemp, "dest", "new"));
                        for (const auto& [path, content] : files)
                            EXPECT_NE("old", content) << path;
                    } else {
                        EXPECT_TRUE(fails || swappedAtAll) << "a copy failed with nothing in its way";
                        EXPECT_TRUE(HoldsWholeVersion(fTemp, "dest", "old")) << "the old tree is lost";
                    }
                }
            }
        }
    }
}

// Another program swaps a folder of its own in at the target's name right
// after the copy's last look at it, before the exchange or the old tree's
// move into the run folder: what arrives is not the tree looked at. The
// exchange back (or, by renames, the move back) puts that folder at the
// name again: the copy fails with ESTALE, the old tree stays where that
// program moved it, and nothing else is left.
TEST_F(VFolderCopyTest, AFolderSwappedInAfterTheLookGoesBackToItsNameAndTheCopyFails)
{
    struct TargetSwapper {
        const TempFolder* temp;
        ino_t inode = 0;
        static void Swap(void* data)
        {
            auto* self = static_cast<TargetSwapper*>(data);
            const TempFolder& t = *self->temp;
            if (::rename(t.Path("dest/app").c_str(), t.Path("dest/moved-app").c_str()) == 0 &&
                t.MakeFolder("dest/app") && t.WriteFile("dest/app/theirs", "theirs"))
                self->inode = StatOf(t.Path("dest/app")).st_ino;
        }
    };
    ASSERT_TRUE(MakeTwoVersions(fTemp));
    for (bool oneStep : {true, false}) {
        SCOPED_TRACE(oneStep ? "one step" : "renames");
        ASSERT_TRUE(LayOutOldTree(fTemp));
        TargetSwapper swapper{&fTemp};
        if (!oneStep)
            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
        // The exchange is tried first either way; the old tree's move in is
        // the second rename.
        FaultSeam::ArmCall(FaultOperation::kRename, oneStep ? 1 : 2, &TargetSwapper::Swap, &swapper);
        FolderCopyOptions replace;
        replace.replace = true;
        const int err = CopyFolderInto(fTemp.Path("v1/app").c_str(), fTemp.Path("dest").c_str(), "app", replace).error;
        FaultSeam::DisarmAll();
        ASSERT_NE(0u, swapper.inode) << "nothing was swapped";
        EXPECT_EQ(ESTALE, err);
        EXPECT_EQ((std::vector<std::string>{"app", "moved-app"}), fTemp.List("dest"));
        EXPECT_EQ(swapper.inode, StatOf(fTemp.Path("dest/app")).st_ino);
        EXPECT_EQ((std::vector<std::string>{"theirs"}), fTemp.List("dest/app"));
        EXPECT_TRUE(HoldsWholeVersion(fTemp, "dest/moved-app", "old"));
    }
}

// A replacing copy stopped at any step (each operation of each kind, in
// turn, until the copy gets past its last), with or without the one-step
// exchange, as a whole folder or as content: the old tree is never lost,
// and a plain copy run after it clears what the stopped one left, puts the
// new tree in place and leaves nothing else in the folder. While that
// clearing deletes, another program may swap what it finds beside the
// target (the stopped copy's leftovers among them) for empty folders of
// its own: none is removed, and nothing but what that program moved is
// left.
TEST_F(VFolderCopyTest, AReplacingCopyStoppedAtAnyStepIsClearedByTheNextOne)
{
    ASSERT_TRUE(MakeTwoVersions(fTemp));
    // Swapped before the n-th deletion of the plain copy (0: nothing swapped).
    const int swapsAtDelete[] = {0, 1, 2, 3};
    const FaultOperation kinds[] = {FaultOperation::kCreate, FaultOperation::kCopy, FaultOperation::kFlush,
                                    FaultOperation::kRename, FaultOperation::kDelete};
    for (bool oneStep : {true, false}) {
        for (bool contentsOnly : {false, true}) {
            for (FaultOperation kind : kinds) {
                bool stopped = true;
                for (int nth = 1; stopped; ++nth) {
                    ASSERT_LT(nth, 64) << "the copy never got past its last step";
                    const Step step{kind, nth};
                    for (int swapAt : swapsAtDelete) {
                        SCOPED_TRACE(std::string(oneStep ? "one step, " : "renames, ") +
                                     (contentsOnly ? "content copy, " : "folder copy, ") + "stopped before " +
                                     StepText(step) + ", swap before delete " + std::to_string(swapAt));
                        ASSERT_TRUE(LayOutOldTree(fTemp));
                        ASSERT_NO_FATAL_FAILURE(CopyStoppedAt(fTemp, contentsOnly, oneStep, step, stopped));

                        Swapper swapper{&fTemp, false, {}};
                        if (!oneStep)
                            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
                        if (swapAt > 0)
                            FaultSeam::ArmCall(FaultOperation::kDelete, swapAt, &Swapper::Swap, &swapper);
                        EXPECT_EQ(VE_OK, CopyVersion(fTemp, contentsOnly, "v2"));
                        FaultSeam::DisarmAll();
                        swapper.ExpectNoneLost();
                        std::vector<std::string> left;
                        for (const std::string& name : fTemp.List("dest")) {
                            bool swapped = name.rfind("moved-", 0) == 0;
                            for (const auto& [each, inode] : swapper.swapped)
                                swapped = swapped || each == name;
                            if (!swapped)
                                left.push_back(name);
                        }
                        EXPECT_EQ((std::vector<std::string>{"app"}), left);
                        EXPECT_TRUE(HoldsWholeVersion(fTemp, "dest/app", "v2"));
                    }
                }
            }
        }
    }
}

// The run folders in dest of temp, by name.
std::vector<std::string> RunFoldersIn(const TempFolder& temp, const std::string& dest)
{
    std::vector<std::string> found;
    for (const std::string& name : temp.List(dest))
        if (name.rfind(kRunFolderPrefix, 0) == 0)
            found.push_back(name);
    return found;
}

// On a real exFAT mount (FUSE: it keeps no owners, has no one-step exchange,
// and gives new inode numbers at each mount), a replacing copy, as a whole
// folder or as content, stopped right before each of its renames and
// deletions, then a plain copy, also with an unmount and a mount between
// the two (names then stand in for identities): the old tree or the new one
// stays whole, and the next copy clears what the stopped one left, puts its
// tree in place and leaves nothing else. The last round, past the copy's
// last step, is a copy that runs whole there.
TEST_F(VFolderCopyTest, OnExFATAStoppedReplacingCopyIsClearedByTheNextOneAlsoAfterARemount)
{
    test::StFuseImage dest(fTemp.Path(), "dest", test::StFuseImage::Kind::kExfat);
    if (!dest.IsMounted())
        GTEST_SKIP() << "no exFAT FUSE mount here: " << dest.WhyNot();
    ASSERT_TRUE(MakeTwoVersions(fTemp));
    for (bool remount : {false, true}) {
        for (bool contentsOnly : {false, true}) {
            for (FaultOperation kind : {FaultOperation::kRename, FaultOperation::kDelete}) {
                bool stopped = true;
                for (int nth = 1; stopped; ++nth) {
                    ASSERT_LT(nth, 64) << "the copy never got past its last step";
                    SCOPED_TRACE(std::string(remount ? "remounted, " : "") +
                                 (contentsOnly ? "content copy, " : "folder copy, ") + "stopped before " +
                                 StepText({kind, nth}));
                    for (const std::string& name : fTemp.List("dest"))
                        TempFolder::RemoveTree(fTemp.Path("dest/" + name));
                    ASSERT_TRUE(MakeVersion(fTemp, "dest/app", "old"));
                    ASSERT_NO_FATAL_FAILURE(CopyStoppedAt(fTemp, contentsOnly, true, {kind, nth}, stopped));
                    if (remount) {
                        ASSERT_TRUE(dest.Remount());
                    }

                    EXPECT_EQ(VE_OK, CopyVersion(fTemp, contentsOnly, "v2"));
                    EXPECT_EQ((std::vector<std::string>{"app"}), fTemp.List("dest"));
                    EXPECT_TRUE(HoldsWholeVersion(fTemp, "dest/app", "v2"));
                }
            }
        }
    }
}

// A copy under way holds its run folder's journal lock for the folder's
// life: another process's replacing copy into the same folder, run while
// the first is held right before it deletes the old tree (its run folder
// holding that tree, its own at the name), leaves that folder and all it
// holds untouched. Let go, the first copy deletes its old tree and answers
// success, and nothing else is left.
TEST_F(VFolderCopyTest, AnotherProcesssLiveCopyIsNeverTouchedByAReplacingCopysClearing)
{
    ASSERT_TRUE(MakeTwoVersions(fTemp));
    for (bool contentsOnly : {false, true}) {
        SCOPED_TRACE(contentsOnly ? "content copy" : "folder copy");
        ASSERT_TRUE(LayOutOldTree(fTemp));
        test::HeldProcess hold;
        ASSERT_TRUE(hold.Open());
        const pid_t first = fork();
        if (first == 0) {
            hold.InChild();
            FaultSeam::ArmCall(FaultOperation::kDelete, 1, &test::HeldProcess::Hold, &hold);
            _exit(CopyVersion(fTemp, contentsOnly, "v1") == VE_OK ? 0 : 1);
        }
        ASSERT_TRUE(hold.WaitUntilHeld()) << "the first copy was not held";
        const std::vector<std::string> live = RunFoldersIn(fTemp, "dest");
        ASSERT_EQ(1u, live.size());
        const auto held = FilesBelow(fTemp, "dest/" + live[0]);
        ASSERT_TRUE(HoldsWholeVersion(fTemp, "dest/" + live[0], "old"));

        EXPECT_EQ(VE_OK, CopyVersion(fTemp, contentsOnly, "v2"));
        EXPECT_EQ(live, RunFoldersIn(fTemp, "dest"));
        EXPECT_EQ(held, FilesBelow(fTemp, "dest/" + live[0]));
        hold.Release();
        int status = 0;
        ASSERT_EQ(first, waitpid(first, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first copy failed";
        EXPECT_EQ((std::vector<std::string>{"app"}), fTemp.List("dest"));
        EXPECT_TRUE(HoldsWholeVersion(fTemp, "dest/app", "v2"));
    }
}

// A clearing of another copy into the same folder, run right after the
// making of each run folder of a replacing copy and before its opening (the
// clearing's own, then the one it builds in), removes that folder while it
// is still empty and has no journal: the copy draws another each time and
// goes on, puts its tree in place and leaves nothing else.
TEST_F(VFolderCopyTest, AReplacingCopyWhoseEmptyRunFolderIsRemovedMakesAnotherAndGoesOn)
{
    struct Clearing {
        StRunFolder* own;
        std::vector<int> next;  // the create checks, counted from the last clearing, of the next ones
        int done = 0;
        static void Clear(void* data)
        {
            auto* self = static_cast<Clearing*>(data);
            ForEachStoppedRunFolder(*self->own, nullptr, [](StRunFolder&) {});
            if (++self->done < static_cast<int>(self->next.size()))
                FaultSeam::ArmCall(FaultOperation::kCreate, self->next[self->done], &Clear, data);
        }
    };
    ASSERT_TRUE(MakeTwoVersions(fTemp));
    for (bool contentsOnly : {false, true}) {
        SCOPED_TRACE(contentsOnly ? "content copy" : "folder copy");
        ASSERT_TRUE(LayOutOldTree(fTemp));
        StFileDescriptor dest(open(fTemp.Path("dest").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        StRunFolder other;
        ASSERT_EQ(0, other.Make(dest.Get(), "app"));
        // The clearing's folder is removed at its first draw's making (the
        // second create check); then, once it is made at its second draw,
        // the folder the copy builds in at its first (two draws later).
        Clearing clearing{&other, {2, 4}};
        FaultSeam::ArmCall(FaultOperation::kCreate, clearing.next[0], &Clearing::Clear, &clearing);
        EXPECT_EQ(VE_OK, CopyVersion(fTemp, contentsOnly, "v1"));
        FaultSeam::DisarmAll();
        EXPECT_EQ(2, clearing.done) << "a run folder was not removed before its opening";
        EXPECT_EQ(0, other.Remove());
        EXPECT_EQ((std::vector<std::string>{"app"}), fTemp.List("dest"));
        EXPECT_TRUE(HoldsWholeVersion(fTemp, "dest/app", "v1"));
    }
}

// A user other than the superuser replaces a read-only folder of its own
// with a read-only copy. Linux lets a folder change parent only with write
// permission on it: the copy gives each folder it moves that permission for
// the span of the move and takes it back, so the new tree stands with its
// source's mode and nothing else is left.
TEST_F(VFolderCopyTest, AUserReplacesAReadOnlyFolderOfItsOwn)
{
    const test::UserIds nobody = test::NobodyUser();
    if (chmod(fTemp.Path().c_str(), 0755) != 0 || !test::UserCanReach(nobody, fTemp.Path()))
        GTEST_SKIP() << "the test folder is private: another user cannot reach it";
    for (bool oneStep : {true, false}) {
        SCOPED_TRACE(oneStep ? "one step" : "renames");
        for (const char* name : {"src", "dest"})
            TempFolder::RemoveTree(fTemp.Path(name));
        ASSERT_TRUE(fTemp.MakeFolder("src"));
        ASSERT_TRUE(fTemp.WriteFile("src/content", "new"));
        ASSERT_TRUE(fTemp.MakeFolder("dest"));
        ASSERT_TRUE(fTemp.MakeFolder("dest/app"));
        ASSERT_TRUE(fTemp.WriteFile("dest/app/content", "old"));
        ASSERT_EQ(0, test::RunProgram({"chown", "-R", std::to_string(nobody.uid) + ":" + std::to_string(nobody.gid),
                                       fTemp.Path("src"), fTemp.Path("dest")}));
        ASSERT_EQ(0, chmod(fTemp.Path("src").c_str(), 0555));
        ASSERT_EQ(0, chmod(fTemp.Path("dest/app").c_str(), 0555));
        test::StUserChild child(nobody, [&] {
            if (!oneStep)
                FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            FolderCopyOptions replace;
            replace.replace = true;
            return CopyFolderInto(fTemp.Path("src").c_str(), fTemp.Path("dest").c_str(), "app", replace).error;
        });
        EXPECT_EQ(0, child.Result());
        child.Finish();
        EXPECT_EQ((std::vector<std::string>{"app"}), fTemp.List("dest"));
        EXPECT_EQ("new", fTemp.ReadFile("dest/app/content"));
        EXPECT_EQ(0555u, StatOf(fTemp.Path("dest/app")).st_mode & 07777);
    }
}

// The same user's replacing copy stopped right before each of its renames
// (the moves of read-only folders among them, which it makes writable for
// the span of the move), then run again whole: the rerun clears what the
// stopped one left, deleting a held read-only tree of this user's where
// its name is taken again, and leaves the new tree with its source's mode
// and nothing else.
TEST_F(VFolderCopyTest, AUsersStoppedCopyOfAReadOnlyFolderIsClearedByItsNextOne)
{
    const test::UserIds nobody = test::NobodyUser();
    if (chmod(fTemp.Path().c_str(), 0755) != 0 || !test::UserCanReach(nobody, fTemp.Path()))
        GTEST_SKIP() << "the test folder is private: another user cannot reach it";
    auto copyAsNobody = [&](bool oneStep, int stopAt) {
        test::StUserChild child(nobody, [&] {
            if (!oneStep)
                FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            if (stopAt > 0)
                FaultSeam::ArmStop(FaultOperation::kRename, stopAt);
            FolderCopyOptions replace;
            replace.replace = true;
            return CopyFolderInto(fTemp.Path("src").c_str(), fTemp.Path("dest").c_str(), "app", replace).error;
        });
        return child.Result();  // -1: stopped
    };
    for (bool oneStep : {true, false}) {
        for (int stopAt = 1;; ++stopAt) {
            ASSERT_LT(stopAt, 64) << "the copy never got past its last rename";
            SCOPED_TRACE(std::string(oneStep ? "one step" : "renames") + ", stopped before rename " +
                         std::to_string(stopAt));
            for (const char* name : {"src", "dest"})
                TempFolder::RemoveTree(fTemp.Path(name));
            ASSERT_TRUE(fTemp.MakeFolder("src"));
            ASSERT_TRUE(fTemp.WriteFile("src/content", "new"));
            ASSERT_TRUE(fTemp.MakeFolder("dest"));
            ASSERT_TRUE(fTemp.MakeFolder("dest/app"));
            ASSERT_TRUE(fTemp.WriteFile("dest/app/content", "old"));
            ASSERT_EQ(0, test::RunProgram({"chown", "-R", std::to_string(nobody.uid) + ":" +
                                           std::to_string(nobody.gid), fTemp.Path("src"), fTemp.Path("dest")}));
            ASSERT_EQ(0, chmod(fTemp.Path("src").c_str(), 0555));
            ASSERT_EQ(0, chmod(fTemp.Path("dest/app").c_str(), 0555));
            const int stopped = copyAsNobody(oneStep, stopAt);
            ASSERT_TRUE(stopped == -1 || stopped == 0) << stopped;

            EXPECT_EQ(0, copyAsNobody(oneStep, 0));
            EXPECT_EQ((std::vector<std::string>{"app"}), fTemp.List("dest"));
            EXPECT_EQ("new", fTemp.ReadFile("dest/app/content"));
            EXPECT_EQ(0555u, StatOf(fTemp.Path("dest/app")).st_mode & 07777);
            if (stopped == 0)
                break;  // past the copy's last rename
        }
    }
}

// Two replacing copies into one place without the one-step exchange, the
// first held at each moment of its replacement while the second runs whole:
// the place ends up holding one whole tree, that of the copy that put its
// tree there last among those that answered success, and nothing else but,
// where the first held the old tree in its work folder when the second put
// its tree at the place, the old tree beside (never deleted by a copy that
// fails). The first fails when the item at the place is no longer the one it
// recorded (the second's tree, were it to arrive in the first's work folder,
// goes back to the place), or when the second took the place.
TEST_F(VFolderCopyTest, TwoReplacingCopiesIntoOnePlaceLeaveOneWholeTree)
{
    struct Moment {
        const char* what;
        FaultOperation op;
        int nth;
        bool firstInPlaceLast;  // the first copy's tree takes the place after the second's
        bool oldBeside;         // the old tree ends beside the place
    } moments[] = {
        {"before the exchange is tried", FaultOperation::kRename, 1, false, false},
        {"before the old tree moves into the work folder", FaultOperation::kRename, 2, false, false},
        {"before the new tree takes its name", FaultOperation::kRename, 3, false, true},
        {"before the old tree is removed", FaultOperation::kDelete, 1, false, false},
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
            const std::vector<std::string> left =
                moment.oldBeside ? std::vector<std::string>{"app", "app.returned-1"} : std::vector<std::string>{"app"};
            EXPECT_EQ(left, fTemp.List("dest"));
            EXPECT_EQ((std::vector<std::string>{"content", "more", "sub"}), fTemp.List("dest/app"));
            for (const char* file : files)
                EXPECT_EQ(expected, fTemp.ReadFile(std::string("dest/app/") + file)) << file;
            if (moment.oldBeside) {
                EXPECT_EQ("old", fTemp.ReadFile("dest/app.returned-1/content"));
            }
        }
    }
}

// Between the renames of a replacing copy without the one-step exchange,
// once the old tree is in the work folder, another program puts a tree of
// its own at the place. The copy's move to the name then fails, and so does
// the old tree's move back: the other's tree stays where it is, the old
// tree goes beside under a free name, and nothing else is left.
TEST_F(VFolderCopyTest, AReplacingCopyThatFailsLeavesAnotherProgramsTreeAtItsPlace)
{
    struct Meddler {
        const TempFolder* temp;
        static void Meddle(void* data)
        {
            const TempFolder& t = *static_cast<Meddler*>(data)->temp;
            t.MakeFolder("dest/app");
            t.WriteFile("dest/app/content", "other");
        }
    };
    ASSERT_TRUE(fTemp.MakeFolder("v1"));
    ASSERT_TRUE(fTemp.MakeFolder("v1/app"));
    ASSERT_TRUE(fTemp.WriteFile("v1/app/content", "v1"));
    for (bool contentsOnly : {false, true}) {
        SCOPED_TRACE(contentsOnly ? "content copy" : "folder copy");
        TempFolder::RemoveTree(fTemp.Path("dest"));
        ASSERT_TRUE(fTemp.MakeFolder("dest"));
        ASSERT_TRUE(fTemp.MakeFolder("dest/app"));
        ASSERT_TRUE(fTemp.WriteFile("dest/app/content", "old"));
        Meddler meddler{&fTemp};
        FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
        FaultSeam::ArmCall(FaultOperation::kRename, 3, &Meddler::Meddle, &meddler);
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
        EXPECT_EQ((std::vector<std::string>{"app", "app.returned-1"}), fTemp.List("dest"));
        EXPECT_EQ("other", fTemp.ReadFile("dest/app/content"));
        EXPECT_EQ("old", fTemp.ReadFile("dest/app.returned-1/content"));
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

// What bears the name an exchange of renames once kept its item under
// beside a replacing copy's target (a user's own item) is never removed nor
// taken for the target: the copy replaces its target and leaves it, with or
// without the one-step exchange.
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
        }
    }
}

}  // namespace
}  // namespace bkit
