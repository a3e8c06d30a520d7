// XMacFileSystemNotification.cpp - snapshots of watched trees and the change lists made from them.

#include "basekit/files/mac/XMacFileSystemNotification.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "basekit/files/VFolder.h"
#include "basekit/runtime/VTask.h"
#include "basekit/text/PathBytes.h"

namespace bkit {

namespace {

using Notifier = VFileSystemNotifier;

// Turns the raw bytes of a POSIX path back into a path, every byte kept, so that names the system
// reports match the names stored in the snapshot.
VFilePath PathFromPosix(const std::string& text)
{
    return VFilePath(PathTextFromBytes(text), FPS_POSIX);
}

// A prefix test over a sorted map of folder texts that all end in '/': "/w/a/" matches "/w/a/b/"
// but not "/w/ab/". A text shorter than the prefix never matches.
bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

XMacFileSystemNotification::XMacChangeData::XMacChangeData(const VFilePath& folder, Notifier::EventKind kinds,
                                                           Notifier::IEventHandler* handler, VTask* task,
                                                           XMacFileSystemNotification* owner, Notifier* notifier,
                                                           const std::string& posixPath)
    : VChangeData(folder, kinds, handler, task, owner, notifier), fPosixPath(posixPath)
{
}

XMacFileSystemNotification::XMacFileSystemNotification(Notifier* notifier) : fNotifier(notifier) {}

VError XMacFileSystemNotification::StartWatchingForChanges(const VFolder& folder, Notifier::EventKind kinds,
                                                           Notifier::IEventHandler* handler, int latencyMs)
{
    VString text;
    folder.GetPlatformPath(text, FPS_POSIX);
    std::string posixPath = PathBytesFromText(text);
    // The trailing '/' lets a child's path be made as folder + name and lets a subtree be found by
    // prefix in the snapshot.
    if (posixPath.empty() || posixPath.back() != '/')
        posixPath += '/';

    VTask* task = VTask::RetainCurrent();
    VRefPtr<XMacChangeData> watch = VRefPtr<XMacChangeData>::Adopt(
        new XMacChangeData(folder.GetPath(), kinds, handler, task, this, fNotifier, posixPath));
    // The reference taken by RetainCurrent is dropped only after the change data has been built
    // with the task.
    if (task)
        task->Release();

    if (VError err = watch->fFeed.Open(posixPath); err != 0)
        return err;
    // The whole tree is recorded before the feed starts, so the first batch of events already has
    // a baseline to compare against.
    CreateDirectorySnapshot(posixPath, watch->fSnapshot, true);
    fNotifier->PushChangeData(watch.Get());
    XMacChangeData* data = watch.Get();
    VError err = watch->fFeed.Start(latencyMs, [this, data](const std::vector<platform::FolderChangeFeed::Event>& events) {
        FSEventCallback(data, events);
    });
    if (err != 0) {
        // A watch that never runs must not stay in the list, where it would
        // refuse the next start for this folder and handler.
        fNotifier->RemoveChangeData(data);
        watch->fFeed.Stop();
    }
    return err;
}

void XMacFileSystemNotification::StopWatchingForChanges(Notifier::VChangeData* data, bool)
{
    static_cast<XMacChangeData*>(data)->fFeed.Stop();
}

// Gathers the folders to rescan from one batch, then compares each with its snapshot. The notifier
// is signalled when a change was listed or a watch error was recorded.
void XMacFileSystemNotification::FSEventCallback(XMacChangeData* watch,
                                                 const std::vector<platform::FolderChangeFeed::Event>& events)
{
    using Feed = platform::FolderChangeFeed;
    // A set merges duplicate folders from one batch, so each folder is rescanned once.
    std::set<std::string> folders;
    bool signal = false;
    for (const Feed::Event& event : events) {
        if (event.flags & Feed::kWatchFailed) {
            watch->AddWatchError(PathFromPosix(event.folder), event.error);
            signal = true;
        }
        if (event.flags & Feed::kRootChanged) {
            struct stat info;
            // The root is rescanned only while it still exists; stat follows a link there.
            if (::stat(watch->fPosixPath.c_str(), &info) == 0)
                folders.insert(watch->fPosixPath);
        } else if ((event.flags & Feed::kMustScanSubDirs) && (event.flags & Feed::kDropped)) {
            // Events were lost somewhere below: every folder known there is
            // compared, not only the top one.
            folders.insert(event.folder);
            // The snapshot's keys are sorted, so every folder under event.folder follows it
            // contiguously from lower_bound. "/w/a/" yields "/w/a/", "/w/a/b/", "/w/a/b/c/" and
            // stops at the first key outside that subtree.
            for (auto it = watch->fSnapshot.lower_bound(event.folder);
                 it != watch->fSnapshot.end() && StartsWith(it->first, event.folder); ++it)
                folders.insert(it->first);
        } else {
            folders.insert(event.folder);
        }
    }
    // Sorted, so a folder comes before the folders inside it.
    for (const std::string& folder : folders) {
        if (BuildChangeList(watch, folder))
            signal = true;
    }
    if (signal)
        fNotifier->SignalChange(watch);
}

// The folder must end in '/'. It returns false, with the snapshot unchanged, when the folder
// cannot be listed. Its recursion starts only after the list has been freed, so only one scandir
// list is held at a time.
bool XMacFileSystemNotification::CreateDirectorySnapshot(const std::string& folder, Snapshot& snapshot, bool recursive)
{
    dirent** entries = nullptr;
    int count = ::scandir(folder.c_str(), &entries, nullptr, alphasort);
    if (count < 0)
        return false;
    auto map = std::make_unique<FolderMap>();
    std::vector<std::string> subFolders;
    for (int i = 0; i < count; ++i) {
        std::string name = entries[i]->d_name;
        unsigned char type = entries[i]->d_type;
        std::free(entries[i]);
        if (name == "." || name == ".." || name == ".DS_Store")
            continue;
        struct stat info;
        // An entry removed between scandir and lstat is skipped and will not show in this
        // snapshot.
        if (::lstat((folder + name).c_str(), &info) != 0)
            continue;
        FileInfo& entry = (*map)[name];
        entry.seconds = info.st_mtim.tv_sec;
        entry.nanoseconds = info.st_mtim.tv_nsec;
        // lstat and d_type describe a link itself, so a link to a folder is recorded as a
        // non-folder and is not descended into.
        entry.isDirectory = type == DT_DIR || (type == DT_UNKNOWN && S_ISDIR(info.st_mode));
        if (entry.isDirectory && recursive)
            subFolders.push_back(folder + name + "/");
    }
    std::free(entries);
    // Replaces any map already held for this folder.
    snapshot[folder] = std::move(map);
    for (const std::string& sub : subFolders)
        CreateDirectorySnapshot(sub, snapshot, true);
    return true;
}

void XMacFileSystemNotification::ClearDirectorySnapshot(const std::string& folder, Snapshot& snapshot)
{
    // Erases the folder's own map and every map below it.
    auto it = snapshot.lower_bound(folder);
    while (it != snapshot.end() && StartsWith(it->first, folder))
        it = snapshot.erase(it);
}

bool XMacFileSystemNotification::BuildChangeList(XMacChangeData* watch, const std::string& folder)
{
    Snapshot& snapshot = watch->fSnapshot;
    Snapshot fresh;
    // A folder that can no longer be listed keeps its old snapshot and lists nothing; its removal
    // is reported by its parent's scan.
    if (!CreateDirectorySnapshot(folder, fresh, false))
        return false;
    auto previousEntry = snapshot.find(folder);
    // A folder missing from the snapshot only gets a baseline here, so its current entries are not
    // reported as created.
    if (previousEntry == snapshot.end()) {
        // Not seen before (its parent reports it): known from now on.
        snapshot[folder] = std::move(fresh[folder]);
        return false;
    }
    const FolderMap& previous = *previousEntry->second;
    const FolderMap& current = *fresh[folder];
    bool added = false;
    for (const auto& [name, info] : previous) {
        if (current.find(name) != current.end())
            continue;
        added |= AddChangeToList(watch, folder, name, info.isDirectory, Notifier::kFileDeleted);
        if (info.isDirectory)
            ClearDirectorySnapshot(folder + name + "/", snapshot);
    }
    for (const auto& [name, info] : current) {
        auto before = previous.find(name);
        if (before == previous.end()) {
            added |= AddChangeToList(watch, folder, name, info.isDirectory, Notifier::kFileCreated);
        } else if (!before->second.isDirectory &&
                   (before->second.seconds != info.seconds || before->second.nanoseconds != info.nanoseconds)) {
            added |= AddChangeToList(watch, folder, name, info.isDirectory, Notifier::kFileModified);
        }
        bool wasDirectory = before != previous.end() && before->second.isDirectory;
        // A new folder is recorded whole, so a later event inside it compares against this state.
        // A folder that became a file loses its subtree.
        if (info.isDirectory && !wasDirectory)
            CreateDirectorySnapshot(folder + name + "/", snapshot, true);
        else if (!info.isDirectory && wasDirectory)
            ClearDirectorySnapshot(folder + name + "/", snapshot);
    }
    // What was just listed is what the next comparison starts from.
    snapshot[folder] = std::move(fresh[folder]);
    return added;
}

bool XMacFileSystemNotification::AddChangeToList(XMacChangeData* watch, const std::string& folder,
                                                 const std::string& name, bool isDirectory, Notifier::EventKind kind)
{
    // A kind the handler did not ask for is dropped, and false tells the caller nothing was added.
    // A folder's path gets a final '/'.
    if ((watch->GetKinds() & kind) == 0)
        return false;
    watch->AddPendingChange(PathFromPosix(folder + name + (isDirectory ? "/" : "")), kind);
    return true;
}

}  // namespace bkit
