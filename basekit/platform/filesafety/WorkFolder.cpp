// WorkFolder.cpp - the work folder's records, moves in and out, and the clearing of a stopped process's.
#include "basekit/platform/filesafety/WorkFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/filesafety/MoveWritable.h"
#include "basekit/platform/PosixError.h"

namespace bkit {

namespace {

constexpr int kFreeNameTries = 9999;

std::string ItemRecordName(const std::string& inner)
{
    return std::string(kWorkItemRecordPrefix) + inner;
}

bool IsRecordFile(const char* name)
{
    return std::strncmp(name, ".bkit-record-", 13) == 0;
}

}  // namespace

std::vector<std::string> StWorkFolder::RecordNames() const
{
    std::vector<std::string> names = {fTarget};
    if (!fPurpose.empty())
        names.push_back(fPurpose);
    return names;
}

int StWorkFolder::Make(int parentFD, const std::string& target, const std::string& purpose,
                       const std::string& folderName)
{
    fParent = parentFD;
    fTarget = target;
    fPurpose = purpose;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (int err = fFolder.Make(parentFD, kPrivateFolderPrefix, attempt == 0 ? folderName : std::string()))
            return err;
        // The folder's own record comes first: from now on, whatever is made
        // inside is known for this process's. Where the folder cannot be
        // private, the record is written all the same: there whoever may
        // change the folder may rename and delete its items, and the record
        // lets a later run put right what a stop left.
        int err = WriteLeftoverRecord(fFolder.Get(), kWorkRecordName, kRecordWork, ".", RecordNames());
        if (err == 0)
            return 0;
        // A failed record leaves the folder empty: it goes, so that a run
        // refused here leaves nothing.
        if (err != ENOENT) {
            fFolder.Remove();
            return err;
        }
        // A clearing run removed the folder while it was still empty (it
        // looked like a stopped one's, or one with no record): another is
        // drawn.
        fFolder.Keep();
    }
    return ENOENT;
}

int StWorkFolder::ReplaceRecord(const std::string& recordName, const char* kind, const ItemIdentity& item,
                                const std::vector<std::string>& names)
{
    // Whole under a name of its own, then put over the old one in one step:
    // at every moment exactly one record stands at recordName.
    const std::string fresh = recordName + ".new";
    unlinkat(Get(), fresh.c_str(), 0);
    if (int err = WriteLeftoverRecord(Get(), fresh, kind, item, names))
        return err;
    if (renameat(Get(), fresh.c_str(), Get(), recordName.c_str()) != 0) {
        const int err = errno;
        unlinkat(Get(), fresh.c_str(), 0);
        return err;
    }
    return 0;
}

int StWorkFolder::Retarget(const std::string& target)
{
    if (target == fTarget)
        return 0;
    const std::string was = fTarget;
    fTarget = target;
    ItemIdentity self;
    int err = IdentityOfOpenItem(Get(), self);
    if (err == 0)
        err = ReplaceRecord(kWorkRecordName, kRecordWork, self, RecordNames());
    if (err != 0)
        fTarget = was;
    return err;
}

int StWorkFolder::Renew()
{
    struct stat st;
    if (!IsMade() || fstat(Get(), &st) != 0)
        return EBADF;
    if (st.st_nlink != 0)
        return EEXIST;  // still in its parent: nothing to renew
    // Removed, so it was empty: nothing of anybody's is lost with it.
    const int number = Get();
    if (int err = Make(fParent, fTarget, fPurpose))
        return err;
    return fFolder.MoveDescriptorTo(number);
}

void StWorkFolder::Adopt(int parentFD, int fd, const std::string& name, const std::string& target,
                         const std::string& purpose, bool namesStandIn)
{
    fFolder.Adopt(parentFD, fd, name, !namesStandIn);
    fNamesStandIn = namesStandIn;
    fParent = parentFD;
    fTarget = target;
    fPurpose = purpose;
}

int StWorkFolder::Record(const char* kind, const std::string& inner, const std::vector<std::string>& names)
{
    std::vector<std::string> all = names.empty() ? std::vector<std::string>{inner} : names;
    return WriteLeftoverRecord(Get(), ItemRecordName(inner), kind, inner.c_str(), all);
}

