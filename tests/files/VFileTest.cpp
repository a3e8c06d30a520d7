// VFileTest.cpp - file objects: create, content, copy, move, rename, delete, Trash.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "basekit/files/VFile.h"
#include "basekit/files/VFileDesc.h"
#include "basekit/files/VFileSystem.h"
#include "basekit/files/VFolder.h"
#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/PosixError.h"
#include "files/CopyTestSupport.h"
#include "files/VFileTestSupport.h"
#include "support/StMount.h"

namespace bkit::test {
namespace {

// Tests VFile against a real temporary folder from TempFolderTest. Each test lays out items with
// fTemp, runs one VFile operation, and checks both the disk and the errors that an
// StErrorContextInstaller gathers. Failures in the middle of writes, copies, renames and Trash
// moves are forced by arming FaultSeam for one operation, so the tests can check that old content
// survives and nothing partial is left behind. ExpectFileError is the shared check for the error
// shape, a native record beneath a file error. VFileTrashTest points XDG_DATA_HOME into the temp
// folder, so the Trash tests build their home Trash there.
class VFileTest : public TempFolderTest {
protected:
    // Expects the level to hold the native code beneath a file error of the
    // operation naming name.
    void ExpectFileError(const StErrorContextInstaller& errors, VError native, VError operation, const char* name)
    {
        // The context lists errors in the order they were pushed: the native record first, then
        // the file error above it. Exactly two entries are required, so any extra or missing
        // record fails the test.
        const auto& list = errors.GetContext()->GetErrors();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0]->GetError(), native);
        // The second entry must be a VFileError. A null cast means some other error kind was
        // pushed, and the ASSERT returns from the helper before that null is used.
        auto* fileError = dynamic_cast<VFileError*>(list[1]);
        ASSERT_NE(fileError, nullptr);
        // The file error's code is the native code encoded into the operation code, not the
        // operation constant alone. The check derives it the same way the code under test must.
        EXPECT_EQ(fileError->GetError(), VErrorBase::EncodedNativeErrorToVError(native, operation));
        // The name parameter holds the item's name only, for example "a" for fTemp's file a, never
        // its full path.
        EXPECT_EQ(Parameter(*fileError, "name"), name);
    }
};

TEST_F(VFileTest, CreateRefusesAnExistingFileUnlessOverwriting)
{
    ASSERT_TRUE(fTemp.WriteFile("a", "content"));
    VRefPtr<VFile> file = FileIn(fTemp, "a");
    {
        // The installer gathers errors only for the life of this block, so the later successful
        // Create runs without it.
        StErrorContextInstaller errors(false, true);
        // Options 0 does not ask for overwriting, so creating over the existing "a" must fail with
        // EEXIST and leave its content intact.
        EXPECT_NE(file->Create(0), VE_OK);
        ExpectFileError(errors, Posix(EEXIST), VE_FILE_CANNOT_CREATE, "a");
        // The options are recorded as text, "0" for the value 0.
        EXPECT_EQ(Parameter(*errors.GetContext()->GetLast(), "options"), "0");
    }
    EXPECT_EQ(fTemp.ReadFile("a"), "content");
    // FO_OVERWRITE turns the same call into a truncation: the file still exists afterwards but is
    // empty.
    EXPECT_EQ(file->Create(FO_OVERWRITE), VE_OK);
    EXPECT_EQ(fTemp.ReadFile("a"), "");
}

TEST_F(VFileTest, ContentRoundTripAndEmptyFile)
{
    VRefPtr<VFile> file = FileIn(fTemp, "sub/deeper/data.bin");
    const std::string text = "hello, file";
    // The missing parent folders are created.
    ASSERT_EQ(file->SetContent(text.data(), text.size()), VE_OK);
    // AppendContent writes after the current end, so the content becomes "hello, file!", 12 bytes,
    // which GetSize must report too.
    ASSERT_EQ(file->AppendContent("!", 1), VE_OK);
    VMemoryBuffer<> buffer;
    ASSERT_EQ(file->GetContent(buffer), VE_OK);
    // The buffer holds raw bytes with no terminator, so the string is built from the pointer and
    // the size.
    EXPECT_EQ(std::string(static_cast<char*>(buffer.GetDataPtr()), buffer.GetDataSize()), text + "!");
    long long size = 0;
    EXPECT_EQ(file->GetSize(&size), VE_OK);
    EXPECT_EQ(size, static_cast<long long>(text.size() + 1));

    // A shorter content truncates.
    ASSERT_EQ(file->SetContent("xy", 2), VE_OK);
    // Reading back through fTemp rather than VFile shows that the 12-byte file really shrank to 2
    // bytes on disk.
    EXPECT_EQ(fTemp.ReadFile("sub/deeper/data.bin"), "xy");

    // An empty file frees the buffer's block.
    ASSERT_EQ(file->SetContent(nullptr, 0), VE_OK);
    // GetContent reuses the buffer that still held 12 bytes. The checks require it to end with no
    // data and no block at all.
    ASSERT_EQ(file->GetContent(buffer), VE_OK);
    EXPECT_EQ(buffer.GetDataSize(), 0u);
    EXPECT_EQ(buffer.GetDataPtr(), nullptr);
}

