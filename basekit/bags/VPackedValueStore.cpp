// VPackedValueStore.cpp - the attribute store: values packed into 16-bit units, unpacked on demand.
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "basekit/bags/VPackedDictionary.h"
#include "basekit/files/VStream.h"
#include "basekit/values/VValue.h"

namespace bkit {

namespace {

using Store = VPackedDictionary_with_backstore<VPackedValue_VValueSingle>;

// Rounds a byte count up to whole 16-bit units, e.g. 5 bytes give 3 units; ReadFromStream passes a
// whole entry's size with its 2-byte kind unit included, so a 3-character string (2 + 4 + 6 = 12
// bytes) takes 6 units.
size_t UnitsFor(size_t bytes) { return (bytes + 1) / 2; }

// The 32-bit length may start at any 16-bit boundary, so it is copied out with memcpy rather than
// read through a cast pointer.
uint32_t LoadU32(const uint16_t* at, bool swapped)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return swapped ? __builtin_bswap32(v) : v;
}

// Size of the packed entry whose kind unit is already in host order; the
// length field of a string or blob is read in the order lengthSwapped says.
bool PackedSize(const uint16_t* store, size_t unitCount, size_t offset, bool lengthSwapped, size_t& bytes)
{
    // An offset at or past the end leaves no kind unit to read.
    if (offset >= unitCount)
        return false;
    const ValueKind kind = store[offset];
    // The bytes after the kind unit up to the store's end, e.g. unitCount 10 and offset 7 give (10
    // - 7 - 1) * 2 = 4.
    const size_t available = (unitCount - offset - 1) * 2;
    const uint16_t* data = store + offset + 1;
    size_t size = 0;
    switch (kind) {
        case VK_BOOLEAN:
        case VK_BYTE: size = 1; break;
        case VK_WORD: size = 2; break;
        case VK_LONG: size = 4; break;
        case VK_LONG8:
        case VK_REAL:
        case VK_DURATION: size = 8; break;
        case VK_STRING:
        case VK_BLOB: {
            // A string or blob starts with a 4-byte count, which must itself fit.
            if (available < 4)
                return false;
            const uint32_t n = LoadU32(data, lengthSwapped);
            // A string's count is in 16-bit characters, so it takes 4 + 2n bytes (n = 3 gives 10),
            // while a blob's count is in bytes; string counts above 0x7FFFFFFF are refused.
            if (kind == VK_STRING && n > 0x7FFFFFFFu)
                return false;
            size = 4 + (kind == VK_STRING ? 2 * static_cast<size_t>(n) : static_cast<size_t>(n));
            break;
        }
        default: {
            // Other kinds are measured by their descriptor from the payload; a kind without a
            // descriptor counts as a bare kind unit of 2 bytes.
            const VValueInfo* info = VValue::ValueInfoFromValueKind(kind);
            size = info ? static_cast<size_t>(info->GetSizeOfValueDataPtr(data)) : 0;
            break;
        }
    }
    // The payload must end within the store; the size returned includes the 2-byte kind unit.
    if (size > available)
        return false;
    bytes = 2 + size;
    return true;
}

// True when the kind makes single values (or has no descriptor at all, which
// leaves the entry unreadable but harmless). Kinds of lists and bags cannot be
// attribute values: stored data claiming one is refused.
bool IsAcceptableKind(ValueKind kind, std::map<ValueKind, bool>& seen)
{
    // Answers are memoised per kind, so each kind is probed by generating an instance at most once
    // per stream read.
    auto found = seen.find(kind);
    if (found != seen.end())
        return found->second;
    const VValueInfo* info = VValue::ValueInfoFromValueKind(kind);
    bool ok = true;
    if (info != nullptr) {
        std::unique_ptr<VValue> probe(info->Generate());
        ok = probe && probe->IsVValueSingle() != nullptr;
    }
    seen[kind] = ok;
    return ok;
}

}  // namespace

// The public form reads lengths in host order, the order a store holds once it has been read.
bool VPackedValue_VValueSingle::GetPackedSize(const uint16_t* store, size_t unitCount, size_t offset, size_t& bytes)
{
    return PackedSize(store, unitCount, offset, false, bytes);
}

// The base is made empty and assignment does the work; _DeleteValues then finds no slots to free.
Store::VPackedDictionary_with_backstore(const VPackedDictionary_with_backstore& other) : VPackedDictionary_base()
{
    *this = other;
}

