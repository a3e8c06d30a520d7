// VUpdateEngineWork.cpp - the run's work folder: where it builds the new bundle and holds the old one, and a stopped run's.
//
// The application's folder may be one others change: a group's folder
// (root:team 2775), a sticky one, where any member may rename any item and
// create any name. So the run keeps everything it makes there, until it is
// done, in a folder of its own (RunFolder.h): made under a random name that
// nobody can take beforehand, only this user may change it, and the run acts
// on what is inside only through its descriptor. The new bundle is built
// there, and trades places with the application in one step across the two
// folders; the old bundle then waits there, checked on arrival, for the
// Trash after the restart. A run stopped at any moment leaves the folder and
// its journal for a later run of the same user, which clears it once the
// journal's lock is free (its maker gone).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "basekit/files/VFileError.h"
#include "basekit/files/VFolder.h"
#include "basekit/files/mac/XMacFile.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileTrash.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/text/PathBytes.h"
#include "updater/VUpdateEngine.h"

using namespace bkit;

namespace {

// The n-th free name of bundle ("Name_old0001.app"), as bytes: the name
// every clearing gives an update's set-aside bundle (RunFolder.h).
std::string FreeOldName(const VFilePath& bundle, int n)
{
    VString name;
    bundle.GetFolderName(name, true);
    return OldItemName(PathBytesFromText(name), n);
}

std::string FolderText(const VFilePath& folder)
{
    return WithoutTrailingSlashes(XMacFile::PosixPathText(folder).c_str());
}

// The words of an item of a stopped run's folder, as a path beside the
// application that the user can find.
VString Shown(const std::string& folder, const std::string& name)
{
    return PathTextFromBytes(folder + "/" + name);
}

}  // namespace

VFilePath VUpdateEngine::_FreePathBeside() const
{
    const VFilePath& install = fWorkInstall.IsValid() ? fWorkInstall : fInstallApp;
    const VFilePath& names = fFreeNamesOf.IsValid() ? fFreeNamesOf : install;
    StFileDescriptor own;
    int dir = fInstallFolder.Get();
    if (dir < 0) {
        own.Reset(OpenFolderPath(ParentOf(FolderText(install)).c_str()));
        dir = own.Get();
    }
    VFilePath path(install);
    path.SetFolderName(PathTextFromBytes(FirstFreeName(dir, [&](int n) { return FreeOldName(names, n); })), true);
    return path;
}

bool VUpdateEngine::_MakeWorkFolder(const VFilePath& folder, const VFilePath& install, const VFilePath& outdated)
{
    const std::string text = FolderText(folder);
    if (!fInstallFolder.IsValid())
        fInstallFolder.Reset(OpenFolderPath(text.c_str()));
    int err = fInstallFolder.IsValid() ? 0 : errno;
    VString installName;
    install.GetFolderName(installName, true);
    fWork = std::make_unique<StRunFolder>();
    if (err == 0)
        err = fWork->Make(fInstallFolder.Get(), PathBytesFromText(installName), kUpdateWork);
    if (err != 0) {
        fWork.reset();
        // Named by the prefix its random name would have begun with: the
        // reason beneath (a read-only volume, no permission) is what the
        // user needs.
        VFilePath work(folder);
        work.ToSubFolder(PathTextFromBytes(kRunFolderPrefix));
        VFolder where(work);
        StThrowError<VFileError> error(&where, PosixErrorFromErrno(err), VE_CANNOT_CREATE_FOLDER);
        return false;
    }
    bool keeps = true;
    if (int probed = fWork->RenamesKeepFolderContent(keeps)) {
        // The file system's own answer (an I/O error), never taken for what
        // it does with renamed folders.
        VFolder where(folder);
        StThrowError<VFileError> error(&where, PosixErrorFromErrno(probed), VE_CANNOT_RENAME_FOLDER);
        fWork->Remove();
        fWork.reset();
        return false;
    }
    if (!keeps) {
        // Refused before anything moves: the swap's renames would empty
        // both bundles.
        fRenamesEmptyFolders = true;
        ThrowErrorWithPath(VE_UPDATER_RENAMES_EMPTY_FOLDERS, folder);
        fWork->Remove();
        fWork.reset();
        return false;
    }
    fFreeNamesOf = outdated;
    fWorkInstall = install;
    fWork->SetFreeNames([bundle = outdated](int n) { return FreeOldName(bundle, n); });
    VString shown = Shown(text, fWork->Name());
    if (!fWork->KeepsOwners()) {
        LogInfo("The work folder '%S' cannot be made private on this file system, where every item is the "
                "mount's: its journal tells the next run what a stop left",
                &shown);
    } else {
        LogDebug("Working in '%S'", &shown);
    }
    return true;
}

void VUpdateEngine::_ClearStoppedWorkFolders(const VFilePath& folder)
{
    // Housekeeping: what it pushes is logged, never the run's error.
    StErrorContextInstaller housekeeping(true, true);
    _ClearStoppedWorkFoldersIn(folder);
    DumpErrorStack(housekeeping.GetContext(), true);
    housekeeping.Flush();
}

