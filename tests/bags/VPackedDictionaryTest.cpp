// VPackedDictionaryTest.cpp - bag keys, the hash index and the packed attribute store.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "basekit/bags/VPackedDictionary.h"
#include "basekit/bags/VValueBag.h"
#include "basekit/files/VMemoryStream.h"
#include "basekit/values/VScalars.h"

namespace bkit {
namespace {

using Store = VPackedDictionary_with_backstore<VPackedValue_VValueSingle>;

std::string Name(const Store& store, size_t i)
{
    size_t length = 0;
    const char* bytes = store.GetNameBytes(i, &length);
    return std::string(bytes, length);
}

void Set(Store& store, const StPackedDictionaryKey& key, const VValueSingle& value)
{
    if (!store.SetExistingValue(key, value)) {
        ASSERT_TRUE(store.Append(key, value));
    }
}

TEST(StPackedDictionaryKey, HashCodes)
{
    EXPECT_EQ(StPackedDictionaryKey::GetHashCode("", 0), 0u);
    EXPECT_EQ(StPackedDictionaryKey::GetHashCode("a", 1), 354u);
    EXPECT_EQ(StPackedDictionaryKey("a").GetHash(), 354u);
    // Names of 17 bytes and more hash their first and last 8 bytes only.
    const std::string a = "abcdefgh" "X" "ijklmnop";
    const std::string b = "abcdefgh" "Y" "ijklmnop";
    EXPECT_EQ(StPackedDictionaryKey::GetHashCode(a.data(), a.size()),
              StPackedDictionaryKey::GetHashCode(b.data(), b.size()));
    EXPECT_NE(StPackedDictionaryKey::GetHashCode("ab", 2), StPackedDictionaryKey::GetHashCode("ba", 2));
}

TEST(StPackedDictionaryKey, NamesOver255BytesBecomeTheEmptyName)
{
    const std::string n255(255, 'x');
    const std::string n256(256, 'x');
    struct Case {
        StPackedDictionaryKey key;
        size_t length;
    } cases[] = {
        {StPackedDictionaryKey(n255.data(), n255.size()), 255},
        {StPackedDictionaryKey(n256.data(), n256.size()), 0},
        {StPackedDictionaryKey(n256.c_str()), 0},
        {StPackedDictionaryKey(VString(n255.c_str())), 255},
        {StPackedDictionaryKey(VString(n256.c_str())), 0},
        {StPackedDictionaryKey(L"w\u00e9"), 3},
        {StPackedDictionaryKey(std::wstring(300, L'w').c_str()), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.key.GetKeyLength(), c.length);
        EXPECT_EQ(c.key.GetHash(), StPackedDictionaryKey::GetHashCode(c.key.GetKey(), c.key.GetKeyLength()));
    }
    // A copy of an owning key owns its own bytes.
    StPackedDictionaryKey copy("unused");
    {
        StPackedDictionaryKey owner(VString("temp"));
        copy = owner;
    }
    EXPECT_TRUE(copy.Equal("temp", 4));
}

TEST(VPackedDictionary, TwoNamesWithOneHashAreToldApart)
{
    Store store;
    const std::string a = "abcdefgh" "X" "ijklmnop";
    const std::string b = "abcdefgh" "Y" "ijklmnop";
    ASSERT_TRUE(store.Append(StPackedDictionaryKey(a.data(), a.size()), VLong(1)));
    ASSERT_TRUE(store.Append(StPackedDictionaryKey(b.data(), b.size()), VLong(2)));
    for (int i = 0; i < 6; ++i)  // enough names for an index
        ASSERT_TRUE(store.Append(StPackedDictionaryKey(std::to_string(i).c_str()), VLong(10 + i)));
    VLong value;
    ASSERT_TRUE(store.GetValue(StPackedDictionaryKey(b.data(), b.size()), value));
    EXPECT_EQ(value.GetLong(), 2);
    ASSERT_TRUE(store.GetValue(StPackedDictionaryKey(a.data(), a.size()), value));
    EXPECT_EQ(value.GetLong(), 1);
    EXPECT_GT(store._GetIndexBucketCount(), 0u);
}

TEST(VPackedDictionary, IndexIsBuiltFromSixNamesAndGrowsWhenFull)
{
    Store store;
    for (int i = 0; i < 5; ++i)
        store.Append(StPackedDictionaryKey(("n" + std::to_string(i)).c_str()), VLong(i));
    VLong value;
    EXPECT_TRUE(store.GetValue(StPackedDictionaryKey("n4"), value));
    EXPECT_EQ(store._GetIndexBucketCount(), 0u);

    store.Append(StPackedDictionaryKey("n5"), VLong(5));
    EXPECT_FALSE(store.GetValue(StPackedDictionaryKey("absent"), value));
    EXPECT_EQ(store._GetIndexBucketCount(), 11u);

    for (int i = 6; i < 11; ++i)
        store.Append(StPackedDictionaryKey(("n" + std::to_string(i)).c_str()), VLong(i));
    EXPECT_EQ(store._GetIndexBucketCount(), 11u);
    store.Append(StPackedDictionaryKey("n11"), VLong(11));
    EXPECT_EQ(store._GetIndexBucketCount(), 23u);
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(store.GetValue(StPackedDictionaryKey(("n" + std::to_string(i)).c_str()), value)) << i;
        EXPECT_EQ(value.GetLong(), i);
    }
    // A removal empties the index; the next lookup builds it again.
    store.Clear(StPackedDictionaryKey("n0"));
    EXPECT_EQ(store._GetIndexBucketCount(), 0u);
    EXPECT_TRUE(store.GetValue(StPackedDictionaryKey("n11"), value));
    EXPECT_EQ(store._GetIndexBucketCount(), 23u);
}

TEST(VPackedDictionary, InPlaceOverwriteDirtyValuesAndPacking)
{
    Store store;
    store.Append(StPackedDictionaryKey("a"), VLong(1));
    store.Append(StPackedDictionaryKey("s"), VString("ab"));
    store.Append(StPackedDictionaryKey("z"), VBoolean(true));

    // Same packed size: rewritten in place, still clean.
    EXPECT_TRUE(store.SetExistingValue(StPackedDictionaryKey("a"), VLong(7)));
    EXPECT_FALSE(store.IsDirty());
    EXPECT_EQ(store._GetStore().size(), 3u + 5u + 2u);

    // Longer string: cached and dirty until packed.
    EXPECT_TRUE(store.SetExistingValue(StPackedDictionaryKey("s"), VString("abcdef")));
    EXPECT_TRUE(store.IsDirty());
    EXPECT_EQ(store._GetStore().size(), 3u + 5u + 2u);
    store._Pack();
    store.SetDirty(false);
    EXPECT_EQ(store._GetStore().size(), 3u + 9u + 2u);

    // The packed copy (assignment) reads the new values from its store.
    Store copy;
    copy = store;
    VString s;
    VLong l;
    VBoolean b;
    ASSERT_TRUE(copy.GetValue(StPackedDictionaryKey("s"), s));
    ASSERT_TRUE(copy.GetValue(StPackedDictionaryKey("a"), l));
    ASSERT_TRUE(copy.GetValue(StPackedDictionaryKey("z"), b));
    EXPECT_EQ(to_string(s), "abcdef");
    EXPECT_EQ(l.GetLong(), 7);
    EXPECT_TRUE(b.GetBoolean());

    EXPECT_FALSE(store.SetExistingValue(StPackedDictionaryKey("absent"), VLong(1)));
}

TEST(VPackedDictionary, RemovingTheFirstNameShiftsTheOthers)
{
    Store store;
    store.Append(StPackedDictionaryKey("first"), VString("one"));
    store.Append(StPackedDictionaryKey("second"), VLong(2));
    store.Append(StPackedDictionaryKey("third"), VString("three"));
    store.Clear(StPackedDictionaryKey("first"));
    ASSERT_EQ(store.GetCount(), 2u);
    EXPECT_EQ(Name(store, 0), "second");
    EXPECT_EQ(Name(store, 1), "third");
    VLong l;
    VString s;
    ASSERT_TRUE(store.GetValue(StPackedDictionaryKey("second"), l));
    ASSERT_TRUE(store.GetValue(StPackedDictionaryKey("third"), s));
    EXPECT_EQ(l.GetLong(), 2);
    EXPECT_EQ(to_string(s), "three");
    EXPECT_EQ(store._GetStore().size(), 3u + 8u);
    store.Clear(StPackedDictionaryKey("absent"));
    EXPECT_EQ(store.GetCount(), 2u);
}

TEST(VPackedDictionary, ValueOfAnotherKindIsUnpackedOnceAndCached)
{
    Store store;
    store.Append(StPackedDictionaryKey("n"), VLong(42));
    VString text;
    ASSERT_TRUE(store.GetValue(StPackedDictionaryKey("n"), text));
    EXPECT_EQ(to_string(text), "42");
    const VValueSingle* cached = store.GetCachedValue(StPackedDictionaryKey("n"));
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->GetValueKind(), VK_LONG);
    VString again;
    store.GetValue(StPackedDictionaryKey("n"), again);
    EXPECT_EQ(store.GetCachedValue(StPackedDictionaryKey("n")), cached);
    // A value of the stored kind loads straight from the packed bytes.
    Store other;
    other.Append(StPackedDictionaryKey("m"), VLong(5));
    VLong same;
    ASSERT_TRUE(other.GetValue(StPackedDictionaryKey("m"), same));
    EXPECT_EQ(same.GetLong(), 5);
}

