// VUpdateEngineEarlier.cpp - the one place where a run clears what stopped runs of earlier versions left beside the application.
//
// Earlier versions kept their work beside the application under names of
// their own, each with a record beside it (LeftoverRecord.h): a staged copy
// at ".Name.app.uptodate", the old bundle set aside under a free name
// ("Name_old0001.app", with a ".bkit-set-aside-" record), temporary copies
// (".bkit-copy-"), the remains of a removal after a copy into the Trash
// (".bkit-trashed-"), and an exchange made of three renames with the
// application aside at ".Name.app.bkit-aside". A run of this version, under
// the folder's lock, puts such an aside back at the application's empty
// path first, whoever set it aside; it takes any other such item whose
// record is one of its own user's, of a maker that has stopped, for a
// leftover of an earlier version: the item goes into the run's work folder,
// recorded there as what it is (a partial copy or the remains of a removal
// to delete, a bundle for the Trash, never the application the run holds),
// is checked there, and is deleted or goes to the Trash from there. A
// record whose item is gone goes alone. An item at such a name that no
// record vouches for may be anybody's, renamed: it stays, and the names
// that only runs made (a temporary item's, an aside's, a mark without a
// record) are logged with their owner. This version keeps what it makes in
// its own work folder (VUpdateEngineWork.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basekit/files/VFileError.h"
#include "basekit/files/VFolder.h"
#include "basekit/files/mac/XMacFile.h"
#include "basekit/platform/filesafety/FileExchange.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileTrash.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/filesafety/LeftoverRecord.h"
#include "basekit/platform/PosixError.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/text/PathBytes.h"
#include "updater/VUpdateEngine.h"

using namespace bkit;

namespace {

constexpr const char* kSetAsideMarkPrefix = ".bkit-set-aside-";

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

// True for the names the new bundle is staged under: ".<name>.uptodate",
// ".<name>.uptodate2" and on.
bool IsStagingName(const std::string& name)
{
    const size_t at = name.rfind(".uptodate");
    return name.size() > 1 && name[0] == '.' && at != std::string::npos && at > 1 &&
           name.find_first_not_of("0123456789", at + 9) == std::string::npos;
}

}  // namespace

void VUpdateEngine::_TrashStoppedRunsBundles(const VFilePath& folder)
{
    if (!fWork)
        return;
    StFileDescriptor dir(OpenFolderPath(XMacFile::PosixPathText(folder).c_str()));
    if (!dir.IsValid())
        return;
    // The records of bundles set aside or staged, and those of copies: a
    // run stopped as its copy took the staging name left that copy's.
    std::vector<FoundRecord> records = ListStoppedRecords(dir.Get(), kSetAsideMarkPrefix, nullptr);
    for (FoundRecord& found : ListStoppedRecords(dir.Get(), kLeftoverRecordPrefix, kRecordCopy))
        records.push_back(std::move(found));
    for (const FoundRecord& found : records) {
        const LeftoverRecord& record = found.record;
        if (record.kind != kRecordSetAside && record.kind != kRecordStaging && record.kind != kRecordCopy)
            continue;
        std::string at;
        StFileDescriptor item(OpenRecordedItem(dir.Get(), record, at));
        struct stat st;
        if (record.kind == kRecordCopy && (!item.IsValid() || !IsStagingName(at))) {
            // A temporary item's is for _ClearTemporaryItems; a copy that
            // took a name of its own is done, and only its record is left.
            if (item.IsValid() && MarkedItemProcess(kTemporaryItemPrefix, at.c_str()) <= 0)
                ::unlinkat(dir.Get(), found.file.c_str(), 0);
            continue;
        }
        if (item.IsValid() && ::fstat(item.Get(), &st) == 0 && S_ISDIR(st.st_mode)) {
            VFilePath bundle(folder);
            bundle.ToSubFolder(PathTextFromBytes(at));
            VString shown = PathTextFromBytes(WithoutTrailingSlashes(XMacFile::PosixPathText(bundle).c_str()));
            // One still at a staging name goes under the old bundle's free
            // name, as any bundle set aside; one set aside under the name it
            // had.
            item.Reset();
            VFilePath shownPath(bundle);
            if (IsStagingName(at))
                shownPath = _FreePathBeside();
            if (!_TrashLeftoverThroughWork(at, record.identity, shownPath))
                continue;  // it stays, with its record, for the next run
        }
        ::unlinkat(dir.Get(), found.file.c_str(), 0);
    }
    // What no record of this user's runs vouches for stays, said once.
    std::vector<std::string> others;
    if (DIR* list = ::fdopendir(::openat(dir.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
        while (struct dirent* entry = ::readdir(list)) {
            if (std::strncmp(entry->d_name, kSetAsideMarkPrefix, std::strlen(kSetAsideMarkPrefix)) == 0)
                others.emplace_back(entry->d_name);
        }
        ::closedir(list);
    }
    for (const std::string& name : others) {
        LeftoverRecord record;
        if (ReadLeftoverRecord(dir.Get(), name.c_str(), record))
            continue;
        const std::string path = WithoutTrailingSlashes(XMacFile::PosixPathText(folder).c_str()) + "/" + name;
        struct stat st;
        VString shown = PathTextFromBytes(path);
        VString owner = PathTextFromBytes(::lstat(path.c_str(), &st) == 0 ? UserNameOf(st.st_uid) : "?");
        LogInfo("'%S' (owner: %S) is no record of a stopped run of this user, and stays with what it names", &shown,
                &owner);
    }
}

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
