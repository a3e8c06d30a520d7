// VUpdateEngine.h - the updater's process class: command line, the road of one update, log and notice.
//
// This file defines VUpdateEngine, the updater's application. A running
// application that has a newer copy of itself starts the updater with its
// process id and the paths of its outdated and its up-to-date bundle, then
// quits. The updater checks that the up-to-date bundle is an application it
// can restart, waits for the caller to go, clears what stopped runs left
// beside the outdated bundle, builds a copy of the up-to-date bundle in a
// work folder of its own there (VUpdateEngineWork.cpp), exchanges it with
// the outdated bundle in one step, which leaves the old bundle in the work
// folder (rolling back, and removing what it made, when a step fails),
// restarts the installed application, moves the old bundle to the Trash and
// reports the outcome in its log file and, on failure, in a notice. It also
// holds the updater's logging functions and error raisers.
//
// Whenever the updater is stopped, even by SIGKILL, a complete application
// (the old or the new) stands at the install path; on a file system without
// an atomic exchange it may wait in the run's work folder instead, from
// where the next run in the folder puts it back first. One run at a time
// changes the application's folder: each holds the folder's lock while it
// does, never while it waits for its caller. What a run leaves is in its
// work folder, judged by the folder's journal, whose lock tells a live run
// from a stopped one, never by a name anybody could give.
// An old application is only ever moved to the Trash, except the one this
// run holds, which is deleted when the Trash refuses it, and one a failed
// restart leaves, which is kept beside the application. Everything runs
// synchronously on the main task; a quit signal does not stop an update in
// progress (it only ends the wait of the failure notice), and a standard
// stream whose reader has gone (SIGPIPE is ignored) only costs the line
// written to it. Errors carry the component signature 'UPQN'.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "basekit/files/VFilePath.h"
#include "basekit/platform/filesafety/FolderLock.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "basekit/process/VProcessIPC.h"
#include "basekit/runtime/ILogger.h"

namespace bkit {
class VCommandLineParser;
class VErrorBase;
class VErrorContext;
class VFolder;
class VJSONObject;
class VLocalizationManager;
class VLog4jMsgFileLogger;
class StErrorContextInstaller;
}  // namespace bkit

constexpr bkit::OsType kUpdaterSignature = bkit::MakeOsType("UPQN");

constexpr bkit::VError MakeUpdaterError(int32_t number)
{
    return bkit::MakeVError(kUpdaterSignature, number);
}

