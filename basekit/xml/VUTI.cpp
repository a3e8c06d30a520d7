// VUTI.cpp - tags, relations and conformance queries of one type identifier.
#include "basekit/xml/VUTI.h"

#include <algorithm>

#include "basekit/files/VFileKindTable.h"

namespace bkit {

namespace {

// Per-thread count of the text units handed to SetIdentifier and SetDescription; nothing here
// resets it, so tests compare readings taken before and after the work they measure.
thread_local uint64_t tTextUnitsTaken = 0;

bool SameText(const VString& a, const VString& b) { return a.EqualToString(b, false); }

void ReplaceMap(VUTIMap& target, const VUTIMap& source)
{
    // New entries are retained before the old ones are released, so a type present in both maps
    // never loses its last reference in between.
    for (auto& entry : source)
        entry.second->Retain();
    // The old entries are moved aside and released only after target holds the copy.
    VUTIMap old;
    old.swap(target);
    target = source;
    for (auto& entry : old)
        entry.second->Release();
}

void AddToMap(VUTIMap& map, VUTI* type)
{
    // Null types and empty identifiers are dropped; an identifier already present under VUTILess
    // keeps the first entry and takes no extra reference.
    if (!type || type->GetIdentifier().IsEmpty())
        return;
    if (map.emplace(type->GetIdentifier(), type).second)
        type->Retain();
}

}  // namespace

bool VUTILess::operator()(const VString& a, const VString& b) const
{
    // A strict order, so two texts that compare equal here are one map key, which is what makes
    // AddToMap's emplace refuse a duplicate.
    return a.CompareToString(b, false) == CR_SMALLER;
}

VUTI::VUTI(const VString& identifier, bool temporary) : fTemporary(temporary), fIdentifier(identifier) {}

void VUTI::SetIdentifier(const VString& identifier)
{
    // The length is added on every call, e.g. setting "public.text" adds 11, so a reader that sets
    // a growing text piece by piece pays the sum of all the intermediate lengths.
    tTextUnitsTaken += static_cast<uint64_t>(identifier.GetLength());
    fIdentifier = identifier;
}

void VUTI::SetDescription(const VString& description)
{
    tTextUnitsTaken += static_cast<uint64_t>(description.GetLength());
    fDescription = description;
}

uint64_t _GetUTITextUnitsTakenForTesting()
{
    return tTextUnitsTaken;
}

// The type releases the relatives it holds, but relatives that hold it keep it alive, which is why
// the registry detaches every type before releasing it.
VUTI::~VUTI() { _Detach(); }

void VUTI::_Detach()
{
    // Both maps are emptied before any release, so this type never keeps pointers to entries those
    // releases may destroy.
    VUTIMap parents;
    VUTIMap children;
    parents.swap(fParents);
    children.swap(fChildren);
    for (auto& entry : parents)
        entry.second->Release();
    for (auto& entry : children)
        entry.second->Release();
}

void VUTI::SetParentUTIsMap(const VUTIMap& parents) { ReplaceMap(fParents, parents); }
void VUTI::SetChildrenUTIsMap(const VUTIMap& children) { ReplaceMap(fChildren, children); }
void VUTI::AddParentUTI(VUTI* parent) { AddToMap(fParents, parent); }
void VUTI::AddChildUTI(VUTI* child) { AddToMap(fChildren, child); }

bool VUTI::ConformsToIdentifier(const VString& id) const
{
    VUTIVisited visited;
    // An empty id conforms to nothing, not even a type whose own identifier is empty.
    return !id.IsEmpty() && _Conforms(id, visited);
}

bool VUTI::_Conforms(const VString& id, VUTIVisited& visited) const
{
    // The visited set is shared by all branches of one query, so each type is tested at most once
    // and a circle of declarations ends here with false.
    if (!visited.insert(this).second)
        return false;
    if (SameText(fIdentifier, id))
        return true;
    // Parents are tried in map order; the first success ends the search.
    for (const auto& [parentID, parent] : fParents) {
        if (parent->IsTemporary()) {
            // An undeclared parent may be a public type the platform knows.
            if (TypeIdentifierConformsTo(parentID, id))
                return true;
        } else if (parent->_Conforms(id, visited)) {
            return true;
        }
    }
    return false;
}

VUTI* VUTI::_FindTagHolder(ListOf list, const VString& tag, VUTIVisited& visited) const
{
    if (!visited.insert(this).second)
        return nullptr;
    // The caller receives one reference and must release it. For example, if parent A lists "txt",
    // child B's search for "txt" returns A.
    if ((this->*list).Holds(tag))
        return RetainRefCountable(const_cast<VUTI*>(this));
    for (const auto& entry : fParents) {
        // Placeholder parents carry no tags, so they are skipped.
        if (entry.second->IsTemporary())
            continue;
        if (VUTI* found = entry.second->_FindTagHolder(list, tag, visited))
            return found;
    }
    return nullptr;
}

VUTI* VUTI::GetHighestParentThatConformsToExtension(const VString& extension) const
{
    VUTIVisited visited;
    return _FindTagHolder(&VUTI::fExtensions, extension, visited);
}

VUTI* VUTI::GetHighestParentThatConformsToOSType(const VString& osType) const
{
    VUTIVisited visited;
    return _FindTagHolder(&VUTI::fOSTypes, osType, visited);
}

VUTI* VUTI::GetHighestParentThatConformsToMIMEType(const VString& mimeType) const
{
    VUTIVisited visited;
    return _FindTagHolder(&VUTI::fMIMETypes, mimeType, visited);
}

namespace {

bool Found(VUTI* type)
{
    // Takes over the reference the search returned and releases it, turning the search into a
    // yes-or-no answer.
    if (!type)
        return false;
    type->Release();
    return true;
}

}  // namespace

bool VUTI::ConformsToExtension(const VString& extension) const
{
    return Found(GetHighestParentThatConformsToExtension(extension));
}

bool VUTI::ConformsToOSType(const VString& osType) const { return Found(GetHighestParentThatConformsToOSType(osType)); }

bool VUTI::ConformsToMIMEType(const VString& mimeType) const
{
    return Found(GetHighestParentThatConformsToMIMEType(mimeType));
}

void VUTI::GetAllExtensionsVector(std::vector<VString>& out) const
{
    VUTIVisited visited;
    // Seeding the set with out's current contents stops those texts from being appended again;
    // duplicates already in out stay.
    VUTITextSet seen(out.begin(), out.end());
    _AllExtensions(out, seen, visited);
}

void VUTI::_AllExtensions(std::vector<VString>& out, VUTITextSet& seen, VUTIVisited& visited) const
{
    if (!visited.insert(this).second)
        return;
    // Own extensions come first. For example, own {"htm"} with a parent holding {"html","htm"}
    // gives {"htm","html"} on an empty out.
    for (const VString& extension : fExtensions.list) {
        if (seen.insert(extension).second)
            out.push_back(extension);
    }
    for (const auto& entry : fParents) {
        if (!entry.second->IsTemporary())
            entry.second->_AllExtensions(out, seen, visited);
    }
}

bool VUTI::_HasRelative(const VUTI* other, bool parents, bool withTemporary, VUTIVisited& visited) const
{
    if (!other || !visited.insert(this).second)
        return false;
    // The flag picks the map, so this one walk serves both the parent and the child queries.
    const VUTIMap& relatives = parents ? fParents : fChildren;
    for (const auto& [id, relative] : relatives) {
        if (relative->IsTemporary()) {
            // Only a direct temporary relative counts, and only when asked.
            if (withTemporary && SameText(id, other->GetIdentifier()))
                return true;
            continue;
        }
        // The match is by identifier, so a different object carrying other's identifier also
        // counts.
        if (SameText(id, other->GetIdentifier()) || relative->_HasRelative(other, parents, false, visited))
            return true;
    }
    return false;
}

bool VUTI::IsParent(const VUTI* other) const
{
    VUTIVisited visited;
    return _HasRelative(other, true, false, visited);
}

bool VUTI::CouldBeAParent(const VUTI* other) const
{
    VUTIVisited visited;
    return _HasRelative(other, true, true, visited);
}

bool VUTI::IsChild(const VUTI* other) const
{
    VUTIVisited visited;
    return _HasRelative(other, false, false, visited);
}

bool VUTI::CouldBeAChild(const VUTI* other) const
{
    VUTIVisited visited;
    return _HasRelative(other, false, true, visited);
}

bool VUTI::IsChildOrChildOfAParent(const VUTI* other) const
{
    VUTIVisited visited;
    return _IsChildOrChildOfAParent(other, visited);
}

bool VUTI::_IsChildOrChildOfAParent(const VUTI* other, VUTIVisited& visited) const
{
    if (!other || !visited.insert(this).second)
        return false;
    // IsChild starts its own visited set, so children are rechecked under each ancestor; this
    // visited set only keeps the climb through parents from looping.
    if (IsChild(other))
        return true;
    for (const auto& entry : fParents) {
        if (!entry.second->IsTemporary() && entry.second->_IsChildOrChildOfAParent(other, visited))
            return true;
    }
    return false;
}

void VUTI::RemoveTemporaryUTI(const VString& id)
{
    for (VUTIMap* map : {&fParents, &fChildren}) {
        auto found = map->find(id);
        // Only placeholder entries are removed, from both maps; a declared type with the same
        // identifier stays.
        if (found != map->end() && found->second->IsTemporary()) {
            VUTI* placeholder = found->second;
            map->erase(found);
            placeholder->Release();
        }
    }
}

// Used by the manager to prefer a public type among several candidates for one tag.
bool VUTI::IsPublic() const { return fIdentifier.BeginsWith(VString("public"), false); }

}  // namespace bkit