TEST_F(VFileTest, ContentFollowsSymbolicLinks)
{
    ASSERT_TRUE(fTemp.WriteFile("target", "through the link"));
    ASSERT_TRUE(fTemp.MakeLink("link", "target"));
    VRefPtr<VFile> link = FileIn(fTemp, "link");
    VMemoryBuffer<> buffer;
    ASSERT_EQ(link->GetContent(buffer), VE_OK);
    EXPECT_EQ(std::string(static_cast<char*>(buffer.GetDataPtr()), buffer.GetDataSize()), "through the link");
    // Writing through the link puts the bytes into its target rather than replacing the link with
    // a regular file.
    ASSERT_EQ(link->SetContent("new", 3), VE_OK);
    EXPECT_EQ(fTemp.ReadFile("target"), "new");
    // The link still reports as a link after the write, so SetContent did not swap a file into its
    // place.
    EXPECT_TRUE(link->MAC_IsSymbolicLink());
}

// The names in a folder, sorted.
std::string NamesIn(const std::string& folder)
{
    // std::set sorts the names, so the result does not depend on readdir's order. A folder that
    // cannot be opened yields an empty string.
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (struct dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.insert(entry->d_name);
        ::closedir(dir);
    }
    std::string out;
    for (const std::string& name : names)
        out += name + " ";
    return out;
}

