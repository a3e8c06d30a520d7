// FolderOps.cpp - whole-folder copy over descriptors.
//
// The walk works relative to open directory descriptors (openat, O_NOFOLLOW),
// so that a symbolic link met on the way is never entered and a folder
// renamed meanwhile is not mistaken for another. Items are written with the
// pieces of the single-file copy (FileCopy.h), so that a file keeps
// the same things alone or inside a tree; the tree only adds that a file may
// be a further name of a file copied earlier.
#include "basekit/platform/filesafety/FolderOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileCopy.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileSync.h"
#include "basekit/platform/filesafety/FileWrite.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/filesafety/ItemIdentity.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "basekit/platform/PosixError.h"

namespace bkit {

namespace {

// A path that reaches name inside the open folder without spelling out its
// ancestors, for the few calls that take paths (flags, unlocking).
std::string PathAt(int folderFD, const char* name)
{
    return PathThroughDescriptor(folderFD, name);
}

bool IsHiddenAt(int folderFD, const char* name)
{
    uint32_t flags = 0;
    ssize_t n = lgetxattr(PathAt(folderFD, name).c_str(), kFileFlagsAttributeName, &flags, sizeof(flags));
    return n == static_cast<ssize_t>(sizeof(flags)) && (flags & kFileFlagHidden) != 0;
}

int CheckCreate()
{
    return FaultSeam::Check(FaultOperation::kCreate);
}

// The free names of an item that arrived in a run folder in place of the
// one expected at name: that name first, where it stays untouched unless
// taken again meanwhile, then "<name>.returned-<n>".
StRunFolder::FreeNames ItsNameFirst(const std::string& name)
{
    return [name](int n) { return n == 1 ? name : name + ".returned-" + std::to_string(n - 1); };
}

// Clears, in the folder, the run folders that stopped runs of this user
// left (RunFolder.h), by the clearing's rules, while it holds the folder's
// lock: each by its own kind. A copy's old item that the journal shows
// replaced by the copy is deleted (rule 2). A copy has no Trash: a held item
// whose path is taken again (an update's old bundle, an item on its way to
// the Trash, a copy's old item nothing shows replaced) goes beside under
// its kind's free name, never left hidden for a clearing that may not come.
void ClearStoppedRunFolders(int folderFD)
{
    ClearStoppedRuns(folderFD, nullptr, StoppedRunClearing());
}

// Deletes the item at inner inside the run folder, a copy that failed or
// an old item replaced, by the identity its journal names. A deletion that
// failed part way is tried once more: what stood in its way may be gone (a
// busy file let go), and the process's callers, who know nothing of its
// run folders, expect nothing of the copy to be left. 0 or errno.
int DeleteInside(StRunFolder& work, const std::string& inner)
{
    return work.Delete(inner) == 0 ? 0 : work.Delete(inner);
}

// The run folder (RunFolder.h) in which a copy builds the new items of one
// destination folder: made when its first item needs it, retargeted for
// each item as it comes (one at a time), removed once the copy is done
// there. What a failure leaves inside that could not be deleted stays with
// it for a later clearing.
class WorkPlace {
public:
    explicit WorkPlace(int parentFD) : fParent(parentFD) {}
    ~WorkPlace()
    {
        if (fFolder.IsMade())
            fFolder.Remove();
    }
    WorkPlace(const WorkPlace&) = delete;
    WorkPlace& operator=(const WorkPlace&) = delete;