void VUpdateEngine::_ClearStoppedWorkFoldersIn(const VFilePath& folder)
{
    const std::string text = FolderText(folder);
    StFileDescriptor own;
    int dir = fInstallFolder.Get();
    if (dir < 0) {
        own.Reset(OpenFolderPath(text.c_str()));
        dir = own.Get();
    }
    if (dir < 0)
        return;
    // Each kind of work's items keep their own names (RunFolder.h): an
    // update's set-aside bundle its free name beside the application
    // ("Name_old0001.app"), the item of another kind its own path (where a
    // Trash record says it was).
    StoppedRunClearing how;
    how.lockHeld = true;
    // Nothing more once the lock's file is gone: the caller says so.
    how.takes = [&](const StRunFolder&) { return !fFolderLock.IsLocked() || fFolderLock.StillHeld() == 0; };
    how.cleared = [&](const StRunFolder& stopped, const std::vector<ClearedItem>& done) {
        _LogStoppedRunCleared(text, stopped, done);
    };
    const StoppedRunsCleared cleared = ClearStoppedRunsWithTrash(dir, text, fWork.get(), how);
    // Others' folders, and this user's of runs still going, cost one line
    // for them all: a member may make thousands beside the application.
    if (cleared.others != 0) {
        VString shown = PathTextFromBytes(text);
        LogInfo("%d work folders of other users or of runs still going stay in '%S'", cleared.others, &shown);
    }
}

void VUpdateEngine::_LogStoppedRunCleared(const std::string& text, const StRunFolder& stopped,
                                          const std::vector<ClearedItem>& done)
{
    const std::string target = stopped.Target();
    const std::string where = stopped.Name();
    const bool untrusted = !stopped.OwnersProve();
    for (const ClearedItem& item : done) {
        VString inner = Shown(text + "/" + where, item.name);
        VString took = Shown(text, item.took);
        // A journal that names no target: the item by its place inside.
        VString targetShown = target.empty() ? inner : Shown(text, target);
        switch (item.rule) {
        case ClearRule::kPutBack:
            if (item.error == 0)
                LogInfo("'%S', held by a stopped run, put back at its path", &targetShown);
            else
                LogError("'%S', held by a stopped run, cannot be put back at '%S' (%s)", &inner, &targetShown,
                         ErrnoText(item.error).c_str());
            break;
        case ClearRule::kDisposeHeld: {
            // An update's set-aside bundle is the previous version; another
            // kind's item is named as itself. (Formats stay literals: the
            // formatter reads them in aligned blocks.)
            const bool update = stopped.State().work == kUpdateWork;
            if (item.trashed)
                LogInfo(update ? "The previous version of '%S', left by a stopped run, moved to the Trash"
                               : "'%S', left by a stopped run, moved to the Trash",
                        &targetShown);
            else if (item.error == 0 && untrusted)
                LogInfo(update ? "The previous version of '%S', left by a stopped run whose journal anyone who may "
                                 "write this folder could have written, now stands at '%S': no Trash on its mount "
                                 "took it"
                               : "'%S', left by a stopped run whose journal anyone who may write this folder could "
                                 "have written, now stands at '%S': no Trash on its mount took it",
                        &targetShown, &took);
            else if (item.error == 0 && item.trashError != 0)
                LogInfo(update ? "The previous version of '%S', left by a stopped run, now stands at '%S': no Trash "
                                 "took it (%s)"
                               : "'%S', left by a stopped run, now stands at '%S': no Trash took it (%s)",
                        &targetShown, &took, ErrnoText(item.trashError).c_str());
            else if (item.error == 0)
                LogInfo(update ? "The previous version of '%S', kept by a stopped run, now stands at '%S'"
                               : "'%S', kept by a stopped run, now stands at '%S'",
                        &targetShown, &took);
            else
                LogError(update ? "The previous version of '%S', kept by a stopped run, stays at '%S' (%s)"
                                : "'%S', kept by a stopped run, stays at '%S' (%s)",
                         &targetShown, &inner, ErrnoText(item.error).c_str());
            break;
        }
        case ClearRule::kBeside:
            if (item.error == 0)
                LogInfo("'%S', which a stopped run's journal does not name, now stands untouched at '%S'", &inner,
                        &took);
            else
                LogError("'%S', which a stopped run's journal does not name, stays there (%s)", &inner,
                         ErrnoText(item.error).c_str());
            break;
        case ClearRule::kDeleteBuilt:
            if (item.error == 0)
                LogInfo("Removed the temporary item '%S'", &inner);
            else
                LogError("The temporary item '%S' cannot be removed (%s)", &inner, ErrnoText(item.error).c_str());
            break;
        case ClearRule::kModeBack:
        case ClearRule::kRemove:
            if (item.error != 0 && item.error != ENOTEMPTY) {
                VString shown = Shown(text, where);
                LogError("The stopped run's work folder '%S' stays (%s)", &shown, ErrnoText(item.error).c_str());
            }
            break;
        }
    }
}