int StWorkFolder::RecordMade(const std::string& inner)
{
    ItemIdentity made;
    int err = IdentityAt(Get(), inner.c_str(), made);
    if (err == 0)
        err = ReplaceRecord(ItemRecordName(inner), kRecordCopy, made, {inner});
    if (err != 0)
        unlinkat(Get(), inner.c_str(), 0);
    return err;
}

int StWorkFolder::BuildFolder(const std::string& inner, const std::vector<std::string>& names)
{
    if (int err = FaultSeam::Check(FaultOperation::kCreate))
        return err;
    if (mkdirat(Get(), inner.c_str(), 0700) != 0) {
        const int err = errno;
        if (err != ENOENT || Renew() != 0)
            return err;
        if (mkdirat(Get(), inner.c_str(), 0700) != 0)
            return errno;
    }
    // Empty until recorded: a folder that cannot be recorded is removed
    // while nothing is in it.
    if (int err = Record(kRecordCopy, inner, names)) {
        unlinkat(Get(), inner.c_str(), AT_REMOVEDIR);
        return err;
    }
    return 0;
}

int StWorkFolder::OpenRecorded(int dir, const LeftoverRecord& record, std::string& at) const
{
    if (!fNamesStandIn)
        return OpenRecordedItem(dir, record, at);
    // Identities do not survive there: whatever stands at one of the names,
    // of the kind recorded where the record says one.
    for (const std::string& name : record.names) {
        int fd = RetryOnEINTR([&] { return openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && (record.identity.type == 0 || (st.st_mode & S_IFMT) == record.identity.type)) {
            at = name;
            return fd;
        }
        if (fd >= 0)
            close(fd);
    }
    return -1;
}

bool StWorkFolder::RecordedItemInside(const std::string& key) const
{
    LeftoverRecord record;
    std::string at;
    if (!ReadLeftoverRecord(Get(), ItemRecordName(key).c_str(), record))
        return false;
    StFileDescriptor item(OpenRecorded(Get(), record, at));
    return item.IsValid();
}

int StWorkFolder::ExpectItem(const char* kind, const ItemIdentity& item, const std::string& inner,
                             const std::vector<std::string>& names)
{
    // The record of an item still inside is never dropped: it is all that
    // keeps that item from being taken for somebody else's, or lost.
    if (RecordedItemInside(inner))
        return EBUSY;
    std::vector<std::string> all = names.empty() ? std::vector<std::string>{inner} : names;
    return ReplaceRecord(ItemRecordName(inner), kind, item, all);
}

int StWorkFolder::Expect(const char* kind, const std::string& name, const std::string& inner,
                         const std::vector<std::string>& names, ItemIdentity* identity)
{
    ItemIdentity looked;
    if (int err = IdentityAt(fParent, name.c_str(), looked))
        return err;
    if (int err = ExpectItem(kind, looked, inner, names))
        return err;
    if (identity != nullptr)
        *identity = looked;
    return 0;
}

int StWorkFolder::MoveIn(const char* kind, const std::string& name, const std::string& inner, std::string* returnedAs,
                         const ItemIdentity* expected)
{
    if (returnedAs != nullptr)
        returnedAs->clear();
    ItemIdentity recorded;
    if (expected != nullptr) {
        // Another item at the name is left where it is, untouched.
        ItemIdentity now;
        if (int err = IdentityAt(fParent, name.c_str(), now))
            return err;
        if (!SameIdentity(now, *expected))
            return ESTALE;
        recorded = *expected;
        if (int err = ExpectItem(kind, recorded, inner))
            return err;
    } else if (int err = Expect(kind, name, inner, {}, &recorded)) {
        return err;
    }
    StMoveWritable writable(*this, fParent, name, &recorded);
    if (int err = RenameNoReplace(fParent, name.c_str(), Get(), inner.c_str())) {
        // Nothing arrived: the record of nothing goes.
        if (faccessat(Get(), inner.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
            Forget(inner);
        return err;
    }
    ItemIdentity arrived;
    if (IdentityAt(Get(), inner.c_str(), arrived) == 0 && SameIdentity(arrived, recorded))
        return 0;
    return ReturnForeign(inner, returnedAs);
}

int StWorkFolder::CheckArrived(const std::string& inner, std::string* returnedAs)
{
    if (returnedAs != nullptr)
        returnedAs->clear();
    return Holds(inner) ? 0 : ReturnForeign(inner, returnedAs);
}

int StWorkFolder::ReturnForeign(const std::string& inner, std::string* returnedAs)
{
    if (returnedAs != nullptr)
        returnedAs->clear();
    // Said in its record before anything else is done with it: a stop from
    // here on leaves it somebody's, to go back, never taken for the
    // process's own.
    ItemIdentity arrived;
    if (IdentityAt(Get(), inner.c_str(), arrived) == 0)
        ReplaceRecord(ItemRecordName(inner), kRecordForeign, arrived, {inner});
    std::string took;
    if (ReturnBeside(inner, took) == 0 && returnedAs != nullptr)
        *returnedAs = took;
    return ESTALE;
}

bool StWorkFolder::Holds(const std::string& key) const
{
    return RecordedItemInside(key);
}

int StWorkFolder::Rekind(const std::string& key, const char* kind)
{
    LeftoverRecord old;
    if (!ReadLeftoverRecord(Get(), ItemRecordName(key).c_str(), old))
        return ENOENT;
    std::string at;
    StFileDescriptor item(OpenRecorded(Get(), old, at));
    if (!item.IsValid())
        return ENOENT;
    return ReplaceRecord(ItemRecordName(key), kind, old.identity, old.names);
}

namespace {

constexpr const char* kOutsideRecordPrefix = ".bkit-record-outside-";

std::string OutsideRecordName(const char* kind, const std::string& name)
{
    return std::string(kOutsideRecordPrefix) + (std::strcmp(kind, kRecordCopyOutside) == 0 ? "copy-" : "held-") +
           name;
}

}  // namespace

int StWorkFolder::RecordOutside(const char* kind, const ItemIdentity& item, const std::string& name)
{
    return ReplaceRecord(OutsideRecordName(kind, name), kind, item, {name});
}

void StWorkFolder::ForgetOutside(const std::string& name)
{
    if (!IsMade())
        return;
    for (const char* kind : {kRecordCopyOutside, kRecordHeldOutside})
        unlinkat(Get(), OutsideRecordName(kind, name).c_str(), 0);
}

bool StWorkFolder::RenamesKeepFolderContent()
{
    if (fRenamesKeepContent >= 0)
        return fRenamesKeepContent == 1;
    // Made and removed directly, never through the fault seam: a probe is
    // none of the work's own steps.
    constexpr const char* kProbe = "probe";
    constexpr const char* kProbeRenamed = "probe-renamed";
    if (mkdirat(Get(), kProbe, 0700) != 0)
        return true;
    if (Record(kRecordCopy, kProbe, {kProbe, kProbeRenamed}) != 0) {
        unlinkat(Get(), kProbe, AT_REMOVEDIR);
        return true;
    }
    bool kept = true;
    const std::string inside = std::string(kProbe) + "/kept";
    if (mkdirat(Get(), inside.c_str(), 0700) == 0 && renameat(Get(), kProbe, Get(), kProbeRenamed) == 0) {
        const std::string moved = std::string(kProbeRenamed) + "/kept";
        // Listed, not looked up: the kernel's cache of names still knows
        // what the file system itself has lost.
        StFileDescriptor renamed(
            RetryOnEINTR([&] { return openat(Get(), kProbeRenamed, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
        const std::vector<std::string> listed =
            renamed.IsValid() ? FolderEntries(renamed.Get()) : std::vector<std::string>{"kept"};
        kept = listed.size() == 1 && listed[0] == "kept";
        fRenamesKeepContent = kept ? 1 : 0;
        unlinkat(Get(), moved.c_str(), AT_REMOVEDIR);
        if (unlinkat(Get(), kProbeRenamed, AT_REMOVEDIR) == 0)
            Forget(kProbe);
        return kept;
    }
    unlinkat(Get(), inside.c_str(), AT_REMOVEDIR);
    if (unlinkat(Get(), kProbe, AT_REMOVEDIR) == 0)
        Forget(kProbe);
    return kept;
}

void StWorkFolder::Forget(const std::string& inner)
{
    if (IsMade())
        unlinkat(Get(), ItemRecordName(inner).c_str(), 0);
}

int StWorkFolder::PutAtFreeName(int fromDir, const std::string& from, std::string& took)
{
    took.clear();
    StMoveWritable writable(*this, fromDir, from);
    for (int n = 1; n <= kFreeNameTries; ++n) {
        const std::string name = fFreeNames ? fFreeNames(n) : fTarget + ".returned-" + std::to_string(n);
        if (name.empty())
            break;
        int err = RenameNoReplace(fromDir, from.c_str(), fParent, name.c_str());
        if (err == EEXIST)
            continue;
        if (err != 0)
            return err;
        took = name;
        return 0;
    }
    return EEXIST;
}

int StWorkFolder::ReturnBeside(const std::string& inner, std::string& took)
{
    const int err = PutAtFreeName(Get(), inner, took);
    if (err == 0)
        Forget(inner);
    return err;
}

int StWorkFolder::MoveOut(const std::string& inner, const std::string& name)
{
    StMoveWritable writable(*this, Get(), inner);
    if (int err = RenameNoReplace(Get(), inner.c_str(), fParent, name.c_str()))
        return err;
    Forget(inner);
    return 0;
}

int StWorkFolder::Delete(const std::string& inner)
{
    ForceDeleteResult result = ForceDeleteItemAt(Get(), inner.c_str());
    if (result.error != 0 && result.error != ENOENT)
        return result.error;
    Forget(inner);
    return 0;
}

int StWorkFolder::DeleteOwnItems()
{
    int first = 0;
    for (const WorkItem& item : SortWorkItems(*this)) {
        if (item.fate != WorkItemFate::kDelete)
            continue;
        if (int err = Delete(item.inner); err != 0 && first == 0)
            first = err;
    }
    return first;
}

int StWorkFolder::Remove()
{
    if (!IsMade())
        return 0;
    std::vector<std::string> records;
    for (const std::string& name : FolderEntries(Get())) {
        if (!IsRecordFile(name.c_str())) {
            Keep();
            return ENOTEMPTY;
        }
        records.push_back(name);
    }
    // The folder's own record goes last: a stop in between leaves a folder
    // whose record still says whose it is.
    for (const std::string& name : records) {
        if (name != kWorkRecordName)
            unlinkat(Get(), name.c_str(), 0);
    }
    unlinkat(Get(), kWorkRecordName, 0);
    return fFolder.Remove();
}

void StWorkFolder::Keep()
{
    fFolder.Keep();
}

std::vector<std::string> StWorkFolder::RecordFiles(const char* prefix) const
{
    std::vector<std::string> names = FolderEntries(Get());
    std::erase_if(names, [prefix](const std::string& name) { return name.rfind(prefix, 0) != 0; });
    return names;
}

std::vector<std::pair<std::string, LeftoverRecord>> StWorkFolder::ItemRecords() const
{
    std::vector<std::pair<std::string, LeftoverRecord>> records;
    const size_t prefix = std::strlen(kWorkItemRecordPrefix);
    for (const std::string& name : FolderEntries(Get())) {
        LeftoverRecord record;
        if (name.compare(0, prefix, kWorkItemRecordPrefix) == 0 && ReadLeftoverRecord(Get(), name.c_str(), record))
            records.emplace_back(name.substr(prefix), std::move(record));
    }
    return records;
}

namespace {

// True for the kinds of records of items that arrive from the shared folder.
bool Arrives(const std::string& kind)
{
    return kind == kRecordHeld || kind == kRecordKept || kind == kRecordLeftover || kind == kRecordForeign;
}

WorkItemFate FateOf(const StWorkFolder& folder, const LeftoverRecord* match, bool claimed)
{
    if (match == nullptr)
        // Something else arrived where a recorded item was to: it is
        // somebody's, swapped in, and goes back untouched. Anything else no
        // record names may be anybody's: it stays.
        return claimed ? WorkItemFate::kReturn : WorkItemFate::kUnknown;
    if (match->kind == kRecordHeld) {
        struct stat st;
        return fstatat(folder.Parent(), folder.Target().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT
                   ? WorkItemFate::kPutBack
                   : WorkItemFate::kOld;
    }
    if (match->kind == kRecordLeftover)
        return WorkItemFate::kOld;
    if (match->kind == kRecordKept)
        return WorkItemFate::kKept;
    if (match->kind == kRecordCopy || match->kind == kRecordTrashed)
        return WorkItemFate::kDelete;
    return WorkItemFate::kReturn;  // foreign
}

// How deep clearings of work folders nested in one another go: a copy's
// inside an update's is as deep as this code nests them.
constexpr int kNestedClearings = 4;

std::vector<ClearedWorkItem> ClearWorkFolderAt(StWorkFolder& folder,
                                               const std::function<int(StWorkFolder&, const std::string&)>& disposeOld,
                                               int depth);

}  // namespace

std::vector<WorkItem> SortWorkItems(const StWorkFolder& folder)
{
    auto records = folder.ItemRecords();
    // A removal the Trash began inside (the item whole in the Trash, its
    // remains hidden under a marked name) writes a record of its own there.
    for (const std::string& name : FolderEntries(folder.Get())) {
        LeftoverRecord record;
        if (IsRecordFile(name.c_str()) && name.rfind(kWorkItemRecordPrefix, 0) != 0 && name != kWorkRecordName &&
            ReadLeftoverRecord(folder.Get(), name.c_str(), record) && record.kind == kRecordTrashed)
            records.emplace_back(name, std::move(record));
    }
    std::vector<WorkItem> items;
    for (const std::string& name : FolderEntries(folder.Get())) {
        if (IsRecordFile(name.c_str()))
            continue;
        ItemIdentity id;
        const bool known = IdentityAt(folder.Get(), name.c_str(), id) == 0;
        const LeftoverRecord* match = nullptr;
        bool claimed = false;
        for (const auto& [filed, record] : records) {
            for (const std::string& each : record.names) {
                if (each != name)
                    continue;
                // Where names stand in for identities, the name and kind.
                const bool same = folder.NamesStandIn()
                                      ? record.identity.type == 0 || record.identity.type == id.type
                                      : SameIdentity(id, record.identity);
                if (known && same) {
                    // The item's own record over one that only names its
                    // name (a copy's record naming the name the old item
                    // takes in an exchange).
                    if (match == nullptr || record.kind != kRecordCopy)
                        match = &record;
                } else if (Arrives(record.kind)) {
                    claimed = true;
                }
            }
        }
        WorkItemFate fate = FateOf(folder, match, claimed);
        // An old item whose copy the Trash made whole before the stop (its
        // record of the removal names the same identity as the item's own,
        // both written by the stopped process) has only its removal left:
        // never a second copy in the Trash.
        if (fate == WorkItemFate::kOld) {
            for (const auto& [filed, record] : records) {
                if (record.kind == kRecordTrashed && SameIdentity(record.identity, match->identity)) {
                    fate = WorkItemFate::kDelete;
                    break;
                }
            }
        }
        items.push_back({name, fate});
    }
    return items;
}

std::vector<ClearedWorkItem> ClearWorkFolder(StWorkFolder& folder,
                                             const std::function<int(StWorkFolder&, const std::string&)>& disposeOld)
{
    return ClearWorkFolderAt(folder, disposeOld, 0);
}

namespace {

// What the folder's records say may stand outside it, in the parent under a
// hidden name: the process's copy comes in and is deleted, the item taken
// from the target goes beside the target under a free name; anything else
// at that name stays. The records go once neither stands there.
void ClearOutsideItems(StWorkFolder& folder, std::vector<ClearedWorkItem>& cleared)
{
    int n = 0;
    std::vector<std::pair<std::string, LeftoverRecord>> records;
    for (const std::string& file : folder.RecordFiles(kOutsideRecordPrefix)) {
        LeftoverRecord record;
        if (ReadLeftoverRecord(folder.Get(), file.c_str(), record) && record.names.size() == 1)
            records.emplace_back(file, std::move(record));
    }
    // Where names stand in for identities, the item taken from the target
    // and the copy at one hidden name cannot be told apart, and a record
    // there deletes nothing outside the work folder: whatever stands at the
    // hidden name goes beside, never deleted.
    std::stable_partition(records.begin(), records.end(),
                          [](const auto& one) { return one.second.kind == kRecordHeldOutside; });
    for (const auto& [file, record] : records) {
        const std::string& name = record.names[0];
        std::string at;
        StFileDescriptor there(folder.OpenRecorded(folder.Parent(), record, at));
        if (there.IsValid()) {
            there.Reset();
            if (record.kind == kRecordCopyOutside && !folder.NamesStandIn()) {
                const std::string inner = "outside-" + std::to_string(++n);
                ClearedWorkItem one{inner, WorkItemFate::kDelete, 0, {}};
                one.error = folder.MoveIn(kRecordCopy, name, inner, nullptr, &record.identity);
                if (one.error == 0)
                    one.error = folder.Delete(inner);
                cleared.push_back(std::move(one));
            } else if (record.kind == kRecordHeldOutside || record.kind == kRecordCopyOutside) {
                ClearedWorkItem one{name, WorkItemFate::kKept, 0, {}};
                one.error = folder.PutAtFreeName(folder.Parent(), name, one.took);
                cleared.push_back(std::move(one));
            }
        }
        there.Reset(folder.OpenRecorded(folder.Parent(), record, at));
        if (!there.IsValid())
            unlinkat(folder.Get(), file.c_str(), 0);
    }
}

std::vector<ClearedWorkItem> ClearWorkFolderAt(StWorkFolder& folder,
                                               const std::function<int(StWorkFolder&, const std::string&)>& disposeOld,
                                               int depth)
{
    std::vector<ClearedWorkItem> cleared;
    // Modes a stop left changed for a move come back before anything moves.
    RestoreRecordedModes(folder);
    ClearOutsideItems(folder, cleared);
    // A work folder the process made inside its own (a copy's) is cleared
    // by its own records first, as the same stopped process's.
    if (depth < kNestedClearings) {
        for (auto& nested : FindStoppedWorkFolders(folder.Get(), std::string(), nullptr, nullptr)) {
            const std::string nestedName = nested->Name();
            for (ClearedWorkItem& item : ClearWorkFolderAt(*nested, disposeOld, depth + 1)) {
                item.inner = nestedName + "/" + item.inner;
                cleared.push_back(std::move(item));
            }
        }
    }
    std::vector<WorkItem> items = SortWorkItems(folder);
    // An application held away from its path goes back there before
    // anything else is done.
    std::stable_partition(items.begin(), items.end(),
                          [](const WorkItem& item) { return item.fate == WorkItemFate::kPutBack; });
    for (const WorkItem& item : items) {
        ClearedWorkItem one{item.inner, item.fate, 0, {}};
        switch (item.fate) {
        case WorkItemFate::kPutBack:
            one.error = folder.MoveOut(item.inner, folder.Target());
            if (one.error == 0) {
                one.took = folder.Target();
            } else if (one.error == EEXIST) {
                // Another item took the path meanwhile: this one is an old one now.
                one.fate = WorkItemFate::kOld;
                one.error = disposeOld(folder, item.inner);
            }
            break;
        case WorkItemFate::kOld:
            one.error = disposeOld(folder, item.inner);
            break;
        case WorkItemFate::kKept:
        case WorkItemFate::kReturn:
            one.error = folder.ReturnBeside(item.inner, one.took);
            break;
        case WorkItemFate::kDelete:
            one.error = folder.Delete(item.inner);
            break;
        case WorkItemFate::kUnknown: {
            // Never deleted: it stays, and so does the folder.
            struct stat st;
            if (fstatat(folder.Get(), item.inner.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                one.owner = st.st_uid;
            break;
        }
        }
        cleared.push_back(std::move(one));
    }
    folder.Remove();
    return cleared;
}

}  // namespace

std::vector<ClearedWorkItem> PutBackHeldItems(StWorkFolder& folder)
{
    std::vector<ClearedWorkItem> done;
    RestoreRecordedModes(folder);
    for (const WorkItem& item : SortWorkItems(folder)) {
        if (item.fate != WorkItemFate::kPutBack)
            continue;
        ClearedWorkItem one{item.inner, item.fate, folder.MoveOut(item.inner, folder.Target()), {}};
        if (one.error == 0)
            one.took = folder.Target();
        done.push_back(std::move(one));
    }
    return done;
}

std::vector<std::unique_ptr<StWorkFolder>> FindStoppedWorkFolders(int parentFD, const std::string& target,
                                                                  std::vector<UnjudgedWorkFolder>* unjudged,
                                                                  const char* purpose, const std::string& onlyName)
{
    std::vector<std::unique_ptr<StWorkFolder>> found;
    const size_t prefixLength = std::strlen(kPrivateFolderPrefix);
    // Asked once, of the first folder met.
    int noOwners = -1;
    auto keepsNoOwners = [&] {
        if (noOwners < 0)
            noOwners = KeepsNoOwners(parentFD) ? 1 : 0;
        return noOwners == 1;
    };
    for (const std::string& name : onlyName.empty() ? FolderEntries(parentFD) : std::vector<std::string>{onlyName}) {
        struct stat st;
        if (fstatat(parentFD, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const bool prefixed = name.compare(0, prefixLength, kPrivateFolderPrefix) == 0;
        // Where the mount keeps no owners, every item bears the mount's
        // owner and mode: a work folder is known by its record alone, of
        // whichever user. Elsewhere, a folder of another user, or one of
        // this user's that others may change, holds nothing a record there
        // could vouch for; one renamed by a member of the parent's group is
        // still known by its record inside.
        const bool standIn = keepsNoOwners();
        const bool looksPrivate = (st.st_mode & 077) == 0 &&
                                  (st.st_uid == geteuid() || st.st_uid == OwnersOfMount(parentFD).owner);
        if (!looksPrivate && !standIn) {
            if (prefixed && unjudged != nullptr)
                unjudged->push_back({name, st.st_uid, nullptr});
            continue;
        }
        StFileDescriptor fd(RetryOnEINTR(
            [&] { return openat(parentFD, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
        if (!fd.IsValid() || (!standIn && !IsPrivateFolder(fd.Get())))
            continue;
        LeftoverRecord record;
        ItemIdentity self;
        if (!ReadLeftoverRecord(fd.Get(), kWorkRecordName, record)) {
            // Stopped between its making and its record, it holds nothing;
            // one that holds something was made without a record (by an
            // earlier version), and stays. A live maker whose empty folder
            // goes makes another and goes on.
            if (prefixed && unlinkat(parentFD, name.c_str(), AT_REMOVEDIR) != 0 && unjudged != nullptr)
                unjudged->push_back({name, st.st_uid, nullptr});
            continue;
        }
        // Where names stand in for identities, the record inside the folder
        // is what tells it for the one it names.
        if (record.kind != kRecordWork || record.names.empty() ||
            (!standIn && (IdentityOfOpenItem(fd.Get(), self) != 0 || !SameIdentity(self, record.identity))))
            continue;
        if (!target.empty() && record.names[0] != target)
            continue;
        const std::string purposeOf = record.names.size() > 1 ? record.names[1] : std::string();
        if (purpose != nullptr && purposeOf != purpose)
            continue;
        const RecordMaker maker = MakerOfRecord(record);
        if (maker != RecordMaker::kStopped && maker != RecordMaker::kUnknown) {
            if (standIn && maker == RecordMaker::kRunning && prefixed && unjudged != nullptr)
                unjudged->push_back({name, st.st_uid, nullptr});
            continue;
        }
        auto folder = std::make_unique<StWorkFolder>();
        folder->Adopt(parentFD, fd.Release(), name, record.names[0], purposeOf, standIn);
        if (maker == RecordMaker::kStopped)
            found.push_back(std::move(folder));
        else if (unjudged != nullptr)
            unjudged->push_back({name, st.st_uid, std::move(folder)});
    }
    return found;
}

}  // namespace bkit
