// WorkJournal.cpp - the journal's lines, their replay, and its lock.
#include "basekit/platform/filesafety/WorkJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <set>
#include <utility>

#include "basekit/platform/FaultSeam.h"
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
    {JournalAct::kUser, "user"}, {JournalAct::kWork, "work"}, {JournalAct::kReplaced, "replaced"},
};

// Far more than any line a run writes (a name of NAME_MAX bytes, each
// encoded, and an identity take under 1 KiB): a longer one is no line.
constexpr size_t kLongestLine = 4096;

bool HasIdentity(JournalAct act)
{
    return act == JournalAct::kBuilt || act == JournalAct::kHeld || act == JournalAct::kExchange ||
           act == JournalAct::kMode || act == JournalAct::kReplaced;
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

// The whole field as a number in base; false for anything else (a sign
// where the type has none, text after it, a value too large).
template <typename Number>
bool ReadNumber(std::string_view field, Number& value, int base = 10)
{
    const char* end = field.data() + field.size();
    const std::from_chars_result result = std::from_chars(field.data(), end, value, base);
    return result.ec == std::errc() && result.ptr == end;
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
        unsigned char byte = 0;
        if (i + 2 >= field.size() || !ReadNumber(field.substr(i + 1, 2), byte, 16))
            return false;
        out += static_cast<char>(byte);
        i += 2;
    }
    return true;
}