// The updater's errors.
constexpr bkit::VError VE_UPDATER_WAIT_FAILED = MakeUpdaterError(1);
constexpr bkit::VError VE_UPDATER_UPTODATE_APP_MISSING = MakeUpdaterError(2);
constexpr bkit::VError VE_UPDATER_OUTDATED_APP_MISSING = MakeUpdaterError(3);
constexpr bkit::VError VE_UPDATER_COPY_FILE_FAILED = MakeUpdaterError(8);
constexpr bkit::VError VE_UPDATER_RENAME_FAILED = MakeUpdaterError(11);
constexpr bkit::VError VE_UPDATER_INSTALL_PARENT_FAILED = MakeUpdaterError(12);
constexpr bkit::VError VE_UPDATER_COPY_FAILED = MakeUpdaterError(13);
constexpr bkit::VError VE_UPDATER_SAME_OR_NESTED_APPS = MakeUpdaterError(14);
// Another run still held the lock of the application's folder after the
// wait limit ("path": the folder).
constexpr bkit::VError VE_UPDATER_UPDATE_IN_PROGRESS = MakeUpdaterError(15);
// The lock of the application's folder cannot be taken ("path": the folder;
// the native error beneath).
constexpr bkit::VError VE_UPDATER_FOLDER_NOT_LOCKED = MakeUpdaterError(16);
// What stands at the name of that lock is no file ("path": the item; "kind":
// what it is, in words).
constexpr bkit::VError VE_UPDATER_LOCK_ITEM_IN_THE_WAY = MakeUpdaterError(17);
// The lock file of that folder is another's, which this user may not open
// and which stays ("path": the file; "owner": its owner, whom to ask).
constexpr bkit::VError VE_UPDATER_LOCK_FILE_OF_ANOTHER = MakeUpdaterError(18);
// The lock file of that folder would need an access list that its file
// system refuses ("path": the folder; "owner", "group": the folder's).
constexpr bkit::VError VE_UPDATER_LOCK_NEEDS_ACCESS_LIST = MakeUpdaterError(19);
// The up-to-date bundle is there but is no application the restart could
// start once installed ("path": the bundle; "reason": why, naming the item
// at fault). 'UPQN' 2 stays for a bundle that is not there at all.
constexpr bkit::VError VE_UPDATER_UPTODATE_APP_REFUSED = MakeUpdaterError(20);
// The application's name is too long for its set-aside name to fit ("path":
// the application; "length": its name's bytes; "limit": the longest name).
constexpr bkit::VError VE_UPDATER_NAME_TOO_LONG = MakeUpdaterError(21);
constexpr bkit::VError VE_UPDATER_CLIENT_INFO_UNUSABLE = MakeUpdaterError(41);
constexpr bkit::VError VE_UPDATER_INSTALL_FAILED = MakeUpdaterError(100);
constexpr bkit::VError VE_UPDATER_LOG_FAILED = MakeUpdaterError(101);
constexpr bkit::VError VE_UPDATER_RESTART_FAILED = MakeUpdaterError(120);
// The Trash refused the old bundle, which was deleted instead ("path": the
// bundle; the Trash's error beneath).
constexpr bkit::VError VE_UPDATER_OLD_APP_DELETED = MakeUpdaterError(121);
// Another's item took the application's place during the swap and stays in
// the run's work folder (no line of its journal names it), since no free
// name beside the application was left for it ("srcPath": the application; "dstPath": where
// it stays; "owner": its owner). The next run of this user returns it.
constexpr bkit::VError VE_UPDATER_FOREIGN_ITEM_KEPT = MakeUpdaterError(123);
// The old bundle could not be put back at the application's path after a
// failed swap and stands beside it under a free name ("srcPath": the
// application; "dstPath": where it stands).
constexpr bkit::VError VE_UPDATER_OLD_APP_BESIDE = MakeUpdaterError(124);
// The same, when not even a free name beside the application could be had:
// the old bundle stays held in the run's work folder, for the next run of
// this user to put back first ("srcPath", "dstPath": the same).
constexpr bkit::VError VE_UPDATER_OLD_APP_HELD = MakeUpdaterError(125);
// The item at the application's path is no longer the one the run found
// there when it took the folder's lock: nothing was changed ("path").
constexpr bkit::VError VE_UPDATER_APP_REPLACED = MakeUpdaterError(126);
// Who holds the folder's lock, under 'UPQN' 15: the holder's user, pid and
// program where the kernel's tables show them ("path": the lock file;
// "owner", "pid", "program"); 128 when they cannot be read ("path", "owner":
// the lock file's owner, who may not be the holder; "unseen": why, in
// words). 15 tells it as its reason, so that the notice names the holder.
constexpr bkit::VError VE_UPDATER_LOCK_HELD_BY = MakeUpdaterError(127);
constexpr bkit::VError VE_UPDATER_LOCK_FILE_OWNED_BY = MakeUpdaterError(128);
// The kernel refused to lock the folder's lock file, under 'UPQN' 16
// ("path": the folder), which tells it as its reason: 129 a network file
// system's lock manager refused it, 130 the mount takes no locks (ENOSYS,
// EOPNOTSUPP), 131 the system has none left to give (ENOLCK).
constexpr bkit::VError VE_UPDATER_LOCKS_ON_NETWORK_MOUNT = MakeUpdaterError(129);
constexpr bkit::VError VE_UPDATER_LOCKS_NOT_SUPPORTED = MakeUpdaterError(130);
constexpr bkit::VError VE_UPDATER_LOCKS_REFUSED = MakeUpdaterError(131);
// A failed update left the old bundle beside the application, where no
// update moves it from ("srcPath": the application; "dstPath": where it
// stands): the notice's words, as 'UPQN' 125 are for one held in the work
// folder.
constexpr bkit::VError VE_UPDATER_OLD_APP_LEFT_BESIDE = MakeUpdaterError(132);
// The lock file of the application's folder no longer stood at its name
// when the run was about to change something more ("path": the folder;
// "lockFile": the file): it stopped there.
constexpr bkit::VError VE_UPDATER_LOCK_LOST = MakeUpdaterError(133);
// The application's folder lies on a file system that empties a folder it
// renames ("path": the folder): every move of the swap would empty what it
// moves, so the run changes nothing there. The notice's words.
constexpr bkit::VError VE_UPDATER_RENAMES_EMPTY_FOLDERS = MakeUpdaterError(134);
// The old bundle could not be put back at the application's path, where
// another item (the new bundle) stands, nor beside it, and stays kept in the
// run's work folder, which the next run of this user puts beside the
// application ("srcPath": the application; "dstPath": where it stays): the
// notice's words.
constexpr bkit::VError VE_UPDATER_OLD_APP_KEPT_INSIDE = MakeUpdaterError(135);
// Another item took the application's place after the run's last look, and
// the run could not give it that place back: it stands beside the
// application under a free name, where no update moves it, and the old
// bundle, never held, is wherever it was taken ("srcPath": the application;
// "dstPath": where the item stands). 136: the exchange was not undone, and
// the new bundle stands at the application's path; 137: the new bundle was
// not installed.
constexpr bkit::VError VE_UPDATER_APP_REPLACED_AND_INSTALLED = MakeUpdaterError(136);
constexpr bkit::VError VE_UPDATER_APP_REPLACED_ITEM_BESIDE = MakeUpdaterError(137);
// True for the codes that tell a swap at the application's path whole, with
// no 'UPQN' 100 above them: 126, 136, 137.
constexpr bool TellsSwapAtPath(bkit::VError error)
{
    return error == VE_UPDATER_APP_REPLACED || error == VE_UPDATER_APP_REPLACED_AND_INSTALLED ||
           error == VE_UPDATER_APP_REPLACED_ITEM_BESIDE;
}

