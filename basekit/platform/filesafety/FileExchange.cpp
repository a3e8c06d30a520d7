// FileExchange.cpp - exchanges made of renames, their aside names and marks, and the repair of a stopped one's.
#include "basekit/platform/filesafety/FileExchange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FolderTree.h"
#include "basekit/platform/PosixError.h"

namespace bkit {

namespace {

// The name of the item at path: what follows its last '/'.
std::string _LastName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

// The path of the item named name in the folder of path; ENAMETOOLONG,
// before anything moved, when the name is too long.
int _PathBeside(const char* path, const std::string& name, std::string& out)
{
    if (name.size() > NAME_MAX)
        return ENAMETOOLONG;
    out = ParentOf(path) + "/" + name;
    return 0;
}

// One rename of an exchange made of renames, or of its undoing; the first
// one never replaces.
int _ExchangeStep(int fromDir, const char* from, int toDir, const char* to, bool noReplace = false)
{
    if (int err = FaultSeam::Check(FaultOperation::kExchangeStep))
        return err;
    if (noReplace)
        return RenameNoReplaceStep(fromDir, from, toDir, to);
    return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

}  // namespace

int ExchangeItems(const char* a, const char* b)
{
    return ExchangeItems(AT_FDCWD, a, AT_FDCWD, b);
}

int ExchangeItems(int dirA, const char* a, int dirB, const char* b)
{
    if (int err = FaultSeam::Check(FaultOperation::kRename))
        return err;
    int err = RenameWithFlag(dirA, a, dirB, b, RENAME_EXCHANGE);
    if (!RenameFlagRefused(err))
        return err;

    // The file system has no exchange: three plain renames, each undone when
    // a later one fails. What b held waits under a name that tells what it is
    // (never a temporary item's, which clean-ups delete), so that whoever
    // finds b missing after a stop can put it back: the first of the aside
    // names that is free, as one taken may hold an item whose maker cannot
    // be known. For their span a record of this process stands beside it
    // (LeftoverRecord.h), naming b's item, so that the item aside is known
    // for one of a copy under way as long as this process runs, and for a
    // stopped one's after.
    const std::string name = _LastName(b);
    std::string mark;
    if ((err = _PathBeside(b, MarkedItemName(ExchangeWrittenMarkPrefix(name.c_str()).c_str()), mark)) != 0)
        return err;
    std::vector<std::string> asideNames;
    for (int n = 0; n < kExchangeAsideNames; ++n)
        asideNames.push_back(ExchangeAsideName(name.c_str(), n));
    // Where no record can stand (ENOTSUP) the exchange goes on without one:
    // an item it leaves aside is then put back, never cleared.
    if ((err = WriteLeftoverRecord(dirB, mark, kRecordAside, b, asideNames)) != 0 && err != ENOTSUP)
        return err;
    // What a was, so that an undoing moves back only what this exchange put
    // at b: another program may have taken b's place meanwhile.
    struct stat ofA;
    if (::fstatat(dirA, a, &ofA, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
        ::unlinkat(dirB, mark.c_str(), 0);
        return err;
    }
    std::string aside;
    for (const std::string& candidate : asideNames) {
        if ((err = _PathBeside(b, candidate, aside)) != 0)
            break;
        err = _ExchangeStep(dirB, b, dirB, aside.c_str(), true);
        if (err != EEXIST)
            break;
    }
    const char* asideName = aside.c_str();
    if (err == 0) {
        struct stat atB;
        // Both names are free now: an item another program puts there
        // meanwhile stops the exchange rather than being replaced. What
        // stands at b and is not this exchange's (or could not move back)
        // stays.
        if ((err = _ExchangeStep(dirA, a, dirB, b, true)) != 0) {
            _ExchangeStep(dirB, asideName, dirB, b, true);
        } else if ((err = _ExchangeStep(dirB, asideName, dirA, a, true)) != 0 &&
                   ::fstatat(dirB, b, &atB, AT_SYMLINK_NOFOLLOW) == 0 && atB.st_dev == ofA.st_dev &&
                   atB.st_ino == ofA.st_ino && _ExchangeStep(dirB, b, dirA, a, true) == 0) {
            _ExchangeStep(dirB, asideName, dirB, b, true);
        }
    }
    // An item left aside by a failure is no longer this exchange's: unmarked,
    // it is put back once its name is free and never removed.
    ::unlinkat(dirB, mark.c_str(), 0);
    return err;
}

std::string ExchangeAsideName(const char* name, int n)
{
    // Appended piece by piece: g++ 12 at -O3 takes "-" + a string for an
    // overlapping copy (-Wrestrict).
    std::string number;
    if (n != 0)
        number.append("-").append(std::to_string(n + 1));
    std::string aside(".");
    aside.append(name).append(kExchangeAsideSuffix);
    if (aside.size() + number.size() > NAME_MAX) {
        aside = ExchangeHashedMarkPrefix(name);
        aside.pop_back();
    }
    return aside.append(number);
}

bool ExchangeAsideOriginal(const char* asideName, std::string& original)
{
    std::string text(asideName);
    // The further aside names end in "-2" to "-9".
    if (text.size() > 2 && text[text.size() - 2] == '-' && text.back() >= '2' &&
        text.back() < '0' + 1 + kExchangeAsideNames)
        text.resize(text.size() - 2);
    const size_t length = text.size();
    const size_t suffix = std::strlen(kExchangeAsideSuffix);
    if (length <= suffix + 1 || text[0] != '.' || text.compare(length - suffix, suffix, kExchangeAsideSuffix) != 0)
        return false;
    original = text.substr(1, length - suffix - 1);
    return original != "." && original != "..";
}

std::string ExchangeMarkPrefix(const char* name)
{
    return ExchangeAsideName(name) + ".";
}

bool ExchangeMarkOriginal(const char* markName, std::string& original)
{
    // The mark holds no '.': the last separator is the one before it.
    const std::string text(markName);
    const std::string separator = std::string(kExchangeAsideSuffix) + ".";
    const size_t at = text.rfind(separator);
    if (at == std::string::npos)
        return false;
    const std::string prefix = text.substr(0, at + separator.size());
    return MarkedItemProcess(prefix.c_str(), markName) > 0 &&
           ExchangeAsideOriginal(prefix.substr(0, prefix.size() - 1).c_str(), original);
}

namespace {

constexpr const char* kExchangeHashedMarkSuffix = ".bkit-aside-hash.";

}  // namespace

std::string ExchangeHashedMarkPrefix(const char* name)
{
    std::string prefix(".");
    return prefix.append(NameHashDigits(name)).append(kExchangeHashedMarkSuffix);
}

std::string ExchangeWrittenMarkPrefix(const char* name)
{
    // The longest mark of a process: three numbers of up to ten digits, the
    // pid space's eight, and their separators.
    constexpr size_t kLongestMark = 3 * 10 + 8 + 3;
    std::string prefix = ExchangeMarkPrefix(name);
    return prefix.size() + kLongestMark <= NAME_MAX ? prefix : ExchangeHashedMarkPrefix(name);
}

std::vector<std::string> ExchangeMarkPrefixes(const char* name)
{
    return {ExchangeMarkPrefix(name), ExchangeHashedMarkPrefix(name)};
}

bool ExchangeHashedMarkPrefixOf(const char* markName, std::string& prefix)
{
    const size_t length = 1 + kNameHashDigits + std::strlen(kExchangeHashedMarkSuffix);
    if (std::strlen(markName) <= length || markName[0] != '.' ||
        std::strspn(markName + 1, "0123456789abcdef") != kNameHashDigits ||
        std::strncmp(markName + 1 + kNameHashDigits, kExchangeHashedMarkSuffix, std::strlen(kExchangeHashedMarkSuffix)) != 0)
        return false;
    prefix.assign(markName, length);
    return MarkedItemProcess(prefix.c_str(), markName) > 0;
}

int RestoreExchangeAside(int dir, const char* name)
{
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return EEXIST;  // its place is taken: the item aside is a leftover for its owner to clear
    int err = ENOENT;
    for (int n = 0; n < kExchangeAsideNames && err == ENOENT; ++n)
        err = RenameNoReplace(dir, ExchangeAsideName(name, n).c_str(), dir, name);
    return err;
}

ExchangeMarks ReadExchangeMarks(int folderFD, const char* name, int sourceFD)
{
    ExchangeMarks marks;
    const std::vector<std::string> prefixes = ExchangeMarkPrefixes(name);
    std::vector<std::string> names;
    ForEachEntry(folderFD, [&](const char* entry, unsigned char) {
        struct stat st;
        bool prefixed = false;
        for (const std::string& each : prefixes)
            prefixed = prefixed || MarkedItemProcess(each.c_str(), entry) > 0;
        if (prefixed && (sourceFD < 0 || fstatat(sourceFD, entry, &st, AT_SYMLINK_NOFOLLOW) != 0))
            names.emplace_back(entry);
        return 0;
    });
    for (const std::string& entry : names) {
        FoundRecord found;
        found.file = entry;
        if (!ReadLeftoverRecord(folderFD, entry.c_str(), found.record) || found.record.kind != kRecordAside)
            continue;
        // A hashed mark stands for every name of its hash: it is this
        // name's when it names this name's aside names.
        if (found.record.names.empty() || found.record.names[0] != ExchangeAsideName(name))
            continue;
        const RecordMaker maker = MakerOfRecord(found.record);
        if (maker == RecordMaker::kStopped)
            marks.stopped.push_back(std::move(found));
        else if (maker != RecordMaker::kUnknown)
            marks.live = true;
    }
    return marks;
}

bool IsSpentExchangeMark(int folderFD, const char* name)
{
    std::string original, prefix;
    if (!ExchangeMarkOriginal(name, original) && !ExchangeHashedMarkPrefixOf(name, prefix))
        return false;
    LeftoverRecord record;
    if (!ReadLeftoverRecord(folderFD, name, record) || record.kind != kRecordAside ||
        MakerOfRecord(record) != RecordMaker::kStopped)
        return false;
    std::string at;
    StFileDescriptor item(OpenRecordedItem(folderFD, record, at));
    return !item.IsValid();
}

namespace {

void RemoveSpentExchangeMarksAt(int folderFD)
{
    std::vector<std::string> spent;
    ForEachEntry(folderFD, [&](const char* name, unsigned char) {
        if (IsSpentExchangeMark(folderFD, name))
            spent.emplace_back(name);
        return 0;
    });
    for (const std::string& mark : spent)
        unlinkat(folderFD, mark.c_str(), 0);
}

}  // namespace

bool ExchangeUnderWay(const char* path, const char* name)
{
    StFileDescriptor folder(OpenFolderPath(path));
    return folder.IsValid() && ReadExchangeMarks(folder.Get(), name, -1).live;
}

std::vector<std::string> StoppedExchangeAsides(const char* path, const char* name,
                                               std::vector<ItemIdentity>* identities)
{
    std::vector<std::string> asides;
    StFileDescriptor folder(OpenFolderPath(path));
    if (!folder.IsValid())
        return asides;
    for (const FoundRecord& mark : ReadExchangeMarks(folder.Get(), name, -1).stopped) {
        std::string at;
        StFileDescriptor item(OpenRecordedItem(folder.Get(), mark.record, at));
        if (item.IsValid()) {
            asides.push_back(at);
            if (identities != nullptr)
                identities->push_back(mark.record.identity);
        }
    }
    return asides;
}

int RemoveSpentExchangeMarks(const char* path)
{
    StFileDescriptor folder(OpenFolderPath(path));
    if (!folder.IsValid())
        return errno;
    RemoveSpentExchangeMarksAt(folder.Get());
    return 0;
}

int RestoreExchangeAsides(const char* path, std::vector<std::string>* restored, const std::vector<std::string>& names)
{
    StFileDescriptor folder(OpenFolderPath(path));
    if (!folder.IsValid())
        return errno;
    // Listed first, put back after: renames while listing could show an
    // entry twice.
    std::vector<std::string> originals;
    int first = ForEachEntry(folder.Get(), [&](const char* name, unsigned char) {
        std::string original;
        if (ExchangeAsideOriginal(name, original))
            originals.push_back(original);
        return 0;
    });
    for (const std::string& name : names) {
        std::string original;
        const std::string aside = ExchangeAsideName(name.c_str());
        // Only hashed ones: the others were found by their names.
        if (!ExchangeAsideOriginal(aside.c_str(), original) && !name.empty() && !IsDotOrDotDot(name.c_str()) &&
            name.find('/') == std::string::npos)
            originals.push_back(name);
    }
    for (const std::string& original : originals) {
        // An exchange under way here keeps its item aside until it ends. One
        // of another pid space cannot be asked about: as before the marks,
        // its item goes back where nothing stands.
        if (ReadExchangeMarks(folder.Get(), original.c_str(), -1).live)
            continue;
        int err = RestoreExchangeAside(folder.Get(), original.c_str());
        if (err == 0 && restored != nullptr)
            restored->push_back(original);
        if (err != 0 && err != EEXIST && err != ENOENT && first == 0)
            first = err;
    }
    RemoveSpentExchangeMarksAt(folder.Get());
    return first;
}

}  // namespace bkit
