// VJSONBlockCacheTest.cpp - the per-thread block caches containers come from:
// blocks freed on another thread, blocks as malloc gives them, reuse by
// usable size, and the one bound of the process, also with many threads that
// read, free and wait.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "basekit/json/VJSONArray.h"
#include "basekit/json/VJSONBlockCache.h"
#include "basekit/json/VJSONImporter.h"
#include "basekit/json/VJSONValue.h"
#include "basekit/json/VJSONWriter.h"
#include "basekit/runtime/VTask.h"
#include "xml/ChildMemory.h"

namespace bkit {
namespace {

using json_blocks::CachedBytes;
using json_blocks::Enabled;
using json_blocks::Give;
using json_blocks::kBudgetStep;
using json_blocks::kLargestCached;
using json_blocks::kProcessBound;
using json_blocks::ProcessCachedBytes;
using json_blocks::ProcessReservedBytes;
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

// Whether malloc's usable sizes step by 16 bytes from 24, as the caches'
// classes do (glibc's): only then does a block freed serve every request of
// its size, which the reuse checks count on. ThreadSanitizer's malloc gives
// the exact size.
bool MallocStepsAsTheClasses()
{
    void* block = std::malloc(25);
    const bool steps = malloc_usable_size(block) == 40;
    std::free(block);
    return steps;
}

// The caches share one bound: what earlier tests left on this thread would
// leave less of it to the threads a test starts.
class VJSONBlockCache : public ::testing::Test {
protected:
    void SetUp() override { json_blocks::FreeThreadCache(); }
};

// Under AddressSanitizer the caches are off, so that a use after free of a
// container is still caught; everywhere else they are on.
TEST_F(VJSONBlockCache, AreOffUnderAddressSanitizerOnly)
{
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    constexpr bool kAddressSanitizer = true;
#else
    constexpr bool kAddressSanitizer = false;
#endif
#else
    constexpr bool kAddressSanitizer = false;
#endif
    EXPECT_EQ(!kAddressSanitizer, Enabled());
}

// A document read from blocks the cache hands out again is the one read
// from fresh blocks of malloc: the same tree, the same text written.
TEST_F(VJSONBlockCache, ReusedBlocksReadWhatFreshOnesRead)
{
    const std::string text = "{\"a\":" + Coordinates(3000) + ",\"b\":{\"c\":[1,2,{\"d\":\"\u00e9\"}],\"e\":null}}";
    OnItsOwnThread([&] {
        auto readAndWrite = [&](VJSONValue& tree, std::string& written) {
            ASSERT_EQ(VJSONImporter::ParseString(text.data(), text.size(), tree, 0), 0);
            VJSONWriter writer;
            ASSERT_EQ(writer.StringifyValue(tree, written), 0);
        };
        VJSONValue fresh;
        std::string freshText;
        readAndWrite(fresh, freshText);
        {
            // A tree of another shape read and freed fills the cache.
            VJSONValue other;
            const std::string filler = Coordinates(5000);
            ASSERT_EQ(VJSONImporter::ParseString(filler.data(), filler.size(), other, 0), 0);
        }
        if (Enabled()) {
            EXPECT_GT(CachedBytes(), 0u);
        }
        VJSONValue reused;
        std::string reusedText;
        readAndWrite(reused, reusedText);
        EXPECT_TRUE(reused.DeepEqualTo(fresh, VCompareOptions()));
        EXPECT_EQ(reusedText, freshText);
        fresh.SetUndefined();
        reused.SetUndefined();
        json_blocks::FreeThreadCache();
    });
}

TEST_F(VJSONBlockCache, ContainersFreedOnAnotherThreadAreKeptAndReusedThere)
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
    if (Enabled() && !MallocStepsAsTheClasses()) {
        EXPECT_GT(afterDrop, beforeDrop);
    } else if (Enabled()) {
        // 2,001 arrays and their tables of values, most taken again.
        const size_t kept = afterDrop - beforeDrop;
        EXPECT_GE(kept, 2001 * sizeof(VJSONArray));
        EXPECT_LT(afterReuse, beforeDrop + kept / 4);
    } else {
        EXPECT_EQ(afterDrop, 0u);
    }
}

TEST_F(VJSONBlockCache, BlocksAreWhatMallocGivesAndServeWhatTheyHold)
{
    OnItsOwnThread([] {
        // A fresh block is malloc's for the exact request. malloc now and
        // then hands out a block 16 bytes larger than it need (when the
        // rest would be too small to keep), so each side takes the least of
        // a few blocks held at once.
        auto leastUsable = [](size_t size, auto take) {
            void* blocks[4];
            size_t least = SIZE_MAX;
            for (void*& block : blocks) {
                block = take(size);
                least = std::min(least, malloc_usable_size(block));
                std::memset(block, 0xA5, size);
            }
            for (void* block : blocks)
                std::free(block);  // every block comes from malloc
            return least;
        };
        for (size_t size = 1; size <= kLargestCached + 40; ++size) {
            EXPECT_EQ(leastUsable(size, [](size_t n) { return Take(n); }),
                      leastUsable(size, [](size_t n) { return std::malloc(n); }))
                << size;
        }
        EXPECT_EQ(CachedBytes(), 0u);

        // A block given back serves a request its usable size holds, and
        // no larger one.
        if (!Enabled() || !MallocStepsAsTheClasses())
            return;
        for (size_t size = 1; size <= kLargestCached; size += 7) {
            void* block = Take(size);
            const size_t usable = malloc_usable_size(block);
            Give(block, size);
            if (usable > kLargestCached)
                continue;
            void* again = Take(usable);
            if (Enabled()) {
                EXPECT_EQ(again, block) << size;
            }
            std::memset(again, 0x5A, usable);
            Give(again, usable);
            if (usable < kLargestCached) {
                void* larger = Take(usable + 1);
                EXPECT_NE(larger, block) << size;
                EXPECT_GE(malloc_usable_size(larger), usable + 1) << size;
                Give(larger, usable + 1);
            }
        }
        EXPECT_GT(CachedBytes(), 0u);
    });
}

// Takes count blocks of size bytes, all held at once, and gives them back.
void TakeAndGiveBack(size_t count, size_t size)
{
    std::vector<void*> blocks;
    blocks.reserve(count);
    for (size_t i = 0; i < count; ++i)
        blocks.push_back(Take(size));
    for (void* block : blocks)
        Give(block, size);
}

TEST_F(VJSONBlockCache, AllThreadsShareOneBound)
{
    // A size on a class boundary: blocks of it serve it again whatever
    // malloc rounds to.
    constexpr size_t kSize = 88;
    const size_t count = 2 * kProcessBound / kSize;
    // What other threads of the test program hold.
    const size_t others = ProcessReservedBytes();
    OnItsOwnThread([&] {
        TakeAndGiveBack(count, kSize);
        const size_t first = CachedBytes();
        EXPECT_LE(first, kProcessBound);
        if (Enabled()) {
            EXPECT_GT(first + others, kProcessBound - 2 * kBudgetStep);
        }
        // A second thread, while the first holds its blocks, keeps no more
        // than what the first left of the bound.
        OnItsOwnThread([&] {
            TakeAndGiveBack(count, kSize);
            EXPECT_LE(CachedBytes() + first, kProcessBound);
            EXPECT_LE(ProcessCachedBytes(), kProcessBound);
            EXPECT_LE(ProcessReservedBytes(), kProcessBound);
        });
        // Blocks taken again hand the share back, but for a step or two.
        std::vector<void*> blocks;
        for (size_t i = 0; i < count; ++i)
            blocks.push_back(Take(kSize));
        EXPECT_LE(CachedBytes(), first / 100);
        EXPECT_LE(ProcessReservedBytes(), others + 2 * kBudgetStep);
        for (void* block : blocks)
            std::free(block);
        // Larger blocks are never kept.
        const size_t before = CachedBytes();
        Give(Take(kLargestCached + 1), kLargestCached + 1);
        EXPECT_EQ(CachedBytes(), before);
    });
}

// What the caches of a process of many threads that each read and free a
// document of about 2 MB and then wait hold once they all wait.
struct WaitingThreads {
    size_t cached = 0;        // the threads' own counts, added up
    size_t processCached = 0; // as the process counts it
    size_t reserved = 0;      // of the bound
};

bool RunWaitingThreads(int threads, const std::string& document, WaitingThreads& out)
{
    int channel[2];
    if (pipe(channel) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        close(channel[0]);
        std::mutex lock;
        std::condition_variable changed;
        int done = 0;
        size_t cached = 0;
        bool release = false;
        std::vector<std::thread> running;
        for (int i = 0; i < threads; ++i) {
            // One after the other, so that the test's peak stays that of one
            // document; the threads live on, waiting, with what they keep.
            running.emplace_back([&] {
                {
                    VJSONValue tree;
                    VJSONImporter::ParseString(document.data(), document.size(), tree, 0);
                }
                std::unique_lock<std::mutex> hold(lock);
                cached += CachedBytes();
                ++done;
                changed.notify_all();
                changed.wait(hold, [&] { return release; });
            });
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return done == i + 1; });
        }
        WaitingThreads measured{cached, ProcessCachedBytes(), ProcessReservedBytes()};
        test::child_memory::WriteAll(channel[1], &measured, sizeof(measured));
        {
            std::lock_guard<std::mutex> hold(lock);
            release = true;
        }
        changed.notify_all();
        for (std::thread& thread : running)
            thread.join();
        // Straight out, past the exit work of the parent's copy.
        syscall(SYS_exit_group, 0);
    }
    close(channel[1]);
    const bool read = test::child_memory::ReadAll(channel[0], &out, sizeof(out));
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A pool of threads holds no more than the bound, whatever its size (each
// thread kept up to the bound for good before).
TEST_F(VJSONBlockCache, ManyWaitingThreadsHoldNoMoreThanTheBound)
{
    const std::string document = Coordinates(130000);
    ASSERT_GT(document.size(), size_t{2} << 20);
    WaitingThreads measured;
    ASSERT_TRUE(RunWaitingThreads(32, document, measured));
    EXPECT_LE(measured.cached, kProcessBound);
    EXPECT_LE(measured.processCached, kProcessBound);
    EXPECT_GE(measured.processCached, measured.cached);
    EXPECT_LE(measured.reserved, kProcessBound);
    if (Enabled()) {
        // The bound is used: the caches are not simply off.
        EXPECT_GT(measured.cached, kProcessBound / 2);
    }
}

}  // namespace
}  // namespace bkit