TEST_F(VFileTest, SetContentReplacesOnlyOnceTheWriteSucceeded)
{
    ASSERT_TRUE(fTemp.WriteFile("kept", "old content"));
    // The extended attribute, the owner 1234:5678 and the setgid mode 02750 are set so the final
    // successful write can be checked to keep them. chown to another owner succeeds only with the
    // privilege to change owners, which this ASSERT requires.
    ASSERT_EQ(0, setxattr(fTemp.Path("kept").c_str(), "user.tag", "t", 1, 0));
    ASSERT_EQ(0, chown(fTemp.Path("kept").c_str(), 1234, 5678));
    ASSERT_EQ(0, chmod(fTemp.Path("kept").c_str(), 02750));
    ASSERT_TRUE(fTemp.MakeLink("link", "kept"));
    // The new content differs from "old content" in both size and bytes, so any leak of it into
    // "kept" shows in the checks.
    const std::string fresh(100000, 'n');

    // A full disk while writing, or the final rename failing: the old
    // content stays, and nothing is left beside it.
    struct Case {
        const char* name;
        FaultOperation op;
        int errnum;
    } cases[] = {{"kept", FaultOperation::kWrite, ENOSPC}, {"link", FaultOperation::kWrite, EDQUOT},
                 {"kept", FaultOperation::kRename, EIO}, {"new", FaultOperation::kWrite, ENOSPC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StErrorContextInstaller errors(false, true);
        // The fault is armed for this round only and disarmed when the seam leaves scope at the
        // end of the loop body.
        StFaultSeam fault(c.op, 1, c.errnum);
        EXPECT_NE(FileIn(fTemp, c.name)->SetContent(fresh.data(), fresh.size()), VE_OK);
        EXPECT_EQ(fTemp.ReadFile("kept"), "old content");
        // Only "kept" and "link" may remain. A temporary file written beside the target, or a
        // half-made "new", would show in this listing.
        EXPECT_EQ(NamesIn(fTemp.Path()), "kept link ");
    }

    // Written through the link: the file it leads to gets the content and
    // keeps its mode, owner and attributes; the link stays a link.
    ASSERT_EQ(FileIn(fTemp, "link")->SetContent(fresh.data(), fresh.size()), VE_OK);
    EXPECT_EQ(fTemp.ReadFile("kept"), fresh);
    struct stat st;
    // lstat looks at "kept" itself. Masking with 07777 keeps the setgid bit in view, so 02750
    // shows the whole mode survived the replacement.
    ASSERT_EQ(0, ::lstat(fTemp.Path("kept").c_str(), &st));
    EXPECT_EQ(02750u, st.st_mode & 07777);
    EXPECT_EQ(1234u, st.st_uid);
    EXPECT_EQ(5678u, st.st_gid);
    char tag[8] = {0};
    // getxattr returns the value's length, 1 for the single byte "t" set earlier, so the attribute
    // came through the write.
    EXPECT_EQ(1, getxattr(fTemp.Path("kept").c_str(), "user.tag", tag, sizeof(tag)));
    EXPECT_TRUE(FileIn(fTemp, "link")->MAC_IsSymbolicLink());
    // Still just two names, so the successful write left no temporary file either.
    EXPECT_EQ(NamesIn(fTemp.Path()), "kept link ");
}

TEST_F(VFileTest, ExistsAndGetSizeLookAtTheItemItself)
{
    ASSERT_TRUE(fTemp.WriteFile("f", "1234"));
    ASSERT_TRUE(fTemp.MakeFolder("dir"));
    ASSERT_TRUE(fTemp.MakeLink("dangling", "nowhere"));
    struct Case {
        const char* name;
        bool exists;
    } cases[] = {{"f", true}, {"dangling", true}, {"dir", false}, {"missing", false}};
    for (const Case& c : cases)
        EXPECT_EQ(FileIn(fTemp, c.name)->Exists(), c.exists) << c.name;
    // A folder path is never a file.
    EXPECT_FALSE(VRefPtr<VFile>::Adopt(new VFile(fTemp.FolderPath("dir")))->Exists());

    StErrorContextInstaller errors(false, true);
    // size starts at 99 so the check can see that a failed GetSize writes 0 rather than leaving
    // the value untouched.
    long long size = 99;
    EXPECT_NE(FileIn(fTemp, "missing")->GetSize(&size), VE_OK);
    EXPECT_EQ(size, 0);
    // A missing item gives ENOENT beneath VE_FILE_CANNOT_GET_ATTRIBUTES, naming "missing".
    ExpectFileError(errors, Posix(ENOENT), VE_FILE_CANNOT_GET_ATTRIBUTES, "missing");
}

TEST_F(VFileTest, DeleteMissingIsSuccessAndInvalidPathIsNamedNA)
{
    {
        StErrorContextInstaller errors(false, true);
        // Deleting or trashing an item that is not there counts as success, and the empty context
        // shows that no error was recorded either.
        EXPECT_EQ(FileIn(fTemp, "missing")->Delete(), VE_OK);
        EXPECT_EQ(FileIn(fTemp, "missing")->MoveToTrash(), VE_OK);
        EXPECT_TRUE(errors.GetContext()->IsEmpty());
    }
    {
        StErrorContextInstaller errors(false, true);
        // A default VFilePath is invalid. Delete then returns the bare operation code, with no
        // native record beneath it.
        VRefPtr<VFile> invalid = VRefPtr<VFile>::Adopt(new VFile(VFilePath()));
        EXPECT_EQ(invalid->Delete(), VE_FILE_CANNOT_DELETE);
        ASSERT_EQ(Codes(errors), std::vector<VError>{VE_FILE_CANNOT_DELETE});
        // With no path to report, both the name and the path parameters read "n/a".
        EXPECT_EQ(Parameter(*errors.GetContext()->GetLast(), "name"), "n/a");
        EXPECT_EQ(Parameter(*errors.GetContext()->GetLast(), "path"), "n/a");
    }
    // Deleting a link removes the link, never its target.
    ASSERT_TRUE(fTemp.WriteFile("target", "kept"));
    ASSERT_TRUE(fTemp.MakeLink("link", "target"));
    EXPECT_EQ(FileIn(fTemp, "link")->Delete(), VE_OK);
    EXPECT_FALSE(fTemp.ItemExists("link"));
    EXPECT_EQ(fTemp.ReadFile("target"), "kept");
}

TEST_F(VFileTest, RenameNeverReplaces)
{
    ASSERT_TRUE(fTemp.WriteFile("a", "A"));
    ASSERT_TRUE(fTemp.WriteFile("b", "B"));
    VRefPtr<VFile> a = FileIn(fTemp, "a");
    // Also when the file system refuses the no-replace flag of a rename.
    for (bool flagRefused : {false, true}) {
        StErrorContextInstaller errors(false, true);
        if (flagRefused)
            FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
        // renamed starts non-null so the check can see that a failed Rename writes null into it.
        VFile* renamed = reinterpret_cast<VFile*>(1);
        EXPECT_NE(a->Rename(VString("b"), &renamed), VE_OK);
        // The seam is disarmed right after the call, so the fault is armed for the Rename only and
        // not for the checks or later rounds.
        FaultSeam::DisarmAll();
        EXPECT_EQ(renamed, nullptr);
        // Both rounds report EEXIST under VE_FILE_CANNOT_RENAME, so refusing the flag changes
        // neither the outcome nor the error.
        ExpectFileError(errors, Posix(EEXIST), VE_FILE_CANNOT_RENAME, "a");
        // The new name is recorded as given, "b", beside the file's own name "a".
        EXPECT_EQ(Parameter(*errors.GetContext()->GetLast(), "newname"), "b");
        EXPECT_EQ(fTemp.ReadFile("a"), "A");
        EXPECT_EQ(fTemp.ReadFile("b"), "B");
    }
    {
        // Here the flag is refused once and the target "c" is free, so the rename without the flag
        // must go through.
        StFaultSeam refused(FaultOperation::kRenameFlag, 1, EINVAL);
        VFile* renamed = nullptr;
        ASSERT_EQ(a->Rename(VString("c"), &renamed), VE_OK);
        ASSERT_NE(renamed, nullptr);
        EXPECT_EQ(renamed->GetPath(), fTemp.FilePath("c"));
        // Rename hands back a retained file, which the caller must release.
        renamed->Release();
    }
    EXPECT_FALSE(fTemp.ItemExists("a"));
    EXPECT_EQ(fTemp.ReadFile("c"), "A");
    // The object keeps naming the old path.
    EXPECT_EQ(a->GetPath(), fTemp.FilePath("a"));
}

TEST_F(VFileTest, MoveWithinAFolderReplacesOnlyWhenAsked)
{
    ASSERT_TRUE(fTemp.WriteFile("a", "A"));
    ASSERT_TRUE(fTemp.WriteFile("b", "B"));
    VRefPtr<VFile> a = FileIn(fTemp, "a");
    {
        StErrorContextInstaller errors(false, true);
        VFile* moved = nullptr;
        // Moving onto an existing file without options fails with the kCocoaFileWriteFileExists
        // code, not a POSIX one, and both files keep their content.
        EXPECT_NE(a->Move(fTemp.FilePath("b"), &moved), VE_OK);
        EXPECT_EQ(moved, nullptr);
        ExpectFileError(errors, Cocoa(kCocoaFileWriteFileExists), VE_FILE_CANNOT_MOVE, "a");
        EXPECT_EQ(fTemp.ReadFile("a"), "A");
        EXPECT_EQ(fTemp.ReadFile("b"), "B");
    }
    VFile* moved = nullptr;
    // Options value 4 is what lets Move replace "b". The same value lets CopyTo replace a
    // destination in the copy tests.
    ASSERT_EQ(a->Move(fTemp.FilePath("b"), &moved, 4), VE_OK);
    ASSERT_NE(moved, nullptr);
    moved->Release();
    EXPECT_FALSE(fTemp.ItemExists("a"));
    EXPECT_EQ(fTemp.ReadFile("b"), "A");
}

TEST_F(VFileTest, MoveIntoAFolderKeepsTheName)
{
    ASSERT_TRUE(fTemp.WriteFile("a", "A"));
    ASSERT_TRUE(fTemp.MakeFolder("dest"));
    VFile* moved = nullptr;
    // The destination is a folder path, so the file keeps its name and lands inside it as dest/a.
    ASSERT_EQ(FileIn(fTemp, "a")->Move(fTemp.FolderPath("dest"), &moved), VE_OK);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->GetPath(), fTemp.FilePath("dest/a"));
    EXPECT_TRUE(moved->Exists());
    moved->Release();
    EXPECT_EQ(fTemp.ReadFile("dest/a"), "A");
    EXPECT_FALSE(fTemp.ItemExists("a"));
}

