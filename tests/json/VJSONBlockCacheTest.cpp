// VJSONBlockCacheTest.cpp - the per-thread block caches containers come from:
// blocks freed on another thread, reuse, the bound.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "basekit/json/VJSONArray.h"
#include "basekit/json/VJSONBlockCache.h"
#include "basekit/json/VJSONImporter.h"
#include "basekit/json/VJSONValue.h"
#include "basekit/runtime/VTask.h"

namespace bkit {
namespace {

using json_blocks::CachedBytes;
using json_blocks::Enabled;
using json_blocks::Give;
using json_blocks::Take;

// Runs work on a task of its own and waits for its end, so that the work
// meets a cache of its own.
void OnItsOwnThread(std::function<void()> work)
{
    VTask* task = new VTask(0, eTaskStylePreemptive, std::move(work));
    ASSERT_TRUE(task->Run());
    EXPECT_TRUE(task->WaitForDeath(60000));
    task->Release();
}

// Many small arrays, as a document of coordinates holds.
std::string Coordinates(int count)
{
    std::string text = "[";
    for (int i = 0; i < count; ++i)
        text += (i ? ",[" : "[") + std::to_string(i) + ".5,-" + std::to_string(i) + "]";
    return text + "]";
}

TEST(VJSONBlockCache, ContainersFreedOnAnotherThreadAreKeptAndReusedThere)
{
    const std::string text = Coordinates(2000);
    VJSONValue made;
    OnItsOwnThread([&] { ASSERT_EQ(VJSONImporter::ParseString(text.data(), text.size(), made, 0), 0); });
    ASSERT_TRUE(made.IsArray());
    ASSERT_EQ(made.GetArray()->GetCount(), 2000u);

    size_t beforeDrop = 0;
    size_t afterDrop = 0;
    size_t afterReuse = 0;
    bool sameAgain = false;
    OnItsOwnThread([&] {
        beforeDrop = CachedBytes();
        made.SetUndefined();  // the last reference: freed here, not where made
        afterDrop = CachedBytes();
        VJSONValue again;
        ASSERT_EQ(VJSONImporter::ParseString(text.data(), text.size(), again, 0), 0);
        afterReuse = CachedBytes();
        VJSONValue reference;
        ASSERT_EQ(VJSONImporter::ParseString(text.data(), text.size(), reference, 0), 0);
        sameAgain = again.DeepEqualTo(reference, VCompareOptions());
        again.SetUndefined();
        reference.SetUndefined();
    });
    EXPECT_TRUE(sameAgain);
    if (Enabled()) {
        // 2,001 arrays and their tables of values, most taken again.
        const size_t kept = afterDrop - beforeDrop;
        EXPECT_GE(kept, 2001 * sizeof(VJSONArray));
        EXPECT_LT(afterReuse, beforeDrop + kept / 4);
    } else {
        EXPECT_EQ(afterDrop, 0u);
    }
}

TEST(VJSONBlockCache, BlocksComeBackForTheirSizeClassOnly)
{
    OnItsOwnThread([] {
        for (size_t size = 1; size <= json_blocks::kLargestCached + 40; size += 13) {
            auto* block = static_cast<unsigned char*>(Take(size));
            std::memset(block, 0xA5, size);  // every byte asked for is usable
            Give(block, size);
            const size_t sameClass = ((size - 1) / json_blocks::kClassBytes + 1) * json_blocks::kClassBytes;
            void* again = Take(sameClass);
            if (Enabled() && size <= json_blocks::kLargestCached) {
                EXPECT_EQ(again, block) << size;
            }
            Give(again, sameClass);
        }
        if (Enabled()) {
            EXPECT_GT(CachedBytes(), 0u);
        }
    });
}

TEST(VJSONBlockCache, AThreadKeepsNoMoreThanTheBound)
{
    OnItsOwnThread([] {
        constexpr size_t kSize = 96;
        const size_t count = 2 * json_blocks::kMaxCachedBytes / kSize;
        std::vector<void*> blocks;
        blocks.reserve(count);
        for (size_t i = 0; i < count; ++i)
            blocks.push_back(Take(kSize));
        for (void* block : blocks)
            Give(block, kSize);
        EXPECT_LE(CachedBytes(), json_blocks::kMaxCachedBytes);
        if (Enabled()) {
            EXPECT_GT(CachedBytes(), json_blocks::kMaxCachedBytes - kSize);
        }
        // Larger blocks are never kept.
        const size_t before = CachedBytes();
        Give(Take(json_blocks::kLargestCached + 1), json_blocks::kLargestCached + 1);
        EXPECT_EQ(CachedBytes(), before);
    });
}

}  // namespace
}  // namespace bkit
