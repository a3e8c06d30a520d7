// VMemoryMgr.cpp - the process-wide memory manager.
//
// This file implements VCppMemMgr, the system allocator VMemCppImpl_stdlib,
// VMemory, VMemoryHog, and the program's start-up and end of the global
// manager: initializer, finalizer and the static object that calls the first
// and registers the second before every other static initialiser.
#include "basekit/runtime/VMemoryMgr.h"

#include <malloc.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "basekit/platform/BundleInfo.h"
#include "basekit/process/VProcess.h"
#include "basekit/runtime/LeakCheckRoots.h"
#include "basekit/runtime/VCriticalSection.h"
#include "basekit/runtime/VMemCppImpl.h"
#include "basekit/runtime/VSyncEvent.h"
#include "basekit/runtime/VSystem.h"
#include "basekit/runtime/VTask.h"

namespace bkit {

// Stays null until initializer runs, and again after finalizer. VMemory then falls back to the C
// library.
VCppMemMgr* VObject::sCppMemMgr = nullptr;
VCppMemMgr* VObject::sAlternateCppMemMgr = nullptr;

namespace {

// _Init installs the own allocator only if the factory yields exactly this many implementations.
// _OwnMalloc cycles over them and AddVirtualAllocation divides regions among them.
constexpr int32_t kOwnImplCount = 4;
// AddVirtualAllocation ignores requests smaller than this, reporting success without reserving
// anything.
constexpr size_t kMinVirtualAllocation = 0xA00000;  // 10 MiB

XMemCppImpl* MakeOwnImpl(int32_t number)
{
    // The nothrow form returns null on exhaustion instead of throwing, and a null result ends the
    // loop in _Init that fills fImpls.
    return new (std::nothrow) VMemCppImpl(number);
}

// Read only when a VCppMemMgr is constructed, so replacing it through SetOwnImplFactory affects
// managers built afterwards, not the one initializer already made.
VCppMemMgr::OwnImplFactory sOwnImplFactory = &MakeOwnImpl;

// Runs before every static object of default priority. finalizer, registered
// here with atexit, therefore runs after the destructors of all of them.
struct MemoryManagerStartUp {
    MemoryManagerStartUp()
    {
        initializer();
        std::atexit(finalizer);
    }
};

// Priority 101 is the earliest that user code may request with init_priority.
MemoryManagerStartUp sMemoryManagerStartUp __attribute__((init_priority(101)));

}  // namespace

// Creates the manager only if none exists yet, so a manager installed before this runs is kept.
void initializer()
{
    if (!VObject::sCppMemMgr)
        VObject::sCppMemMgr = new VCppMemMgr(eAllocatorKind_FromBundle);
}

void finalizer()
{
    // Everything is detached before the delete, so VMemory calls made while the manager tears
    // down, or after, go to the C library instead of to a half-destroyed manager.
    VProcess::sInstance = nullptr;
    VCppMemMgr* manager = VObject::sCppMemMgr;
    VObject::sCppMemMgr = nullptr;
    VObject::sAlternateCppMemMgr = nullptr;
    delete manager;
}

// --- VMemCppImpl_stdlib ---

void* VMemCppImpl_stdlib::Malloc(size_t size, unsigned char, unsigned char, OsType)
{
    // The remaining parameters are ignored; the C library has no use for them.
    return std::malloc(size);
}

void VMemCppImpl_stdlib::Free(void* block)
{
    std::free(block);
}

void* VMemCppImpl_stdlib::Realloc(void* block, size_t size)
{
    return std::realloc(block, size);
}

size_t VMemCppImpl_stdlib::GetPtrSize(const void* block)
{
    // A null block reports zero instead of reaching malloc_usable_size. A live block may report
    // more than was requested.
    return block ? ::malloc_usable_size(const_cast<void*>(block)) : 0;
}

// --- VMemoryHog ---

VMemoryHog::VMemoryHog(int32_t taskID) : fCriticalSection(new VCriticalSection), fTaskID(taskID) {}

// The lock created by the constructor belongs to the hog. The task id captured at construction is
// the one RegisterMemHog reads from VTask.
VMemoryHog::~VMemoryHog()
{
    delete fCriticalSection;
}

// --- VCppMemMgr: life ---

VCppMemMgr::VCppMemMgr(EAllocatorKind kind)
{
    _Init(kind, false, false);
}

VCppMemMgr::VCppMemMgr(EAllocatorKind kind, bool flag1, bool flag2)
{
    _Init(kind, flag1, flag2);
}

// Teardown order: implementations, system implementation, any purge event still held, registered
// hogs, and last the lock that guarded the hog list.
VCppMemMgr::~VCppMemMgr()
{
    for (XMemCppImpl* impl : fImpls)
        delete impl;
    fImpls.clear();
    delete fStdlibImpl;
    fStdlibImpl = nullptr;
    if (fPurgeEvent)
        fPurgeEvent->Release();
    for (VMemoryHog* hog : fHogs)
        delete hog;
    delete fHogsLock;
}

// The manager lives in its own virtual region, not in any heap it manages. The first 8 bytes hold
// the region's total size so that operator delete can free it. For example, a 200-byte object
// takes a 208-byte region and the pointer returned is region + 8. The function returns null
// instead of throwing on failure.
void* VCppMemMgr::operator new(size_t size) noexcept
{
    static_assert(alignof(VCppMemMgr) <= 8, "the manager lies 8 bytes into its region");
    size_t total = size + 8;
    void* region = VSystem::VirtualAlloc(total, nullptr);
    if (!region)
        return nullptr;
    *static_cast<uint64_t*>(region) = total;
    // The blocks only the manager points to: its locks, its allocators.
    RegisterLeakCheckRoot(region, total);
    return static_cast<char*>(region) + 8;
}

void VCppMemMgr::operator delete(void* object)
{
    if (!object)
        return;
    // Steps back over the size header written by operator new to recover both the region and its
    // length.
    void* region = static_cast<char*>(object) - 8;
    size_t total = static_cast<size_t>(*static_cast<uint64_t*>(region));
    UnregisterLeakCheckRoot(region, total);
    VSystem::VirtualFree(region, total, false);
}

// Returns the previous factory so a caller can restore it. A null factory makes an own-allocator
// request fall back to the system allocator.
VCppMemMgr::OwnImplFactory VCppMemMgr::SetOwnImplFactory(OwnImplFactory factory)
{
    OwnImplFactory previous = sOwnImplFactory;
    sOwnImplFactory = factory;
    return previous;
}

void VCppMemMgr::_Init(EAllocatorKind kind, bool flag1, bool flag2)
{
    fFlag1 = flag1;
    fFlag2 = flag2;
    fHogsLock = new VCriticalSection;

    bool own = false;
    bool system = false;
    bool chosenByBundle = false;
    switch (kind) {
        case eAllocatorKind_FromBundle: {
            std::string value;
            // A missing key fails the lookup, so any value other than "bkit" (compared without
            // regard to case) selects the system allocator.
            own = platform::BundleInfo::GetMainBundleInfoString("MemoryAllocator", value) &&
                  ::strcasecmp(value.c_str(), "bkit") == 0;
            system = !own;
            chosenByBundle = own;
            break;
        }
        case eAllocatorKind_System:
            system = true;
            break;
        case eAllocatorKind_Own:
            own = true;
            break;
        default:
            // Unknown kinds install no implementation: every request fails.
            break;
    }

    if (own) {
        // Without an own allocator in the build, the system one keeps the
        // program working rather than failing every allocation.
        if (sOwnImplFactory) {
            for (int32_t i = 0; i < kOwnImplCount; ++i) {
                XMemCppImpl* impl = sOwnImplFactory(i);
                if (!impl)
                    break;
                fImpls.push_back(impl);
            }
        }
        // A partial set, for instance 2 of 4 implementations, counts as failure: those created are
        // deleted and the system allocator takes over.
        if (static_cast<int32_t>(fImpls.size()) == kOwnImplCount) {
            for (XMemCppImpl* impl : fImpls)
                impl->Init(this);
            fImplCount = kOwnImplCount;
            fCurrentImpl = 0;
            fPurgingImpl = -1;
            // With eAllocatorKind_Own, fMaxBlockSize stays 0, so every nonzero request fails in
            // _OwnMalloc until AddVirtualAllocation raises the limit.
            fMaxBlockSize = 0;
            fPurgeEvent = nullptr;
            if (chosenByBundle) {
                // A program whose bundle asks for the own allocator is given
                // no memory by anyone: its allocators take regions from the
                // system as they need them, or the program's very first string
                // would fail.
                for (XMemCppImpl* impl : fImpls)
                    impl->SetAutoAllocationState(true);
                fMaxBlockSize = VMemCppImpl::kLargestRequest;
            }
        } else {
            for (XMemCppImpl* impl : fImpls)
                delete impl;
            fImpls.clear();
            system = true;
        }
    }

    if (system) {
        // With the system allocator, allocations go straight to the C library. This object is
        // consulted only for the totals in GetAllocatedMem, GetMemUsageInfo and
        // CountVirtualAllocations.
        fStdlibImpl = new VMemCppImpl_stdlib;
        fUseSystemAllocator = true;
    }
}

// --- VCppMemMgr: allocation ---

void* VCppMemMgr::Malloc(size_t size, bool flag, OsType tag, int32_t preferredImpl)
{
    if (fUseSystemAllocator)
        return std::malloc(size);
    return _OwnMalloc(size, flag, tag, preferredImpl);
}

void* VCppMemMgr::Calloc(int32_t count, size_t size, OsType tag)
{
    // A negative count returns null. So does a count × size product that overflows size_t, instead
    // of a short block.
    if (count < 0)
        return nullptr;
    size_t total = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(count), size, &total))
        return nullptr;
    void* block = Malloc(total, false, tag, -1);
    if (block)
        std::memset(block, 0, total);
    return block;
}

