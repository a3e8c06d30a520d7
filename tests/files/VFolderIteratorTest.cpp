// VFolderIteratorTest.cpp - listing one folder level by option bits, and the
// recursive walks built on it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basekit/files/VFileIterator.h"
#include "basekit/files/VFileSystem.h"
#include "basekit/files/VFolder.h"
#include "basekit/files/VFolderIterator.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/text/PathBytes.h"
#include "basekit/values/VTime.h"
#include "tests/support/TempFolder.h"

namespace bkit {
namespace {

// Turns the object's VString name into a std::string through StStringConverter<char>, so the tests
// can compare names with plain byte literals and with std::set and std::vector contents.
std::string NameOf(const IFileSystemObject* object)
{
    VString name;
    object->GetName(name);
    StStringConverter<char> utf8(name);
    return utf8.GetCPointer();
}

// Gathers every name one iterator type yields for a folder into a set. Order and duplicates are
// lost, so a file and a link resolved to it count once; tests that must see duplicates collect
// into a sorted vector instead.
template <class Iterator>
std::set<std::string> List(const VFolder* folder, uint32_t options)
{
    std::set<std::string> names;
    for (Iterator it(folder, options); it.IsValid(); ++it)
        names.insert(NameOf(it.Current()));
    return names;
}

class VFolderIteratorTest : public test::TempFolderTest {
protected:
    // Builds folder d with one entry of each kind the option bits tell apart: a plain file, a
    // dot-named file, a file hidden by flag rather than by name, a plain and a dot-named
    // subfolder, a FIFO, a link to a file, a link to a folder and a dangling link. Each step
    // asserts, so a half-built fixture stops the test.
    void SetUp() override
    {
        test::TempFolderTest::SetUp();
        ASSERT_TRUE(fTemp.MakeFolder("d"));
        ASSERT_TRUE(fTemp.WriteFile("d/a.txt", "a"));
        ASSERT_TRUE(fTemp.WriteFile("d/.dot", "."));
        ASSERT_TRUE(fTemp.WriteFile("d/flagged", "h"));
        // The flag hides "flagged" though its name has no leading dot; in EveryOptionBit only the
        // cases with bit 8 list it.
        ASSERT_EQ(0, SetFileFlags(fTemp.Path("d/flagged").c_str(), false, kFileFlagHidden));
        ASSERT_TRUE(fTemp.MakeFolder("d/sub"));
        ASSERT_TRUE(fTemp.MakeFolder("d/.hsub"));
        // No case of EveryOptionBit lists the FIFO, with or without bit 8, so file listings leave
        // it out.
        ASSERT_EQ(0, mkfifo(fTemp.Path("d/pipe").c_str(), 0600));
        // Without bit 16 all three links list as files, ldir included though it points at a
        // folder. With bit 16, lfile lists as a.txt, ldir lists as the folder sub, and dangling is
        // dropped.
        ASSERT_TRUE(fTemp.MakeLink("d/lfile", "a.txt"));
        ASSERT_TRUE(fTemp.MakeLink("d/ldir", "sub"));
        ASSERT_TRUE(fTemp.MakeLink("d/dangling", "nowhere"));
        // Adopt takes the new object's reference, so fFolder holds the only one; FolderPath gives
        // the folder form of the path that VFolder is built from.
        fFolder = VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath("d")));
    }

    // The folder d, built afresh in SetUp and used by every test of this fixture.
    VRefPtr<VFolder> fFolder;
};

using Names = std::set<std::string>;