class VUpdateEngine : public bkit::VProcessIPC {
public:
    // Wait limits of the caller's process and of the rename ladder.
    static constexpr int kWaitPollMs = 500;
    // The longest name an application may have, in bytes: its old bundle is
    // set aside as "Name_old0001.app", 8 bytes longer, which must still be a
    // name the file system takes.
    static constexpr size_t kLongestAppName = 255 - 8;
    static constexpr uint32_t kWaitLimitMs = 60000;
    static constexpr int kWaitAfterQuitMs = 1000;
    static constexpr int kRenameAttempts = 5;
    static constexpr int kRenameRetryMs = 3000;
    // The names of the new bundle, built in the run's work folder, and of
    // the old one, held there once it left the application's path.
    static constexpr const char* kWorkNewName = "new";
    static constexpr const char* kWorkOldName = "old";

    // Where the old bundle (the application the run holds) is. One value,
    // set where the bundle moves and nowhere else, so that a reader can
    // tell at any line where it stands.
    struct OldBundle {
        enum class Place {
            kAtPath,    // at the application's path: before the swap, or put back
            kInWork,    // held in the run's work folder as name; until the new bundle stands at the path, the path is empty
            kKeptInWork,  // kept in the run's work folder as name, an item at the path: the next run puts it beside
            kTakenAway,   // taken from its path by another's hand before the run moved it: the run knows not where
            kKept,      // beside the application as name, kept there for the user
            kInTrash,   // in a Trash, at path
            kDeleted,   // deleted, where no Trash could take it
        };
        Place place = Place::kAtPath;
        std::string name;      // kInWork: its name inside; kKept: its name in the application's folder
        bkit::VFilePath path;  // where it stands, as the words name it
    };
    const OldBundle& GetOldBundle() const { return fOld; }

    VUpdateEngine();
    ~VUpdateEngine() override;