TEST_F(VFileTest, CopyKeepsModeTimesAttributesAndLinks)
{
    // The source gets mode 0751, an extended attribute and set times, so the copy has each of them
    // to keep.
    ASSERT_TRUE(fTemp.WriteFile("tool", "#!/bin/sh\n", 0751));
    ASSERT_EQ(::setxattr(fTemp.Path("tool").c_str(), "user.test", "v", 1, 0), 0);
    // times[0] is the access time and times[1] the modification time, with half a second added.
    // Only the modification time's whole seconds are checked below.
    struct timespec times[2] = {{1000000000, 0}, {1200000000, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, fTemp.Path("tool").c_str(), times, 0), 0);
    ASSERT_TRUE(fTemp.MakeLink("link", "tool"));

    VFile* copy = nullptr;
    ASSERT_EQ(FileIn(fTemp, "tool")->CopyTo(fTemp.FilePath("copy"), &copy), VE_OK);
    ASSERT_NE(copy, nullptr);
    copy->Release();
    struct stat st;
    ASSERT_EQ(::stat(fTemp.Path("copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    char value[4] = {};
    EXPECT_EQ(::getxattr(fTemp.Path("copy").c_str(), "user.test", value, sizeof(value)), 1);
    EXPECT_EQ(fTemp.ReadFile("copy"), "#!/bin/sh\n");

    // Copying a link copies the link itself: link2 is a new link whose target text is "tool", not
    // a copy of the file's bytes.
    ASSERT_EQ(FileIn(fTemp, "link")->CopyTo(fTemp.FilePath("link2")), VE_OK);
    char target[64] = {};
    // readlink does not add a terminator. The zeroed array and the size minus one leave room for
    // the terminator that EXPECT_STREQ needs.
    ASSERT_GT(::readlink(fTemp.Path("link2").c_str(), target, sizeof(target) - 1), 0);
    EXPECT_STREQ(target, "tool");
}

TEST_F(VFileTest, CopyOntoAnExistingFile)
{
    ASSERT_TRUE(fTemp.WriteFile("src", "new"));
    ASSERT_TRUE(fTemp.WriteFile("dst", "old"));
    VRefPtr<VFile> src = FileIn(fTemp, "src");
    {
        StErrorContextInstaller errors(false, true);
        // Without options, copying onto the existing "dst" fails with the file-exists code and
        // leaves "old" in place.
        EXPECT_NE(src->CopyTo(fTemp.FilePath("dst")), VE_OK);
        ExpectFileError(errors, Cocoa(kCocoaFileWriteFileExists), VE_FILE_CANNOT_COPY, "src");
        // The destination parameter carries the full path text of dst, unlike name, which holds
        // only "src".
        EXPECT_EQ(Parameter(*errors.GetContext()->GetLast(), "destination"), Text(fTemp.FilePath("dst").GetPath()));
        EXPECT_EQ(fTemp.ReadFile("dst"), "old");
    }
    ASSERT_EQ(src->CopyTo(fTemp.FilePath("dst"), nullptr, 4), VE_OK);
    EXPECT_EQ(fTemp.ReadFile("dst"), "new");
    // CopyFrom names the source and copies onto this file.
    ASSERT_TRUE(fTemp.WriteFile("src", "newer"));
    // CopyFrom is called on the destination with the source as its argument. Option 4 again allows
    // replacing the existing file.
    ASSERT_EQ(FileIn(fTemp, "dst")->CopyFrom(*src, 4), VE_OK);
    EXPECT_EQ(fTemp.ReadFile("dst"), "newer");
}

// A full or read-only volume fails the copy midway: the destination that
// was there stays whole and no partial copy is left behind.
TEST_F(VFileTest, FailedCopyLosesNoData)
{
    // Each case gives the errno forced on the copy, the code it must map to, the underlying error
    // expected (0 for none), and options. Options 4 copies over an existing destination, and 0
    // copies into an empty folder.
    struct Case {
        int errnum;
        int32_t cocoa;
        VError underlying;
        unsigned options;
    } cases[] = {
        {ENOSPC, kCocoaFileWriteOutOfSpace, 0, 4},
        {EDQUOT, kCocoaFileWriteOutOfSpace, 0, 0},
        {EROFS, kCocoaFileWriteVolumeReadOnly, 0, 4},
        {EACCES, kCocoaFileWriteNoPermission, 0, 4},
        // Without a file-manager code of its own, the generic failure carries
        // the POSIX error beneath it, which says why.
        {EIO, kCocoaFileWriteUnknown, PosixErrorFromErrno(EIO), 0},
        {EFBIG, kCocoaFileWriteUnknown, PosixErrorFromErrno(EFBIG), 4},
    };
    ASSERT_TRUE(fTemp.MakeFolder("out"));
    ASSERT_TRUE(fTemp.WriteFile("src", std::string(100000, 'x')));
    for (const Case& c : cases) {
        // Options 4 also marks the cases that start with a destination already present.
        bool existing = c.options == 4;
        if (existing) {
            ASSERT_TRUE(fTemp.WriteFile("out/dst", "precious"));
        }
        StErrorContextInstaller errors(false, true);
        {
            // The fault is scoped to the call, so the cleanup below runs with normal copies and
            // deletes.
            StFaultSeam fault(FaultOperation::kCopy, 1, c.errnum);
            EXPECT_NE(FileIn(fTemp, "src")->CopyTo(fTemp.FilePath("out/dst"), nullptr, c.options), VE_OK);
        }
        ExpectFileError(errors, Cocoa(c.cocoa), VE_FILE_CANNOT_COPY, "src");
        VRefPtr<VErrorBase> underlying =
            VRefPtr<VErrorBase>::Adopt(errors.GetContext()->GetFirst()->RetainUnderlyingError());
        // Only the EIO and EFBIG cases carry an underlying POSIX error. The others must have none,
        // which compares as 0.
        EXPECT_EQ(underlying ? underlying->GetError() : 0, c.underlying) << c.errnum;
        if (underlying) {
            VString words;
            underlying->GetErrorDescription(words);
            // The underlying error's description is the system's text for the errno, as ErrnoText
            // gives it.
            EXPECT_EQ(to_string(words), ErrnoText(c.errnum)) << c.errnum;
        }
        // A new destination must be absent after the failure, and an old one must still hold
        // "precious".
        EXPECT_EQ(fTemp.ReadFile("out/dst"), existing ? "precious" : "<missing>") << c.errnum;
        // Nothing but the destination (when it was there) is in the folder.
        EXPECT_EQ(::rmdir(fTemp.Path("out").c_str()) != 0, existing);
        ::unlink(fTemp.Path("out/dst").c_str());
        ::rmdir(fTemp.Path("out").c_str());
        // The folder is rebuilt empty for the next case.
        ASSERT_TRUE(fTemp.MakeFolder("out"));
    }
}

TEST_F(VFileTest, ConfinementFollowsTheDestination)
{
    ASSERT_TRUE(fTemp.MakeFolder("root"));
    ASSERT_TRUE(fTemp.WriteFile("root/a", "A"));
    VRefPtr<VFolder> root = VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath("root")));
    VError err = VE_OK;
    VRefPtr<VFileSystem> fs =
        VRefPtr<VFileSystem>::Adopt(VFileSystem::Create(VString("box"), root.Get(), 0, 0, 0, err));
    ASSERT_TRUE(fs);
    VRefPtr<VFile> a = VRefPtr<VFile>::Adopt(new VFile(fTemp.FilePath("root/a"), fs.Get()));
    // Inside the file system the path is shown relative to its root and prefixed by the file
    // system's name, so root/a reads "/box/a".
    EXPECT_EQ(Text(a->GetPathWithFileSystem()), "/box/a");

    VFile* inside = nullptr;
    VFile* outside = nullptr;
    ASSERT_EQ(a->CopyTo(fTemp.FilePath("root/b"), &inside), VE_OK);
    ASSERT_EQ(a->CopyTo(fTemp.FilePath("c"), &outside), VE_OK);
    // A copy that lands inside the root keeps the file system. A copy outside it gets none.
    EXPECT_EQ(inside->GetFileSystem(), fs.Get());
    EXPECT_EQ(outside->GetFileSystem(), nullptr);
    inside->Release();
    outside->Release();

    // A relative text that climbs out of the root leaves the file system.
    VRefPtr<VFolder> boundRoot = VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath("root"), fs.Get()));
    // "../c" resolves to fTemp/c, outside the root, so that file has no file system. "b" stays
    // inside the root and keeps fs.
    VRefPtr<VFile> escaped = VRefPtr<VFile>::Adopt(new VFile(*boundRoot, VString("../c"), FPS_POSIX));
    EXPECT_EQ(escaped->GetFileSystem(), nullptr);
    VRefPtr<VFile> kept = VRefPtr<VFile>::Adopt(new VFile(*boundRoot, VString("b"), FPS_POSIX));
    EXPECT_EQ(kept->GetFileSystem(), fs.Get());
    // A parent outside the root is refused to a sandboxed request only.
    VRefPtr<VFile> stray = VRefPtr<VFile>::Adopt(new VFile(fTemp.FilePath("c"), fs.Get()));
    // stray is bound to fs although its path lies outside the root. A sandboxed request gets null,
    // while an unsandboxed one gets a parent still bound to fs.
    EXPECT_EQ(stray->RetainParentFolder(true), nullptr);
    VFolder* parent = stray->RetainParentFolder(false);
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->GetFileSystem(), fs.Get());
    parent->Release();
    // A file inside the root gets its parent even when the request is sandboxed.
    parent = kept->RetainParentFolder(true);
    ASSERT_NE(parent, nullptr);
    parent->Release();
}