// Each case's option word goes to both iterator types, with bit 2 masked off for the file iterator
// and bit 4 for the folder iterator, so each sees only its own kind bit. Example: for 4|16 the
// file iterator gets 4|16 and lists a.txt twice (itself and lfile), while the folder iterator gets
// 16 alone and lists nothing. Case 0 gives neither kind bit and lists nothing.
TEST_F(VFolderIteratorTest, EveryOptionBit)
{
    // Names sorted; a link replaced by its target lists under the target's name.
    struct Case {
        uint32_t options;
        std::vector<std::string> files;    // from a file iterator
        std::vector<std::string> folders;  // from a folder iterator
    } cases[] = {
        {4, {"a.txt", "dangling", "ldir", "lfile"}, {}},
        {4 | 8, {".dot", "a.txt", "dangling", "flagged", "ldir", "lfile"}, {}},
        {2, {}, {"sub"}},
        {2 | 8, {}, {".hsub", "sub"}},
        {4 | 16, {"a.txt", "a.txt"}, {}},
        {2 | 16, {}, {"sub", "sub"}},
        {4 | 8 | 16, {".dot", "a.txt", "a.txt", "flagged"}, {}},
        {1 | 4, {"a.txt", "dangling", "ldir", "lfile"}, {}},  // bit 1 means nothing to an iterator
        {0, {}, {}},
    };
    for (const Case& c : cases) {
        // Prints the option word with any failure in this pass, so a mismatch names its case.
        SCOPED_TRACE(c.options);
        std::vector<std::string> files;
        // Names go into a vector that is then sorted, not into a set, so an item reached both
        // directly and through a link is counted twice.
        for (VFileIterator it(fFolder.Get(), c.options & ~2u); it.IsValid(); ++it)
            files.push_back(NameOf(it.Current()));
        std::sort(files.begin(), files.end());
        EXPECT_EQ(c.files, files);
        std::vector<std::string> folders;
        for (VFolderIterator it(fFolder.Get(), c.options & ~4u); it.IsValid(); ++it)
            folders.push_back(NameOf(it.Current()));
        std::sort(folders.begin(), folders.end());
        EXPECT_EQ(c.folders, folders);
    }
}

// GetPos is 1 on the first entry and grows by one with each ++, so after two steps it is 3.
// GetTime succeeds while there is a current entry and returns VE_INVALID_PARAMETER once the
// iterator has run past the end.
TEST_F(VFolderIteratorTest, IndexTimesAndEnd)
{
    // With 4|8 the file listing has six entries (see EveryOptionBit), so two steps stay inside it.
    VFileIterator it(fFolder.Get(), 4 | 8);
    EXPECT_EQ(1, it.GetPos());
    VTime modified;
    // Only the modified time is asked for; the two null pointers skip the other times and do not
    // make the call fail.
    EXPECT_EQ(0u, it.GetTime(&modified, nullptr, nullptr));
    ++it;
    ++it;
    EXPECT_EQ(3, it.GetPos());
    // Runs to the end so that the next GetTime has no current entry.
    while (it.IsValid())
        ++it;
    EXPECT_EQ(VE_INVALID_PARAMETER, it.GetTime(&modified, nullptr, nullptr));

    // Nothing named "none" is ever created, so this iterator opens a folder that does not exist:
    // it is invalid from the start and its position is 0.
    VRefPtr<VFolder> missing = VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath("none")));
    VFileIterator none(missing.Get(), 4);
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(0, none.GetPos());
}

TEST_F(VFolderIteratorTest, WalksDescendDepthFirstAndStopOnLinkLoops)
{
    ASSERT_TRUE(fTemp.MakeFolder("w"));
    ASSERT_TRUE(fTemp.MakeFolder("w/b"));
    ASSERT_TRUE(fTemp.MakeFolder("w/b/c"));
    ASSERT_TRUE(fTemp.WriteFile("w/top", ""));
    ASSERT_TRUE(fTemp.WriteFile("w/b/c/deep", ""));
    VRefPtr<VFolder> walk = VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath("w")));

    std::vector<std::string> folders;
    // With option 1 the folder walk visits b and then c, which lies inside b. The vector is
    // compared unsorted, so the order, parent before child, is part of the check.
    walk->IterateFolders([&](IFolder* f, IFileAttributeAccessor*) { folders.push_back(NameOf(f)); return true; }, 1);
    EXPECT_EQ((std::vector<std::string>{"b", "c"}), folders);

    struct Case {
        uint32_t options;
        std::vector<std::string> files;
    } cases[] = {{1, {"top"}}, {3, {"deep", "top"}}, {0, {"top"}}};
    for (const Case& c : cases) {
        std::vector<std::string> files;
        walk->IterateFiles([&](IFile* f, IFileAttributeAccessor*) { files.push_back(NameOf(f)); return true; }, c.options);
        // Sorted because only the set of files reached is checked, not the order across levels.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(c.files, files) << c.options;
    }

    // A link to an ancestor: every folder is entered once.
    ASSERT_TRUE(fTemp.MakeLink("w/b/c/up", "../.."));
    int calls = 0;
    // The callback turns false after 1000 calls, so a walk caught in the up link still ends and
    // fails the bound of 10 instead of hanging.
    walk->IterateFolders([&](IFolder*, IFileAttributeAccessor*) { return ++calls < 1000; }, 1 | 2 | 16);
    EXPECT_LT(calls, 10);
    int fileCalls = 0;
    walk->IterateFiles([&](IFile*, IFileAttributeAccessor*) { return ++fileCalls < 1000; }, 1 | 2 | 16);
    // With links followed the files are top and deep, each counted once, even though up leads back
    // to w.
    EXPECT_EQ(2, fileCalls);

    // A false answer ends the listing of that folder.
    int seen = 0;
    walk->IterateFolders([&](IFolder*, IFileAttributeAccessor*) { ++seen; return false; }, 1);
    // b is the only folder directly in w, so a count of 1 also shows that c inside b was not
    // visited after the false answer.
    EXPECT_EQ(1, seen);
}

