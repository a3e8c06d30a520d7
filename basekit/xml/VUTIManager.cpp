// VUTIManager.cpp - the registry of declared types: loading, linking, tag look-ups and file kinds.
#include "basekit/xml/VUTIManager.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "basekit/files/VFile.h"
#include "basekit/files/VFileKind.h"
#include "basekit/xml/VLocalizationManager.h"
#include "basekit/xml/VUTIManagerXMLHandler.h"
#include "basekit/xml/VXMLParser.h"

namespace bkit {

const char* const kUTTagClassFilenameExtension = "public.filename-extension";
const char* const kUTTagClassMIMEType = "public.mime-type";
const char* const kUTTagClassOSType = "com.apple.ostype";

VUTIManager* VUTIManager::sInstance = nullptr;

VUTIManager* VUTIManager::GetUTIManager()
{
    if (!sInstance)
        sInstance = new VUTIManager;
    return sInstance;
}

bool VUTIManager::DeInit()
{
    Delete();
    return true;
}

void VUTIManager::Delete()
{
    VUTIManager* instance = sInstance;
    sInstance = nullptr;
    if (instance)
        instance->Release();
}

VUTIManager::VUTIManager()
{
    VXMLParser::Init();
    fParser = new VXMLParser;
    fRootHandler = new VUTIManagerXMLHandler(this);
}

VUTIManager::~VUTIManager()
{
    ReleaseRefCountable(&fRootHandler);
    delete fParser;
    VXMLParser::DeInit();
    // Parents and children hold each other: cut the links before letting go.
    for (auto& entry : fTypes)
        entry.second->_Detach();
    for (auto& entry : fTypes)
        entry.second->Release();
}

bool VUTIManager::LoadXMLFile(VFile* file)
{
    if (!file || !file->Exists())
        return false;
    fParser->Parse(file, fRootHandler, XML_ValidateNever);
    ProcessExtractedUTIs();
    return true;
}

bool VUTIManager::AnalyzeXMLFile(const VFile* file)
{
    if (file && file->Exists())
        fParser->Parse(const_cast<VFile*>(file), fRootHandler, XML_ValidateNever);
    return false;
}

bool VUTIManager::AddNewUTI(VUTI* uti)
{
    if (!uti || uti->GetIdentifier().IsEmpty() || uti->GetIdentifier().IsNull())
        return false;
    if (!fTypes.emplace(uti->GetIdentifier(), uti).second)
        return false;
    uti->Retain();
    return true;
}

VUTI* VUTIManager::GetUTI(const VString& identifier) const
{
    auto found = fTypes.find(identifier);
    return found == fTypes.end() ? nullptr : found->second;
}

bool VUTIManager::UTTypeEqual(const VString& a, const VString& b) { return a.EqualToString(b, false); }

namespace {

// The type among uti and its parents that holds the tag of the class; one
// reference, or null (also for an unknown class).
VUTI* FindTagHolder(const VUTI* uti, const VString& tagClass, const VString& tag)
{
    if (VUTIManager::UTTypeEqual(tagClass, VString(kUTTagClassFilenameExtension)))
        return uti->GetHighestParentThatConformsToExtension(tag);
    if (VUTIManager::UTTypeEqual(tagClass, VString(kUTTagClassOSType)))
        return uti->GetHighestParentThatConformsToOSType(tag);
    if (VUTIManager::UTTypeEqual(tagClass, VString(kUTTagClassMIMEType)))
        return uti->GetHighestParentThatConformsToMIMEType(tag);
    return nullptr;
}

bool IsBlank(const VString& text) { return text.IsNull() || text.IsEmpty(); }

}  // namespace

std::vector<VUTI*>* VUTIManager::UTTypeCreateAllIdentifiersForTag(const VString& tagClass, const VString& tag,
                                                                  const VString&)
{
    if (IsBlank(tagClass) || IsBlank(tag))
        return nullptr;
    auto* found = new std::vector<VUTI*>;
    for (auto& entry : fTypes) {
        VUTI* holder = FindTagHolder(entry.second, tagClass, tag);
        if (holder) {
            holder->Release();
            found->push_back(RetainRefCountable(entry.second));
        }
    }
    return found;
}

VUTI* VUTIManager::UTTypeCreatePreferredIdentifierForTag(const VString& tagClass, const VString& tag,
                                                         const VString& conformingTo)
{
    if (IsBlank(tagClass) || IsBlank(tag))
        return nullptr;
    std::vector<VRefPtr<VUTI>> candidates;
    for (auto& entry : fTypes) {
        VRefPtr<VUTI> holder = VRefPtr<VUTI>::Adopt(FindTagHolder(entry.second, tagClass, tag));
        if (!holder)
            continue;
        if (!IsBlank(conformingTo) && !holder->ConformsToIdentifier(conformingTo))
            continue;
        bool known = false;
        for (const VRefPtr<VUTI>& candidate : candidates)
            known = known || candidate == holder;
        if (!known)
            candidates.push_back(holder);
    }
    if (candidates.empty())
        return nullptr;
    // A public type is preferred over the others; then map order.
    for (const VRefPtr<VUTI>& candidate : candidates) {
        if (candidate->IsPublic())
            return RetainRefCountable(candidate.Get());
    }
    return RetainRefCountable(candidates.front().Get());
}

bool VUTIManager::UTTypeConformsTo(VFile* file, const VString& identifier)
{
    if (!file || !file->Exists() || IsBlank(identifier))
        return false;
    VRefPtr<VUTI> byExtension;
    VString extension;
    file->GetExtension(extension);
    if (!extension.IsEmpty())
        byExtension = VRefPtr<VUTI>::Adopt(
            UTTypeCreatePreferredIdentifierForTag(VString(kUTTagClassFilenameExtension), extension, VString()));
    VRefPtr<VUTI> byOSType;
    unsigned int kind = 0;
    if (file->MAC_GetKind(&kind) == VE_OK && kind != 0) {
        VString osType;
        osType.FromOsType(kind);
        byOSType = VRefPtr<VUTI>::Adopt(
            UTTypeCreatePreferredIdentifierForTag(VString(kUTTagClassOSType), osType, VString()));
    }
    VUTI* chosen = byExtension.Get();
    if (byOSType && (!byExtension || byOSType->IsParent(byExtension.Get())))
        chosen = byOSType.Get();
    return chosen && chosen->ConformsToIdentifier(identifier);
}

namespace {

thread_local uint64_t tLinkSteps = 0;

// One side of a search among declared types: a walk from some types through
// their declared parents (or children). Each step looks at one link only, so
// that walks taking turns cost about as much as the shortest of them, however
// many relatives the types on the longer ones have. Placeholders are never
// walked through.
class LinkWalk {
public:
    explicit LinkWalk(bool upward) : fUpward(upward) {}