// Each operation's failure: the native record beneath a file error carrying
// the operation's number (or the toolbox code the native one maps to).
TEST_F(VFileTest, FailuresCarryTheOperationsNumbers)
{
    ASSERT_TRUE(fTemp.MakeFolder("elsewhere"));
    struct Case {
        const char* what;
        FaultOperation fault;
        int errnum;
        VError native;
        VError operation;
        // run takes the temp folder too, so the move and copy cases can build destinations inside
        // it.
        VError (*run)(const VFile& file, const TempFolder& temp);
    } cases[] = {
        {"delete", FaultOperation::kDelete, EACCES, Posix(EACCES), VE_FILE_CANNOT_DELETE,
         [](const VFile& f, const TempFolder&) { return f.Delete(); }},
        {"create", FaultOperation::kCreate, ENOSPC, Posix(ENOSPC), VE_FILE_CANNOT_CREATE,
         [](const VFile& f, const TempFolder&) { return f.Create(FO_OVERWRITE); }},
        {"rename", FaultOperation::kRename, EROFS, Posix(EROFS), VE_FILE_CANNOT_RENAME,
         [](const VFile& f, const TempFolder&) { return f.Rename(VString("other")); }},
        {"move", FaultOperation::kRename, EACCES, Cocoa(kCocoaFileWriteNoPermission), VE_FILE_CANNOT_MOVE,
         [](const VFile& f, const TempFolder& t) { return f.Move(t.FolderPath("elsewhere"), nullptr); }},
        {"copy", FaultOperation::kCopy, EDQUOT, Cocoa(kCocoaFileWriteOutOfSpace), VE_FILE_CANNOT_COPY,
         [](const VFile& f, const TempFolder& t) { return f.CopyTo(t.FilePath("copy")); }},
        {"trash", FaultOperation::kTrash, ENAMETOOLONG, Cocoa(kCocoaFileWriteInvalidFileName),
         VE_FILE_CANNOT_DELETE, [](const VFile& f, const TempFolder&) { return f.MoveToTrash(); }},
    };
    for (const Case& c : cases) {
        // The file is rewritten each round, so every case starts from the same one-byte file.
        ASSERT_TRUE(fTemp.WriteFile("f", "F"));
        VRefPtr<VFile> file = FileIn(fTemp, "f");
        StErrorContextInstaller errors(false, true);
        {
            StFaultSeam fault(c.fault, 1, c.errnum);
            // The returned code must equal the top error's code, which is the native code encoded
            // into the operation's number.
            EXPECT_EQ(c.run(*file, fTemp), VErrorBase::EncodedNativeErrorToVError(c.native, c.operation)) << c.what;
        }
        // This trace is placed after the call, so it labels only the checks that follow. The
        // EXPECT above names the case itself.
        SCOPED_TRACE(c.what);
        ExpectFileError(errors, c.native, c.operation, "f");
        // The failed operation left the file and its content in place.
        EXPECT_EQ(fTemp.ReadFile("f"), "F");
    }
    StErrorContextInstaller errors(false, true);
    VFileDesc* desc = nullptr;
    // Opening a missing file gives ENOENT beneath VE_FILE_CANNOT_OPEN, naming "missing".
    EXPECT_NE(FileIn(fTemp, "missing")->Open(FA_READ, &desc), VE_OK);
    ExpectFileError(errors, Posix(ENOENT), VE_FILE_CANNOT_OPEN, "missing");
}