void* VCppMemMgr::Realloc(void* block, size_t size)
{
    if (!block)
        return Malloc(size, false, 0, -1);
    if (size == 0) {
        Free(block);
        return nullptr;
    }
    // The block always moves, even when shrinking. The copy takes the smaller of the old usable
    // size and the new size, so growing from 16 to 64 bytes copies 16 (or more, if the old block's
    // usable size was larger).
    void* newBlock = Malloc(size, false, kMemTag_Grow, -1);
    if (!newBlock)
        return nullptr;
    size_t oldSize = GetPtrSize(block);
    std::memcpy(newBlock, block, oldSize < size ? oldSize : size);
    Free(block);
    return newBlock;
}

void VCppMemMgr::Free(void* block)
{
    // Null falls through to std::free, which accepts it.
    if (fUseSystemAllocator) {
        std::free(block);
        return;
    }
    if (!block)
        return;
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    // Every own block is returned through the first implementation, whichever one allocated it.
    if (!fImpls.empty())
        fImpls[0]->Free(block);
}

size_t VCppMemMgr::GetPtrSize(const void* block)
{
    if (!block)
        return 0;
    if (fUseSystemAllocator)
        return ::malloc_usable_size(const_cast<void*>(block));
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    return fImpls.empty() ? 0 : fImpls[0]->GetPtrSize(block);
}

