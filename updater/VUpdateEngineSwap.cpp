// VUpdateEngineSwap.cpp - waiting for the caller, the bundle swap with its roll-back, the restart, file helpers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "basekit/files/VFile.h"
#include "basekit/files/VFileError.h"
#include "basekit/files/VFolder.h"
#include "basekit/files/mac/XMacFile.h"
#include "basekit/platform/FileOps.h"
#include "basekit/platform/FileSync.h"
#include "basekit/platform/FolderLock.h"
#include "basekit/platform/FolderOps.h"
#include "basekit/platform/LeftoverRecord.h"
#include "basekit/platform/PosixError.h"
#include "basekit/process/VProcess.h"
#include "basekit/process/VProcessLauncher.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/runtime/VSystem.h"
#include "basekit/runtime/VTask.h"
#include "basekit/text/PathBytes.h"
#include "updater/VUpdateEngine.h"
#include "updater/VUpdateEngineFiles.h"

using namespace bkit;

VUpdateEngine::SleepFunction VUpdateEngine::sSleep = nullptr;
VUpdateEngine::ClockFunction VUpdateEngine::sClock = nullptr;

void VUpdateEngine::SetWaitsForTesting(SleepFunction sleep, ClockFunction clock)
{
    sSleep = sleep;
    sClock = clock;
}

void VUpdateEngine::_Sleep(int ms)
{
    if (sSleep != nullptr)
        sSleep(ms);
    else
        VTask::Sleep(ms);
}

uint32_t VUpdateEngine::_Now()
{
    return sClock != nullptr ? sClock() : static_cast<uint32_t>(VSystem::GetCurrentTime());
}

bool VUpdateEngine::_WaitForPidToQuit()
{
    if (fCallerPid < 0) {
        LogInfo("Skipping process wait (negative pid)");
        return true;
    }
    LogInfo("Waiting for process %d to quit", fCallerPid);
    uint32_t start = _Now();
    uint32_t elapsed = 0;
    bool present = true;
    for (;;) {
        elapsed = _Now() - start;  // unsigned: safe across the clock's wrap-around
        if (!present || elapsed > kWaitLimitMs - 1)
            break;
        std::vector<int> ids;
        VSystem::GetProcessList(ids);
        // A listing that failed never counts as the process having gone.
        present = ids.empty() || std::find(ids.begin(), ids.end(), fCallerPid) != ids.end();
        _Sleep(kWaitPollMs);
    }
    if (present && elapsed >= kWaitLimitMs) {
        LogError("Process %d still exists after maximum wait time. Giving up.", fCallerPid);
        _ThrowError(VE_UPDATER_WAIT_FAILED);
        return false;
    }
    _Sleep(kWaitAfterQuitMs);
    LogInfo("Process %d has quit. Proceeding.", fCallerPid);
    return true;
}

bool VUpdateEngine::_ComputeTempFolderPath(const VFilePath& folderPath, VFilePath& outPath, const VString* suffix) const
{
    VString baseName;
    folderPath.GetFolderName(baseName, false);
    bool withSuffix = suffix != nullptr && !suffix->IsNull() && !suffix->IsEmpty();
    for (int n = 1;; ++n) {
        outPath = folderPath;
        VString name(baseName);
        if (withSuffix)
            name.AppendPrintf("_%S%04d", suffix, n);
        else
            name.AppendPrintf("%04d", n);
        outPath.SetFolderName(name, false);
        bool taken = VFolder(outPath).Exists();
        if (!taken || n >= 9999)
            return !taken;
    }
}

