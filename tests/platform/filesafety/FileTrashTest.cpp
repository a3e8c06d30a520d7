// FileTrashTest.cpp - which Trash takes an item, under which name, and what is said when none can.
//
// Every entry is also read back with the desktop's own tools: trash-list must
// show it with its original path, and trash-restore must put it back whole.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileTrash.h"
#include "basekit/platform/filesafety/FolderLock.h"
#include "basekit/platform/filesafety/FolderOps.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "files/CopyTestSupport.h"
#include "platform/filesafety/FileWriteTestSupport.h"
#include "process/ProcessTestSupport.h"
#include "support/FuseImage.h"
#include "support/PlantedRun.h"
#include "support/StMount.h"
#include "support/TempFolder.h"
#include "support/Traced.h"
#include "support/TrashTools.h"
#include "support/UserChild.h"

// A watch on three calls of this process (renameat, flock, statx), which
// pass through the definitions below before the C library's: a test acts
// at the very moment one of its moves makes such a call (between a look at
// a name and the plain rename to it, which no seam splits; as a move is
// about to lock a folder, or finds its lock held), or counts a move's looks
// at a name. Unset, each call only passes on. A hook is taken out of the
// watch before it is called (once), so that what it runs, and the children
// it forks, go unwatched.
namespace bkit::test {
struct CallWatch {
    // Before the first plain rename of whatever to the name renamedTo.
    std::string renamedTo;
    std::function<void()> renaming;
    // Before a flock of a folder.
    std::function<void()> lockingFolder;
    // After a flock of a folder that found it locked (EWOULDBLOCK).
    std::function<void()> folderLockBusy;
    // The name whose looks (statx) are counted, and their count.
    std::string looked;
    long looks = 0;
};
CallWatch gWatch;

// Calls hook once, taken out of the watch first, when it is set.
void CallOnce(std::function<void()>& hook)
{
    if (hook) {
        std::function<void()> taken = std::move(hook);
        hook = nullptr;
        taken();
    }
}
}  // namespace bkit::test

template <typename Function>
Function NextCall(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept
{
    if (!bkit::test::gWatch.renamedTo.empty() && bkit::test::gWatch.renamedTo == to)
        bkit::test::CallOnce(bkit::test::gWatch.renaming);
    return NextCall<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
}

extern "C" int flock(int fd, int operation) noexcept
{
    using bkit::test::gWatch;
    struct stat st;
    const bool folder = (gWatch.lockingFolder || gWatch.folderLockBusy) && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (folder)
        bkit::test::CallOnce(gWatch.lockingFolder);
    const int result = NextCall<int (*)(int, int)>("flock")(fd, operation);
    const int error = errno;
    if (folder && result != 0 && error == EWOULDBLOCK)
        bkit::test::CallOnce(gWatch.folderLockBusy);
    errno = error;
    return result;
}

extern "C" int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* out) noexcept
{
    if (!bkit::test::gWatch.looked.empty()) {
        const char* last = std::strrchr(path, '/');
        if (bkit::test::gWatch.looked == (last != nullptr ? last + 1 : path))
            ++bkit::test::gWatch.looks;
    }
    return NextCall<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx")(dir, path, flags, mask,
                                                                                         out);
}

