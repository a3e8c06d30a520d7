// BinaryListCheckTest.cpp - binary lists refused before libplist builds them, each with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basekit/platform/BinaryListCheck.h"
#include "basekit/platform/BundleInfo.h"
#include "support/BinaryListWriter.h"

namespace bkit {
namespace {

using platform::BinaryListCheck;
using platform::BundleInfo;
using test::BinaryListWriter;

const char kInvalid[] = "is not a valid binary property list: ";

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

// A few hundred bytes whose copy would be 14^8 nodes, and 900 KB of arrays
// nested 100,000 deep: libplist would copy the first until memory ran out
// and recurse into the second until the stack did.
TEST(BinaryListCheck, RefusesTheListsThatWouldTakeTheReaderDown)
{
    const std::string shared = test::SharedLevelsList("app", 8, 14);
    EXPECT_LT(shared.size(), 500u);
    // The fourth level's copy (object 8) passes the bound at its third reference.
    EXPECT_EQ("refused: would expand to more than 100000 nodes at object 8", Read(shared));
    const std::string nested = test::NestedList("app", 100000);
    // The top dictionary is level 1, the outermost array (object 100002) level 2.
    EXPECT_EQ("refused: nests deeper than 512 levels at object 99491", Read(nested));
}

// Within both bounds, shared objects and deep nesting read as before.
TEST(BinaryListCheck, ReadsListsWithinTheBounds)
{
    EXPECT_EQ("app", Read(test::SharedLevelsList("app", 3, 14)));  // 2,955 nodes
    EXPECT_EQ("app", Read(test::NestedList("app", 511)));           // the innermost at level 512
    EXPECT_EQ("refused: nests deeper than 512 levels at object 3", Read(test::NestedList("app", 512)));
}

// Each object is counted once per reference to it, at the depth it is
// reached: a shared object met again deeper down is judged there.
TEST(BinaryListCheck, JudgesSharedObjectsWhereverTheyAreReached)
{
    struct Case {
        const char* what;
        std::string list;
        int maxDepth;
        uint32_t maxNodes;
        const char* problem;  // null: let through
    };
    std::vector<Case> cases;
    {
        BinaryListWriter list;  // [L, L, L]: four nodes
        const uint64_t leaf = list.String("L");
        const std::string bytes = list.Bytes(list.Array({leaf, leaf, leaf}));
        cases.push_back({"array of one shared string at the node bound", bytes, 8, 4, nullptr});
        cases.push_back({"array of one shared string past the node bound", bytes, 8, 3,
                         "would expand to more than 3 nodes at object 1"});
    }
    {
        BinaryListWriter list;  // {K: V}: the dictionary, its key and its value
        const uint64_t key = list.String("K");
        const std::string bytes = list.Bytes(list.Dict({{key, list.String("V")}}));
        cases.push_back({"dictionary's keys counted", bytes, 8, 3, nullptr});
        cases.push_back({"dictionary's keys counted, past the bound", bytes, 8, 2,
                         "would expand to more than 2 nodes at object 2"});
    }
    {
        // top = [C, D], C = [L], D = [C]: C is walked from top at level 2,
        // and met again from D at level 3, where its string lies at level 4.
        BinaryListWriter list;
        const uint64_t leaf = list.String("L");
        const uint64_t c = list.Array({leaf});
        const uint64_t d = list.Array({c});
        const std::string bytes = list.Bytes(list.Array({c, d}));
        cases.push_back({"shared object met deeper, within the depth", bytes, 4, 100, nullptr});
        cases.push_back({"shared object met deeper, past the depth", bytes, 3, 100,
                         "nests deeper than 3 levels at object 0"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string problem;
        const bool passed = BinaryListCheck::Check(c.list.data(), c.list.size(), c.maxDepth, c.maxNodes, problem);
        EXPECT_EQ(c.problem == nullptr, passed);
        EXPECT_EQ(c.problem ? c.problem : "", problem);
    }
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
