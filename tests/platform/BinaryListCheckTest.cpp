// BinaryListCheckTest.cpp - binary lists refused before libplist builds them, each with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basekit/platform/BinaryListCheck.h"
#include "basekit/platform/BundleInfo.h"
#include "basekit/platform/InfoListReader.h"
#include "support/BinaryListWriter.h"

namespace bkit {
namespace {

using platform::BinaryListCheck;
using platform::BundleInfo;
using test::BinaryListWriter;

const char kInvalid[] = "is not a valid binary property list: ";
const char kEachShared[] = " once read, each shared one copied for every reference to it ";

constexpr size_t kMB = size_t(1) << 20;

std::string UTF16Units(size_t units)
{
    std::string bytes;
    for (size_t i = 0; i < units; ++i)
        bytes += std::string("\x00\xE9", 2);
    return bytes;
}

// What the reader makes of list: the executable's name, or "refused: " and why.
std::string Read(const std::string& list)
{
    std::string value;
    std::string problem;
    if (BundleInfo::FindInfoString(list.data(), list.size(), "CFBundleExecutable", value, &problem))
        return value;
    return problem.empty() ? "no string" : "refused: " + problem;
}

// Writes big-endian value over list's size bytes at distance back from its end.
std::string Patched(std::string list, size_t back, uint64_t value, unsigned size)
{
    return list.replace(list.size() - back, size, BinaryListWriter::BigEndian(value, size));
}

// Lists of a few hundred bytes to a megabyte and a half whose copy would be
// 14^8 nodes or gigabytes of shared strings and data, and 900 KB of arrays
// nested 100,000 deep: libplist would copy the first until memory ran out
// and recurse into the last until the stack did.
TEST(BinaryListCheck, RefusesTheListsThatWouldTakeTheReaderDown)
{
    const std::string nodes = "refused: would hold more than 2,600,000 keys and values" + std::string(kEachShared);
    const std::string bytes = "refused: would hold more than 64 MB of strings and data" + std::string(kEachShared);
    struct Case {
        const char* what;
        std::string list;
        size_t maxSize;
        std::string problem;
    } cases[] = {
        // The fifth level's copy (object 9) passes the bound at its fifth reference.
        {"arrays sharing their entries 8 levels down", test::SharedLevelsList("app", 8, 14), 500,
         nodes + "(object 9)"},
        {"one 1 MB data object 3,000 times",
         test::SharedLeafList("app", 3000, [](BinaryListWriter& l) { return l.Data(std::string(kMB, 'd')); }),
         kMB + 8 * 1024, bytes + "(object 4)"},
        {"one 1 MB ASCII string 99,990 times",
         test::SharedLeafList("app", 99990, [](BinaryListWriter& l) { return l.String(std::string(kMB, 's')); }),
         kMB + 128 * 1024, bytes + "(object 4)"},
        {"one 1 MB UTF-16 string 99,990 times",
         test::SharedLeafList("app", 99990, [](BinaryListWriter& l) { return l.UTF16String(UTF16Units(kMB / 2)); }),
         kMB + 128 * 1024, bytes + "(object 4)"},
        // The top dictionary is level 1, the outermost array (object 100002) level 2.
        {"arrays nested 100,000 deep", test::NestedList("app", 100000), 1000 * 1000,
         "refused: nests deeper than 512 levels at object 99491"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(c.list.size(), c.maxSize);
        EXPECT_EQ(c.problem, Read(c.list));
    }
}

// Within the bounds, shared objects and deep nesting read as before; one
// past any, the list is refused.
TEST(BinaryListCheck, ReadsListsWithinTheBounds)
{
    EXPECT_EQ("app", Read(test::SharedLevelsList("app", 3, 14)));  // 2,955 nodes
    EXPECT_EQ("app", Read(test::NestedList("app", 511)));           // the innermost at level 512
    EXPECT_EQ("refused: nests deeper than 512 levels at object 3", Read(test::NestedList("app", 512)));
    // Besides the shared megabyte, the keys and the name copy 30 bytes.
    auto sharedData = [](size_t references) {
        return test::SharedLeafList("app", references,
                                    [](BinaryListWriter& l) { return l.Data(std::string(kMB, 'd')); });
    };
    EXPECT_EQ("app", Read(sharedData(63)));
    // The array (object 4) holds 64 MB, at the bound; the dictionary passes it.
    EXPECT_EQ("refused: would hold more than 64 MB of strings and data" + std::string(kEachShared) + "(object 5)",
              Read(sharedData(64)));
    // A large list sharing nothing: 120,001 nodes.
    EXPECT_EQ("app", Read(test::ManyKeysList("app", 60000)));
    // An array of one shared value, at the node bound (the array and its
    // references) and one past it.
    auto sharedFalse = [](size_t references) {
        BinaryListWriter writer;
        const uint64_t leaf = writer.Raw("\x08");
        return writer.Bytes(writer.Array(std::vector<uint64_t>(references, leaf)));
    };
    const std::string atBound = sharedFalse(platform::InfoListReader::kMaxNodes - 1);
    const BinaryListCheck::Bounds bounds{platform::InfoListReader::kMaxNesting, platform::InfoListReader::kMaxNodes,
                                         platform::InfoListReader::kMaxBinaryBytes};
    std::string problem;
    EXPECT_TRUE(BinaryListCheck::Check(atBound.data(), atBound.size(), bounds, problem)) << problem;
    EXPECT_EQ("refused: would hold more than 2,600,000 keys and values" + std::string(kEachShared) + "(object 1)",
              Read(sharedFalse(platform::InfoListReader::kMaxNodes)));
}

// Each object is counted once per reference to it, at the depth it is
// reached: a shared object met again deeper down is judged there. Its bytes
// are those libplist allocates for its copy.
TEST(BinaryListCheck, JudgesSharedObjectsWhereverTheyAreReached)
{
    struct Case {
        const char* what;
        std::string list;
        BinaryListCheck::Bounds bounds;
        std::string problem;  // empty: let through
    };
    const std::string nodes = " keys and values" + std::string(kEachShared);
    const std::string bytes = " of strings and data" + std::string(kEachShared);
    std::vector<Case> cases;
    auto shared = [](uint64_t (*addLeaf)(BinaryListWriter&), size_t references) {
        BinaryListWriter list;
        const uint64_t leaf = addLeaf(list);
        return list.Bytes(list.Array(std::vector<uint64_t>(references, leaf)));
    };
    {
        // [L, L, L]: four nodes, 3 times "L" and its terminator
        const std::string list = shared([](BinaryListWriter& l) -> uint64_t { return l.String("L"); }, 3);
        cases.push_back({"array of one shared string at the node bound", list, {8, 4, 100}, ""});
        cases.push_back({"array of one shared string past the node bound", list, {8, 3, 100},
                         "would hold more than 3" + nodes + "(object 1)"});
        cases.push_back({"ASCII string at the byte bound", list, {8, 4, 6}, ""});
        cases.push_back({"ASCII string past the byte bound", list, {8, 4, 5},
                         "would hold more than 5 bytes" + bytes + "(object 1)"});
    }
    {
        // [U, U]: 2 units and a terminator, at four bytes each, twice
        const std::string list =
            shared([](BinaryListWriter& l) -> uint64_t { return l.UTF16String(UTF16Units(2)); }, 2);
        cases.push_back({"UTF-16 string at the byte bound", list, {8, 4, 24}, ""});
        cases.push_back({"UTF-16 string past the byte bound", list, {8, 4, 23},
                         "would hold more than 23 bytes" + bytes + "(object 1)"});
    }
    {
        // [D, D]: 5 bytes of data, twice
        const std::string list = shared([](BinaryListWriter& l) -> uint64_t { return l.Data("12345"); }, 2);
        cases.push_back({"data at the byte bound", list, {8, 4, 10}, ""});
        cases.push_back({"data past the byte bound", list, {8, 4, 9},
                         "would hold more than 9 bytes" + bytes + "(object 1)"});
    }
    {
        BinaryListWriter list;  // a lone string is the top object
        const std::string bytes1 = list.Bytes(list.String(std::string(1 << 20, 's')));
        cases.push_back({"top string past the byte bound", bytes1, {8, 4, 1 << 20},
                         "would hold more than 1 MB" + bytes + "(object 0)"});
    }
    {
        BinaryListWriter list;  // {K: V}: the dictionary, its key and its value
        const uint64_t key = list.String("K");
        const std::string list1 = list.Bytes(list.Dict({{key, list.String("V")}}));
        cases.push_back({"dictionary's keys counted", list1, {8, 3, 4}, ""});
        cases.push_back({"dictionary's keys counted, past the node bound", list1, {8, 2, 4},
                         "would hold more than 2" + nodes + "(object 2)"});
        cases.push_back({"dictionary's keys counted, past the byte bound", list1, {8, 3, 3},
                         "would hold more than 3 bytes" + bytes + "(object 2)"});
    }
    {
        // top = [C, D], C = [L], D = [C]: C is walked from top at level 2,
        // and met again from D at level 3, where its string lies at level 4.
        BinaryListWriter list;
        const uint64_t leaf = list.String("L");
        const uint64_t c = list.Array({leaf});
        const uint64_t d = list.Array({c});
        const std::string list1 = list.Bytes(list.Array({c, d}));
        cases.push_back({"shared object met deeper, within the depth", list1, {4, 100, 100}, ""});
        cases.push_back({"shared object met deeper, past the depth", list1, {3, 100, 100},
                         "nests deeper than 3 levels at object 0"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string problem;
        const bool passed = BinaryListCheck::Check(c.list.data(), c.list.size(), c.bounds, problem);
        EXPECT_EQ(c.problem.empty(), passed);
        EXPECT_EQ(c.problem, problem);
    }
}

TEST(BinaryListCheck, NamesItsBoundsInWords)
{
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {65536, "65,536"}, {2600000, "2,600,000"},
        {1234567890123, "1,234,567,890,123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, BinaryListCheck::CountInWords(c.first));
}

TEST(BinaryListCheck, SaysWhatIsWrongWithAMalformedList)
{
    // {"CFBundleExecutable": "app"}: the key is object 0, the name 1, the
    // dictionary 2, and their offsets a byte each.
    BinaryListWriter good;
    const uint64_t key = good.String("CFBundleExecutable");
    const uint64_t name = good.String("app");
    const std::string list = good.Bytes(good.Dict({{key, name}}));
    ASSERT_EQ("app", Read(list));

    const size_t table = list.size() - 32 - 3;
    std::string outside = list;
    outside[table + 1] = static_cast<char>(table);

    // {"CFBundleExecutable": object 3}, object 3 raw and last before the
    // offset table; object 1 is a string it may refer to.
    auto withObject = [&](const std::string& raw) {
        BinaryListWriter writer;
        writer.String("CFBundleExecutable");
        writer.String("x");
        writer.Dict({{0, 3}});
        writer.Raw(raw);
        return writer.Bytes(2);
    };
    std::string cycle;
    {
        // {"CFBundleExecutable": A}, A = [B], B = [A]
        BinaryListWriter writer;
        const uint64_t k = writer.String("CFBundleExecutable");
        writer.Array({2});
        writer.Array({1});
        cycle = writer.Bytes(writer.Dict({{k, 1}}));
    }
    std::string self;
    {
        BinaryListWriter writer;
        const uint64_t k = writer.String("CFBundleExecutable");
        writer.Array({1});
        self = writer.Bytes(writer.Dict({{k, 1}}));
    }
    std::string outOfRange;
    {
        BinaryListWriter writer;
        const uint64_t k = writer.String("CFBundleExecutable");
        writer.String("app");
        outOfRange = writer.Bytes(writer.Dict({{k, 7}}));
    }

    struct Case {
        const char* what;
        std::string list;
        std::string problem;
    } cases[] = {
        {"header only", "bplist00", "it is too short to hold its trailer"},
        {"trailer cut short", list.substr(0, list.size() - 1), "its trailer gives offsets a size of 0 bytes"},
        {"offset size 0", Patched(list, BinaryListWriter::kTrailerOffsetSize, 0, 1),
         "its trailer gives offsets a size of 0 bytes"},
        {"reference size 0", Patched(list, BinaryListWriter::kTrailerRefSize, 0, 1),
         "its trailer gives references a size of 0 bytes"},
        {"no objects", Patched(list, BinaryListWriter::kTrailerCount, 0, 8), "its trailer counts no objects"},
        {"top object past the objects", Patched(list, BinaryListWriter::kTrailerTop, 3, 8),
         "its top object 3 is not one of its 3 objects"},
        {"offset table past the end", Patched(list, BinaryListWriter::kTrailerTable, 1u << 20, 8),
         "its offset table lies outside the file"},
        {"offset table in the header", Patched(list, BinaryListWriter::kTrailerTable, 4, 8),
         "its offset table lies outside the file"},
        {"more objects than the offset table holds", Patched(list, BinaryListWriter::kTrailerCount, 40, 8),
         "its offset table lies outside the file"},
        {"object in the offset table", outside, "object 1 lies outside the object table"},
        {"reference out of range", outOfRange, "object 2 refers to object 7, which is not one of its 3 objects"},
        {"reference wider than 64 bits",
         [&] {
             BinaryListWriter writer;
             writer.String("CFBundleExecutable");
             writer.String("app");
             std::string wide = writer.Bytes(writer.Dict({{0, 1}}), 9);
             return wide.replace(wide.find('\xD1') + 1, 1, "\x01");
         }(),
         "object 2 refers to an object past its 3 objects"},
        {"array running past the objects", withObject("\xA5\x01"), "object 3 runs past the end of the object table"},
        {"dictionary running past the objects", withObject("\xD1\x01"),
         "object 3 runs past the end of the object table"},
        {"string running past the objects", withObject("\x58" "app"), "object 3 runs past the end of the object table"},
        {"UTF-16 string running past the objects", withObject(std::string("\x62\x00\x61", 3)),
         "object 3 runs past the end of the object table"},
        {"length not an integer", withObject("\xAF\x21\x02\x01\x01"),
         "object 3 gives its length in a malformed integer"},
        {"length wider than 16 bytes", withObject("\xAF\x15\x02"), "object 3 gives its length in a malformed integer"},
        {"length cut short", withObject("\xAF\x13\x00"), "object 3 runs past the end of the object table"},
        {"reference cycle", cycle, "it has a reference cycle through object 1"},
        {"array holding itself", self, "it has a reference cycle through object 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ("refused: " + std::string(kInvalid) + c.problem, Read(c.list));
    }
}

}  // namespace
}  // namespace bkit
