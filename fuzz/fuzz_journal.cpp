// fuzz_journal.cpp - libFuzzer target for a run folder's journal.
//
// A journal is input from others: where others may write a folder, anyone
// may plant one beside an item, and every update, copy and Trash move there
// reads it. Each input is taken as a journal's text, a line per '\n' (a last
// line without its end is a torn one). The findings, beside crashes and
// sanitizer reports:
// - a line that reads names what a folder entry can bear (not empty, no NUL
//   byte, no '/', not "." or "..", at most NAME_MAX bytes), and its text,
//   one line with its end, reads back as the same line;
// - the journal read from a file (ReadJournal) says what its whole lines
//   say, taken in one by one;
// - what the replayed journal says of a name and an identity is what a
//   plain list of every claim in the order written says (the last claim of
//   that identity naming the name; where names stand in, the last claim
//   naming the name when of the same kind and not an exchange), the target
//   in effect when the claim was written included.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "basekit/platform/filesafety/ItemIdentity.h"
#include "basekit/platform/filesafety/WorkJournal.h"
#include "fuzz/FuzzSupport.h"

using namespace bkit;
using fuzz::Check;

namespace {

bool IsEntryName(const std::string& name)
{
    return !name.empty() && name.size() <= NAME_MAX && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool SameFields(const ItemIdentity& a, const ItemIdentity& b)
{
    return a.device == b.device && a.inode == b.inode && a.type == b.type && a.hasBirth == b.hasBirth &&
           a.birthSeconds == b.birthSeconds && a.birthNanoseconds == b.birthNanoseconds;
}

bool SameLine(const JournalLine& a, const JournalLine& b)
{
    return a.act == b.act && a.name == b.name && SameFields(a.identity, b.identity) && a.keep == b.keep &&
           a.mode == b.mode && a.user == b.user;
}

// Every claim in the order written, as a list that a left line filters.
struct ListedClaim {
    JournalAct act;
    std::string name;
    ItemIdentity identity;
    bool keep;
    std::string target;
};

struct ListedJournal {
    std::string target;
    std::vector<ListedClaim> claims;

    void Apply(const JournalLine& line)
    {
        if (line.act == JournalAct::kTarget)
            target = line.name;
        else if (line.act == JournalAct::kLeft)
            std::erase_if(claims, [&](const ListedClaim& c) { return c.name == line.name; });
        else if (line.act == JournalAct::kBuilt || line.act == JournalAct::kHeld || line.act == JournalAct::kExchange)
            claims.push_back({line.act, line.name, line.identity, line.keep, target});
    }

    const ListedClaim* Judge(const std::string& name, const ItemIdentity& at, bool namesStandIn) const
    {
        for (auto it = claims.rbegin(); it != claims.rend(); ++it)
            if (it->name == name && SameItemOnOneMount(it->identity, at))
                return &*it;
        for (auto it = claims.rbegin(); namesStandIn && it != claims.rend(); ++it)
            if (it->name == name)
                return it->act != JournalAct::kExchange && it->identity.type == at.type ? &*it : nullptr;
        return nullptr;
    }
};

// What state says of every name and identity the journal holds, and of
// one it does not, is what listed says.
void JudgesAsListed(const JournalState& state, const ListedJournal& listed, const std::vector<JournalLine>& lines)
{
    std::set<std::string> names;
    std::vector<ItemIdentity> identities(1);
    identities[0].inode = 1;
    identities[0].type = 0100000;
    for (const JournalLine& line : lines) {
        names.insert(line.name);
        if (identities.size() < 8)
            identities.push_back(line.identity);
    }
    for (const std::string& name : names)
        for (const ItemIdentity& at : identities)
            for (bool namesStandIn : {false, true}) {
                const JournalClaim* claim = state.Judge(name, at, namesStandIn);
                const ListedClaim* expected = listed.Judge(name, at, namesStandIn);
                Check((claim == nullptr) == (expected == nullptr));
                if (claim != nullptr)
                    Check(claim->act == expected->act && SameFields(claim->identity, expected->identity) &&
                          claim->keep == expected->keep && state.TargetOf(*claim) == expected->target);
            }
    std::set<std::string> targets;
    for (const ListedClaim& claim : listed.claims)
        targets.insert(claim.target);
    const std::vector<std::string> claimTargets = state.ClaimTargets();
    Check(std::set<std::string>(claimTargets.begin(), claimTargets.end()) == targets &&
          claimTargets.size() == targets.size());
    Check(state.claims.size() == listed.claims.size() && state.target == listed.target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Lines a run writes are under 1 KiB; a longer one is no line.
    if (size > 4096)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<JournalLine> lines;
    JournalState state;
    ListedJournal listed;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
        JournalLine line;
        if (!ParseJournalLine(text.substr(start, end - start), line))
            continue;
        Check(line.act == JournalAct::kUser ? line.name.empty() : IsEntryName(line.name));
        const std::string written = JournalLineText(line);
        Check(!written.empty() && written.find('\n') == written.size() - 1);
        JournalLine again;
        Check(ParseJournalLine(std::string_view(written).substr(0, written.size() - 1), again) &&
              SameLine(line, again));
        state.Apply(line);
        listed.Apply(line);
        lines.push_back(line);
    }
    JudgesAsListed(state, listed, lines);

    const int fd = memfd_create("journal", MFD_CLOEXEC);
    Check(fd >= 0 && write(fd, data, size) == static_cast<ssize_t>(size));
    JournalState read;
    Check(ReadJournal(fd, read) == 0);
    close(fd);
    JudgesAsListed(read, listed, lines);
    Check(read.hasUser == state.hasUser && read.user == state.user && read.work == state.work &&
          read.modes.size() == state.modes.size());
    return 0;
}