// The store against a plain reference under random operations: set (of
// several kinds and sizes), remove, read, pack, copy and a stream round trip.
TEST(VPackedDictionary, RandomOperationsMatchAReferenceMap)
{
    using Value = std::variant<int32_t, std::string, bool, double>;
    std::vector<std::pair<std::string, Value>> reference;
    Store store;
    std::mt19937 random(12345);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

    auto makeValue = [&]() -> Value {
        switch (pick(4)) {
            case 0: return static_cast<int32_t>(random());
            case 1: return std::string(static_cast<size_t>(pick(12)), static_cast<char>('a' + pick(26)));
            case 2: return pick(2) == 1;
            default: return static_cast<double>(pick(1000)) / 8.0;
        }
    };
    auto setValue = [&](const StPackedDictionaryKey& key, const Value& v) {
        if (auto* i = std::get_if<int32_t>(&v))
            Set(store, key, VLong(*i));
        else if (auto* s = std::get_if<std::string>(&v))
            Set(store, key, VString(s->c_str()));
        else if (auto* b = std::get_if<bool>(&v))
            Set(store, key, VBoolean(*b));
        else
            Set(store, key, VReal(std::get<double>(v)));
    };
    auto check = [&](const Store& s) {
        ASSERT_EQ(s.GetCount(), reference.size());
        for (size_t i = 0; i < reference.size(); ++i) {
            ASSERT_EQ(Name(s, i), reference[i].first);
            const VValueSingle* value = s.GetNthValue(i);
            ASSERT_NE(value, nullptr);
            const Value& expected = reference[i].second;
            if (auto* n = std::get_if<int32_t>(&expected)) {
                EXPECT_EQ(value->GetValueKind(), VK_LONG);
                EXPECT_EQ(value->GetLong(), *n);
            } else if (auto* t = std::get_if<std::string>(&expected)) {
                VString text;
                value->GetString(text);
                EXPECT_EQ(value->GetValueKind(), VK_STRING);
                EXPECT_EQ(to_string(text), *t);
            } else if (auto* b = std::get_if<bool>(&expected)) {
                EXPECT_EQ(value->GetValueKind(), VK_BOOLEAN);
                EXPECT_EQ(value->GetBoolean() != 0, *b);
            } else {
                EXPECT_EQ(value->GetValueKind(), VK_REAL);
                EXPECT_EQ(value->GetReal(), std::get<double>(expected));
            }
        }
    };

    for (int step = 0; step < 4000; ++step) {
        const std::string name = "k" + std::to_string(pick(40));
        const StPackedDictionaryKey key(name.c_str());
        auto found = std::find_if(reference.begin(), reference.end(), [&](const auto& p) { return p.first == name; });
        const int op = pick(10);
        if (op < 5) {
            Value v = makeValue();
            setValue(key, v);
            if (found == reference.end())
                reference.emplace_back(name, v);
            else
                found->second = v;
        } else if (op < 7) {
            store.Clear(key);
            if (found != reference.end())
                reference.erase(found);
        } else if (op == 7) {
            VString text;
            EXPECT_EQ(store.GetValue(key, text), found != reference.end());
        } else if (op == 8) {
            store._Pack();
            store.SetDirty(false);
        } else if (step % 3 == 0) {
            VPtrStream stream;
            stream.OpenWriting();
            stream.SetNeedSwap(pick(2) == 1);
            store._Pack();
            store.SetDirty(false);
            ASSERT_EQ(store.WriteToStream(&stream, pick(2) == 1), VE_OK);
            stream.CloseWriting();
            const bool swap = stream.NeedSwap();
            stream.OpenReading();
            stream.SetNeedSwap(swap);
            Store read;
            ASSERT_EQ(read.ReadFromStream(&stream), VE_OK);
            stream.CloseReading();
            check(read);
        } else {
            Store copy(store);
            check(copy);
        }
        if (step % 50 == 0)
            check(store);
    }
    check(store);
}


