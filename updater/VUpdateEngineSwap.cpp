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
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileSync.h"
#include "basekit/platform/filesafety/FolderLock.h"
#include "basekit/platform/PosixError.h"
#include "basekit/process/VProcess.h"
#include "basekit/process/VProcessLauncher.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/runtime/VSystem.h"
#include "basekit/runtime/VTask.h"
#include "basekit/text/PathBytes.h"
#include "updater/VUpdateEngine.h"
#include "updater/VUpdateEngineErrorText.h"
#include "updater/VUpdateEngineFiles.h"

using namespace bkit;

// What a housekeeping context holds is logged and dropped: it stops nothing.
void LogAndDrop(const StErrorContextInstaller& housekeeping)
{
    DumpErrorStack(housekeeping.GetContext(), true);
    housekeeping.Flush();
}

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

std::string VUpdateEngine::_ThrowLockHolder()
{
    // Read when the lock was found busy: the holder then, where the
    // kernel's tables showed it, else the file's owner, said to be no more.
    VString path = PathTextFromBytes(fFolderLock.FailedItem());
    const bool known = fFolderLock.HolderPid() > 0;
    StThrowError<> error(known ? VE_UPDATER_LOCK_HELD_BY : VE_UPDATER_LOCK_FILE_OWNED_BY);
    error->SetString(VString("path"), path);
    error->SetString(VString("owner"), PathTextFromBytes(known ? fFolderLock.HolderUserName()
                                                                : fFolderLock.FailedOwnerName()));
    if (known) {
        error->SetString(VString("pid"), VString(std::to_string(fFolderLock.HolderPid()).c_str()));
        error->SetString(VString("program"), PathTextFromBytes(fFolderLock.HolderProgram()));
    } else {
        // Root reads every process of its system: one it did not find runs
        // elsewhere, not out of its sight.
        error->SetString(VString("unseen"),
                         ::geteuid() == 0
                             ? LocalizeString(VString("LockHolderUnseenByRoot"),
                                              VString("that is none of this system's (one in another container or "
                                                      "on another machine)"))
                             : LocalizeString(VString("LockHolderUnseenByUser"), VString("this user cannot see")));
    }
    return PathBytesFromText(ErrorTextForUser(*error.Get()));
}

bool VUpdateEngine::_LockInstallFolder(const VFilePath& folder)
{
    if (fFolderLock.IsLocked())
        return true;
    const std::string posix = XMacFile::PosixPathText(folder);
    VString shown = PathTextFromBytes(posix);
    const uint32_t start = _Now();
    bool waitLogged = false;
    int failures = 0;
    // Only a failure that may pass is tried again: an I/O error, a full or
    // busy disk, a stale handle of a network file system.
    auto passing = [](int err) {
        return err == EIO || err == EBUSY || err == ETIMEDOUT || err == ENOSPC || err == EDQUOT || err == ENOMEM ||
               err == ESTALE;
    };
    fLockRefused = true;
    for (;;) {
        int err = fFolderLock.TryLock(posix.c_str());
        // On a read-only file system neither this run nor another can
        // change the folder: there is nothing to take turns for, and the run
        // fails where it would change it, saying so.
        if (err == 0 || err == EROFS) {
            fLockedFolder = folder;
            fLockLost = false;
            fLockRefused = false;
            return true;
        }
        if (passing(err) && ++failures < kRenameAttempts) {
            VString item = PathTextFromBytes(fFolderLock.FailedItem());
            LogError("The lock of '%S' could not be taken (attempt %d): %s at '%S'", &shown, failures,
                     ErrnoText(err).c_str(), &item);
            _Sleep(kRenameRetryMs);
            continue;
        }
        if (err == ENOLCK) {
            // The refusal's words are the reason of 'cannot be locked': the
            // notice tells them whole.
            const StFolderLock::Refusal why = fFolderLock.LocksRefused();
            std::string reason;
            {
                StThrowError<> refusal(why == StFolderLock::Refusal::kNetworkMount ? VE_UPDATER_LOCKS_ON_NETWORK_MOUNT
                                       : why == StFolderLock::Refusal::kNotSupported
                                           ? VE_UPDATER_LOCKS_NOT_SUPPORTED
                                           : VE_UPDATER_LOCKS_REFUSED);
                VString folderText;
                folder.GetPath(folderText);
                refusal->SetString(VString("path"), folderText);
                reason = PathBytesFromText(ErrorTextForUser(*refusal.Get()));
            }
            ThrowErrorWithPath(VE_UPDATER_FOLDER_NOT_LOCKED, folder, reason);
            return false;
        }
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
            ThrowErrorWithPath(VE_UPDATER_UPDATE_IN_PROGRESS, folder, _ThrowLockHolder());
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

bool VUpdateEngine::_LockStillHeld()
{
    const int err = fLockLost ? ENOENT : fFolderLock.IsLocked() ? fFolderLock.StillHeld() : 0;
    if (err == 0)
        return true;
    // Its file removed: another run may hold a lock of its own on the folder
    // by now.
    const bool first = !fLockLost;
    fLockLost = true;
    const std::string file = WithoutTrailingSlashes(XMacFile::PosixPathText(fLockedFolder).c_str()) + "/" +
                             StFolderLock::kLockFileName;
    VString shownFile = PathTextFromBytes(file);
    if (first)
        LogError("The lock file '%S' is gone (%s): the update changes nothing more", &shownFile,
                 ErrnoText(err).c_str());
    StThrowError<> error(VE_UPDATER_LOCK_LOST);
    VString path;
    fLockedFolder.GetPath(path);
    error->SetString(VString("path"), path);
    error->SetString(VString("lockFile"), shownFile);
    return false;
}

bool VUpdateEngine::_PrepareInstallFolder(const VFilePath& installPath, const VFilePath& outdated)
{
    // What a stopped run left was cleared when the run began, under the
    // folder's lock, which every run holds while it changes the folder; a
    // run stopped since (while this one waited for its caller) is cleared
    // again below, under the lock, before anything moves.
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
    if (!_MakeWorkFolder(parentPath, installPath, outdated) || !_LockStillHeld())
        return false;
    _ClearStoppedWorkFolders(parentPath);
    return _LockStillHeld();
}

bool VUpdateEngine::_RefuseSameOrNested(const VFilePath& outdated, const VFilePath& upToDate)
{
    VFolder outdatedFolder(outdated), upToDateFolder(upToDate);
    if (!outdatedFolder.IsSameFolder(&upToDateFolder) && !upToDate.IsChildOf(outdated) &&
        !SameOrInsideOnDisk(outdated, upToDate))
        return false;
    ThrowErrorWithPath(VE_UPDATER_SAME_OR_NESTED_APPS, outdated);
    return true;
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
