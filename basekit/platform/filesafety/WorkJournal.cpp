// WorkJournal.cpp - the journal's lines, their replay, and its lock.
#include "basekit/platform/filesafety/WorkJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

#include "basekit/platform/PosixError.h"

namespace bkit {

namespace {

struct ActWord {
    JournalAct act;
    const char* word;
};
constexpr ActWord kActWords[] = {
    {JournalAct::kTarget, "target"}, {JournalAct::kBuilt, "built"}, {JournalAct::kHeld, "held"},
    {JournalAct::kExchange, "exchange"}, {JournalAct::kMode, "mode"}, {JournalAct::kLeft, "left"},
    {JournalAct::kUser, "user"}, {JournalAct::kWork, "work"},
};

bool HasIdentity(JournalAct act)
{
    return act == JournalAct::kBuilt || act == JournalAct::kHeld || act == JournalAct::kExchange ||
           act == JournalAct::kMode;
}

// A name as one field: every byte that could end or split it, and '%',
// as "%xx".
std::string Encoded(const std::string& name)
{
    std::string out;
    for (unsigned char c : name) {
        if (c <= 0x20 || c == 0x7f || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A name a folder entry can bear: anything else would lead out of the
// folder or past what the kernel takes as one name.
bool IsEntryName(std::string_view name)
{
    return !name.empty() && name.size() <= NAME_MAX && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Each "%xx" (exactly two hex digits) as its byte; false for any other '%'.
bool Decoded(std::string_view field, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        const int high = i + 2 < field.size() ? HexDigit(field[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(field[i + 2]) : -1;
        if (low < 0)
            return false;
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return true;
}

// The identity's fields: device, inode, kind, birth.
std::string IdentityText(const ItemIdentity& id)
{
    char text[128];
    if (id.hasBirth)
        std::snprintf(text, sizeof(text), "%" PRIu64 " %" PRIu64 " %o %" PRId64 ".%u",
                      static_cast<uint64_t>(id.device), static_cast<uint64_t>(id.inode),
                      static_cast<unsigned>(id.type), id.birthSeconds, id.birthNanoseconds);
    else
        std::snprintf(text, sizeof(text), "%" PRIu64 " %" PRIu64 " %o -", static_cast<uint64_t>(id.device),
                      static_cast<uint64_t>(id.inode), static_cast<unsigned>(id.type));
    return text;
}

bool ReadIdentity(std::istringstream& in, ItemIdentity& id)
{
    std::string device, inode, type, birth;
    if (!(in >> device >> inode >> type >> birth))
        return false;
    char* end = nullptr;
    id.device = static_cast<dev_t>(std::strtoull(device.c_str(), &end, 10));
    if (*end != 0)
        return false;
    id.inode = static_cast<ino_t>(std::strtoull(inode.c_str(), &end, 10));
    if (*end != 0)
        return false;
    id.type = static_cast<mode_t>(std::strtoul(type.c_str(), &end, 8));
    if (*end != 0 || (id.type & ~S_IFMT) != 0)
        return false;
    id.hasBirth = birth != "-";
    if (id.hasBirth) {
        long long seconds = 0;
        unsigned nanoseconds = 0;
        if (std::sscanf(birth.c_str(), "%lld.%u", &seconds, &nanoseconds) != 2)
            return false;
        id.birthSeconds = seconds;
        id.birthNanoseconds = nanoseconds;
    }
    return true;
}

// Same inode, kind and birth where both have them (the folder's items lie
// on its mount, which may have been mounted again under another device
// number); where names stand in, the same kind alone.
bool Matches(const ItemIdentity& recorded, const ItemIdentity& at, bool byKind)
{
    return byKind ? recorded.type == at.type : SameItemOnOneMount(recorded, at);
}

std::mutex sOwnMutex;
std::set<std::pair<dev_t, ino_t>> sOwnJournals;

bool JournalKey(int fd, std::pair<dev_t, ino_t>& key)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    key = {st.st_dev, st.st_ino};
    return true;
}

}  // namespace

std::string JournalLineText(const JournalLine& line)
{
    std::string text;
    for (const ActWord& one : kActWords)
        if (one.act == line.act)
            text = one.word;
    text += " " + (line.act == JournalAct::kUser ? std::to_string(line.user) : Encoded(line.name));
    if (HasIdentity(line.act))
        text += " " + IdentityText(line.identity);
    if (line.act == JournalAct::kHeld)
        text += line.keep ? " keep" : " trash";
    if (line.act == JournalAct::kMode) {
        char mode[16];
        std::snprintf(mode, sizeof(mode), " %o", static_cast<unsigned>(line.mode & 07777));
        text += mode;
    }
    return text + "\n";
}

bool ParseJournalLine(const std::string& text, JournalLine& line)
{
    std::istringstream in(text);
    std::string word, name;
    if (!(in >> word >> name) || !Decoded(name, line.name) || !IsEntryName(line.name))
        return false;
    bool known = false;
    for (const ActWord& one : kActWords)
        if (word == one.word) {
            line.act = one.act;
            known = true;
        }
    if (!known || (HasIdentity(line.act) && !ReadIdentity(in, line.identity)))
        return false;
    if (line.act == JournalAct::kUser) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long uid = std::strtoull(line.name.c_str(), &end, 10);
        if (line.name.empty() || line.name[0] < '0' || line.name[0] > '9' || *end != 0 || errno != 0 ||
            uid >= static_cast<unsigned long long>(static_cast<uid_t>(-1)))
            return false;
        line.user = static_cast<uid_t>(uid);
        line.name.clear();
    }
    std::string rest;
    if (line.act == JournalAct::kHeld) {
        if (!(in >> rest) || (rest != "keep" && rest != "trash"))
            return false;
        line.keep = rest == "keep";
    }
    if (line.act == JournalAct::kMode) {
        unsigned mode = 0;
        if (!(in >> rest) || std::sscanf(rest.c_str(), "%o", &mode) != 1 || mode > 07777)
            return false;
        line.mode = static_cast<mode_t>(mode);
    }
    return !(in >> rest);
}

int AppendJournalLine(int fd, const JournalLine& line, bool flush)
{
    const std::string text = JournalLineText(line);
    const ssize_t wrote = RetryOnEINTR([&] { return ::write(fd, text.data(), text.size()); });
    if (wrote < 0)
        return errno;
    if (static_cast<size_t>(wrote) != text.size())
        return EIO;
    // Part of the journal's own act, not one of the work's steps: it never
    // asks the fault seam, whose counts are the work's.
    if (flush && RetryOnEINTR([&] { return ::fdatasync(fd); }) != 0)
        return errno;
    return 0;
}

int ReadJournal(int fd, JournalState& state)
{
    state = JournalState();
    std::string all;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t got = RetryOnEINTR([&] { return ::pread(fd, buffer, sizeof(buffer), at); });
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        at += got;
        // Where others may write the folder (a mount that keeps no owners)
        // a journal may be anyone's: its size never sets what is read.
        if (at > kLongestJournal)
            return EFBIG;
        all.append(buffer, static_cast<size_t>(got));
    }
    size_t start = 0;
    // A last line without its end was torn by a stop: its act never began.
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
        JournalLine line;
        if (!ParseJournalLine(all.substr(start, end - start), line))
            continue;
        state.Apply(line);
    }
    return 0;
}

void JournalState::Apply(const JournalLine& line)
{
    switch (line.act) {
    case JournalAct::kTarget:
        target = line.name;
        break;
    case JournalAct::kMode:
        modes.push_back(line);
        break;
    case JournalAct::kUser:
        hasUser = true;
        user = line.user;
        break;
    case JournalAct::kWork:
        work = line.name;
        break;
    case JournalAct::kLeft:
        std::erase_if(claims, [&](const JournalClaim& c) { return c.name == line.name; });
        break;
    default:
        claims.push_back({line.act, line.name, line.identity, line.keep, target});
        break;
    }
}

const JournalClaim* JournalState::Judge(const std::string& name, const ItemIdentity& at, bool namesStandIn) const
{
    // The last line of an identity is what the run said of it last (keep).
    for (auto it = claims.rbegin(); it != claims.rend(); ++it)
        if (it->name == name && Matches(it->identity, at, false))
            return &*it;
    if (!namesStandIn)
        return nullptr;
    for (auto it = claims.rbegin(); it != claims.rend(); ++it)
        if (it->name == name)
            return it->act != JournalAct::kExchange && Matches(it->identity, at, true) ? &*it : nullptr;
    return nullptr;
}

int LockJournal(int fd)
{
    // No lock of a kind here (EINVAL, EOPNOTSUPP from some file systems):
    // liveness cannot be known, which is what ENOLCK says.
    auto refusal = [](int err) {
        if (err == EAGAIN || err == EACCES || err == EWOULDBLOCK)
            return EAGAIN;
        return err == EINVAL || err == EOPNOTSUPP || err == ENOSYS ? ENOLCK : err;
    };
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (RetryOnEINTR([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); }) != 0)
        return refusal(errno);
    if (RetryOnEINTR([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0)
        return 0;
    const int err = refusal(errno);
    lock.l_type = F_UNLCK;
    ::fcntl(fd, F_OFD_SETLK, &lock);
    return err;
}

void NoteOwnJournal(int fd, bool live)
{
    std::pair<dev_t, ino_t> key;
    if (!JournalKey(fd, key))
        return;
    std::lock_guard<std::mutex> hold(sOwnMutex);
    if (live)
        sOwnJournals.insert(key);
    else
        sOwnJournals.erase(key);
}

bool IsOwnLiveJournal(int fd)
{
    std::pair<dev_t, ino_t> key;
    if (!JournalKey(fd, key))
        return false;
    std::lock_guard<std::mutex> hold(sOwnMutex);
    return sOwnJournals.count(key) != 0;
}

}  // namespace bkit