    // The frame's start-up (command line included), then the localization.
    bool Init(uint32_t flags) override;
    // Declares the updater's options, parses and checks the bundle paths:
    // 0 go on, 1 rejected (message on standard error), 2 help or version shown.
    int32_t DoParseCommandLine(bkit::VCommandLineParser& parser) override;
    // The whole update; its errors are left on the main task.
    void DoRun() override;
    // Flushes the process logger and stops the log file (_DeInitLog).
    void DoQuit() override;
    // Asks the main task to end, as the frame does, and ends the wait of the
    // failure notice as its default answer "No" would: an update in progress
    // goes on, and by the time a notice waits the update is over.
    void QuitAsynchronously(const bkit::VString* text = nullptr) override;
    // Flushes the process logger, then stops and deletes the log-file writer;
    // a log file that lines could not reach is said on standard error (the
    // run's outcome stays as it is), unless the failure notice said it.
    void _DeInitLog();

    // Makes the updater's localizer for the bundle: the process's localizer,
    // the type registry's and the error texts' of 'bkit', 'xmlc', 'PW32' and
    // 'UPQN'. True.
    bool _InitLocalizationManager();

    // --- the road of one update (updater/VUpdateEngine.cpp) ---

    // Checks the bundles, customizes a client, answers the caller, waits for
    // it, swaps the bundles, restarts the application and trashes the old one.
    void _ApplyUpdate();
    // Starts the log file in the --log-dir folder; false without one or when
    // it cannot start (its error pushed, with the native reason beneath).
    bool _InitLog();
    // The run's failure as FailureText tells it, the log file's line (or,
    // when lines could not be written to it, that sentence), buttons No and
    // Yes; Yes opens a log file that was written.
    void _ShowFailureNotice(bkit::VErrorContext* context);
    // The POSIX path of the log file being written; empty while none is.
    bkit::VString _LogFilePosixPath() const;

    // --- client customization (updater/VUpdateEngineClient.cpp) ---

    // Reads the client-customization file, writes the link file and makes the
    // bundle's executable executable; true when no error arose.
    bool _FinishClientCustomization();
    bool _SetIPAdressOnClientPref(const bkit::VJSONObject& info, const bkit::VFilePath& bundle);
    bool _FinishMacClientCustomization();
    // The POSIX path of the file that the restart runs for the bundle:
    // Contents/MacOS/<the name its Info.plist gives>, links resolved, so
    // never a link. False unless the name is a plain file name and the path
    // leads to a regular file inside the bundle (whether it may be run is
    // not asked).
    static bool _GetBundleExecutable(const bkit::VFilePath& bundle, std::string& executable);
    // True when the bundle is an application the restart can start once it
    // is copied: a folder whose Info.plist is, after its links, a regular
    // file inside the bundle that names, by a plain file name, an executable
    // in Contents/MacOS that is, after its links, a regular file inside the
    // bundle with one execute bit at least, or which madeExecutable (the
    // client customization will add the execute bits) lets lack them.
    // Otherwise whyNot (when given) receives the reason, naming the path, or
    // is emptied when there is no folder at all.
    static bool _IsApplicationBundle(const bkit::VFilePath& bundle, bool madeExecutable,
                                     std::string* whyNot = nullptr);
    // The same, with madeExecutable true when this run customizes a client.
    bool _IsApplicationBundle(const bkit::VFilePath& bundle, std::string* whyNot = nullptr) const;
    // True when this process may run the executable of copy, the up-to-date
    // bundle copied where it is installed from, judged as _IsApplicationBundle
    // judges the up-to-date bundle but on the copy's own permissions, owner
    // and volume, as the restart will find them. Otherwise 'UPQN' 20 is
    // pushed with the path of upToDate and the reason.
    static bool _IsRunnableCopy(const bkit::VFilePath& copy, const bkit::VFilePath& upToDate);

    // --- the steps that act on the system (updater/VUpdateEngineSwap.cpp) ---

