// VJSONBlockCache.cpp - per-thread caches of container blocks.
#include "basekit/json/VJSONBlockCache.h"

#include <cstdint>
#include <cstdlib>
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

constexpr size_t kClasses = kLargestCached / kClassBytes;

struct FreeBlock {
    FreeBlock* next;
};

// Plain data, so that every access is a direct thread-local one: no guard.
struct Lists {
    FreeBlock* head[kClasses];
    size_t bytes;
    bool registered;
    bool closed;
};

constinit thread_local Lists tLists{};

void FreeAll(Lists& lists)
{
    for (FreeBlock*& head : lists.head) {
        while (head != nullptr) {
            FreeBlock* next = head->next;
            std::free(head);
            head = next;
        }
    }
    lists.bytes = 0;
}

// Frees the thread's blocks when it ends; from then on blocks go straight
// back to malloc.
struct Closer {
    bool armed = false;
    ~Closer()
    {
        FreeAll(tLists);
        tLists.closed = true;
    }
};

thread_local Closer tCloser;

size_t ClassOf(size_t size) { return (size - 1) / kClassBytes; }

}  // namespace

bool Enabled() { return BKIT_JSON_BLOCK_CACHE != 0; }

size_t CachedBytes() { return tLists.bytes; }

void* Take(size_t size)
{
    if (BKIT_JSON_BLOCK_CACHE && size != 0 && size <= kLargestCached) {
        Lists& lists = tLists;
        const size_t index = ClassOf(size);
        if (FreeBlock* block = lists.head[index]) {
            lists.head[index] = block->next;
            // The next block handed out is read for its link then: freed
            // long ago, it is fetched ahead.
            if (block->next != nullptr)
                __builtin_prefetch(block->next, 1);
            lists.bytes -= (index + 1) * kClassBytes;
            return block;
        }
        // A block of its class's full size, so that any size of the class
        // can reuse it.
        size = (index + 1) * kClassBytes;
    }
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
        const size_t index = ClassOf(size);
        const size_t classBytes = (index + 1) * kClassBytes;
        if (!lists.closed && lists.bytes + classBytes <= kMaxCachedBytes) {
            if (!lists.registered) {
                lists.registered = true;
                tCloser.armed = true;
            }
            FreeBlock* freed = static_cast<FreeBlock*>(block);
            freed->next = lists.head[index];
            lists.head[index] = freed;
            lists.bytes += classBytes;
            return;
        }
    }
    std::free(block);
}

}  // namespace bkit::json_blocks
