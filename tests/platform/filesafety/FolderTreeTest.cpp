// FolderTreeTest.cpp - a forced deletion acts only on the tree it opened, whatever a neighbour swaps in by name meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/PosixError.h"
#include "support/TempFolder.h"

namespace bkit {
namespace {

// A neighbour who may rename inside the tree (a member holding a
// descriptor of it) moves the folder being walked away and puts a link to
// a folder of someone else's at its name.
struct Swap {
    std::string inner;   // the folder being walked
    std::string victim;  // where the link leads
    bool done = false;
};
void SwapForLink(void* data)
{
    auto* swap = static_cast<Swap*>(data);
    swap->done = rename(swap->inner.c_str(), (swap->inner + ".away").c_str()) == 0 &&
                 symlink(swap->victim.c_str(), swap->inner.c_str()) == 0;
}

// The deletion unlocks (mode, lock flags) a locked folder deep in the tree
// it deletes; a link swapped in by name for a folder on the way there after
// the walk entered it leads nowhere: the folder at the link's end keeps its
// mode and flags, and the tree walked is deleted whole.
TEST(FolderTreeTest, AForcedDeletionUnlocksOnlyWhatItOpenedWhateverIsSwappedInByName)
{
    test::TempFolder temp;
    ASSERT_TRUE(temp.MakeFolder("victim"));
    ASSERT_TRUE(temp.MakeFolder("victim/sub"));
    ASSERT_EQ(0, SetFileFlags(temp.Path("victim/sub").c_str(), false, kFileFlagUserImmutable));
    ASSERT_EQ(0, chmod(temp.Path("victim/sub").c_str(), 0500));
    ASSERT_TRUE(temp.MakeFolder("App"));
    ASSERT_TRUE(temp.MakeFolder("App/Contents"));
    ASSERT_TRUE(temp.MakeFolder("App/Contents/sub"));
    ASSERT_TRUE(temp.WriteFile("App/Contents/sub/file", "x"));
    ASSERT_EQ(0, SetFileFlags(temp.Path("App/Contents/sub").c_str(), false, kFileFlagUserImmutable));
    ASSERT_EQ(0, chmod(temp.Path("App/Contents/sub").c_str(), 0500));

    StFileDescriptor dir(open(temp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.IsValid());
    // The second listing is Contents', once the walk holds it open.
    Swap swap{temp.Path("App/Contents"), temp.Path("victim"), false};
    FaultSeam::ArmCall(FaultOperation::kList, 2, SwapForLink, &swap);
    const ForceDeleteResult result = ForceDeleteItemAt(dir.Get(), "App");
    FaultSeam::DisarmAll();
    ASSERT_TRUE(swap.done);

    struct stat st;
    ASSERT_EQ(0, lstat(temp.Path("victim/sub").c_str(), &st));
    EXPECT_EQ(0500u, st.st_mode & 07777);
    uint32_t flags = 0;
    ASSERT_EQ(0, GetFileFlags(temp.Path("victim/sub").c_str(), false, flags));
    EXPECT_EQ(kFileFlagUserImmutable, flags & kFileFlagUserImmutable);
    // What the walk opened went whole; the link in its place stays, as the
    // App folder holding it does.
    EXPECT_FALSE(temp.ItemExists("App/Contents.away/sub"));
    EXPECT_NE(0, result.error);
    SetFileFlags(temp.Path("victim/sub").c_str(), false, 0);
    chmod(temp.Path("victim/sub").c_str(), 0700);
}

}  // namespace
}  // namespace bkit