    // True when the caller's process is gone or no wait was asked; false
    // ('UPQN' 1 pushed) when it is still there after the time limit.
    bool _WaitForPidToQuit();
    // The n-th sibling of folderPath named "<name>_<suffix>%04d.<ext>" (or
    // "<name>%04d.<ext>" without suffix): the one naming of free names.
    static bkit::VFilePath _NthFreePath(const bkit::VFilePath& folderPath, int n, const bkit::VString* suffix);
    // Fills outPath with the first free sibling of folderPath named
    // "<name>_<suffix>%04d.<ext>" (or "<name>%04d.<ext>" without suffix),
    // n from 1; at 9999 that candidate is given even when taken. True when
    // the path given does not exist.
    bool _ComputeTempFolderPath(const bkit::VFilePath& folderPath, bkit::VFilePath& outPath,
                                const bkit::VString* suffix) const;
    // Installs upToDate at install. Under the lock of install's folder
    // (waiting for a run that holds it, see _LockInstallFolder), it clears
    // what stopped runs left there, makes the run's work folder (see
    // VUpdateEngineWork.cpp), copies upToDate into it, makes sure that copy
    // would start (_IsRunnableCopy), and exchanges it with the bundle at
    // install in one step (or, where the file system has no such exchange,
    // two renames through the work folder): the old bundle is then held in
    // the work folder (five attempts, 3 s apart, 'UPQN' 11 for each that
    // fails). Any failure puts the old bundle back at its path and deletes
    // the copy. Two paths that name one folder, or a bundle inside the
    // other, once links are followed, are refused ('UPQN' 14). True when
    // the new bundle stands at install; the old one then waits in the work
    // folder for _FinishWithOldBundle.
    bool _SwapApplications(bkit::VFolder& outdated, bkit::VFolder& upToDate, bkit::VFolder& install);
    // --- the steps of the swap (updater/VUpdateEngineInstall.cpp) ---
    // Under the folder's lock: makes the work folder (what stopped runs left
    // in their work folders was cleared as the run began,
    // _ClearStoppedWorkFolders). False with the error pushed.
    bool _PrepareInstallFolder(const bkit::VFilePath& installPath, const bkit::VFilePath& outdated);
    // Takes the identity of the item at name, the application the run holds
    // to from now on (fHeldApp): whatever stands at the path now, which need
    // not be the item the run first looked at there (the run never follows
    // an item renamed away). It passes the checks the run made at the start:
    // a folder, a link only when it leads to one ('UPQN' 3 otherwise, as
    // when nothing is there), neither the up-to-date bundle nor around it
    // ('UPQN' 14). False with the error pushed.
    bool _HoldApplication(const std::string& name, const bkit::VFilePath& installPath,
                          const bkit::VFilePath& upToDate);
    // Builds the new bundle in the work folder: made empty, journaled as the
    // run's own, then filled with a copy of upToDate. False with the copy's
    // error pushed.
    bool _BuildNewBundle(const bkit::VFilePath& upToDate, const bkit::VFilePath& staging);
    // The ladder of attempts: true once the new bundle stands at name;
    // firstErr receives the first attempt's reason.
    bool _InstallNewBundle(const std::string& name, const bkit::VFilePath& installPath, int& firstErr);
    // One attempt; stop is set when no later attempt may try (the item at
    // the path is not the application held to). 0 or errno.
    // One rename of the swap, as its words name it: the item moved, and
    // where to.
    struct RenameStep {
        bkit::VFilePath from;
        bkit::VFilePath to;
    };
    // step receives the step that failed.
    int _InstallAttempt(const std::string& name, bool& stop, RenameStep& step);
    // After the exchange: the old bundle in the work folder, or, when what
    // arrived is not the application held to (swapped in after the last
    // look), the exchange undone by the exchange back, and ESTALE with stop
    // set: nothing changed ('UPQN' 126). Where the undoing fails, the item
    // goes beside, or stays inside, and fSwappedIn says where.
    int _ExchangedInOneStep(const std::string& name, bool& stop);
    int _ExchangedByRenames(const std::string& name, bool& stop, RenameStep& step);
    // Puts the old bundle held in the work folder back at name. 0 or errno.
    int _PutBackOld(const std::string& name);
    // After every attempt failed, or an install was not undone, with the old
    // bundle still in the work folder: held there while the path at name is
    // empty (the next run puts it back first); while an item stands there,
    // beside the application under the first free name ('UPQN' 124), or,
    // where none can be had, kept in the work folder (the next run puts it
    // beside). fOld says which; the failed run's notice tells it
    // (_ThrowOldBundlePlace).
    void _KeepOldAway(const std::string& name);
    // Set fOld: the old bundle in the work folder as inner (kInWork or
    // kKeptInWork), or beside the application as took (kKept).
    void _OldInWork(OldBundle::Place place, const std::string& inner);
    void _OldBeside(const std::string& took);
    // Undoes an install whose flush failed: true when the old bundle is back.
    // What the undoing brings into the work folder is checked against the
    // new bundle the run built before anything else: another's item goes
    // back beside the application (no line of the journal names it).
    bool _UndoInstall(const std::string& name);
    // After a failed install that left the old bundle away from its path:
    // pushes where it is and what the next run does with it ('UPQN' 125,
    // 135 or 132, as fOld says), as the newest error, which the notice
    // tells.
    void _ThrowOldBundlePlace();
    // Moves the old bundle, name in the open folder dir, to the Trash: the
    // attempts of the swap's ladder ('UPQN' kRenameAttempts, kRenameRetryMs
    // apart, while the failure may pass), then once by the Trash's other road
    // (a copy into the home Trash). 0, or the first failure's errno with its
    // words; trashed receives the bundle's path in the Trash. work: the run
    // folder dir is, when it is one.
    int _TrashOldBundle(int dir, const std::string& name, const std::string& shownPath,
                        const bkit::ItemIdentity* expected, std::string& trashed, std::string& words,
                        bkit::StRunFolder* work = nullptr);
    // Pushes 'UPQN' 123 for another's item that stays in the work folder.
    void _ThrowForeignInside(const bkit::VFilePath& installPath);
    // After an item swapped in at the path stopped the ladder: pushes what
    // fSwappedIn says ('UPQN' 126 where nothing changed, else 136 or 137),
    // nothing where the item stays inside (123 tells it).
    void _ThrowSwappedIn(const bkit::VFilePath& installPath);
    // The path of name beside the application.
    bkit::VFilePath _PathBeside(const std::string& name) const;
    // The path of inner inside the work folder, as the user can find it.
    bkit::VFilePath _PathInWork(const std::string& inner) const;
    // True, with 'UPQN' 14 pushed naming outdated, when the two paths name
    // one folder or the up-to-date bundle lies inside the outdated one, by
    // their texts or once links are followed: the check of the bundles made
    // as the swap begins, and again on the application the run takes hold of.
    static bool _RefuseSameOrNested(const bkit::VFilePath& outdated, const bkit::VFilePath& upToDate);
    // Takes the lock of the folder that holds the application, which every
    // run holds while it changes that folder (putting back what a stopped
    // run held, then clearing leftovers, making its work folder, staging and
    // the exchange), never while it waits for its caller:
    // one run at a time changes the folder, and whatever another left there
    // is known to be a leftover. Only a user who may change the folder can
    // hold it (see StFolderLock). A run that holds it is waited for, polling
    // as the caller's wait does, up to the same limit ('UPQN' 15 then, whose
    // reason names the holder); a failure that may pass (EIO and the like)
    // is tried again as the swap's attempts are (kRenameAttempts,
    // kRenameRetryMs apart); any other failure, and the last of those, is
    // 'UPQN' 16 naming the folder (with why, where the kernel refuses
    // locks), or the item in the way at the lock's name. A failure sets
    // fLockRefused: the run tried nothing, and its notice says so. The lock is kept until _UnlockInstallFolder or the
    // engine's end; asking again while it is held does nothing. False with
    // the error pushed.
    bool _LockInstallFolder(const bkit::VFilePath& folder);
    void _UnlockInstallFolder();
    // Whether the lock of the application's folder still holds (its file
    // still stands at its name: StFolderLock::StillHeld); asked before each
    // change the run makes under it. Once it does not, fLockLost is set and
    // each call pushes 'UPQN' 132 (the first logs it too): the run changes
    // nothing more there. True while no lock is taken (nothing to lose).
    bool _LockStillHeld();
    // --- the run's work folder (updater/VUpdateEngineWork.cpp) ---

