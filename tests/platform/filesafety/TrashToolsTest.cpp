// TrashToolsTest.cpp - the Trash tools the Trash tests read their entries back with see the test's own data alone.
//
// Tests run side by side (ctest -j) and mount, fill and take away their own
// file systems and Trash folders meanwhile; what another test's mount holds
// must not make trash-list or trash-restore fail for this one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/StMount.h"
#include "support/TempFolder.h"
#include "support/TrashTools.h"

namespace bkit::test {
namespace {

const std::string kUid = std::to_string(getuid());

// A Trash entry as the desktop writes it: the item under files/, its record
// (original path, relative to the top for a Trash at the top of a mount)
// under info/.
void WriteEntry(const TempFolder& temp, const std::string& trash, const std::string& name, const std::string& path)
{
    ASSERT_TRUE(temp.MakeFolder(trash) || temp.ItemExists(trash));
    for (const char* sub : {"/files", "/info"})
        ASSERT_TRUE(temp.MakeFolder(trash + sub) || temp.ItemExists(trash + sub));
    ASSERT_TRUE(temp.WriteFile(trash + "/files/" + name, "trashed"));
    ASSERT_TRUE(temp.WriteFile(trash + "/info/" + name + ".trashinfo",
                               "[Trash Info]\nPath=" + path + "\nDeletionDate=2024-01-02T03:04:05\n"));
}

TEST(TrashToolsTest, AnotherTestsBrokenTrashOnItsMountDoesNotStopTheTools)
{
    // Another test's mount, whose Trash at its top trash-list cannot read
    // (its info folder is a file, as when it was being taken away).
    TempFolder others;
    StTmpfs othersMount(others.Path("mnt"));
    if (!othersMount.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(othersMount.GetError());
    ASSERT_TRUE(others.MakeFolder("mnt/.Trash-" + kUid));
    ASSERT_TRUE(others.WriteFile("mnt/.Trash-" + kUid + "/info", "not a folder"));

    TempFolder own;
    StTmpfs ownMount(own.Path("Other"));
    ASSERT_TRUE(ownMount.IsMounted());
    ASSERT_TRUE(own.MakeFolder("data"));
    WriteEntry(own, "data/Trash", "home.txt", own.Path("home.txt"));
    WriteEntry(own, "Other/.Trash-" + kUid, "top.txt", "top.txt");

    std::vector<std::string> listed = TrashList(own.Path("data"), own.Path(""));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ((std::vector<std::string>{own.Path("Other/top.txt"), own.Path("home.txt")}), listed);
    EXPECT_EQ(0, TrashRestore(own.Path("data"), own.Path("Other/top.txt")));
    EXPECT_EQ("trashed", own.ReadFile("Other/top.txt"));
    EXPECT_EQ(std::vector<std::string>{own.Path("home.txt")}, TrashList(own.Path("data"), own.Path("")));
}

}  // namespace
}  // namespace bkit::test