bool VCppMemMgr::CheckPtr(const void* block)
{
    // Under the system allocator, no check is possible, so every pointer, null included, is
    // accepted.
    if (fUseSystemAllocator)
        return true;
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    return !fImpls.empty() && fImpls[0]->CheckPtr(block);
}

void* VCppMemMgr::_TryImpl(int32_t impl, size_t size, bool flag, OsType tag)
{
    // The first byte argument is always 0 here; the bool maps to 0 or 1.
    return fImpls[static_cast<size_t>(impl)]->Malloc(size, 0, flag ? 1 : 0, tag);
}

// Returns null without trying anything when no own implementation is installed or the request
// exceeds fMaxBlockSize. Example with 4 implementations, fCurrentImpl 2 and preferredImpl 1: round
// 0 tries 1, then 2, 3 and 0. It then purges 2, advances to 3, and tries 3, 0, 1 and 2. Later
// rounds purge 3, 0 and 1 in turn, and the call gives up when the current index is back at 2.
void* VCppMemMgr::_OwnMalloc(size_t size, bool flag, OsType tag, int32_t preferredImpl)
{
    std::unique_lock<std::recursive_mutex> lock(fMutex);
    if (fImplCount <= 0 || size > fMaxBlockSize)
        return nullptr;

    // The walk ends once the current index has come round to where this call
    // began, or after as many purges or waits as there are implementations:
    // either way every implementation has been purged once meanwhile.
    const int32_t start = fCurrentImpl;
    bool firstPurge = true;
    for (int32_t round = 0; round < fImplCount; ++round) {
        // The preferred implementation is tried first, but only in the first round, and never
        // while it is being purged.
        if (preferredImpl >= 0 && preferredImpl < fImplCount && preferredImpl != fPurgingImpl) {
            if (void* block = _TryImpl(preferredImpl, size, flag, tag))
                return block;
        }
        int32_t i = fCurrentImpl;
        do {
            if (i != preferredImpl && i != fPurgingImpl) {
                if (void* block = _TryImpl(i, size, flag, tag))
                    return block;
            }
            i = (i + 1) % fImplCount;
        } while (i != fCurrentImpl);

        if (fPurgingImpl == -1) {
            // The purge drops the mutex while the handler runs, so other threads may allocate from
            // the remaining implementations meanwhile.
            _RunPurge(lock, fCurrentImpl, size, firstPurge);
            firstPurge = false;
            fCurrentImpl = (fCurrentImpl + 1) % fImplCount;
            i = fCurrentImpl;
            do {
                if (i != fPurgingImpl) {
                    if (void* block = _TryImpl(i, size, flag, tag))
                        return block;
                }
                i = (i + 1) % fImplCount;
            } while (i != fCurrentImpl);
        } else if (fPurgingThread == std::this_thread::get_id()) {
            // The purge handler itself ran dry: waiting would wait for itself.
            return nullptr;
        } else {
            _WaitForPurge(lock);
        }

        if (fCurrentImpl == start)
            return nullptr;
        // Only the first round honours the preference; later rounds walk from the advanced current
        // index alone.
        preferredImpl = -1;
    }
    return nullptr;
}