// Names of the three shapes a document can choose: short ones, long ones that
// share the 16 bytes the stored hash covers (so all have one stored hash), and
// numbers as names.
std::string ShapedName(int shape, int i)
{
    switch (shape) {
        case 0: return "n" + std::to_string(i);
        case 1: {
            std::string middle = std::to_string(i);
            return "prefix__" + std::string(8 - middle.size(), '0') + middle + "__suffix";
        }
        default: return std::to_string(1000000 + i);
    }
}

TEST(VPackedDictionary, ManyDistinctNamesCostAFewProbesEach)
{
    constexpr int kNames = 20000;
    for (int shape = 0; shape < 3; ++shape) {
        Store store;
        const uint64_t before = _GetDictionaryProbesForTesting();
        for (int i = 0; i < kNames; ++i)
            Set(store, StPackedDictionaryKey(ShapedName(shape, i).c_str()), VLong(i));
        VLong value;
        for (int i = 0; i < kNames; ++i) {
            ASSERT_TRUE(store.GetValue(StPackedDictionaryKey(ShapedName(shape, i).c_str()), value)) << shape << " " << i;
            ASSERT_EQ(value.GetLong(), i);
        }
        EXPECT_FALSE(store.GetValue(StPackedDictionaryKey(ShapedName(shape, kNames).c_str()), value));
        const uint64_t probes = _GetDictionaryProbesForTesting() - before;
        // Scanning the names, or walking a full index, costs each name in step
        // with all the others: hundreds of millions here.
        EXPECT_LE(probes, 8u * kNames) << "shape " << shape;
        ASSERT_EQ(store.GetCount(), static_cast<size_t>(kNames));
        for (int i = 0; i < kNames; i += 997)
            EXPECT_EQ(Name(store, static_cast<size_t>(i)), ShapedName(shape, i));
    }
}