// root holds the folder in, a link in2 to in, and a link out to a sibling of root. Bound to a
// VFileSystem rooted at root, the folder iterator with bit 16 lists in (in2 resolves to it), while
// out is not listed as a folder. The file iterator without bit 16 shows both links as files.
TEST_F(VFolderIteratorTest, ResolvedLinksStayInsideTheFileSystem)
{
    ASSERT_TRUE(fTemp.MakeFolder("root"));
    ASSERT_TRUE(fTemp.MakeFolder("outside"));
    ASSERT_TRUE(fTemp.MakeFolder("root/in"));
    ASSERT_TRUE(fTemp.MakeLink("root/out", "../outside"));
    ASSERT_TRUE(fTemp.MakeLink("root/in2", "in"));
    VRefPtr<VFolder> rootFolder = VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath("root")));
    VError err = 0;
    // The returned file system is released with Release at the end of the test.
    VFileSystem* fs = VFileSystem::Create(VString("fs"), rootFolder.Get(), 0, 0, 0, err);
    ASSERT_NE(nullptr, fs);
    // Built on the same path as rootFolder but tied to fs, so its iterators resolve links relative
    // to that file system.
    VRefPtr<VFolder> bound = VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath("root"), fs));
    // List gathers into a set, so in and in2 resolved to in make one name.
    EXPECT_EQ((Names{"in"}), List<VFolderIterator>(bound.Get(), 2 | 16));
    EXPECT_EQ((Names{"in2", "out"}), List<VFileIterator>(bound.Get(), 4));
    fs->Release();
}

// With 2|16 both sub and ldir come back as folder objects named sub, with folder paths that exist,
// so a resolved link can be used as the real folder.
TEST_F(VFolderIteratorTest, LinkReplacedByItsTargetFolderIsAFolder)
{
    ASSERT_TRUE(fTemp.WriteFile("d/sub/inner", "i"));
    std::vector<VRefPtr<VFolder>> found;
    for (VFolderIterator it(fFolder.Get(), 2 | 16); it.IsValid(); ++it)
        found.emplace_back(it.Current());
    // Two entries, not one: the iterator yields the same folder twice, once directly and once
    // through ldir.
    ASSERT_EQ(2u, found.size());  // sub, and ldir as sub
    for (const VRefPtr<VFolder>& folder : found) {
        EXPECT_TRUE(folder->GetPath().IsFolder());
        EXPECT_TRUE(folder->Exists());
        EXPECT_EQ("sub", NameOf(folder.Get()));
    }
    // A walk that follows links enters it (once: it is the same folder).
    std::vector<std::string> files;
    fFolder->IterateFiles([&](IFile* f, IFileAttributeAccessor*) { files.push_back(NameOf(f)); return true; },
                          1 | 2 | 16);
    // inner is reachable directly and through ldir, yet the walk that follows links reports it
    // once.
    EXPECT_EQ(1, std::count(files.begin(), files.end(), "inner"));
}

TEST_F(VFolderIteratorTest, EntriesOfLongPathsAreListed)
{
    // A folder path of over 800 bytes holding a 200-byte name: over 1 KB in
    // all, still within what the system allows.
    const std::string level(200, 'L');
    std::string folder = "long";
    ASSERT_TRUE(fTemp.MakeFolder(folder));
    while (fTemp.Path(folder).size() < 820) {
        folder += "/" + level;
        ASSERT_TRUE(fTemp.MakeFolder(folder));
    }
    const std::string name(200, 'n');
    ASSERT_TRUE(fTemp.WriteFile(folder + "/" + name, "x"));
    ASSERT_TRUE(fTemp.MakeFolder(folder + "/" + std::string(200, 's')));
    ASSERT_GT(fTemp.Path(folder + "/" + name).size(), 1024u);

    VRefPtr<VFolder> deep = VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath(folder)));
    // A false IsEmpty shows the folder's entries were read despite the path length.
    EXPECT_FALSE(deep->IsEmpty());
    EXPECT_EQ((Names{name}), List<VFileIterator>(deep.Get(), 4));
    EXPECT_EQ((Names{std::string(200, 's')}), List<VFolderIterator>(deep.Get(), 2));
    VFileIterator file(deep.Get(), 4);
    ASSERT_TRUE(file.IsValid());
    // The object reached through the iterator still works at this length: it exists, and GetSize
    // reports the one byte written.
    EXPECT_TRUE(file->Exists());
    long long size = 0;
    EXPECT_EQ(0u, file->GetSize(&size));
    EXPECT_EQ(1, size);
}