TEST_F(VFileTest, MoveAcrossVolumesCopiesThenRemoves)
{
    struct stat here, shm;
    // The test runs only when /dev/shm exists on a different device than the temp folder.
    // Otherwise a move there would be a plain rename within one volume.
    if (::stat(fTemp.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second volume at /dev/shm";
    // mkdtemp fills in the XXXXXX in place, so templ then holds the created folder's path.
    char templ[] = "/dev/shm/bkit-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    std::string other = templ;
    ASSERT_TRUE(fTemp.WriteFile("a", "A", 0640));
    ASSERT_TRUE(fTemp.WriteFile("b", "B"));
    VString text;
    // The trailing slash makes the text denote a folder, so Move puts the file inside it.
    text.FromCString((other + "/").c_str());
    VFilePath otherFolder(text, FPS_POSIX);
    // An existing destination on the other volume is refused, then replaced when asked.
    ASSERT_TRUE(VRefPtr<VFile>::Adopt(new VFile(fTemp.FilePath("b")))->Move(otherFolder, nullptr) == VE_OK);
    ::rename((other + "/b").c_str(), (other + "/a").c_str());
    {
        StErrorContextInstaller errors(false, true);
        // "b" was moved over and renamed to "a", so moving "a" meets an existing destination on
        // the other volume. It must be refused, with the source left whole.
        EXPECT_NE(FileIn(fTemp, "a")->Move(otherFolder, nullptr), VE_OK);
        EXPECT_EQ(Codes(errors).front(), Cocoa(kCocoaFileWriteFileExists));
        EXPECT_EQ(fTemp.ReadFile("a"), "A");
    }
    VFile* moved = nullptr;
    // With option 4 the cross-volume move replaces the existing file, and the source is gone
    // afterwards.
    ASSERT_EQ(FileIn(fTemp, "a")->Move(otherFolder, &moved, 4), VE_OK);
    ASSERT_NE(moved, nullptr);
    moved->Release();
    EXPECT_FALSE(fTemp.ItemExists("a"));
    struct stat st;
    ASSERT_EQ(::stat((other + "/a").c_str(), &st), 0);
    // The copy made across volumes keeps the source's mode 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The other folder lies outside fTemp, so it is removed here explicitly.
    TempFolder::RemoveTree(other);
}

// Points XDG_DATA_HOME at fTemp/data for each test, so the home Trash is built under the temp
// folder, and puts the old value back afterwards.
class VFileTrashTest : public VFileTest {
protected:
    void SetUp() override
    {
        VFileTest::SetUp();
        // The old value is copied into fOld, because the pointer getenv returns may not stay valid
        // once setenv changes the variable.
        const char* old = std::getenv("XDG_DATA_HOME");
        fHadOld = old != nullptr;
        if (old)
            fOld = old;
        ASSERT_TRUE(fTemp.MakeFolder("data"));
        ::setenv("XDG_DATA_HOME", fTemp.Path("data").c_str(), 1);
    }
    void TearDown() override
    {
        if (fHadOld)
            ::setenv("XDG_DATA_HOME", fOld.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    // Records whether the variable was set at all, so an unset variable is unset again rather than
    // restored as empty.
    bool fHadOld = false;
    std::string fOld;
};

TEST_F(VFileTrashTest, TrashKeepsARecordAndUniqueNames)
{
    // The same name is trashed twice. The second item and its record both get ".2" appended to the
    // name.
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(fTemp.WriteFile("doc one.txt", "round " + std::to_string(round)));
        ASSERT_EQ(FileIn(fTemp, "doc one.txt")->MoveToTrash(), VE_OK);
        EXPECT_FALSE(fTemp.ItemExists("doc one.txt"));
    }
    EXPECT_EQ(fTemp.ReadFile("data/Trash/files/doc one.txt"), "round 1");
    EXPECT_EQ(fTemp.ReadFile("data/Trash/files/doc one.txt.2"), "round 2");
    std::string info = fTemp.ReadFile("data/Trash/info/doc one.txt.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
    // The record's Path escapes the space in the name as %20.
    EXPECT_NE(info.find("Path=" + fTemp.Path("doc%20one.txt") + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("\nDeletionDate=20"), std::string::npos) << info;
    EXPECT_NE(fTemp.ReadFile("data/Trash/info/doc one.txt.2.trashinfo"), "<missing>");
}

TEST_F(VFileTrashTest, FailedTrashMoveIsReported)
{
    ASSERT_TRUE(fTemp.WriteFile("f", "F"));
    StErrorContextInstaller errors(false, true);
    {
        // EROFS on the Trash move maps to the read-only-volume code, and the file stays where it
        // was.
        StFaultSeam fault(FaultOperation::kTrash, 1, EROFS);
        EXPECT_NE(FileIn(fTemp, "f")->MoveToTrash(), VE_OK);
    }
    ExpectFileError(errors, Cocoa(kCocoaFileWriteVolumeReadOnly), VE_FILE_CANNOT_DELETE, "f");
    EXPECT_EQ(fTemp.ReadFile("f"), "F");
}

// An item the home Trash cannot take because it lies on another mount goes to
// the Trash at the top of that mount, recorded by its path below that top. A
// bind mount of the home Trash's own file system is another mount too, which
// no rename leaves, yet no Trash is made at its top: the home Trash takes a
// copy, recorded by its absolute path.
TEST_F(VFileTrashTest, AnItemOnAnotherMountGoesToTheTrashAtTheTopOfThatMount)
{
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    // Apps is bind-mounted at AppsBind for the test's scope. Where mounting is not permitted, the
    // test is skipped rather than failed.
    StBindMount bind(fTemp.Path("Apps"), fTemp.Path("AppsBind"));
    if (!bind.IsMounted())
        GTEST_SKIP() << "a bind mount cannot be made here: " << std::strerror(bind.GetError());
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    ASSERT_TRUE(fTemp.MakeFolder("Other/sub dir"));
    // The Trash at the top of a mount is named .Trash- followed by the running user's id.
    const std::string topTrash = "/.Trash-" + std::to_string(getuid());

    enum Kind { kFolder, kFile, kLink };
    struct Case {
        const char* item;      // inside the test folder
        Kind kind;
        std::string trash;     // the Trash that takes it, inside the test folder
        std::string recorded;  // its Path in the record; empty: its absolute path
    } cases[] = {
        {"Other/App.app", kFolder, "Other" + topTrash, "App.app"},
        {"Other/sub dir/doc one.txt", kFile, "Other" + topTrash, "sub%20dir/doc%20one.txt"},
        {"Other/current", kLink, "Other" + topTrash, "current"},
        {"AppsBind/Tool.app", kFolder, "data/Trash", ""},
        {"Apps/App.app", kFolder, "data/Trash", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        const std::string item = c.item;
        // name is the last path part, for example "doc one.txt" for "Other/sub dir/doc one.txt".
        const std::string name = item.substr(item.find_last_of('/') + 1);
        VError err = VE_OK;
        if (c.kind == kFolder) {
            ASSERT_TRUE(fTemp.MakeFolder(item));
            ASSERT_TRUE(fTemp.WriteFile(item + "/content", c.item));
            err = VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath(item)))->MoveToTrash();
        } else {
            // The link's target text "App.app" need not exist. The only check is that the trashed
            // item is still a link.
            ASSERT_TRUE(c.kind == kFile ? fTemp.WriteFile(item, c.item) : fTemp.MakeLink(item, "App.app"));
            err = FileIn(fTemp, item)->MoveToTrash();
        }
        ASSERT_EQ(VE_OK, err);
        EXPECT_FALSE(fTemp.ItemExists(item));
        const std::string trashed = c.trash + "/files/" + name;
        if (c.kind == kLink) {
            EXPECT_TRUE(S_ISLNK(StatOf(fTemp.Path(trashed)).st_mode));
        } else {
            EXPECT_EQ(c.item, fTemp.ReadFile(c.kind == kFolder ? trashed + "/content" : trashed));
        }
        // An empty recorded value stands for the item's absolute path inside the temp folder.
        const std::string recorded = c.recorded.empty() ? fTemp.Path(item) : c.recorded;
        const std::string info = fTemp.ReadFile(c.trash + "/info/" + name + ".trashinfo");
        const std::string head = "[Trash Info]\nPath=" + recorded + "\nDeletionDate=";
        ASSERT_EQ(head, info.substr(0, head.size())) << info;
        // The date's shape: every digit read as 9; nothing after it, the
        // record is the desktop's own.
        const size_t end = info.find('\n', head.size());
        ASSERT_NE(std::string::npos, end) << info;
        // date includes the closing newline, so the expected shape ends in "\n" too.
        std::string date = info.substr(head.size(), end + 1 - head.size());
        for (char& c : date)
            c = c >= '0' && c <= '9' ? '9' : c;
        EXPECT_EQ("9999-99-99T99:99:99\n", date) << info;
        // The newline after the date must be the last byte of the record.
        EXPECT_EQ(info.size(), end + 1) << info;
    }
}

// A Trash at the top of a mount that is not this user's own folder (a link
// that another user could have made, or a folder of another user) is never
// used: the item goes to the home Trash by a copy instead. Where the home
// Trash cannot be used either, the item stays where it was, the move fails,
// and the reason beneath the error names the Trash folder and what is wrong.
TEST_F(VFileTrashTest, ATopTrashThatIsNotTheUsersOwnFolderIsNotUsed)
{
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    const std::string topTrash = "Other/.Trash-" + std::to_string(getuid());
    // NobodyIds supplies a user and group other than the running user, for the case of a top Trash
    // owned by someone else.
    const auto [nobody, nobodyGroup] = NobodyIds();
    ASSERT_TRUE(fTemp.MakeFolder("Other/elsewhere"));
    struct Case {
        const char* what;
        std::function<bool()> make;
        // wrong is the phrase the error description must use for each kind of unfit top Trash.
        std::string wrong;
    } cases[] = {
        {"a link to a folder", [&] { return fTemp.MakeLink(topTrash, "elsewhere"); }, "is a symbolic link"},
        {"another user's folder",
         [&] { return fTemp.MakeFolder(topTrash, 0700) && chown(fTemp.Path(topTrash).c_str(), nobody, nobodyGroup) == 0; },
         "belongs to another user (user id " + std::to_string(nobody) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts with no top Trash, so make builds exactly the unfit one.
        TempFolder::RemoveTree(fTemp.Path(topTrash));
        ASSERT_TRUE(c.make());
        ASSERT_TRUE(fTemp.WriteFile("Other/doc", "doc"));
        EXPECT_EQ(VE_OK, FileIn(fTemp, "Other/doc")->MoveToTrash());
        EXPECT_FALSE(fTemp.ItemExists("Other/doc"));
        EXPECT_EQ("doc", fTemp.ReadFile("data/Trash/files/doc"));
        // The home Trash is removed, so a file can later take its place.
        TempFolder::RemoveTree(fTemp.Path("data/Trash"));
        // Nothing was made in it, nor behind the link.
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List(topTrash));

        // No home Trash either: a file stands at its place.
        ASSERT_TRUE(fTemp.WriteFile("data/Trash", ""));
        ASSERT_TRUE(fTemp.MakeFolder("Other/App.app"));
        StErrorContextInstaller errors(false, true);
        EXPECT_NE(VE_OK, VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath("Other/App.app")))->MoveToTrash());
        EXPECT_TRUE(fTemp.ItemExists("Other/App.app"));
        // Exactly two errors: the feature-unsupported code beneath VE_CANNOT_MOVE_FOLDER_TO_TRASH.
        EXPECT_EQ((std::vector<VError>{Cocoa(kCocoaFeatureUnsupported), VE_CANNOT_MOVE_FOLDER_TO_TRASH}), Codes(errors));
        VString reason;
        errors.GetContext()->GetErrors().front()->GetErrorDescription(reason);
        // The description names both Trash folders, why the top one was refused, and the system's
        // text for the failing files folder.
        EXPECT_EQ("The Trash folder '" + fTemp.Path(topTrash) + "' " + c.wrong + ". The home Trash '" +
                      fTemp.Path("data/Trash") + "' cannot be used: '" + fTemp.Path("data/Trash/files") +
                      "': Not a directory.",
                  Text(reason));
        TempFolder::RemoveTree(fTemp.Path("data/Trash"));
        TempFolder::RemoveTree(fTemp.Path("Other/App.app"));
    }
}

TEST_F(VFileTest, TemporaryFileName)
{
    VFile* temp = VFile::CreateTemporaryFile();
    ASSERT_NE(temp, nullptr);
    VString name;
    temp->GetPath().GetName(name);
    // 36 characters: the "bkt_" prefix followed by hex digits, which are checked from index 4
    // onward.
    EXPECT_EQ(name.GetLength(), 36);
    EXPECT_EQ(Text(name).rfind("bkt_", 0), 0u);
    EXPECT_EQ(Text(name).find_first_not_of("0123456789abcdefABCDEF", 4), std::string::npos);
    EXPECT_TRUE(temp->Exists());
    // The temporary file really exists on disk and must be deleted before the reference is
    // released.
    EXPECT_EQ(temp->Delete(), VE_OK);
    temp->Release();
}

TEST_F(VFileTest, VolumeFreeSpaceIsCachedPerQuotaFlag)
{
    ASSERT_TRUE(fTemp.WriteFile("f", "F"));
    VRefPtr<VFile> file = FileIn(fTemp, "f");
    long long free1 = 0, total1 = 0, free2 = 0, total2 = 0;
    ASSERT_EQ(file->GetVolumeFreeSpace(&free1, &total1, true, 60000), VE_OK);
    EXPECT_GT(total1, 0);
    // Bytes written meanwhile do not show: the answer comes from the cache.
    ASSERT_TRUE(fTemp.WriteFile("big", std::string(4 << 20, 'b')));
    ::sync();
    ASSERT_EQ(file->GetVolumeFreeSpace(&free2, &total2, true, 60000), VE_OK);
    EXPECT_EQ(free1, free2);
    EXPECT_EQ(total1, total2);

    StErrorContextInstaller errors(false, true);
    VRefPtr<VFile> missing = FileIn(fTemp, "nowhere/f");
    // A missing file is measured through its folder; a missing folder fails.
    EXPECT_NE(missing->GetVolumeFreeSpace(&free2, &total2, false, 0), VE_OK);
    EXPECT_EQ(free2, 0);
    EXPECT_EQ(total2, 0);
}

}  // namespace
}  // namespace bkit::test