TEST(VPackedDictionary, TheWrittenIndexIsTheOneOfThePlainBucketWalk)
{
    // The index a dictionary streams is the one built by putting each name in
    // the first free bucket from its hash on, rebuilt in slot order whenever
    // it is full: compared here with a plain model of that walk.
    constexpr size_t kNames = 3000;
    Store store;
    std::vector<uint32_t> model;
    std::vector<uint32_t> hashes;
    auto put = [&model](uint32_t hash, uint32_t slot) {
        for (size_t k = 0; k < model.size(); ++k) {
            size_t at = (hash % model.size() + k) % model.size();
            if (model[at] == _VHashKeyMap::kFree) {
                model[at] = slot;
                return true;
            }
        }
        return false;
    };
    for (size_t i = 0; i < kNames; ++i) {
        const std::string name = ShapedName(static_cast<int>(i % 3), static_cast<int>(i));
        const StPackedDictionaryKey key(name.c_str());
        Set(store, key, VLong(static_cast<int32_t>(i)));  // looks first: the index exists from 6 names on
        hashes.push_back(key.GetHash());
        if (model.empty() && hashes.size() >= 6) {
            // Built at the lookup of the seventh name, before it was appended.
            model.assign(_VHashKeyMap::BucketCountFor(hashes.size() - 1), _VHashKeyMap::kFree);
            for (uint32_t k = 0; k + 1 < hashes.size(); ++k)
                put(hashes[k], k);
        }
        if (!model.empty() && !put(hashes.back(), static_cast<uint32_t>(i))) {
            model.assign(_VHashKeyMap::BucketCountFor(hashes.size()), _VHashKeyMap::kFree);
            for (uint32_t k = 0; k < hashes.size(); ++k)
                put(hashes[k], k);
        }
    }
    VPtrStream stream;
    stream.OpenWriting();
    ASSERT_EQ(store.WriteToStream(&stream, true), VE_OK);
    stream.CloseWriting();
    stream.OpenReading();
    uint32_t count = 0, length = 0, bucketCount = 0;
    uint8_t flag = 0;
    stream.GetLong(count);
    stream.GetLong(length);
    std::vector<uint8_t> names(length);
    stream.GetData(names.data(), length);
    stream.GetByte(flag);
    stream.GetLong(bucketCount);
    std::vector<uint32_t> buckets(bucketCount);
    for (uint32_t& b : buckets)
        stream.GetLong(b);
    ASSERT_EQ(stream.GetLastError(), VE_OK);
    stream.CloseReading();
    EXPECT_EQ(count, kNames);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(bucketCount, model.size());
    EXPECT_TRUE(buckets == model);
}

