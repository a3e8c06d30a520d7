// VValueBag.cpp - the bag: construction, attributes, element lists and the debug text.
#include "basekit/bags/VValueBag.h"

#include <cstring>
#include <new>

#include "basekit/process/VProcess.h"
#include "basekit/values/VScalars.h"
#include "basekit/values/VTime.h"

namespace bkit {

// Shared value-info object; GetValueInfo hands out its address for every bag.
const VValueInfo_default<VValueBag, VK_BAG> VValueBag::sInfo;

namespace VValueBagKeys {

// Built once on first call, as a function-local static. _IsHiddenMarker treats this key as a
// hidden marker, so IsEmpty(true) ignores it.
const StPackedDictionaryKey& ObjectUnic()
{
    static const StPackedDictionaryKey key("____objectunic");
    return key;
}

// Second of the two names that _IsHiddenMarker and IsEmpty(true) skip.
const StPackedDictionaryKey& PropertyNameInJSArray()
{
    static const StPackedDictionaryKey key("____property_name_in_jsarray");
    return key;
}

// Not one of the names _IsHiddenMarker checks, so IsEmpty(true) still counts an attribute under
// it.
const StPackedDictionaryKey& FakeArrayElement()
{
    static const StPackedDictionaryKey key("____FakeArrayElement");
    return key;
}

// Default is the null UUID; VBagLoader::GetUUID reads bags through this key and is told whether
// the attribute was present.
const StBagKeyWithDefault<VUUID, VUUID>& UUID()
{
    static const StBagKeyWithDefault<VUUID, VUUID> key("uuid", VUUID::sNullUUID);
    return key;
}

}  // namespace VValueBagKeys

// Attribute name under which AppendToCData gathers text and GetCData reads it back.
const StPackedDictionaryKey& VValueBag::CDataAttributeName()
{
    static const StPackedDictionaryKey key("<>");
    return key;
}

// Compares the raw name bytes against exactly two keys; any other name, FakeArrayElement included,
// is not hidden.
bool VValueBag::_IsHiddenMarker(const char* bytes, size_t length)
{
    return VValueBagKeys::ObjectUnic().Equal(bytes, length) ||
           VValueBagKeys::PropertyNameInJSArray().Equal(bytes, length);
}

VValueBag::VValueBag() = default;

// Attributes are copied member-wise. Each slot of the copied element store is then handed a new
// VBagArray built from the source list through SetNthListAdopting. Slots whose source list is null
// are left as the store copy made them.
VValueBag::VValueBag(const VValueBag& other) : VValue(other), IRefCountable(), fAttributes(other.fAttributes)
{
    // A source without an element store leaves this copy without one too; _Elements creates one
    // when it is first needed.
    if (other.fElements == nullptr)
        return;
    // Plain new throws on failure, unlike the nothrow allocations elsewhere in the bag.
    fElements = new ElementStore(*other.fElements);
    for (size_t i = 0; i < other.fElements->GetCount(); ++i) {
        if (const VBagArray* list = other.fElements->GetNthList(i))
            fElements->SetNthListAdopting(i, new VBagArray(*list));
    }
}

VValueBag::~VValueBag()
{
    delete fElements;
}

const VValueInfo* VValueBag::GetValueInfo() const
{
    return &sInfo;
}

// Returns null if the bag itself cannot be allocated.
VValue* VValueBag::Clone() const
{
    return new (std::nothrow) VValueBag(*this);
}

// Empties the bag but leaves it usable: attributes are cleared, and the element store is dropped
// and nulled so _Elements can rebuild it.
void VValueBag::Destroy()
{
    fAttributes.Destroy();
    delete fElements;
    fElements = nullptr;
}

// size is a byte count on entry and on return. It becomes 0, with nothing written, when there is
// no process instance, no buffer, or a size of 0 or less. The text is UTF-16, one "name = value"
// line per attribute, then each element name with its bag count and each bag's dump. No terminator
// is added.
CharSet VValueBag::DebugDump(char* buffer, int& size)
{
    if (VProcess::sInstance == nullptr || buffer == nullptr || size <= 0) {
        size = 0;
        return VTC_UTF_16;
    }
    VString text;
    VString name;
    // Attribute and element indexes are 1-based.
    for (VIndex i = 1; i <= GetAttributesCount(); ++i) {
        const VValueSingle* value = GetNthAttribute(i, &name);
        if (value)
            text.AppendPrintf("%S = %A\n", &name, value);
        else
            text.AppendPrintf("%S = \n", &name);
    }
    for (VIndex i = 1; i <= GetElementNamesCount(); ++i) {
        const VBagArray* list = GetNthElementName(i, &name);
        // A name kept without a list prints as holding 0 bags.
        const VIndex count = list ? list->GetCount() : 0;
        text.AppendPrintf("=======\n%d %S :\n", static_cast<int>(count), &name);
        for (VIndex j = 1; j <= count; ++j)
            text.AppendPrintf("--\n%V", list->GetNth(j));
    }
    // Truncates to whole UTF-16 units: a size of 7 bytes gives 3 units, so 6 bytes are copied and
    // size comes back as 6.
    VIndex units = text.GetLength();
    if (units > size / 2)
        units = size / 2;
    std::memcpy(buffer, text.GetCPointer(), static_cast<size_t>(units) * sizeof(UniChar));
    size = units * static_cast<int>(sizeof(UniChar));
    return VTC_UTF_16;
}

// --- attributes ---

void VValueBag::SetAttribute(const StPackedDictionaryKey& key, const VValueSingle& value)
{
    // Replaces the value in place when the key exists, otherwise appends it. A key therefore
    // appears once and keeps its first position.
    if (!fAttributes.SetExistingValue(key, value))
        fAttributes.Append(key, value);
}

void VValueBag::SetBool(const StPackedDictionaryKey& key, bool value)
{
    SetAttribute(key, VBoolean(value));
}

void VValueBag::SetLong(const StPackedDictionaryKey& key, int32_t value)
{
    SetAttribute(key, VLong(value));
}

void VValueBag::SetLong8(const StPackedDictionaryKey& key, long long value)
{
    SetAttribute(key, VLong8(static_cast<int64_t>(value)));
}

void VValueBag::SetReal(const StPackedDictionaryKey& key, double value)
{
    SetAttribute(key, VReal(value));
}

void VValueBag::SetTime(const StPackedDictionaryKey& key, const VTime& value)
{
    SetAttribute(key, value);
}

void VValueBag::SetString(const StPackedDictionaryKey& key, const VString& value)
{
    SetAttribute(key, value);
}

void VValueBag::SetVUUID(const StPackedDictionaryKey& key, const VUUID& value)
{
    SetAttribute(key, value);
}

// Returns false when the key is absent; converting the stored value into the caller's value kind
// is left to the dictionary.
bool VValueBag::GetAttribute(const StPackedDictionaryKey& key, VValueSingle& value) const
{
    return fAttributes.GetValue(key, value);
}

// out is left untouched when the attribute is missing, so callers can preset a default.
bool VValueBag::GetLong(const StPackedDictionaryKey& key, int32_t& out) const
{
    VLong value;
    if (!GetAttribute(key, value))
        return false;
    out = value.GetLong();
    return true;
}

bool VValueBag::GetLong8(const StPackedDictionaryKey& key, int64_t& out) const
{
    VLong8 value;
    if (!GetAttribute(key, value))
        return false;
    out = value.GetLong8();
    return true;
}

bool VValueBag::GetBool(const StPackedDictionaryKey& key, bool& out) const
{
    VBoolean value;
    if (!GetAttribute(key, value))
        return false;
    out = value.GetBoolean() != 0;
    return true;
}

// Returns the dictionary's cached value object itself, or null. AppendToCData edits it through
// this kind of pointer.
const VValueSingle* VValueBag::GetAttributeValue(const StPackedDictionaryKey& key) const
{
    return fAttributes.GetCachedValue(key);
}

bool VValueBag::AttributeExists(const StPackedDictionaryKey& key) const
{
    return fAttributes.Contains(key);
}

void VValueBag::RemoveAttribute(const StPackedDictionaryKey& key)
{
    fAttributes.Clear(key);
}

// n runs from 1 to GetAttributesCount and maps to dictionary index n-1. Outside that range the
// name is cleared and null is returned.
const VValueSingle* VValueBag::GetNthAttribute(VIndex n, VString* name) const
{
    if (n < 1 || n > GetAttributesCount()) {
        if (name)
            name->Clear();
        return nullptr;
    }
    if (name)
        fAttributes.GetName(static_cast<size_t>(n - 1), *name);
    return fAttributes.GetNthValue(static_cast<size_t>(n - 1));
}

// Three cases. With no CData attribute, the text is simply set. A cached string value is extended
// in place. Otherwise the current value's string form, or empty text when there is no cached
// value, is joined with the text and stored back. For example, "ab" followed by "c" gives "abc".
void VValueBag::AppendToCData(const VString& text)
{
    const StPackedDictionaryKey& key = CDataAttributeName();
    VValueSingle* current = fAttributes.GetCachedValue(key);
    if (current == nullptr && !AttributeExists(key)) {
        SetAttribute(key, text);
        return;
    }
    if (current != nullptr && current->GetValueKind() == VK_STRING) {
        static_cast<VString*>(current)->AppendString(text);
    } else {
        VString joined;
        if (current)
            current->GetString(joined);
        joined.AppendString(text);
        fAttributes.SetExistingValue(key, joined);
    }
    // Marks the dictionary changed, since the in-place append bypasses its setters.
    fAttributes.SetDirty(true);
}

void VValueBag::GetCData(VString& out) const
{
    // Cleared first, so a bag without CData yields empty text.
    out.Clear();
    GetAttribute(CDataAttributeName(), out);
}

// Any stored element list makes the bag non-empty. With ignoreMarkers, a bag holding only the two
// hidden marker attributes still counts as empty; without it, any attribute makes the bag
// non-empty.
bool VValueBag::IsEmpty(bool ignoreMarkers) const
{
    if (fElements != nullptr && !fElements->IsEmpty())
        return false;
    if (!ignoreMarkers)
        return fAttributes.IsEmpty();
    for (size_t i = 0; i < fAttributes.GetCount(); ++i) {
        size_t length = 0;
        const char* bytes = fAttributes.GetNameBytes(i, &length);
        if (!_IsHiddenMarker(bytes, length))
            return false;
    }
    return true;
}

// --- elements ---

VValueBag::ElementStore* VValueBag::_Elements()
{
    // Created lazily. The nothrow allocation can leave the store null, and every caller checks for
    // that.
    if (fElements == nullptr)
        fElements = new (std::nothrow) ElementStore();
    return fElements;
}

VBagArray* VValueBag::GetElements(const StPackedDictionaryKey& name) const
{
    // Null when there is no store or the name is unknown.
    return fElements ? fElements->GetList(name) : nullptr;
}

void VValueBag::SetElements(const StPackedDictionaryKey& name, VBagArray* list)
{
    // A null list keeps the name with no list attached, a case AddElement handles. Nothing happens
    // if the store cannot be created.
    if (ElementStore* elements = _Elements())
        elements->SetValue(name, list);
}

VIndex VValueBag::GetElementNamesCount() const
{
    return fElements ? static_cast<VIndex>(fElements->GetCount()) : 0;
}

VBagArray* VValueBag::GetNthElementName(VIndex n, VString* name) const
{
    if (n < 1 || n > GetElementNamesCount()) {
        if (name)
            name->Clear();
        return nullptr;
    }
    if (name)
        fElements->GetName(static_cast<size_t>(n - 1), *name);
    // Can be null for a name that was set without a list.
    return fElements->GetNthList(static_cast<size_t>(n - 1));
}

void VValueBag::AddElement(const StPackedDictionaryKey& name, VValueBag* bag)
{
    // A null bag is ignored. When a list already exists, the bag joins its tail.
    if (bag == nullptr)
        return;
    if (VBagArray* list = GetElements(name)) {
        list->AddTail(bag);
        return;
    }
    ElementStore* elements = _Elements();
    VBagArray* list = new (std::nothrow) VBagArray();
    // Allocation failure drops the request silently, so the bag is not added.
    if (elements == nullptr || list == nullptr) {
        delete list;
        return;
    }
    if (!list->AddTail(bag)) {
        // A freshly created list that could not take the bag is released rather than stored.
        list->Release();
        return;
    }
    // A name kept without a list (SetElements with null) takes the new list,
    // so that a name never appears twice.
    if (elements->_FindIndex(name) < elements->GetCount()) {
        // SetValue is followed by a Release of the local reference, while AppendAdopting takes
        // over the creation reference instead.
        elements->SetValue(name, list);
        list->Release();
    } else {
        elements->AppendAdopting(name, list);
    }
}

VError VValueBag::AddElement(const IBaggable* object)
{
    if (object == nullptr)
        return VE_OK;
    VValueBag* bag = new (std::nothrow) VValueBag();
    if (bag == nullptr)
        return VE_MEMORY_FULL;
    // Receives the element name that SaveToBag chooses for the object.
    VStr<31> kind;
    VError err = object->SaveToBag(*bag, kind);
    // The bag is filed under that name only when saving succeeded.
    if (err == VE_OK)
        AddElement(StPackedDictionaryKey(kind), bag);
    // Drops the creation reference in both outcomes; the bag then lives only as long as the
    // element list keeps it.
    bag->Release();
    return err;
}

void VValueBag::RemoveElements(const StPackedDictionaryKey& name)
{
    if (fElements)
        fElements->Remove(name);
}

bool VValueBag::ReplaceElement(const StPackedDictionaryKey& name, VValueBag* bag)
{
    // A null bag removes every element under the name and reports false.
    if (bag == nullptr) {
        RemoveElements(name);
        return false;
    }
    VBagArray* list = GetElements(name);
    if (list == nullptr) {
        AddElement(name, bag);
        // Reports whether a list now exists, which fails only when AddElement could not allocate.
        return GetElements(name) != nullptr;
    }
    // A list that already holds exactly this one bag is left alone and reports false.
    if (list->GetCount() == 1 && list->GetNth(1) == bag)
        return false;
    // Retained across Destroy, because the bag may be one of the list's items and the list may
    // hold its last reference.
    bag->Retain();
    list->Destroy();
    bool added = list->AddTail(bag);
    bag->Release();
    return added;
}

// --- IBaggable ---

VError IBaggable::LoadFromBagWithLoader(const VValueBag& bag, VBagLoader* loader, void* context)
{
    (void)loader;
    (void)context;
    // The default ignores the loader and the context and falls back to the plain load.
    return LoadFromBag(bag);
}

VError IBaggable::LoadFromBag(const VValueBag& bag)
{
    (void)bag;
    // The default load reads nothing and succeeds.
    return VE_OK;
}

// --- VBagLoader ---

VBagLoader::VBagLoader(bool regenerateUUIDs, bool second) : fRegenerateUUIDs(regenerateUUIDs), fSecond(second)
{
    (void)fSecond;
    (void)fThird;
    (void)fFourth;
}

// Without regeneration, a stored UUID is copied and true is returned, while a missing one gets a
// fresh UUID and false. With regeneration, a missing UUID gets a fresh one and false. A stored
// null UUID gets a fresh one that is not recorded. Any other stored UUID is mapped to one new
// UUID, reused every time it appears again: two bags both storing X both receive the same new Y.
bool VBagLoader::GetUUID(const VValueBag& bag, VUUID& uuid)
{
    VUUID stored;
    const bool present = VValueBagKeys::UUID().Get(&bag, stored);
    if (!fRegenerateUUIDs) {
        if (present) {
            uuid.FromVUUID(stored);
            return true;
        }
        uuid.Clear();
        uuid.Regenerate();
        return false;
    }
    if (!present) {
        uuid.Regenerate();
        return false;
    }
    if (stored.IsNull()) {
        uuid.Regenerate();
        return true;
    }
    auto found = fUUIDs.find(stored);
    if (found != fUUIDs.end()) {
        uuid.FromVUUID(found->second);
    } else {
        uuid.Regenerate();
        fUUIDs.emplace(stored, uuid);
    }
    return true;
}

// Without regeneration, the UUID is kept and true is returned. Otherwise it is swapped for the
// UUID that GetUUID recorded for it, and false means GetUUID never saw it.
bool VBagLoader::ResolveUUID(VUUID& uuid) const
{
    if (!fRegenerateUUIDs)
        return true;
    auto found = fUUIDs.find(uuid);
    if (found == fUUIDs.end())
        return false;
    uuid.FromVUUID(found->second);
    return true;
}

}  // namespace bkit