void VCppMemMgr::_WaitForPurge(std::unique_lock<std::recursive_mutex>& lock)
{
    // With no event there is no purge in progress to wait for.
    VSyncEvent* event = fPurgeEvent;
    if (!event)
        return;
    // The reference keeps the event alive after _RunPurge releases its own. The mutex is dropped
    // before waiting so the purging thread can relock it and set the event.
    event->Retain();
    lock.unlock();
    event->Lock();
    event->Release();
    lock.lock();
}

void VCppMemMgr::_RunPurge(std::unique_lock<std::recursive_mutex>& lock, int32_t impl, size_t size, bool firstAttempt)
{
    // While these fields are set, _OwnMalloc skips implementation impl, other threads wait on the
    // event, and the purging thread itself is recognised, so it fails instead of waiting on
    // itself.
    fPurgeEvent = new VSyncEvent;
    fPurgingImpl = impl;
    fPurgingThread = std::this_thread::get_id();
    // Copied under the mutex, so a concurrent SetPurgeHandlerProc cannot change the handler
    // between the check and the call.
    PurgeHandlerProc handler = fPurgeHandler;

    // The handler runs unlocked so it can free memory through this manager, and other threads can
    // proceed. Without a handler, the purge only cycles the state and wakes waiters.
    lock.unlock();
    if (handler)
        handler(impl, size, firstAttempt);
    lock.lock();

    VSyncEvent* event = fPurgeEvent;
    fPurgeEvent = nullptr;
    fPurgingImpl = -1;
    fPurgingThread = std::thread::id();
    // Setting the event wakes every thread blocked in _WaitForPurge. This release drops the
    // reference taken at creation; waiters hold their own.
    event->Set();
    event->Release();
}