// Takes the next field off rest: fields are split at white space, which
// a run writes only between them.
bool NextField(std::string_view& rest, std::string_view& field)
{
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    const size_t start = rest.find_first_not_of(kSpace);
    if (start == std::string_view::npos)
        return false;
    const size_t end = std::min(rest.find_first_of(kSpace, start), rest.size());
    field = rest.substr(start, end - start);
    rest.remove_prefix(end);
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

bool ReadIdentity(std::string_view& rest, ItemIdentity& id)
{
    std::string_view device, inode, type, birth;
    uint64_t deviceNumber = 0, inodeNumber = 0;
    unsigned typeBits = 0;
    if (!NextField(rest, device) || !NextField(rest, inode) || !NextField(rest, type) || !NextField(rest, birth) ||
        !ReadNumber(device, deviceNumber) || !ReadNumber(inode, inodeNumber) || !ReadNumber(type, typeBits, 8) ||
        (typeBits & ~S_IFMT) != 0)
        return false;
    id.device = static_cast<dev_t>(deviceNumber);
    id.inode = static_cast<ino_t>(inodeNumber);
    id.type = static_cast<mode_t>(typeBits);
    id.hasBirth = birth != "-";
    if (!id.hasBirth)
        return true;
    const size_t dot = birth.find('.');
    return dot != std::string_view::npos && ReadNumber(birth.substr(0, dot), id.birthSeconds) &&
           ReadNumber(birth.substr(dot + 1), id.birthNanoseconds);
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
    text += ' ';
    text += line.act == JournalAct::kUser ? std::to_string(line.user) : Encoded(line.name);
    if (HasIdentity(line.act)) {
        text += ' ';
        text += IdentityText(line.identity);
    }
    if (line.act == JournalAct::kHeld)
        text += line.keep ? " keep" : " trash";
    if (line.act == JournalAct::kMode) {
        char mode[16];
        std::snprintf(mode, sizeof(mode), " %o", static_cast<unsigned>(line.mode & 07777));
        text += mode;
    }
    return text + "\n";
}

bool ParseJournalLine(std::string_view text, JournalLine& line)
{
    std::string_view word, name;
    if (!NextField(text, word) || !NextField(text, name) || !Decoded(name, line.name) || !IsEntryName(line.name))
        return false;
    bool known = false;
    for (const ActWord& one : kActWords)
        if (word == one.word) {
            line.act = one.act;
            known = true;
        }
    if (!known || (HasIdentity(line.act) && !ReadIdentity(text, line.identity)))
        return false;
    if (line.act == JournalAct::kUser) {
        unsigned long long uid = 0;
        if (!ReadNumber(std::string_view(line.name), uid) ||
            uid >= static_cast<unsigned long long>(static_cast<uid_t>(-1)))
            return false;
        line.user = static_cast<uid_t>(uid);
        line.name.clear();
    }
    std::string_view rest;
    if (line.act == JournalAct::kHeld) {
        if (!NextField(text, rest) || (rest != "keep" && rest != "trash"))
            return false;
        line.keep = rest == "keep";
    }
    if (line.act == JournalAct::kMode) {
        unsigned mode = 0;
        if (!NextField(text, rest) || !ReadNumber(rest, mode, 8) || mode > 07777)
            return false;
        line.mode = static_cast<mode_t>(mode);
    }
    return !NextField(text, rest);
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
    // Where others may write the folder (a mount that keeps no owners) a
    // journal may be anyone's: its size never sets what is read.
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    if (st.st_size > kLongestJournal)
        return EFBIG;
    std::vector<char> buffer(size_t(64) << 10);
    // The start of a line that the last read cut; a line longer than any
    // run writes is skipped to its end rather than kept.
    std::string cut;
    bool tooLong = false;
    auto take = [&](std::string_view text) {
        JournalLine line;
        if (!tooLong && text.size() <= kLongestLine && ParseJournalLine(text, line))
            state.Apply(line);
    };
    for (off_t at = 0;;) {
        const ssize_t got = RetryOnEINTR([&] { return ::pread(fd, buffer.data(), buffer.size(), at); });
        if (got < 0 || (at += got) > kLongestJournal) {
            const int err = got < 0 ? errno : EFBIG;
            state = JournalState();
            return err;
        }
        // A last line without its end was torn by a stop: its act never
        // began.
        if (got == 0)
            return 0;
        std::string_view chunk(buffer.data(), static_cast<size_t>(got));
        for (size_t end; (end = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(end + 1)) {
            if (cut.empty()) {
                take(chunk.substr(0, end));
            } else {
                take(cut.append(chunk.substr(0, end)));
                cut.clear();
            }
            tooLong = false;
        }
        if (!tooLong && cut.size() + chunk.size() > kLongestLine) {
            tooLong = true;
            cut.clear();
        }
        if (!tooLong)
            cut.append(chunk);
    }
}

void JournalState::Apply(const JournalLine& line)
{
    switch (line.act) {
    case JournalAct::kTarget:
        target = line.name;
        if (targets.back() != target)
            targets.push_back(target);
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
        claims.erase(line.name);
        break;
    case JournalAct::kReplaced: {
        // Pairs the name's last claim, a held item, with what takes its
        // target's place.
        const auto last = claims.upper_bound(line.name);
        if (last != claims.begin() && std::prev(last)->first == line.name &&
            std::prev(last)->second.act != JournalAct::kBuilt) {
            std::prev(last)->second.replaced = true;
            std::prev(last)->second.replacement = line.identity;
        }
        break;
    }
    default: {
        JournalClaim claim{line.act, line.identity, line.keep, targets.size() - 1, false, {}};
        // An exchange brings the target's item to a name that held the
        // run's own item, which the exchange takes to the target: the two
        // are paired by the name's last claim, looked up once.
        const auto last = claims.upper_bound(line.name);
        if (line.act == JournalAct::kExchange && last != claims.begin() && std::prev(last)->first == line.name &&
            std::prev(last)->second.act == JournalAct::kBuilt) {
            claim.replaced = true;
            claim.replacement = std::prev(last)->second.identity;
        }
        // After the claims of the same name already there.
        claims.emplace_hint(last, line.name, claim);
        break;
    }
    }
}

std::vector<std::string> JournalState::ClaimTargets() const
{
    std::vector<bool> claimed(targets.size());
    for (const auto& [name, claim] : claims)
        claimed[claim.target] = true;
    // A journal may name a target again after another.
    std::set<std::string_view> seen;
    std::vector<std::string> named;
    for (size_t i = 0; i < targets.size(); ++i)
        if (claimed[i] && seen.insert(targets[i]).second)
            named.push_back(targets[i]);
    return named;
}

const JournalClaim* JournalState::Judge(const std::string& name, const ItemIdentity& at, bool namesStandIn) const
{
    const auto [first, last] = claims.equal_range(name);
    // The last line of an identity is what the run said of it last (keep).
    for (auto it = last; it != first;)
        if (Matches((--it)->second.identity, at, false))
            return &it->second;
    if (!namesStandIn || first == last)
        return nullptr;
    const JournalClaim& latest = std::prev(last)->second;
    return latest.act != JournalAct::kExchange && Matches(latest.identity, at, true) ? &latest : nullptr;
}

int LockJournal(int fd)
{
    if (int err = FaultSeam::Check(FaultOperation::kJournalLock))
        return err;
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