    // The folder, for the item that will take name in the parent: 0 or errno.
    int For(const char* name, StRunFolder*& out)
    {
        // A folder still holding what an earlier item left (an old item
        // that could not be deleted or go back) keeps the target its
        // journal names and stays for a later clearing: the next item gets
        // a fresh one.
        if (fFolder.IsMade() && HoldsItems())
            fFolder.Keep();
        if (!fFolder.IsMade()) {
            if (int err = fFolder.Make(fParent, name, kCopyWork))
                return err;
            // Each copy leaves the run folder by a rename: where a renamed
            // folder loses its content, nothing is copied there. The
            // probe's own failure (an I/O error) is reported as such.
            bool keeps = true;
            const int probed = fFolder.RenamesKeepFolderContent(keeps);
            if (probed != 0 || !keeps) {
                fFolder.Remove();
                return probed != 0 ? probed : ENOTSUP;
            }
        } else if (int err = fFolder.Retarget(name)) {
            return err;
        }
        fFolder.SetFreeNames(ItsNameFirst(name));
        out = &fFolder;
        return 0;
    }
    // Names for one item's copy and old item inside, new for each item:
    // what an earlier item left there never stands in a later one's way.
    void NextNames(std::string& built, std::string& old)
    {
        ++fItems;
        built = "new-" + std::to_string(fItems);
        old = "old-" + std::to_string(fItems);
    }

private:
    bool HoldsItems() const
    {
        for (const std::string& name : FolderEntries(fFolder.Get()))
            if (name != kJournalName)
                return true;
        return false;
    }

    int fParent;
    StRunFolder fFolder;
    int fItems = 0;
};

// One copy of a tree (or of a folder's content). Each step answers whether
// the copy goes on: false after a failure unless the options say to go on.
class TreeCopier {
public:
    explicit TreeCopier(const FolderCopyOptions& options) : fOptions(options) {}
    ~TreeCopier()
    {
        for (auto& [file, copy] : fCopiesWithMoreNames)
            close(copy.fd);
    }
    TreeCopier(const TreeCopier&) = delete;
    TreeCopier& operator=(const TreeCopier&) = delete;

    const FolderCopyFailure& GetFailure() const { return fFailure; }

    bool Fail(int err, bool onSource, bool isFolder, const std::string& folder, const char* name = nullptr)
    {
        if (fFailure.error == 0) {
            fFailure.error = err;
            fFailure.onSource = onSource;
            fFailure.isFolder = isFolder;
            fFailure.item = name == nullptr ? folder : folder.empty() ? std::string(name) : JoinPath(folder, name);
        }
        ++fFailure.count;
        return fOptions.goOn;
    }

    // The folder fromFD as name inside toParentFD, by the rules of
    // CopyFolderInto, its new copy built in place's run folder. item is its
    // path below the copy's source.
    bool CopyFolderAt(int fromFD, int toParentFD, const char* name, const std::string& item, WorkPlace& place)
    {
        bool present = true;
        if (!fOptions.replace) {
            // A merge enters only a folder that stands at name itself,
            // opened without following a link: a link there, whoever put it,
            // could lead the copy into any folder of the machine. Opened
            // before any look, so that what is merged into is what was found.
            StFileDescriptor to(OpenSubFolder(toParentFD, name));
            if (to.IsValid())
                return CopyEntries(fromFD, to.Get(), true, item);
            if (errno == ELOOP || errno == ENOTDIR)
                return Fail(EEXIST, false, true, item);  // a link or a file is in the way, as for cp -a
            if (errno != ENOENT)
                return Fail(errno, false, true, item);
            present = false;
        } else {
            struct stat target;
            present = fstatat(toParentFD, name, &target, AT_SYMLINK_NOFOLLOW) == 0;
            if (!present && errno != ENOENT)
                return Fail(errno, false, true, item);
        }

        // The copy is built inside the run folder, where nobody else can
        // rename or swap anything, and leaves it only once complete.
        StRunFolder* work = nullptr;
        if (int err = place.For(name, work))
            return Fail(err, false, true, item);
        std::string built, old;
        place.NextNames(built, old);
        const int failuresBefore = fFailure.count;
        bool goOn = CopyNewFolder(fromFD, work->Get(), built.c_str(), item, work);
        if (fFailure.count != failuresBefore && (present || !fOptions.goOn)) {
            DeleteInside(*work, built);
            return goOn;
        }
        int err = present ? PutInPlace(*work, built, old, toParentFD, name, true) : MoveNew(*work, built, name);
        if (err != 0)
            return Fail(err, false, true, item);
        return goOn;
    }

