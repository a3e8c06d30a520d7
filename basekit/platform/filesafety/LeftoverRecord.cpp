// LeftoverRecord.cpp - records of leftovers, made and checked in one place.

#include "basekit/platform/filesafety/LeftoverRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/PrivateFolder.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/filesafety/ProcessTable.h"

namespace bkit {

namespace {

constexpr const char* kMagic = "bkit-leftover-record 1";
constexpr size_t kMaxRecordSize = 8192;

// The first line of a file, or "" where there is none.
std::string FirstLine(const char* path, bool isLink)
{
    char text[256];
    ssize_t n = -1;
    if (isLink) {
        n = ::readlink(path, text, sizeof(text));
    } else {
        StFileDescriptor fd(RetryOnEINTR([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
        if (fd.IsValid())
            n = RetryOnEINTR([&] { return ::read(fd.Get(), text, sizeof(text)); });
    }
    if (n <= 0)
        return std::string();
    std::string line(text, static_cast<size_t>(n));
    line = line.substr(0, line.find('\n'));
    // Words of a record hold no blanks.
    for (char& c : line) {
        if (c == ' ' || c == '\t')
            c = '_';
    }
    return line;
}

// This process's maker identity. Kept once per process: nothing in it
// changes while the process lives, but a forked child is another process
// (and may be in another pid namespace), so it is read again where the pid
// differs.
struct Maker {
    std::string machine, boot, pidSpace, timeSpace;
    pid_t pid = 0;
    std::optional<uint64_t> startTime;
};

Maker ReadMaker()
{
    Maker maker;
    maker.pid = ::getpid();
    maker.machine = FirstLine("/etc/machine-id", false);
    maker.boot = FirstLine("/proc/sys/kernel/random/boot_id", false);
    maker.pidSpace = FirstLine("/proc/self/ns/pid", true);
    maker.timeSpace = FirstLine("/proc/self/ns/time", true);
    for (std::string* word : {&maker.machine, &maker.boot, &maker.pidSpace, &maker.timeSpace}) {
        if (word->empty())
            word->push_back('-');
    }
    // /proc/self, where it exists, is this process whichever pid namespace
    // the mount shows.
    uint64_t ticks = 0;
    if (platform::GetOwnStartTime(ticks) == 0)
        maker.startTime = ticks;
    return maker;
}

// The identity read once for the process. A forked child drops its copy at
// once (it has one thread then, so nobody is reading it): its pid may be its
// ancestor's given again (after a wrap-around, or as pid 1 of a new pid
// namespace), and it never takes that ancestor's identity for its own. The
// pid compared below covers a child made by a raw clone.
std::atomic<const Maker*> sMaker{nullptr};

void ForgetMakerInChild()
{
    delete sMaker.exchange(nullptr, std::memory_order_acq_rel);
}

Maker ThisMaker()
{
    static std::once_flag sAtFork;
    std::call_once(sAtFork, [] { ::pthread_atfork(nullptr, nullptr, ForgetMakerInChild); });
    const Maker* kept = sMaker.load(std::memory_order_acquire);
    if (kept != nullptr && kept->pid == ::getpid())
        return *kept;
    Maker made = ReadMaker();
    // One read without its start time (no /proc yet) is not kept: a later
    // call may read it whole.
    if (made.startTime) {
        const Maker* fresh = new Maker(made);
        if (!sMaker.compare_exchange_strong(kept, fresh, std::memory_order_acq_rel))
            delete fresh;
    }
    return made;
}

// Whether /proc shows this process's own pid namespace: /proc/self is a
// link to this process's pid there.
bool ProcIsOwn()
{
    char text[32];
    const ssize_t n = ::readlink("/proc/self", text, sizeof(text) - 1);
    if (n <= 0)
        return false;
    text[n] = '\0';
    return std::to_string(static_cast<long>(::getpid())) == text;
}

// "<machine> <boot> <pid namespace> <pid> <start time> <time namespace>
// <user id>" of this process; earlier forms had the first four or six words
// alone.
std::string MakerWords()
{
    const Maker maker = ThisMaker();
    return maker.machine + " " + maker.boot + " " + maker.pidSpace + " " + std::to_string(static_cast<long>(maker.pid)) +
           " " + (maker.startTime ? std::to_string(*maker.startTime) : std::string("-")) + " " + maker.timeSpace +
           " " + std::to_string(static_cast<unsigned long>(::geteuid()));
}

bool IsHexDigits(const std::string& text, size_t from, size_t count)
{
    for (size_t i = from; i < from + count; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// 32 hex digits, as /etc/machine-id holds.
bool IsMachineId(const std::string& text)
{
    return text.size() == 32 && IsHexDigits(text, 0, 32);
}

// A UUID text, 8-4-4-4-12 hex digits, as the boot id is.
bool IsBootId(const std::string& text)
{
    return text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-' &&
           IsHexDigits(text, 0, 8) && IsHexDigits(text, 9, 4) && IsHexDigits(text, 14, 4) &&
           IsHexDigits(text, 19, 4) && IsHexDigits(text, 24, 12);
}

// The word a record gives an item's kind, and back.
constexpr std::pair<mode_t, const char*> kTypeWords[] = {
    {S_IFDIR, "folder"}, {S_IFREG, "file"}, {S_IFLNK, "link"}, {S_IFIFO, "fifo"},
    {S_IFSOCK, "socket"}, {S_IFCHR, "char"}, {S_IFBLK, "block"},
};

const char* TypeWord(mode_t type)
{
    for (const auto& [each, word] : kTypeWords)
        if (each == type)
            return word;
    return nullptr;
}

bool ParseType(const std::string& word, mode_t& type)
{
    for (const auto& [each, text] : kTypeWords)
        if (word == text) {
            type = each;
            return true;
        }
    return false;
}

std::string RecordText(const char* kind, const ItemIdentity& id, const std::vector<std::string>& names)
{
    std::string text = std::string(kMagic) + "\n";
    text += std::string("kind ") + kind + "\n";
    text += "item " + std::to_string(static_cast<unsigned long long>(id.device)) + " " +
            std::to_string(static_cast<unsigned long long>(id.inode)) + " ";
    text += id.hasBirth ? std::to_string(id.birthSeconds) + "." + std::to_string(id.birthNanoseconds) : "-";
    if (const char* type = TypeWord(id.type))
        text += std::string(" ") + type;
    text += "\nmaker " + MakerWords() + "\n";
    for (const std::string& name : names)
        text += "name " + name + "\n";
    return text;
}

int WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = RetryOnEINTR([&] { return ::write(fd, text.data() + done, text.size() - done); });
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

bool ParseUnsigned(const std::string& word, unsigned long long& out)
{
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos || word.size() > 20)
        return false;
    errno = 0;
    out = std::strtoull(word.c_str(), nullptr, 10);
    return errno == 0;
}

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at <= line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos)
            end = line.size();
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// Reads the words of MakerWords, or of its earlier form, from words[first]
// on, into out.
bool ParseMaker(const std::vector<std::string>& words, size_t first, LeftoverRecord& out)
{
    unsigned long long pid = 0, start = 0, user = 0;
    const size_t count = words.size() < first ? 0 : words.size() - first;
    if ((count != 4 && count != 6 && count != 7) || !ParseUnsigned(words[first + 3], pid) || pid == 0 ||
        pid > 0x7FFFFFFF)
        return false;
    out.pidOnly = count == 4;
    out.startTime.reset();
    out.timeSpace.clear();
    out.user.reset();
    if (count == 7) {
        if (!ParseUnsigned(words[first + 6], user) || user > 0xFFFFFFFFull)
            return false;
        out.user = static_cast<uid_t>(user);
    }
    if (!out.pidOnly) {
        if (words[first + 4] != "-" && !ParseUnsigned(words[first + 4], start))
            return false;
        if (words[first + 4] != "-")
            out.startTime = start;
        out.timeSpace = words[first + 5];
        if (out.timeSpace.empty())
            return false;
    }
    out.machine = words[first];
    out.boot = words[first + 1];
    out.pidSpace = words[first + 2];
    out.pid = static_cast<long>(pid);
    return true;
}

bool ParseRecord(const std::string& text, LeftoverRecord& out)
{
    if (text.empty() || text.back() != '\n')
        return false;  // cut short
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() < 5 || lines[0] != kMagic || lines[1].compare(0, 5, "kind ") != 0)
        return false;
    out.kind = lines[1].substr(5);
    std::vector<std::string> item = Words(lines[2]);
    unsigned long long device = 0, inode = 0, seconds = 0, nanoseconds = 0;
    if ((item.size() != 4 && item.size() != 5) || item[0] != "item" || !ParseUnsigned(item[1], device) ||
        !ParseUnsigned(item[2], inode))
        return false;
    out.identity.type = 0;
    if (item.size() == 5 && !ParseType(item[4], out.identity.type))
        return false;
    out.identity.device = static_cast<dev_t>(device);
    out.identity.inode = static_cast<ino_t>(inode);
    out.identity.hasBirth = item[3] != "-";
    if (out.identity.hasBirth) {
        const size_t dot = item[3].find('.');
        if (dot == std::string::npos || !ParseUnsigned(item[3].substr(0, dot), seconds) ||
            !ParseUnsigned(item[3].substr(dot + 1), nanoseconds) || nanoseconds >= 1000000000ull)
            return false;
        out.identity.birthSeconds = static_cast<int64_t>(seconds);
        out.identity.birthNanoseconds = static_cast<uint32_t>(nanoseconds);
    }
    std::vector<std::string> maker = Words(lines[3]);
    if (maker.empty() || maker[0] != "maker" || !ParseMaker(maker, 1, out))
        return false;
    out.names.clear();
    for (size_t i = 4; i < lines.size(); ++i) {
        if (lines[i].compare(0, 5, "name ") != 0)
            return false;
        const std::string name = lines[i].substr(5);
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos)
            return false;
        out.names.push_back(name);
    }
    return !out.names.empty();
}

}  // namespace

// Makes the new file fd private to this user: 0, an errno, or ENOTSUP where
// its file system keeps the mount's owner or mode whatever is asked (a
// refusal to change the mode, EPERM from vfat or ENOSYS from FAT and exFAT
// through FUSE, or one taken silently and not kept).
int MakePrivate(int fd)
{
    struct stat st;
    int err = ::fchmod(fd, 0600) == 0 ? FaultSeam::Check(FaultOperation::kPrivateMode) : errno;
    if (err == 0 && ::fstat(fd, &st) != 0)
        err = errno;
    else if (err == 0 && (st.st_uid != OwnersOfMount(fd).owner || (st.st_mode & 07777) != 0600))
        err = ENOTSUP;
    return err == EPERM || err == ENOSYS ? ENOTSUP : err;
}

int WriteLeftoverRecord(int folderFD, const std::string& recordName, const char* kind, const char* itemName,
                        const std::vector<std::string>& names)
{
    ItemIdentity id;
    if (int err = IdentityAt(folderFD, itemName, id))
        return err;
    return WriteLeftoverRecord(folderFD, recordName, kind, id, names);
}

int WriteLeftoverRecord(int folderFD, const std::string& recordName, const char* kind, const ItemIdentity& id,
                        const std::vector<std::string>& names)
{
    const std::string text = RecordText(kind, id, names);
    // Whole from its first moment: written unnamed in the folder it is to
    // stand in, then linked to its name, which never replaces. Where the file
    // system has no unnamed files (or no /proc to link them through), it is
    // made by its name.
    const size_t slash = recordName.find_last_of('/');
    StFileDescriptor parent;
    if (slash != std::string::npos) {
        const std::string folder = slash == 0 ? std::string("/") : recordName.substr(0, slash);
        parent.Reset(RetryOnEINTR(
            [&] { return ::openat(folderFD, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    }
    const int home = slash == std::string::npos ? folderFD : parent.Get();
    const std::string leaf = slash == std::string::npos ? recordName : recordName.substr(slash + 1);
    StFileDescriptor fd(
        home < 0 && home != AT_FDCWD
            ? -1
            : RetryOnEINTR([&] { return ::openat(home, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); }));
    // Where the mount keeps no owners the record stands all the same, with
    // the mount's owner and mode: there it proves what its folder proves.
    int err = fd.IsValid() ? MakePrivate(fd.Get()) : -1;  // no unnamed file: made by its name below
    if ((err == 0 || err == ENOTSUP) && WriteAll(fd.Get(), text) == 0) {
        const std::string self = PathThroughDescriptor(fd.Get());
        if (::linkat(AT_FDCWD, self.c_str(), home, leaf.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno == EEXIST)
            return EEXIST;
    }
    fd.Reset(RetryOnEINTR([&] {
        return ::openat(folderFD, recordName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (!fd.IsValid())
        return errno;
    err = MakePrivate(fd.Get());
    if (err == 0 || err == ENOTSUP)
        err = WriteAll(fd.Get(), text);
    if (err != 0)
        ::unlinkat(folderFD, recordName.c_str(), 0);
    return err;
}

bool ReadOwnRecordFile(int folderFD, const char* recordName, size_t longest, std::string& text)
{
    StFileDescriptor fd(RetryOnEINTR(
        [&] { return ::openat(folderFD, recordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    struct stat st;
    if (!fd.IsValid() || ::fstat(fd.Get(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || static_cast<size_t>(st.st_size) > longest)
        return false;
    // Where the mount keeps no owners every file bears its owner and mode:
    // those checks tell nothing there, and whoever could write the record
    // could rename or delete whatever it names. The mount is asked only of
    // a file that fails them.
    if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600) {
        const MountOwners owners = OwnersOfMount(folderFD);
        if (owners.keepsOwners && (st.st_uid != owners.owner || (st.st_mode & 07777) != 0600))
            return false;
    }
    text.assign(static_cast<size_t>(st.st_size), '\0');
    return RetryOnEINTR([&] { return ::read(fd.Get(), text.data(), text.size()); }) == st.st_size;
}

bool ReadLeftoverRecord(int folderFD, const char* recordName, LeftoverRecord& out)
{
    std::string text;
    return ReadOwnRecordFile(folderFD, recordName, kMaxRecordSize, text) && ParseRecord(text, out);
}

std::string ThisMakerText()
{
    return MakerWords();
}

RecordMaker MakerOfText(const std::string& text)
{
    LeftoverRecord record;
    return ParseMaker(Words(text), 0, record) ? MakerOfRecord(record) : RecordMaker::kUnknown;
}

MakerReader ThisMakerReader()
{
    const Maker maker = ThisMaker();
    MakerReader reader;
    reader.machine = maker.machine;
    reader.boot = maker.boot;
    reader.pidSpace = maker.pidSpace;
    reader.timeSpace = maker.timeSpace;
    reader.pid = static_cast<long>(maker.pid);
    reader.startTime = maker.startTime;
    reader.user = ::geteuid();
    // Not kept: a process may mount another /proc over its own.
    reader.procIsOwn = ProcIsOwn();
    return reader;
}

RecordMaker MakerOfRecord(const LeftoverRecord& record)
{
    return MakerOfRecord(record, ThisMakerReader());
}

RecordMaker MakerOfRecord(const LeftoverRecord& record, const MakerReader& reader)
{
    // An id that could not be read ("-") or that is not one (a file filled by
    // someone else, "???") tells neither machine nor boot: two sides without
    // them would take each other's pids for their own.
    if (!IsMachineId(record.machine) || !IsMachineId(reader.machine) || !IsBootId(record.boot) ||
        !IsBootId(reader.boot) || record.machine != reader.machine)
        return RecordMaker::kUnknown;
    // Another boot of this machine, which no process of it outlived.
    if (record.boot != reader.boot)
        return RecordMaker::kStopped;
    if (record.pidSpace == "-" || record.pidSpace != reader.pidSpace)
        return RecordMaker::kUnknown;
    const pid_t pid = static_cast<pid_t>(record.pid);
    if (record.pidOnly) {
        // This pid was given again since an earlier version wrote the record.
        if (record.pid == reader.pid)
            return RecordMaker::kStopped;
    } else {
        // Start times count clock ticks since boot as a time namespace sees
        // the boot: compared only within one.
        if (!record.startTime || !reader.startTime || record.timeSpace != reader.timeSpace)
            return RecordMaker::kUnknown;
        // The reader's own start time comes from /proc/self, right whatever
        // pid namespace /proc shows: a run always knows its own records.
        if (record.pid == reader.pid)
            return *record.startTime == *reader.startTime ? RecordMaker::kThisProcess : RecordMaker::kStopped;
    }
    // A pid of /proc names a process of the pid namespace /proc shows, which
    // kill does not: where the two differ, a start time read there is
    // another process's.
    if (!reader.procIsOwn)
        return RecordMaker::kUnknown;
    // A record of another user (on a mount that keeps no owners, where its
    // file could not tell) names a run kill may refuse to probe: that run
    // counts as stopped only when its process is seen gone.
    const bool ownUser = !record.user || *record.user == reader.user;
    const int probe = ::kill(pid, 0) == 0 ? 0 : errno;
    if (probe == ESRCH)
        return RecordMaker::kStopped;
    if (probe != 0 && probe != EPERM)
        return RecordMaker::kUnknown;
    uint64_t start = 0;
    const int read = platform::GetProcessStartTime(static_cast<int32_t>(pid), start, reader.procRoot);
    if (read == 0)
        return record.pidOnly || start == *record.startTime ? RecordMaker::kRunning : RecordMaker::kStopped;
    // kill refuses a process that runs as another user: no run of this
    // user, whose records these are, is at that pid. A hidepid mount hides
    // its /proc entry, or keeps its stat file from being read.
    if (probe == EPERM)
        return ownUser ? RecordMaker::kStopped : RecordMaker::kUnknown;
    // It ended since kill saw it.
    return read == ENOENT ? RecordMaker::kStopped : RecordMaker::kUnknown;
}

int OpenRecordedItem(int folderFD, const LeftoverRecord& record, std::string& name)
{
    for (const std::string& each : record.names) {
        StFileDescriptor fd(
            RetryOnEINTR([&] { return ::openat(folderFD, each.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
        ItemIdentity id;
        if (fd.IsValid() && IdentityOfOpenItem(fd.Get(), id) == 0 && SameIdentity(id, record.identity)) {
            name = each;
            return fd.Release();
        }
    }
    return -1;
}

std::vector<FoundRecord> ListStoppedRecords(int folderFD, const char* prefix, const char* kind, bool ownToo)
{
    std::vector<FoundRecord> found;
    const int listFD = RetryOnEINTR([&] { return ::openat(folderFD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (listFD < 0)
        return found;
    DIR* dir = ::fdopendir(listFD);
    if (dir == nullptr) {
        ::close(listFD);
        return found;
    }
    std::vector<std::string> names;
    const size_t prefixLength = std::strlen(prefix);
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix, prefixLength) == 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        FoundRecord one;
        one.file = name;
        if (!ReadLeftoverRecord(folderFD, name.c_str(), one.record) || (kind != nullptr && one.record.kind != kind))
            continue;
        const RecordMaker maker = MakerOfRecord(one.record);
        if (maker == RecordMaker::kStopped || (ownToo && maker == RecordMaker::kThisProcess))
            found.push_back(std::move(one));
    }
    return found;
}

int StLeftoverRecord::Write(int folderFD, const char* kind, const char* itemName,
                            const std::vector<std::string>& names)
{
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt)
        err = WriteNamed(folderFD, MarkedItemName(kLeftoverRecordPrefix, attempt), kind, itemName, names);
    return err;
}

int StLeftoverRecord::WriteNamed(int folderFD, const std::string& recordName, const char* kind,
                                 const char* itemName, const std::vector<std::string>& names)
{
    Remove();
    const int copy = ::fcntl(folderFD, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return errno;
    if (int err = WriteLeftoverRecord(copy, recordName, kind, itemName, names)) {
        ::close(copy);
        return err;
    }
    fFolder = copy;
    fName = recordName;
    return 0;
}

void StLeftoverRecord::Remove()
{
    if (fFolder < 0)
        return;
    // Callers return errno values past the end of a record's scope.
    const int savedErrno = errno;
    // Only the record this wrote: a file of another kind that took its name
    // meanwhile stays.
    LeftoverRecord record;
    if (ReadLeftoverRecord(fFolder, fName.c_str(), record) && MakerOfRecord(record) == RecordMaker::kThisProcess)
        ::unlinkat(fFolder, fName.c_str(), 0);
    ::close(fFolder);
    fFolder = -1;
    fName.clear();
    errno = savedErrno;
}

}  // namespace bkit
