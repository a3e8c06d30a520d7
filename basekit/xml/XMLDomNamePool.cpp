// XMLDomNamePool.cpp - a document tree's names in a table of the build's own.
#include "basekit/xml/XMLDomNamePool.h"

#include <cstring>

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/impl/DOMAttrNSImpl.hpp>
#include <xercesc/dom/impl/DOMDocumentImpl.hpp>
#include <xercesc/dom/impl/DOMDocumentTypeImpl.hpp>
#include <xercesc/dom/impl/DOMElementNSImpl.hpp>
#include <xercesc/dom/impl/DOMNodeImpl.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "basekit/runtime/SeededHash.h"

namespace bkit::xmldom {

using namespace xercesc;

namespace {

// The nodes are made under this name, which no element or attribute can
// have: an element looks for the defaults of its name in the document type
// as it is made, and finds none under it. The library keeps it once.
constexpr XMLCh kPlaceholder[] = u"";

// The name fields of the namespace-aware kinds (DOMElementNSImpl,
// DOMAttrNSImpl), which only derived classes see: the member pointers are
// taken from such a class.
template <class Kind>
struct NodeNames : Kind {
    static void Set(Kind& node, const XMLCh* qualifiedName, const XMLCh* namespaceURI, const XMLCh* prefix,
                    const XMLCh* localName)
    {
        node.fName = qualifiedName;
        // Taking the address through NodeNames names the protected member by the derived class,
        // which access rules allow, and the resulting member pointer then applies to any Kind
        // object, here one that is not a NodeNames.
        node.*(&NodeNames::fNamespaceURI) = namespaceURI;
        node.*(&NodeNames::fPrefix) = prefix;
        node.*(&NodeNames::fLocalName) = localName;
    }
};

// A node of Kind, made as the library's parse makes it, with its names kept
// in names.
template <class Kind>
Kind* MakeNode(TreeNames& names, DOMDocumentImpl& document, DOMMemoryManager::NodeObjectType type,
               const XMLCh* namespaceURI, const XMLCh* prefix, const XMLCh* localName, const XMLCh* qualifiedName)
{
    // The library's placement new puts the node in the document's own memory, so it is freed with
    // the document; the placeholder names are overwritten by Set just below.
    auto* node = new (&document, type) Kind(&document, nullptr, nullptr, kPlaceholder, kPlaceholder);
    // As the library's own constructors do, an empty namespace is none.
    NodeNames<Kind>::Set(*node, names.Keep(document, qualifiedName),
                         namespaceURI && *namespaceURI ? names.Keep(document, namespaceURI) : nullptr,
                         prefix && *prefix ? names.Keep(document, prefix) : nullptr, names.Keep(document, localName));
    return node;
}

}  // namespace

// Grows before probing, so the table is at most half full after the insert and the probe below
// always reaches an empty slot. Example: with 128 names in 256 slots, the 129th gives 2 × 129 =
// 258 > 256, and the table doubles to 512 first.
const XMLCh* TreeNames::Keep(DOMDocumentImpl& document, const XMLCh* name)
{
    if (name == nullptr)
        return nullptr;
    // The length excludes the terminator; it is part of the key, together with the seeded hash.
    const size_t length = XMLString::stringLen(name);
    const uint32_t hash = SeededHash(name, length * sizeof(XMLCh));
    if (2 * (fCount + 1) > fSlots.size())
        _Grow();
    const size_t mask = fSlots.size() - 1;
    // The mask stands in for a modulo only because the size is always a power of two (256, doubled
    // each time).
    size_t at = hash & mask;
    for (; fSlots[at].name != nullptr; at = (at + 1) & mask) {
        const Slot& slot = fSlots[at];
        // The hash and length are compared first, so memcmp runs only on likely matches.
        if (slot.hash == hash && slot.length == length && std::memcmp(slot.name, name, length * sizeof(XMLCh)) == 0)
            return slot.name;
    }
    // The copy, terminator included, lives in the document's memory; the slot only points at it,
    // so dropping the table leaves every node's name intact.
    auto* copy = static_cast<XMLCh*>(document.allocate((length + 1) * sizeof(XMLCh)));
    std::memcpy(copy, name, (length + 1) * sizeof(XMLCh));
    fSlots[at] = Slot{copy, length, hash};
    ++fCount;
    return copy;
}

void TreeNames::_Grow()
{
    // Reinserts with the stored hash and without comparing names, since the old table never holds
    // two equal names.
    std::vector<Slot> old;
    old.swap(fSlots);
    fSlots.resize(old.empty() ? 256 : 2 * old.size());
    const size_t mask = fSlots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.name == nullptr)
            continue;
        size_t at = slot.hash & mask;
        while (fSlots[at].name != nullptr)
            at = (at + 1) & mask;
        fSlots[at] = slot;
    }
}

