// VJSONImporterNames.cpp - the member names of one JSON text read.
#include "basekit/json/VJSONImporterNames.h"

#include <cstring>

#include "basekit/json/VJSONObject.h"
#include "basekit/runtime/SeededHash.h"

namespace bkit::json_reader {

// Hashes the units and probes linearly from hash & mask; a slot with the same hash, length and
// units returns its name, otherwise a new VString is appended and filed in the free slot where the
// probe stopped.
const VString& NameTable::Get(const UniChar* units, VIndex length, uint32_t* hash)
{
    const uint32_t h = VJSONObject::HashName(units, static_cast<size_t>(length));
    *hash = h;
    // Growing before the probe keeps a free slot, so the loop ends: the first call makes 256
    // slots, and the 129th name ((128 + 1) * 2 > 256) doubles them to 512.
    if ((fNames.size() + 1) * 2 > fSlots.size())
        _Grow();
    // Sizes stay powers of two (256, then doubled), so the mask wraps indices.
    const size_t mask = fSlots.size() - 1;
    size_t i = h & mask;
    for (; fSlots[i].name != nullptr; i = (i + 1) & mask) {
        const Slot& slot = fSlots[i];
        if (slot.hash == h && slot.length == length &&
            std::memcmp(slot.units, units, static_cast<size_t>(length) * sizeof(UniChar)) == 0)
            return *slot.name;
    }
    fNames.push_back(std::make_unique<VString>(units, length));
    const VString* name = fNames.back().get();
    // The slot points at the name's own units, which stay put because each VString has its own
    // heap block.
    fSlots[i] = Slot{h, name->GetLength(), name->GetCPointer(), name};
    return *name;
}

namespace {

// Doubles an open-addressed table (256 slots at first), each slot filed
// again under the hash that slot.*hash holds; a slot whose name is null is
// free.
template <class Slot, class Hash>
void GrowTable(std::vector<Slot>& table, Hash Slot::*hash)
{
    std::vector<Slot> slots(table.empty() ? 256 : table.size() * 2, Slot{});
    const size_t mask = slots.size() - 1;
    for (const Slot& slot : table) {
        if (slot.name == nullptr)
            continue;
        // Refiled under the stored hash, so no name is hashed again.
        size_t i = slot.*hash & mask;
        while (slots[i].name != nullptr)
            i = (i + 1) & mask;
        slots[i] = slot;
    }
    table.swap(slots);
}

}  // namespace

void NameTable::_Grow() { GrowTable(fSlots, &Slot::hash); }

uint32_t NameTable::_SpellingHash(const char* bytes, size_t length)
{
    return SeededHash(bytes, length, VJSONObject::HashSeed());
}

const VString* NameTable::FindSpelling(const char* bytes, size_t length, uint32_t* hash) const
{
    // Until the first AddSpelling there are no slots, and size() - 1 would wrap around.
    if (fSpellings.empty())
        return nullptr;
    const uint32_t h = _SpellingHash(bytes, length);
    const size_t mask = fSpellings.size() - 1;
    for (size_t i = h & mask; fSpellings[i].name != nullptr; i = (i + 1) & mask) {
        const Spelling& slot = fSpellings[i];
        if (slot.spellingHash == h && slot.length == length && std::memcmp(slot.bytes, bytes, length) == 0) {
            *hash = slot.hash;
            return slot.name;
        }
    }
    return nullptr;
}

void NameTable::AddSpelling(const char* bytes, size_t length, const VString& name, uint32_t hash)
{
    if ((fSpellingCount + 1) * 2 > fSpellings.size())
        _GrowSpellings();
    const uint32_t h = _SpellingHash(bytes, length);
    const size_t mask = fSpellings.size() - 1;
    size_t i = h & mask;
    for (; fSpellings[i].name != nullptr; i = (i + 1) & mask) {
        // A spelling already filed keeps its first name, and the count stays as it is.
        if (fSpellings[i].spellingHash == h && fSpellings[i].length == length &&
            std::memcmp(fSpellings[i].bytes, bytes, length) == 0)
            return;
    }
    // Only the byte pointer is kept, so the bytes must outlive the table.
    fSpellings[i] = Spelling{h, hash, length, bytes, &name};
    ++fSpellingCount;
}

void NameTable::_GrowSpellings() { GrowTable(fSpellings, &Spelling::spellingHash); }

}  // namespace bkit::json_reader
