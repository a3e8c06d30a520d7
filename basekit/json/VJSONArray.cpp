// VJSONArray.cpp - the JSON array's elements, links and locking.
#include "basekit/json/VJSONArray.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "basekit/json/VJSONCloner.h"
#include "basekit/json/VJSONErrors.h"
#include "basekit/json/VJSONGraph.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VTask.h"
#include "basekit/text/VString.h"

namespace bkit {

// When sTaskToMonitor holds a nonzero task ID, each array constructed on that task adds one to
// sTaskCounter. Both use relaxed order: the counter is a plain tally and orders no other memory.
std::atomic<int32_t> VJSONArray::sTaskToMonitor{0};
std::atomic<int32_t> VJSONArray::sTaskCounter{0};

VJSONArray::VJSONArray(VStorageLocker* locker)
{
    if (locker)
        _SetStorageLocker(locker);
    const int32_t monitored = sTaskToMonitor.load(std::memory_order_relaxed);
    // Only an array built on the monitored task records fCreatorTask. The destructor takes one off
    // the tally only when it runs on that same task.
    if (monitored != 0 && VTask::GetCurrentID() == monitored) {
        fCreatorTask = monitored;
        sTaskCounter.fetch_add(1, std::memory_order_relaxed);
    }
}

// Delegates with a null locker, then installs a new locker. The array keeps its own reference to
// the locker, so Release drops only the reference that new gave.
VJSONArray::VJSONArray(bool shared) : VJSONArray(static_cast<VStorageLocker*>(nullptr))
{
    if (shared) {
        VStorageLocker* locker = new VStorageLocker(true, false);
        _SetStorageLocker(locker);
        locker->Release();
    }
}

VJSONArray::~VJSONArray()
{
    // An array still in a graph leaves it here, under the graph lock when the graph needs one.
    // This keeps the graph from holding a link to freed memory.
    if (_GetGraph() != nullptr) {
        // Deleted directly, not through its last release.
        StGraphLocker lock(_NeedsGraphLock());
        _LeaveGraph();
    }
    if (fCreatorTask != 0 && VTask::GetCurrentID() == fCreatorTask)
        sTaskCounter.fetch_sub(1, std::memory_order_relaxed);
}

void VJSONArray::_GetChildContainers(std::vector<VJSONContainer*>& out) const
{
    for (const VJSONValue& value : fValues) {
        if (VJSONContainer* container = ContainerOf(value))
            out.push_back(container);
    }
}

// The elements move into a local and are destroyed when it goes out of scope. By then fValues is
// already empty, so anything reached during their destruction sees an empty array.
void VJSONArray::_DropAllValuesForCollection()
{
    Values old;
    old.swap(fValues);
}

bool VJSONArray::_Admit(const VJSONValue& value)
{
    VStorageLocker* locker = _GetStorageLocker();
    // An array without a locker admits every value.
    return locker == nullptr || VStorageLocker::Assign(this, locker, value);
}

void VJSONArray::_StoreAt(size_t index, const VJSONValue& value)
{
    // The old slot is moved out below, so a reference to it would read a moved-from value. A copy
    // is stored instead.
    if (&value == &fValues[index]) {
        // Storing an element onto itself: the slot is moved out below.
        const VJSONValue copy(value);
        _StoreAt(index, copy);
        return;
    }
    VJSONValue::CheckAndUpdateJsonStamp(value, GetJSONStamp());
    // The old value stays alive until _ReplaceValueLinks has seen both values. A container moving
    // from one slot to another is therefore never counted as unlinked in between.
    VJSONValue old(std::move(fValues[index]));
    fValues[index] = value;
    _ReplaceValueLinks(value, old);
}

void VJSONArray::_Append(const VJSONValue& value)
{
    VJSONValue::CheckAndUpdateJsonStamp(value, GetJSONStamp());
    fValues.push_back(value);
    _ConnectValue(value);
}

void VJSONArray::_DropRemoved(std::vector<VJSONValue>& removed)
{
    // One at a time, each dropped after its own check: a container removed
    // twice would otherwise never look collectable.
    for (VJSONValue& each : removed) {
        VJSONValue value(std::move(each));
        _DisconnectValue(value);
    }
    // Only moved-from shells remain after the loop.
    removed.clear();
}

// --- reading ---

size_t VJSONArray::GetCount() const
{
    StContainerLock lock(this);
    return fValues.size();
}

bool VJSONArray::GetAt(size_t index, VJSONValue& out) const
{
    StContainerLock lock(this);
    // An index past the end leaves the caller an undefined value rather than its old content.
    if (index >= fValues.size()) {
        out.SetUndefined();
        return false;
    }
    out = fValues[index];
    return true;
}

VJSONValue VJSONArray::GetAt(size_t index) const
{
    StContainerLock lock(this);
    if (index >= fValues.size())
        return VJSONValue(VJSONValue::sUndefined);
    return fValues[index];
}

void VJSONArray::GetValues(std::vector<VJSONValue>& out) const
{
    StContainerLock lock(this);
    out.assign(fValues.begin(), fValues.end());
}

uint32_t VJSONArray::GetStampAt(size_t index) const
{
    StContainerLock lock(this);
    return (index < fValues.size()) ? fValues[index].GetStamp() : 0;
}

void VJSONArray::TouchStampAt(size_t index)
{
    StContainerLock lock(this);
    // An index past the end is ignored silently.
    if (index < fValues.size())
        fValues[index]._SetStamp(VJSONValue::NextStamp());
}

// --- changing ---

bool VJSONArray::SetAt(size_t index, const VJSONValue& value, bool grow)
{
    // The graph lock is taken only when the stored value needs it.
    StContainerLock lock(this, _NeedsGraphLockFor(value));
    // Both checks run before any change, so a refused value leaves the array as it was.
    if (!_CheckWriter(VE_JSON_ARRAY_LOCKED_BY_OTHER_TASK) || !_Admit(value))
        return false;
    if (index >= fValues.size()) {
        if (!grow) {
            _ThrowError(VE_JSON_INDEX_OUT_OF_RANGE);
            return false;
        }
        // index + 1 would wrap to 0 here, so the case is reported as memory full.
        if (index == SIZE_MAX) {
            _ThrowError(VE_MEMORY_FULL);
            return false;
        }
        // For example, with 2 elements and index 5, slots 2 to 5 are filled with nulls, then slot
        // 5 is replaced.
        if (!_Resize(index + 1, JSON_null))
            return false;
    }
    _StoreAt(index, value);
    return true;
}

bool VJSONArray::Push(const VJSONValue& value)
{
    StContainerLock lock(this, _NeedsGraphLockFor(value));
    if (!_CheckWriter(VE_JSON_ARRAY_LOCKED_BY_OTHER_TASK) || !_Admit(value))
        return false;
    try {
        // Capacity grows ahead of the append, doubling with a minimum of 4 (0 becomes 4, 4 becomes
        // 8). A failed allocation is caught here, and push_back inside _Append then has room.
        if (fValues.size() == fValues.capacity())
            fValues.reserve(std::max<size_t>(4, fValues.capacity() * 2));
    } catch (const std::bad_alloc&) {
        _ThrowError(VE_MEMORY_FULL);
        return false;
    }
    _Append(value);
    return true;
}

bool VJSONArray::_PushParsedValues(std::vector<VJSONValue>& values)
{
    bool done = true;
    try {
        // reserve is the only step that can allocate, so on failure nothing has moved yet. values
        // is emptied in both outcomes.
        fValues.reserve(fValues.size() + values.size());
        for (VJSONValue& value : values)
            fValues.push_back(std::move(value));
    } catch (const std::bad_alloc&) {
        _ThrowError(VE_MEMORY_FULL);
        done = false;
    }
    values.clear();
    return done;
}

bool VJSONArray::Resize(size_t count, JSONType fillKind)
{
    StContainerLock lock(this);
    if (!_CheckWriter(VE_JSON_ARRAY_LOCKED_BY_OTHER_TASK))
        return false;
    // The stamp advances before the resize, even if the resize then fails.
    if (VJSONStamp* stamp = GetJSONStamp())
        stamp->Increment();
    return _Resize(count, fillKind);
}

bool VJSONArray::_Resize(size_t count, JSONType fillKind)
{
    const size_t size = fValues.size();
    if (count >= size) {
        if (count == size)
            return true;
        try {
            // A single fill value is copied into every new slot. With kind object or array, every
            // new element refers to one container.
            VJSONValue fill(fillKind);
            MakeValueSharedIfNecessary(fill);
            fValues.reserve(count);
            // Each link is recorded as its element arrives: a graph walk must
            // never meet a container value that is not counted yet.
            for (size_t i = size; i < count; ++i) {
                fValues.push_back(fill);
                _ConnectValue(fValues.back());
            }
        } catch (const std::exception&) {  // bad_alloc, or length_error beyond max_size
            _ThrowError(VE_MEMORY_FULL);
            return false;
        }
        return true;
    }
    // Shrinking moves the tail out before resize, then drops its links. For example, with 5
    // elements and count 2, elements 2 to 4 go to dropped.
    std::vector<VJSONValue> dropped(std::make_move_iterator(fValues.begin() + static_cast<ptrdiff_t>(count)),
                                    std::make_move_iterator(fValues.end()));
    fValues.resize(count);
    _DropRemoved(dropped);
    return true;
}

void VJSONArray::RemoveAt(size_t index, size_t count)
{
    StContainerLock lock(this);
    // An index past the end, or a count of zero, is a no-op.
    if (!_CheckWriter(VE_JSON_ARRAY_LOCKED_BY_OTHER_TASK) || index >= fValues.size() || count == 0)
        return;
    // The min keeps index + count from wrapping. RemoveAt(1, SIZE_MAX) on 4 elements gives end = 1
    // + 3 = 4.
    const size_t end = index + std::min(count, fValues.size() - index);
    std::vector<VJSONValue> dropped(std::make_move_iterator(fValues.begin() + static_cast<ptrdiff_t>(index)),
                                    std::make_move_iterator(fValues.begin() + static_cast<ptrdiff_t>(end)));
    fValues.erase(fValues.begin() + static_cast<ptrdiff_t>(index), fValues.begin() + static_cast<ptrdiff_t>(end));
    _DropRemoved(dropped);
}

void VJSONArray::Clear()
{
    // A count of SIZE_MAX is cut at the end, so this removes every element.
    RemoveAt(0, SIZE_MAX);
}

void VJSONArray::SwapValues(std::vector<VJSONValue>& values)
{
    // The graph lock is always taken, since any of the incoming values may need it.
    StContainerLock lock(this, true);
    if (!_CheckWriter(VE_JSON_ARRAY_LOCKED_BY_OTHER_TASK))
        return;
    // Every value is checked before anything moves. A single refusal leaves both the array and
    // values untouched.
    for (const VJSONValue& value : values) {
        if (!_Admit(value))
            return;
    }
    // Both tables are sized before anything moves, so that a lack of memory
    // changes nothing.
    Values old;
    std::vector<VJSONValue> returned;
    try {
        old.reserve(values.size());
        returned.reserve(fValues.size());
    } catch (const std::bad_alloc&) {
        _ThrowError(VE_MEMORY_FULL);
        return;
    }
    // The new elements arrive one at a time so that each link is counted
    // before a graph walk can see it.
    old.swap(fValues);
    for (VJSONValue& value : values)
        _Append(std::move(value));
    values.clear();
    // The old elements go back to the caller, who holds them while their
    // links are dropped.
    for (VJSONValue& value : old)
        returned.push_back(std::move(value));
    values.swap(returned);
    for (const VJSONValue& value : values)
        _DisconnectValue(value);
    if (VJSONStamp* stamp = GetJSONStamp())
        stamp->Increment();
}

bool VJSONArray::Concatenate(const VJSONArray& other)
{
    std::vector<VJSONValue> values;
    // The other array's elements are copied under its own lock, before this array's lock is taken.
    // Only one lock is held at a time, and a.Concatenate(a) appends a's elements once.
    other.GetValues(values);
    if (values.empty())
        return true;
    StContainerLock lock(this, true);
    if (!_CheckWriter(VE_JSON_ARRAY_LOCKED_BY_OTHER_TASK))
        return false;
    try {
        fValues.reserve(fValues.size() + values.size());
    } catch (const std::bad_alloc&) {
        _ThrowError(VE_MEMORY_FULL);
        return false;
    }
    bool result = true;
    for (const VJSONValue& value : values) {
        // A refusal stops partway: values appended before it stay, and the stamp still advances.
        if (!_Admit(value)) {
            result = false;
            break;
        }
        _Append(value);
    }
    if (VJSONStamp* stamp = GetJSONStamp())
        stamp->Increment();
    return result;
}

void VJSONArray::DisconnectAll(size_t from)
{
    VJSONGraph* graph = _GetGraph();
    // An array outside any graph has no link counts to lower.
    if (graph == nullptr)
        return;
    StContainerLock lock(this);
    for (size_t i = from; i < fValues.size(); ++i)
        _ForgetLink(graph, ContainerOf(fValues[i]));
}

// --- copies and text ---

VError VJSONArray::Clone(VJSONValue& out, VJSONCloner& cloner) const
{
    // The cloner walks without recursion and keeps shared parts shared: one
    // copying walk serves arrays met alone and inside other containers.
    return cloner.CloneArray(this, out);
}

VError VJSONArray::GetString(VString& out, std::set<const VJSONArray*>* visited) const
{
    // An empty array gives an empty text without touching visited.
    if (GetCount() == 0) {
        out.Clear();
        return 0;
    }
    std::set<const VJSONArray*> ownSet;
    // Only the outermost call owns the set. Nested calls share the caller's set so that cycles
    // through other containers are found.
    if (visited == nullptr)
        visited = &ownSet;

    // Nested arrays are walked with a stack of frames, not by recursion: each
    // nested array is one part of its parent, its own elements joined inside.
    struct Frame {
        const VJSONArray* array;
        std::vector<VJSONValue> values;
        // The index of the next element to write, and whether a comma must come before it.
        size_t next = 0;
        bool first = true;
    };
    std::vector<Frame> stack;
    VError error = 0;
    auto enter = [&](const VJSONArray* array) {
        // An array already on the current path is a cycle. Returning before the push leaves the
        // stack as it was.
        if (!visited->insert(array).second)
            return VE_JSON_CYCLE;
        stack.push_back(Frame{array, {}});
        array->GetValues(stack.back().values);
        return VError(0);
    };
    VString result;
    VString part;
    error = enter(this);
    while (error == 0 && !stack.empty()) {
        Frame& frame = stack.back();
        // A finished frame leaves visited, so [[1],[1]] with the same inner array twice gives
        // "1,1".
        if (frame.next == frame.values.size()) {
            // Side by side the same array may appear again, only not inside itself.
            visited->erase(frame.array);
            stack.pop_back();
            continue;
        }
        const VJSONValue& element = frame.values[frame.next++];
        // The comma before a nested array comes from its parent. Its own first element adds none,
        // so [1,[2,3]] gives "1,2,3" and [1,[],2] gives "1,,2".
        if (!frame.first)
            result.AppendUniChar(u',');
        frame.first = false;
        if (const VJSONArray* inner = element.GetArray()) {
            error = enter(inner);
        } else {
            // Other kinds write their own text. visited is passed on so a nested object can report
            // an array met inside itself.
            error = element.GetString(part, visited);
            result.AppendString(part);
        }
    }
    // After an error, the frames still open leave visited, so the caller's set is as it was given.
    for (const Frame& frame : stack)
        visited->erase(frame.array);
    // out is changed only on success.
    if (error == 0)
        out.FromString(result);
    return error;
}

}  // namespace bkit