DOMElement* TreeNames::MakeElement(DOMDocumentImpl& document, const XMLCh* namespaceURI, const XMLCh* prefix,
                                   const XMLCh* localName, const XMLCh* qualifiedName)
{
    return MakeNode<DOMElementNSImpl>(*this, document, DOMMemoryManager::ELEMENT_NS_OBJECT, namespaceURI, prefix,
                                      localName, qualifiedName);
}

DOMAttr* TreeNames::MakeAttribute(DOMDocumentImpl& document, const XMLCh* namespaceURI, const XMLCh* prefix,
                                  const XMLCh* localName, const XMLCh* qualifiedName)
{
    return MakeNode<DOMAttrNSImpl>(*this, document, DOMMemoryManager::ATTR_NS_OBJECT, namespaceURI, prefix,
                                   localName, qualifiedName);
}

DOMElement* TreeNames::MakePlainElement(DOMDocumentImpl& document, const XMLCh* name)
{
    // The plain kinds carry only fName, with no namespace, prefix or local name, so only that
    // field is replaced.
    auto* node = new (&document, DOMMemoryManager::ELEMENT_OBJECT) DOMElementImpl(&document, kPlaceholder);
    node->fName = Keep(document, name);
    return node;
}

DOMAttr* TreeNames::MakePlainAttribute(DOMDocumentImpl& document, const XMLCh* name)
{
    auto* node = new (&document, DOMMemoryManager::ATTR_OBJECT) DOMAttrImpl(&document, kPlaceholder);
    node->fName = Keep(document, name);
    return node;
}

namespace {

[[noreturn]] void Throw(DOMException::ExceptionCode code, DOMDocumentImpl& document)
{
    throw DOMException(code, 0, document.getMemoryManager());
}

// The checks of a namespaced name the library's nodes make as they take it
// (DOMNodeImpl::mapPrefix among them); the prefix, when there is one, is
// copied into prefix, and its namespace answered.
const XMLCh* CheckedNamespacedName(DOMDocumentImpl& document, const XMLCh* namespaceURI,
                                   const XMLCh* qualifiedName, short type, std::vector<XMLCh>& prefix,
                                   const XMLCh*& localName)
{
    // The result is the position of the colon: 0 when there is none, and negative when the name is
    // malformed.
    const int index = DOMDocumentImpl::indexofQualifiedName(qualifiedName);
    if (index < 0)
        Throw(DOMException::NAMESPACE_ERR, document);
    const XMLCh* uri = namespaceURI && *namespaceURI ? namespaceURI : nullptr;
    localName = qualifiedName;
    // An unprefixed name is its own local name; only an attribute spelled exactly xmlns is tied to
    // the xmlns namespace.
    if (index == 0) {
        prefix.clear();
        if (type == DOMNode::ATTRIBUTE_NODE && XMLString::equals(qualifiedName, XMLUni::fgXMLNSString) &&
            !XMLString::equals(uri, XMLUni::fgXMLNSURIName))
            Throw(DOMException::NAMESPACE_ERR, document);
        return DOMNodeImpl::mapPrefix(nullptr, uri, type);
    }
    // The prefix is copied with its own terminator because qualifiedName runs on past the colon.
    // Example: "a:b" gives index 1, prefix "a", and localName pointing at "b".
    prefix.assign(qualifiedName, qualifiedName + index);
    prefix.push_back(0);
    localName = qualifiedName + index + 1;
    if (!document.isXMLName(prefix.data()) || !document.isXMLName(localName))
        Throw(DOMException::NAMESPACE_ERR, document);
    return DOMNodeImpl::mapPrefix(prefix.data(), uri, type);
}

}  // namespace

