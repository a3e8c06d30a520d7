// VUpdateEngineInstall.cpp - the swap: the new bundle built in the work folder, put in the application's place, rolled back.
//
// The run holds to the application it found: once it holds the folder's
// lock, it takes the identity of the item at the application's path, and
// nothing it looks at later replaces it. That item is whatever stands at the
// path then, checked as the bundles were at the start: one the run looked at
// earlier and that was renamed away is never followed. Each attempt first
// checks that the item at the path still has that identity (otherwise
// nothing is changed and the run fails naming the path), journals it in the
// work folder as the item that will arrive, and then trades places with it:
// in one step, or where the file system has none, with two renames through
// the work folder, the path empty only between them. When the second rename
// fails the old bundle goes back at once; when that fails too, each later
// attempt first tries again to put it back, and no attempt journals
// anything of the empty path.
// What arrives in the work folder and is not the application held to is
// somebody else's, and goes back beside the application untouched.
//
// Where the old bundle stands is one value, fOld (VUpdateEngine::OldBundle):
// at the path, taken from it by another's hand, held or kept in the work
// folder under its inner name, kept beside the application under its name,
// in a Trash, or deleted. Each move of the bundle sets it right where the move
// succeeds, and every later step reads it, never the folder's content: the
// ladder puts a bundle in the work folder back before its next attempt, a
// failed install says where the bundle is (_ThrowOldBundlePlace), and the
// end of the run disposes of it by its place (_FinishWithOldBundle).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "basekit/files/VFile.h"
#include "basekit/files/VFileError.h"
#include "basekit/files/VFolder.h"
#include "basekit/files/mac/XMacFile.h"
#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileSync.h"
#include "basekit/platform/filesafety/FolderOps.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/text/PathBytes.h"
#include "updater/VUpdateEngine.h"

using namespace bkit;

namespace {

constexpr const char* kNewName = VUpdateEngine::kWorkNewName;
constexpr const char* kOldName = VUpdateEngine::kWorkOldName;
// The name the new bundle takes when a roll-back brings it back while the
// old one still bears kNewName (after an exchange in one step).
constexpr const char* kNewerName = "newer";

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

void ThrowRenameError(const VFilePath& path, int err)
{
    VFolder where(path);
    StThrowError<VFileError> error(&where, PosixErrorFromErrno(err), VE_CANNOT_RENAME_FOLDER);
}

// Pushes the failure of a copy into the work folder, naming the item that
// failed as the folder layer's copies name it.
void ThrowBuildFailed(const VFilePath& upToDate, const VFilePath& staging, const FolderCopyFailure& failure)
{
    VFolder::PushCopyFailure(upToDate, staging, failure, FCP_Default);
}

std::string FolderText(const VFilePath& folder)
{
    return WithoutTrailingSlashes(XMacFile::PosixPathText(folder).c_str());
}

}  // namespace

VFilePath VUpdateEngine::_PathInWork(const std::string& inner) const
{
    const std::string folder = ParentOf(FolderText(fWorkInstall));
    return VFilePath(PathTextFromBytes(folder + "/" + fWork->Name() + "/" + inner + "/"), FPS_POSIX);
}