Store& Store::operator=(const VPackedDictionary_with_backstore& other)
{
    if (this == &other)
        return *this;
    // Settling and packing the source first makes its names, slots and store consistent and
    // gap-free, so they can be copied as they are and values need not be cloned; the source is
    // changed though it is passed as const.
    other._Settle();
    if (other.fDirty) {
        auto& source = const_cast<VPackedDictionary_with_backstore&>(other);
        source._Pack();
        source.fDirty = false;
    }
    // This store's cached values are freed before its slots are replaced, which is the last point
    // where their pointers are still held.
    _DeleteValues();
    fKeys = other.fKeys;
    fSlots = other.fSlots;
    // The copied slots would point at the source's cached values; nulling them makes this store
    // unpack its own copies from the copied store.
    for (Slot& slot : fSlots)
        slot.fValue = nullptr;
    fIndex = other.fIndex;
    fIndexBuckets = other.fIndexBuckets;
    // The lookup table is not copied and is filled again when needed; no removals wait because the
    // source was settled.
    fLookup.Clear();
    fRemovedWaiting = 0;
    fFirstRemoved = kNoRemoval;
    fStore = other.fStore;
    fDirty = false;
    return *this;
}

Store::~VPackedDictionary_with_backstore()
{
    _DeleteValues();
}

void Store::_DeleteValues()
{
    for (Slot& slot : fSlots) {
        delete slot.fValue;
        slot.fValue = nullptr;
    }
}

void Store::Destroy()
{
    _DeleteValues();
    _ClearKeys();
    fStore.clear();
    fDirty = false;
}

size_t Store::_EntryEnd(size_t i) const
{
    // Entries lie in slot order without gaps, so an entry ends where the next slot's begins, and
    // the last one ends at the store's end.
    return i + 1 < fSlots.size() ? static_cast<size_t>(fSlots[i + 1].fValueOffset) : fStore.size();
}

bool Store::_OverwriteInPlace(const Slot& slot, const VValueSingle& value)
{
    const size_t offset = static_cast<size_t>(slot.fValueOffset);
    size_t bytes = 0;
    if (!PackedSize(fStore.data(), fStore.size(), offset, false, bytes))
        return false;
    // Only an exact byte-size match is overwritten; the kind may change, e.g. a 1-byte boolean
    // over a 1-byte byte (3 bytes each with the kind unit).
    if (bytes != 2 + static_cast<size_t>(value.GetSpace(0)))
        return false;
    fStore[offset] = value.GetValueKind();
    value.WriteToPtr(fStore.data() + offset + 1, false, 0);
    return true;
}