DOMElement* TreeNames::CreateElement(DOMDocumentImpl& document, bool namespaced, const XMLCh* namespaceURI,
                                     const XMLCh* qualifiedName)
{
    // The name is checked before choosing a path, so the library's creation and the one here
    // refuse the same names with the same code.
    if (!qualifiedName || !document.isXMLName(qualifiedName))
        Throw(DOMException::INVALID_CHARACTER_ERR, document);
    // An element whose declared type has attributes is left to the library, which fills in the
    // declared defaults as it makes it.
    if (LibraryMakes(document, qualifiedName))
        return namespaced ? document.createElementNS(namespaceURI, qualifiedName)
                          : document.createElement(qualifiedName);
    if (!namespaced)
        return MakePlainElement(document, qualifiedName);
    // prefix.data() points into this local vector, which is safe only because MakeElement passes
    // it through Keep, which copies it into the document's memory.
    std::vector<XMLCh> prefix;
    const XMLCh* localName = nullptr;
    const XMLCh* uri =
        CheckedNamespacedName(document, namespaceURI, qualifiedName, DOMNode::ELEMENT_NODE, prefix, localName);
    return MakeElement(document, uri, prefix.empty() ? nullptr : prefix.data(), localName, qualifiedName);
}

DOMAttr* TreeNames::CreateAttribute(DOMDocumentImpl& document, bool namespaced, const XMLCh* namespaceURI,
                                    const XMLCh* qualifiedName)
{
    if (!qualifiedName || !document.isXMLName(qualifiedName))
        Throw(DOMException::INVALID_CHARACTER_ERR, document);
    // Attributes never go to the library: LibraryMakes concerns only elements that take default
    // attributes.
    if (!namespaced)
        return MakePlainAttribute(document, qualifiedName);
    std::vector<XMLCh> prefix;
    const XMLCh* localName = nullptr;
    const XMLCh* uri =
        CheckedNamespacedName(document, namespaceURI, qualifiedName, DOMNode::ATTRIBUTE_NODE, prefix, localName);
    return MakeAttribute(document, uri, prefix.empty() ? nullptr : prefix.data(), localName, qualifiedName);
}

bool TreeNames::LibraryMakes(DOMDocumentImpl& document, const XMLCh* qualifiedName)
{
    // The cached map comes from the document type found at the first call; one added to the
    // document later is never consulted by this TreeNames.
    if (!fDeclaredKnown) {
        fDeclaredKnown = true;
        DOMDocumentType* type = document.getDoctype();
        auto* impl = type ? static_cast<DOMDocumentTypeImpl*>(type->getFeature(
                                XMLUni::fgXercescInterfaceDOMDocumentTypeImpl, XMLUni::fgZeroLenString))
                          : nullptr;
        fDeclared = impl ? impl->getElements() : nullptr;
    }
    // No document type, or one declaring no elements, sends every element down the path that keeps
    // its names here.
    if (!fDeclared || fDeclared->getLength() == 0)
        return false;
    const DOMNode* declared = fDeclared->getNamedItem(qualifiedName);
    // An element that is declared but has no attributes declared also stays here, since the
    // library would find no defaults for it.
    return declared && declared->hasAttributes();
}

}  // namespace bkit::xmldom
