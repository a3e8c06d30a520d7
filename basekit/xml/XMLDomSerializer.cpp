// XMLDomSerializer.cpp - comments written the library's way, without looking through their siblings.
#include "basekit/xml/XMLDomSerializer.h"

#include <vector>

#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/util/TranscodingException.hpp>
#include <xercesc/util/XMLUni.hpp>

namespace bkit::xmldom {

using namespace xercesc;

namespace {

constexpr XMLCh kStartComment[] = u"<!--";
constexpr XMLCh kEndComment[] = u"-->";

}  // namespace

Serializer::Serializer() : DOMLSSerializerImpl(XMLPlatformUtils::fgMemoryManager), fCommentFilter(*this)
{
    setFilter(&fCommentFilter);
}

bool Serializer::write(const DOMNode* nodeToWrite, DOMLSOutput* const destination)
{
    fRoot = nodeToWrite;
    fParents.clear();
    fFirstLevelSpace = getParameter(XMLUni::fgDOMWRTXercesPrettyPrint) != nullptr;
    const bool written = DOMLSSerializerImpl::write(nodeToWrite, destination);
    fParents.clear();
    return written;
}

DOMNodeFilter::FilterAction Serializer::CommentFilter::acceptNode(const DOMNode* node) const
{
    fOwner._WriteComment(node);
    return FILTER_REJECT;
}

const Serializer::Parent& Serializer::_Parent(const DOMNode* parent)
{
    auto found = fParents.find(parent);
    if (found != fParents.end())
        return found->second;
    // The library writes the children of the node it was given at level 0,
    // or 1 when that node is an element, and those of every element below
    // one level deeper. The levels of the parents met on the way up are kept.
    std::vector<const DOMNode*> path;
    unsigned int level = 0;
    for (const DOMNode* node = parent; node; node = node->getParentNode()) {
        auto known = fParents.find(node);
        if (known != fParents.end()) {
            level = known->second.level;
            break;
        }
        path.push_back(node);
        if (node == fRoot)
            break;
    }
    for (auto at = path.rbegin(); at != path.rend(); ++at) {
        const DOMNode* node = *at;
        const bool element = node->getNodeType() == DOMNode::ELEMENT_NODE;
        level = (node == fRoot) ? (element ? 1 : 0) : level + (element ? 1 : 0);
        Parent entry;
        entry.level = level;
        for (const DOMNode* child = node->getFirstChild(); child && !entry.hasElement; child = child->getNextSibling())
            entry.hasElement = child->getNodeType() == DOMNode::ELEMENT_NODE;
        fParents.emplace(node, entry);
    }
    return fParents.at(parent);
}

// What the library does for a comment it is allowed to write, but for the
// look through the siblings, answered by what the parent tells.
void Serializer::_WriteComment(const DOMNode* comment)
{
    const XMLCh* value = comment->getNodeValue();
    ensureValidString(comment, value);
    unsigned int level = 0;
    bool pretty = true;  // a comment of the document, or the node written
    const DOMNode* parent = comment->getParentNode();
    if (comment != fRoot && parent) {
        const Parent& entry = _Parent(parent);
        level = entry.level;
        pretty = level == 0 || entry.hasElement;
    }
    if (pretty) {
        if (level == 1 && fFirstLevelSpace)
            printNewLine();
        printNewLine();
        printIndent(level);
    }
    fFormatter->setUnRepFlags(XMLFormatter::UnRep_Fail);
    try {
        *fFormatter << XMLFormatter::NoEscapes << kStartComment << value << kEndComment;
    } catch (const TranscodingException& e) {
        reportError(comment, DOMError::DOM_SEVERITY_FATAL_ERROR, e.getMessage());
        throw;
    }
}

}  // namespace bkit::xmldom