    // Copies every entry of fromFD into toFD. merge: toFD may hold items
    // already (else it is new and empty).
    bool CopyEntries(int fromFD, int toFD, bool merge, const std::string& folder)
    {
        // The new items of a folder that may hold items already are built
        // in one run folder beside them; a new folder's items are built in
        // place, inside that folder's copy.
        WorkPlace place(toFD);
        DIR* dir = OpenListing(fromFD);
        if (dir == nullptr)
            return Fail(errno, true, true, folder);
        bool goOn = true;
        errno = 0;
        while (struct dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (IsDotOrDotDot(name) || (fOptions.skipInvisibles && name[0] == '.')) {
                errno = 0;
                continue;
            }
            unsigned char type = entry->d_type;
            struct stat st;
            if (type == DT_UNKNOWN) {
                if (fstatat(fromFD, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    goOn = Fail(errno, true, false, folder, name);
                    if (!goOn)
                        break;
                    errno = 0;
                    continue;
                }
                type = TypeOfMode(st.st_mode);
            }
            if (fOptions.skipInvisibles && type != DT_LNK && IsHiddenAt(fromFD, name)) {
                errno = 0;
                continue;
            }
            if (type == DT_DIR) {
                std::string item = folder.empty() ? std::string(name) : JoinPath(folder, name);
                StFileDescriptor sub(OpenSubFolder(fromFD, name));
                if (!sub.IsValid())
                    goOn = Fail(errno, true, true, item);
                else
                    goOn = merge ? CopyFolderAt(sub.Get(), toFD, name, item, place)
                                 : CopyNewFolder(sub.Get(), toFD, name, item);
            } else if (type != DT_SOCK) {
                goOn = CopyFile(fromFD, name, type == DT_REG, toFD, merge, folder, place);
            } else {
                // A socket cannot be copied; left out, it is a failure all the
                // same, never a silent gap in the copy.
                goOn = Fail(ENOTSUP, true, false, folder, name);
            }
            if (!goOn)
                break;
            errno = 0;
        }
        if (goOn && errno != 0)
            goOn = Fail(errno, true, true, folder);
        closedir(dir);
        return goOn;
    }

private:
    // Makes the new folder name inside toParentFD as a copy of fromFD; inside
    // a run folder (work, whose folder toParentFD is), journaled as the
    // run's own making while still empty.
    bool CopyNewFolder(int fromFD, int toParentFD, const char* name, const std::string& item,
                       StRunFolder* work = nullptr)
    {
        struct stat st;
        if (fstat(fromFD, &st) != 0)
            return Fail(errno, true, true, item);
        // Owner access while the content is written; the real mode comes last.
        if (work != nullptr) {
            if (int err = work->BuildFolder(name))
                return Fail(err, false, true, item);
        } else if (int err = CheckCreate()) {
            return Fail(err, false, true, item);
        } else if (mkdirat(toParentFD, name, 0700) != 0) {
            return Fail(errno, false, true, item);
        }
        StFileDescriptor to(OpenSubFolder(toParentFD, name));
        if (!to.IsValid())
            return Fail(errno, false, true, item);
        bool goOn = CopyEntries(fromFD, to.Get(), false, item);
        if (!goOn)
            return false;
        // The owner only now: until then nobody else may enter the folder
        // being written.
        if (int err = FinishCopiedItem(fromFD, to.Get(), st))
            goOn = Fail(err, false, true, item);
        return goOn;
    }

    bool CopyFile(int fromFD, const char* name, bool regular, int toFD, bool merge, const std::string& folder,
                  WorkPlace& place)
    {
        if (int err = CheckCreate())
            return Fail(err, false, false, folder, name);
        struct stat existing;
        bool present = merge && fstatat(toFD, name, &existing, AT_SYMLINK_NOFOLLOW) == 0;
        if (present && !fOptions.replace)
            return Fail(EEXIST, false, false, folder, name);
        if (present && S_ISDIR(existing.st_mode))
            return Fail(EISDIR, false, false, folder, name);
        if (!present) {
            FileOpResult result = CopyItem(fromFD, name, regular, toFD, name);
            return result ? true : Fail(result.error, result.onSource, false, folder, name);
        }
        // Replaced only once the new copy is complete, built in the work
        // folder like a folder's.
        StRunFolder* work = nullptr;
        if (int err = place.For(name, work))
            return Fail(err, false, false, folder, name);
        std::string built, old;
        place.NextNames(built, old);
        FileOpResult result = CopyItem(fromFD, name, regular, work->Get(), built.c_str(), work);
        if (!result) {
            DeleteInside(*work, built);
            return Fail(result.error, result.onSource, false, folder, name);
        }
        if (int err = PutInPlace(*work, built, old, toFD, name, false))
            return Fail(err, false, false, folder, name);
        return true;
    }

public:
    // Moves the new item built inside work out to name in its parent, by a
    // rename that never replaces: EEXIST when somebody took the name
    // meanwhile. After a failure the copy is deleted inside the run folder.
    static int MoveNew(StRunFolder& work, const std::string& built, const char* name)
    {
        const int err = work.MoveOut(built, name);
        if (err != 0)
            DeleteInside(work, built);
        return err;
    }

    // Puts the complete item built inside work in the place of the item at
    // name in parentFD, once it is on the disk: the item there is looked
    // at, and the journal names it before it moves. Where the mount keeps
    // owners the two trade places in one step (Exchange); where the file
    // system has no such exchange, or names stand in for identities (no
    // name could tell whether a stopped exchange was done), by renames that
    // never replace (ByRenames). The old item is deleted inside the run
    // folder by the identity looked at; anything else that arrives there
    // (swapped in at name after the look) is never deleted, and the copy
    // fails with ESTALE. The folder is flushed once the copy bears name. 0,
    // or errno with the copy deleted inside the run folder and the old item
    // at name (or beside, where its name was taken meanwhile), never
    // removed; the errno of the flush or of the deletion of the old item
    // after the copy took its place.
    static int PutInPlace(StRunFolder& work, const std::string& built, const std::string& old, int parentFD,
                          const char* name, bool isFolder)
    {
        int err = isFolder ? FlushTreeAt(work.Get(), built.c_str()) : FlushItemAt(work.Get(), built.c_str());
        ItemIdentity copy, held;
        if (err == 0)
            err = IdentityAt(work.Get(), built.c_str(), copy);
        if (err == 0)
            err = IdentityAt(parentFD, name, held);
        if (err != 0) {
            DeleteInside(work, built);
            return err;
        }
        if (work.KeepsOwners()) {
            err = Exchange(work, built, copy, held, parentFD, name);
            if (err != EINVAL)
                return err;
        }
        return ByRenames(work, built, old, copy, held, parentFD, name);
    }

private:
    // The one-step exchange of PutInPlace, journaled first; EINVAL, nothing
    // moved and the copy still inside, where the file system has none. A
    // swap found after it is undone by the exchange back: nothing changed,
    // ESTALE.
    static int Exchange(StRunFolder& work, const std::string& built, const ItemIdentity& copy,
                        const ItemIdentity& held, int parentFD, const char* name)
    {
        int err = work.NoteExchange(built, held);
        if (err == 0) {
            StWritableForMove copyWritable(work, work.Get(), built, built);
            StWritableForMove heldWritable(work, parentFD, name, built, &held);
            err = ExchangeInOneStep(work.Get(), built.c_str(), parentFD, name);
        }
        if (err != 0) {
            // The journal says again that the copy stands at its name,
            // which no name alone could tell after the exchange line.
            work.NoteBuilt(built, copy);
            if (err != EINVAL)
                DeleteInside(work, built);
            return err;
        }
        ItemIdentity arrived;
        if (IdentityAt(work.Get(), built.c_str(), arrived) == 0 && SameIdentity(arrived, held)) {
            // Replaced by the whole copy, the old item is the run's to
            // delete: a stop now leaves it to any clearing's rule 2.
            work.NoteBuilt(built, held);
            const int flushed = FlushOpenItem(parentFD);
            if (int deleted = DeleteInside(work, built))
                return deleted;
            return flushed;
        }
        // Another's item, swapped in at name after the look: the exchange
        // back puts it where it was put and the copy back inside. Where that
        // fails, or yet another item came back, what is inside goes beside
        // untouched (its journal names nothing of it) and the copy stays.
        {
            StWritableForMove writable(work, parentFD, name, built, &copy);
            err = ExchangeInOneStep(work.Get(), built.c_str(), parentFD, name);
        }
        ItemIdentity back;
        if (err == 0 && IdentityAt(work.Get(), built.c_str(), back) == 0 && SameIdentity(back, copy)) {
            DeleteInside(work, built);
            return ESTALE;
        }
        std::string took;
        work.PutBeside(built, took);
        return ESTALE;
    }

    // The renames of PutInPlace: the old item into the run folder, checked
    // as it arrives, then the copy out to name, each never replacing; a
    // failure of the second puts the old item back at name, or beside under
    // a free name where name was taken meanwhile. The journal pairs the two
    // before the second: a stop right after it leaves the old item for a
    // clearing to delete once it finds the copy at name.
    static int ByRenames(StRunFolder& work, const std::string& built, const std::string& old,
                         const ItemIdentity& copy, const ItemIdentity& held, int parentFD, const char* name)
    {
        int err = work.MoveIn(name, old, held, false);
        if (err == 0) {
            if ((err = work.NoteReplaced(old, copy)) == 0 && (err = work.MoveOut(built, name)) == 0) {
                work.NoteBuilt(old, held);
                const int flushed = FlushOpenItem(parentFD);
                if (int deleted = DeleteInside(work, old))
                    return deleted;
                return flushed;
            }
            std::string took;
            if (work.MoveOut(old, name) != 0)
                work.PutBeside(old, took);
        }
        DeleteInside(work, built);
        return err;
    }

private:
    // Makes toName inside toFD a copy of the item name inside fromFD (a file,
    // link, pipe or device). regular: the listing said a regular file.
    // Inside a run folder (work, whose folder toFD is), a file is journaled
    // as the run's own making while still empty, an item made whole in one
    // step (a link, a node) and a further name of a file copied earlier
    // with its identity right after.
    FileOpResult CopyItem(int fromFD, const char* name, bool regular, int toFD, const char* toName,
                          StRunFolder* work = nullptr)
    {
        bool journaled = false;
        std::function<int()> made;
        if (work != nullptr)
            made = [&] {
                journaled = true;
                return work->NoteBuilt(toName);
            };
        FileOpResult result;
        struct stat st;
        bool done = false;
        if (regular) {
            StFileDescriptor source(RetryOnEINTR(
                [&] { return openat(fromFD, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY); }));
            if (source.IsValid()) {
                if (fstat(source.Get(), &st) != 0)
                    return {errno, true};
                if (S_ISREG(st.st_mode)) {
                    result = CopyRegularFile(source.Get(), st, toFD, toName, made);
                    done = true;
                }
            } else if (errno != ELOOP) {
                return {errno, true};
            }
            // No longer a regular file (replaced meanwhile): the general way.
        }
        if (!done)
            result = CopyFileItemAt(fromFD, name, toFD, toName, false, made);
        // A further name of a file copied earlier, made whole by a link.
        if (result && made && !journaled)
            result.error = made();
        return result;
    }

    // Copies the regular file open as source into the new item toName inside
    // toFD, or, when it is a further name of a file copied earlier in this
    // tree, links toName to that copy. made: as CopyRegularFileAt's, not
    // called for a link.
    FileOpResult CopyRegularFile(int source, const struct stat& st, int toFD, const char* toName,
                                 const std::function<int()>& made)
    {
        if (st.st_nlink > 1 && LinkToEarlierCopy(st, toFD, toName))
            return {};
        int named = -1;
        bool remember = st.st_nlink > 1 && fCopiesWithMoreNames.size() < kMaxRemembered;
        FileOpResult result = CopyRegularFileAt(source, st, toFD, toName, remember ? &named : nullptr, made);
        if (named >= 0)
            fCopiesWithMoreNames[{st.st_dev, st.st_ino}] = {named, st.st_nlink - 1};
        return result;
    }

    // The path through which linkat reaches an open file whatever its names
    // are now: copies are built under hidden names and renamed afterwards.
    static std::string PathOfOpenFile(int fd) { return PathThroughDescriptor(fd); }

    bool LinkToEarlierCopy(const struct stat& st, int toFD, const char* toName)
    {
        auto found = fCopiesWithMoreNames.find({st.st_dev, st.st_ino});
        if (found == fCopiesWithMoreNames.end())
            return false;
        // A copy removed meanwhile (a failed sub-folder) cannot be linked to:
        // this name is then copied on its own.
        if (linkat(AT_FDCWD, PathOfOpenFile(found->second.fd).c_str(), toFD, toName, AT_SYMLINK_FOLLOW) != 0)
            return false;
        if (--found->second.namesToCome == 0) {
            close(found->second.fd);
            fCopiesWithMoreNames.erase(found);
        }
        return true;
    }

    // The copy of a file with several names stays open (O_PATH, without
    // access) until its other names in the tree are met. Past a bound, further
    // such files are copied name by name, so that the walk never runs out of
    // descriptors.
    struct CopyWithMoreNames {
        int fd;
        nlink_t namesToCome;  // names of the source not yet met
    };
    static constexpr size_t kMaxRemembered = 256;

    FolderCopyOptions fOptions;
    FolderCopyFailure fFailure;
    std::map<std::pair<dev_t, ino_t>, CopyWithMoreNames> fCopiesWithMoreNames;
};

}  // namespace

FolderCopyFailure CopyFolderInto(const char* from, const char* toParent, const char* name,
                                 const FolderCopyOptions& options)
{
    TreeCopier copier(options);
    StFileDescriptor fromFD(OpenFolderPath(from));
    if (!fromFD.IsValid()) {
        copier.Fail(errno, true, true, std::string());
        return copier.GetFailure();
    }
    StFileDescriptor parentFD(OpenFolderPath(toParent));
    if (!parentFD.IsValid()) {
        copier.Fail(errno, false, true, std::string());
        return copier.GetFailure();
    }
    if (options.replace)
        ClearStoppedRunFolders(parentFD.Get());
    {
        WorkPlace place(parentFD.Get());
        copier.CopyFolderAt(fromFD.Get(), parentFD.Get(), name, std::string(), place);
    }
    return copier.GetFailure();
}

FolderCopyFailure CopyFolderContents(const char* from, const char* to, const FolderCopyOptions& options)
{
    TreeCopier copier(options);
    StFileDescriptor fromFD(OpenFolderPath(from));
    if (!fromFD.IsValid()) {
        copier.Fail(errno, true, true, std::string());
        return copier.GetFailure();
    }
    StFileDescriptor toFD(OpenFolderPath(to));
    if (!toFD.IsValid()) {
        copier.Fail(errno, false, true, std::string());
        return copier.GetFailure();
    }
    if (options.replace)
        ClearStoppedRunFolders(toFD.Get());
    copier.CopyEntries(fromFD.Get(), toFD.Get(), true, std::string());
    return copier.GetFailure();
}

FolderCopyFailure CopyFolderIntoWork(int from, StRunFolder& work, const std::string& inner)
{
    TreeCopier copier{FolderCopyOptions()};
    struct stat st;
    if (fstat(from, &st) != 0) {
        copier.Fail(errno, true, true, std::string());
        return copier.GetFailure();
    }
    if (int err = work.BuildFolder(inner)) {
        copier.Fail(err, false, true, std::string());
        return copier.GetFailure();
    }
    StFileDescriptor to(OpenSubFolder(work.Get(), inner.c_str()));
    if (!to.IsValid()) {
        copier.Fail(errno, false, true, std::string());
    } else if (copier.CopyEntries(from, to.Get(), false, std::string())) {
        if (int err = FinishCopiedItem(from, to.Get(), st))
            copier.Fail(err, false, true, std::string());
    }
    return copier.GetFailure();
}

int CopyFolderTree(const char* from, const char* to)
{
    std::string toPath = WithoutTrailingSlashes(to);
    size_t slash = toPath.find_last_of('/');
    std::string toName = toPath.substr(slash == std::string::npos ? 0 : slash + 1);
    std::string toParent = ParentOf(toPath);
    StFileDescriptor parentFD(OpenFolderPath(toParent.c_str()));
    if (!parentFD.IsValid())
        return errno;
    struct stat existing;
    if (fstatat(parentFD.Get(), toName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return CopyFolderInto(from, toParent.c_str(), toName.c_str(), FolderCopyOptions()).error;
}

}  // namespace bkit