    // The walk starts from type itself.
    void StartAt(const VUTI* type)
    {
        if (fSeen.insert(type).second)
            _Push(type);
    }
    // The walk starts from the declared relatives of type, not from type.
    void StartAtRelativesOf(const VUTI* type) { _Push(type); }

    // Looks at the next link: the type it leads to when the walk meets it
    // for the first time, else null (a placeholder, a type met already, or
    // the walk over).
    const VUTI* Step()
    {
        while (!fFrames.empty() && fFrames.back().next == fFrames.back().end)
            fFrames.pop_back();
        if (fFrames.empty())
            return nullptr;
        ++tLinkSteps;
        const VUTI* type = (fFrames.back().next++)->second;
        if (type->IsTemporary() || !fSeen.insert(type).second)
            return nullptr;
        _Push(type);
        return type;
    }
    bool Done()
    {
        while (!fFrames.empty() && fFrames.back().next == fFrames.back().end)
            fFrames.pop_back();
        return fFrames.empty();
    }
    // Met already: the walk started from it or a step led to it.
    bool Reached(const VUTI* type) const { return fSeen.count(type) != 0; }
    bool ReachedNothing() const { return fSeen.empty(); }

private:
    struct Frame {
        VUTIMap::const_iterator next, end;
    };
    void _Push(const VUTI* type)
    {
        const VUTIMap& relatives = fUpward ? type->GetParentUTIsMap() : type->GetChildrenUTIsMap();
        if (!relatives.empty())
            fFrames.push_back({relatives.begin(), relatives.end()});
    }