bool VUpdateEngine::_HoldApplication(const std::string& name, const VFilePath& installPath, const VFilePath& upToDate)
{
    const int folder = fInstallFolder.Get();
    StFileDescriptor app(
        RetryOnEINTR([&] { return ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    const int err = app.IsValid() ? IdentityOfOpenItem(app.Get(), fHeldApp) : errno;
    if (err != 0 && err != ENOENT) {
        ThrowRenameError(installPath, err);
        return false;
    }
    // The kind of the very item held, not of whatever the name leads to by
    // the time it is asked; only a link's target is known by its path.
    struct stat st;
    bool isFolder = err == 0 && ::fstat(app.Get(), &st) == 0;
    if (isFolder && S_ISLNK(st.st_mode))
        isFolder = ::fstatat(folder, name.c_str(), &st, 0) == 0;
    isFolder = isFolder && S_ISDIR(st.st_mode);
    if (!isFolder) {
        ThrowErrorWithPath(VE_UPDATER_OUTDATED_APP_MISSING, installPath);
        return false;
    }
    return !_RefuseSameOrNested(installPath, upToDate);
}

bool VUpdateEngine::_BuildNewBundle(const VFilePath& upToDate, const VFilePath& staging)
{
    StRunFolder& work = *fWork;
    // Recorded as the run's own while still empty: a stop at any moment of
    // the copy leaves it known, to be deleted.
    FolderCopyFailure failure;
    StFileDescriptor from(OpenFolderPath(XMacFile::PosixPathText(upToDate).c_str()));
    if (!from.IsValid()) {
        failure.error = errno;
        failure.onSource = failure.isFolder = true;
    } else {
        failure = CopyFolderIntoWork(from.Get(), work, kNewName);
    }
    if (failure.error == 0 && IdentityAt(work.Get(), kNewName, fNewCopy) != 0)
        failure.error = errno;
    if (failure.error != 0) {
        ThrowBuildFailed(upToDate, staging, failure);
        return false;
    }
    return true;
}

void VUpdateEngine::_OldInWork(OldBundle::Place place, const std::string& inner)
{
    fOld = {place, inner, _PathInWork(inner)};
}

VFilePath VUpdateEngine::_PathBeside(const std::string& name) const
{
    VFilePath beside(fWorkInstall);
    beside.SetFolderName(PathTextFromBytes(name), true);
    return beside;
}

void VUpdateEngine::_OldBeside(const std::string& took)
{
    fOld = {OldBundle::Place::kKept, took, _PathBeside(took)};
}

int VUpdateEngine::_PutBackOld(const std::string& name)
{
    // One of the renames of an exchange the file system cannot make in one
    // step: the seam fails it as it fails the others.
    if (int err = FaultSeam::Check(FaultOperation::kExchangeStep))
        return err;
    const int err = fWork->MoveOut(fOld.name, name);
    if (err == 0)
        fOld = {OldBundle::Place::kAtPath, {}, {}};
    return err;
}

int VUpdateEngine::_ExchangedInOneStep(const std::string& name, bool& stop)
{
    StRunFolder& work = *fWork;
    ItemIdentity arrived;
    if (IdentityAt(work.Get(), kNewName, arrived) == 0 && SameIdentity(arrived, fHeldApp)) {
        // It keeps the name the copy left: the journal says the exchange
        // was done.
        work.NoteHeld(kNewName, fHeldApp, false);
        _OldInWork(OldBundle::Place::kInWork, kNewName);
        return 0;
    }
    // Swapped in at the path after the last look: not the application,
    // which another's hand took away from its path. The exchange back puts
    // that item where it was put and the new bundle back in the work folder
    // (what arrives is checked against the copy's identity): nothing changed.
    fOld = {OldBundle::Place::kTakenAway, {}, {}};
    const int folder = fInstallFolder.Get();
    int err = 0;
    {
        StWritableForMove writable(work, folder, name, kNewName, &fNewCopy);
        err = ExchangeInOneStep(work.Get(), kNewName, folder, name.c_str());
    }
    stop = true;
    ItemIdentity back;
    if (err == 0 && IdentityAt(work.Get(), kNewName, back) == 0 && SameIdentity(back, fNewCopy)) {
        work.NoteBuilt(kNewName, fNewCopy);
        return ESTALE;
    }
    // Yet another item came back; or, not undone, the new bundle stays at
    // the path, and the run fails all the same: another's hand changed the
    // path, which is never a success. The item goes beside, never lost, or
    // stays inside.
    std::string took;
    work.NoteLeft(kNewName);
    work.PutBeside(kNewName, took);
    if (took.empty())
        fForeignInside = kNewName;
    fSwappedIn = {took, err != 0};
    if (!took.empty()) {
        VString shown = PathTextFromBytes(ParentOf(FolderText(fWorkInstall)) + "/" + took);
        LogError("Another item took the application's place as it was exchanged: it stands untouched at '%S'",
                 &shown);
    }
    return ESTALE;
}

int VUpdateEngine::_ExchangedByRenames(const std::string& name, bool& stop, RenameStep& step)
{
    StRunFolder& work = *fWork;
    step = {fWorkInstall, _PathInWork(kOldName)};
    std::string returned;
    int err = FaultSeam::Check(FaultOperation::kExchangeStep);
    if (err == 0)
        err = work.MoveIn(name, kOldName, fHeldApp, false, &returned);
    if (err == ESTALE) {
        // Not the application, which another's hand took from its path:
        // left there untouched, or, swapped in right before the rename, it
        // went back beside under a free name, or stays inside where none
        // was left. Either way it goes back to the path it was
        // put at, and nothing changed; where even that fails, it stays where
        // it is.
        fOld = {OldBundle::Place::kTakenAway, {}, {}};
        stop = true;
        const int folder = fInstallFolder.Get();
        const bool inside = returned.empty() && ::faccessat(work.Get(), kOldName, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
        if (!inside && returned.empty())
            return err;
        int back = FaultSeam::Check(FaultOperation::kExchangeStep);
        if (back == 0 && inside)
            back = work.MoveOut(kOldName, name);
        else if (back == 0)
            back = RenameNoReplace(folder, returned.c_str(), folder, name.c_str());
        if (back != 0 && inside) {
            fForeignInside = kOldName;
        } else if (back != 0) {
            fSwappedIn = {returned, false};
            VString shown = PathTextFromBytes(ParentOf(FolderText(fWorkInstall)) + "/" + returned);
            LogError("Another item took the application's place as it was moved: it stands untouched at '%S' (%s)",
                     &shown, ErrnoText(back).c_str());
        }
        return err;
    }
    if (err != 0)
        return err;
    _OldInWork(OldBundle::Place::kInWork, kOldName);
    step = {_PathInWork(kNewName), fWorkInstall};
    err = FaultSeam::Check(FaultOperation::kExchangeStep);
    if (err == 0)
        err = work.MoveOut(kNewName, name);
    if (err == 0)
        return err;
    // The old bundle goes back at once: the path stays empty no longer than
    // between the two renames. When that fails, it waits in the work
    // folder, journaled, and the next attempt first tries again.
    _PutBackOld(name);
    return err;
}

int VUpdateEngine::_InstallAttempt(const std::string& name, bool& stop, RenameStep& step)
{
    // The application into the work folder, by the exchange.
    step = {fWorkInstall, _PathInWork(kNewName)};
    StRunFolder& work = *fWork;
    const int folder = fInstallFolder.Get();
    ItemIdentity now;
    if (IdentityAt(folder, name.c_str(), now) != 0)
        return errno;
    if (!SameIdentity(now, fHeldApp)) {
        fOld = {OldBundle::Place::kTakenAway, {}, {}};
        stop = true;
        return ESTALE;
    }
    // The journal names the bundle that must arrive, before it moves. Where
    // names stand in for identities after a remount (a mount that keeps no
    // owners), no name could tell whether a stopped exchange was done: the
    // two renames serve there.
    int err = work.KeepsOwners() ? work.NoteExchange(kNewName, fHeldApp) : EINVAL;
    if (err == 0) {
        StWritableForMove newWritable(work, work.Get(), kNewName, kNewName);
        StWritableForMove oldWritable(work, folder, name, kNewName, &fHeldApp);
        err = ExchangeInOneStep(work.Get(), kNewName, folder, name.c_str());
        // Not done: the journal says again that the copy is what stands at
        // its name, which no name alone could tell after the exchange line.
        if (err != 0)
            work.NoteBuilt(kNewName, fNewCopy);
    }
    if (err == 0)
        return _ExchangedInOneStep(name, stop);
    if (err == EINVAL)
        return _ExchangedByRenames(name, stop, step);
    return err;
}

bool VUpdateEngine::_InstallNewBundle(const std::string& name, const VFilePath& installPath, int& firstErr)
{
    firstErr = 0;
    StErrorContextInstaller ladder(true, true);
    for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
        bool stop = false;
        RenameStep step;
        int err = 0;
        // Every attempt changes the folder: none once the lock is lost.
        if (!_LockStillHeld())
            return false;
        if (fOld.place == OldBundle::Place::kInWork) {
            // A roll-back that failed: the old bundle goes back first.
            step = {fOld.path, installPath};
            err = _PutBackOld(name);
        }
        if (err == 0)
            err = _InstallAttempt(name, stop, step);
        if (err == 0) {
            ladder.Flush();
            return true;
        }
        if (firstErr == 0)
            firstErr = err;
        if (stop && err == ESTALE) {
            firstErr = ESTALE;
            _ThrowSwappedIn(installPath);
            return false;
        }
        ThrowRenameError(step.from, err);
        if (attempt < kRenameAttempts) {
            ThrowErrorWithPaths(VE_UPDATER_RENAME_FAILED, step.from, step.to);
            _Sleep(kRenameRetryMs);
        }
    }
    // The first system reason of the failed step is the one told, naming
    // the application's path: the item in the work folder that step moved
    // is gone or elsewhere by the time the notice is read.
    if (firstErr != ESTALE)
        ThrowRenameError(installPath, firstErr);
    return false;
}

void VUpdateEngine::_KeepOldAway(const std::string& name)
{
    StRunFolder& work = *fWork;
    // With the path empty the old bundle stays held, what the next run puts
    // back first: beside the application it would leave the path empty for
    // good, and the next update would find no application to update.
    const bool pathTaken = ::faccessat(fInstallFolder.Get(), name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    // With the path taken (the new bundle, or another's item) it is kept,
    // said in its journal first (a run stopped now leaves it to go beside,
    // never back over what stands there), and goes beside the application
    // under its first free name; only when even that fails does it stay in
    // the work folder.
    std::string took;
    if (pathTaken)
        work.SetKeep(fOld.name, true);
    if (pathTaken && work.PutBeside(fOld.name, took) == 0) {
        _OldBeside(took);
        ThrowErrorWithPaths(VE_UPDATER_OLD_APP_BESIDE, fWorkInstall, fOld.path);
        return;
    }
    _OldInWork(pathTaken ? OldBundle::Place::kKeptInWork : OldBundle::Place::kInWork, fOld.name);
    VString shown = PathTextFromBytes(FolderText(fOld.path));
    LogError("The previous version of the application cannot be put back at its path and stays at '%S': the next "
             "update by this user puts it %s",
             &shown, pathTaken ? "beside the application under a free name" : "back first");
}

void VUpdateEngine::_ThrowOldBundlePlace()
{
    // Said as fOld has it, which every move of the bundle set.
    const VFilePath& installPath = fWorkInstall.IsValid() ? fWorkInstall : fInstallApp;
    if (fOld.place == OldBundle::Place::kInWork)
        ThrowErrorWithPaths(VE_UPDATER_OLD_APP_HELD, installPath, fOld.path);
    else if (fOld.place == OldBundle::Place::kKeptInWork)
        ThrowErrorWithPaths(VE_UPDATER_OLD_APP_KEPT_INSIDE, installPath, fOld.path);
    else if (fOld.place == OldBundle::Place::kKept)
        ThrowErrorWithPaths(VE_UPDATER_OLD_APP_LEFT_BESIDE, installPath, fOld.path);
}

void VUpdateEngine::_ThrowForeignInside(const VFilePath& installPath)
{
    if (fForeignInside.empty() || !fWork)
        return;
    struct stat st;
    const bool there = ::fstatat(fWork->Get(), fForeignInside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    StThrowError<> error(VE_UPDATER_FOREIGN_ITEM_KEPT);
    VString app, inside;
    installPath.GetPath(app);
    _PathInWork(fForeignInside).GetPath(inside);
    error->SetString(VString("srcPath"), app);
    error->SetString(VString("dstPath"), inside);
    error->SetString(VString("owner"), PathTextFromBytes(there ? UserNameOf(st.st_uid) : std::string("?")));
    fForeignInside.clear();
}

void VUpdateEngine::_ThrowSwappedIn(const VFilePath& installPath)
{
    if (!fForeignInside.empty())
        return;
    // Nothing changed only where the item went back to the path it was put
    // at; else the words say where it stands, and what stands at the path.
    if (fSwappedIn.beside.empty())
        ThrowErrorWithPath(VE_UPDATER_APP_REPLACED, installPath);
    else
        ThrowErrorWithPaths(fSwappedIn.newAtPath ? VE_UPDATER_APP_REPLACED_AND_INSTALLED
                                                 : VE_UPDATER_APP_REPLACED_ITEM_BESIDE,
                            installPath, _PathBeside(fSwappedIn.beside));
    fSwappedIn = {};
}

bool VUpdateEngine::_UndoInstall(const std::string& name)
{
    StRunFolder& work = *fWork;
    const int folder = fInstallFolder.Get();
    // Only the new bundle the run built is taken back: another's item at the
    // path stays there, and the old bundle is kept.
    ItemIdentity atPath;
    if (IdentityAt(folder, name.c_str(), atPath) != 0 || !SameIdentity(atPath, fNewCopy))
        return false;
    int err = EINVAL;
    if (fOld.name == kNewName) {
        // The new bundle comes back at the name the old one bears: what
        // arrives is checked against the copy's identity before anything
        // else is done, and another's item swapped in at the path meanwhile
        // goes back beside, untouched.
        err = ExchangeInOneStep(work.Get(), kNewName, folder, name.c_str());
        if (err == 0) {
            std::string returned;
            ItemIdentity arrived;
            if (IdentityAt(work.Get(), kNewName, arrived) == 0 && SameIdentity(arrived, fNewCopy)) {
                work.NoteBuilt(kNewName);
            } else {
                work.NoteLeft(kNewName);
                work.PutBeside(kNewName, returned);
                if (returned.empty())
                    fForeignInside = kNewName;
                VString shown = PathTextFromBytes(ParentOf(FolderText(fWorkInstall)) + "/" + returned);
                LogError("Another item took the up-to-date application's place as the install was undone: it %s '%S'",
                         returned.empty() ? "stays in the work folder, not at" : "stands untouched at",
                         &shown);
            }
            fOld = {OldBundle::Place::kAtPath, {}, {}};
            return true;
        }
    }
    if (err != EINVAL)
        return false;
    // Under a name of its own, never the one the old bundle bears, journaled
    // as the run's own before it moves, checked on arrival.
    const char* back = fOld.name == kNewName ? kNewerName : kNewName;
    std::string returned;
    err = work.MoveIn(name, back, fNewCopy, false, &returned, true);
    // Another's item that arrived went back beside, or stays inside:
    // either way the path is empty now.
    const bool foreignInside =
        err == ESTALE && returned.empty() && ::faccessat(work.Get(), back, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    if (foreignInside)
        fForeignInside = back;
    if (err != 0 && !(err == ESTALE && (!returned.empty() || foreignInside)))
        return false;
    if (_PutBackOld(name) == 0)
        return true;
    if (err == 0)
        work.MoveOut(back, name);
    return false;
}

bool VUpdateEngine::_SwapApplications(VFolder& outdated, VFolder& upToDate, VFolder& install)
{
    if (_RefuseSameOrNested(outdated.GetPath(), upToDate.GetPath()))
        return false;
    const VFilePath& installPath = install.GetPath();
    struct StUnlock {
        VUpdateEngine* engine;
        ~StUnlock() { engine->_UnlockInstallFolder(); }
    } unlock{this};
    if (!_PrepareInstallFolder(installPath, outdated.GetPath())) {
        if (!fLockLost && !fLockRefused && !fRenamesEmptyFolders)
            ThrowCopyFailed(upToDate.GetPath(), installPath);
        // Made empty, it holds nothing yet.
        if (fWork)
            fWork->Remove();
        fWork.reset();
        return false;
    }
    StRunFolder& work = *fWork;
    VString installName;
    installPath.GetFolderName(installName, true);
    const std::string name = PathBytesFromText(installName);
    const VFilePath staging = _PathInWork(kNewName);
    // Nothing of this run's is left but what its journal says it built, which
    // is deleted through the folder's descriptor, and the folder once empty.
    auto giveUp = [&] {
        LogInfo("Rolling back up-to-date application install");
        if (int err = work.DeleteOwnItems()) {
            VString shown = PathTextFromBytes(FolderText(_PathInWork("")));
            LogError("What the run copied into '%S' cannot be removed (%s): the next run removes it", &shown,
                     ErrnoText(err).c_str());
        }
        _ThrowForeignInside(installPath);
        work.Remove();
        fWork.reset();
        return false;
    };
    if (!_HoldApplication(name, installPath, upToDate.GetPath()) || !_BuildNewBundle(upToDate.GetPath(), staging)) {
        ThrowCopyFailed(upToDate.GetPath(), installPath);
        return giveUp();
    }
    // The whole copy is on the disk before it takes the application's place.
    if (!_IsRunnableCopy(staging, upToDate.GetPath()))
        return giveUp();
    if (!FlushFolder(staging, true)) {
        ThrowCopyFailed(upToDate.GetPath(), installPath);
        return giveUp();
    }

    int firstErr = 0;
    if (!_InstallNewBundle(name, installPath, firstErr)) {
        if (fOld.place == OldBundle::Place::kInWork)
            _KeepOldAway(name);
        // Another item at the path is the whole story ('UPQN' 126, 136,
        // 137): no copy failed; a run that lost its lock stopped, and its
        // words say so.
        if (!fLockLost && (firstErr != ESTALE || !fForeignInside.empty()))
            ThrowCopyFailed(upToDate.GetPath(), installPath);
        return giveUp();
    }
    // The exchange itself is on the disk before the run goes on: not known
    // to be kept, it is undone, and the old application is back at its path.
    if (FlushFolder(installPath, false))
        return true;
    ThrowCopyFailed(upToDate.GetPath(), installPath);
    // Not undone: the old bundle is kept away from its path as after a
    // failed ladder, never deleted, and what the run built goes.
    if (fOld.place == OldBundle::Place::kInWork && !_UndoInstall(name))
        _KeepOldAway(name);
    return giveUp();
}