// A removal keeps the lookup table: the lookups after it, of names before
// and after the erased slot and of the erased name, neither rebuild anything
// nor cost more probes than before it.
TEST(VPackedDictionary, RemovalsFollowedByLookupsRebuildNothing)
{
    constexpr int kNames = 3000;
    Store store;
    std::vector<std::string> reference;
    for (int i = 0; i < kNames; ++i) {
        reference.push_back(ShapedName(i % 3, i));
        Set(store, StPackedDictionaryKey(reference.back().c_str()), VLong(i));
    }
    VLong value;
    ASSERT_TRUE(store.GetValue(StPackedDictionaryKey(reference[0].c_str()), value));

    const uint64_t rebuilds = _GetDictionaryRebuildsForTesting();
    const uint64_t probes = _GetDictionaryProbesForTesting();
    std::mt19937 random(77);
    int lookups = 0;
    // From the end, the start and anywhere, each removal followed by lookups.
    for (int round = 0; round < 1500; ++round) {
        const size_t at = round % 3 == 0   ? reference.size() - 1
                          : round % 3 == 1 ? 0
                                           : random() % reference.size();
        const std::string removed = reference[at];
        store.Clear(StPackedDictionaryKey(removed.c_str()));
        reference.erase(reference.begin() + static_cast<std::ptrdiff_t>(at));
        EXPECT_FALSE(store.GetValue(StPackedDictionaryKey(removed.c_str()), value)) << removed;
        const std::string& other = reference[random() % reference.size()];
        ASSERT_TRUE(store.GetValue(StPackedDictionaryKey(other.c_str()), value)) << other;
        EXPECT_EQ(ShapedName(value.GetLong() % 3, value.GetLong()), other);
        lookups += 2;
    }
    EXPECT_EQ(_GetDictionaryRebuildsForTesting() - rebuilds, 0u);
    EXPECT_LE(_GetDictionaryProbesForTesting() - probes, 4u * static_cast<uint64_t>(lookups));
    ASSERT_EQ(store.GetCount(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
        ASSERT_EQ(Name(store, i), reference[i]);
        ASSERT_TRUE(store.GetValue(StPackedDictionaryKey(reference[i].c_str()), value)) << reference[i];
    }

    // The element store the same way.
    VValueBag bag;
    for (int i = 0; i < 600; ++i) {
        VValueBag* child = new VValueBag;
        bag.AddElement(StPackedDictionaryKey(ShapedName(1, i).c_str()), child);
        child->Release();
    }
    ASSERT_NE(bag.GetElements(StPackedDictionaryKey(ShapedName(1, 0).c_str())), nullptr);
    const uint64_t elementRebuilds = _GetDictionaryRebuildsForTesting();
    for (int i = 0; i < 600; i += 2) {
        bag.RemoveElements(StPackedDictionaryKey(ShapedName(1, i).c_str()));
        EXPECT_EQ(bag.GetElements(StPackedDictionaryKey(ShapedName(1, i).c_str())), nullptr);
        EXPECT_NE(bag.GetElements(StPackedDictionaryKey(ShapedName(1, i + 1).c_str())), nullptr);
    }
    EXPECT_EQ(_GetDictionaryRebuildsForTesting() - elementRebuilds, 0u);
    EXPECT_EQ(bag.GetElementNamesCount(), 300);
}

// A name set and removed again and again, lookups between, while other names
// stay: what the store holds stays within twice its names.
TEST(VPackedDictionary, ANameSetAndRemovedAgainAndAgainHoldsNoMore)
{
    Store store;
    for (int i = 0; i < 10; ++i)
        Set(store, StPackedDictionaryKey(ShapedName(0, i).c_str()), VLong(i));
    VLong value;
    ASSERT_TRUE(store.GetValue(StPackedDictionaryKey(ShapedName(0, 0).c_str()), value));
    size_t most = 0;
    for (int round = 0; round < 10000; ++round) {
        Set(store, StPackedDictionaryKey("again"), VLong(round));
        ASSERT_TRUE(store.GetValue(StPackedDictionaryKey("again"), value));
        store.Clear(StPackedDictionaryKey("again"));
        most = std::max(most, store.GetHeldSlotCountForTesting());
    }
    EXPECT_LE(most, 2u * 11u);
    EXPECT_EQ(store.GetCount(), 10u);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(store.GetValue(StPackedDictionaryKey(ShapedName(0, i).c_str()), value));
        EXPECT_EQ(value.GetLong(), i);
    }
}

// The bytes write puts into a memory stream.
template <class Write>
std::vector<uint8_t> WrittenBytes(Write write)
{
    VPtrStream stream;
    stream.OpenWriting();
    EXPECT_EQ(write(stream), VE_OK);
    stream.CloseWriting();
    VStreamUnderlyingData data = stream.GetUnderlyingData();
    const auto* p = static_cast<const uint8_t*>(data.fData);
    return std::vector<uint8_t>(p, p + data.fSize);
}

// The bag's stream form; withIndex false leaves out the names' hash index,
// whose size follows the bag's history and not only its names.
std::vector<uint8_t> StreamBytes(const VValueBag& bag, bool withIndex)
{
    return WrittenBytes([&](VStream& stream) { return bag.WriteToStreamMinimal(&stream, withIndex); });
}

