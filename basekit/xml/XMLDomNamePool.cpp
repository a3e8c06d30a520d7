// XMLDomNamePool.cpp - a document tree's names in a table of the build's own.
#include "basekit/xml/XMLDomNamePool.h"

#include <cstring>

#include <xercesc/dom/impl/DOMAttrNSImpl.hpp>
#include <xercesc/dom/impl/DOMDocumentImpl.hpp>
#include <xercesc/dom/impl/DOMElementNSImpl.hpp>
#include <xercesc/util/XMLString.hpp>

#include "basekit/runtime/SeededHash.h"

namespace bkit::xmldom {

using namespace xercesc;

namespace {

// The nodes are made under this name, which no element or attribute can
// have: an element looks for the defaults of its name in the document type
// as it is made, and finds none under it. The library keeps it once.
constexpr XMLCh kPlaceholder[] = u"";

// The name fields of the namespace-aware kinds, which only derived classes
// see: the member pointers are taken from such a class.
struct ElementNames : DOMElementNSImpl {
    static void Set(DOMElementNSImpl& element, const XMLCh* qualifiedName, const XMLCh* namespaceURI,
                    const XMLCh* prefix, const XMLCh* localName)
    {
        element.fName = qualifiedName;
        element.*(&ElementNames::fNamespaceURI) = namespaceURI;
        element.*(&ElementNames::fPrefix) = prefix;
        element.*(&ElementNames::fLocalName) = localName;
    }
};

struct AttributeNames : DOMAttrNSImpl {
    static void Set(DOMAttrNSImpl& attribute, const XMLCh* qualifiedName, const XMLCh* namespaceURI,
                    const XMLCh* prefix, const XMLCh* localName)
    {
        attribute.fName = qualifiedName;
        attribute.*(&AttributeNames::fNamespaceURI) = namespaceURI;
        attribute.*(&AttributeNames::fPrefix) = prefix;
        attribute.*(&AttributeNames::fLocalName) = localName;
    }
};

}  // namespace

const XMLCh* TreeNames::Keep(DOMDocumentImpl& document, const XMLCh* name)
{
    if (name == nullptr)
        return nullptr;
    const size_t length = XMLString::stringLen(name);
    const uint32_t hash = SeededHash(name, length * sizeof(XMLCh));
    if (2 * (fCount + 1) > fSlots.size())
        _Grow();
    const size_t mask = fSlots.size() - 1;
    size_t at = hash & mask;
    for (; fSlots[at].name != nullptr; at = (at + 1) & mask) {
        const Slot& slot = fSlots[at];
        if (slot.hash == hash && slot.length == length && std::memcmp(slot.name, name, length * sizeof(XMLCh)) == 0)
            return slot.name;
    }
    auto* copy = static_cast<XMLCh*>(document.allocate((length + 1) * sizeof(XMLCh)));
    std::memcpy(copy, name, (length + 1) * sizeof(XMLCh));
    fSlots[at] = Slot{copy, length, hash};
    ++fCount;
    return copy;
}

void TreeNames::_Grow()
{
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
    auto* element = new (&document, DOMMemoryManager::ELEMENT_NS_OBJECT)
        DOMElementNSImpl(&document, nullptr, nullptr, kPlaceholder, kPlaceholder);
    ElementNames::Set(*element, Keep(document, qualifiedName), Keep(document, namespaceURI),
                      prefix && *prefix ? Keep(document, prefix) : nullptr, Keep(document, localName));
    return element;
}

DOMAttr* TreeNames::MakeAttribute(DOMDocumentImpl& document, const XMLCh* namespaceURI, const XMLCh* prefix,
                                  const XMLCh* localName, const XMLCh* qualifiedName)
{
    auto* attribute = new (&document, DOMMemoryManager::ATTR_NS_OBJECT)
        DOMAttrNSImpl(&document, nullptr, nullptr, kPlaceholder, kPlaceholder);
    AttributeNames::Set(*attribute, Keep(document, qualifiedName), Keep(document, namespaceURI),
                        prefix && *prefix ? Keep(document, prefix) : nullptr, Keep(document, localName));
    return attribute;
}

}  // namespace bkit::xmldom
