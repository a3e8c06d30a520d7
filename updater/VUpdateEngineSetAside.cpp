// VUpdateEngineSetAside.cpp - what a later run does with the bundles a stopped run of an earlier version set aside.
//
// An earlier version set the old bundle aside beside the application under
// a free name ("Name_old0001.app") and staged the new one under
// ".Name.app.uptodate", each with a record beside it (LeftoverRecord.h): a
// private file ".bkit-set-aside-" followed by the mark of the process,
// naming the bundle's identity and the names it would bear. A run stopped
// before it was done with them left both. A run of this version, under the
// folder's lock, takes such a record of its own user whose maker has
// stopped as the word that the folder of that identity, at one of those
// names, is a leftover, and moves it to the Trash; a record whose folder is
// gone goes alone. A mark of an earlier version without a record, or any
// file that is no record, is left where it is and logged. This version
// keeps what it makes in its own work folder (VUpdateEngineWork.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basekit/files/mac/XMacFile.h"
#include "basekit/platform/FileOps.h"
#include "basekit/platform/FolderOps.h"
#include "basekit/platform/LeftoverRecord.h"
#include "basekit/platform/PosixError.h"
#include "basekit/text/PathBytes.h"
#include "updater/VUpdateEngine.h"

using namespace bkit;

namespace {

constexpr const char* kSetAsideMarkPrefix = ".bkit-set-aside-";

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