// Expects the stored forms of bag, after its removals, to be those of
// expected, made from the kept names alone: the stream form without index,
// the whole stream form read back, the XML form and the JSON form.
void ExpectStoredFormsOf(const VValueBag& bag, const VValueBag& expected)
{
    EXPECT_TRUE(StreamBytes(bag, false) == StreamBytes(expected, false));
    const std::vector<uint8_t> whole = StreamBytes(bag, true);
    VConstPtrStream in(whole.data(), whole.size());
    in.OpenReading();
    VValueBag readBack;
    ASSERT_EQ(readBack.ReadFromStreamMinimal(&in), VE_OK);
    in.CloseReading();
    EXPECT_TRUE(StreamBytes(readBack, false) == StreamBytes(expected, false));
    EXPECT_TRUE(StreamBytes(readBack, true) == whole);
    VString xml, expectedXML;
    bag.DumpXML(xml, VString("r"), false);
    expected.DumpXML(expectedXML, VString("r"), false);
    EXPECT_TRUE(xml.EqualToStringRaw(expectedXML));
    VString json, expectedJSON;
    ASSERT_EQ(bag.GetJSONString(json), VE_OK);
    ASSERT_EQ(expected.GetJSONString(expectedJSON), VE_OK);
    EXPECT_TRUE(json.EqualToStringRaw(expectedJSON));
}

// A bag's removals, each followed by lookups, from the front, the middle,
// the back and every second name from the end: each name moves down once
// for the whole run, and the bag left (names, values, stream form without
// index, XML and JSON forms) is the one made from the kept names alone. A reading of the attributes in
// order midway and names added back between removals settle and go on.
TEST(VPackedDictionary, RemovalsInAnyOrderMoveEachNameOnceAndLeaveTheSameBag)
{
    constexpr int kNames = 2000;
    enum class Order { kFront, kMiddle, kBack, kEverySecondFromEnd };
    const struct {
        const char* label;
        Order order;
    } cases[] = {
        {"front", Order::kFront},
        {"middle", Order::kMiddle},
        {"back", Order::kBack},
        {"every second from the end", Order::kEverySecondFromEnd},
    };
    auto name = [](int i) { return "n" + std::to_string(i); };
    // Values of several kinds and packed sizes, so that entries differ in length.
    auto set = [](VValueBag& bag, const std::string& key, int i) {
        if (i % 3 == 0)
            bag.SetString(StPackedDictionaryKey(key.c_str()), VString(std::string(i % 7, 'v').c_str()));
        else if (i % 3 == 1)
            bag.SetLong(StPackedDictionaryKey(key.c_str()), i);
        else
            bag.SetLong8(StPackedDictionaryKey(key.c_str()), 1000000000000LL + i);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        VValueBag bag;
        std::vector<int> kept;
        for (int i = 0; i < kNames; ++i) {
            set(bag, name(i), i);
            kept.push_back(i);
        }
        const uint64_t shifts = _GetDictionaryShiftsForTesting();
        for (int round = 0; round < kNames / 2; ++round) {
            size_t at = 0;
            switch (c.order) {
                case Order::kFront: at = 0; break;
                case Order::kMiddle: at = kept.size() / 2; break;
                case Order::kBack: at = kept.size() - 1; break;
                case Order::kEverySecondFromEnd: at = kept.size() - 1 - round; break;
            }
            const std::string removed = name(kept[at]);
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(at));
            bag.RemoveAttribute(StPackedDictionaryKey(removed.c_str()));
            ASSERT_FALSE(bag.AttributeExists(StPackedDictionaryKey(removed.c_str()))) << removed;
            const std::string beside = name(kept[std::min(at, kept.size() - 1)]);
            ASSERT_TRUE(bag.AttributeExists(StPackedDictionaryKey(beside.c_str()))) << beside;
            if (round == kNames / 4) {
                // Reading in order midway settles the removals so far.
                VString first;
                ASSERT_NE(bag.GetNthAttribute(1, &first), nullptr);
                EXPECT_EQ(to_string(first), name(kept[0]));
                ASSERT_EQ(bag.GetAttributesCount(), static_cast<VIndex>(kept.size()));
            }
            if (round % 100 == 50) {
                // A name added back while removals wait is found, and goes again.
                set(bag, removed, round);
                ASSERT_TRUE(bag.AttributeExists(StPackedDictionaryKey(removed.c_str()))) << removed;
                bag.RemoveAttribute(StPackedDictionaryKey(removed.c_str()));
            }
        }
        EXPECT_LE(_GetDictionaryShiftsForTesting() - shifts, 4u * kNames);

        VValueBag expected;
        for (int i : kept)
            set(expected, name(i), i);
        ASSERT_EQ(bag.GetAttributesCount(), static_cast<VIndex>(kept.size()));
        for (size_t i = 0; i < kept.size(); ++i) {
            VString got;
            bag.GetNthAttribute(static_cast<VIndex>(i + 1), &got);
            ASSERT_EQ(to_string(got), name(kept[i]));
        }
        ASSERT_NO_FATAL_FAILURE(ExpectStoredFormsOf(bag, expected));
    }
}