void VCppMemMgr::PurgeMem(int32_t impl)
{
    if (fUseSystemAllocator)
        return;
    std::unique_lock<std::recursive_mutex> lock(fMutex);
    // Waits until no other thread is purging. A call made from inside the running purge handler
    // returns at once instead of nesting a purge.
    while (fPurgingImpl != -1) {
        if (fPurgingThread == std::this_thread::get_id())
            return;
        _WaitForPurge(lock);
    }
    // -1 is treated as implementation 0. The size is 0 because no request is pending.
    _RunPurge(lock, impl == -1 ? 0 : impl, 0, true);
}

VCppMemMgr::PurgeHandlerProc VCppMemMgr::SetPurgeHandlerProc(PurgeHandlerProc handler)
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    PurgeHandlerProc previous = fPurgeHandler;
    fPurgeHandler = handler;
    return previous;
}

// --- VCppMemMgr: statistics ---

size_t VCppMemMgr::GetAllocatedMem()
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    if (fUseSystemAllocator)
        return fStdlibImpl->GetTotalAllocation();
    size_t total = 0;
    for (XMemCppImpl* impl : fImpls)
        total += impl->GetTotalAllocation();
    return total;
}

void VCppMemMgr::GetMemStatistics(size_t& s1, size_t& s2, size_t& allocated, size_t& s4, size_t& s5,
                                  size_t& s6, size_t& s7, size_t& s8, size_t& s9)
{
    // Only the allocated total is computed; the other outputs are always zero.
    s1 = s2 = s4 = s5 = s6 = s7 = s8 = s9 = 0;
    allocated = GetAllocatedMem();
}

void VCppMemMgr::GetMemUsageInfo(size_t& used, size_t& free)
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    used = 0;
    free = 0;
    if (fUseSystemAllocator) {
        fStdlibImpl->GetMemUsageInfo(used, free);
        return;
    }
    for (XMemCppImpl* impl : fImpls) {
        size_t implUsed = 0;
        size_t implFree = 0;
        impl->GetMemUsageInfo(implUsed, implFree);
        used += implUsed;
        free += implFree;
    }
}

