// VMemCppImpl.cpp - the toolbox's own allocator: regions, big blocks and pages
// of small blocks.
#include "basekit/runtime/VMemCppImpl.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "basekit/runtime/LeakCheckRoots.h"
#include "basekit/runtime/VMemStats.h"
#include "basekit/runtime/VSystem.h"

namespace bkit {

namespace {

// A memory allocator that carves regions from VSystem virtual memory. Each region's area after its
// header is cut from the front at a bump offset into big blocks. A block's BigHeader holds the
// region, the previous block's size for merging backwards, a size word (negated when free,
// positive with flags in its two low bits when used) and a tag. Freed big blocks go on free lists,
// one per KiB count up to 1 MiB plus a last list for the rest. Free neighbours merge, and a last
// block gives its room back to the bump offset. Small requests go to VMemThreadImpl, which takes
// pages as flagged big blocks and hands out fixed-size slots. The signed word eight bytes before
// any user pointer tells the two kinds apart.
constexpr size_t kRegionHeaderSize = 72;  // the 64-byte header and 8 bytes of alignment
constexpr size_t kAutoRegionMinimum = 20970432;
constexpr size_t kAutoRegionExtra = 1088;
constexpr int32_t kFlagCaller = 1;
constexpr int32_t kFlagPage = 2;
constexpr OsType kMemTag_Page = MakeOsType("page");

struct BigHeader {
    VMemImplAllocation* fRegion;
    uint32_t fPreviousSize;
    uint32_t fUnused;
    int32_t fSizeWord;
    OsType fTag;
};
static_assert(sizeof(BigHeader) == VMemCppImpl::kBigHeaderSize, "big block header size");

struct FreeLinks {
    char* fNext;
    char* fPrevious;
};

inline BigHeader* Big(char* header) { return reinterpret_cast<BigHeader*>(header); }
inline const BigHeader* Big(const char* header) { return reinterpret_cast<const BigHeader*>(header); }
inline FreeLinks* Links(char* header) { return reinterpret_cast<FreeLinks*>(header + sizeof(BigHeader)); }
inline size_t BigSize(const char* header)
{
    int32_t word = Big(header)->fSizeWord;
    // Masking ~3 strips the caller and page flags. Block sizes are multiples of 16, so those bits
    // never hold size.
    return word < 0 ? static_cast<size_t>(-static_cast<int64_t>(word)) : static_cast<size_t>(word & ~3);
}
// The free list of a big block of that size: its KiB count up to 1 MiB, the
// list of larger or unstepped blocks otherwise.
inline int32_t ListOf(size_t blockSize)
{
    if (blockSize <= 1024 * 1024 && blockSize % 1024 == 0)
        return static_cast<int32_t>(blockSize / 1024);
    return VMemCppImpl::kListCount - 1;
}
inline char* Area(VMemImplAllocation* region) { return reinterpret_cast<char*>(region) + kRegionHeaderSize; }

// The word before a user pointer: negative for a small block in use, positive
// for a big block in use.
inline int32_t& SmallWord(const void* block) { return *reinterpret_cast<int32_t*>(static_cast<char*>(const_cast<void*>(block)) - 8); }
inline OsType& SmallTag(const void* block) { return *reinterpret_cast<OsType*>(static_cast<char*>(const_cast<void*>(block)) - 4); }

inline VPageAllocationImpl* PageOf(const void* block)
{
    // Negating restores offset|flag. Clearing the low four bits drops the caller flag, so block
    // offsets must be multiples of 16; for example, -49 gives offset 48.
    uint32_t value = static_cast<uint32_t>(-static_cast<int64_t>(SmallWord(block)));
    return reinterpret_cast<VPageAllocationImpl*>(static_cast<char*>(const_cast<void*>(block)) - (value & ~15u));
}

}  // namespace

// --- size classes ---

size_t VMemCppImpl::GetExactStepFromSize(size_t size, int32_t* outList)
{
    // 0 means too large, and _MallocBig treats it as failure.
    if (size > kLargestRequest)
        return 0;
    size_t total = size + kBigHeaderSize;
    if (size < kLargestSteppedRequest) {
        // Requests below the stepped limit round up to whole KiB with the header included. For
        // example, size 1000 gives 1024 on list 1, and size 1001 gives 2048 on list 2.
        size_t block = (total + 1023) & ~size_t(1023);
        if (outList)
            *outList = static_cast<int32_t>(block / 1024);
        return block;
    }
    // 16-byte steps keep user pointers aligned as malloc's are.
    if (outList)
        *outList = kListCount - 1;
    return (total + 15) & ~size_t(15);
}

size_t VMemThreadImpl::GetStepFromSize(size_t size, int32_t* outClass, size_t* outStep)
{
    size_t step;
    size_t rounded;
    int32_t sizeClass;
    if (size <= 1024) {
        step = 16;
        // Size 0 rounds to 16 (class 1), size 20 to 32 (class 2), size 1025 to 1088 (class 66) and
        // size 4097 to 4352 (class 115).
        rounded = std::max<size_t>((size + 15) & ~size_t(15), 16);
        sizeClass = static_cast<int32_t>(rounded / 16);
    } else if (size <= 4096) {
        step = 64;
        rounded = (size + 63) & ~size_t(63);
        sizeClass = static_cast<int32_t>(65 + (rounded - 1024) / 64);
    } else {
        step = 256;
        rounded = (size + 255) & ~size_t(255);
        sizeClass = static_cast<int32_t>(114 + (rounded - 4096) / 256);
    }
    if (outClass)
        *outClass = sizeClass;
    if (outStep)
        *outStep = step;
    return rounded;
}

uint32_t VMemThreadImpl::GetPageSize(size_t blockSize)
{
    if (blockSize < 256)
        return 8168;
    if (blockSize < 1024)
        return 16360;
    if (blockSize < 4096)
        return 65512;
    return 131048;
}

// --- small blocks ---

void VMemThreadImpl::_Unlink(VPageAllocationImpl* page)
{
    if (page->fPrevious)
        page->fPrevious->fNext = page->fNext;
    else
        fPages[page->fClass] = page->fNext;
    if (page->fNext)
        page->fNext->fPrevious = page->fPrevious;
    page->fNext = page->fPrevious = nullptr;
}

void VMemThreadImpl::_PushFront(VPageAllocationImpl* page)
{
    page->fPrevious = nullptr;
    page->fNext = fPages[page->fClass];
    if (page->fNext)
        page->fNext->fPrevious = page;
    fPages[page->fClass] = page;
}

void* VMemThreadImpl::Malloc(size_t size, bool flag, OsType tag)
{
    int32_t sizeClass = 0;
    const size_t rounded = GetStepFromSize(size, &sizeClass, nullptr);
    // A size beyond the last class fails here instead of indexing fPages.
    if (sizeClass < 0 || sizeClass >= kClassCount)
        return nullptr;
    VPageAllocationImpl* page = fPages[sizeClass];
    // With no page of this class that has room, a new one is taken from the big allocator, flagged
    // as a page and tagged "page".
    if (!page) {
        const uint32_t pageSize = GetPageSize(rounded);
        void* memory = fImpl->_MallocBig(pageSize, true, false, kMemTag_Page);
        if (!memory)
            return nullptr;
        page = static_cast<VPageAllocationImpl*>(memory);
        // Zeroing leaves the free list empty and the used count at 0.
        std::memset(page, 0, sizeof(*page));
        page->fOwner = this;
        page->fPageSize = pageSize;
        page->fBumpOffset = sizeof(VPageAllocationImpl);
        page->fBlockSize = static_cast<uint16_t>(rounded);
        page->fCapacity = static_cast<uint16_t>((pageSize - sizeof(VPageAllocationImpl)) / rounded);
        page->fClass = static_cast<uint16_t>(sizeClass);
        _PushFront(page);
    }

    char* block;
    // Freed slots are reused before untouched room. A freed slot's link to the next one is stored
    // in its first word.
    if (page->fFreeList) {
        block = static_cast<char*>(page->fFreeList);
        page->fFreeList = *reinterpret_cast<void**>(block);
    } else {
        // The pointer skips the slot's small header, which holds the offset word and the tag.
        block = reinterpret_cast<char*>(page) + page->fBumpOffset + VMemCppImpl::kSmallHeaderSize;
        page->fBumpOffset += static_cast<uint32_t>(rounded);
    }
    ++page->fUsed;
    // Because full pages leave the list, fPages[class] is either null or a page with room.
    if (page->fUsed == page->fCapacity)
        _Unlink(page);  // full pages leave their list
    const uint32_t offset = static_cast<uint32_t>(block - reinterpret_cast<char*>(page));
    // The offset is negated with the caller flag in bit 0, so the word reads as negative, meaning
    // small and in use.
    SmallWord(block) = -static_cast<int32_t>(offset | (flag ? 1u : 0u));
    SmallTag(block) = tag;
    return block;
}

void VMemThreadImpl::Free(void* block)
{
    VPageAllocationImpl* page = PageOf(block);
    // Whether the page was full decides whether it is on its class list.
    const bool wasFull = page->fUsed == page->fCapacity;
    // A zero word no longer reads as a small block in use, which GetStats and CheckPtr rely on.
    SmallWord(block) = 0;
    SmallTag(block) = 0;
    *static_cast<void**>(block) = page->fFreeList;
    page->fFreeList = block;
    --page->fUsed;
    // An empty page goes back to the big allocator. It is unlinked first only if it was on a list,
    // since a full page was already off it.
    if (page->fUsed == 0) {
        if (!wasFull)
            _Unlink(page);
        fImpl->_FreeBig(reinterpret_cast<char*>(page) - VMemCppImpl::kBigHeaderSize);
    } else if (wasFull) {
        // A page that was full has room again, so it rejoins its list.
        _PushFront(page);
    }
}

// --- implementation ---

VMemCppImpl::VMemCppImpl(int32_t number) : fNumber(number), fThreadImpl(this) {}

VMemCppImpl::~VMemCppImpl()
{
    // Regions are freed whole without walking their blocks, so every block of this implementation
    // becomes invalid.
    while (fRegions) {
        VMemImplAllocation* region = fRegions;
        fRegions = region->fNext;
        UnregisterLeakCheckRoot(region, region->fRegionSize);
        VSystem::VirtualFree(region, region->fRegionSize, region->fPhysical);
    }
}

bool VMemCppImpl::AddAllocation(size_t size, const void* address, unsigned char physical)
{
    // A size below kMinRegionSize is refused before any memory is asked for.
    if (size < kMinRegionSize)
        return false;
    bool isPhysical = false;
    // A physical request may get ordinary memory. isPhysical records what was actually got, so
    // VirtualFree later receives the same kind.
    void* region = physical ? VSystem::VirtualAllocPhysicalMemory(size, address, &isPhysical)
                            : VSystem::VirtualAlloc(size, address);
    if (!region)
        return false;
    if (!AddAlreadyAllocatedMem(region, size, isPhysical)) {
        VSystem::VirtualFree(region, size, isPhysical);
        return false;
    }
    return true;
}

bool VMemCppImpl::AddAlreadyAllocatedMem(void* address, size_t size, bool physical)
{
    if (!address || size < kMinRegionSize)
        return false;
    auto* region = static_cast<VMemImplAllocation*>(address);
    // Zeroing the header starts the region with bump offset 0 and last block size 0.
    std::memset(region, 0, sizeof(*region));
    region->fOwner = this;
    region->fUsableSize = size - kRegionHeaderSize;
    region->fPhysical = physical;
    region->fRegionSize = size;
    // New regions go to the front, which is why _MallocBig cuts from fRegions right after adding
    // one.
    region->fNext = fRegions;
    if (fRegions)
        fRegions->fPrevious = region;
    fRegions = region;
    fTotal += size;
    // Blocks of this allocator hold pointers to blocks of the system's.
    RegisterLeakCheckRoot(region, size);
    return true;
}

int32_t VMemCppImpl::CountAllocations()
{
    int32_t count = 0;
    for (VMemImplAllocation* region = fRegions; region; region = region->fNext)
        ++count;
    return count;
}

void VMemCppImpl::_ReleaseRegion(VMemImplAllocation* region)
{
    if (region->fPrevious)
        region->fPrevious->fNext = region->fNext;
    else
        fRegions = region->fNext;
    if (region->fNext)
        region->fNext->fPrevious = region->fPrevious;
    // This is called only for a region with bump offset 0, so no free-list entry lies inside it.
    fTotal -= region->fRegionSize;
    UnregisterLeakCheckRoot(region, region->fRegionSize);
    VSystem::VirtualFree(region, region->fRegionSize, region->fPhysical);
}

char* VMemCppImpl::_CutAtEnd(VMemImplAllocation* region, size_t blockSize)
{
    char* header = Area(region) + region->fBumpOffset;
    Big(header)->fRegion = region;
    // The new block records the former last block as its predecessor. The first block of an area
    // records 0, which _FreeBig reads as having no predecessor. The caller sets the size word.
    Big(header)->fPreviousSize = region->fLastBlockSize;
    region->fBumpOffset += blockSize;
    region->fLastBlockSize = static_cast<uint32_t>(blockSize);
    return header;
}

void VMemCppImpl::_PushFree(char* header, size_t blockSize)
{
    const int32_t list = ListOf(blockSize);
    // A negated size marks the block free. Its links sit just after the header, in what was user
    // space.
    Big(header)->fSizeWord = -static_cast<int32_t>(blockSize);
    Big(header)->fTag = 0;
    Links(header)->fPrevious = nullptr;
    Links(header)->fNext = fFreeLists[list];
    if (fFreeLists[list])
        Links(fFreeLists[list])->fPrevious = header;
    fFreeLists[list] = header;
}

void VMemCppImpl::_UnlinkFree(char* header, size_t blockSize)
{
    // The size must be the one the block was pushed with, or the wrong list head would be changed.
    const int32_t list = ListOf(blockSize);
    FreeLinks* links = Links(header);
    if (links->fPrevious)
        Links(links->fPrevious)->fNext = links->fNext;
    else
        fFreeLists[list] = links->fNext;
    if (links->fNext)
        Links(links->fNext)->fPrevious = links->fPrevious;
}

void VMemCppImpl::_Split(char* header, size_t blockSize, size_t keep)
{
    // The front part is kept and the rest becomes a free block. For example, keeping 3072 of 8192
    // leaves 5120 on list 5.
    const size_t rest = blockSize - keep;
    char* remainder = header + keep;
    VMemImplAllocation* region = Big(header)->fRegion;
    Big(remainder)->fRegion = region;
    Big(remainder)->fPreviousSize = static_cast<uint32_t>(keep);
    char* following = header + blockSize;
    // The block after the remainder learns its new predecessor size. If the remainder is the
    // area's last block, the region records its size instead.
    if (following < Area(region) + region->fBumpOffset)
        Big(following)->fPreviousSize = static_cast<uint32_t>(rest);
    else
        region->fLastBlockSize = static_cast<uint32_t>(rest);
    _PushFree(remainder, rest);
}

char* VMemCppImpl::_SearchLarge(size_t wanted, bool bestFit) const
{
    char* best = nullptr;
    for (char* header = fFreeLists[kListCount - 1]; header; header = Links(header)->fNext) {
        size_t size = BigSize(header);
        if (size < wanted)
            continue;
        // A first fit returns at once. A best fit returns early on an exact size and otherwise
        // keeps the smallest fit.
        if (!bestFit || size == wanted)
            return header;
        if (!best || size < BigSize(best))
            best = header;
    }
    return best;
}

char* VMemCppImpl::_TakeFromLists(int32_t list, size_t blockSize)
{
    // A stepped list holds only blocks of exactly its size, so its head fits as it is.
    if (list < kListCount - 1)
        return fFreeLists[list];
    return _SearchLarge(blockSize, true);
}

void* VMemCppImpl::_MallocBig(size_t size, bool pageMarker, bool flag, OsType tag)
{
    int32_t list = 0;
    // The search order is: the exact-size list, the untouched room of each region, larger free
    // blocks from the largest list downwards (first fit on the last list), and then, with auto
    // allocation, a new region.
    const size_t blockSize = GetExactStepFromSize(size, &list);
    if (blockSize == 0)
        return nullptr;

    char* header = _TakeFromLists(list, blockSize);
    bool fromList = header != nullptr;
    if (!header) {
        for (VMemImplAllocation* region = fRegions; region && !header; region = region->fNext) {
            if (region->fUsableSize - region->fBumpOffset >= blockSize)
                header = _CutAtEnd(region, blockSize);
        }
    }
    if (!header) {
        // A larger free block, searching down from the largest list.
        for (int32_t higher = kListCount - 1; higher > list && !header; --higher)
            header = higher == kListCount - 1 ? _SearchLarge(blockSize, false) : fFreeLists[higher];
        fromList = header != nullptr;  // nothing was cut above, or we would not be here
    }
    size_t used = blockSize;
    if (fromList) {
        const size_t available = BigSize(header);
        _UnlinkFree(header, available);
        // The rest is split off only when it is at least kSmallLimit. Otherwise the whole block is
        // used and counted.
        if (available - blockSize >= kSmallLimit)
            _Split(header, available, blockSize);
        else
            used = available;  // the slack stays with the block
    }
    if (!header && fAutoAllocation) {
        // The new region holds the block, or kAutoRegionMinimum if that is larger, plus
        // kAutoRegionExtra.
        size_t regionSize = std::max(blockSize, kAutoRegionMinimum) + kAutoRegionExtra;
        if (AddAllocation(regionSize, nullptr, false))
            header = _CutAtEnd(fRegions, blockSize);
    }
    if (!header)
        return nullptr;

    // A positive size word marks the block in use. The caller flag is bit 0 and the page flag is
    // bit 1.
    Big(header)->fSizeWord = static_cast<int32_t>(used) | (flag ? kFlagCaller : 0) | (pageMarker ? kFlagPage : 0);
    Big(header)->fTag = tag;
    // fUsed counts whole block sizes, headers and kept slack included.
    fUsed += used;
    return header + kBigHeaderSize;
}

void VMemCppImpl::_FreeBig(char* header)
{
    VMemImplAllocation* region = Big(header)->fRegion;
    size_t size = BigSize(header);
    fUsed -= size;
    char* area = Area(region);

    // A predecessor size of 0 means the block is first in its area and has nothing before it to
    // merge with.
    if (Big(header)->fPreviousSize != 0) {
        char* previous = header - Big(header)->fPreviousSize;
        if (Big(previous)->fSizeWord < 0) {
            size_t previousSize = BigSize(previous);
            // A merge happens only if the sum still fits the positive range of the int32 size
            // word.
            if (previousSize + size <= static_cast<size_t>(INT32_MAX)) {
                _UnlinkFree(previous, previousSize);
                header = previous;
                size += previousSize;
            }
        }
    }
    char* end = area + region->fBumpOffset;
    char* following = header + size;
    if (following < end && Big(following)->fSizeWord < 0) {
        size_t followingSize = BigSize(following);
        if (size + followingSize <= static_cast<size_t>(INT32_MAX)) {
            _UnlinkFree(following, followingSize);
            size += followingSize;
            following = header + size;
        }
    }
    // Nothing used follows, so the bump offset moves back to this block and its predecessor
    // becomes the last block.
    if (following >= end) {
        // The last block gives its room back to the region.
        region->fBumpOffset = static_cast<size_t>(header - area);
        region->fLastBlockSize = Big(header)->fPreviousSize;
        // An emptied region is given back only when auto allocation is on.
        if (region->fBumpOffset == 0 && fAutoAllocation)
            _ReleaseRegion(region);
        return;
    }
    // The following block's back link must match the merged size for later merges and for Check.
    Big(following)->fPreviousSize = static_cast<uint32_t>(size);
    _PushFree(header, size);
}

VMemCppImpl* VMemCppImpl::_OwnerOf(const void* block) const
{
    // A small block names its page's thread implementation and a big block names its region. This
    // lets Free hand a block from another implementation to that implementation.
    if (SmallWord(block) < 0)
        return PageOf(block)->fOwner->GetImpl();
    const char* header = static_cast<const char*>(block) - kBigHeaderSize;
    return Big(header)->fRegion->fOwner;
}

void* VMemCppImpl::Malloc(size_t size, unsigned char bigOnly, unsigned char flag, OsType tag)
{
    if (!bigOnly && size < kSmallLimit)
        return fThreadImpl.Malloc(size + kSmallHeaderSize, flag != 0, tag);
    return _MallocBig(size, false, flag != 0, tag);
}

void VMemCppImpl::Free(void* block)
{
    if (!block)
        return;
    VMemCppImpl* owner = _OwnerOf(block);
    if (owner != this) {
        owner->Free(block);
        return;
    }
    if (SmallWord(block) < 0)
        fThreadImpl.Free(block);
    else
        _FreeBig(static_cast<char*>(block) - kBigHeaderSize);
}

void* VMemCppImpl::Realloc(void* block, size_t size)
{
    if (!block)
        return Malloc(size, 0, 0, 0);
    // The tag carries over to the new block. The data always moves, even when shrinking, and on
    // failure the old block is left as it was.
    OsType tag = SmallWord(block) < 0 ? SmallTag(block) : Big(static_cast<char*>(block) - kBigHeaderSize)->fTag;
    void* grown = Malloc(size, 0, 0, tag);
    if (!grown)
        return nullptr;
    // The copy is the smaller of the old usable size and the new size.
    std::memcpy(grown, block, std::min(GetPtrSize(block), size));
    Free(block);
    return grown;
}

size_t VMemCppImpl::GetPtrSize(const void* block)
{
    if (!block)
        return 0;
    if (SmallWord(block) < 0)
        return PageOf(block)->fBlockSize - kSmallHeaderSize;
    // Any slack kept with the block counts in its size.
    return BigSize(static_cast<const char*>(block) - kBigHeaderSize) - kBigHeaderSize;
}

int32_t VMemCppImpl::GetAllocationBlockNumber(const void* block)
{
    return block ? _OwnerOf(block)->fNumber : 0;
}

VMemImplAllocation* VMemCppImpl::_RegionOf(const void* block) const
{
    const char* pointer = static_cast<const char*>(block);
    for (VMemImplAllocation* region = fRegions; region; region = region->fNext) {
        const char* area = Area(region);
        // Only the cut part of an area, up to the bump offset, counts as inside the region.
        if (pointer >= area && pointer < area + region->fBumpOffset)
            return region;
    }
    return nullptr;
}

bool VMemCppImpl::CheckPtr(const void* block)
{
    if (!block)
        return false;
    const char* pointer = static_cast<const char*>(block);
    if (VMemImplAllocation* region = _RegionOf(block)) {
        // Only the block chain is trusted: the words around a freed or interior
        // pointer are free-list links or user data, not a header.
        const char* header = Area(region);
        size_t size = BigSize(header);
        // The walk follows block sizes from the area's start until it reaches the block that holds
        // the pointer.
        while (size != 0 && header + size <= pointer) {
            header += size;
            size = BigSize(header);
        }
        const int32_t word = Big(header)->fSizeWord;
        // A zero size, or a pointer into a free block, is rejected.
        if (size == 0 || word <= 0)
            return false;
        if (!(word & kFlagPage))
            return pointer == header + kBigHeaderSize;
        auto* page = reinterpret_cast<const VPageAllocationImpl*>(header + kBigHeaderSize);
        const char* first = reinterpret_cast<const char*>(page) + sizeof(VPageAllocationImpl) + kSmallHeaderSize;
        const char* last = reinterpret_cast<const char*>(page) + page->fBumpOffset;
        // A page accepts only the start of a handed-out slot that is marked in use and belongs to
        // this implementation. With 32-byte slots, for example, first+64 passes and first+40 does
        // not.
        return page->fOwner == &fThreadImpl && pointer >= first && pointer - kSmallHeaderSize < last &&
               (pointer - first) % page->fBlockSize == 0 && SmallWord(block) < 0;
    }
    // Another implementation's block is checked by its owner.
    if (fManager) {
        // The block is passed on to the one implementation whose region contains it.
        for (int32_t i = 0; i < fManager->GetImplCount(); ++i) {
            XMemCppImpl* other = fManager->GetImpl(i);
            if (other && other != this && static_cast<VMemCppImpl*>(other)->_RegionOf(block))
                return other->CheckPtr(block);
        }
    }
    return false;
}

bool VMemCppImpl::Check()
{
    for (VMemImplAllocation* region = fRegions; region; region = region->fNext) {
        char* area = Area(region);
        char* end = area + region->fBumpOffset;
        uint32_t previous = 0;
        for (char* header = area; header < end;) {
            size_t size = BigSize(header);
            // Each block must have a nonzero size, point back at its region and record its
            // predecessor's size.
            if (size == 0 || Big(header)->fRegion != region || Big(header)->fPreviousSize != previous)
                return false;
            previous = static_cast<uint32_t>(size);
            header += size;
            // The chain must end exactly at the bump offset, and its last size must match
            // fLastBlockSize; an empty area needs 0.
            if (header > end)
                return false;
        }
        if (previous != region->fLastBlockSize)
            return false;
    }
    return true;
}

void VMemCppImpl::GetMemUsageInfo(size_t& used, size_t& free)
{
    used = fUsed;
    // fTotal counts whole regions, headers included, and the result is clamped at 0.
    free = fTotal >= fUsed ? fTotal - fUsed : 0;
}

void VMemCppImpl::GetStats(VMemStats& stats, int16_t)
{
    for (VMemImplAllocation* region = fRegions; region; region = region->fNext) {
        char* area = Area(region);
        char* end = area + region->fBumpOffset;
        // Room past the bump offset counts as free and as a candidate for the biggest free block.
        const size_t tail = region->fUsableSize - region->fBumpOffset;
        stats.fFreeMem += tail;
        stats.fBiggestFreeBlock = std::max(stats.fBiggestFreeBlock, tail);
        for (char* header = area; header < end; header += BigSize(header)) {
            const size_t size = BigSize(header);
            ++stats.fNbBigBlocks;
            if (Big(header)->fSizeWord < 0) {
                ++stats.fNbFreeBigBlocks;
                stats.fFreeMem += size;
                stats.fBiggestFreeBlock = std::max(stats.fBiggestFreeBlock, size);
                continue;
            }
            ++stats.fNbUsedBigBlocks;
            // A page's own big block adds no used bytes; its small slots are counted below
            // instead.
            if (!(Big(header)->fSizeWord & kFlagPage)) {
                stats.fUsedMem += size;
                stats.fBiggestBlock = std::max(stats.fBiggestBlock, size);
                stats.AddTag(Big(header)->fTag, size);
                stats.fOtherBigBlocks[size] += 1;
                continue;
            }
            auto* page = reinterpret_cast<VPageAllocationImpl*>(header + kBigHeaderSize);
            ++stats.fNbPages;
            auto& pages = stats.fPages[page->fBlockSize];
            // Full pages are counted in first and pages with room in second.
            if (page->fUsed == page->fCapacity)
                ++pages.first;
            else
                ++pages.second;
            char* first = reinterpret_cast<char*>(page) + sizeof(VPageAllocationImpl) + kSmallHeaderSize;
            char* last = reinterpret_cast<char*>(page) + page->fBumpOffset;
            auto& blocks = stats.fSmallBlocks[page->fBlockSize];
            // Only slots up to the bump offset have ever been handed out; a non-negative word
            // marks a free slot.
            for (char* block = first; block - kSmallHeaderSize < last; block += page->fBlockSize) {
                ++stats.fNbSmallBlocks;
                if (SmallWord(block) < 0) {
                    ++stats.fNbUsedSmallBlocks;
                    ++blocks.first;
                    stats.fUsedMem += page->fBlockSize;
                    stats.AddTag(SmallTag(block), page->fBlockSize);
                } else {
                    ++stats.fNbFreeSmallBlocks;
                    ++blocks.second;
                    stats.fFreeMem += page->fBlockSize;
                }
            }
            // Room of the page never handed out is free too.
            stats.fFreeMem += page->fPageSize - page->fBumpOffset;
        }
    }
}

}  // namespace bkit