    // Makes the run's work folder in folder, the application's (see
    // RunFolder.h), for install; the names a kept or returned bundle takes
    // beside it are outdated's free names ("Name_old0001.app"...). False
    // with 'UPQN' 12 pushed, naming the folder and why, when it cannot be
    // made.
    bool _MakeWorkFolder(const bkit::VFilePath& folder, const bkit::VFilePath& install,
                         const bkit::VFilePath& outdated);
    // Clears, under the folder's lock, the work folders that stopped runs of
    // this user left in folder, by the clearing's rules (RunFolder.h): an
    // application held away from its empty path goes back first, the new
    // bundle built is deleted, an old bundle goes to the Trash (it stays,
    // for the next run, when the Trash refuses it), a kept one beside its
    // application under a free name, and anything else beside the
    // application under a free name; the items of a stopped copy or Trash
    // move keep their own names (a Trash record names the item's own path).
    // Each logged; the work folders of live runs, of other users and the
    // unreadable ones stay, counted in one line. As the run begins, and
    // again right before the swap (with fWork made): a run stopped while
    // this one waited for its caller is cleared before anything moves.
    // Nothing here stops the run.
    void _ClearStoppedWorkFolders(const bkit::VFilePath& folder);
    void _ClearStoppedWorkFoldersIn(const bkit::VFilePath& folder);
    // Logs what the clearing did in one stopped run's folder, in folder.
    void _LogStoppedRunCleared(const std::string& folder, const bkit::StRunFolder& stopped,
                               const std::vector<bkit::ClearedItem>& done);
    // Pushes who holds the folder's lock, as the last busy TryLock found it
    // ('UPQN' 127 or 128); its text, for the record above it to tell.
    std::string _ThrowLockHolder();
    // After the restart: the old bundle held in the work folder goes to the
    // Trash when the application restarted (_TrashOldBundle: the swap's
    // attempts, then the Trash's other road; deleted through the folder's
    // descriptor only when all fail: the Trash's first error, with the
    // system's reason, stays pushed, with 'UPQN' 121 above it); otherwise,
    // or when even the deletion fails, it is kept: its journal says so first,
    // then it takes the first free name beside the application. The work
    // folder is removed once empty. fOld says where the bundle ends.
    void _FinishWithOldBundle(bool restarted);
    // The path beside the application that the old bundle would take: the
    // first free one of outdated's free names, for the Trash's record and
    // the words.
    bkit::VFilePath _FreePathBeside() const;

