// bench_readers_values.cpp - the stores that readers fill, on the shapes that cost them most.
//
// Readers fill arrays one value at a time (a text split into its pieces, a
// stream of numbers or flags) and take names out of bags as they go (a
// reader that consumes the attributes it knows, each removal followed by the
// next lookup). The arrays grow by appends; the bags lose half their names,
// last first (or, for attributes, first first, or from the middle), with a
// lookup after each removal; or they take the last attribute each time,
// read by position or by name with the count read after it. See
// ReaderBench.h for the sizes, names and counters.
#include <string>
#include <utility>
#include <vector>

#include "bench/ReaderBench.h"
#include "basekit/bags/VValueBag.h"
#include "basekit/text/VString.h"
#include "basekit/values/VArrayBoolean.h"
#include "basekit/values/VArrayNumeric.h"
#include "basekit/values/VArrayString.h"

using namespace bkit;
using namespace bkit::bench;

namespace {

// --- arrays grown one value at a time ---

void SplitIntoPieces(benchmark::State& state)
{
    std::vector<UniChar> units;
    for (int64_t i = 0; i < state.range(0); ++i) {
        units.push_back(static_cast<UniChar>(u'a' + i % 26));
        units.push_back(u',');
    }
    const VString text(units.data(), static_cast<VIndex>(units.size()));
    Measure(state, units.size() * 2, "not split", [&] {
        VArrayString pieces;
        return text.GetSubStrings(u',', pieces) && pieces.GetCount() == state.range(0);
    });
}

void AppendLongs(benchmark::State& state)
{
    Measure(state, static_cast<size_t>(state.range(0)) * 4, "not appended", [&] {
        VArrayLong array;
        for (int64_t i = 0; i < state.range(0); ++i)
            array.AppendLong(static_cast<int32_t>(i));
        return array.GetCount() == state.range(0);
    });
}

void AppendBooleans(benchmark::State& state)
{
    Measure(state, static_cast<size_t>(state.range(0)) / 8, "not appended", [&] {
        VArrayBoolean array;
        for (int64_t i = 0; i < state.range(0); ++i)
            array.AppendBoolean(static_cast<uint8_t>(i % 3 == 0));
        return array.GetCount() == state.range(0);
    });
}

// --- bags losing names, a lookup after each removal ---

std::string NameOf(int64_t i)
{
    return "name" + std::to_string(i);
}

// Where the k-th of the n / 2 removals from a bag of n names falls, and the
// name looked up after it (one that stays).
enum class RemovalOrder { kFromTheEnd, kFromTheFront, kFromTheMiddle };

std::pair<int64_t, int64_t> RemovalAndLookup(RemovalOrder order, int64_t n, int64_t k)
{
    switch (order) {
        case RemovalOrder::kFromTheEnd: return {n - 1 - k, k % (n / 4)};
        case RemovalOrder::kFromTheFront: return {k, n / 2 + k % (n / 4)};
        case RemovalOrder::kFromTheMiddle: break;
    }
    // A quarter of the names stay before the removals, the rest after them.
    return {n / 4 + k, k % (n / 4)};
}

// A bag of n attributes (or elements); then n / 2 removals, each followed by
// the lookup of a name left.
template <bool kElements, RemovalOrder kOrder = RemovalOrder::kFromTheEnd>
void RemoveWithLookups(benchmark::State& state)
{
    const int64_t n = state.range(0);
    std::vector<std::string> names;
    for (int64_t i = 0; i < n; ++i)
        names.push_back(NameOf(i));
    Measure(state, static_cast<size_t>(n) * 8, "lookup failed", [&] {
        VValueBag bag;
        for (int64_t i = 0; i < n; ++i) {
            if constexpr (kElements) {
                VValueBag* child = new VValueBag;
                bag.AddElement(StPackedDictionaryKey(names[i].c_str()), child);
                child->Release();
            } else {
                bag.SetLong(StPackedDictionaryKey(names[i].c_str()), static_cast<int32_t>(i));
            }
        }
        for (int64_t k = 0; k < n / 2; ++k) {
            const auto [removed, kept] = RemovalAndLookup(kOrder, n, k);
            const StPackedDictionaryKey key(names[removed].c_str());
            const StPackedDictionaryKey left(names[kept].c_str());
            if constexpr (kElements) {
                bag.RemoveElements(key);
                if (bag.GetElements(left) == nullptr)
                    return false;
            } else {
                bag.RemoveAttribute(key);
                int32_t value = 0;
                if (kOrder == RemovalOrder::kFromTheEnd ? !bag.GetLong(left, value) : !bag.AttributeExists(left))
                    return false;
            }
        }
        return true;
    });
}

void AttributesRemovedFromTheEnd(benchmark::State& state)
{
    RemoveWithLookups<false>(state);
}

void ElementsRemovedFromTheEnd(benchmark::State& state)
{
    RemoveWithLookups<true>(state);
}

void AttributesRemovedFromTheFront(benchmark::State& state)
{
    RemoveWithLookups<false, RemovalOrder::kFromTheFront>(state);
}

void AttributesRemovedFromTheMiddle(benchmark::State& state)
{
    RemoveWithLookups<false, RemovalOrder::kFromTheMiddle>(state);
}

// --- bags losing their last names, read by position or counted between ---

enum class EndOrder { kLastByPosition, kLastByNameThenCount, kEverySecondByPosition };

// A bag of n attributes; then n / 2 removals from the end: the last name
// read by position and removed, the last name removed and the count read,
// or every second name from the end read by position and removed.
template <EndOrder kOrder>
void RemoveFromTheEnd(benchmark::State& state)
{
    const int64_t n = state.range(0);
    std::vector<std::string> names;
    for (int64_t i = 0; i < n; ++i)
        names.push_back(NameOf(i));
    Measure(state, static_cast<size_t>(n) * 8, "wrong name or count", [&] {
        VValueBag bag;
        for (int64_t i = 0; i < n; ++i)
            bag.SetLong(StPackedDictionaryKey(names[i].c_str()), static_cast<int32_t>(i));
        if (!bag.AttributeExists(StPackedDictionaryKey(names[0].c_str())))
            return false;
        VString name;
        for (int64_t k = 0; k < n / 2; ++k) {
            if constexpr (kOrder == EndOrder::kLastByNameThenCount) {
                bag.RemoveAttribute(StPackedDictionaryKey(names[n - 1 - k].c_str()));
                if (bag.GetAttributesCount() != n - 1 - k)
                    return false;
            } else {
                const int64_t at = kOrder == EndOrder::kLastByPosition ? n - 1 - k : n - 1 - 2 * k;
                if (bag.GetNthAttribute(static_cast<VIndex>(at + 1), &name) == nullptr)
                    return false;
                bag.RemoveAttribute(StPackedDictionaryKey(name));
            }
        }
        return bag.GetAttributesCount() == n - n / 2;
    });
}

void LastReadByPositionRemoved(benchmark::State& state)
{
    RemoveFromTheEnd<EndOrder::kLastByPosition>(state);
}

void LastRemovedThenCounted(benchmark::State& state)
{
    RemoveFromTheEnd<EndOrder::kLastByNameThenCount>(state);
}

void EverySecondFromTheEndReadByPositionRemoved(benchmark::State& state)
{
    RemoveFromTheEnd<EndOrder::kEverySecondByPosition>(state);
}

const ReaderCase kCases[] = {
    {"array.string", "split_pieces", 50000, SplitIntoPieces},
    {"array.long", "appends", 200000, AppendLongs},
    {"array.boolean", "appends", 200000, AppendBooleans},
    {"bag.attributes", "removals_from_end_with_lookups", 5000, AttributesRemovedFromTheEnd},
    {"bag.attributes", "removals_from_front_with_lookups", 4000, AttributesRemovedFromTheFront},
    {"bag.attributes", "removals_from_middle_with_lookups", 4000, AttributesRemovedFromTheMiddle},
    {"bag.elements", "removals_from_end_with_lookups", 5000, ElementsRemovedFromTheEnd},
    {"bag.attributes", "removals_from_end_by_position", 5000, LastReadByPositionRemoved},
    {"bag.attributes", "removals_from_end_with_count", 5000, LastRemovedThenCounted},
    {"bag.attributes", "every_second_from_end_by_position", 5000, EverySecondFromTheEndReadByPositionRemoved},
};

}  // namespace

int main(int argc, char** argv)
{
    if (!StartProcess())
        return 1;
    RegisterCases(kCases);
    return RunCases(argc, argv);
}