namespace {

// Swaps the folders at a and b in one step; a failure is pushed as a rename
// error of the folder at b.
bool ExchangeFolders(const VFilePath& a, const VFilePath& b)
{
    int err = ExchangeItems(XMacFile::PosixPathText(a).c_str(), XMacFile::PosixPathText(b).c_str());
    if (err != 0) {
        VFolder folder(b);
        StThrowError<VFileError> error(&folder, PosixErrorFromErrno(err), VE_CANNOT_RENAME_FOLDER);
    }
    return err == 0;
}

// Asks the disk to keep the folder at path with everything below it (tree),
// or the folder that holds it (after a rename there); a failure is pushed as
// a flush error of that folder.
bool FlushFolder(const VFilePath& path, bool tree)
{
    const std::string text = XMacFile::PosixPathText(path);
    int err = tree ? FlushTree(text.c_str()) : FlushFolderOf(text.c_str());
    if (err != 0) {
        VFilePath failing(path);
        if (!tree)
            failing.ToParent();
        VFolder folder(failing);
        StThrowError<VFileError> error(&folder, PosixErrorFromErrno(err), VE_FILE_CANNOT_FLUSH);
    }
    return err == 0;
}

void ThrowCopyFailed(const VFilePath& upToDate, const VFilePath& install)
{
    StThrowError<> error(VE_UPDATER_COPY_FAILED);
    VString from, to;
    upToDate.GetPath(from);
    install.GetPath(to);
    error->SetString(VString("from"), from);
    error->SetString(VString("to"), to);
}

// The hidden siblings the new bundle can be built under: ".<name>.uptodate",
// then ".<name>.uptodate2" to ".uptodate9" for when the first is taken by the
// up-to-date bundle itself (the source of the copy, never a leftover to
// clear), by a leftover that could not be cleared, or by an item no record
// of this user's runs vouches for, which stays. A name too long for those
// takes 16 hex digits of a hash of it in its place, so that every name whose
// set-aside name fits can be updated.
constexpr int kStagingNames = 9;

VFilePath StagingPath(const VFilePath& install, int n)
{
    VString installName;
    install.GetFolderName(installName, true);
    std::string suffix(".uptodate");
    if (n > 0)
        suffix.append(std::to_string(n + 1));
    const std::string bytes = PathBytesFromText(installName);
    // Appended piece by piece: g++ 12 at -O3 takes "." + a string for an
    // overlapping copy (-Wrestrict).
    std::string staging(".");
    staging.append(bytes.size() + 1 + suffix.size() > NAME_MAX ? NameHashDigits(bytes) : bytes).append(suffix);
    VString stagingName = PathTextFromBytes(staging);
    VFilePath stagingPath(install);
    stagingPath.SetFolderName(stagingName, true);
    return stagingPath;
}

// Where an exchange made of renames keeps the bundle at install while the
// new one takes its place.
VFilePath ExchangeAsidePath(const VFilePath& install)
{
    VString installName;
    install.GetFolderName(installName, true);
    VString asideName = PathTextFromBytes(ExchangeAsideName(PathBytesFromText(installName).c_str()));
    VFilePath asidePath(install);
    asidePath.SetFolderName(asideName, true);
    return asidePath;
}

// Logs that the item at path, which no record of a stopped run of this user
// names, stays where it is, and whose it is.
void LogLeftInPlace(const std::string& path, const char* what)
{
    struct stat st;
    VString shown = PathTextFromBytes(path);
    VString owner = PathTextFromBytes(::lstat(path.c_str(), &st) == 0 ? UserNameOf(st.st_uid) : std::string("?"));
    LogInfo("'%S' (owner: %S) bears the name of %s, but no record of a stopped run of this user names it: it stays",
            &shown, &owner, what);
}

// What a housekeeping context holds is logged and dropped: it stops nothing.
void LogAndDrop(const StErrorContextInstaller& housekeeping)
{
    DumpErrorStack(housekeeping.GetContext(), true);
    housekeeping.Flush();
}

// The kind of item at path, links not followed: 0 when nothing is there.
mode_t ItemKind(const VFilePath& path)
{
    struct stat st;
    return ::lstat(XMacFile::PosixPathText(path).c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// True when the two paths name one folder, or the second lies inside the
// first, once links are followed: a link to the application, or a path
// through one, names the application as surely as its own path does.
bool SameOrInsideOnDisk(const VFilePath& outer, const VFilePath& inner)
{
    const std::string outerText = XMacFile::PosixPathText(outer), innerText = XMacFile::PosixPathText(inner);
    struct stat a, b;
    if (::stat(outerText.c_str(), &a) == 0 && ::stat(innerText.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return true;
    char outerReal[PATH_MAX], innerReal[PATH_MAX];
    if (::realpath(outerText.c_str(), outerReal) == nullptr || ::realpath(innerText.c_str(), innerReal) == nullptr)
        return false;
    const std::string prefix = std::string(outerReal) + (std::string(outerReal) == "/" ? "" : "/");
    return std::string(innerReal).compare(0, prefix.size(), prefix) == 0;
}

// The words for an item that stands at the lock's name and is no file.
struct LockItemKind {
    mode_t kind;
    const char* key;
    const char* text;
};
const LockItemKind kLockItemKinds[] = {
    {S_IFDIR, "LockItemFolder", "a folder"},
    {S_IFLNK, "LockItemLink", "a symbolic link"},
    {S_IFIFO, "LockItemPipe", "a named pipe"},
    {S_IFSOCK, "LockItemSocket", "a socket"},
    {S_IFCHR, "LockItemDevice", "a device"},
    {S_IFBLK, "LockItemDevice", "a device"},
};

const LockItemKind* FindLockItemKind(mode_t kind)
{
    for (const LockItemKind& one : kLockItemKinds) {
        if (one.kind == kind)
            return &one;
    }
    return nullptr;
}

}  // namespace

void VUpdateEngine::_TrashBundle(const VFolder& bundle)
{
    if (bundle.MoveToTrash() == VE_OK)
        return;
    // The Trash's error, with its reason (what is wrong with each Trash, or
    // what a copy into the Trash left behind), stays what the user is told: a
    // deletion that fails as well goes to the log only.
    VError deleted;
    {
        StErrorContextInstaller deletion(true, true);
        deleted = bundle.DeleteForced();
        LogAndDrop(deletion);
    }
    // The Trash's error names a folder that, once deleted, is no more.
    if (deleted == VE_OK)
        ThrowErrorWithPath(VE_UPDATER_OLD_APP_DELETED, bundle.GetPath());
}

bool VUpdateEngine::_MoveLeftoverToTrash(const VFilePath& path, std::string* trashed)
{
    std::string trashWords;
    int err = MoveItemToTrash(XMacFile::PosixPathText(path).c_str(), trashed, &trashWords);
    if (err == 0)
        return true;
    VFolder folder(path);
    VString words = PathTextFromBytes(trashWords);
    const VError native = PosixErrorFromErrno(err);
    _PushRetainedError(
        new VFileError(&folder, VErrorBase::EncodedNativeErrorToVError(native, VE_CANNOT_MOVE_FOLDER_TO_TRASH)),
        native, words);
    return false;
}

bool VUpdateEngine::_TrashLeftover(const VFilePath& path, const VFilePath& outdated, const ItemIdentity* expected)
{
    const std::string text = XMacFile::PosixPathText(path);
    VString shown = PathTextFromBytes(text);
    if (ItemKind(path) == S_IFLNK) {
        // Only the link goes: what it leads to belongs to someone else.
        if (int err = UnlinkItem(text.c_str())) {
            VFile link(path);
            StThrowError<VFileError> error(&link, PosixErrorFromErrno(err), VE_FILE_CANNOT_DELETE);
            return false;
        }
        LogInfo("Removed the link '%S' an earlier run left", &shown);
        return true;
    }
    // Whatever else stands there may hold an application: it goes to the
    // Trash under the old bundle's free name, as any bundle set aside, and
    // is never deleted. What cannot go keeps its name.
    VFilePath freePath;
    VString suffix("old");
    _ComputeTempFolderPath(outdated, freePath, &suffix);
    const std::string freeText = XMacFile::PosixPathText(freePath);
    bool renamed = RenameNoReplace(text.c_str(), freeText.c_str()) == 0;
    // Another item put at the name between the caller's check and the rename
    // took the free name in its place: it goes back, untouched.
    ItemIdentity now;
    if (expected != nullptr &&
        (IdentityAt(AT_FDCWD, renamed ? freeText.c_str() : text.c_str(), now) != 0 || !SameIdentity(now, *expected))) {
        if (renamed)
            RenameNoReplace(freeText.c_str(), text.c_str());
        LogInfo("'%S' is no longer the item its record names, and stays", &shown);
        return false;
    }
    if (_MoveLeftoverToTrash(renamed ? freePath : path)) {
        LogInfo("'%S', left by an earlier run, moved to the Trash", &shown);
        return true;
    }
    if (renamed && RenameNoReplace(freeText.c_str(), text.c_str()) != 0) {
        VString freeShown = PathTextFromBytes(freeText);
        LogError("'%S', left by an earlier run, cannot go to the Trash and stays as '%S'", &shown, &freeShown);
    } else {
        LogError("'%S', left by an earlier run, cannot go to the Trash and stays", &shown);
    }
    return false;
}

void VUpdateEngine::_ClearTemporaryItems(const VFilePath& folder, const VFilePath& upToDate)
{
    const std::string posix = WithoutTrailingSlashes(XMacFile::PosixPathText(folder).c_str());
    StFileDescriptor dir(OpenFolderPath(posix.c_str()));
    if (!dir.IsValid())
        return;
    // Every run makes its temporary items in this folder under its lock,
    // each with a record of it, and removes both before it lets go: an item
    // that the record of a stopped run of this user names, with its
    // identity, is a leftover. So is what a removal after a copy into the
    // Trash left, whole in the Trash already (that removal runs without the
    // lock). An item of such a name that no record vouches for may be
    // anybody's, renamed: it stays.
    for (const char* kind : {kRecordCopy, kRecordTrashed}) {
        const char* prefix = kind == kRecordCopy ? kTemporaryItemPrefix : kTrashRemainsPrefix;
        // This run's own, when its copy could not remove them itself, too.
        for (const FoundRecord& found : ListStoppedRecords(dir.Get(), kLeftoverRecordPrefix, kind, true)) {
            std::string at;
            StFileDescriptor item(OpenRecordedItem(dir.Get(), found.record, at));
            struct stat st;
            if (item.IsValid()) {
                if (MarkedItemProcess(prefix, at.c_str()) <= 0 || ::fstat(item.Get(), &st) != 0)
                    continue;
                VString text = PathTextFromBytes(at);
                VFilePath path(folder);
                VError error;
                if (S_ISDIR(st.st_mode)) {
                    path.ToSubFolder(text);
                    if (upToDate.IsSameOrChildOf(path))
                        continue;
                    error = VFolder(path).DeleteForced();
                } else {
                    path.ToSubFile(text);
                    error = VFile(path).Delete();
                }
                if (error != VE_OK)
                    continue;  // its record stays for the next run
                if (kind == kRecordCopy)
                    LogInfo("Removed the temporary item '%S'", &text);
                else
                    LogInfo("Finished removing '%S', which a stopped run had already moved to the Trash", &text);
            }
            ::unlinkat(dir.Get(), found.file.c_str(), 0);
        }
    }
    std::vector<std::string> others;
    if (DIR* list = ::fdopendir(::openat(dir.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
        while (struct dirent* entry = ::readdir(list)) {
            bool here = false;
            const pid_t maker = MarkedItemProcess(kTemporaryItemPrefix, entry->d_name, &here);
            if ((maker > 0 && (maker != ::getpid() || !here)) ||
                MarkedItemProcess(kTrashRemainsPrefix, entry->d_name) > 0)
                others.emplace_back(entry->d_name);
        }
        ::closedir(list);
    }
    for (const std::string& name : others)
        LogLeftInPlace(posix + "/" + name, "a temporary item");
}

void VUpdateEngine::_RestoreSetAsideApplications(const VFilePath& folder)
{
    std::vector<std::string> restored;
    const std::string posix = XMacFile::PosixPathText(folder);
    // This run's own applications, whose aside a name too long for the
    // usual one hashes: no look at the folder finds it.
    std::vector<std::string> names;
    for (const VFilePath* app : {&fInstallApp, &fOutdatedApp}) {
        VString name;
        if (app->IsValid()) {
            app->GetFolderName(name, true);
            names.push_back(PathBytesFromText(name));
        }
    }
    int err = RestoreExchangeAsides(posix.c_str(), &restored, names);
    for (const std::string& name : restored) {
        VString text = PathTextFromBytes(posix + "/" + name);
        LogInfo("'%S', set aside by a stopped run, put back at its path", &text);
    }
    if (err != 0 && err != ENOENT) {
        // Logged, as housekeeping: an application that stays aside fails its
        // own update, when that finds it missing, not the others'.
        StErrorContextInstaller housekeeping(true, true);
        VFolder where(folder);
        {
            StThrowError<VFileError> error(&where, PosixErrorFromErrno(err), VE_CANNOT_RENAME_FOLDER);
        }
        LogAndDrop(housekeeping);
    }
}

void VUpdateEngine::_PutBackAfterFailedExchange(const VFilePath& install, const VFilePath& staging)
{
    const VFilePath aside = ExchangeAsidePath(install);
    if (ItemKind(aside) == 0)
        return;
    // The exchange stopped half-way and could not undo itself: the old
    // bundle waits aside. Should the new one already stand at the path, it
    // goes back to its staging name first.
    if (ItemKind(install) != 0 && ItemKind(staging) == 0)
        RenameNoReplace(XMacFile::PosixPathText(install).c_str(), XMacFile::PosixPathText(staging).c_str());
    VFilePath folder(install);
    folder.ToParent();
    _RestoreSetAsideApplications(folder);
}

bool VUpdateEngine::_ClearLeftovers(const VFilePath& outdated, const VFilePath& upToDate, const VFilePath& install,
                                    VFilePath& outStaging)
{
    VFilePath folder(install);
    folder.ToParent();
    // Housekeeping: what cannot be removed only stays, it stops nothing.
    {
        StErrorContextInstaller housekeeping(true, true);
        _ClearTemporaryItems(folder, upToDate);
        _TrashStoppedRunsBundles(folder, outdated);
        LogAndDrop(housekeeping);
    }
    // A bundle an exchange of a stopped run of this user set aside while the
    // application stands at its path is an old one, as its record says: like
    // any bundle set aside it goes to the Trash under the old bundle's free
    // name (a link is removed, never followed). Bundles that stopped runs
    // staged went above, as their records said. What an exchange still under
    // way keeps aside (a folder copy's, which takes no lock) is its own; an
    // item no record vouches for (another user's, another machine's or pid
    // namespace's, or anybody's renamed) stays, named in the log. Either way
    // this run's exchange takes another aside name, and its copy another
    // staging name: they stop nothing. Only an exchange known to be under
    // way stops the run, as two replacements of one application never run
    // at once.
    StErrorContextInstaller clearing(true, true);
    const std::string folderText = WithoutTrailingSlashes(XMacFile::PosixPathText(folder).c_str());
    VString installName;
    install.GetFolderName(installName, true);
    const std::string installBytes = PathBytesFromText(installName);
    if (ExchangeUnderWay(folderText.c_str(), installBytes.c_str())) {
        // Two replacements of one application never run at once.
        VString shown = PathTextFromBytes(folderText + "/" + installBytes);
        LogInfo("An exchange into '%S' is still under way: what it keeps aside stays", &shown);
        VFolder aside(ExchangeAsidePath(install));
        StThrowError<VFileError> error(&aside, PosixErrorFromErrno(EEXIST), VE_CANNOT_RENAME_FOLDER);
        return false;
    } else {
        for (const std::string& asideName : StoppedExchangeAsides(folderText.c_str(), installBytes.c_str())) {
            VFilePath aside(install);
            aside.SetFolderName(PathTextFromBytes(asideName), true);
            if (!upToDate.IsSameOrChildOf(aside))
                _TrashLeftover(aside, outdated);
        }
    }
    for (int n = 0; n < kExchangeAsideNames; ++n) {
        const std::string asideName = ExchangeAsideName(installBytes.c_str(), n);
        struct stat st;
        if (asideName.size() <= NAME_MAX && ::lstat((folderText + "/" + asideName).c_str(), &st) == 0)
            LogLeftInPlace(folderText + "/" + asideName, "an application set aside");
    }
    // The marks of stopped exchanges whose application was set aside.
    RemoveSpentExchangeMarks(folderText.c_str());
    // The new bundle is built under a staging name that is free: copied into,
    // a staging folder that stayed would mix two bundles. What kept the
    // leftovers in place matters only when no name is free; otherwise it is
    // logged, as housekeeping.
    for (int n = 0; n < kStagingNames; ++n) {
        VFilePath path = StagingPath(install, n);
        if (upToDate.IsSameOrChildOf(path))
            continue;
        if (ItemKind(path) == 0) {
            outStaging = path;
            LogAndDrop(clearing);
            return true;
        }
        LogLeftInPlace(WithoutTrailingSlashes(XMacFile::PosixPathText(path).c_str()), "a staged application");
    }
    return false;
}

bool VUpdateEngine::_LockInstallFolder(const VFilePath& folder)
{
    if (fFolderLock.IsLocked())
        return true;
    const std::string posix = XMacFile::PosixPathText(folder);
    VString shown = PathTextFromBytes(posix);
    const uint32_t start = _Now();
    bool waitLogged = false;
    for (;;) {
        int err = fFolderLock.TryLock(posix.c_str());
        // On a read-only file system neither this run nor another can
        // change the folder: there is nothing to take turns for, and the run
        // fails where it would change it, saying so.
        if (err == 0 || err == EROFS)
            return true;
        if (err != EWOULDBLOCK) {
            // The folder, or the item in the way at the lock's name.
            VFilePath item(folder);
            if (fFolderLock.FailedItem() != posix) {
                VString name;
                name.FromCString(StFolderLock::kLockFileName);
                VFilePath file(folder);
                file.ToSubFile(name);
                const mode_t kind = ItemKind(file);
                if (kind == S_IFDIR)
                    item.ToSubFolder(name);
                else
                    item = file;
                // What stands there is the reason, in words: the system's
                // text for what opening it said tells nothing of it.
                if (const LockItemKind* in = FindLockItemKind(kind)) {
                    VString path, owner;
                    item.GetPath(path);
                    owner.FromCString(fFolderLock.FailedOwnerName().c_str());
                    StThrowError<> error(VE_UPDATER_LOCK_ITEM_IN_THE_WAY);
                    error->SetString(VString("path"), path);
                    error->SetString(VString("owner"), owner);
                    error->SetString(VString("kind"), LocalizeString(VString(in->key), VString(in->text)));
                    return false;
                }
            }
            // Whom to ask: the owner of a lock file this user may not use,
            // or those who may make one that all of the folder's users can.
            if ((err == EACCES && !item.IsFolder()) || err == ENOTSUP) {
                VString path, owner, group;
                item.GetPath(path);
                owner.FromCString(fFolderLock.FailedOwnerName().c_str());
                group.FromCString(fFolderLock.FailedGroupName().c_str());
                StThrowError<> error(err == ENOTSUP ? VE_UPDATER_LOCK_NEEDS_ACCESS_LIST
                                                    : VE_UPDATER_LOCK_FILE_OF_ANOTHER);
                error->SetString(VString("path"), path);
                error->SetString(VString("owner"), owner);
                error->SetString(VString("group"), group);
                return false;
            }
            if (item.IsFolder()) {
                VFolder where(item);
                StThrowError<VFileError> error(&where, PosixErrorFromErrno(err), VE_UPDATER_FOLDER_NOT_LOCKED);
            } else {
                VFile where(item);
                StThrowError<VFileError> error(&where, PosixErrorFromErrno(err), VE_UPDATER_FOLDER_NOT_LOCKED);
            }
            return false;
        }
        if (_Now() - start >= kWaitLimitMs) {
            LogError("Another update in '%S' still runs after maximum wait time. Giving up.", &shown);
            ThrowErrorWithPath(VE_UPDATER_UPDATE_IN_PROGRESS, folder);
            return false;
        }
        if (!waitLogged) {
            LogInfo("Waiting for another update in '%S' to end", &shown);
            waitLogged = true;
        }
        _Sleep(kWaitPollMs);
    }
}

void VUpdateEngine::_UnlockInstallFolder()
{
    fFolderLock.Unlock();
}

VFolder* VUpdateEngine::_SwapApplications(VFolder& outdated, VFolder& upToDate, VFolder& install)
{
    if (outdated.IsSameFolder(&upToDate) || upToDate.GetPath().IsChildOf(outdated.GetPath()) ||
        SameOrInsideOnDisk(outdated.GetPath(), upToDate.GetPath())) {
        ThrowErrorWithPath(VE_UPDATER_SAME_OR_NESTED_APPS, outdated.GetPath());
        return nullptr;
    }

    // The new bundle is built complete under a hidden sibling of the install
    // path, then trades places with the old one in one step: whenever the
    // updater is stopped, the old or the new application stands complete at
    // its path. What a stopped run left beside it goes first, under the
    // folder's lock, which every run holds while it changes the folder: here
    // up to the return, the old bundle set aside or put back.
    const VFilePath& installPath = install.GetPath();
    VFilePath parentPath(installPath);
    parentPath.ToParent();
    VFilePath stagingPath;
    VString stagingName;

    struct StUnlock {
        VUpdateEngine* engine;
        ~StUnlock() { engine->_UnlockInstallFolder(); }
    } unlock{this};
    VFolder* parent = install.RetainParentFolder();
    // Until the new bundle stands at the application's path, a record says
    // the staged copy is this run's, for a later run to clear should this
    // one stop.
    StLeftoverRecord stagedRecord;
    auto copyToStaging = [&] {
        stagingPath.GetFolderName(stagingName, true);
        if (upToDate.CopyTo(*parent, stagingName, nullptr, FCP_Default) != VE_OK)
            return false;
        _WriteBundleRecord(stagedRecord, stagingPath, kRecordStaging, {stagingName});
        return true;
    };
    // The free name the old bundle takes once it is set aside.
    VFilePath freePath;
    VString freeName;
    bool staged = false;
    bool installed = false;
    if (parent == nullptr || (!parent->Exists() && parent->CreateRecursive() != VE_OK)) {
        ThrowErrorWithPath(VE_UPDATER_INSTALL_PARENT_FAILED, parentPath);
    } else if (!_LockInstallFolder(parentPath)) {
        ReleaseRefCountable(&parent);
        return nullptr;
    } else if (!_ClearLeftovers(outdated.GetPath(), upToDate.GetPath(), installPath, stagingPath) ||
               !copyToStaging()) {
        ThrowCopyFailed(upToDate.GetPath(), installPath);
    } else if (!_IsRunnableCopy(stagingPath, upToDate.GetPath())) {
        staged = true;  // the copy is what would be installed: it goes, in the roll-back below
    } else {
        staged = true;
        // The old bundle is about to bear the staging name, then a free name,
        // which alone never tell a bundle set aside from a user's own folder
        // of that name: a record says it is this run's until the run is done
        // with it.
        VString suffix("old");
        _ComputeTempFolderPath(outdated.GetPath(), freePath, &suffix);
        freePath.GetFolderName(freeName, true);
        _MarkSetAside(installPath, {stagingName, freeName});
        // The whole copy is on the disk before it takes the application's
        // place, and the exchange itself before the old bundle moves on: a
        // machine that stops keeps one complete application at the path.
        if (FlushFolder(stagingPath, true) && ExchangeFolders(stagingPath, installPath)) {
            installed = FlushFolder(installPath, false);
            // Undone as a failed exchange; should even that fail, the old
            // bundle under the staging name is kept rather than deleted.
            if (!installed && !ExchangeFolders(stagingPath, installPath))
                staged = false;
        }
        if (!installed)
            ThrowCopyFailed(upToDate.GetPath(), installPath);
    }
    ReleaseRefCountable(&parent);
    if (!installed) {
        _UnmarkSetAside();
        LogInfo("Rolling back up-to-date application install");
        // An exchange made of renames that stopped half-way leaves the old
        // bundle aside; it takes its path back before the copy goes.
        if (staged)
            _PutBackAfterFailedExchange(installPath, stagingPath);
        if (staged && ItemKind(installPath) != 0)
            VFolder(stagingPath).Delete(true);
        // A partial copy that the copy could not remove itself goes as well.
        _ClearTemporaryItems(parentPath, upToDate.GetPath());
        return nullptr;
    }

    // The old bundle now bears the staging name; it takes its free name.
    VFolder old(stagingPath);
    VFolder* setAside = nullptr;
    {
        // The failures of attempts that a later attempt makes good are dropped.
        StErrorContextInstaller ladder(true, true);
        for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
            if (old.Rename(freeName, &setAside) == VE_OK)
                break;
            if (attempt < kRenameAttempts) {
                ThrowErrorWithPaths(VE_UPDATER_RENAME_FAILED, outdated.GetPath(), freePath);
                _Sleep(kRenameRetryMs);
            }
        }
        if (setAside != nullptr)
            ladder.Flush();
    }
    if (setAside != nullptr && !FlushFolder(installPath, false)) {
        // Not known to be kept: the old bundle takes the staging name back,
        // from where the roll-back below puts it at its path. Should that
        // rename fail, the new application stays installed and the old one
        // aside, and the errors say so.
        ThrowErrorWithPaths(VE_UPDATER_RENAME_FAILED, outdated.GetPath(), freePath);
        VError back = setAside->Rename(stagingName, nullptr);
        ReleaseRefCountable(&setAside);
        if (back != VE_OK) {
            _UnmarkSetAside();
            return nullptr;
        }
    }
    if (setAside == nullptr) {
        _UnmarkSetAside();
        // The old bundle could not be set aside: it takes its place back and
        // the new copy goes, so that nothing has changed. An exchange made of
        // renames that stopped half-way puts back whatever it set aside, so
        // that an application stands at the path.
        if (ExchangeFolders(stagingPath, installPath))
            VFolder(stagingPath).Delete(true);
        else
            _RestoreSetAsideApplications(parentPath);
        return nullptr;
    }
    return setAside;
}

void VUpdateEngine::_BuildRestartCommand(const VFilePath& application, VString& text,
                                         std::vector<VString>& arguments) const
{
    VString applicationPath;
    application.GetPosixPath(applicationPath);
    text = "open -a \"";
    text.AppendString(applicationPath).AppendUniChar(u'"');
    arguments = {VString("open"), VString("-a"), applicationPath};

    VString paramsText;
    fRestartParams.GetPath(paramsText);
    if (!paramsText.IsNull() && !paramsText.IsEmpty()) {
        VString paramsPath;
        fRestartParams.GetPosixPath(paramsPath);
        text.AppendCString(" --args \"").AppendString(paramsPath).AppendUniChar(u'"');
        arguments.push_back(VString("--args"));
        arguments.push_back(paramsPath);
        if (fRestartHeadless) {
            text.AppendCString(" --headless");
            arguments.push_back(VString("--headless"));
        }
    } else if (fRestartHeadless) {
        text.AppendCString(" --args --headless");
        arguments.push_back(VString("--args"));
        arguments.push_back(VString("--headless"));
    }
}

namespace {

// Why the restart command did not start the application, in words: what
// "open" said on its standard error (its "open: " prefix and final line
// break left out, cut to a length a notice can show), or its exit status.
// The text stays whole: a line break inside it may be a path's, and is
// escaped where the reason is shown.
std::string RestartFailureReason(int result, int32_t status, const VMemoryBuffer<>& err)
{
    constexpr size_t kMaxReason = 1000;
    if (result != 0)
        return std::string("the command \"open\" could not be run (") + ErrnoText(result) + ")";
    std::string reason(static_cast<const char*>(err.GetDataPtr()), err.GetDataSize());
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
        reason.pop_back();
    if (reason.compare(0, 6, "open: ") == 0)
        reason.erase(0, 6);
    if (reason.size() > kMaxReason) {
        // Cut before a UTF-8 continuation byte would split a character.
        size_t cut = kMaxReason;
        while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80)
            --cut;
        reason.erase(cut).append("...");
    }
    if (reason.empty())
        return status == -127 ? "the command \"open\" was ended by a signal"
                              : "the command \"open\" ended with the exit status " + std::to_string(status);
    return reason;
}

}  // namespace

bool VUpdateEngine::_LaunchApplication(const VFilePath& application)
{
    VString text;
    std::vector<VString> arguments;
    _BuildRestartCommand(application, text, arguments);
    LogInfo("Restarting installed application (%S)...", &text);

    // The command is run from its list: a path holding a quote stays one
    // argument, where splitting the text again would cut it apart.
    VMemoryBuffer<> out, err;
    int32_t status = 0;
    int result = VProcessLauncher::ExecuteCommandLine(arguments, 0, nullptr, &out, &err, nullptr, nullptr, &status,
                                                      nullptr, true, false);
    // A command that ran but exited non-zero did not start the application.
    if (result != 0 || status != 0) {
        LogError("Failed to restart updated application (returned error %d - exit status %d)", result, status);
        ThrowErrorWithPath(VE_UPDATER_RESTART_FAILED, application, RestartFailureReason(result, status, err));
        return false;
    }
    LogInfo("Updated application restarted, returned %d", status);
    return true;
}

// --- file helpers without caller in the update ---

VError RobustCopyFile(const VFilePath& source, const VFilePath& destination, uint32_t options)
{
    VFilePath folderPath(destination);
    folderPath.ToFolder();
    VFolder folder(folderPath);
    if (!folder.Exists()) {
        VError error = folder.CreateRecursive();
        if (error != VE_OK)
            return ThrowErrorWithPath(error, folderPath);
    }
    VFile file(source);
    if (file.CopyTo(destination, nullptr, options) != VE_OK)
        return ThrowErrorWithPaths(VE_UPDATER_COPY_FILE_FAILED, source, destination);
    return VE_OK;
}

bool RobustCopyFolderContent(const VFolder& source, const VFolder& destination, uint32_t options)
{
    if (!source.Exists()) {
        ThrowErrorWithPath(VE_FOLDER_NOT_FOUND, source.GetPath());
        return false;
    }
    if (!destination.Exists()) {
        VError error = destination.CreateRecursive();
        if (error != VE_OK) {
            ThrowErrorWithPath(error, destination.GetPath());
            return false;
        }
    }
    VError error = source.CopyContentsTo(destination, options);
    if (error != VE_OK) {
        ThrowErrorWithPath(error, destination.GetPath());
        return false;
    }
    return true;
}

bool RobustCopyFolderContent(const VFilePath& source, const VFilePath& destination, uint32_t options)
{
    VFolder sourceFolder(source);
    VFolder destinationFolder(destination);
    return RobustCopyFolderContent(sourceFolder, destinationFolder, options);
}

VError FindFileByExt(const VFolder& folder, const VString& extension, VFilePath& outPath)
{
    outPath.Clear();
    std::vector<VRefPtr<VFile>> files;
    folder.GetContents(&files, nullptr);
    for (const VRefPtr<VFile>& file : files) {
        VString fileExtension;
        file->GetPath().GetExtension(fileExtension);
        if (fileExtension.EqualToString(extension, false)) {
            outPath = file->GetPath();
            return VE_OK;
        }
    }
    return MakeBKitError(600);
}

VError FindFileByExt(const VFilePath& folderPath, const VString& extension, VFilePath& outPath)
{
    if (!folderPath.IsValid() || !folderPath.IsFolder())
        return VE_INVALID_PARAMETER;
    VFolder folder(folderPath);
    return FindFileByExt(folder, extension, outPath);
}