namespace bkit::test {
namespace {

const std::string kUid = std::to_string(getuid());

std::string Repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// The path a record names, its escapes undone; "" when it names none.
std::string RecordedPath(const std::string& record)
{
    const std::string header = "[Trash Info]\nPath=";
    if (record.rfind(header, 0) != 0)
        return {};
    std::string path;
    for (size_t at = header.size(); at < record.size() && record[at] != '\n'; ++at) {
        if (record[at] == '%' && at + 2 < record.size()) {
            path += static_cast<char>(std::stoi(record.substr(at + 1, 2), nullptr, 16));
            at += 2;
        } else {
            path += record[at];
        }
    }
    return path;
}

// A system call of a traced run: its name and the text of its arguments.
struct TracedCall {
    std::string name;
    std::string args;
};

// The calls of an strace -f log ("<pid> <call>(<args>) = <result>" a line),
// in the order they were made.
std::vector<TracedCall> ReadTrace(const std::string& text)
{
    std::vector<TracedCall> calls;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        line.erase(0, line.find_first_not_of("0123456789 "));
        const size_t paren = line.find('(');
        if (paren != std::string::npos && line.rfind("<...", 0) != 0 && line.rfind("+++", 0) != 0 &&
            line.rfind("---", 0) != 0)
            calls.push_back({line.substr(0, paren), line.substr(paren)});
    }
    return calls;
}

// The system calls of a move that create, write, link, rename, delete or
// flush (an open counts where it creates).
const char kActs[] =
    "trace=mkdir,mkdirat,openat,write,copy_file_range,linkat,symlinkat,mknodat,renameat,renameat2,unlinkat,fsync,"
    "fdatasync,syncfs";

// A whole record as a Trash move writes it: its header, a path, a date.
bool IsWholeRecord(const std::string& record)
{
    const std::string date = "\nDeletionDate=";
    const size_t at = record.find(date);
    return !RecordedPath(record).empty() && at != std::string::npos &&
           record.size() == at + date.size() + 20 && record.back() == '\n' &&
           record.find('\n', record.find("Path=")) == at;
}

class FileTrashTest : public TempFolderTest {
protected:
    // Moves the item at path below the test folder to the Trash in a child
    // process that is stopped at its nth operation of kind op, as a kill
    // would stop it.
    void MoveStoppedAt(const std::string& path, FaultOperation op, int nth)
    {
        const pid_t child = fork();
        if (child == 0) {
            FaultSeam::ArmStop(op, nth);
            MoveItemToTrash(fTemp.Path(path).c_str());
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    void MoveStoppedAtRename(const std::string& path, int nth) { MoveStoppedAt(path, FaultOperation::kRename, nth); }

    // Moves the item at path below the test folder to the Trash in a child
    // process that strace traces (RunTraced).
    int MoveTraced(const std::string& strace, const std::string& path, std::vector<std::string> options)
    {
        return RunTraced(strace, [&] { MoveItemToTrash(fTemp.Path(path).c_str()); }, std::move(options));
    }

    // Runs work in a child process that strace traces (test::RunTraced),
    // the log left in the test folder's "trace".
    int RunTraced(const std::string& strace, const std::function<void()>& work, std::vector<std::string> options)
    {
        return test::RunTraced(fTemp, strace, work, std::move(options));
    }

    void SetUp() override
    {
        TempFolderTest::SetUp();
        ASSERT_TRUE(fTemp.MakeFolder("data"));
        fDataHome = std::make_unique<StEnvironmentVariable>("XDG_DATA_HOME", fTemp.Path("data"));
    }
    void TearDown() override
    {
        FaultSeam::DisarmAll();
        gWatch = CallWatch();
    }

    // A small bundle at name: a folder inside, an executable, a link.
    void MakeBundle(const std::string& name)
    {
        ASSERT_TRUE(fTemp.MakeFolder(name));
        ASSERT_TRUE(fTemp.MakeFolder(name + "/Contents"));
        ASSERT_TRUE(fTemp.MakeFolder(name + "/Contents/MacOS"));
        ASSERT_TRUE(fTemp.WriteFile(name + "/Contents/MacOS/run", "#!/bin/sh\n", 0755));
        ASSERT_TRUE(fTemp.WriteFile(name + "/Contents/content #1 %.txt", name));
        ASSERT_TRUE(fTemp.MakeLink(name + "/Contents/current", "content #1 %.txt"));
    }

    // Mounts a tmpfs with options at Other for a test in which user takes
    // part; the reason when that cannot be, else "".
    std::string MountForUser(const UserIds& user, const char* options, std::unique_ptr<StTmpfs>& mount)
    {
        if (chmod(fTemp.Path().c_str(), 0755) != 0 || !UserCanReach(user, fTemp.Path()))
            return "the test folder is private: another user cannot reach it";
        mount = std::make_unique<StTmpfs>(fTemp.Path("Other"), options);
        if (!mount->IsMounted())
            return std::string("a tmpfs cannot be mounted here: ") + std::strerror(mount->GetError());
        return {};
    }

    // The run folders in folder below the test folder.
    std::vector<std::string> WorkFolders(const std::string& folder) const
    {
        std::vector<std::string> found;
        for (const std::string& name : fTemp.List(folder)) {
            if (name.rfind(kRunFolderPrefix, 0) == 0)
                found.push_back(name);
        }
        return found;
    }

    // The path of each entry trash-list shows below the test folder.
    std::vector<std::string> Listed() const { return TrashList(fTemp.Path("data"), fTemp.Path("")); }

    std::unique_ptr<StEnvironmentVariable> fDataHome;
};

// An administrator's sticky $topdir/.Trash holds a folder for each user, which
// comes first; a .Trash that is no sticky folder, a link, another user's, or
// a user folder in it that is a link or another user's, leave the user's own
// .Trash-$UID.
TEST_F(FileTrashTest, AnAdministratorsTrashIsUsedBeforeTheUsersOwn)
{
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    const auto nobody = NobodyUser();
    const std::string shared = "Other/.Trash/" + kUid, own = "Other/.Trash-" + kUid;
    struct Case {
        const char* what;
        std::function<bool()> make;
        std::string trash;  // the Trash that takes the item
    } cases[] = {
        {"a sticky .Trash", [&] { return fTemp.MakeFolder("Other/.Trash", 01777); }, shared},
        {"a sticky .Trash with the user's folder in it",
         [&] { return fTemp.MakeFolder("Other/.Trash", 01777) && fTemp.MakeFolder(shared, 0700); }, shared},
        {"a .Trash that is not sticky", [&] { return fTemp.MakeFolder("Other/.Trash", 0777); }, own},
        // Its owner could swap the user's folder in it for one of their own.
        {"a sticky .Trash of another user",
         [&] {
             return fTemp.MakeFolder("Other/.Trash", 01777) &&
                    chown(fTemp.Path("Other/.Trash").c_str(), nobody.uid, nobody.gid) == 0;
         },
         own},
        {"a .Trash that is a link to a sticky folder",
         [&] { return fTemp.MakeFolder("Other/elsewhere", 01777) && fTemp.MakeLink("Other/.Trash", "elsewhere"); }, own},
        {"a user folder that is a link",
         [&] {
             return fTemp.MakeFolder("Other/.Trash", 01777) && fTemp.MakeFolder("Other/elsewhere", 0700) &&
                    fTemp.MakeLink(shared, "../elsewhere");
         },
         own},
        {"a user folder of another user",
         [&] {
             return fTemp.MakeFolder("Other/.Trash", 01777) && fTemp.MakeFolder(shared, 0700) &&
                    chown(fTemp.Path(shared).c_str(), nobody.uid, nobody.gid) == 0;
         },
         own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : fTemp.List("Other"))
            TempFolder::RemoveTree(fTemp.Path("Other/" + name));
        ASSERT_TRUE(c.make());
        ASSERT_TRUE(fTemp.MakeFolder("Other/sub dir"));
        ASSERT_TRUE(fTemp.WriteFile("Other/sub dir/doc #1 é", c.what));
        std::string trashed, words;
        ASSERT_EQ(0, MoveItemToTrash(fTemp.Path("Other/sub dir/doc #1 é").c_str(), &trashed, &words)) << words;
        EXPECT_EQ(fTemp.Path(c.trash + "/files/doc #1 é"), trashed);
        EXPECT_EQ(c.what, fTemp.ReadFile(c.trash + "/files/doc #1 é"));
        struct stat st;
        ASSERT_EQ(0, lstat(fTemp.Path(c.trash).c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(0700u, st.st_mode & 07777);
        // Recorded by its path below the top of the mount, as trash-cli does.
        const std::string info = fTemp.ReadFile(c.trash + "/info/doc #1 é.trashinfo");
        EXPECT_EQ(0u, info.rfind("[Trash Info]\nPath=sub%20dir/doc%20%231%20%C3%A9\nDeletionDate=", 0)) << info;
        // Nothing went behind a link or into another user's folder.
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("Other/elsewhere"));
        if (c.trash == own) {
            EXPECT_EQ(std::vector<std::string>{}, fTemp.List(shared));
        }
        EXPECT_EQ(std::vector<std::string>{fTemp.Path("Other/sub dir/doc #1 é")}, Listed());
        EXPECT_EQ(0, TrashRestore(fTemp.Path("data"), fTemp.Path("Other/sub dir")));
        EXPECT_EQ(c.what, fTemp.ReadFile("Other/sub dir/doc #1 é"));
        EXPECT_EQ(std::vector<std::string>{}, Listed());
    }
}

// On a world-writable top, a user who made .Trash a sticky folder of their own
// uses it: nobody else may rename in it.
TEST_F(FileTrashTest, AStickyTrashServesTheUserWhoMadeIt)
{
    const UserIds nobody = NobodyUser();
    std::unique_ptr<StTmpfs> other;
    if (const std::string why = MountForUser(nobody, "size=16m,mode=1777", other); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(fTemp.MakeFolder("home", 0700));
    ASSERT_EQ(0, chown(fTemp.Path("home").c_str(), nobody.uid, nobody.gid));
    StUserChild child(nobody, [&] {
        setenv("XDG_DATA_HOME", fTemp.Path("home").c_str(), 1);
        if (!fTemp.MakeFolder("Other/.Trash") || chmod(fTemp.Path("Other/.Trash").c_str(), 01777) != 0 ||
            !fTemp.WriteFile("Other/doc", "doc"))
            return 254;
        return MoveItemToTrash(fTemp.Path("Other/doc").c_str(), nullptr, nullptr);
    });
    EXPECT_EQ(0, child.Result());
    const std::string trash = "Other/.Trash/" + std::to_string(nobody.uid);
    EXPECT_EQ("doc", fTemp.ReadFile(trash + "/files/doc"));
    EXPECT_EQ(0u, fTemp.ReadFile(trash + "/info/doc.trashinfo").rfind("[Trash Info]\nPath=doc\n", 0));
}

// Between the check of a Trash folder and its use, whoever may rename in the
// folder above it (the owner of .Trash, anyone on a world-writable top)
// swaps it for a link to a folder of their own. The item and its record still
// go into the folder that was checked, now under its new name.
TEST_F(FileTrashTest, ATrashFolderSwappedForALinkAfterItsCheckKeepsTheItem)
{
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    struct Swap {
        std::string folder;  // renamed to moved, then made a link to target
        std::string moved;
        std::string target;
    };
    struct Case {
        const char* what;
        std::string item;      // the item trashed, "App.app" in its folder
        std::string attacker;  // the folder the links lead to
        std::vector<std::string> trash;  // the folders made before the move
        Swap swap;
        std::string files, info;  // where the item and its record must be
    } cases[] = {
        {"a user folder in an administrator's .Trash", "Other/App.app", "Other/attacker",
         {"Other/.Trash"}, {"Other/.Trash/" + kUid, "Other/.Trash/moved", "../attacker"},
         "Other/.Trash/moved/files", "Other/.Trash/moved/info"},
        {"the administrator's .Trash itself", "Other/App.app", "Other/attacker",
         {"Other/.Trash"}, {"Other/.Trash", "Other/moved", "attacker"},
         "Other/moved/" + kUid + "/files", "Other/moved/" + kUid + "/info"},
        {"files/ of a user folder", "Other/App.app", "Other/attacker",
         {"Other/.Trash", "Other/.Trash/" + kUid},
         {"Other/.Trash/" + kUid + "/files", "Other/.Trash/" + kUid + "/moved", "../../attacker/files"},
         "Other/.Trash/" + kUid + "/moved", "Other/.Trash/" + kUid + "/info"},
        {"the user's own .Trash-UID", "Other/App.app", "Other/attacker",
         {}, {"Other/.Trash-" + kUid, "Other/moved", "attacker"},
         "Other/moved/files", "Other/moved/info"},
        {"files/ of the home Trash", "App.app", "attacker",
         {"data/Trash", "data/Trash/files", "data/Trash/info"},
         {"data/Trash/files", "data/Trash/moved", "../../attacker/files"},
         "data/Trash/moved", "data/Trash/info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : fTemp.List("Other"))
            TempFolder::RemoveTree(fTemp.Path("Other/" + name));
        TempFolder::RemoveTree(fTemp.Path("data/Trash"));
        TempFolder::RemoveTree(fTemp.Path("attacker"));
        for (const std::string& folder : c.trash)
            ASSERT_TRUE(fTemp.MakeFolder(folder, folder == "Other/.Trash" ? 01777 : 0700));
        // Whatever the link leads to has what a Trash folder needs.
        const std::vector<std::string> decoys = {c.attacker + "/files", c.attacker + "/info",
                                                 c.attacker + "/" + kUid + "/files",
                                                 c.attacker + "/" + kUid + "/info"};
        ASSERT_TRUE(fTemp.MakeFolder(c.attacker, 0777));
        ASSERT_TRUE(fTemp.MakeFolder(c.attacker + "/" + kUid, 0777));
        for (const std::string& folder : decoys)
            ASSERT_TRUE(fTemp.MakeFolder(folder, 0777));
        MakeBundle(c.item);

        struct Swapping {
            const TempFolder* temp;
            const Swap* swap;
            bool done = false;
        } swapping{&fTemp, &c.swap};
        // The third creation: once the Trash folders were opened (the run
        // folder the item moves into first asks twice).
        FaultSeam::ArmCall(
            FaultOperation::kCreate, 3,
            [](void* data) {
                auto* s = static_cast<Swapping*>(data);
                s->done = rename(s->temp->Path(s->swap->folder).c_str(), s->temp->Path(s->swap->moved).c_str()) == 0 &&
                          s->temp->MakeLink(s->swap->folder, s->swap->target);
            },
            &swapping);
        std::string trashed, words;
        ASSERT_EQ(0, MoveItemToTrash(fTemp.Path(c.item).c_str(), &trashed, &words)) << words;
        EXPECT_TRUE(swapping.done) << "the Trash folder was not swapped between its check and its use";
        EXPECT_FALSE(fTemp.ItemExists(c.item));
        EXPECT_EQ(c.item, fTemp.ReadFile(c.files + "/App.app/Contents/content #1 %.txt"));
        // Recorded below the top of the mount, or in full in the home Trash.
        EXPECT_EQ(c.item.rfind("Other/", 0) == 0 ? c.item.substr(6) : fTemp.Path(c.item),
                  RecordedPath(fTemp.ReadFile(c.info + "/App.app.trashinfo")));
        for (const std::string& folder : decoys)
            EXPECT_EQ(std::vector<std::string>{}, fTemp.List(folder)) << folder;
    }
}

// A name that leaves no room for ".trashinfo" in the record's name takes a
// shorter one in the Trash, still unique, cut at a character boundary with
// its extension kept, and with a stem of whole bytes where they are not
// UTF-8; its record keeps the original path.
TEST_F(FileTrashTest, ALongNameIsShortenedInTheTrashAndKeptInItsRecord)
{
    struct Case {
        std::string name;
        bool folder;
        std::string shortened;  // its name in the Trash
        // trash-cli reads a record's path as UTF-8 text, any other byte as
        // U+FFFD: it lists such an item but cannot put it back at its name.
        bool text = true;
    } cases[] = {
        {std::string(236, 'a') + ".app", true, std::string(236, 'a') + ".app"},
        // An application of 240 bytes set aside by the updater.
        {std::string(240, 'b') + "_old0001.app", true, std::string(240, 'b') + "_.app"},
        // Two-byte characters: the cut does not split one.
        {"cc" + Repeated("é", 124) + ".txt", false, "cc" + Repeated("é", 119) + ".txt"},
        {std::string(255, 'd'), false, std::string(245, 'd')},
        // Bytes that are no UTF-8 are each a character of their own: a stray
        // continuation byte is no part of a character to keep whole.
        {std::string(250, '\xB0'), false, std::string(245, '\xB0'), false},
        {std::string(243, '\xFF') + "\xF0\x9F\x98\x80", false, std::string(243, '\xFF'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        std::vector<std::string> trashed;
        for (int round = 1; round <= 3; ++round) {
            if (c.folder)
                MakeBundle(c.name);
            else
                ASSERT_TRUE(fTemp.WriteFile(c.name, c.name));
            std::string path, words;
            ASSERT_EQ(0, MoveItemToTrash(fTemp.Path(c.name).c_str(), &path, &words)) << words;
            EXPECT_FALSE(fTemp.ItemExists(c.name));
            trashed.push_back(path.substr(path.find_last_of('/') + 1));
        }
        EXPECT_EQ(c.shortened, trashed[0]);
        for (const std::string& name : trashed) {
            EXPECT_LE(name.size() + std::strlen(".trashinfo"), 255u) << name;
            // A visible stem is left of each.
            EXPECT_GE(name.size(), 200u) << name;
            EXPECT_NE('.', name[0]) << name;
            EXPECT_EQ(fTemp.Path(c.name), RecordedPath(fTemp.ReadFile("data/Trash/info/" + name + ".trashinfo")));
            EXPECT_TRUE(fTemp.ItemExists("data/Trash/files/" + name));
        }
        EXPECT_NE(trashed[0], trashed[1]);
        EXPECT_NE(trashed[1], trashed[2]);
        EXPECT_NE(trashed[0], trashed[2]);
        if (c.text) {
            EXPECT_EQ(std::vector<std::string>(3, fTemp.Path(c.name)), Listed());
            // trash-restore finds each by its record and puts it back.
            EXPECT_EQ(0, TrashRestore(fTemp.Path("data"), fTemp.Path(c.name)));
        } else {
            EXPECT_EQ(3u, Listed().size());
            // Put back as its record says.
            ASSERT_EQ(0, rename(fTemp.Path("data/Trash/files/" + trashed[0]).c_str(), fTemp.Path(c.name).c_str()));
            ASSERT_EQ(0, unlink(fTemp.Path("data/Trash/info/" + trashed[0] + ".trashinfo").c_str()));
        }
        EXPECT_EQ(c.name, fTemp.ReadFile(c.folder ? c.name + "/Contents/content #1 %.txt" : c.name));
        EXPECT_EQ(2u, Listed().size());
        for (const std::string& name : fTemp.List("data/Trash/files"))
            TempFolder::RemoveTree(fTemp.Path("data/Trash/files/" + name));
        for (const std::string& name : fTemp.List("data/Trash/info"))
            TempFolder::RemoveTree(fTemp.Path("data/Trash/info/" + name));
        TempFolder::RemoveTree(fTemp.Path(c.name));
    }
}

// On a mount whose top has no Trash this user may use, the item goes into the
// home Trash by a copy, whole, and leaves its place; the unusable Trash is
// left as it was.
TEST_F(FileTrashTest, AnItemWhoseMountHasNoUsableTrashIsCopiedIntoTheHomeTrash)
{
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    const auto nobody = NobodyUser();
    const std::string topTrash = "Other/.Trash-" + kUid;
    MakeBundle("Reference.app");
    struct Case {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"a link", [&] { return fTemp.MakeFolder("Other/elsewhere") && fTemp.MakeLink(topTrash, "elsewhere"); }},
        {"a file", [&] { return fTemp.WriteFile(topTrash, "not a Trash"); }},
        {"another user's folder",
         [&] { return fTemp.MakeFolder(topTrash, 0700) && chown(fTemp.Path(topTrash).c_str(), nobody.uid, nobody.gid) == 0; }},
        {"a folder whose files/ is a link",
         [&] {
             return fTemp.MakeFolder("Other/elsewhere") && fTemp.MakeFolder(topTrash, 0700) &&
                    fTemp.MakeLink(topTrash + "/files", "../elsewhere");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : fTemp.List("Other"))
            TempFolder::RemoveTree(fTemp.Path("Other/" + name));
        ASSERT_TRUE(c.make());
        ASSERT_EQ(0, RunTool({"cp", "-a", fTemp.Path("Reference.app"), fTemp.Path("Other/App one.app")}).status);
        ASSERT_TRUE(fTemp.WriteFile("Other/doc", "doc"));
        ASSERT_TRUE(fTemp.MakeLink("Other/current", "App one.app"));
        for (const char* item : {"App one.app", "doc", "current"}) {
            SCOPED_TRACE(item);
            const std::string path = fTemp.Path(std::string("Other/") + item);
            std::string trashed, words;
            ASSERT_EQ(0, MoveItemToTrash(path.c_str(), &trashed, &words)) << words;
            EXPECT_EQ(fTemp.Path(std::string("data/Trash/files/") + item), trashed);
            EXPECT_FALSE(fTemp.ItemExists(std::string("Other/") + item));
            const std::string info = fTemp.ReadFile(std::string("data/Trash/info/") + item + ".trashinfo");
            EXPECT_EQ(0u, info.rfind("[Trash Info]\nPath=" + fTemp.Path("Other/"), 0)) << info;
        }
        EXPECT_TRUE(SameTrees(fTemp.Path("Reference.app"), fTemp.Path("data/Trash/files/App one.app")));
        EXPECT_EQ("doc", fTemp.ReadFile("data/Trash/files/doc"));
        struct stat st;
        EXPECT_EQ(0, lstat(fTemp.Path("data/Trash/files/current").c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // No temporary copy is left in the Trash, nor anything behind the link.
        EXPECT_EQ((std::vector<std::string>{"files", "info"}), fTemp.List("data/Trash"));
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("Other/elsewhere"));
        EXPECT_EQ(3u, Listed().size());
        // trash-restore puts the bundle back on its mount, whole.
        EXPECT_EQ(0, TrashRestore(fTemp.Path("data"), fTemp.Path("Other/App one.app")));
        EXPECT_TRUE(SameTrees(fTemp.Path("Reference.app"), fTemp.Path("Other/App one.app")));
        for (const std::string folder : {"data/Trash/files", "data/Trash/info"}) {
            for (const std::string& name : fTemp.List(folder))
                TempFolder::RemoveTree(fTemp.Path(folder + "/" + name));
        }
    }
}

// On an exFAT mount given to another user, every item shows as that user's,
// a Trash folder the superuser makes at its top too, so no Trash there is
// the superuser's: each item goes into the home Trash by a copy, whole, and
// the mount keeps nothing of the move, no Trash folder made and not used.
TEST_F(FileTrashTest, AMountThatShowsItemsAsAnotherUsersKeepsNoTrashFolderThatWasNotUsed)
{
    const UserIds nobody = NobodyUser();
    if (nobody.uid == getuid())
        GTEST_SKIP() << "the test runs as the user the mount would be given to";
    const std::string owner = "uid=" + std::to_string(nobody.uid) + ",gid=" + std::to_string(nobody.gid);
    test::StFuseImage exfat(fTemp.Path(), "exfat", test::StFuseImage::Kind::kExfat, owner);
    if (!exfat.IsMounted())
        GTEST_SKIP() << "no exFAT FUSE mount here: " << exfat.WhyNot();
    struct stat top;
    ASSERT_EQ(0, stat(fTemp.Path("exfat").c_str(), &top));
    ASSERT_EQ(nobody.uid, top.st_uid) << "the mount shows its items as its user's";
    ASSERT_TRUE(fTemp.MakeFolder("exfat/Apps"));
    ASSERT_TRUE(fTemp.MakeFolder("exfat/Apps/App.app"));
    ASSERT_TRUE(fTemp.WriteFile("exfat/Apps/App.app/run", "#!/bin/sh\n"));
    ASSERT_TRUE(fTemp.WriteFile("exfat/doc", "doc"));
    for (const char* item : {"Apps/App.app", "doc"}) {
        SCOPED_TRACE(item);
        const std::string name = std::string(item).substr(std::string(item).find_last_of('/') + 1);
        std::string trashed, words;
        ASSERT_EQ(0, MoveItemToTrash(fTemp.Path(std::string("exfat/") + item).c_str(), &trashed, &words)) << words;
        EXPECT_EQ(fTemp.Path("data/Trash/files/" + name), trashed);
        EXPECT_FALSE(fTemp.ItemExists(std::string("exfat/") + item));
        EXPECT_FALSE(fTemp.ItemExists("exfat/.Trash-" + kUid));
    }
    EXPECT_EQ((std::vector<std::string>{"Apps"}), fTemp.List("exfat"));
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List("exfat/Apps"));
    EXPECT_EQ("#!/bin/sh\n", fTemp.ReadFile("data/Trash/files/App.app/run"));
    EXPECT_EQ("doc", fTemp.ReadFile("data/Trash/files/doc"));
    std::vector<std::string> listed = Listed();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ((std::vector<std::string>{fTemp.Path("exfat/Apps/App.app"), fTemp.Path("exfat/doc")}), listed);
}

// The common case: a user whose home is on another mount than the
// application, on a mount whose top that user cannot write to.
TEST_F(FileTrashTest, AUserWhoCannotMakeATrashOnTheMountGetsTheItemInTheHomeTrash)
{
    const UserIds nobody = NobodyUser();
    std::unique_ptr<StTmpfs> other;
    if (const std::string why = MountForUser(nobody, "size=16m,mode=0755", other); !why.empty())
        GTEST_SKIP() << why;
    MakeBundle("Reference.app");
    // The user's applications folder on that mount, and the user's home.
    ASSERT_TRUE(fTemp.MakeFolder("Other/Apps"));
    ASSERT_TRUE(fTemp.MakeFolder("Other/Shared", 0755));
    ASSERT_TRUE(fTemp.MakeFolder("home", 0700));
    for (const char* app : {"Other/Apps/App.app", "Other/Shared/App.app"})
        ASSERT_EQ(0, RunTool({"cp", "-a", fTemp.Path("Reference.app"), fTemp.Path(app)}).status);
    const std::string owner = std::to_string(nobody.uid) + ":" + std::to_string(nobody.gid);
    for (const char* path : {"Other/Apps", "Other/Shared/App.app", "home"})
        ASSERT_EQ(0, RunTool({"chown", "-R", "--no-dereference", owner, fTemp.Path(path)}).status);
    auto trashAsNobody = [&](const std::string& item) {
        StUserChild child(nobody, [&] {
            setenv("XDG_DATA_HOME", fTemp.Path("home").c_str(), 1);
            return MoveItemToTrash(fTemp.Path(item).c_str(), nullptr, nullptr);
        });
        return child.Result();
    };
    EXPECT_EQ(0, trashAsNobody("Other/Apps/App.app"));
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List("Other/Apps"));
    EXPECT_EQ((std::vector<std::string>{"Apps", "Shared"}), fTemp.List("Other"));
    EXPECT_TRUE(SameTrees(fTemp.Path("Reference.app"), fTemp.Path("home/Trash/files/App.app")));
    struct stat st;
    ASSERT_EQ(0, lstat(fTemp.Path("home/Trash/info/App.app.trashinfo").c_str(), &st));
    EXPECT_EQ(nobody.uid, st.st_uid);
    EXPECT_EQ(std::vector<std::string>{fTemp.Path("Other/Apps/App.app")},
              TrashList(fTemp.Path("home"), fTemp.Path("")));
    // One in a folder the user cannot change cannot leave it: no copy is made.
    EXPECT_EQ(EACCES, trashAsNobody("Other/Shared/App.app"));
    EXPECT_TRUE(SameTrees(fTemp.Path("Reference.app"), fTemp.Path("Other/Shared/App.app")));
    EXPECT_EQ(std::vector<std::string>{"App.app"}, fTemp.List("home/Trash/files"));
    EXPECT_EQ((std::vector<std::string>{"files", "info"}), fTemp.List("home/Trash"));
}

// A removal that fails part way, once the copy is in the home Trash: the
// Trash holds the whole item, and the words say what is left where.
TEST_F(FileTrashTest, ARemovalThatFailsPartWayLeavesTheWholeCopyInTheTrash)
{
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    ASSERT_TRUE(fTemp.WriteFile("Other/.Trash-" + kUid, "not a Trash"));
    MakeBundle("Reference.app");
    ASSERT_EQ(0, RunTool({"cp", "-a", fTemp.Path("Reference.app"), fTemp.Path("Other/App.app")}).status);
    std::string trashed, words;
    // The work folder the copy was built in goes, then the item's first
    // item; every removal after it fails.
    FaultSeam::Arm(FaultOperation::kDelete, 3, EBUSY, 1000);
    EXPECT_EQ(EBUSY, MoveItemToTrash(fTemp.Path("Other/App.app").c_str(), &trashed, &words));
    FaultSeam::Disarm(FaultOperation::kDelete);
    EXPECT_EQ(fTemp.Path("data/Trash/files/App.app"), trashed);
    EXPECT_TRUE(SameTrees(fTemp.Path("Reference.app"), trashed));
    EXPECT_EQ(std::vector<std::string>{fTemp.Path("Other/App.app")}, Listed());
    EXPECT_TRUE(fTemp.ItemExists("Other/App.app"));
    // Which item inside failed first depends on the order the folder lists
    // its items in.
    const std::string head = "The whole of '" + fTemp.Path("Other/App.app") + "' is in the Trash as '" + trashed +
                             "', but what could not be removed stays at '" + fTemp.Path("Other/App.app") + "': '" +
                             fTemp.Path("Other/App.app/Contents/");
    const std::string tail = "' cannot be removed: Device or resource busy.";
    EXPECT_EQ(0u, words.find(head)) << words;
    EXPECT_TRUE(words.size() > head.size() + tail.size() &&
                words.compare(words.size() - tail.size(), tail.size(), tail) == 0)
        << words;
}

// A copy into the home Trash that an item inside the folder stops names that
// item, not only the folder: the user must see to the item.
TEST_F(FileTrashTest, ACopyIntoTheHomeTrashThatFailsNamesTheItemItCouldNotRead)
{
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    ASSERT_TRUE(fTemp.WriteFile("Other/.Trash-" + kUid, "not a Trash"));
    MakeBundle("Other/App.app");
    ASSERT_TRUE(MakeSocket(fTemp.Path("Other/App.app/Contents/listener")));
    std::string words;
    const int err = MoveItemToTrash(fTemp.Path("Other/App.app").c_str(), nullptr, &words);
    EXPECT_NE(0, err);
    EXPECT_NE(std::string::npos,
              words.find("The home Trash '" + fTemp.Path("data/Trash") + "' cannot take a copy of '" +
                         fTemp.Path("Other/App.app") + "': '" + fTemp.Path("Other/App.app/Contents/listener") +
                         "' cannot be read: " + std::strerror(err) + "."))
        << words;
    // The item stays whole; the Trash holds no part of it.
    EXPECT_EQ((std::vector<std::string>{"Contents"}), fTemp.List("Other/App.app"));
    EXPECT_EQ((std::vector<std::string>{"MacOS", "content #1 %.txt", "current", "listener"}),
              fTemp.List("Other/App.app/Contents"));
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List("data/Trash/files"));
}

// Whoever may rename in the item's folder swaps another item in at its path
// at a step of the move, between one look and the next act (the item, when
// still there, goes aside as Moved.app): on each road, the Trash takes the
// item's own content or nothing, the item stays whole wherever it is, and
// the item swapped in stays in the folder, untouched (beside, under a free
// name, when the move had taken it for the item).
TEST_F(FileTrashTest, AnItemSwappedInAtAnyStepOfAMoveStaysUntouched)
{
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    MakeBundle("Reference.app");
    MakeBundle("Theirs.app");
    const std::string topTrash = "Other/.Trash-" + kUid;
    const struct Road {
        const char* what;
        std::string folder;  // holds the item App.app
        bool topTrash;       // the mount's top has a Trash of this user
        std::string files;   // the Trash's files/
    } roads[] = {
        {"a rename into the home Trash", "Apps", false, "data/Trash/files"},
        {"a rename into the Trash of the item's mount", "Other", true, topTrash + "/files"},
        {"a copy into the home Trash", "Other", false, "data/Trash/files"},
    };
    const struct Step {
        FaultOperation op;
        int nth;
    } steps[] = {
        {FaultOperation::kCreate, 1}, {FaultOperation::kCreate, 2}, {FaultOperation::kCreate, 3},
        {FaultOperation::kRename, 1}, {FaultOperation::kRename, 2}, {FaultOperation::kRename, 3},
        {FaultOperation::kRename, 4}, {FaultOperation::kCopy, 1},   {FaultOperation::kDelete, 1},
        {FaultOperation::kDelete, 2},
    };
    struct Swapping {
        const TempFolder* temp;
        std::string folder;
        bool done = false;
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        int swapped = 0;  // the steps that were made, and so swapped at
        for (const Step& step : steps) {
            SCOPED_TRACE(std::to_string(static_cast<int>(step.op)) + " #" + std::to_string(step.nth));
            TempFolder::RemoveTree(fTemp.Path("data/Trash"));
            TempFolder::RemoveTree(fTemp.Path("Apps"));
            for (const std::string& name : fTemp.List("Other"))
                TempFolder::RemoveTree(fTemp.Path("Other/" + name));
            ASSERT_TRUE(fTemp.MakeFolder("Apps"));
            ASSERT_TRUE(road.topTrash ? fTemp.MakeFolder(topTrash, 0700) : fTemp.WriteFile(topTrash, "not a Trash"));
            ASSERT_EQ(0, RunTool({"cp", "-a", fTemp.Path("Reference.app"), fTemp.Path(road.folder + "/App.app")}).status);
            // Theirs waits on the same mount, to be renamed in.
            ASSERT_TRUE(fTemp.MakeFolder(road.folder + "/store"));
            ASSERT_EQ(0, RunTool({"cp", "-a", fTemp.Path("Theirs.app"), fTemp.Path(road.folder + "/store/Other.app")})
                             .status);

            Swapping swapping{&fTemp, road.folder};
            FaultSeam::ArmCall(
                step.op, step.nth,
                [](void* data) {
                    auto* s = static_cast<Swapping*>(data);
                    if (s->done)
                        return;
                    const std::string item = s->temp->Path(s->folder + "/App.app");
                    rename(item.c_str(), s->temp->Path(s->folder + "/Moved.app").c_str());
                    s->done = rename(s->temp->Path(s->folder + "/store/Other.app").c_str(), item.c_str()) == 0;
                },
                &swapping);
            std::string trashed, words;
            const int err = MoveItemToTrash(fTemp.Path(road.folder + "/App.app").c_str(), &trashed, &words);
            FaultSeam::DisarmAll();
            if (!swapping.done)
                continue;  // the move made no such step
            ++swapped;

            // Theirs stands in the folder, whole, at the item's name or beside it.
            std::vector<std::string> theirs, own;
            for (const std::string& name : fTemp.List(road.folder)) {
                const std::string path = fTemp.Path(road.folder + "/" + name);
                if (SameTrees(fTemp.Path("Theirs.app"), path))
                    theirs.push_back(name);
                else if (SameTrees(fTemp.Path("Reference.app"), path))
                    own.push_back(name);
            }
            ASSERT_EQ(1u, theirs.size()) << words;
            EXPECT_TRUE(theirs[0] == "App.app" || theirs[0].rfind("App.app.returned-", 0) == 0) << theirs[0];
            // The Trash holds the item's own content, once, or nothing and
            // the item stays in its folder.
            const std::vector<std::string> inTrash = fTemp.List(road.files);
            if (err == 0) {
                ASSERT_EQ(std::vector<std::string>{"App.app"}, inTrash);
                EXPECT_EQ(fTemp.Path(road.files + "/App.app"), trashed);
                EXPECT_TRUE(SameTrees(fTemp.Path("Reference.app"), trashed));
                EXPECT_EQ(std::vector<std::string>{}, own);
            } else {
                EXPECT_EQ(std::vector<std::string>{}, inTrash) << words;
                EXPECT_EQ(1u, own.size()) << words;
                EXPECT_FALSE(words.empty());
            }
            EXPECT_EQ(std::vector<std::string>{}, WorkFolders(road.folder));
            // Nothing hidden in the home Trash (made only once the item was held).
            for (const std::string& name : fTemp.List("data/Trash"))
                EXPECT_TRUE(name == "files" || name == "info") << name;
        }
        EXPECT_GT(swapped, 0) << "no step of this road was tried";
    }
}

// On a real exFAT mount no folder can be private (it keeps no owners nor
// modes): the move's run folder keeps its journal all the same. Stopped at
// any rename, the move leaves the item at its path or in a folder the next
// move looks into, which finishes it: the item is once in the Trash, and
// no run folder is left.
TEST_F(FileTrashTest, AMoveWhereNoFolderCanBePrivateNeverHidesTheItem)
{
    test::StFuseImage exfat(fTemp.Path(), "exfat", test::StFuseImage::Kind::kExfat);
    if (!exfat.IsMounted())
        GTEST_SKIP() << "no exFAT FUSE mount here: " << exfat.WhyNot();
    const std::string topTrash = ".Trash-" + kUid;
    const struct Road {
        const char* what;
        bool topTrash;      // the mount is this user's: the Trash at its top takes the item
        std::string files;  // below the test folder
    } roads[] = {
        {"a rename into the Trash at the mount's top", true, "exfat/" + topTrash + "/files"},
        {"a copy into the home Trash", false, "data/Trash/files"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        int killed = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE(n);
            TempFolder::RemoveTree(fTemp.Path("data/Trash"));
            for (const std::string& name : fTemp.List("exfat"))
                TempFolder::RemoveTree(fTemp.Path("exfat/" + name));
            if (!road.topTrash) {
                ASSERT_TRUE(fTemp.WriteFile("exfat/" + topTrash, "not a Trash"));
            }
            ASSERT_TRUE(fTemp.MakeFolder("exfat/App.app"));
            ASSERT_TRUE(fTemp.MakeFolder("exfat/App.app/Contents"));
            ASSERT_TRUE(fTemp.WriteFile("exfat/App.app/Contents/run", "#!/bin/sh\n"));
            const pid_t child = fork();
            if (child == 0) {
                FaultSeam::ArmStop(FaultOperation::kRename, n);
                MoveItemToTrash(fTemp.Path("exfat/App.app").c_str());
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(child, waitpid(child, &status, 0));
            if (!WIFSIGNALED(status))
                break;
            ++killed;
            std::string words;
            const int err = MoveItemToTrash(fTemp.Path("exfat/App.app").c_str(), nullptr, &words);
            EXPECT_TRUE(err == 0 || err == ENOENT) << err << " " << words;
            EXPECT_EQ(std::vector<std::string>{topTrash}, fTemp.List("exfat"));
            EXPECT_EQ(std::vector<std::string>{"App.app"}, fTemp.List(road.files));
            EXPECT_EQ("#!/bin/sh\n", fTemp.ReadFile(road.files + "/App.app/Contents/run"));
            EXPECT_EQ(std::vector<std::string>{fTemp.Path("exfat/App.app")}, Listed());
        }
        EXPECT_GT(killed, 0) << "no rename of the move was tried";
    }
}

// A group's exFAT mount (umask=0002: every item shows the mount's owner and
// is open to its group), where a member plants beside root's doc.txt a
// stopped Trash move's folder whose journal claims a run of root's and
// holds an item of the member's for doc.txt. Root's move of doc.txt clears
// it, but a journal any member could have written sends nothing to a Trash:
// the member's item goes beside, and root's doc.txt takes the Trash name
// doc.txt with its own content and path. So whether the mount is root's
// (the Trash at its top takes doc.txt by a rename) or another user's (the
// home Trash takes a copy).
TEST_F(FileTrashTest, OnAGroupsExFATAMembersPlantedItemNeverTakesTheTrashNameOfRootsItem)
{
    if (const std::string why = OpenToOthers(fTemp); !why.empty())
        GTEST_SKIP() << why;
    const gid_t group = UnnamedGid();
    const UserIds member{UnnamedUid(), UnnamedGid(group + 1), {group}};
    const struct Owner {
        const char* what;
        uid_t uid;
        std::string files;  // the Trash's files/ that takes root's doc.txt, below the test folder
    } owners[] = {
        {"the mount is root's", 0, "exfat/.Trash-0/files"},
        {"the mount is another user's", UnnamedUid(member.uid + 1), "data/Trash/files"},
    };
    for (const Owner& owner : owners) {
        SCOPED_TRACE(owner.what);
        StFuseImage exfat(fTemp.Path(), "exfat", StFuseImage::Kind::kExfat,
                          "uid=" + std::to_string(owner.uid) + ",gid=" + std::to_string(group) + ",umask=0002");
        if (!exfat.IsMounted())
            GTEST_SKIP() << "no exFAT FUSE mount here: " << exfat.WhyNot();
        TempFolder::RemoveTree(fTemp.Path("data/Trash"));
        ASSERT_TRUE(fTemp.WriteFile("exfat/doc.txt", "root's"));
        const std::string planted = PlantStoppedRun(member, fTemp, "exfat", "doc.txt", kTrashWork, "item",
                                                    [&](const std::string& item) {
                                                        return fTemp.WriteFile(item, "member's");
                                                    });
        ASSERT_FALSE(planted.empty()) << "the member cannot write the mount";
        std::string trashed, words;
        ASSERT_EQ(0, MoveItemToTrash(fTemp.Path("exfat/doc.txt").c_str(), &trashed, &words)) << words;
        EXPECT_EQ(fTemp.Path(owner.files + "/doc.txt"), trashed);
        EXPECT_EQ(std::vector<std::string>{"doc.txt"}, fTemp.List(owner.files));
        EXPECT_EQ("root's", fTemp.ReadFile(owner.files + "/doc.txt"));
        EXPECT_EQ(std::vector<std::string>{fTemp.Path("exfat/doc.txt")}, Listed());
        EXPECT_EQ("member's", fTemp.ReadFile("exfat/doc.txt.returned-1"));
        EXPECT_EQ(std::vector<std::string>{}, WorkFolders("exfat"));
    }
}

// A group's folder (root:team 2775) that root reaches through a view
// showing a member's items as root's (bindfs --map=member/0), where the
// member plants, through the folder itself, a plain file at the view's top
// Trash name (.Trash-0) and a stopped Trash move's folder whose journal
// claims a run of root's and holds an item of the member's for doc.txt. The
// view shows both as root's, yet its owners are bindfs's word: root's move
// of its own doc.txt takes the Trash name doc.txt in the home Trash (by a
// copy) with root's content, and the member's item never enters root's
// home: it stands beside.
TEST_F(FileTrashTest, ThroughAViewThatShowsAMembersItemsAsRootsAPlantedItemNeverEntersRootsHome)
{
    if (const std::string why = OpenToOthers(fTemp); !why.empty())
        GTEST_SKIP() << why;
    const gid_t team = UnnamedGid();
    const UserIds member{UnnamedUid(), UnnamedGid(team + 1), {team}};
    ASSERT_TRUE(fTemp.MakeFolder("group", 0755));
    ASSERT_EQ(0, chown(fTemp.Path("group").c_str(), 0, team));
    ASSERT_EQ(0, chmod(fTemp.Path("group").c_str(), 02775));
    StBindfs view(fTemp.Path("group"), fTemp.Path("view"), {"--map=" + std::to_string(member.uid) + "/0"});
    if (!view.IsMounted())
        GTEST_SKIP() << view.WhyNot();
    ASSERT_TRUE(fTemp.WriteFile("group/doc.txt", "root's"));
    StUserChild blocker(member, [&] { return fTemp.WriteFile("group/.Trash-0", "not a Trash") ? 0 : 1; });
    ASSERT_EQ(0, blocker.Result());
    const std::string planted = PlantStoppedRun(
        member, fTemp, "group", "doc.txt", kTrashWork, "item",
        [&](const std::string& item) { return fTemp.WriteFile(item, "member's"); }, 0, "view");
    ASSERT_FALSE(planted.empty()) << "the member cannot write the folder";
    struct stat shown;
    ASSERT_EQ(0, stat(fTemp.Path("view/" + planted).c_str(), &shown));
    ASSERT_EQ(0u, shown.st_uid) << "the view shows the member's folder as root's";

    std::string trashed, words;
    ASSERT_EQ(0, MoveItemToTrash(fTemp.Path("view/doc.txt").c_str(), &trashed, &words)) << words;
    EXPECT_EQ(fTemp.Path("data/Trash/files/doc.txt"), trashed);
    EXPECT_EQ(std::vector<std::string>{"doc.txt"}, fTemp.List("data/Trash/files"));
    EXPECT_EQ("root's", fTemp.ReadFile("data/Trash/files/doc.txt"));
    EXPECT_EQ(std::vector<std::string>{fTemp.Path("view/doc.txt")}, Listed());
    EXPECT_EQ("member's", fTemp.ReadFile("view/doc.txt.returned-1"));
    EXPECT_EQ(std::vector<std::string>{}, WorkFolders("view"));
}

// On a real FAT mount (fusefat): where a renamed folder loses its content
// there, as it does with fusefat, a folder's move to the Trash and a
// replacing copy of a folder are refused before anything moves, and the
// folder stays whole; where renames keep the content, both are done.
TEST_F(FileTrashTest, WhereARenamedFolderLosesItsContentFolderMovesAreRefusedAndNothingIsLost)
{
    test::StFuseImage fat(fTemp.Path(), "fat", test::StFuseImage::Kind::kFat);
    if (!fat.IsMounted())
        GTEST_SKIP() << "no FAT FUSE mount here: " << fat.WhyNot();
    // FAT takes no links: a bundle of folders and files.
    auto makeBundle = [&](const std::string& name) {
        ASSERT_TRUE(fTemp.MakeFolder(name));
        ASSERT_TRUE(fTemp.MakeFolder(name + "/Contents"));
        ASSERT_TRUE(fTemp.MakeFolder(name + "/Contents/MacOS"));
        ASSERT_TRUE(fTemp.WriteFile(name + "/Contents/MacOS/run", "#!/bin/sh\n", 0755));
        ASSERT_TRUE(fTemp.WriteFile(name + "/Contents/content.txt", name));
    };
    makeBundle("fat/probe");
    ASSERT_EQ(0, rename(fTemp.Path("fat/probe").c_str(), fTemp.Path("fat/probed").c_str()));
    const bool renamesKeepContent = fTemp.List("fat/probed") == std::vector<std::string>{"Contents"};
    TempFolder::RemoveTree(fTemp.Path("fat/probed"));

    makeBundle("fat/App.app");
    makeBundle("Other.app");
    std::string words;
    const int trashed = MoveItemToTrash(fTemp.Path("fat/App.app").c_str(), nullptr, &words);
    FolderCopyOptions replace;
    replace.replace = true;
    const FolderCopyFailure copied =
        CopyFolderInto(fTemp.Path("Other.app").c_str(), fTemp.Path("fat").c_str(), "App.app", replace);
    if (renamesKeepContent) {
        EXPECT_EQ(0, trashed) << words;
        EXPECT_EQ(0, copied.error);
        EXPECT_EQ("Other.app", fTemp.ReadFile("fat/App.app/Contents/content.txt"));
    } else {
        EXPECT_EQ(ENOTSUP, trashed);
        EXPECT_NE(std::string::npos, words.find("loses a folder's content")) << words;
        EXPECT_EQ(ENOTSUP, copied.error);
        EXPECT_EQ("fat/App.app", fTemp.ReadFile("fat/App.app/Contents/content.txt"));
        EXPECT_TRUE(fTemp.ItemExists("fat/App.app/Contents/MacOS/run"));
    }
    EXPECT_TRUE(WorkFolders("fat").empty());
}

// A move stopped after its record was written leaves that record without
// its item (as the item is about to move, or, on the road of a copy, once the
// copy is whole), and its mark in its run folder in the Trash folder; one
// stopped once the copy took its name in files/ leaves the item too,
// journaled as the run's to delete. The next move of the same item removes
// such a record, or only removes the item: the Trash holds one whole copy
// and a record for each item it holds. Records no mark names stay, even
// this user's naming the same path.
TEST_F(FileTrashTest, WhatAStoppedMoveLeftInTheTrashIsFinishedByTheNextOne)
{
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    ASSERT_TRUE(fTemp.WriteFile("Other/.Trash-" + kUid, "not a Trash"));
    MakeBundle("Reference.app");
    // trash-cli's own record of an item gone from files/, and a private
    // record of this user's naming the same path as the item, as a move of
    // another program would write it just before its item arrives: no mark
    // of a stopped move names either.
    const std::string foreign = "[Trash Info]\nPath=/gone\nDeletionDate=2026-01-01T00:00:00\n";
    struct Case {
        const char* what;
        std::string item;  // below the test folder
        FaultOperation op;  // the step that stops the process
        int nth;
        std::vector<std::string> left;  // the items in files/ once it stopped
        int err;  // the next move's: ENOENT where only the removal was left
    } cases[] = {
        // The first rename takes the item into its run folder.
        {"a move by a rename, stopped before it", "App.app", FaultOperation::kRename, 2, {}, 0},
        {"a copy, stopped before it took its name", "Other/App.app", FaultOperation::kRename, 2, {}, 0},
        // Its mark goes first, then the item.
        {"a copy, stopped once it took its name", "Other/App.app", FaultOperation::kDelete, 1, {"App.app"}, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder::RemoveTree(fTemp.Path("data/Trash"));
        ASSERT_TRUE(fTemp.MakeFolder("data/Trash"));
        ASSERT_TRUE(fTemp.MakeFolder("data/Trash/files"));
        ASSERT_TRUE(fTemp.MakeFolder("data/Trash/info"));
        ASSERT_TRUE(fTemp.WriteFile("data/Trash/info/foreign.trashinfo", foreign));
        ASSERT_TRUE(fTemp.WriteFile("data/Trash/info/other.trashinfo",
                                    "[Trash Info]\nPath=" + fTemp.Path(c.item) + "\nDeletionDate=2026-01-01T00:00:00\n"));
        ASSERT_TRUE(chmod(fTemp.Path("data/Trash/info/other.trashinfo").c_str(), 0600) == 0);
        ASSERT_EQ(0, RunTool({"cp", "-a", fTemp.Path("Reference.app"), fTemp.Path(c.item)}).status);
        const pid_t child = fork();
        if (child == 0) {
            FaultSeam::ArmStop(c.op, c.nth);
            MoveItemToTrash(fTemp.Path(c.item).c_str());
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(c.left, fTemp.List("data/Trash/files"));
        EXPECT_EQ((std::vector<std::string>{"App.app.trashinfo", "foreign.trashinfo", "other.trashinfo"}),
                  fTemp.List("data/Trash/info"));
        // The item is held in the stopped move's run folder beside its path.
        const std::string folder = c.item.find('/') == std::string::npos ? "" : "Other";
        EXPECT_FALSE(fTemp.ItemExists(c.item));
        EXPECT_EQ(1u, WorkFolders(folder).size());

        std::string trashed, words;
        ASSERT_EQ(c.err, MoveItemToTrash(fTemp.Path(c.item).c_str(), &trashed, &words)) << words;
        EXPECT_FALSE(fTemp.ItemExists(c.item));
        EXPECT_EQ(std::vector<std::string>{}, WorkFolders(folder));
        if (c.err == 0) {
            EXPECT_EQ(fTemp.Path("data/Trash/files/App.app"), trashed);
        }
        EXPECT_EQ(std::vector<std::string>{"App.app"}, fTemp.List("data/Trash/files"));
        EXPECT_TRUE(SameTrees(fTemp.Path("Reference.app"), fTemp.Path("data/Trash/files/App.app")));
        EXPECT_EQ((std::vector<std::string>{"App.app.trashinfo", "foreign.trashinfo", "other.trashinfo"}),
                  fTemp.List("data/Trash/info"));
        EXPECT_EQ((std::vector<std::string>{fTemp.Path(c.item), fTemp.Path(c.item)}), Listed());
        EXPECT_EQ((std::vector<std::string>{"files", "info"}), fTemp.List("data/Trash"));
    }
}

// A move stopped after its mark in the Trash folder but before its record:
// another move then makes a record of that very name, its item still on the
// way. The next clearing there takes that record for nobody's stray one: it
// stays, and only a record the stopped move made itself would go.
TEST_F(FileTrashTest, AStoppedMovesMarkNeverTakesAnotherMovesRecordOfItsName)
{
    for (const char* name : {"data/Trash", "data/Trash/files", "data/Trash/info"})
        ASSERT_TRUE(fTemp.MakeFolder(name));
    MakeBundle("App.app");
    MakeBundle("Second.app");
    // The record's own creation is the sixth: two for the run folder beside
    // the item, two for the one in the Trash folder, one for the mark.
    ASSERT_NO_FATAL_FAILURE(MoveStoppedAt("App.app", FaultOperation::kCreate, 6));
    ASSERT_EQ(std::vector<std::string>{}, fTemp.List("data/Trash/info"));
    ASSERT_EQ(1u, WorkFolders("data/Trash").size());
    EXPECT_TRUE(fTemp.ItemExists("data/Trash/" + WorkFolders("data/Trash")[0] + "/App.app.trashinfo"));
    // Another move's record, its item not yet arrived.
    const std::string theirs = "[Trash Info]\nPath=/elsewhere/App.app\nDeletionDate=2026-01-01T00:00:00\n";
    ASSERT_TRUE(fTemp.WriteFile("data/Trash/info/App.app.trashinfo", theirs));
    ASSERT_EQ(0, chmod(fTemp.Path("data/Trash/info/App.app.trashinfo").c_str(), 0600));

    std::string words;
    ASSERT_EQ(0, MoveItemToTrash(fTemp.Path("Second.app").c_str(), nullptr, &words)) << words;
    EXPECT_EQ(theirs, fTemp.ReadFile("data/Trash/info/App.app.trashinfo"));
    EXPECT_EQ(std::vector<std::string>{}, WorkFolders("data/Trash"));
}

// A move killed at a step of its way into the Trash (by a rename, or by a
// copy into the home Trash: each creation, copy, flush, rename and removal),
// then a move of another item by a rename into the same Trash, which leaves
// nothing hidden there, then the next move of the same path: the Trash holds
// the item once, whole, with one record, and nothing of the killed move is
// left, hidden in the Trash folder or beside the item. (The next move may
// find nothing at the path: the killed one had the item whole in the Trash,
// and only its removal was left.)
TEST_F(FileTrashTest, AMoveKilledAtAnyStepLeavesTheItemOnceInTheTrashAfterTheNext)
{
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    const std::string topTrash = ".Trash-" + kUid;
    MakeBundle("Reference.app");
    const struct Road {
        const char* what;
        std::string folder;
        std::vector<std::string> left;  // what the folder holds once the item went
    } roads[] = {
        {"a rename into the home Trash", "Apps", {}},
        {"a copy into the home Trash", "Other", {topTrash}},
    };
    std::vector<std::pair<FaultOperation, int>> steps;
    for (int n = 1; n <= 10; ++n)
        steps.emplace_back(FaultOperation::kCreate, n);
    for (int n = 1; n <= 5; ++n)
        steps.emplace_back(FaultOperation::kRename, n);
    for (int n = 1; n <= 4; ++n)
        steps.emplace_back(FaultOperation::kCopy, n);
    for (int n = 1; n <= 8; ++n) {
        steps.emplace_back(FaultOperation::kDelete, n);
        steps.emplace_back(FaultOperation::kFlush, n);
    }
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        int killed = 0;  // the steps that were made, and so stopped at
        for (const auto& [op, nth] : steps) {
            SCOPED_TRACE(std::to_string(static_cast<int>(op)) + " #" + std::to_string(nth));
            TempFolder::RemoveTree(fTemp.Path("data/Trash"));
            TempFolder::RemoveTree(fTemp.Path("Apps"));
            for (const std::string& name : fTemp.List("Other"))
                TempFolder::RemoveTree(fTemp.Path("Other/" + name));
            ASSERT_TRUE(fTemp.MakeFolder("Apps"));
            ASSERT_TRUE(fTemp.WriteFile("Other/" + topTrash, "not a Trash"));
            const std::string item = road.folder + "/App.app";
            ASSERT_EQ(0, RunTool({"cp", "-a", fTemp.Path("Reference.app"), fTemp.Path(item)}).status);

            const pid_t child = fork();
            if (child == 0) {
                FaultSeam::ArmStop(op, nth);
                MoveItemToTrash(fTemp.Path(item).c_str());
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(child, waitpid(child, &status, 0));
            if (!WIFSIGNALED(status))
                continue;  // the move made no such step
            ++killed;
            // A move by a rename into the same Trash clears what the killed
            // one left there.
            ASSERT_TRUE(fTemp.WriteFile("Apps/Plain.txt", "plain"));
            std::string trashed, words;
            ASSERT_EQ(0, MoveItemToTrash(fTemp.Path("Apps/Plain.txt").c_str(), &trashed, &words)) << words;
            for (const std::string& name : fTemp.List("data/Trash"))
                EXPECT_TRUE(name == "files" || name == "info") << name;
            for (const std::string& name : fTemp.List("data/Trash/files"))
                EXPECT_TRUE(name == "Plain.txt" || name == "App.app") << name;
            // A record the killed move made, whose item never arrived, went.
            for (const std::string& name : fTemp.List("data/Trash/info"))
                EXPECT_TRUE(name == "Plain.txt.trashinfo" ||
                            (name == "App.app.trashinfo" && fTemp.ItemExists("data/Trash/files/App.app")))
                    << name;
            ASSERT_EQ(0, unlink(fTemp.Path("data/Trash/files/Plain.txt").c_str()));
            ASSERT_EQ(0, unlink(fTemp.Path("data/Trash/info/Plain.txt.trashinfo").c_str()));

            const int err = MoveItemToTrash(fTemp.Path(item).c_str(), &trashed, &words);
            EXPECT_TRUE(err == 0 || err == ENOENT) << err << " " << words;
            if (err == 0) {
                EXPECT_EQ(fTemp.Path("data/Trash/files/App.app"), trashed);
            }
            EXPECT_EQ(road.left, fTemp.List(road.folder));
            ASSERT_EQ(std::vector<std::string>{"App.app"}, fTemp.List("data/Trash/files"));
            EXPECT_TRUE(SameTrees(fTemp.Path("Reference.app"), fTemp.Path("data/Trash/files/App.app")));
            EXPECT_EQ(std::vector<std::string>{"App.app.trashinfo"}, fTemp.List("data/Trash/info"));
            EXPECT_EQ((std::vector<std::string>{"files", "info"}), fTemp.List("data/Trash"));
            EXPECT_EQ(std::vector<std::string>{fTemp.Path(item)}, Listed());
        }
        EXPECT_GT(killed, 0) << "no step of this road was tried";
    }
}

// A move killed at each of its system calls that create, write, link,
// rename, delete or flush (strace stops it there with SIGKILL, before the
// call acts), on each road: by a rename into the home Trash on the test's
// disk, by a copy into it from a tmpfs without a Trash, and by a rename into
// the Trash at the top of an exFAT mount (no links there: each record comes
// to its name by a rename; the mount mounted again before the next move,
// with new inode numbers). Then the next move of the same path, and a move
// of another item into the same Trash, which clears what the killed move
// left there: the Trash holds the item once, whole (twice only where the kill
// fell between the copy's arrival and the line that gives the item to the
// run to delete), info/ holds only whole records, each with its item, and
// trash-list reads every record.
TEST_F(FileTrashTest, AMoveKilledAtAnySystemCallLeavesOnlyWholeRecordsAndTheItemOnce)
{
    const std::string strace = "strace";
    if (RunTool({strace, "-qq", "-o", "/dev/null", "true"}).status != 0)
        GTEST_SKIP() << "strace is not installed, or cannot trace here";
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    test::StFuseImage exfat(fTemp.Path(), "exfat", test::StFuseImage::Kind::kExfat);
    const std::string topTrash = ".Trash-" + kUid;
    ASSERT_TRUE(fTemp.WriteFile("Other/" + topTrash, "not a Trash"));
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    const struct Road {
        const char* what;
        std::string folder;  // holds the items
        std::string trash;   // the Trash that takes them
        bool exfat;
    } roads[] = {
        {"a rename into the home Trash", "Apps", "data/Trash", false},
        {"a copy into the home Trash", "Other", "data/Trash", false},
        {"a rename into the Trash at the top of an exFAT mount", "exfat", "exfat/" + topTrash, true},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        if (road.exfat && !exfat.IsMounted()) {
            std::cout << "[ SKIPPED  ] " << road.what << ": no exFAT FUSE mount here: " << exfat.WhyNot() << "\n";
            continue;
        }
        // A small bundle (exFAT keeps no links: folders and files alone).
        auto make = [&](const std::string& item) {
            return fTemp.MakeFolder(item) && fTemp.MakeFolder(item + "/Contents") &&
                   fTemp.WriteFile(item + "/Contents/run", "#!/bin/sh\n", 0755) &&
                   fTemp.WriteFile(item + "/Contents/notes.txt", "notes") &&
                   (road.exfat || fTemp.MakeLink(item + "/Contents/current", "notes.txt"));
        };
        const std::vector<std::string> whole = {"#!/bin/sh\n", "notes"};
        // The Trash is there already, as for every move but the first.
        ASSERT_TRUE(fTemp.WriteFile(road.folder + "/First.txt", "first"));
        ASSERT_EQ(0, MoveItemToTrash(fTemp.Path(road.folder + "/First.txt").c_str()));
        // The steps, read from a whole move: each call of those kinds, by
        // its number among the calls of its kind; not one that failed there
        // (it changed nothing: a stop before it is a stop before the next).
        ASSERT_TRUE(make(road.folder + "/Probe.app"));
        const int probe = MoveTraced(strace, road.folder + "/Probe.app", {"-s", "12", "-e", kActs});
        ASSERT_TRUE(WIFEXITED(probe) && WEXITSTATUS(probe) == 0) << probe;
        ASSERT_FALSE(fTemp.ItemExists(road.folder + "/Probe.app"));
        std::vector<std::pair<std::string, int>> steps;
        std::pair<std::string, int> window;  // the write of the line after the copy's arrival
        std::map<std::string, int> made;
        for (const TracedCall& call : ReadTrace(fTemp.ReadFile("trace"))) {
            const int nth = ++made[call.name];
            if ((call.name == "openat" && call.args.find("O_CREAT") == std::string::npos) ||
                call.args.find(") = -1 ") != std::string::npos)
                continue;
            steps.emplace_back(call.name, nth);
            if (call.name == "write" && call.args.find("\"built item ") != std::string::npos)
                window = steps.back();
        }
        ASSERT_GT(steps.size(), 10u);

        int trial = 0, killed = 0;
        for (const auto& [name, nth] : steps) {
            const std::string item = road.folder + "/App-" + std::to_string(++trial) + ".app";
            SCOPED_TRACE(name + " #" + std::to_string(nth) + " (" + item + ")");
            ASSERT_TRUE(make(item));
            const int status = MoveTraced(strace, item,
                                          {"-e", "trace=" + name,
                                           "-e", "inject=" + name + ":signal=KILL:when=" + std::to_string(nth)});
            ASSERT_NE(-1, status) << "strace did not attach";
            if (!WIFSIGNALED(status)) {
                TempFolder::RemoveTree(fTemp.Path(item));
                continue;  // this move made fewer such calls
            }
            ++killed;
            if (road.exfat) {
                ASSERT_TRUE(exfat.Remount());
            }
            std::string trashed, words;
            const int err = MoveItemToTrash(fTemp.Path(item).c_str(), &trashed, &words);
            EXPECT_TRUE(err == 0 || err == ENOENT) << err << " " << words;
            const std::string plain = road.folder + "/Plain-" + std::to_string(trial) + ".txt";
            ASSERT_TRUE(fTemp.WriteFile(plain, "plain"));
            ASSERT_EQ(0, MoveItemToTrash(fTemp.Path(plain).c_str(), &trashed, &words)) << words;

            EXPECT_EQ((std::vector<std::string>{"files", "info"}), fTemp.List(road.trash));
            const std::string recorded = road.exfat ? item.substr(item.find('/') + 1) : fTemp.Path(item);
            std::vector<std::string> copies;
            for (const std::string& record : fTemp.List(road.trash + "/info")) {
                const std::string text = fTemp.ReadFile(road.trash + "/info/" + record);
                EXPECT_TRUE(IsWholeRecord(text)) << record << ": '" << text << "'";
                const std::string stem = record.substr(0, record.rfind(".trashinfo"));
                EXPECT_TRUE(fTemp.ItemExists(road.trash + "/files/" + stem)) << record;
                if (RecordedPath(text) == recorded)
                    copies.push_back(road.trash + "/files/" + stem);
            }
            for (const std::string& entry : fTemp.List(road.trash + "/files"))
                EXPECT_TRUE(fTemp.ItemExists(road.trash + "/info/" + entry + ".trashinfo")) << entry;
            EXPECT_TRUE(copies.size() == 1 || (copies.size() == 2 && name == window.first && nth == window.second))
                << copies.size();
            for (const std::string& copy : copies) {
                EXPECT_EQ(whole, fTemp.ContentsBelow(copy)) << copy;
                char link[16] = {};
                EXPECT_TRUE(road.exfat || (readlink(fTemp.Path(copy + "/Contents/current").c_str(), link, 15) == 9 &&
                                           std::string(link) == "notes.txt"))
                    << copy;
            }
        }
        EXPECT_GT(killed, 10) << "the moves were hardly stopped";
        EXPECT_EQ(std::vector<std::string>{}, TrashListComplaints(fTemp.Path("data")));
        EXPECT_EQ(fTemp.List(road.trash + "/info").size(), Listed().size());
        TempFolder::RemoveTree(fTemp.Path(road.trash));
    }
}

// A move stopped once the whole copy of its item took its name in the
// Trash, before the item left: the item, taken out of the stopped move's
// run folder by hand and changed in place (here deep inside a bundle, which
// leaves the bundle's own times as they were), gets a copy of its own, and
// the stale one stays in the Trash. Taking the stale copy for it would
// remove the item and keep only what it held before.
TEST_F(FileTrashTest, AStoppedMovesCopyOfAnItemChangedSinceIsNotTakenForIt)
{
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    ASSERT_TRUE(fTemp.WriteFile("Other/.Trash-" + kUid, "not a Trash"));
    struct Case {
        const char* name;  // below Other
        bool bundle;
        const char* changed;  // below the item, written in place once it is back
        const char* before;   // what it held
    } cases[] = {{"Notes.txt", false, "", "as copied"}, {"App.app", true, "/Contents/MacOS/run", "#!/bin/sh\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string item = std::string("Other/") + c.name;
        if (c.bundle)
            MakeBundle(item);
        else
            ASSERT_TRUE(fTemp.WriteFile(item, "as copied"));
        // Stopped at its first removal: the mark of its record, once the
        // copy took its name in files/.
        const pid_t child = fork();
        if (child == 0) {
            FaultSeam::ArmStop(FaultOperation::kDelete, 1);
            MoveItemToTrash(fTemp.Path(item).c_str());
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_EQ(std::vector<std::string>{c.name}, fTemp.List("data/Trash/files"));
        const std::vector<std::string> work = WorkFolders("Other");
        ASSERT_EQ(1u, work.size());
        ASSERT_EQ(0, rename(fTemp.Path("Other/" + work[0] + "/item").c_str(), fTemp.Path(item).c_str()));
        struct stat before, after;
        ASSERT_EQ(0, lstat(fTemp.Path(item).c_str(), &before));
        ASSERT_TRUE(fTemp.WriteFile(item + c.changed, "changed since"));
        ASSERT_EQ(0, lstat(fTemp.Path(item).c_str(), &after));
        if (c.bundle) {
            ASSERT_EQ(before.st_ctim.tv_sec, after.st_ctim.tv_sec);
            ASSERT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
        }

        std::string trashed, words;
        ASSERT_EQ(0, MoveItemToTrash(fTemp.Path(item).c_str(), &trashed, &words)) << words;
        EXPECT_FALSE(fTemp.ItemExists(item));
        // The copy of the item as it is now, and the stale one beside it.
        const std::string files = std::string("data/Trash/files/") + c.name;
        EXPECT_EQ(fTemp.Path(files + ".2"), trashed);
        EXPECT_EQ("changed since", fTemp.ReadFile(files + ".2" + c.changed));
        EXPECT_EQ(c.before, fTemp.ReadFile(files + c.changed));
        EXPECT_EQ((std::vector<std::string>{c.name, std::string(c.name) + ".2"}), fTemp.List("data/Trash/files"));
        EXPECT_EQ(2u, fTemp.List("data/Trash/info").size());
        EXPECT_EQ(std::vector<std::string>{}, WorkFolders("Other"));
        TempFolder::RemoveTree(fTemp.Path("data/Trash"));
    }
}

// A caller that holds the item in a run folder of its own (as the updater
// holds an old bundle), stopped between the item's record and its rename
// into the Trash: the clearing of that folder, once another item took the
// item's path, moves the held item to the Trash from there. The Trash then
// holds it once, under the name its record was made for, and lists nothing
// else: the stopped move's record went with the next move into that Trash.
TEST_F(FileTrashTest, AHeldItemsMoveStoppedAfterItsRecordIsListedOnceAfterTheClearing)
{
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    MakeBundle("Apps/App.app");
    const std::string shown = fTemp.Path("Apps/App_old0001.app");
    auto toTrash = [&](StRunFolder& folder, const std::string& inner, const std::string& = std::string()) {
        return MoveItemToTrashAt(folder.Get(), inner.c_str(), shown.c_str(), nullptr, nullptr, nullptr,
                                 TrashRoad::kAny, &folder);
    };
    const pid_t child = fork();
    if (child == 0) {
        StFileDescriptor apps(open(fTemp.Path("Apps").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        StRunFolder work;
        ItemIdentity held;
        if (work.Make(apps.Get(), "App.app") != 0 || IdentityAt(apps.Get(), "App.app", held) != 0 ||
            work.MoveIn("App.app", "old", held, false) != 0)
            _exit(1);
        FaultSeam::ArmStop(FaultOperation::kRename, 1);
        toTrash(work, "old");
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List("data/Trash/files"));
    EXPECT_EQ(std::vector<std::string>{"App_old0001.app.trashinfo"}, fTemp.List("data/Trash/info"));

    // The new item at the path, then the clearing.
    MakeBundle("Apps/App.app");
    StFileDescriptor apps(open(fTemp.Path("Apps").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    StRunFolder mine;
    ASSERT_EQ(0, mine.Make(apps.Get(), ""));
    int stopped = 0;
    bool trashed = false;
    ForEachStoppedRunFolder(mine, nullptr, [&](StRunFolder& folder) {
        ++stopped;
        for (const ClearedItem& item : ClearStoppedRunFolder(folder, !mine.KeepsOwners(), toTrash))
            trashed = trashed || (item.rule == ClearRule::kDisposeHeld && item.trashed && item.error == 0);
    });
    ASSERT_EQ(1, stopped);
    EXPECT_TRUE(trashed);
    EXPECT_EQ(0, mine.Remove());
    EXPECT_EQ(std::vector<std::string>{"App.app"}, fTemp.List("Apps"));
    EXPECT_EQ(std::vector<std::string>{"App_old0001.app"}, fTemp.List("data/Trash/files"));
    EXPECT_EQ(std::vector<std::string>{"App_old0001.app.trashinfo"}, fTemp.List("data/Trash/info"));
    EXPECT_EQ((std::vector<std::string>{"files", "info"}), fTemp.List("data/Trash"));
    EXPECT_EQ(std::vector<std::string>{shown}, Listed());
}

// Plants, in folder below the test folder, a run folder of this user's
// that a stopped run left, whose journal holds lines (none: a stop between
// its link and its first line), and, when given, an empty folder no line
// names.
bool PlantStoppedRunFolder(const TempFolder& temp, const std::string& folder, const std::string& lines,
                           const char* emptyItem = nullptr)
{
    const std::string run = folder + "/" + RandomItemName(kRunFolderPrefix);
    return temp.MakeFolder(run, 0700) && temp.WriteFile(run + "/" + kJournalName, lines, 0600) &&
           (emptyItem == nullptr || temp.MakeFolder(run + "/" + emptyItem, 0700));
}

// A Trash move stopped before its journal's first line leaves a run folder
// whose journal names no item (with an empty item at most, by rule 2): the
// next Trash move from that folder, of whatever item, clears it, and nothing
// is left beside.
TEST_F(FileTrashTest, ARunFolderWhoseJournalNamesNoItemGoesWithTheNextMove)
{
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    const struct Case {
        const char* what;
        const char* emptyItem;
    } cases[] = {{"an empty journal", nullptr}, {"an empty journal and an empty folder", "making"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(fTemp.WriteFile("Apps/doc", c.what));
        ASSERT_TRUE(PlantStoppedRunFolder(fTemp, "Apps", "", c.emptyItem));
        std::string words;
        ASSERT_EQ(0, MoveItemToTrash(fTemp.Path("Apps/doc").c_str(), nullptr, &words)) << words;
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("Apps"));
    }
}

// Stops the process (SIGKILL) at the first folder listing once the stopped
// run folder at path holds its journal but no longer the mark: the clearing
// that deleted the mark is about to remove the folder.
struct StopOnceMarkGone {
    std::string folder;
    std::string mark;
    static void Check(void* data)
    {
        auto* self = static_cast<StopOnceMarkGone*>(data);
        if (access((self->folder + "/" + self->mark).c_str(), F_OK) != 0 &&
            access((self->folder + "/" + kJournalName).c_str(), F_OK) == 0)
            kill(getpid(), SIGKILL);
        FaultSeam::ArmCall(FaultOperation::kList, 1, &Check, data);
    }
};

// A move stopped after its record took its name in info/, before its item
// arrived; then the next move into that Trash stopped as it clears that
// move's run folder, once the mark is gone from it. The record went before
// its mark: the move after lists no record without its item, neither in
// info/ nor in trash-list.
TEST_F(FileTrashTest, AClearingStoppedOnceTheMarkWentLeavesNoRecordWithoutItsItem)
{
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    for (const char* name : {"first", "second", "third"})
        ASSERT_TRUE(fTemp.WriteFile(std::string("Apps/") + name, name));
    // The move in, then the rename into files/.
    ASSERT_NO_FATAL_FAILURE(MoveStoppedAtRename("Apps/first", 2));
    ASSERT_EQ(std::vector<std::string>{"first.trashinfo"}, fTemp.List("data/Trash/info"));
    ASSERT_EQ(std::vector<std::string>{}, fTemp.List("data/Trash/files"));
    const std::vector<std::string> stopped = WorkFolders("data/Trash");
    ASSERT_EQ(1u, stopped.size());

    StopOnceMarkGone stop{fTemp.Path("data/Trash/" + stopped[0]), "first.trashinfo"};
    const pid_t child = fork();
    if (child == 0) {
        FaultSeam::ArmCall(FaultOperation::kList, 1, &StopOnceMarkGone::Check, &stop);
        MoveItemToTrash(fTemp.Path("Apps/second").c_str());
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "the clearing was not stopped there";
    ASSERT_TRUE(fTemp.ItemExists("data/Trash/" + stopped[0] + "/" + kJournalName));

    std::string words;
    ASSERT_EQ(0, MoveItemToTrash(fTemp.Path("Apps/third").c_str(), nullptr, &words)) << words;
    for (const std::string& record : fTemp.List("data/Trash/info"))
        EXPECT_TRUE(fTemp.ItemExists("data/Trash/files/" + record.substr(0, record.rfind(".trashinfo")))) << record;
    EXPECT_EQ(std::vector<std::string>{fTemp.Path("Apps/third")}, Listed());
    EXPECT_EQ(std::vector<std::string>{}, WorkFolders("data/Trash"));
}

// Waits for one byte (or the end) from the pipe end fd: true for a byte.
bool HeardFrom(int fd)
{
    char byte = 0;
    return RetryOnEINTR([&] { return read(fd, &byte, 1); }) == 1;
}

// Writes one byte to the pipe end fd (a child's word to its parent).
void Tell(int fd)
{
    const char byte = 1;
    if (RetryOnEINTR([&] { return write(fd, &byte, 1); }) != 1)
        _exit(120);
}

// Calls the function data points to, at the moment a seam's operation is
// asked for.
void CallAtTheMoment(void* data)
{
    (*static_cast<std::function<void()>*>(data))();
}

// On exFAT a record comes to info/ by a rename, and a stopped move's journal
// then names it by its name alone. A move D of Apps/App into the Trash at
// the top of the mount, once its own clearing is done, as it is about to
// lock the Trash folder: meanwhile a move A of App is stopped after its
// record took App.trashinfo and before its item, and a move of second is
// stopped as its clearing removes A's journal, once it removed that stray
// record. D's record then takes App.trashinfo, and while D's item is on its
// way, the clearing of a move of third (in another process, which then
// waits for D's lock) takes A's run folder: D's record is not taken for
// A's, and D arrives listed once. The same where another hand removed A's
// record before that clearing.
TEST_F(FileTrashTest, OnExFATAMovesRecordAtTheNameOfAStrayOneRemovedStaysWhileItsItemIsOnItsWay)
{
    for (const bool byHand : {false, true}) {
        SCOPED_TRACE(byHand ? "A's record removed by another hand" : "A's record removed by the clearing");
        const std::string mount = byHand ? "exfat-hand" : "exfat";
        test::StFuseImage exfat(fTemp.Path(), mount, test::StFuseImage::Kind::kExfat);
        if (!exfat.IsMounted())
            GTEST_SKIP() << "no exFAT FUSE mount here: " << exfat.WhyNot();
        const std::string trash = mount + "/.Trash-" + kUid;
        for (const std::string& folder : {trash, trash + "/files", trash + "/info", mount + "/Apps"})
            ASSERT_TRUE(fTemp.MakeFolder(folder));
        for (const char* item : {"App", "Apps/App", "second", "third"})
            ASSERT_TRUE(fTemp.WriteFile(mount + "/" + item, item));

        // A and the clearing that removes A's record, between D's clearing and
        // D's record.
        std::vector<std::string> beforeA, afterA;
        bool strayRemoved = false;
        // The clearing of third's move, as D's item is about to arrive.
        bool recordBefore = false, recordAfter = false;
        int thirdErr = -1;
        pid_t third = -1;
        bool thirdWaited = false;
        std::function<void()> whileDsItemIsOnItsWay = [&] {
            recordBefore = fTemp.ItemExists(trash + "/info/App.trashinfo") && !fTemp.ItemExists(trash + "/files/App");
            int waits[2];
            ASSERT_EQ(0, pipe2(waits, O_CLOEXEC));
            third = fork();
            if (third == 0) {
                // D's descriptors go (its lock of the Trash folder among
                // them, which a forked child shares until it closes it).
                close_range(3, waits[1] - 1, 0);
                close_range(waits[1] + 1, ~0U, 0);
                gWatch.folderLockBusy = [&] { Tell(waits[1]); };
                _exit(MoveItemToTrash(fTemp.Path(mount + "/third").c_str()));
            }
            close(waits[1]);
            thirdWaited = HeardFrom(waits[0]);
            close(waits[0]);
            recordAfter = fTemp.ItemExists(trash + "/info/App.trashinfo");
        };
        std::function<void()> beforeDsRecord = [&] {
            beforeA = WorkFolders(trash);
            // The move in, its record's rename into info/, then its item's.
            ASSERT_NO_FATAL_FAILURE(MoveStoppedAtRename(mount + "/App", 3));
            afterA = WorkFolders(trash);
            ASSERT_EQ(std::vector<std::string>{"App.trashinfo"}, fTemp.List(trash + "/info"));
            if (byHand) {
                ASSERT_EQ(0, unlink(fTemp.Path(trash + "/info/App.trashinfo").c_str()));
            }
            // Second's clearing beside it takes A's run folder there first
            // (A's item back at its path), then, in the Trash folder, A's
            // marks: stopped as it removes their journal.
            ASSERT_NO_FATAL_FAILURE(MoveStoppedAt(mount + "/second", FaultOperation::kJournalRemove, 2));
            strayRemoved = fTemp.List(trash + "/info").empty();
            // D's record's rename into info/, then its item's.
            FaultSeam::ArmCall(FaultOperation::kRename, 2, &CallAtTheMoment, &whileDsItemIsOnItsWay);
        };
        // D's lock of the Trash folder, after its clearing there.
        gWatch.lockingFolder = beforeDsRecord;
        std::string trashed, words;
        ASSERT_EQ(0, MoveItemToTrash(fTemp.Path(mount + "/Apps/App").c_str(), &trashed, &words)) << words;
        int thirdStatus = 0;
        ASSERT_EQ(third, waitpid(third, &thirdStatus, 0));
        if (WIFEXITED(thirdStatus))
            thirdErr = WEXITSTATUS(thirdStatus);

        ASSERT_EQ(1u, beforeA.size()) << "D's run folder in the Trash folder is not there alone";
        ASSERT_EQ(2u, afterA.size()) << "A left no run folder in the Trash folder";
        const std::string stopped = afterA[0] == beforeA[0] ? afterA[1] : afterA[0];
        ASSERT_TRUE(strayRemoved) << "the clearing left A's record";
        ASSERT_TRUE(recordBefore) << "D's record was not in info/ before its item";
        ASSERT_EQ(0, thirdErr);
        EXPECT_TRUE(thirdWaited) << "third's move did not wait for D's lock";
        EXPECT_FALSE(fTemp.ItemExists(trash + "/" + stopped)) << "third's clearing did not take A's run folder";

        EXPECT_TRUE(recordAfter) << "third's clearing removed D's record";
        EXPECT_EQ(fTemp.Path(trash + "/files/App"), trashed);
        EXPECT_EQ("Apps/App", fTemp.ReadFile(trash + "/files/App"));
        EXPECT_EQ((std::vector<std::string>{"App", "third"}), fTemp.List(trash + "/files"));
        EXPECT_EQ((std::vector<std::string>{"App.trashinfo", "third.trashinfo"}), fTemp.List(trash + "/info"));
        std::vector<std::string> listed = Listed();
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ((std::vector<std::string>{fTemp.Path(mount + "/Apps/App"), fTemp.Path(mount + "/third")}), listed);
        EXPECT_EQ(std::vector<std::string>{}, WorkFolders(trash));
    }
}

// Two moves of one name into the Trash at the top of an exFAT mount at
// once, where the records and items take their names by a look and a plain
// rename (no rename that never replaces, no links there): A/doc's move is
// held between its look at info/doc.trashinfo and its rename there, while
// B/doc's move runs in another process until it ends, or finds the Trash
// locked. Each item arrives with its own record, and trash-list lists both
// at their paths.
TEST_F(FileTrashTest, OnExFATTwoMovesOfOneNameAtOnceEachKeepTheirOwnRecord)
{
    test::StFuseImage exfat(fTemp.Path(), "exfat", test::StFuseImage::Kind::kExfat);
    if (!exfat.IsMounted())
        GTEST_SKIP() << "no exFAT FUSE mount here: " << exfat.WhyNot();
    const std::string trash = "exfat/.Trash-" + kUid;
    for (const char* folder : {"exfat/A", "exfat/B"})
        ASSERT_TRUE(fTemp.MakeFolder(folder));
    ASSERT_TRUE(fTemp.WriteFile("exfat/A/doc", "A"));
    ASSERT_TRUE(fTemp.WriteFile("exfat/B/doc", "B"));

    int atRename[2], go[2];
    ASSERT_EQ(0, pipe2(atRename, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(go, O_CLOEXEC));
    const pid_t a = fork();
    if (a == 0) {
        gWatch.renamedTo = "doc.trashinfo";
        gWatch.renaming = [&] {
            Tell(atRename[1]);
            HeardFrom(go[0]);
        };
        _exit(MoveItemToTrash(fTemp.Path("exfat/A/doc").c_str()));
    }
    close(atRename[1]);
    close(go[0]);
    const bool aHeld = HeardFrom(atRename[0]);
    close(atRename[0]);

    int waits[2];
    ASSERT_EQ(0, pipe2(waits, O_CLOEXEC));
    pid_t b = -1;
    if (aHeld) {
        b = fork();
        if (b == 0) {
            gWatch.folderLockBusy = [&] { Tell(waits[1]); };
            _exit(MoveItemToTrash(fTemp.Path("exfat/B/doc").c_str()));
        }
    }
    close(waits[1]);
    // B's move ended, or waits for A's.
    const bool bWaited = b > 0 && HeardFrom(waits[0]);
    close(waits[0]);
    Tell(go[1]);
    close(go[1]);
    int aStatus = 0, bStatus = 0;
    ASSERT_EQ(a, waitpid(a, &aStatus, 0));
    ASSERT_TRUE(aHeld) << "A's record took no plain rename to doc.trashinfo: " << aStatus;
    ASSERT_EQ(b, waitpid(b, &bStatus, 0));
    EXPECT_TRUE(WIFEXITED(aStatus) && WEXITSTATUS(aStatus) == 0) << aStatus;
    EXPECT_TRUE(WIFEXITED(bStatus) && WEXITSTATUS(bStatus) == 0) << bStatus;
    EXPECT_TRUE(bWaited) << "B's move did not wait for A's";

    EXPECT_EQ((std::vector<std::string>{"doc", "doc.2"}), fTemp.List(trash + "/files"));
    EXPECT_EQ((std::vector<std::string>{"doc.2.trashinfo", "doc.trashinfo"}), fTemp.List(trash + "/info"));
    for (const std::string& item : fTemp.List(trash + "/files")) {
        const std::string content = fTemp.ReadFile(trash + "/files/" + item);
        EXPECT_EQ(content + "/doc", RecordedPath(fTemp.ReadFile(trash + "/info/" + item + ".trashinfo"))) << item;
    }
    std::vector<std::string> listed = Listed();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ((std::vector<std::string>{fTemp.Path("exfat/A/doc"), fTemp.Path("exfat/B/doc")}), listed);
    EXPECT_EQ(std::vector<std::string>{}, WorkFolders(trash));
}

// Where the Trash folder's lock cannot be had (the kernel has no lock to
// give: ENOLCK), a move that would need it (exFAT: no rename that never
// replaces, no links) fails, saying why, and leaves the item at its path
// and nothing in the Trash; where names are taken never replacing
// (tmpfs), the move goes on without it.
TEST_F(FileTrashTest, AMoveThatCannotLockTheTrashNeverTakesANameByAPlainRename)
{
    test::StFuseImage exfat(fTemp.Path(), "exfat", test::StFuseImage::Kind::kExfat);
    if (!exfat.IsMounted())
        GTEST_SKIP() << "no exFAT FUSE mount here: " << exfat.WhyNot();
    const struct Case {
        const char* what;
        std::string item;   // below the test folder
        std::string trash;  // below the test folder
        int err;
    } cases[] = {
        {"exFAT", "exfat/doc", "exfat/.Trash-" + kUid, ENOLCK},
        {"the home Trash's mount", "doc", "data/Trash", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(fTemp.WriteFile(c.item, c.what));
        FaultSeam::ArmAlways(FaultOperation::kLock, ENOLCK);
        std::string words;
        EXPECT_EQ(c.err, MoveItemToTrash(fTemp.Path(c.item).c_str(), nullptr, &words)) << words;
        FaultSeam::DisarmAll();
        EXPECT_EQ(c.err == 0 ? std::vector<std::string>{"doc"} : std::vector<std::string>{},
                  fTemp.List(c.trash + "/files"));
        EXPECT_EQ(c.err == 0 ? std::vector<std::string>{"doc.trashinfo"} : std::vector<std::string>{},
                  fTemp.List(c.trash + "/info"));
        EXPECT_EQ(c.err != 0, fTemp.ItemExists(c.item));
        if (c.err != 0) {
            EXPECT_NE(std::string::npos, words.find("its lock cannot be had")) << words;
        }
        EXPECT_EQ(std::vector<std::string>{}, WorkFolders(c.trash));
    }
}

// A Trash folder whose lock another holds and never lets go: a move into it
// waits a bounded time, then fails saying so, the item at its path.
TEST_F(FileTrashTest, AMoveIntoATrashLockedForeverFailsAfterItsWait)
{
    for (const char* folder : {"data/Trash", "data/Trash/files", "data/Trash/info"})
        ASSERT_TRUE(fTemp.MakeFolder(folder));
    ASSERT_TRUE(fTemp.WriteFile("doc", "doc"));
    StFileDescriptor holder(open(fTemp.Path("data/Trash").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(holder.IsValid());
    ASSERT_EQ(0, flock(holder.Get(), LOCK_EX | LOCK_NB));
    std::string words;
    EXPECT_EQ(EBUSY, MoveItemToTrash(fTemp.Path("doc").c_str(), nullptr, &words)) << words;
    EXPECT_NE(std::string::npos, words.find("held by another move")) << words;
    EXPECT_EQ("doc", fTemp.ReadFile("doc"));
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List("data/Trash/files"));
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List("data/Trash/info"));
    EXPECT_EQ(std::vector<std::string>{}, WorkFolders("data/Trash"));
    EXPECT_EQ(std::vector<std::string>{}, WorkFolders(""));
}

// A run folder planted in the Trash folder whose journal names one record,
// a.trashinfo, in thousands of built lines: the next move's clearing looks
// at that name a few times, not once a line, and still removes the record
// a stopped move brought there without its item: one whose mark is still
// inside (a link of it in info/: the first line names its identity), or
// one whose mark left by a rename (the last line names it).
TEST_F(FileTrashTest, AJournalOfManyLinesOfOneRecordIsJudgedOnceForIt)
{
    constexpr int kLines = 2000;
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    for (const bool inside : {true, false}) {
        SCOPED_TRACE(inside ? "the mark inside" : "the mark renamed into info/");
        TempFolder::RemoveTree(fTemp.Path("data/Trash"));
        for (const char* folder : {"data/Trash", "data/Trash/files", "data/Trash/info"})
            ASSERT_TRUE(fTemp.MakeFolder(folder));
        const std::string run = "data/Trash/" + RandomItemName(kRunFolderPrefix);
        ASSERT_TRUE(fTemp.MakeFolder(run, 0700));
        const std::string record = "data/Trash/info/a.trashinfo";
        ASSERT_TRUE(fTemp.WriteFile(record, "[Trash Info]\nPath=/a\nDeletionDate=2026-01-01T00:00:00\n", 0600));
        if (inside) {
            ASSERT_EQ(0, link(fTemp.Path(record).c_str(), fTemp.Path(run + "/a.trashinfo").c_str()));
        }
        StFileDescriptor info(open(fTemp.Path("data/Trash/info").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ItemIdentity mark, other;
        ASSERT_EQ(0, IdentityAt(info.Get(), "a.trashinfo", mark));
        other = mark;
        std::string lines = JournalLineText({JournalAct::kTarget, "a", {}, false, 0}) +
                            JournalLineText({JournalAct::kUser, {}, {}, false, 0, getuid()}) +
                            JournalLineText({JournalAct::kWork, kTrashWork, {}, false, 0});
        for (int i = 0; i < kLines; ++i) {
            const bool named = inside ? i == 0 : i == kLines - 1;
            other.inode = mark.inode + 1 + static_cast<ino_t>(i);
            lines += JournalLineText({JournalAct::kBuilt, "a.trashinfo", named ? mark : other, false, 0});
        }
        ASSERT_TRUE(fTemp.WriteFile(run + "/" + kJournalName, lines, 0600));
        ASSERT_TRUE(fTemp.WriteFile("Apps/b", "b"));

        gWatch.looked = "a.trashinfo";
        gWatch.looks = 0;
        std::string words;
        ASSERT_EQ(0, MoveItemToTrash(fTemp.Path("Apps/b").c_str(), nullptr, &words)) << words;
        const long looks = gWatch.looks;
        gWatch.looked.clear();
        EXPECT_LT(looks, 20) << "looks at a.trashinfo for " << kLines << " lines naming it";
        EXPECT_EQ(std::vector<std::string>{"b.trashinfo"}, fTemp.List("data/Trash/info"));
        EXPECT_EQ(std::vector<std::string>{"b"}, fTemp.List("data/Trash/files"));
        EXPECT_EQ(std::vector<std::string>{}, WorkFolders("data/Trash"));
    }
}

// A copy, and a Trash move, each take a folder's lock for their clearing of
// stopped runs there. Killed (strace) as it lets the lock go, after its own
// run folder went, each leaves the lock's file and no run folder beside it:
// the next copy, or move, takes the lock over and removes its file, and
// nothing is left beside.
TEST_F(FileTrashTest, TheLockFileAClearingKilledAtItsReleaseLeftGoesWithTheNextOne)
{
    const std::string strace = "strace";
    if (RunTool({strace, "-qq", "-o", "/dev/null", "true"}).status != 0)
        GTEST_SKIP() << "strace is not installed, or cannot trace here";
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    ASSERT_TRUE(fTemp.MakeFolder("Source"));
    ASSERT_TRUE(fTemp.WriteFile("Source/file", "copied"));
    const std::string lockFile = StFolderLock::kLockFileName;
    const struct Case {
        const char* what;
        std::string folder;  // where the lock's file is left
        std::function<bool()> prepare;
        std::function<void()> work;
    } cases[] = {
        {"a copy, its clearing's own run folder gone", "Apps",
         [&] {
             TempFolder::RemoveTree(fTemp.Path("Apps/Copy"));
             return PlantStoppedRunFolder(fTemp, "Apps", "", "making");
         },
         [&] {
             FolderCopyOptions replace;
             replace.replace = true;
             CopyFolderInto(fTemp.Path("Source").c_str(), fTemp.Path("Apps").c_str(), "Copy", replace);
         }},
        {"a Trash move, clearing the home Trash after a stopped move of its item", "data/Trash",
         [&] {
             TempFolder::RemoveTree(fTemp.Path("data/Trash"));
             const std::string move = JournalLineText({JournalAct::kTarget, "doc", {}, false, 0}) +
                                      JournalLineText({JournalAct::kWork, kTrashWork, {}, false, 0});
             return fTemp.MakeFolder("data/Trash", 0700) && fTemp.WriteFile("Apps/doc", "doc") &&
                    PlantStoppedRunFolder(fTemp, "Apps", move) && PlantStoppedRunFolder(fTemp, "data/Trash", move);
         },
         [&] { MoveItemToTrash(fTemp.Path("Apps/doc").c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The unlinkat of the lock's file that comes last, read from a whole
        // run.
        ASSERT_TRUE(c.prepare());
        const int probe = RunTraced(strace, c.work, {"-e", "trace=unlinkat"});
        ASSERT_TRUE(WIFEXITED(probe) && WEXITSTATUS(probe) == 0) << probe;
        int nth = 0, release = 0;
        for (const TracedCall& call : ReadTrace(fTemp.ReadFile("trace"))) {
            if (call.name != "unlinkat")
                continue;
            ++nth;
            if (call.args.find(lockFile) != std::string::npos)
                release = nth;
        }
        ASSERT_NE(0, release) << "no lock was let go";

        ASSERT_TRUE(c.prepare());
        const int status = RunTraced(strace, c.work,
                                     {"-e", "trace=unlinkat", "-e", "inject=unlinkat:signal=KILL:when=" + std::to_string(release)});
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        ASSERT_TRUE(fTemp.ItemExists(c.folder + "/" + lockFile));
        EXPECT_EQ(std::vector<std::string>{}, WorkFolders(c.folder));

        c.work();
        EXPECT_FALSE(fTemp.ItemExists(c.folder + "/" + lockFile));
        EXPECT_EQ(std::vector<std::string>{}, WorkFolders(c.folder));
        EXPECT_EQ(std::vector<std::string>{}, WorkFolders("Apps"));
    }
    EXPECT_EQ("copied", fTemp.ReadFile("Apps/Copy/file"));
}

// Where no Trash can take the item it stays, and the words name each Trash
// folder that could not be used and what is wrong with it.
TEST_F(FileTrashTest, WhenNoTrashCanTakeAnItemTheWordsSayWhatIsWrongWithEachTrash)
{
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    const auto nobody = NobodyUser();
    const std::string top = fTemp.Path("Other/.Trash-" + kUid), shared = fTemp.Path("Other/.Trash/" + kUid);
    ASSERT_TRUE(fTemp.WriteFile("data/Trash", "not a folder"));
    const std::string home = "The home Trash '" + fTemp.Path("data/Trash") + "' cannot be used: '" +
                             fTemp.Path("data/Trash/files") + "': Not a directory.";
    struct Case {
        const char* what;
        std::function<bool()> make;
        std::string words;
    } cases[] = {
        {"a link", [&] { return fTemp.MakeLink("Other/.Trash-" + kUid, "/tmp"); },
         "The Trash folder '" + top + "' is a symbolic link. " + home},
        {"a file", [&] { return fTemp.WriteFile("Other/.Trash-" + kUid, ""); },
         "The Trash folder '" + top + "' is not a folder. " + home},
        {"another user's folder",
         [&] {
             return fTemp.MakeFolder("Other/.Trash-" + kUid, 0700) &&
                    chown(top.c_str(), nobody.uid, nobody.gid) == 0;
         },
         "The Trash folder '" + top + "' belongs to another user (user id " + std::to_string(nobody.uid) + "). " + home},
        {"an info/ that is a file",
         [&] {
             return fTemp.MakeFolder("Other/.Trash-" + kUid, 0700) &&
                    fTemp.WriteFile("Other/.Trash-" + kUid + "/info", "");
         },
         "The Trash folder '" + top + "/info' is not a folder. " + home},
        {"an administrator's Trash whose user folder is a link, and a link",
         [&] {
             return fTemp.MakeFolder("Other/.Trash", 01777) && fTemp.MakeLink("Other/.Trash/" + kUid, "/tmp") &&
                    fTemp.MakeLink("Other/.Trash-" + kUid, "/tmp");
         },
         "The Trash folder '" + shared + "' is a symbolic link. The Trash folder '" + top + "' is a symbolic link. " +
             home},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : fTemp.List("Other"))
            TempFolder::RemoveTree(fTemp.Path("Other/" + name));
        ASSERT_TRUE(c.make());
        MakeBundle("Other/App.app");
        std::string words;
        EXPECT_EQ(ENOTSUP, MoveItemToTrash(fTemp.Path("Other/App.app").c_str(), nullptr, &words));
        EXPECT_EQ(c.words, words);
        EXPECT_EQ("Other/App.app", fTemp.ReadFile("Other/App.app/Contents/content #1 %.txt"));
    }
    // Without any home Trash at all.
    fDataHome.reset();
    StEnvironmentVariable noData("XDG_DATA_HOME", "relative");
    StEnvironmentVariable noHome("HOME", "");
    std::string words;
    EXPECT_EQ(ENOTSUP, MoveItemToTrash(fTemp.Path("Other/App.app").c_str(), nullptr, &words));
    EXPECT_EQ("The Trash folder '" + shared + "' is a symbolic link. The Trash folder '" + top +
                  "' is a symbolic link. No home Trash is known: neither XDG_DATA_HOME nor "
              "HOME names a folder.",
              words);
}

// An item held in a run folder goes to the Trash of that folder's mount
// under the path given for it (its own name there is a private one): by a
// rename where the home Trash shares the mount; into the Trash at the top
// of another file system's mount, recorded below that top; by a copy into
// the home Trash where the mount has no Trash of this user, and where the
// folder lies on a bind mount of the home Trash's own file system (a mount
// of its own, which a rename cannot leave: no Trash is made at its top).
// An item of another identity than the one expected stays where it is.
TEST_F(FileTrashTest, AnItemHeldInAPrivateFolderGoesToTheTrashUnderThePathShown)
{
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    ASSERT_TRUE(fTemp.WriteFile("Other/.Trash-" + kUid, "not a Trash"));
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    StBindMount bind(fTemp.Path("Apps"), fTemp.Path("AppsBind"));
    if (!bind.IsMounted())
        GTEST_SKIP() << "a bind mount cannot be made here: " << std::strerror(bind.GetError());
    StTmpfs mount(fTemp.Path("Mount"));
    ASSERT_TRUE(mount.IsMounted());
    MakeBundle("Reference.app");
    const struct Case {
        const char* folder;
        std::string trash;     // the Trash that takes it
        std::string recorded;  // its record's path; empty: the path shown
    } cases[] = {
        {"Apps", "data/Trash", ""},
        {"Mount", "Mount/.Trash-" + kUid, "App_old0001.app"},
        {"Other", "data/Trash", ""},
        {"AppsBind", "data/Trash", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        StFileDescriptor parent(open(fTemp.Path(c.folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(parent.IsValid());
        StRunFolder held;
        ASSERT_EQ(0, held.Make(parent.Get(), "App.app"));
        const std::string inside = std::string(c.folder) + "/" + held.Name() + "/held";
        ASSERT_EQ(0, RunTool({"cp", "-a", fTemp.Path("Reference.app"), fTemp.Path(inside)}).status);
        ItemIdentity identity, another;
        ASSERT_EQ(0, IdentityAt(held.Get(), "held", identity));
        another = identity;
        another.inode += 1;
        const std::string shown = fTemp.Path(std::string(c.folder) + "/App_old0001.app");

        std::string trashed, words;
        EXPECT_EQ(ESTALE, MoveItemToTrashAt(held.Get(), "held", shown.c_str(), &another, &trashed, &words));
        EXPECT_TRUE(SameTrees(fTemp.Path("Reference.app"), fTemp.Path(inside)));
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List(c.trash + "/files"));

        ASSERT_EQ(0, MoveItemToTrashAt(held.Get(), "held", shown.c_str(), &identity, &trashed, &words)) << words;
        EXPECT_EQ(fTemp.Path(c.trash + "/files/App_old0001.app"), trashed);
        EXPECT_TRUE(SameTrees(fTemp.Path("Reference.app"), trashed));
        EXPECT_EQ(c.recorded.empty() ? shown : c.recorded,
                  RecordedPath(fTemp.ReadFile(c.trash + "/info/App_old0001.app.trashinfo")));
        if (c.recorded.empty()) {
            EXPECT_EQ(std::vector<std::string>{shown}, Listed());
        }
        // Nothing is left in the run folder, nor hidden in the Trash.
        EXPECT_EQ(0, held.Remove());
        EXPECT_EQ((std::vector<std::string>{"files", "info"}), fTemp.List(c.trash));
        TempFolder::RemoveTree(fTemp.Path(c.trash));
    }
}

// An item on the home Trash's own file system goes into the home Trash, by
// a copy where no rename can take it there: after the system refused the
// rename as one across mounts (EXDEV) although both lie on one mount, and
// from a bind mount of that file system (a mount of its own). No Trash is
// made at the top of its mount, where nobody would look for it, and the
// path the move gives back names the Trash that took it.
TEST_F(FileTrashTest, AnItemOfTheHomeTrashsFileSystemGoesIntoTheHomeTrashWhenNoRenameCanTakeItThere)
{
    StTmpfs disk(fTemp.Path("Disk"));
    if (!disk.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(disk.GetError());
    ASSERT_TRUE(fTemp.MakeFolder("Disk/data"));
    ASSERT_TRUE(fTemp.MakeFolder("Disk/Apps"));
    fDataHome.reset();
    fDataHome = std::make_unique<StEnvironmentVariable>("XDG_DATA_HOME", fTemp.Path("Disk/data"));
    StBindMount bind(fTemp.Path("Disk/Apps"), fTemp.Path("Disk/AppsBind"));
    if (!bind.IsMounted())
        GTEST_SKIP() << "a bind mount cannot be made here: " << std::strerror(bind.GetError());
    MakeBundle("Reference.app");
    const struct Case {
        const char* item;
        int exdev;  // the rename (from the first) the seam refuses as across mounts; 0: none
    } cases[] = {
        // The first rename takes the item into its run folder.
        {"Disk/Apps/App.app", 2},
        {"Disk/AppsBind/Tool.app", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        const std::string name = std::string(c.item).substr(std::string(c.item).find_last_of('/') + 1);
        ASSERT_EQ(0, RunTool({"cp", "-a", fTemp.Path("Reference.app"), fTemp.Path(c.item)}).status);
        if (c.exdev != 0)
            FaultSeam::Arm(FaultOperation::kRename, c.exdev, EXDEV);
        std::string trashed, words;
        ASSERT_EQ(0, MoveItemToTrash(fTemp.Path(c.item).c_str(), &trashed, &words)) << words;
        FaultSeam::DisarmAll();
        EXPECT_EQ(fTemp.Path("Disk/data/Trash/files/" + name), trashed);
        EXPECT_TRUE(SameTrees(fTemp.Path("Reference.app"), trashed));
        EXPECT_FALSE(fTemp.ItemExists(c.item));
        EXPECT_EQ((std::vector<std::string>{"Apps", "AppsBind", "data"}), fTemp.List("Disk"));
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("Disk/Apps"));
        EXPECT_EQ(std::vector<std::string>{fTemp.Path(c.item)}, TrashList(fTemp.Path("Disk/data"), fTemp.Path(c.item)));
    }
}

// MoveItemToTrashAt on a folder others may change, where another item is
// put at the item's name once the item was looked at, and, in one case,
// the item put back once its copy began: what goes to the Trash is a copy
// of the item opened, the item is removed only while it stands at its name,
// and the other item is neither copied nor removed.
TEST_F(FileTrashTest, ACopyIntoTheHomeTrashIsMadeOfTheItemOpenedWhateverStandsAtItsName)
{
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    ASSERT_TRUE(fTemp.WriteFile("Other/.Trash-" + kUid, "not a Trash"));
    MakeBundle("Reference.app");
    MakeBundle("Theirs.app");
    struct Swapping {
        const TempFolder* temp;
        int in = 0, back = 0;
    };
    const struct Case {
        const char* what;
        bool putBack;
    } cases[] = {{"the item back at its name", true}, {"the other item left at its name", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder::RemoveTree(fTemp.Path("data/Trash"));
        for (const char* name : {"App.app", "Moved.app", "store"})
            TempFolder::RemoveTree(fTemp.Path(std::string("Other/") + name));
        ASSERT_EQ(0, RunTool({"cp", "-a", fTemp.Path("Reference.app"), fTemp.Path("Other/App.app")}).status);
        ASSERT_TRUE(fTemp.MakeFolder("Other/store"));
        ASSERT_EQ(0, RunTool({"cp", "-a", fTemp.Path("Theirs.app"), fTemp.Path("Other/store/Other.app")}).status);
        StFileDescriptor folder(open(fTemp.Path("Other").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder.IsValid());

        Swapping swapping{&fTemp};
        // Once the item was opened: the work folder of the copy is made.
        FaultSeam::ArmCall(
            FaultOperation::kCreate, 1,
            [](void* data) {
                auto* s = static_cast<Swapping*>(data);
                s->in += rename(s->temp->Path("Other/App.app").c_str(), s->temp->Path("Other/Moved.app").c_str()) == 0 &&
                         rename(s->temp->Path("Other/store/Other.app").c_str(),
                                s->temp->Path("Other/App.app").c_str()) == 0;
            },
            &swapping);
        if (c.putBack) {
            FaultSeam::ArmCall(
                FaultOperation::kCopy, 1,
                [](void* data) {
                    auto* s = static_cast<Swapping*>(data);
                    s->back += rename(s->temp->Path("Other/App.app").c_str(),
                                      s->temp->Path("Other/store/Other.app").c_str()) == 0 &&
                               rename(s->temp->Path("Other/Moved.app").c_str(), s->temp->Path("Other/App.app").c_str()) ==
                                   0;
                },
                &swapping);
        }
        const std::string shown = fTemp.Path("Other/App.app");
        std::string trashed, words;
        const int err = MoveItemToTrashAt(folder.Get(), "App.app", shown.c_str(), nullptr, &trashed, &words);
        FaultSeam::DisarmAll();
        ASSERT_EQ(1, swapping.in);
        ASSERT_EQ(c.putBack ? 1 : 0, swapping.back);
        if (c.putBack) {
            ASSERT_EQ(0, err) << words;
            EXPECT_EQ(fTemp.Path("data/Trash/files/App.app"), trashed);
            EXPECT_TRUE(SameTrees(fTemp.Path("Reference.app"), trashed));
            EXPECT_FALSE(fTemp.ItemExists("Other/App.app"));
            EXPECT_TRUE(SameTrees(fTemp.Path("Theirs.app"), fTemp.Path("Other/store/Other.app")));
        } else {
            EXPECT_EQ(ECANCELED, err);
            EXPECT_NE(std::string::npos,
                      words.find("'" + shown + "' was replaced by another item while it was copied into the Trash: " +
                                 "that item stays and the copy left the Trash again."))
                << words;
            EXPECT_EQ(std::vector<std::string>{}, fTemp.List("data/Trash/files"));
            EXPECT_TRUE(SameTrees(fTemp.Path("Theirs.app"), fTemp.Path("Other/App.app")));
            EXPECT_TRUE(SameTrees(fTemp.Path("Reference.app"), fTemp.Path("Other/Moved.app")));
        }
        EXPECT_EQ((std::vector<std::string>{"files", "info"}), fTemp.List("data/Trash"));
    }
}

// Where no work folder can be made beside the item (a read-only mount), the
// move fails as it always did: with the errno of the item's folder, and
// words for each Trash; the item stays, and no copy is made.
TEST_F(FileTrashTest, AnItemOnAReadOnlyMountStaysWithTheErrorItAlwaysHad)
{
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    MakeBundle("Other/App.app");
    ASSERT_TRUE(other.MakeReadOnly());
    std::string trashed, words;
    EXPECT_EQ(EROFS, MoveItemToTrash(fTemp.Path("Other/App.app").c_str(), &trashed, &words));
    EXPECT_EQ("The Trash folder '" + fTemp.Path("Other/.Trash-" + kUid) +
                  "' cannot be made: Read-only file system. '" + fTemp.Path("Other/App.app") +
                  "' cannot leave its folder: Read-only file system.",
              words);
    EXPECT_EQ("Other/App.app", fTemp.ReadFile("Other/App.app/Contents/content #1 %.txt"));
    EXPECT_EQ(std::vector<std::string>{"App.app"}, fTemp.List("Other"));
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List("data/Trash/files"));
}

// A home Trash of another owner (the superuser's process run with another
// user's HOME) is no Trash of this user's: whoever owns it could take or
// swap what goes there. An item on another mount goes to the Trash at the
// top of its mount, or, where there is none, stays, with words saying why.
TEST_F(FileTrashTest, AHomeTrashOfAnotherOwnerIsNotUsed)
{
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    const UserIds nobody = NobodyUser();
    const std::string topTrash = "Other/.Trash-" + kUid;
    for (const char* foreign : {"data/Trash", "data/Trash/files", "data/Trash/info"}) {
        SCOPED_TRACE(foreign);
        TempFolder::RemoveTree(fTemp.Path("data/Trash"));
        for (const char* folder : {"data/Trash", "data/Trash/files", "data/Trash/info"})
            ASSERT_TRUE(fTemp.MakeFolder(folder, 0700));
        ASSERT_EQ(0, chown(fTemp.Path(foreign).c_str(), nobody.uid, nobody.gid));
        ASSERT_TRUE(fTemp.WriteFile(topTrash, "not a Trash"));
        ASSERT_TRUE(fTemp.WriteFile("Other/doc", "doc"));

        std::string trashed, words;
        EXPECT_EQ(ENOTSUP, MoveItemToTrash(fTemp.Path("Other/doc").c_str(), &trashed, &words));
        EXPECT_EQ("The Trash folder '" + fTemp.Path(topTrash) + "' is not a folder. The home Trash '" +
                      fTemp.Path("data/Trash") + "' cannot be used: '" + fTemp.Path(foreign) +
                      "' belongs to another user (user id " + std::to_string(nobody.uid) + ").",
                  words);
        EXPECT_EQ("doc", fTemp.ReadFile("Other/doc"));
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("data/Trash/files"));
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("data/Trash/info"));

        ASSERT_EQ(0, unlink(fTemp.Path(topTrash).c_str()));
        ASSERT_EQ(0, MoveItemToTrash(fTemp.Path("Other/doc").c_str(), &trashed, &words)) << words;
        EXPECT_EQ(fTemp.Path(topTrash + "/files/doc"), trashed);
        EXPECT_EQ(std::vector<std::string>{}, fTemp.List("data/Trash/files"));
        TempFolder::RemoveTree(fTemp.Path(topTrash));
    }
    // Nor is anything made in another user's tree that holds no Trash yet.
    TempFolder::RemoveTree(fTemp.Path("data/Trash"));
    ASSERT_EQ(0, chown(fTemp.Path("data").c_str(), nobody.uid, nobody.gid));
    ASSERT_TRUE(fTemp.WriteFile(topTrash, "not a Trash"));
    ASSERT_TRUE(fTemp.WriteFile("Other/doc", "doc"));
    std::string trashed, words;
    EXPECT_EQ(ENOTSUP, MoveItemToTrash(fTemp.Path("Other/doc").c_str(), &trashed, &words));
    EXPECT_NE(std::string::npos, words.find("'" + fTemp.Path("data") + "' belongs to another user")) << words;
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List("data"));
    EXPECT_EQ("doc", fTemp.ReadFile("Other/doc"));
}

}  // namespace
}  // namespace bkit::test

namespace bkit::test {
namespace {

// The system refusing renames into the Trash of an item's own mount as
// across mounts (EXDEV), where both lie on one mount: the words say that
// mount, never that the Trash lies on another. An item taken by the copy
// road on request goes into the home Trash whole, and leaves its folder.
TEST_F(FileTrashTest, TheWordsForARenameRefusedAcrossMountsNameTheMountsAsTheyAre)
{
    StTmpfs other(fTemp.Path("Other"));
    if (!other.IsMounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(other.GetError());
    MakeBundle("Other/App.app");
    // The move into the item's work folder first, then the rename into the
    // mount's Trash and the copy's into the home Trash.
    FaultSeam::Arm(FaultOperation::kRename, 2, EXDEV, 2);
    std::string words;
    EXPECT_EQ(EXDEV, MoveItemToTrash(fTemp.Path("Other/App.app").c_str(), nullptr, &words));
    FaultSeam::DisarmAll();
    EXPECT_EQ(0u, words.find("'" + fTemp.Path("Other/App.app") + "' could not be renamed into the Trash folder '" +
                             fTemp.Path("Other/.Trash-" + kUid) +
                             "' (Invalid cross-device link), though both lie on the mount '" + fTemp.Path("Other") +
                             "'."))
        << words;
    EXPECT_EQ(std::string::npos, words.find("another")) << words;
    EXPECT_EQ("Other/App.app", fTemp.ReadFile("Other/App.app/Contents/content #1 %.txt"));

    // The copy road, asked for, where the home Trash shares the mount.
    ASSERT_TRUE(fTemp.MakeFolder("Apps"));
    MakeBundle("Apps/App.app");
    StFileDescriptor apps(open(fTemp.Path("Apps").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(apps.IsValid());
    std::string trashed;
    ASSERT_EQ(0, MoveItemToTrashAt(apps.Get(), "App.app", fTemp.Path("Apps/App_old0001.app").c_str(), nullptr,
                                   &trashed, &words, TrashRoad::kCopy))
        << words;
    EXPECT_EQ(fTemp.Path("data/Trash/files/App_old0001.app"), trashed);
    EXPECT_FALSE(fTemp.ItemExists("Apps/App.app"));
    EXPECT_EQ(std::vector<std::string>{}, fTemp.List("Apps"));
    EXPECT_EQ("Apps/App.app", fTemp.ReadFile("data/Trash/files/App_old0001.app/Contents/content #1 %.txt"));
}

}  // namespace
}  // namespace bkit::test
