// XMacVolumesTest.cpp - the volume cache and full-path conversion over a mount table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "basekit/files/VFilePath.h"
#include "basekit/files/mac/XMacVolumes.h"
#include "basekit/platform/filesafety/MountTable.h"
#include "basekit/text/PathBytes.h"
#include "basekit/text/VString.h"
#include "support/StMount.h"
#include "support/TempFolder.h"

namespace bkit {
namespace {

using platform::MountedVolume;
using platform::MountTable;

std::string Text(const VString& s) { return to_string(s); }

// A temporary tree with a folder "vol" that the test table mounts as volume
// "Vol", on a root volume named "Disk".
class VolumesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/bkit-volumes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        char real[PATH_MAX];
        ASSERT_NE(realpath(pattern, real), nullptr);
        fRoot = real;
        std::filesystem::create_directories(fRoot + "/vol/dir");
        std::filesystem::create_directories(fRoot + "/volume2");
        std::ofstream(fRoot + "/vol/dir/a.txt") << "a";
        std::ofstream(fRoot + "/vol/dir/a:b") << "b";
        std::filesystem::create_directory_symlink(fRoot + "/vol/dir", fRoot + "/link");

        std::vector<MountedVolume> table = {{"/", "Disk", "ext4"}, {fRoot + "/vol", "Vol", "ext4"}};
        MountTable::SetVolumesForTesting(&table);

        // The root as a path of Disk: "/tmp/x" is "Disk:tmp:x".
        fRootOnDisk = "Disk";
        for (char c : fRoot)
            fRootOnDisk.push_back(c == '/' ? ':' : c);
    }

    void TearDown() override
    {
        MountTable::SetVolumesForTesting(nullptr);
        std::filesystem::remove_all(fRoot);
    }

    std::string ToHFS(const std::string& posix, bool isFolder, bool* ok = nullptr)
    {
        VString out;
        bool done = XMacVolumes::PosixFullPathToHFS(posix.c_str(), isFolder, out);
        if (ok != nullptr)
            *ok = done;
        return done ? Text(out) : std::string("<failed>");
    }

    // An expected internal path where "~" stands for fRoot on Disk.
    std::string OnDisk(const std::string& hfs) const
    {
        return !hfs.empty() && hfs[0] == '~' ? fRootOnDisk + hfs.substr(1) : hfs;
    }

    std::string fRoot;
    std::string fRootOnDisk;
};

TEST_F(VolumesTest, PosixFullPathsConvertToTheirVolume)
{
    struct Case {
        std::string posix;  // below fRoot
        bool isFolder;
        std::string hfs;    // "~" stands for fRoot on Disk
    } cases[] = {
        {"/vol/dir/a.txt", false, "Vol:dir:a.txt"},
        {"/vol/dir/", true, "Vol:dir:"},
        {"/vol/", true, "Vol:"},
        // A name holding ':' on disk holds '/' in the volume form.
        {"/vol/dir/a:b", false, "Vol:dir:a/b"},
        // Files and folders that do not exist go through their parents.
        {"/vol/dir/new.txt", false, "Vol:dir:new.txt"},
        {"/vol/missing/deeper/", true, "Vol:missing:deeper:"},
        // Below a missing folder ".." is taken in the text, and the folder it
        // leads to is looked up again (it may be a volume of its own).
        {"/vol/a/b/../c", false, "Vol:a:c"},
        {"/missing/../vol/dir/", true, "Vol:dir:"},
        {"/vol/missing/../../vol/new.txt", false, "Vol:new.txt"},
        // Existing folders on the way: '..' climbs with one more ':'.
        {"/vol/dir/../dir/a.txt", false, "Vol:dir::dir:a.txt"},
        {"/vol/./dir/a.txt", false, "Vol:dir:a.txt"},
        // A repeated '/' before ".." climbs once, as POSIX does.
        {"/vol/dir//../dir/a.txt", false, "Vol:dir::dir:a.txt"},
        // A folder whose name only begins like a mount point is not on it.
        {"/volume2/x", false, "~:volume2:x"},
        // A link to a folder of another volume is followed to that volume.
        {"/link/a.txt", false, "Vol:dir:a.txt"},
        // A link in the last place names the link itself, never its target:
        // a folder object over it must act on the link.
        {"/link/", true, "~:link:"},
        {"/link", false, "~:link"},
        // The mount point as a file path of its parent volume.
        {"/vol", false, "~:vol"},
        // A final "." or ".." names a folder, also past steps the kernel resolves.
        {"/vol/.", false, "Vol:"},
        {"/./vol/.", false, "Vol:"},
        {"/link/../.", false, "Vol:"},
        {"/vol/dir/..", false, "Vol:dir::"},
    };
    for (const Case& c : cases) {
        std::string expected = OnDisk(c.hfs);
        EXPECT_EQ(ToHFS(fRoot + c.posix, c.isFolder), expected) << c.posix;
        // A leading "//" or "///" reads as "/".
        EXPECT_EQ(ToHFS("/" + fRoot + c.posix, c.isFolder), expected) << c.posix;
        EXPECT_EQ(ToHFS("//" + fRoot + c.posix, c.isFolder), expected) << c.posix;
    }
}