bool Store::Append(const StPackedDictionaryKey& key, const VValueSingle& value)
{
    // GetSpace gives payload bytes; (size + 3) / 2 units hold the kind unit plus the payload
    // rounded up, e.g. 5 bytes give 4 units.
    const size_t size = static_cast<size_t>(value.GetSpace(0));
    const size_t offset = fStore.size();
    Slot slot;
    slot.fValueOffset = offset;
    try {
        // The store grows before the name is appended, so a failed allocation leaves the name and
        // slot untouched.
        fStore.resize(offset + (size + 3) / 2, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    auto added = _AppendKeyAndSlot(key, slot);
    // If the name cannot be stored, the units just added are dropped again.
    if (added == fSlots.end()) {
        fStore.resize(offset);
        return false;
    }
    fStore[offset] = value.GetValueKind();
    value.WriteToPtr(fStore.data() + offset + 1, false, 0);
    return true;
}

bool Store::SetExistingValue(const StPackedDictionaryKey& key, const VValueSingle& value)
{
    auto it = _Find(key);
    if (it == fSlots.end())
        return false;
    Slot& slot = *it;
    // Without a cached value the store is written in place when sizes match and stays current;
    // otherwise a cached clone marks the store dirty for a later _Pack.
    if (slot.fValue == nullptr) {
        if (!_OverwriteInPlace(slot, value)) {
            slot.fValue = static_cast<VValueSingle*>(value.Clone());
            fDirty = true;
        }
        return true;
    }
    // The value may be the cached object itself, e.g. one from GetCachedValue changed by the
    // caller; nothing is copied then, but the store is still marked dirty.
    if (slot.fValue != &value) {
        // A value of the same kind is copied into the cached object, so pointers handed out
        // earlier stay valid.
        if (slot.fValue->GetValueKind() == value.GetValueKind()) {
            slot.fValue->FromValueSameKind(&value);
        } else {
            delete slot.fValue;
            slot.fValue = static_cast<VValueSingle*>(value.Clone());
        }
    }
    fDirty = true;
    return true;
}

VValueSingle* Store::_Unpack(const Slot& slot) const
{
    if (slot.fValue != nullptr)
        return slot.fValue;
    const size_t offset = static_cast<size_t>(slot.fValueOffset);
    const VValueInfo* info = VValue::ValueInfoFromValueKind(fStore[offset]);
    // Nothing is cached for a kind without a descriptor, so every later call tries again and
    // returns null.
    if (info == nullptr)
        return nullptr;
    VValue* value = info->LoadFromPtr(fStore.data() + offset + 1, false);
    // A loaded value that is not a single value is dropped, so the slot stays uncached.
    if (value != nullptr && value->IsVValueSingle() == nullptr) {
        delete value;
        value = nullptr;
    }
    slot.fValue = static_cast<VValueSingle*>(value);
    return slot.fValue;
}

bool Store::GetValue(const StPackedDictionaryKey& key, VValueSingle& value) const
{
    auto it = _Find(key);
    if (it == fSlots.end())
        return false;
    const Slot& slot = *it;
    // An uncached value of the caller's own kind is loaded straight from the store, with no cached
    // object made; other kinds are unpacked and converted.
    if (slot.fValue == nullptr) {
        const size_t offset = static_cast<size_t>(slot.fValueOffset);
        const ValueKind kind = fStore[offset];
        if (VValue::ValueInfoFromValueKind(kind) == nullptr)
            return true;
        if (value.GetValueKind() == kind) {
            value.LoadFromPtr(fStore.data() + offset + 1, false);
            return true;
        }
    }
    if (VValueSingle* stored = _Unpack(slot))
        stored->GetValue(value);
    return true;
}

VValueSingle* Store::GetNthValue(size_t i) const
{
    // i counts live names only; settling up to i makes slot i hold the i-th name.
    if (i >= _LiveCount())
        return nullptr;
    _SettleUpTo(i);
    return _Unpack(fSlots[i]);
}

VValueSingle* Store::GetCachedValue(const StPackedDictionaryKey& key) const
{
    auto it = _Find(key);
    return it == fSlots.end() ? nullptr : _Unpack(*it);
}

void Store::Clear(const StPackedDictionaryKey& key)
{
    // Finding the slot leaves removals waiting.
    const size_t i = _FindSlot(key);
    if (i == fSlots.size())
        return;
    delete fSlots[i].fValue;
    fSlots[i].fValue = nullptr;
    // With a lookup table the removal waits: the entry keeps its units, so later slots' offsets
    // stay valid until settling.
    if (!fLookup.IsEmpty()) {
        // The entry stays where it is until the slots are settled.
        _MarkRemoved(i);
        return;
    }
    // Without a table the entry's units are erased now and later offsets move down, e.g. removing
    // units 10 to 14 moves the next entry from 14 to 10.
    const size_t begin = static_cast<size_t>(fSlots[i].fValueOffset);
    const size_t end = _EntryEnd(i);
    fStore.erase(fStore.begin() + static_cast<std::ptrdiff_t>(begin), fStore.begin() + static_cast<std::ptrdiff_t>(end));
    for (size_t j = i + 1; j < fSlots.size(); ++j)
        fSlots[j].fValueOffset -= end - begin;
    _EraseKeyAndSlot(i);
}

void Store::_SettleRemovals()
{
    // Entries lie in slot order without gaps, a removed slot's among them:
    // the live ones from the first removed on move down over the removed
    // ones in one pass.
    size_t units = static_cast<size_t>(fSlots[fFirstRemoved].fValueOffset);
    // Entries before the first removed slot stay put; e.g. a removed entry of 3 units at offset 6
    // lets the live one at units 9 to 12 move to 6 to 9.
    for (size_t i = fFirstRemoved; i < fSlots.size(); ++i) {
        if (_IsRemoved(fSlots[i]))
            continue;
        const size_t begin = static_cast<size_t>(fSlots[i].fValueOffset);
        // _EntryEnd reads the next slot's offset, which this forward pass has not yet rewritten,
        // so it still gives the old end.
        const size_t end = _EntryEnd(i);
        if (units != begin)
            std::memmove(fStore.data() + units, fStore.data() + begin, (end - begin) * sizeof(uint16_t));
        fSlots[i].fValueOffset = units;
        units += end - begin;
    }
    fStore.resize(units);
    // The store is trimmed to the live entries before the base drops the removed names and slots.
    VPackedDictionary_base::_SettleRemovals();
}

void Store::_Pack()
{
    _Settle();
    // Every cached value is first tried in place; if all fit, the store is current and no rebuild
    // is needed.
    bool fits = true;
    for (const Slot& slot : fSlots) {
        if (slot.fValue != nullptr && !_OverwriteInPlace(slot, *slot.fValue)) {
            fits = false;
            break;
        }
    }
    if (fits)
        return;
    // The rebuild writes offsets into a copy of the slots, because _EntryEnd must keep reading the
    // old offsets of entries still copied from the old store.
    std::vector<uint16_t> store;
    std::vector<Slot> slots = fSlots;
    for (size_t i = 0; i < fSlots.size(); ++i) {
        const size_t offset = store.size();
        slots[i].fValueOffset = offset;
        if (const VValueSingle* value = fSlots[i].fValue) {
            store.resize(offset + (static_cast<size_t>(value->GetSpace(0)) + 3) / 2, 0);
            store[offset] = value->GetValueKind();
            value->WriteToPtr(store.data() + offset + 1, false, 0);
        } else {
            const size_t begin = static_cast<size_t>(fSlots[i].fValueOffset);
            store.insert(store.end(), fStore.begin() + static_cast<std::ptrdiff_t>(begin),
                         fStore.begin() + static_cast<std::ptrdiff_t>(_EntryEnd(i)));
        }
    }
    fSlots.swap(slots);
    fStore.swap(store);
}

VError Store::WriteToStream(VStream* stream, bool withIndex) const
{
    // Settling gives the gap-free offsets that the byte swap below walks.
    _Settle();
    _WriteKeysToStream(stream, withIndex);
    stream->PutLong(static_cast<int32_t>(fStore.size()));
    if (!stream->NeedSwap())
        return stream->PutData(fStore.data(), fStore.size() * 2);
    // The other byte order goes out through a copy; the store itself stays as it is.
    std::vector<uint16_t> swapped = fStore;
    // Each kind is read in host order before its unit is swapped; a kind without a descriptor has
    // only its kind unit swapped.
    for (const Slot& slot : fSlots) {
        const size_t offset = static_cast<size_t>(slot.fValueOffset);
        const ValueKind kind = swapped[offset];
        swapped[offset] = __builtin_bswap16(kind);
        if (const VValueInfo* info = VValue::ValueInfoFromValueKind(kind))
            info->ByteSwapPtr(swapped.data() + offset + 1, true);
    }
    return stream->PutData(swapped.data(), swapped.size() * 2);
}

VError Store::ReadFromStream(VStream* stream)
{
    // Emptying first means any failure below leaves the dictionary empty.
    Destroy();
    VError err = stream->GetLastError();
    if (err != VE_OK)
        return err;
    err = _ReadKeysFromStream(stream);
    uint32_t units = 0;
    if (err == VE_OK)
        err = stream->GetLong(units);
    std::vector<uint8_t> bytes;
    if (err == VE_OK)
        err = _ReadBoundedBytes(stream, static_cast<size_t>(units) * 2, bytes);
    if (err == VE_OK) {
        try {
            fStore.resize(units);
        } catch (const std::bad_alloc&) {
            err = VE_MEMORY_FULL;
        }
    }
    if (err != VE_OK) {
        Destroy();
        return err;
    }
    if (units > 0)
        std::memcpy(fStore.data(), bytes.data(), bytes.size());
    const bool swap = stream->NeedSwap();
    std::map<ValueKind, bool> kinds;
    size_t offset = 0;
    // Offsets are given out back to back in slot order. Each kind unit is put in host order first,
    // its length is read in stream order, and its payload is swapped only after its size was
    // checked.
    for (Slot& slot : fSlots) {
        slot.fValueOffset = offset;
        slot.fValue = nullptr;
        // More slots than entries in the store.
        if (offset >= fStore.size()) {
            err = VE_STREAM_BAD_SIGNATURE;
            break;
        }
        if (swap)
            fStore[offset] = __builtin_bswap16(fStore[offset]);
        size_t size = 0;
        if (!IsAcceptableKind(fStore[offset], kinds) || !PackedSize(fStore.data(), fStore.size(), offset, swap, size)) {
            err = VE_STREAM_BAD_SIGNATURE;
            break;
        }
        if (swap) {
            if (const VValueInfo* info = VValue::ValueInfoFromValueKind(fStore[offset]))
                info->ByteSwapPtr(fStore.data() + offset + 1, false);
        }
        offset += UnitsFor(size);
    }
    // Units left over after the last entry are refused too, so the store ends exactly at the last
    // slot's entry.
    if (err == VE_OK && offset != fStore.size())
        err = VE_STREAM_BAD_SIGNATURE;
    if (err != VE_OK)
        Destroy();
    return err;
}

}  // namespace bkit