    bool fUpward;
    std::vector<Frame> fFrames;
    std::unordered_set<const VUTI*> fSeen;
};

// Whether a declared type is its own ancestor (a->IsParent of a placeholder
// of a's identifier). Declared parents and children name each other, so a type
// on a circle is also its own descendant: the walks up and down take turns and
// the first to end answers, which costs twice the smaller of the two.
bool IsOwnAncestor(const VUTI* a)
{
    LinkWalk up(true);
    LinkWalk down(false);
    up.StartAtRelativesOf(a);
    down.StartAtRelativesOf(a);
    while (true) {
        if (up.Reached(a) || down.Reached(a))
            return true;
        if (up.Done() || down.Done())
            return false;
        up.Step();
        down.Step();
    }
}

// Whether b already conforms, through declared types, to a or to an ancestor
// of a (a->IsChildOrChildOfAParent(b)): whether some ancestor of b is a or
// one of a's ancestors. Three walks take turns: up from b and up from a,
// which answer when they meet, and down from every type the walk up from a
// reaches, which answers when it meets b. The search ends as soon as the
// walk from a and either other walk are over, or the walk from b is over and
// reached nothing; so a type with many declared parents checked against one
// with few costs about the few, and the other way round.
bool ConformsThroughAncestors(const VUTI* b, const VUTI* a)
{
    LinkWalk fromB(true);
    LinkWalk fromA(true);
    LinkWalk belowA(false);
    fromB.StartAtRelativesOf(b);
    fromA.StartAt(a);
    belowA.StartAtRelativesOf(a);
    while (true) {
        const bool bDone = fromB.Done();
        if (bDone && fromB.ReachedNothing())
            return false;
        if (fromA.Done() && (bDone || belowA.Done()))
            return false;
        if (const VUTI* type = fromB.Step(); type && fromA.Reached(type))
            return true;
        if (const VUTI* type = fromA.Step()) {
            if (fromB.Reached(type))
                return true;
            belowA.StartAtRelativesOf(type);
        }
        if (belowA.Step() == b)
            return true;
    }
}

}  // namespace

uint64_t _GetUTILinkStepsForTesting()
{
    return tLinkSteps;
}

int32_t VUTIManager::ProcessExtractedUTIs()
{
    // A declared type A is linked to a type B that names it through a
    // placeholder parent. Rather than try every pair of types, the pairs are
    // found from the placeholders, then taken in the order of a walk over
    // every pair (A's place in the map, then B's), since each link changes
    // what the checks of later pairs see. Linking makes no new placeholder,
    // so no pair is missed.
    struct Pair {
        size_t rankA, rankB;
        VUTIMap::iterator a, b;
    };
    std::unordered_map<const VUTI*, size_t> rank;
    size_t next = 0;
    for (auto& entry : fTypes)
        rank.emplace(entry.second, next++);
    std::vector<Pair> pairs;
    for (auto b = fTypes.begin(); b != fTypes.end(); ++b) {
        for (const auto& [parentID, parent] : b->second->GetParentUTIsMap()) {
            if (!parent->IsTemporary())
                continue;
            auto a = fTypes.find(parentID);
            if (a != fTypes.end())
                pairs.push_back({rank[a->second], rank[b->second], a, b});
        }
    }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) {
        return x.rankA != y.rankA ? x.rankA < y.rankA : x.rankB < y.rankB;
    });
    for (const Pair& pair : pairs) {
        const VString& idA = pair.a->first;
        VUTI* a = pair.a->second;
        VUTI* b = pair.b->second;
        if (a == b || UTTypeEqual(idA, pair.b->first))
            continue;
        auto placeholder = b->GetParentUTIsMap().find(idA);
        if (placeholder == b->GetParentUTIsMap().end() || !placeholder->second->IsTemporary())
            continue;
        // The same answers as a->IsChildOrChildOfAParent(b) and
        // a->IsParent(placeholder), without walking all the descendants of
        // every ancestor of a for every pair: along a chain that made loading
        // take the cube of its length.
        if (ConformsThroughAncestors(b, a) || IsOwnAncestor(a))
            continue;
        b->RemoveTemporaryUTI(idA);
        a->AddChildUTI(b);
        b->AddParentUTI(a);
    }

    VFileKindManager* kinds = VFileKindManager::Get();
    if (!kinds)
        return 0;
    for (auto& [id, uti] : fTypes) {
        VString description;
        if (!fLocalizationManager ||
            !fLocalizationManager->LocalizeStringWithDotStringsKey(uti->GetDescription(), description))
            description = uti->GetDescription();
        std::vector<VString> parents;
        for (const auto& parent : uti->GetParentUTIsMap())
            parents.push_back(parent.first);
        kinds->RegisterPrivateFileKind(id, uti->GetOSTypesVector(), description, uti->GetExtensionsVector(),
                                       parents);
    }
    return 0;
}

}  // namespace bkit