TEST_F(VolumesTest, RootAndTextsWithoutVolume)
{
    EXPECT_EQ(ToHFS("/", true), "Disk:");
    EXPECT_EQ(ToHFS("/etc/", true), "Disk:etc:");
    bool ok = true;
    ToHFS("relative/text", false, &ok);
    EXPECT_FALSE(ok);
    ToHFS(std::string(1100, 'a').insert(0, "/"), false, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(VolumesTest, VolumeFormConvertsToPosix)
{
    struct Case {
        const char* hfs;
        std::string posix;
        bool known;
    } cases[] = {
        {"Vol:dir:a/b", fRoot + "/vol/dir/a:b", true},
        {"Vol:", fRoot + "/vol/", true},
        {"Vol", fRoot + "/vol/", true},
        {"Disk:etc:hosts", "/etc/hosts", true},
        {"Disk:", "/", true},
        {"X:y", "/X/y", false},
    };
    for (const Case& c : cases) {
        VString out;
        EXPECT_EQ(XMacVolumes::HFSFullPathToPosix(VString(c.hfs), out), c.known) << c.hfs;
        EXPECT_EQ(Text(out), c.posix) << c.hfs;
    }
}

TEST_F(VolumesTest, FilePathsRoundTripThroughPosix)
{
    const std::string texts[] = {fRoot + "/vol/dir/a.txt", fRoot + "/vol/dir/", fRoot + "/vol/dir/a:b",
                                 fRoot + "/volume2/", "/", "/etc/hosts"};
    for (const std::string& text : texts) {
        VFilePath path(VString(text.c_str()), FPS_POSIX);
        ASSERT_TRUE(path.IsValid()) << text;
        VString back;
        path.GetPosixPath(back);
        EXPECT_EQ(Text(back), text);
    }
    VFilePath climbed(VString((fRoot + "/vol/dir/../dir/a.txt").c_str()), FPS_POSIX);
    EXPECT_EQ(Text(climbed.GetPath()), "Vol:dir:a.txt");
    // Nothing climbs above the top of the disk.
    VFilePath aboveRoot(VString("/.."), FPS_POSIX);
    EXPECT_FALSE(aboveRoot.IsValid());
}

// A ".." that climbs out of a volume's top folder leads to the folder that
// holds the mount point, and from there anywhere, back into the volume too:
// the path is the one of the item the text names, never a climb above the
// volume in the internal form ("Vol::vol:dir:a.txt", which is invalid).
TEST_F(VolumesTest, ClimbingOutOfAVolumeNamesTheItemReached)
{
    struct Case {
        std::string posix;  // below fRoot
        std::string hfs;    // "~" stands for fRoot on Disk
    } cases[] = {
        {"/vol/../vol/dir/a.txt", "Vol:dir:a.txt"},
        {"/vol/./../vol/dir/a.txt", "Vol:dir:a.txt"},
        {"/vol/dir/../../vol/dir/a.txt", "Vol:dir:a.txt"},
        {"/vol/../vol/dir/", "Vol:dir:"},
        {"/vol/../volume2/x", "~:volume2:x"},
        {"/vol/dir/../../link/a.txt", "Vol:dir:a.txt"},
        // Items not created yet, below folders that are.
        {"/vol/../vol/dir/new.txt", "Vol:dir:new.txt"},
        // A final ".." is a folder.
        {"/vol/..", "~:"},
        {"/vol/dir/../..", "~:"},
        {"/vol/../", "~:"},
    };
    for (const Case& c : cases) {
        std::string expected = OnDisk(c.hfs);
        VFilePath path(VString((fRoot + c.posix).c_str()), FPS_POSIX);
        EXPECT_TRUE(path.IsValid()) << c.posix;
        EXPECT_EQ(Text(path.GetPath()), expected) << c.posix;
    }

    // The same steps given relative to a folder of the volume.
    struct Relative {
        const char* base;
        const char* posix;
        std::string hfs;  // empty: invalid
    } relatives[] = {
        {"Vol:", "../vol/dir/a.txt", "Vol:dir:a.txt"},
        {"Vol:dir:", "../../vol/dir/", "Vol:dir:"},
        {"Vol:", "../volume2/x", "~:volume2:x"},
        {"Vol:", "..", "~:"},
        {"Vol:dir:", "../..", "~:"},
        {"Vol:dir:", "../a.txt", "Vol:a.txt"},  // staying inside is unchanged
        // The internal form has no step above a volume, and a volume that is
        // not mounted has no place to climb to.
        {"Vol:", "", "Vol:"},
        {"Nowhere:", "../vol/dir/a.txt", ""},
        // Nor is there anything above the top of the disk.
        {"Vol:dir:", "../../../../../../../../../../../../../../../../x", ""},
        {"Vol:dir:", "../../../../../../../../../../../../../../../../x/", ""},
    };
    for (const Relative& r : relatives) {
        std::string expected = OnDisk(r.hfs);
        VFilePath path(VFilePath(VString(r.base)), VString(r.posix), FPS_POSIX);
        EXPECT_EQ(path.IsValid(), !expected.empty()) << r.base << " " << r.posix;
        if (!expected.empty()) {
            EXPECT_EQ(Text(path.GetPath()), expected) << r.base << " " << r.posix;
        }
    }
    EXPECT_FALSE(VFilePath(VFilePath(VString("Vol:")), VString("::vol:dir:"), FPS_SYSTEM).IsValid());
}

TEST_F(VolumesTest, LookupsBothWays)
{
    XMacVolumes& volumes = XMacVolumes::Get();
    char name[8];
    ASSERT_TRUE(volumes.GetVolumeNameFromMountPath((fRoot + "/vol").c_str(), name, sizeof(name)));
    EXPECT_STREQ(name, "Vol");
    char small[3];
    ASSERT_TRUE(volumes.GetVolumeNameFromMountPath("/", small, sizeof(small)));
    EXPECT_STREQ(small, "Di");  // cut to the buffer, terminated
    EXPECT_FALSE(volumes.GetVolumeNameFromMountPath((fRoot + "/vol/").c_str(), name, sizeof(name)));

    VString mountPath("untouched");
    EXPECT_FALSE(volumes.GetMountPathFromVolumeName(VString("vol"), mountPath));  // names are exact
    EXPECT_EQ(Text(mountPath), "untouched");
    EXPECT_TRUE(volumes.GetMountPathFromVolumeName(VString("Vol"), mountPath));
    EXPECT_EQ(Text(mountPath), fRoot + "/vol");
}

TEST_F(VolumesTest, DuplicateNamesKeepTheFirstVolume)
{
    std::vector<MountedVolume> table = {
        {"/", "Disk", "ext4"}, {fRoot + "/vol", "Same", "ext4"}, {fRoot + "/volume2", "Same", "ext4"}};
    MountTable::SetVolumesForTesting(&table);
    VString mountPath;
    ASSERT_TRUE(XMacVolumes::Get().GetMountPathFromVolumeName(VString("Same"), mountPath));
    EXPECT_EQ(Text(mountPath), fRoot + "/vol");
}

// Conversions from several threads while the cache is dropped and reloaded
// under them give the same answers (run under the sanitizers).
TEST_F(VolumesTest, ConcurrentConversionsAgree)
{
    std::string file = fRoot + "/vol/dir/a.txt";
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                VString hfs, posix;
                if (!XMacVolumes::PosixFullPathToHFS(file.c_str(), false, hfs) || Text(hfs) != "Vol:dir:a.txt")
                    ++failures[t];
                if (!XMacVolumes::HFSFullPathToPosix(hfs, posix) || Text(posix) != file)
                    ++failures[t];
                if (t == 0 && i % 10 == 0)
                    XMacVolumes::Get().InvalidateCache();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(VolumeNameComparatorTest, ShorterFirstThenByCodeUnit)
{
    VolumeNameComparator less;
    EXPECT_TRUE(less(VString("Zz"), VString("Aaa")));
    EXPECT_TRUE(less(VString("Ab"), VString("Ac")));
    EXPECT_TRUE(less(VString("AB"), VString("ab")));
    EXPECT_FALSE(less(VString("ab"), VString("ab")));
}

TEST(MountTableTest, NamesAreUniqueAndReadable)
{
    // Each name is its last component and a mark of its own mount, whatever
    // else is mounted and in which order: a name never passes from one mount
    // to another as mounts come and go, not even to one mounted later at the
    // same path, and none outlives its mount.
    using Mount = MountTable::MountToName;
    const Mount root{"/", "unique 1"}, x{"/x/data", "unique 2"}, y{"/y/data", "unique 3"}, named{"/Root", "unique 4"},
        colon{"/srv/a:b", "unique 5"};
    const std::vector<std::string> both = MountTable::MakeVolumeNames({root, x, y, named, colon});
    const std::vector<std::string> reversed = MountTable::MakeVolumeNames({colon, named, y, x, root});
    const std::vector<std::string> alone = MountTable::MakeVolumeNames({y, root});
    EXPECT_EQ("Root", both[0]);
    for (size_t i : {1, 2})
        EXPECT_EQ(0u, both[i].rfind("data ", 0)) << both[i];
    EXPECT_EQ(0u, both[3].rfind("Root ", 0)) << both[3];
    EXPECT_EQ(0u, both[4].rfind("a/b ", 0)) << both[4];
    EXPECT_EQ(5u, std::set<std::string>(both.begin(), both.end()).size());
    EXPECT_EQ((std::vector<std::string>{both[4], both[3], both[2], both[1], both[0]}), reversed);
    EXPECT_EQ((std::vector<std::string>{both[2], "Root"}), alone);
    const std::vector<std::string> later = MountTable::MakeVolumeNames({{"/x/data", "unique 6"}});
    EXPECT_EQ(0u, later[0].rfind("data ", 0)) << later[0];
    EXPECT_NE(both[1], later[0]);
    // A mount whose last component spells another's name still gets a name
    // of its own.
    const std::vector<std::string> lookAlike = MountTable::MakeVolumeNames({x, {"/w/" + both[1], "unique 7"}});
    EXPECT_NE(lookAlike[0], lookAlike[1]);
    EXPECT_EQ(MountTable::UnescapeField("/mnt/my\\040disk\\134x"), "/mnt/my disk\\x");
}

// A path held in the volume form while its mount goes and another file
// system is mounted at the same place leads nowhere: the new mount has a
// name of its own, and the held name names no volume.
TEST(MountTableTest, ANameKeptForAMountThatIsGoneLeadsNowhereAfterAnotherTakesItsPlace)
{
    struct statx sx;
    constexpr unsigned kMountIdUnique = 0x4000U;  // STATX_MNT_ID_UNIQUE, Linux 6.8 on
    if (statx(AT_FDCWD, "/", 0, kMountIdUnique, &sx) != 0 || (sx.stx_mask & kMountIdUnique) == 0)
        GTEST_SKIP() << "the kernel gives no unique mount id: a later mount may be given a kept name again";
    test::TempFolder temp;
    char real[PATH_MAX];
    ASSERT_NE(realpath(temp.Path().c_str(), real), nullptr);
    const std::string at = std::string(real) + "/vol";
    std::string kept;
    {
        test::StTmpfs first(at);
        if (!first.IsMounted())
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(first.GetError());
        std::ofstream(at + "/a.txt") << "first";
        VString hfs, back;
        ASSERT_TRUE(XMacVolumes::PosixFullPathToHFS((at + "/a.txt").c_str(), false, hfs));
        kept = Text(hfs);
        EXPECT_EQ(0u, kept.rfind("vol ", 0)) << kept;
        ASSERT_TRUE(XMacVolumes::HFSFullPathToPosix(hfs, back));
        EXPECT_EQ(at + "/a.txt", Text(back));
    }
    ASSERT_EQ(0, rmdir(at.c_str()));
    {
        test::StTmpfs second(at);
        ASSERT_TRUE(second.IsMounted());
        std::ofstream(at + "/a.txt") << "second";
        VString back, now;
        EXPECT_FALSE(XMacVolumes::HFSFullPathToPosix(VString(kept.c_str()), back)) << Text(back);
        EXPECT_NE(at + "/a.txt", Text(back));
        ASSERT_TRUE(XMacVolumes::PosixFullPathToHFS((at + "/a.txt").c_str(), false, now));
        EXPECT_NE(kept, Text(now));
        EXPECT_EQ(0u, Text(now).rfind("vol ", 0)) << Text(now);
    }
}

// True while the mount table still lists volume, under its name and path.
bool StillMounted(const MountedVolume& volume)
{
    for (const MountedVolume& now : MountTable::GetMountedVolumes()) {
        if (now.fName == volume.fName && now.fMountPath == volume.fMountPath)
            return true;
    }
    return false;
}

// Every mount point of this machine converts to its own volume's root and back
// to the same text.
TEST(MountTableTest, EveryRealMountPointRoundTrips)
{
    std::vector<MountedVolume> volumes = MountTable::GetMountedVolumes();
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.front().fMountPath, "/");
    std::set<std::string> names;
    for (const MountedVolume& volume : volumes) {
        EXPECT_TRUE(names.insert(volume.fName).second) << volume.fName;
        std::string posix = volume.fMountPath == "/" ? "/" : volume.fMountPath + "/";
        std::string resolved;
        if (!MountTable::GetResolvedPath(posix.c_str(), resolved) || resolved + "/" != posix) {
            if (posix != "/")
                continue;  // hidden under another mount or not reachable: statfs could not see it either
        }
        VString hfs;
        ASSERT_TRUE(XMacVolumes::PosixFullPathToHFS(posix.c_str(), true, hfs)) << posix;
        VString back;
        const bool converted = XMacVolumes::HFSFullPathToPosix(hfs, back);
        // A test running at once may unmount its own mount, or mount
        // another at its path, meanwhile: a name that no longer leads there
        // is right for a mount that is gone.
        if ((Text(hfs) != volume.fName + ":" || Text(back) != posix) && !StillMounted(volume))
            continue;
        EXPECT_EQ(Text(hfs), volume.fName + ":");
        EXPECT_TRUE(converted);
        EXPECT_EQ(Text(back), posix);
    }
}

// Mount points and volume names are bytes: a mount whose path is not UTF-8
// is its own volume, apart from the one that spells its byte as a letter, and
// paths on it convert to the internal form and back to the very same bytes.
TEST(MountTableTest, MountPathsThatAreNotUTF8KeepTheirVolume)
{
    char pattern[] = "/tmp/bkit-volumes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(realpath(pattern, real), nullptr);
    const std::string root = real;
    const std::string bytes = root + "/m\xFF", lookAlike = root + "/m\xC3\xBF";
    for (const std::string& mount : {bytes, lookAlike}) {
        std::filesystem::create_directories(mount + "/dir");
        std::ofstream(mount + "/dir/f") << mount;
    }
    std::vector<MountedVolume> table = {{"/", "Disk", "ext4"}};
    const std::vector<std::string> names =
        MountTable::MakeVolumeNames({{"/", "unique 1"}, {bytes, "unique 2"}, {lookAlike, "unique 3"}});
    for (const std::string& mount : {bytes, lookAlike})
        table.push_back({mount, names[table.size()], "ext4"});
    MountTable::SetVolumesForTesting(&table);
    for (const std::string& mount : {bytes, lookAlike}) {
        SCOPED_TRACE(mount);
        for (const std::string& posix : {mount + "/", mount + "/dir/", mount + "/dir/f"}) {
            VFilePath path(PathTextFromBytes(posix), FPS_POSIX);
            ASSERT_TRUE(path.IsValid()) << posix;
            VString back;
            path.GetPosixPath(back);
            EXPECT_EQ(posix, PathBytesFromText(back));
        }
        VString hfs;
        ASSERT_TRUE(XMacVolumes::PosixFullPathToHFS((mount + "/dir/f").c_str(), false, hfs));
        EXPECT_NE(0u, PathBytesFromText(hfs).rfind("Disk", 0)) << "the mount is a volume of its own";
    }
    VString a, b;
    XMacVolumes::PosixFullPathToHFS((bytes + "/").c_str(), true, a);
    XMacVolumes::PosixFullPathToHFS((lookAlike + "/").c_str(), true, b);
    EXPECT_FALSE(a.EqualToStringRaw(b));
    MountTable::SetVolumesForTesting(nullptr);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace bkit