// Names are bytes: one that is not UTF-8 lists with every byte, beside the
// name that spells the same byte as a letter, and the path listed opens that
// very item again.
TEST_F(VFolderIteratorTest, NamesThatAreNotUTF8KeepEveryByte)
{
    ASSERT_TRUE(fTemp.MakeFolder("bytes"));
    // Names that are not valid UTF-8 are mixed with valid ones of similar bytes. If the listing
    // changed any byte, two names would collide or one would not match, and the set comparisons at
    // the end would fail.
    const std::vector<std::string> files = {"a\xFF", "a\xC3\xBF", "b\xED\xA0\x80", "c\xC0\xAF", "d\xE2\x82",
                                            "e\x80x", "caf\xC3\xA9", "cafe\xCC\x81"};
    const std::vector<std::string> folders = {"f\xFF", "f\xC3\xBF"};
    for (const std::string& name : files)
        ASSERT_TRUE(fTemp.WriteFile("bytes/" + name, "content of " + name));
    for (const std::string& name : folders) {
        ASSERT_TRUE(fTemp.MakeFolder("bytes/" + name));
        // Each folder holds a file, so a path built from the listed folder can be checked by
        // reading that file.
        ASSERT_TRUE(fTemp.WriteFile("bytes/" + name + "/inside", "inside " + name));
    }
    VRefPtr<VFolder> folder = VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath("bytes")));
    std::set<std::string> listedFiles, listedFolders;
    for (VFileIterator it(folder.Get(), 4); it.IsValid(); ++it) {
        VString name, posix;
        it->GetName(name);
        // PathBytesFromText turns the listed text back into raw bytes; those bytes are compared
        // with the names written.
        const std::string bytes = PathBytesFromText(name);
        listedFiles.insert(bytes);
        it->GetPlatformPath(posix, FPS_POSIX);
        // The POSIX path of the listed file must equal the on-disk path byte for byte.
        EXPECT_EQ(fTemp.Path("bytes/" + bytes), PathBytesFromText(posix));
        // The text of the path reopens the same file, through the file layer
        // and by its POSIX text.
        VFile again(posix, FPS_POSIX);
        VMemoryBuffer<> content;
        ASSERT_EQ(VE_OK, again.GetContent(content)) << bytes;
        EXPECT_EQ("content of " + bytes, std::string(static_cast<const char*>(content.GetDataPtr()), content.GetDataSize()));
        EXPECT_EQ("content of " + bytes, fTemp.ReadFile("bytes/" + PathBytesFromText(name)));
    }
    for (VFolderIterator it(folder.Get(), 2); it.IsValid(); ++it) {
        VString name;
        it->GetName(name);
        const std::string bytes = PathBytesFromText(name);
        listedFolders.insert(bytes);
        // The sub-file path is built from the listed folder's path, and the file is then read
        // through VFile.
        VFilePath inside = it->GetPath();
        inside.ToSubFile(VString("inside"));
        VString posix;
        inside.GetPosixPath(posix);
        EXPECT_EQ(fTemp.Path("bytes/" + bytes + "/inside"), PathBytesFromText(posix));
        VMemoryBuffer<> content;
        ASSERT_EQ(VE_OK, VFile(inside).GetContent(content)) << bytes;
        EXPECT_EQ("inside " + bytes, std::string(static_cast<const char*>(content.GetDataPtr()), content.GetDataSize()));
        // Listed inside, where the folder's own path comes from the system.
        VRefPtr<VFolder> listed = VRefPtr<VFolder>::Adopt(new VFolder(it->GetPath()));
        VFileIterator file(listed.Get(), 4);
        ASSERT_TRUE(file.IsValid());
        file->GetPlatformPath(posix, FPS_POSIX);
        EXPECT_EQ(fTemp.Path("bytes/" + bytes + "/inside"), PathBytesFromText(posix));
    }
    // Set equality catches both a name that was lost and one whose bytes changed.
    EXPECT_EQ(Names(files.begin(), files.end()), listedFiles);
    EXPECT_EQ(Names(folders.begin(), folders.end()), listedFolders);
}

}  // namespace
}  // namespace bkit
