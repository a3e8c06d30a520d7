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
#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/FileOps.h"
#include "basekit/platform/FileSync.h"
#include "basekit/platform/FolderLock.h"
#include "basekit/platform/FolderOps.h"
#include "basekit/platform/LeftoverRecord.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/PrivateFolder.h"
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

VFilePath VUpdateEngine::_NthFreePath(const VFilePath& folderPath, int n, const VString* suffix)
{
    VString name;
    folderPath.GetFolderName(name, false);
    if (suffix != nullptr && !suffix->IsNull() && !suffix->IsEmpty())
        name.AppendPrintf("_%S%04d", suffix, n);
    else
        name.AppendPrintf("%04d", n);
    VFilePath path(folderPath);
    path.SetFolderName(name, false);
    return path;
}

bool VUpdateEngine::_ComputeTempFolderPath(const VFilePath& folderPath, VFilePath& outPath, const VString* suffix) const
{
    for (int n = 1;; ++n) {
        outPath = _NthFreePath(folderPath, n, suffix);
        bool taken = VFolder(outPath).Exists();
        if (!taken || n >= 9999)
            return !taken;
    }
}

namespace {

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

void VUpdateEngine::_ClearTemporaryItems(const VFilePath& folder, const VFilePath& upToDate)
{
    if (!fWork)
        return;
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
                if (S_ISDIR(st.st_mode)) {
                    path.ToSubFolder(text);
                    if (upToDate.IsSameOrChildOf(path))
                        continue;
                }
                item.Reset();
                // Deleted only once it is in the run's own folder, checked
                // there: whatever another put at its name meanwhile goes
                // back untouched.
                std::string inner;
                if (_TakeLeftover(at, found.record.identity, kind, inner) != 0 || fWork->Delete(inner) != 0)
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

bool VUpdateEngine::_ClearLeftovers(const VFilePath& upToDate, const VFilePath& install)
{
    VFilePath folder(install);
    folder.ToParent();
    // Housekeeping: what cannot be removed only stays, it stops nothing.
    {
        StErrorContextInstaller housekeeping(true, true);
        _ClearTemporaryItems(folder, upToDate);
        _TrashStoppedRunsBundles(folder);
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
        std::vector<ItemIdentity> identities;
        const std::vector<std::string> asides =
            StoppedExchangeAsides(folderText.c_str(), installBytes.c_str(), &identities);
        for (size_t i = 0; i < asides.size(); ++i) {
            VFilePath aside(install);
            aside.SetFolderName(PathTextFromBytes(asides[i]), true);
            if (!upToDate.IsSameOrChildOf(aside))
                _TrashLeftoverThroughWork(asides[i], identities[i], _FreePathBeside());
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
    LogAndDrop(clearing);
    return true;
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

bool VUpdateEngine::_PrepareInstallFolder(const VFilePath& upToDate, const VFilePath& installPath,
                                          const VFilePath& outdated)
{
    // What a stopped run left was cleared when the run began, under the
    // folder's lock, which every run holds while it changes the folder.
    VFilePath parentPath(installPath);
    parentPath.ToParent();
    VFolder install(installPath);
    VFolder* parent = install.RetainParentFolder();
    const bool parentReady = parent != nullptr && (parent->Exists() || parent->CreateRecursive() == VE_OK);
    ReleaseRefCountable(&parent);
    if (!parentReady) {
        ThrowErrorWithPath(VE_UPDATER_INSTALL_PARENT_FAILED, parentPath);
        return false;
    }
    if (!_LockInstallFolder(parentPath))
        return false;
    // The work folder first: an earlier version's leftovers go through it.
    return _MakeWorkFolder(parentPath, installPath, outdated) && _ClearLeftovers(upToDate, installPath);
}

bool VUpdateEngine::_SameOrInsideOnDisk(const VFilePath& outer, const VFilePath& inner)
{
    return SameOrInsideOnDisk(outer, inner);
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