void VCppMemMgr::GetStatistics(VMemStats& stats, int impl)
{
    stats.Clear();
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    const int32_t count = static_cast<int32_t>(fImpls.size());
    // An index outside the installed implementations, -1 for instance, gathers statistics from all
    // of them into the same stats object.
    if (impl >= 0 && impl < count) {
        fImpls[static_cast<size_t>(impl)]->GetStats(stats, static_cast<int16_t>(impl));
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        fImpls[static_cast<size_t>(i)]->GetStats(stats, static_cast<int16_t>(i));
}

int32_t VCppMemMgr::GetAllocationBlockNumber(const void* block)
{
    if (fUseSystemAllocator)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    return fImpls.empty() ? 0 : fImpls[0]->GetAllocationBlockNumber(block);
}

bool VCppMemMgr::AddVirtualAllocation(size_t size, const void* address, bool physical)
{
    if (fUseSystemAllocator || fImplCount <= 0)
        return false;
    // Small requests report success without reserving anything.
    if (size < kMinVirtualAllocation)
        return true;
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    // Integer division drops any remainder: 41 MiB over 4 implementations gives four shares of
    // 10.25 MiB each, and share × 4 never exceeds size. With a hint of A, the shares are placed at
    // A, A + share, A + 2·share and A + 3·share.
    size_t share = size / static_cast<size_t>(fImplCount);
    for (int32_t i = 0; i < fImplCount; ++i) {
        // A hinted layout stays contiguous: share after share.
        const void* hint = address ? static_cast<const char*>(address) + share * static_cast<size_t>(i) : nullptr;
        bool isPhysical = false;
        void* region = physical ? VSystem::VirtualAllocPhysicalMemory(share, hint, &isPhysical)
                                : VSystem::VirtualAlloc(share, hint);
        // A failure part-way returns false, but the shares already handed to earlier
        // implementations stay with them.
        if (!region)
            return false;
        if (!fImpls[static_cast<size_t>(i)]->AddAlreadyAllocatedMem(region, share, isPhysical)) {
            VSystem::VirtualFree(region, share, isPhysical);
            return false;
        }
        // Raising the limit here is what lets _OwnMalloc accept requests up to one share in size.
        if (share > fMaxBlockSize)
            fMaxBlockSize = share;
    }
    return true;
}

int32_t VCppMemMgr::CountVirtualAllocations()
{
    std::lock_guard<std::recursive_mutex> lock(fMutex);
    if (fUseSystemAllocator)
        return fStdlibImpl->CountAllocations();
    int32_t count = 0;
    for (XMemCppImpl* impl : fImpls)
        count += impl->CountAllocations();
    return count;
}

// --- VCppMemMgr: memory hogs ---

VMemoryHog* VCppMemMgr::RegisterMemHog()
{
    VMemoryHog* hog = new (std::nothrow) VMemoryHog(VTask::GetCurrentID());
    if (!hog)
        return nullptr;
    // fHogsLock is separate from fMutex, so registering hogs never contends with allocation.
    StLocker<VCriticalSection> locker(fHogsLock);
    try {
        fHogs.push_back(hog);
    } catch (const std::bad_alloc&) {
        delete hog;
        return nullptr;
    }
    return hog;
}

bool VCppMemMgr::UnRegisterMemHog(VMemoryHog* hog)
{
    {
        StLocker<VCriticalSection> locker(fHogsLock);
        auto it = std::find(fHogs.begin(), fHogs.end(), hog);
        // A hog that is not registered, or is passed a second time, is left alone and false is
        // returned.
        if (it == fHogs.end())
            return false;
        fHogs.erase(it);
    }
    // Deleted outside the lock, since the hog is already off the list.
    delete hog;
    return true;
}

// --- VMemory ---

void* VMemory::NewPtr(size_t size, OsType tag)
{
    VCppMemMgr* manager = VObject::sCppMemMgr;
    // Before initializer and after finalizer there is no manager, and the C library serves the
    // request.
    return manager ? manager->Malloc(size, false, tag, -1) : std::malloc(size);
}

void* VMemory::NewPtrClear(size_t size, OsType tag)
{
    void* block = NewPtr(size, tag);
    // Clears only the requested size; any usable slack beyond it is left as is.
    if (block)
        std::memset(block, 0, size);
    return block;
}

void VMemory::DisposePtr(void* block)
{
    // Null is ignored whether or not a manager exists.
    if (!block)
        return;
    VCppMemMgr* manager = VObject::sCppMemMgr;
    if (manager)
        manager->Free(block);
    else
        std::free(block);
}

void* VMemory::SetPtrSize(void* block, size_t size)
{
    VCppMemMgr* manager = VObject::sCppMemMgr;
    if (manager)
        return manager->Realloc(block, size);
    // Matches the manager's Realloc: size 0 frees and returns null. A null block with no manager
    // becomes a plain allocation through std::realloc.
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

size_t VMemory::GetPtrSize(const void* block)
{
    // Null reports zero without consulting anyone.
    if (!block)
        return 0;
    VCppMemMgr* manager = VObject::sCppMemMgr;
    return manager ? manager->GetPtrSize(block) : ::malloc_usable_size(const_cast<void*>(block));
}

}  // namespace bkit
