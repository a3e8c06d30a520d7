// XMLDomSerializer.h - the library's writer of document trees, with comments written in step with the tree.
//
// This file defines xmldom::Serializer, the library's own load-and-save
// serializer but for one thing: the library writes each comment after
// looking through all its siblings for an element (to decide whether to
// put it on a line of its own when pretty-printing), so a run of comments,
// text and instructions without an element took time in the square of its
// length. This serializer writes every comment itself, from what it learns
// once per parent (its level, whether it has an element child), with the
// same bytes the library writes.
//
// Contracts:
// - Configure it and call write as the library's serializer; it holds its
//   own comment filter (do not set another). One write at a time, on one
//   task; a tree is not changed while it is written.
// - Only the DOM wrapper's output includes this header: it brings the
//   library's types with it.
#pragma once

#include <unordered_map>

#include <xercesc/dom/DOMLSSerializerFilter.hpp>
#include <xercesc/dom/impl/DOMLSSerializerImpl.hpp>

namespace bkit::xmldom {

class Serializer : public xercesc::DOMLSSerializerImpl {
public:
    Serializer();
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;

    bool write(const xercesc::DOMNode* nodeToWrite, xercesc::DOMLSOutput* const destination) override;

private:
    // The library asks the filter about each comment just where it would
    // write it; the filter writes it and tells the library to leave it.
    class CommentFilter : public xercesc::DOMLSSerializerFilter {
    public:
        explicit CommentFilter(Serializer& owner) : fOwner(owner) {}
        FilterAction acceptNode(const xercesc::DOMNode* node) const override;
        ShowType getWhatToShow() const override { return SHOW_COMMENT; }

    private:
        Serializer& fOwner;
    };

    // What the library would find out for each comment among a parent's
    // children: the level it writes them at, and whether one of them is an
    // element.
    struct Parent {
        unsigned int level = 0;
        bool hasElement = false;
    };
    const Parent& _Parent(const xercesc::DOMNode* parent);
    void _WriteComment(const xercesc::DOMNode* comment);

    CommentFilter fCommentFilter;
    const xercesc::DOMNode* fRoot = nullptr;
    bool fFirstLevelSpace = false;
    std::unordered_map<const xercesc::DOMNode*, Parent> fParents;
};

}  // namespace bkit::xmldom
