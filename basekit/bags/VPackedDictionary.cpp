// VPackedDictionary.cpp - bag keys, the hash index, the lookup table and the names core of the packed dictionaries.
#include "basekit/bags/VPackedDictionary.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <string_view>
#include <unordered_set>

#include "basekit/bags/VValueBag.h"
#include "basekit/files/VStream.h"
#include "basekit/runtime/SeededHash.h"
#include "basekit/text/VString.h"
#include "basekit/text/VTextConverter.h"

namespace bkit {

namespace {

// A name's length is stored in a single byte before its bytes in the key store, so no name may
// exceed 255 bytes.
constexpr size_t kMaxNameBytes = 255;
// The largest block a bounded read asks for at once.
constexpr size_t kReadStep = 1 << 16;

// Per-thread counters of work done, read only through the testing accessors below.
thread_local uint64_t tProbes = 0;
thread_local uint64_t tRebuilds = 0;
thread_local uint64_t tShifts = 0;
thread_local uint64_t tSettledSlots = 0;

}  // namespace

uint64_t _GetDictionaryProbesForTesting()
{
    return tProbes;
}

uint64_t _GetDictionaryRebuildsForTesting()
{
    return tRebuilds;
}

uint64_t _GetDictionaryShiftsForTesting()
{
    return tShifts;
}

uint64_t _GetDictionarySettledSlotsForTesting()
{
    return tSettledSlots;
}

// --- StPackedDictionaryKey ---

StPackedDictionaryKey::StPackedDictionaryKey(const char* utf8)
{
    size_t length = utf8 ? std::strlen(utf8) : 0;
    // A null or over-long name becomes the empty key: length 0, hash 0.
    if (utf8 == nullptr || length > kMaxNameBytes) {
        _SetEmpty();
        return;
    }
    // fKey points at utf8 itself, with no copy made.
    fKey = utf8;
    fLength = length;
    fHash = GetHashCode(utf8, length);
}

StPackedDictionaryKey::StPackedDictionaryKey(const char* bytes, size_t length)
{
    if (bytes == nullptr || length > kMaxNameBytes)
        _SetEmpty();
    else
        _SetOwned(bytes, length);
}

StPackedDictionaryKey::StPackedDictionaryKey(const VString& text)
{
    char buffer[kMaxNameBytes + 1];
    VFromUnicodeConverter_UTF8 converter;
    int consumed = 0;
    size_t produced = 0;
    // At most kMaxNameBytes bytes are produced: a name whose UTF-8 form is longer leaves units
    // unconsumed and so becomes the empty key, as a failed conversion does.
    bool ok = converter.Convert(text.GetCPointer(), text.GetLength(), &consumed, buffer, kMaxNameBytes, &produced);
    if (!ok || consumed != text.GetLength())
        _SetEmpty();
    else
        _SetOwned(buffer, produced);
}

StPackedDictionaryKey::StPackedDictionaryKey(const wchar_t* text)
{
    char buffer[kMaxNameBytes + 1];
    VFromUnicodeConverter_UTF8 converter;
    int units = text ? static_cast<int>(std::wcslen(text)) : 0;
    int consumed = 0;
    size_t produced = 0;
    bool ok = text && converter.ConvertFrom_wchar(text, units, &consumed, buffer, kMaxNameBytes, &produced);
    if (!ok || consumed != units)
        _SetEmpty();
    else
        _SetOwned(buffer, produced);
}

StPackedDictionaryKey StPackedDictionaryKey::Borrowing(const char* bytes, size_t length)
{
    // Starts as the empty key; with valid bytes it points at them without copying, so the bytes
    // must outlive the key.
    StPackedDictionaryKey key("");
    if (bytes != nullptr && length <= kMaxNameBytes) {
        key.fKey = bytes;
        key.fLength = length;
        key.fHash = GetHashCode(bytes, length);
    }
    return key;
}

StPackedDictionaryKey& StPackedDictionaryKey::operator=(const StPackedDictionaryKey& other)
{
    if (this != &other) {
        // The old owned copy is freed first; an owned source is then copied again, while a
        // borrowed one is shared.
        delete[] fBuffer;
        fBuffer = nullptr;
        _CopyFrom(other);
    }
    return *this;
}

StPackedDictionaryKey::~StPackedDictionaryKey()
{
    delete[] fBuffer;
}

void StPackedDictionaryKey::_CopyFrom(const StPackedDictionaryKey& other)
{
    if (other.fBuffer) {
        _SetOwned(other.fKey, static_cast<size_t>(other.fLength));
    } else {
        fKey = other.fKey;
        fLength = other.fLength;
        fBuffer = nullptr;
        fHash = other.fHash;
    }
}

void StPackedDictionaryKey::_SetOwned(const char* bytes, size_t length)
{
    fBuffer = new char[length + 1];
    if (length > 0)
        std::memcpy(fBuffer, bytes, length);
    fBuffer[length] = 0;
    fKey = fBuffer;
    fLength = length;
    fHash = GetHashCode(fBuffer, length);
}

void StPackedDictionaryKey::_SetEmpty()
{
    fKey = "";
    fLength = 0;
    fBuffer = nullptr;
    fHash = 0;
}

bool StPackedDictionaryKey::Equal(const char* bytes, size_t length) const
{
    // Lengths are compared first, so two empty keys are equal without reading any bytes.
    return length == fLength && (length == 0 || std::memcmp(bytes, fKey, length) == 0);
}

void StPackedDictionaryKey::GetKeyString(VString& out) const
{
    out.FromBlock(fKey, static_cast<VSize>(fLength), VTC_UTF_8);
}

uint32_t StPackedDictionaryKey::GetHashCode(const char* bytes, size_t length)
{
    const auto* b = reinterpret_cast<const uint8_t*>(bytes);
    // The hash starts from the length and takes each byte as h = h*257 + b: ab gives 2*257+97 =
    // 611, then 611*257+98 = 157125. Names of 17 bytes or more hash only their first and last 8
    // bytes, so names of one length that differ only in between share a hash.
    uint32_t h = static_cast<uint32_t>(length);
    if (length < 17) {
        for (size_t i = 0; i < length; ++i)
            h = h * 257u + b[i];
    } else {
        for (size_t i = 0; i < 8; ++i)
            h = h * 257u + b[i];
        for (size_t i = length - 8; i < length; ++i)
            h = h * 257u + b[i];
    }
    return h;
}

// --- _VHashKeyMap ---

size_t _VHashKeyMap::BucketCountFor(size_t n)
{
    // Each row pairs a limit with a bucket count.
    static const uint64_t kTable[][2] = {
        {5, 5},
        {9, 11},
        {18, 23},
        {30, 41},
        {48, 67},
        {77, 113},
        {124, 199},
        {200, 317},
        {323, 521},
        {522, 839},
        {844, 1361},
        {1365, 2207},
        {2208, 3571},
        {3572, 5779},
        {5779, 9349},
        {9350, 15121},
        {15128, 24473},
        {24477, 39607},
        {39604, 64081},
        {64080, 103681},
        {103683, 167759},
        {167762, 271429},
        {271444, 439199},
        {439205, 710641},
        {710648, 1149857},
        {1149852, 1860503},
        {1860499, 3010349},
        {3010350, 4870843},
        {4870848, 7881193},
        {7881197, 12752029},
        {12752044, 20633237},
        {20633240, 33385273},
        {33385283, 54018521},
        {54018522, 87403763},
        {87403804, 141422317},
        {141422325, 228826121},
        {228826128, 370248451},
        {370248452, 599074561},
        {599074579, 969323023},
        {969323030, 1568397599},
        {1568397608, 2537720629},
        {2537720637, 4106118251},
    };
    // The first row whose limit exceeds n gives the count: n = 10 passes 5 and 9, stops at 18 and
    // gets 23; n at or past the last limit gets the last count.
    for (const auto& row : kTable) {
        if (n < row[0])
            return static_cast<size_t>(row[1]);
    }
    return static_cast<size_t>(kTable[std::size(kTable) - 1][1]);
}

_VHashKeyMap& _VHashKeyMap::operator=(const _VHashKeyMap& other)
{
    if (this != &other) {
        // Only the buckets are copied; the free-run shortcuts are emptied, and the next Put
        // rebuilds them since their size no longer matches.
        fBuckets = other.fBuckets;
        fNextFree.clear();
        fTaken = 0;
    }
    return *this;
}

void _VHashKeyMap::Clear()
{
    fBuckets.clear();
    fBuckets.shrink_to_fit();
    fNextFree.clear();
    fNextFree.shrink_to_fit();
    fTaken = 0;
}

bool _VHashKeyMap::Rebuild(size_t count)
{
    return RebuildWithBuckets(BucketCountFor(count));
}

bool _VHashKeyMap::RebuildWithBuckets(size_t bucketCount)
{
    try {
        // Every bucket starts free; a failed allocation clears the whole index rather than keeping
        // the old one.
        std::vector<uint32_t> buckets(bucketCount, kFree);
        fBuckets.swap(buckets);
        fNextFree.clear();
        fTaken = 0;
        return true;
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
}

size_t _VHashKeyMap::_FirstFree(size_t i)
{
    // Path halving: every bucket passed is pointed two steps further on.
    while (fNextFree[i] != i) {
        // The loop ends only because Put never calls it with every bucket taken; a taken bucket
        // points further along its run, wrapping at the end.
        ++tProbes;
        fNextFree[i] = fNextFree[fNextFree[i]];
        i = fNextFree[i];
    }
    return i;
}

bool _VHashKeyMap::Put(uint32_t hash, uint32_t slotIndex)
{
    const size_t count = fBuckets.size();
    if (count == 0)
        return false;
    // The index grows only once every bucket is taken, so the runs of taken
    // buckets get long: walking them bucket by bucket would cost each name
    // a walk in step with the whole index.
    if (fNextFree.size() != count) {
        // Shortcuts: a free bucket points at itself, a taken one at the next bucket, wrapping.
        // With 5 buckets and buckets 2 and 3 taken they are [0, 1, 3, 4, 4]; a hash of 12 starts
        // at 2, halves its way to 4 and is placed there, the bucket the plain walk would also
        // reach.
        try {
            fNextFree.resize(count);
            fTaken = 0;
            for (size_t i = 0; i < count; ++i) {
                const bool free = fBuckets[i] == kFree;
                fNextFree[i] = static_cast<uint32_t>(free ? i : (i + 1 == count ? 0 : i + 1));
                fTaken += free ? 0 : 1;
            }
        } catch (const std::bad_alloc&) {
            // Without room for the shortcuts, Put falls back to the plain walk below, which picks
            // the same bucket.
            fNextFree.clear();
        }
    }
    if (fNextFree.size() == count) {
        if (fTaken == count)
            return false;
        const size_t at = _FirstFree(hash % count);
        fBuckets[at] = slotIndex;
        // The bucket just taken now points past itself, joining the run it closes.
        fNextFree[at] = static_cast<uint32_t>(at + 1 == count ? 0 : at + 1);
        ++fTaken;
        return true;
    }
    // No room for the shortcuts: the plain walk.
    const size_t start = hash % count;
    size_t i = start;
    do {
        ++tProbes;
        if (fBuckets[i] == kFree) {
            fBuckets[i] = slotIndex;
            return true;
        }
        i = (i + 1 == count) ? 0 : i + 1;
    } while (i != start);
    // Every bucket was taken.
    return false;
}

// --- _VNameLookup ---

void _VNameLookup::Clear()
{
    fEntries.clear();
    fEntries.shrink_to_fit();
    fCount = 0;
}

bool _VNameLookup::Reset(size_t count)
{
    // The size is the smallest power of two, at least 16, that is no less than 2*count + 2: 10
    // names give 32. The power of two is what lets the mask stand in for a modulo.
    size_t size = 16;
    while (size < 2 * count + 2)
        size *= 2;
    try {
        std::vector<Entry> entries(size, Entry{0, kFree});
        fEntries.swap(entries);
        fCount = 0;
        return true;
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
}

void _VNameLookup::_Place(Entry entry)
{
    const size_t mask = fEntries.size() - 1;
    // Linear probing from the hash's home; a free entry always exists because Add keeps the table
    // at most half full.
    size_t i = entry.hash & mask;
    while (fEntries[i].slot != kFree)
        i = (i + 1) & mask;
    fEntries[i] = entry;
    ++fCount;
}

bool _VNameLookup::Add(uint32_t hash, uint32_t slot)
{
    if (fEntries.empty())
        return false;
    // Growth doubles the table before it would pass half full: at 16 entries the eighth Add
    // (fCount 7) still fits, and the ninth grows it to 32.
    if (2 * (fCount + 1) > fEntries.size()) {
        std::vector<Entry> old;
        try {
            std::vector<Entry> grown(fEntries.size() * 2, Entry{0, kFree});
            old.swap(fEntries);
            fEntries.swap(grown);
        } catch (const std::bad_alloc&) {
            // A failed growth leaves the table empty, which callers read as having no table at
            // all.
            Clear();
            return false;
        }
        fCount = 0;
        // From a free entry on, each run is met from its start: entries under
        // one hash keep their order, so equal names are still found first-first.
        size_t start = 0;
        while (old[start].slot != kFree)
            ++start;
        for (size_t k = 0; k < old.size(); ++k) {
            const Entry& e = old[(start + k) & (old.size() - 1)];
            if (e.slot != kFree)
                _Place(e);
        }
    }
    _Place(Entry{hash, slot});
    return true;
}

size_t _VNameLookup::_PositionOf(uint32_t hash, uint32_t slot) const
{
    const size_t mask = fEntries.size() - 1;
    size_t i = hash & mask;
    // Each slot has one entry, so the slot number identifies it and the hash only says where to
    // start; reaching a free entry means there is no match.
    while (fEntries[i].slot != slot) {
        if (fEntries[i].slot == kFree)
            return kNowhere;
        i = (i + 1) & mask;
    }
    return i;
}

void _VNameLookup::Remove(uint32_t hash, uint32_t slot)
{
    if (fEntries.empty())
        return;
    const size_t mask = fEntries.size() - 1;
    size_t hole = _PositionOf(hash, slot);
    if (hole == kNowhere)
        return;
    // Backward shift: an entry further on moves into the hole when its home
    // position does not lie between the hole and it, which would leave it
    // unreachable behind a free entry. Entries only move back, never past one
    // another under one hash.
    for (size_t i = (hole + 1) & mask; fEntries[i].slot != kFree; i = (i + 1) & mask) {
        const size_t home = fEntries[i].hash & mask;
        // With mask 7 and the hole at 2, an entry at 4 whose home is 1 lies outside (2, 4] and
        // moves into the hole; an entry at 3 whose home is 3 stays.
        const bool reachable = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (!reachable) {
            fEntries[hole] = fEntries[i];
            hole = i;
        }
    }
    fEntries[hole] = Entry{0, kFree};
    --fCount;
}

void _VNameLookup::Renumber(uint32_t hash, uint32_t slot, uint32_t newSlot)
{
    const size_t at = fEntries.empty() ? kNowhere : _PositionOf(hash, slot);
    // The entry stays where it is: its hash, and so its run, is unchanged.
    if (at != kNowhere)
        fEntries[at].slot = newSlot;
}

uint32_t _VNameLookup::Hash(const char* bytes, size_t length)
{
    // The lookup table uses this seeded hash, while the bucket index and its stream form use
    // GetHashCode.
    return SeededHash(bytes, length);
}

bool _VHashKeyMap::Rebuild(VStream* stream)
{
    Clear();
    uint32_t count = 0;
    // The index is cleared first, so any failure leaves it empty; a bucket count of zero is
    // refused.
    if (stream->GetLong(count) != VE_OK || count == 0)
        return false;
    std::vector<uint8_t> bytes;
    // The buckets are read as 4-byte words through a bounded read and byte-swapped when the
    // stream's order differs; the shortcuts stay empty until the next Put rebuilds them.
    if (_ReadBoundedBytes(stream, static_cast<size_t>(count) * 4, bytes) != VE_OK)
        return false;
    std::vector<uint32_t> buckets(count);
    std::memcpy(buckets.data(), bytes.data(), bytes.size());
    if (stream->NeedSwap()) {
        for (uint32_t& b : buckets)
            b = __builtin_bswap32(b);
    }
    fBuckets.swap(buckets);
    return true;
}

bool _VHashKeyMap::IsValidFor(size_t slotCount) const
{
    // Every bucket must be free or name a slot below slotCount.
    return std::all_of(fBuckets.begin(), fBuckets.end(), [slotCount](uint32_t b) { return b == kFree || b < slotCount; });
}

VError _VHashKeyMap::WriteToStream(VStream* stream) const
{
    stream->PutLong(static_cast<int32_t>(fBuckets.size()));
    // Same format that Rebuild reads: the bucket count, then each bucket as a 4-byte word, written
    // as one block when no swap is needed.
    if (!stream->NeedSwap())
        return stream->PutData(fBuckets.data(), fBuckets.size() * 4);
    for (uint32_t b : fBuckets)
        stream->Put(b);
    return stream->GetLastError();
}

VError _ReadBoundedBytes(VStream* stream, size_t count, std::vector<uint8_t>& out)
{
    out.clear();
    size_t done = 0;
    while (done < count) {
        // Each step asks for kReadStep plus what is already read, so the buffer grows with the
        // data actually delivered instead of being sized to count at once: for 200000 bytes the
        // steps are 65536, 131072 and 3392.
        size_t step = std::min(kReadStep + done, count - done);
        out.resize(done + step);
        VError err = stream->GetData(out.data() + done, step);
        if (err != VE_OK) {
            out.clear();
            return err;
        }
        done += step;
    }
    return stream->GetLastError();
}

// --- VPackedDictionary_base ---

template <class Slot>
const char* VPackedDictionary_base<Slot>::GetNameBytes(size_t i, size_t* length) const
{
    _SettleUpTo(i);
    // fKeys holds each name as a length byte followed by its bytes; fNameOffset points at the
    // length byte.
    const size_t offset = static_cast<size_t>(fSlots[i].fNameOffset);
    *length = fKeys[offset];
    return reinterpret_cast<const char*>(fKeys.data() + offset + 1);
}

template <class Slot>
void VPackedDictionary_base<Slot>::GetName(size_t i, VString& out) const
{
    size_t length = 0;
    const char* bytes = GetNameBytes(i, &length);
    out.FromBlock(bytes, static_cast<VSize>(length), VTC_UTF_8);
}

template <class Slot>
bool VPackedDictionary_base<Slot>::_FillIndex(size_t bucketCount) const
{
    _Settle();
    ++tRebuilds;
    fIndexBuckets = 0;
    // A noted bucket count is used as given; otherwise BucketCountFor picks one from the slot
    // count.
    if (!(bucketCount > 0 ? fIndex.RebuildWithBuckets(bucketCount) : fIndex.Rebuild(fSlots.size())))
        return false;
    // Names go in in slot order; if the index fills before all are in, it is cleared and false
    // returned, leaving lookups to scan.
    for (size_t i = 0; i < fSlots.size(); ++i) {
        size_t length = 0;
        const char* bytes = GetNameBytes(i, &length);
        if (!fIndex.Put(StPackedDictionaryKey::GetHashCode(bytes, length), static_cast<uint32_t>(i))) {
            fIndex.Clear();
            return false;
        }
    }
    return true;
}

template <class Slot>
bool VPackedDictionary_base<Slot>::_FillLookup() const
{
    _Settle();
    ++tRebuilds;
    // On failure Reset or Add has already cleared the table, so _FindSlot falls back to the scan.
    if (!fLookup.Reset(fSlots.size()))
        return false;
    for (size_t i = 0; i < fSlots.size(); ++i) {
        size_t length = 0;
        const char* bytes = GetNameBytes(i, &length);
        if (!fLookup.Add(_VNameLookup::Hash(bytes, length), static_cast<uint32_t>(i)))
            return false;
    }
    return true;
}

template <class Slot>
void VPackedDictionary_base<Slot>::_NoteIndexIfNeeded() const
{
    // From 6 live names on, only the bucket count the index should have is noted; the index itself
    // is built later, when a scan or a write needs it.
    if (fIndex.IsEmpty() && fIndexBuckets == 0 && _LiveCount() >= 6)
        fIndexBuckets = _VHashKeyMap::BucketCountFor(_LiveCount());
}

template <class Slot>
void VPackedDictionary_base<Slot>::_BuildIndexIfNeeded() const
{
    if (!fIndex.IsEmpty())
        return;
    // Putting every name in slot order into the buckets the index has come
    // to have gives the buckets it would hold had it been filled all along.
    if (fIndexBuckets > 0)
        _FillIndex(fIndexBuckets);
    else if (fSlots.size() >= 6)
        _FillIndex();
}

template <class Slot>
void VPackedDictionary_base<Slot>::_DropIndex()
{
    fIndex.Clear();
    fIndexBuckets = 0;
}

template <class Slot>
size_t VPackedDictionary_base<Slot>::_FindIndex(const StPackedDictionaryKey& key) const
{
    _Settle();
    return _FindSlot(key);
}

template <class Slot>
size_t VPackedDictionary_base<Slot>::_FindSlot(const StPackedDictionaryKey& key) const
{
    // Only the lookup table skips the slots of removals waiting.
    if (fLookup.IsEmpty())
        _Settle();
    _NoteIndexIfNeeded();
    const size_t count = fSlots.size();
    const size_t keyLength = key.GetKeyLength();
    // matches reads fNameOffset without masking the removal flag: the lookup table never offers a
    // removed slot, and the scan path runs only after _Settle.
    auto matches = [&](size_t i) {
        ++tProbes;
        const size_t offset = static_cast<size_t>(fSlots[i].fNameOffset);
        return fKeys[offset] == keyLength &&
               (keyLength == 0 || std::memcmp(fKeys.data() + offset + 1, key.GetKey(), keyLength) == 0);
    };
    // From 6 slots on, the lookup table is built on first use; with fewer, names are compared one
    // by one.
    if (count >= 6 && fLookup.IsEmpty())
        _FillLookup();
    if (!fLookup.IsEmpty()) {
        const uint32_t found = fLookup.Find(_VNameLookup::Hash(key.GetKey(), keyLength),
                                            [&](uint32_t i) { return matches(i); });
        // Not found is reported as count, which _Find turns into end().
        return found == _VNameLookup::kFree ? count : found;
    }
    // Few names, or no room for the table: the scan, started where the index says.
    _BuildIndexIfNeeded();
    size_t start = 0;
    if (!fIndex.IsEmpty()) {
        // A free bucket is answered as absent; a taken one gives the slot where the scan starts,
        // and the scan still compares every name it passes, wrapping to the front.
        uint32_t b = fIndex.GetBucket(key.GetHash());
        if (b == _VHashKeyMap::kFree)
            return count;
        start = b;
    }
    for (size_t i = start; i < count; ++i) {
        if (matches(i))
            return i;
    }
    for (size_t i = 0; i < start; ++i) {
        if (matches(i))
            return i;
    }
    return count;
}

template <class Slot>
typename VPackedDictionary_base<Slot>::SlotVector::iterator VPackedDictionary_base<Slot>::_Find(
    const StPackedDictionaryKey& key)
{
    return fSlots.begin() + static_cast<std::ptrdiff_t>(_FindSlot(key));
}

template <class Slot>
typename VPackedDictionary_base<Slot>::SlotVector::const_iterator VPackedDictionary_base<Slot>::_Find(
    const StPackedDictionaryKey& key) const
{
    return fSlots.begin() + static_cast<std::ptrdiff_t>(_FindSlot(key));
}

template <class Slot>
typename VPackedDictionary_base<Slot>::SlotVector::iterator VPackedDictionary_base<Slot>::_AppendKeyAndSlot(
    const StPackedDictionaryKey& key, const Slot& slot)
{
    // fKeys is trimmed back on failure and fSlots.push_back comes last, so a failed append leaves
    // both as they were and returns end().
    const size_t keyBytes = fKeys.size();
    try {
        Slot added = slot;
        added.fNameOffset = keyBytes;
        fKeys.push_back(static_cast<uint8_t>(key.GetKeyLength()));
        fKeys.insert(fKeys.end(), key.GetKey(), key.GetKey() + key.GetKeyLength());
        fSlots.push_back(added);
    } catch (const std::bad_alloc&) {
        fKeys.resize(keyBytes);
        return fSlots.end();
    }
    const uint32_t index = static_cast<uint32_t>(fSlots.size() - 1);
    // Tables already built are updated in place; a lookup entry that cannot be added clears the
    // table, which is rebuilt later.
    if (!fLookup.IsEmpty())
        fLookup.Add(_VNameLookup::Hash(key.GetKey(), key.GetKeyLength()), index);
    if (!fIndex.IsEmpty()) {
        // A full index is filled afresh, with a bucket count fitting the new slot count.
        if (!fIndex.Put(key.GetHash(), index))
            _FillIndex();
    } else if (fIndexBuckets > 0 && _LiveCount() > fIndexBuckets) {
        // A filled index would be full now and filled again for the names.
        fIndexBuckets = _VHashKeyMap::BucketCountFor(_LiveCount());
    }
    return fSlots.end() - 1;
}

template <class Slot>
void VPackedDictionary_base<Slot>::_EraseKeyAndSlot(size_t i)
{
    if (!fLookup.IsEmpty()) {
        // The slots after i move down one: so do their entries.
        size_t length = 0;
        const char* bytes = GetNameBytes(i, &length);
        fLookup.Remove(_VNameLookup::Hash(bytes, length), static_cast<uint32_t>(i));
        // Every later slot's lookup entry is renumbered, costing a pass over the slots after i.
        for (size_t j = i + 1; j < fSlots.size(); ++j) {
            bytes = GetNameBytes(j, &length);
            fLookup.Renumber(_VNameLookup::Hash(bytes, length), static_cast<uint32_t>(j), static_cast<uint32_t>(j - 1));
        }
    }
    tShifts += fSlots.size() - i - 1;
    const size_t offset = static_cast<size_t>(fSlots[i].fNameOffset);
    // Names ab and c are stored as [2,a,b,1,c] at offsets 0 and 3; erasing slot 0 removes 3 bytes,
    // and c moves down to offset 0.
    const size_t removed = static_cast<size_t>(fKeys[offset]) + 1;
    fKeys.erase(fKeys.begin() + static_cast<std::ptrdiff_t>(offset),
                fKeys.begin() + static_cast<std::ptrdiff_t>(offset + removed));
    for (size_t j = i + 1; j < fSlots.size(); ++j)
        fSlots[j].fNameOffset -= removed;
    fSlots.erase(fSlots.begin() + static_cast<std::ptrdiff_t>(i));
    // The stream form's index after a removal is the one made afresh for the
    // names left, at the next lookup.
    _DropIndex();
}

template <class Slot>
void VPackedDictionary_base<Slot>::_MarkRemoved(size_t i)
{
    const size_t offset = static_cast<size_t>(fSlots[i].fNameOffset);
    // Lazy removal: the lookup entry goes at once, but the slot only gets kRemovedFlag on its
    // offset, and the earliest such slot is tracked for _SettleRemovals.
    fLookup.Remove(_VNameLookup::Hash(reinterpret_cast<const char*>(fKeys.data() + offset + 1), fKeys[offset]),
                   static_cast<uint32_t>(i));
    fSlots[i].fNameOffset |= kRemovedFlag;
    ++fRemovedWaiting;
    fFirstRemoved = std::min(fFirstRemoved, i);
    // The index is dropped because only the lookup table can work with removals waiting. With 5
    // slots, marking slot 4 settles at once and moves no name: 5 - 4 equals the one removal
    // waiting.
    _DropIndex();
    // Each settling follows as many removals as it moves names, or more;
    // when the removals waiting are the last slots it moves none.
    if (fRemovedWaiting > _LiveCount() || fSlots.size() - fFirstRemoved == fRemovedWaiting)
        _Settle();
}

template <class Slot>
void VPackedDictionary_base<Slot>::_SettleRemovals()
{
    // Slots and names move down in order, each over a place already free;
    // every lookup entry names the slot's new place once, so no entry is
    // ever looked for under a place another entry still holds. Slots before
    // the first removal stay where they are: a removal costs a pass over the
    // slots after it, as an immediate one did, and no more.
    const size_t first = fFirstRemoved;
    tSettledSlots += fSlots.size() - first;
    size_t kept = first;
    // Needs at least one removal waiting, so fFirstRemoved is a real slot; its masked offset is
    // where the kept names start packing.
    size_t keyBytes = static_cast<size_t>(fSlots[first].fNameOffset & ~kRemovedFlag);
    for (size_t i = first; i < fSlots.size(); ++i) {
        Slot slot = fSlots[i];
        if (_IsRemoved(slot))
            continue;
        const size_t offset = static_cast<size_t>(slot.fNameOffset);
        const size_t length = fKeys[offset];
        if (kept != i)
            ++tShifts;
        if (kept != i && !fLookup.IsEmpty())
            fLookup.Renumber(_VNameLookup::Hash(reinterpret_cast<const char*>(fKeys.data() + offset + 1), length),
                             static_cast<uint32_t>(i), static_cast<uint32_t>(kept));
        // memmove is needed because the destination is at or before the source and the two ranges
        // may overlap.
        std::memmove(fKeys.data() + keyBytes, fKeys.data() + offset, length + 1);
        slot.fNameOffset = keyBytes;
        keyBytes += length + 1;
        fSlots[kept++] = slot;
    }
    // Slots A (offset 0, length 1), B removed (offset 2, length 2) and C (offset 5, length 1):
    // packing starts at 2, C's 2 bytes move to 2, fKeys shrinks to 4 and fSlots to 2, and C's
    // lookup entry is renumbered from 2 to 1.
    fKeys.resize(keyBytes);
    fSlots.resize(kept);
    fRemovedWaiting = 0;
    fFirstRemoved = kNoRemoval;
}

template <class Slot>
void VPackedDictionary_base<Slot>::_ClearKeys()
{
    fKeys.clear();
    fSlots.clear();
    fRemovedWaiting = 0;
    fFirstRemoved = kNoRemoval;
    _DropIndex();
    fLookup.Clear();
}

template <class Slot>
VError VPackedDictionary_base<Slot>::_WriteKeysToStream(VStream* stream, bool withIndex) const
{
    _Settle();
    // Stream form: the slot count, the key byte count, the key bytes, then a byte 1 followed by
    // the bucket index, or a byte 0. Settling first keeps removed names out.
    stream->PutLong(static_cast<int32_t>(fSlots.size()));
    stream->PutLong(static_cast<int32_t>(fKeys.size()));
    stream->PutData(fKeys.data(), fKeys.size());
    // The index is written only if one exists or can be built; with fewer than 6 names and no
    // noted size, the flag byte is 0.
    if (withIndex)
        _BuildIndexIfNeeded();
    if (withIndex && !fIndex.IsEmpty()) {
        stream->PutByte(1);
        return fIndex.WriteToStream(stream);
    }
    return stream->PutByte(0);
}

template <class Slot>
VError VPackedDictionary_base<Slot>::_ReadKeysFromStream(VStream* stream)
{
    // Clearing first means every refusal below leaves an empty dictionary.
    _ClearKeys();
    uint32_t count = 0;
    uint32_t length = 0;
    stream->GetLong(count);
    VError err = stream->GetLong(length);
    if (err != VE_OK)
        return err;
    // Every name takes at least its length byte: a count beyond the bytes is a lie.
    if (count > length)
        return VE_STREAM_BAD_SIGNATURE;
    std::vector<uint8_t> keys;
    err = _ReadBoundedBytes(stream, length, keys);
    if (err != VE_OK)
        return err;
    SlotVector slots(count);
    size_t offset = 0;
    // Offsets are rebuilt by walking the length bytes: each name must start inside the bytes, and
    // the last must end exactly at their end. [2,a,b,1,c] with a count of 2 gives offsets 0 and 3
    // and ends at 5; a count of 3 would start a name at 5 and be refused.
    for (Slot& slot : slots) {
        if (offset >= keys.size())
            return VE_STREAM_BAD_SIGNATURE;
        slot.fNameOffset = offset;
        offset += static_cast<size_t>(keys[offset]) + 1;
    }
    if (offset != keys.size())
        return VE_STREAM_BAD_SIGNATURE;
    // Names are unique in a dictionary: a lookup could reach only one of two
    // equal names, so data holding both is refused.
    std::unordered_set<std::string_view> seen;
    seen.reserve(slots.size());
    for (const Slot& slot : slots) {
        const size_t at = static_cast<size_t>(slot.fNameOffset);
        if (!seen.emplace(reinterpret_cast<const char*>(keys.data() + at + 1), keys[at]).second)
            return VE_STREAM_BAD_SIGNATURE;
    }
    uint8_t withIndex = 0;
    err = stream->GetByte(withIndex);
    if (err != VE_OK)
        return err;
    // The names are installed before the index checks because GetNameBytes reads the members; any
    // error found afterwards clears them again.
    fKeys.swap(keys);
    fSlots.swap(slots);
    if (withIndex == 1) {
        err = stream->GetLastError();
        // A stored index may hold only free buckets or slot numbers in range.
        if (err == VE_OK && (!fIndex.Rebuild(stream) || !fIndex.IsValidFor(fSlots.size())))
            err = stream->GetLastError() != VE_OK ? stream->GetLastError() : VE_STREAM_BAD_SIGNATURE;
        // A stored index that sends a stored name to a free bucket would make
        // the name unreachable: refuse it rather than answer wrongly later.
        for (size_t i = 0; err == VE_OK && i < fSlots.size(); ++i) {
            size_t nameLength = 0;
            const char* bytes = GetNameBytes(i, &nameLength);
            if (fIndex.GetBucket(StPackedDictionaryKey::GetHashCode(bytes, nameLength)) == _VHashKeyMap::kFree)
                err = VE_STREAM_BAD_SIGNATURE;
        }
    } else if (withIndex != 0) {
        err = VE_STREAM_BAD_SIGNATURE;
    } else {
        // Without a stored index, one is built here once there are enough names.
        _BuildIndexIfNeeded();
    }
    if (err != VE_OK)
        _ClearKeys();
    return err;
}

// The member templates are defined in this file, so only these two slot kinds get code that other
// files can link to.
template class VPackedDictionary_base<_VPackedDictionary_with_backstore_slot<VPackedValue_VValueSingle>>;
template class VPackedDictionary_base<_VPackedDictionary_slot<VPackedValue_VBagArray>>;

}  // namespace bkit