int VUpdateEngine::_TrashOldBundle(int dir, const std::string& name, const std::string& shownPath,
                                   const ItemIdentity* expected, std::string& trashed, std::string& words,
                                   StRunFolder* work)
{
    VString shown = PathTextFromBytes(shownPath);
    int first = 0;
    std::string firstWords;
    auto failed = [&](int err, const std::string& said, const char* road, int attempt) {
        const std::string why = ErrnoText(err) + (said.empty() ? std::string() : ": " + said);
        LogError("The previous version of the application, set aside as '%S', did not go to the Trash (%s, attempt "
                 "%d): %s",
                 &shown, road, attempt, why.c_str());
        if (first == 0) {
            first = err;
            firstWords = said;
        }
    };
    // What no attempt and no road changes ends the tries: no Trash at all,
    // no permission, a read-only mount, the bundle gone or not the one held.
    auto lasting = [&](int err) {
        return err == ENOTSUP || err == EACCES || err == EPERM || err == EROFS || err == ENOENT ||
               (err == ESTALE && expected != nullptr);
    };
    bool passing = true;
    for (int attempt = 1; attempt <= kRenameAttempts && passing; ++attempt) {
        const int err =
            MoveItemToTrashAt(dir, name.c_str(), shownPath.c_str(), expected, &trashed, &words, TrashRoad::kAny, work);
        if (err == 0)
            return 0;
        failed(err, words, "its Trash", attempt);
        passing = !lasting(err);
        if (passing && attempt < kRenameAttempts)
            _Sleep(kRenameRetryMs);
    }
    if (passing) {
        const int err = MoveItemToTrashAt(dir, name.c_str(), shownPath.c_str(), expected, &trashed, &words,
                                          TrashRoad::kCopy, work);
        if (err == 0)
            return 0;
        failed(err, words, "a copy into the home Trash", 1);
    }
    // The first failure is the system's reason the user is told.
    words = firstWords;
    return first;
}

void VUpdateEngine::_FinishWithOldBundle(bool restarted)
{
    const VFilePath& install = fWorkInstall.IsValid() ? fWorkInstall : fInstallApp;
    const std::string folder = ParentOf(FolderText(install));
    if (!fWork)
        return;
    _ThrowForeignInside(fWorkInstall);
    const VFilePath freePath = _FreePathBeside();
    const std::string freeText = FolderText(freePath);
    auto holdsOld = [&] { return fOld.place == OldBundle::Place::kInWork && fWork->Holds(fOld.name); };
    bool keep = !restarted;
    if (restarted && holdsOld()) {
        std::string trashed, words;
        StWritableForMove writable(*fWork, fWork->Get(), fOld.name, fOld.name);
        int err = _TrashOldBundle(fWork->Get(), fOld.name, freeText, nullptr, trashed, words, fWork.get());
        if (err == 0) {
            fWork->NoteLeft(fOld.name);
            fOld = {OldBundle::Place::kInTrash, {}, VFilePath(PathTextFromBytes(trashed + "/"), FPS_POSIX)};
            const VString trash = PathTextFromBytes(ParentOf(ParentOf(trashed)));
            LogInfo("Previous version of the application moved to the Trash '%S'", &trash);
        } else {
            // No Trash takes it: the Trash's error, with its reason, stays
            // what the user is told; the bundle then goes from inside the
            // work folder, where it is the very one that was checked on its
            // arrival.
            VFolder where(freePath);
            VString wordsText = PathTextFromBytes(words);
            const VError native = PosixErrorFromErrno(err);
            _PushRetainedError(new VFileError(&where, VErrorBase::EncodedNativeErrorToVError(
                                                          native, VE_CANNOT_MOVE_FOLDER_TO_TRASH)),
                               native, wordsText);
            int deleted = fWork->Delete(fOld.name);
            if (deleted == 0) {
                fOld = {OldBundle::Place::kDeleted, {}, {}};
                ThrowErrorWithPath(VE_UPDATER_OLD_APP_DELETED, freePath);
            } else {
                LogError("The previous version of the application cannot be deleted either (%s)",
                         ErrnoText(deleted).c_str());
                keep = true;
            }
        }
    }
    if (keep && holdsOld()) {
        // Said in its journal first: a run stopped now leaves a bundle that
        // a later run puts beside the application, never in the Trash.
        fWork->SetKeep(fOld.name, true);
        std::string took;
        if (int err = fWork->PutBeside(fOld.name, took)) {
            _OldInWork(OldBundle::Place::kKeptInWork, fOld.name);
            VString innerShown = PathTextFromBytes(FolderText(fOld.path));
            LogError("The previous version of the application is kept at '%S' (%s)", &innerShown,
                     ErrnoText(err).c_str());
        } else {
            _OldBeside(took);
            VString tookShown = Shown(folder, took);
            LogInfo("The previous version of the application is kept at '%S'", &tookShown);
        }
    }
    // Named before the removal, which closes it, by the name it bears now.
    const std::string workName = fWork->CurrentName();
    if (int err = fWork->Remove()) {
        VString shown = Shown(folder, workName);
        LogError("The work folder '%S' stays (%s)", &shown, ErrnoText(err).c_str());
    }
    fWork.reset();
    fInstallFolder.Reset();
}