    // Runs the restart command of the installed application; true when it ran
    // and exited with status 0 (else 'UPQN' 120 pushed).
    bool _LaunchApplication(const bkit::VFilePath& application);
    // The restart command's text (as logged) and its arguments (as run): each
    // path is one argument, whatever characters it holds.
    void _BuildRestartCommand(const bkit::VFilePath& application, bkit::VString& text,
                              std::vector<bkit::VString>& arguments) const;

    // --- test seams of the waits ---
    // Replace VTask::Sleep and the millisecond clock in the waits of the
    // update (null puts each back).
    using SleepFunction = void (*)(int ms);
    using ClockFunction = uint32_t (*)();
    static void SetWaitsForTesting(SleepFunction sleep, ClockFunction clock);

    // --- what the command line set ---
    const bkit::VFilePath& GetLogFolder() const { return fLogFolder; }
    const bkit::VFilePath& GetClientInfoFile() const { return fClientInfoFile; }
    const bkit::VFilePath& GetOutdatedApp() const { return fOutdatedApp; }
    const bkit::VFilePath& GetUpToDateApp() const { return fUpToDateApp; }
    const bkit::VFilePath& GetInstallApp() const { return fInstallApp; }
    const bkit::VFilePath& GetRestartParams() const { return fRestartParams; }
    int32_t GetCallerPid() const { return fCallerPid; }
    bool GetLogProgressToCaller() const { return fLogProgressToCaller; }
    bool GetSilent() const { return fSilent; }
    bool GetRestartHeadless() const { return fRestartHeadless; }
    void SetCallerPid(int32_t pid) { fCallerPid = pid; }
    void SetRestartParams(const bkit::VFilePath& path) { fRestartParams = path; }
    void SetRestartHeadless(bool on) { fRestartHeadless = on; }

protected:
    static void _Sleep(int ms);
    static uint32_t _Now();

private:
    bkit::VFilePath fLogFolder;
    bkit::VFilePath fClientInfoFile;
    bkit::VFilePath fOutdatedApp;
    bkit::VFilePath fUpToDateApp;
    bkit::VFilePath fInstallApp;
    bkit::VLog4jMsgFileLogger* fLogFile = nullptr;
    bool fLogWriteFailureShown = false;  // by the failure notice
    bkit::VLocalizationManager* fLocalizationManager = nullptr;
    int32_t fCallerPid = -1;
    bool fLogProgressToCaller = false;
    bool fSilent = false;
    bkit::VFilePath fRestartParams;
    bool fRestartHeadless = false;
    bkit::StFolderLock fFolderLock;  // the lock of the application's folder, while the run changes it
    bkit::VFilePath fLockedFolder;  // the folder it locks
    bool fLockLost = false;  // its file went while held: the run stopped changing the folder
    bool fLockRefused = false;  // the last _LockInstallFolder failed: nothing was tried
    bool fRenamesEmptyFolders = false;  // the folder's file system empties renamed folders: nothing was changed
    bkit::StFileDescriptor fInstallFolder;  // the application's folder, while the run works there
    std::unique_ptr<bkit::StRunFolder> fWork;  // the run's work folder, until it is done with the old bundle
    bkit::VFilePath fFreeNamesOf;  // the bundle whose free names a kept bundle takes
    bkit::VFilePath fWorkInstall;  // the application the work folder serves
    bkit::ItemIdentity fHeldApp;  // the application found at its path under the lock
    bkit::ItemIdentity fNewCopy;  // the new bundle the run built
    std::string fForeignInside;  // another's item that arrived and could go nowhere
    // An item swapped in at the path that the run could not give its place
    // back: its name beside the application, and whether the new bundle
    // stands at the path since.
    struct SwappedIn {
        std::string beside;
        bool newAtPath = false;
    } fSwappedIn;


private:
    OldBundle fOld;