// Removals from the end with the count or a read by position between them,
// as a reader taking the last attribute each time does: each step costs the
// same at any size (160,000 names here; the settling of the removals passes
// over a few times the names in all, where a pass over the whole bag at every
// read took minutes), every read answers the name and value in that
// place, the slots held stay within twice the names, and the bag left, read
// in order and in its stream, XML and JSON forms, is the one made from the
// kept names alone.
TEST(VPackedDictionary, RemovalsFromTheEndWithTheCountOrReadsByPositionBetween)
{
    constexpr int kNames = 160000;
    enum class Order { kLastByPosition, kLastByNameThenCount, kEverySecondByPosition };
    const struct {
        const char* label;
        Order order;
        int removals;
    } cases[] = {
        {"the last by position", Order::kLastByPosition, kNames - kNames / 8},
        {"the last by name, then the count", Order::kLastByNameThenCount, kNames - kNames / 8},
        {"every second by position from the end", Order::kEverySecondByPosition, kNames / 2},
    };
    auto name = [](int i) { return "n" + std::to_string(i); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        VValueBag bag;
        for (int i = 0; i < kNames; ++i)
            bag.SetLong(StPackedDictionaryKey(name(i).c_str()), i);
        ASSERT_TRUE(bag.AttributeExists(StPackedDictionaryKey(name(0).c_str())));
        VString got;
        const uint64_t settledBefore = _GetDictionarySettledSlotsForTesting();
        for (int round = 0; round < c.removals; ++round) {
            const int live = kNames - round;
            switch (c.order) {
                case Order::kLastByPosition: {
                    ASSERT_EQ(bag.GetAttributesCount(), live);
                    const VValueSingle* value = bag.GetNthAttribute(live, &got);
                    ASSERT_NE(value, nullptr);
                    ASSERT_EQ(to_string(got), name(live - 1));
                    ASSERT_EQ(value->GetLong(), live - 1);
                    bag.RemoveAttribute(StPackedDictionaryKey(got));
                    break;
                }
                case Order::kLastByNameThenCount:
                    bag.RemoveAttribute(StPackedDictionaryKey(name(live - 1).c_str()));
                    ASSERT_EQ(bag.GetAttributesCount(), live - 1);
                    break;
                case Order::kEverySecondByPosition: {
                    // The names after the one read are every second one
                    // removed so far, still waiting.
                    const int at = kNames - 1 - 2 * round;
                    const VValueSingle* value = bag.GetNthAttribute(at + 1, &got);
                    ASSERT_NE(value, nullptr);
                    ASSERT_EQ(to_string(got), name(at));
                    ASSERT_EQ(value->GetLong(), at);
                    bag.RemoveAttribute(StPackedDictionaryKey(got));
                    if (round % 4000 == 1) {
                        // Reading past the removals waiting settles them.
                        ASSERT_EQ(bag.GetAttributesCount(), live - 1);
                        value = bag.GetNthAttribute(live - 1, &got);
                        ASSERT_NE(value, nullptr);
                        ASSERT_EQ(to_string(got), name(kNames - 2));
                        ASSERT_EQ(value->GetLong(), kNames - 2);
                    }
                    break;
                }
            }
        }
        // A settling pass over the whole bag at every read passed over the
        // names left at each removal, twelve billion slots here.
        EXPECT_LE(_GetDictionarySettledSlotsForTesting() - settledBefore, 16u * kNames);
        std::vector<int> kept;
        for (int i = 0; i < kNames; ++i) {
            if (c.order == Order::kEverySecondByPosition ? i % 2 == 0 : i < kNames - c.removals)
                kept.push_back(i);
        }
        ASSERT_EQ(bag.GetAttributesCount(), static_cast<VIndex>(kept.size()));
        EXPECT_LE(bag.GetAttributes().GetHeldSlotCountForTesting(), 2 * kept.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            const VValueSingle* value = bag.GetNthAttribute(static_cast<VIndex>(i + 1), &got);
            ASSERT_NE(value, nullptr);
            ASSERT_EQ(to_string(got), name(kept[i]));
            ASSERT_EQ(value->GetLong(), kept[i]);
        }
        EXPECT_EQ(bag.GetNthAttribute(static_cast<VIndex>(kept.size() + 1), &got), nullptr);

        VValueBag expected;
        for (int i : kept)
            expected.SetLong(StPackedDictionaryKey(name(i).c_str()), i);
        ASSERT_NO_FATAL_FAILURE(ExpectStoredFormsOf(bag, expected));
    }
}

