// VJSONBlockCache.cpp - per-thread caches of container blocks under one
// bound for the process.
#include "basekit/json/VJSONBlockCache.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define BKIT_JSON_BLOCK_CACHE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BKIT_JSON_BLOCK_CACHE 0
#endif
#endif
#ifndef BKIT_JSON_BLOCK_CACHE
#define BKIT_JSON_BLOCK_CACHE 1
#endif

namespace bkit::json_blocks {

namespace {

// malloc's blocks grow in steps of 16 bytes from 24 usable ones: one class a
// step, so that a request and the block malloc gives for it meet in one
// class. Class k holds blocks of at least kSmallest + k * kStep usable bytes.
constexpr size_t kStep = 16;
constexpr size_t kSmallest = 24;
constexpr size_t kClasses = (kLargestCached - kSmallest + kStep - 1) / kStep + 1;

// The class all of whose blocks hold size bytes (0 < size <= kLargestCached).
inline size_t ClassFor(size_t size) { return size <= kSmallest ? 0 : (size - kSmallest + kStep - 1) / kStep; }

// The class a block of usable bytes (at least kSmallest) is filed in: the
// largest whose blocks it can stand for.
inline size_t ClassHolding(size_t usable) { return std::min((usable - kSmallest) / kStep, kClasses - 1); }

// A cached block keeps its link and its usable size in itself.
struct FreeBlock {
    FreeBlock* next;
    size_t usable;
};
static_assert(sizeof(FreeBlock) <= kSmallest);

// Constant-initialised, so that every access is a direct thread-local one:
// no guard.
struct Lists {
    FreeBlock* head[kClasses];
    // Usable bytes held: written by the owning thread only, read by
    // ProcessCachedBytes from any.
    std::atomic<size_t> bytes;
    // The thread's share of the process bound; bytes never exceeds it.
    size_t budget;
    // Links of the registry of threads that took a share.
    Lists* prev;
    Lists* next;
    bool registered;
    bool closed;
};

constinit thread_local Lists tLists{};

// The part of kProcessBound that threads have taken.
constinit std::atomic<size_t> sReserved{0};

// The threads that took a share, for ProcessCachedBytes.
constinit std::mutex sRegistryLock;
constinit Lists* sRegistry = nullptr;

void HandBack(Lists& lists, size_t amount)
{
    lists.budget -= amount;
    sReserved.fetch_sub(amount, std::memory_order_relaxed);
}

void FreeAll(Lists& lists)
{
    for (FreeBlock*& head : lists.head) {
        while (head != nullptr) {
            FreeBlock* next = head->next;
            std::free(head);
            head = next;
        }
    }
    lists.bytes.store(0, std::memory_order_relaxed);
    HandBack(lists, lists.budget);
}

// Frees the thread's blocks when it ends; from then on blocks go straight
// back to malloc.
struct Closer {
    bool armed = false;
    ~Closer()
    {
        Lists& lists = tLists;
        FreeAll(lists);
        lists.closed = true;
        std::lock_guard<std::mutex> lock(sRegistryLock);
        if (lists.prev != nullptr)
            lists.prev->next = lists.next;
        else
            sRegistry = lists.next;
        if (lists.next != nullptr)
            lists.next->prev = lists.prev;
        lists.registered = false;
    }
};

thread_local Closer tCloser;

// One more step of the bound for the calling thread, when the process has it.
bool TakeStep(Lists& lists)
{
    if (!lists.registered) {
        lists.registered = true;
        tCloser.armed = true;
        std::lock_guard<std::mutex> lock(sRegistryLock);
        lists.next = sRegistry;
        if (sRegistry != nullptr)
            sRegistry->prev = &lists;
        sRegistry = &lists;
    }
    size_t reserved = sReserved.load(std::memory_order_relaxed);
    do {
        if (reserved + kBudgetStep > kProcessBound)
            return false;
    } while (!sReserved.compare_exchange_weak(reserved, reserved + kBudgetStep, std::memory_order_relaxed));
    lists.budget += kBudgetStep;
    return true;
}

}  // namespace

bool Enabled() { return BKIT_JSON_BLOCK_CACHE != 0; }

size_t CachedBytes() { return tLists.bytes.load(std::memory_order_relaxed); }

size_t ProcessCachedBytes()
{
    std::lock_guard<std::mutex> lock(sRegistryLock);
    size_t total = 0;
    for (const Lists* lists = sRegistry; lists != nullptr; lists = lists->next)
        total += lists->bytes.load(std::memory_order_relaxed);
    return total;
}

size_t ProcessReservedBytes() { return sReserved.load(std::memory_order_relaxed); }

void* Take(size_t size)
{
    if (BKIT_JSON_BLOCK_CACHE && size != 0 && size <= kLargestCached) {
        Lists& lists = tLists;
        const size_t index = ClassFor(size);
        if (FreeBlock* block = lists.head[index]) {
            lists.head[index] = block->next;
            // The next block handed out is read for its link then: freed
            // long ago, it is fetched ahead.
            if (block->next != nullptr)
                __builtin_prefetch(block->next, 1);
            const size_t bytes = lists.bytes.load(std::memory_order_relaxed) - block->usable;
            lists.bytes.store(bytes, std::memory_order_relaxed);
            // Two steps unused: one goes back, so that a thread that stops
            // freeing leaves the bound to others, and one that alternates
            // does not trade a step at every block.
            if (lists.budget - bytes >= 2 * kBudgetStep)
                HandBack(lists, kBudgetStep);
            return block;
        }
    }
    // The exact size: the block costs what it would without the caches.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void Give(void* block, size_t size) noexcept
{
    if (block == nullptr)
        return;
    if (BKIT_JSON_BLOCK_CACHE && size != 0 && size <= kLargestCached) {
        Lists& lists = tLists;
        const size_t usable = malloc_usable_size(block);
        if (!lists.closed && usable >= kSmallest) {
            const size_t bytes = lists.bytes.load(std::memory_order_relaxed) + usable;
            if (bytes <= lists.budget || TakeStep(lists)) {
                const size_t index = ClassHolding(usable);
                FreeBlock* freed = static_cast<FreeBlock*>(block);
                freed->next = lists.head[index];
                freed->usable = usable;
                lists.head[index] = freed;
                lists.bytes.store(bytes, std::memory_order_relaxed);
                return;
            }
        }
    }
    std::free(block);
}

void FreeThreadCache() noexcept
{
    if (BKIT_JSON_BLOCK_CACHE)
        FreeAll(tLists);
}

}  // namespace bkit::json_blocks
