// XMLDomClone.cpp - a deep copy of a document whose elements and attributes keep their names in the copy's own table.
//
// The library's own copy of a document files every element and attribute
// name in its fixed table of names (XMLDomNamePool.h), so that a tree of many
// distinct names took time in the square of their number. This copy makes
// what the library's would, node for node, but elements and attributes take
// their names from a table of the copy's own; what the library makes of names
// the document type declares (elements it gives attributes, attributes of a
// declared type), and every other kind of node, it still makes itself, through
// the very function its copy uses. The walk keeps the open elements in a list
// of its own, not in calls.
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/dom/impl/DOMAttrMapImpl.hpp>
#include <xercesc/dom/impl/DOMAttrImpl.hpp>
#include <xercesc/dom/impl/DOMDocumentImpl.hpp>
#include <xercesc/dom/impl/DOMElementImpl.hpp>
#include <xercesc/dom/impl/DOMElementNSImpl.hpp>
#include <xercesc/dom/impl/DOMTypeInfoImpl.hpp>

#include "basekit/xml/XMLDomHandles.h"
#include "basekit/xml/XMLDomNamePool.h"

namespace bkit::xmldom {

using namespace xercesc;

namespace {

// The library's import of a node into a document, as its copy of a whole
// document calls it (everything kept, the document type allowed), which only
// derived classes see: the member pointer is taken from such a class.
struct LibraryImport : DOMDocumentImpl {
    static DOMNode* Of(DOMDocumentImpl& into, const DOMNode* source, bool deep)
    {
        using Import = DOMNode* (DOMDocumentImpl::*)(const DOMNode*, bool, bool);
        const Import import = &LibraryImport::importNode;
        return (into.*import)(source, deep, true);
    }
};

bool HasTypeName(const DOMTypeInfo* info) { return info && info->getTypeName(); }

// A copy of element's attributes on copy, an element of names' document
// just made with none but the defaults the library gave it, as the library
// copies them.
void CopyAttributes(TreeNames& names, DOMDocumentImpl& document, const DOMElement* element, DOMElement* copy)
{
    const DOMNamedNodeMap* attributes = element->getAttributes();
    const XMLSize_t count = attributes ? attributes->getLength() : 0;
    if (count == 0)
        return;
    auto* map = static_cast<DOMAttrMapImpl*>(copy->getAttributes());
    // The source's attributes are a set already, in the order the map keeps
    // (by name): onto a map holding nothing yet, each one goes at its end.
    const bool fresh = map->getLength() == 0;
    if (fresh)
        map->reserve(count);
    for (XMLSize_t i = 0; i < count; ++i) {
        const auto* attr = static_cast<const DOMAttr*>(attributes->item(i));
        DOMAttr* made;
        if (HasTypeName(attr->getSchemaTypeInfo())) {
            // A type the document type declared: the library's own, which it
            // gives its copy too.
            made = static_cast<DOMAttr*>(LibraryImport::Of(document, attr, true));
        } else {
            made = attr->getLocalName() == nullptr
                       ? names.MakePlainAttribute(document, attr->getName())
                       : names.MakeAttribute(document, attr->getNamespaceURI(), attr->getPrefix(),
                                             attr->getLocalName(), attr->getName());
            // The value as its children (text, entity references) hold it.
            for (DOMNode* child = attr->getFirstChild(); child; child = child->getNextSibling())
                made->appendChild(LibraryImport::Of(document, child, true));
        }
        if (fresh)
            map->setNamedItemFast(made);
        else if (attr->getLocalName() == nullptr)
            copy->setAttributeNode(made);
        else
            copy->setAttributeNodeNS(made);
        if (attr->isId())
            copy->setIdAttributeNode(made, true);
    }
}

// A copy of element (none of its children), made as the library makes it.
DOMElement* CopyElement(TreeNames& names, DOMDocumentImpl& document, const DOMElement* element)
{
    const XMLCh* name = element->getNodeName();
    const bool namespaced = element->getLocalName() != nullptr;
    DOMElement* copy;
    if (names.LibraryMakes(document, name))
        copy = namespaced ? document.createElementNS(element->getNamespaceURI(), name) : document.createElement(name);
    else if (namespaced)
        copy = names.MakeElement(document, element->getNamespaceURI(), element->getPrefix(), element->getLocalName(),
                                 name);
    else
        copy = names.MakePlainElement(document, name);
    if (namespaced) {
        const DOMTypeInfo* type = element->getSchemaTypeInfo();
        if (HasTypeName(type))
            static_cast<DOMElementNSImpl*>(copy)->setSchemaTypeInfo(
                new (&document) DOMTypeInfoImpl(type->getTypeNamespace(), type->getTypeName()));
    }
    CopyAttributes(names, document, element, copy);
    return copy;
}

// One node whose children are being copied.
struct Frame {
    DOMNode* fCopy;
    const DOMNode* fNext;
};

// Appends to into a copy of source and of everything below it.
void CopyTree(TreeNames& names, DOMDocumentImpl& document, const DOMNode* source, DOMNode* into)
{
    std::vector<Frame> frames;
    auto open = [&](const DOMNode* node, DOMNode* parent) {
        DOMNode* copy;
        switch (node->getNodeType()) {
            case DOMNode::ELEMENT_NODE:
                copy = CopyElement(names, document, static_cast<const DOMElement*>(node));
                break;
            default:
                // No names of the tree's own: the library's copy, whole (an
                // entity reference without what it holds, as the library's
                // copy of a document has it).
                parent->appendChild(LibraryImport::Of(document, node, true));
                return;
        }
        parent->appendChild(copy);
        frames.push_back(Frame{copy, node->getFirstChild()});
    };
    open(source, into);
    while (!frames.empty()) {
        Frame& top = frames.back();
        if (const DOMNode* child = top.fNext) {
            top.fNext = child->getNextSibling();
            open(child, top.fCopy);
            continue;
        }
        frames.pop_back();
    }
}

}  // namespace

DOMDocument* CloneDocument(const DOMDocument* source)
{
    // The document itself (its version, encoding, standalone flag) as the
    // library copies it; then its children.
    auto* copy = static_cast<DOMDocumentImpl*>(source->cloneNode(false));
    try {
        TreeNames names;
        for (const DOMNode* child = source->getFirstChild(); child; child = child->getNextSibling())
            CopyTree(names, *copy, child, copy);
    } catch (...) {
        copy->release();
        throw;
    }
    return copy;
}

}  // namespace bkit::xmldom