// The index a dictionary writes after removals, lookups and appends in any
// order is byte for byte the one it wrote when every removal emptied the
// index and the next lookup built it again (the checksums are of that form).
TEST(VPackedDictionary, TheWrittenIndexAfterRemovalsIsTheStoredFormOfBefore)
{
    auto checksum = [](const std::vector<uint8_t>& bytes) {
        uint64_t h = 1469598103934665603ull;
        for (uint8_t b : bytes) {
            h ^= b;
            h *= 1099511628211ull;
        }
        return h;
    };
    auto name = [](int i) { return "name" + std::to_string(i * 7919 % 1000); };
    const struct {
        size_t count;
        size_t buckets;
        size_t bytes;
        uint64_t checksum;
    } expected[] = {
        {40, 41, 734, 0x19f2b105fa398421ull},
        {32, 67, 728, 0x8f5f8c7c30bb4c1bull},
        {32, 67, 728, 0x8f5f8c7c30bb4c1bull},
        {81, 199, 1938, 0xf8ac3bf6e71cf87aull},
        {67, 67, 1213, 0x7d15a6db65257c54ull},
        {141, 199, 2768, 0x341dd6151ebb5c81ull},
    };
    // 0: appends, each after a lookup; 1: then removals; 2: each followed by
    // a lookup; 3: then appends with and without lookups around a removal;
    // 4: after 2, appends with lookups that fill the index; 5: more of them,
    // a removal, a lookup and appends without lookups.
    for (int history = 0; history < 6; ++history) {
        SCOPED_TRACE(history);
        Store store;
        VLong value;
        for (int i = 0; i < 40; ++i)
            Set(store, StPackedDictionaryKey(name(i).c_str()), VLong(i));
        if (history >= 1) {
            for (int i = 0; i < 40; i += 5) {
                store.Clear(StPackedDictionaryKey(name(i).c_str()));
                if (history >= 2)
                    store.GetValue(StPackedDictionaryKey(name(i + 1).c_str()), value);
            }
        }
        if (history >= 4) {
            for (int i = 40; i < (history == 4 ? 75 : 120); ++i)
                Set(store, StPackedDictionaryKey(name(i).c_str()), VLong(i));
            if (history == 5) {
                store.Clear(StPackedDictionaryKey(name(100).c_str()));
                store.GetValue(StPackedDictionaryKey(name(3).c_str()), value);
                for (int i = 120; i < 150; ++i)
                    store.Append(StPackedDictionaryKey(name(i).c_str()), VLong(i));
            }
        } else if (history == 3) {
            for (int i = 40; i < 75; ++i)
                Set(store, StPackedDictionaryKey(name(i).c_str()), VLong(i));
            store.Clear(StPackedDictionaryKey(name(74).c_str()));
            for (int i = 75; i < 90; ++i)
                store.Append(StPackedDictionaryKey(name(i).c_str()), VLong(i));
        }
        const std::vector<uint8_t> bytes =
            WrittenBytes([&](VStream& stream) { return store.WriteToStream(&stream, true); });
        EXPECT_EQ(store.GetCount(), expected[history].count);
        EXPECT_EQ(store._GetIndexBucketCount(), expected[history].buckets);
        EXPECT_EQ(bytes.size(), expected[history].bytes);
        EXPECT_EQ(checksum(bytes), expected[history].checksum);
    }
}

TEST(VPackedDictionary, ManyElementNamesCostAFewProbesEach)
{
    VValueBag bag;
    constexpr int kNames = 20000;
    const uint64_t before = _GetDictionaryProbesForTesting();
    for (int i = 0; i < kNames; ++i) {
        VValueBag* child = new VValueBag;
        bag.AddElement(StPackedDictionaryKey(ShapedName(i % 3, i).c_str()), child);
        child->Release();
    }
    EXPECT_EQ(bag.GetElementNamesCount(), kNames);
    for (int i = 0; i < kNames; ++i) {
        VBagArray* list = bag.GetElements(StPackedDictionaryKey(ShapedName(i % 3, i).c_str()));
        ASSERT_NE(list, nullptr) << i;
        ASSERT_EQ(list->GetCount(), 1) << i;
    }
    EXPECT_LE(_GetDictionaryProbesForTesting() - before, 8u * kNames);
}

}  // namespace
}  // namespace bkit