    static SleepFunction sSleep;
    static ClockFunction sClock;
};

// --- logging (levels 4, 6 and 3), each entry signed 'UPQN' ---
void LogInfo(const char* format, ...);
void LogError(const char* format, ...);
void LogDebug(const char* format, ...);
void Log(bkit::EMessageLevel level, const char* format, va_list args);

// Logs every error of the context with LogError, newest first when asked, in
// the words of TellErrors (updater/VUpdateEngineErrorText.h): POSIX paths, a
// sentence for a code without a text, a native reason within the line of the
// error it lies beneath.
void DumpErrorStack(bkit::VErrorContext* context, bool newestFirst);
// Logs what a housekeeping context holds, newest first, and drops it: it
// stops nothing.
void LogAndDrop(const bkit::StErrorContextInstaller& housekeeping);
// Logs one error record in the words of ErrorTextForUser, without a reason.
void _LogError(bkit::VRefPtr<bkit::VErrorBase> error);
// Shows a notice titled "Debug" with message, without waiting.
void DisplayMessage(const char* message);

// Each pushes a record of code with its path parameters and returns code;
// code 0 does nothing. A reason given in words (UTF-8, may name paths; not
// escaped) goes into the record's "reason", which the record's text tells.
bkit::VError ThrowErrorWithPath(bkit::VError code, const bkit::VFilePath& path, const std::string& reason = "");
bkit::VError ThrowErrorWithPaths(bkit::VError code, const bkit::VFilePath& src, const bkit::VFilePath& dst);
bkit::VError ThrowServiceError(bkit::VError code, const bkit::VString& name);
