// XMLFileSource.h - the library's input source for a file named by its path.
//
// This file defines CountedFileSource, through which the XML layer has the
// library read a file on disk: the document of a parse and every entity a
// handler or the parser resolves to a file. Only the XML layer includes this
// header: it brings the library's types with it.
//
// Contracts:
// - The path's text is the source's system id (what error records show); the
//   file is opened by the path's bytes (PathBytes.h), so that a name that is
//   not UTF-8 opens that very file and never the look-alike that a second
//   conversion of the text would name.
// - Every byte read is told to the parse's XMLExpansionBudget. The
//   document's bytes, and those of an entity's file read for the first time
//   in the parse (known by its device and inode) up to the size it had when
//   opened, raise the bounds (CountDocumentBytes), so that they follow what
//   was read where the size could not be known beforehand (a pipe, a FIFO,
//   a /proc file tell 0). An entity's other bytes (its file read again for
//   another reference, a FIFO or a device) count against them
//   (CountEntityBytes): a file named many times, or one that never ends,
//   cannot raise them without end.
// - A file that cannot be opened gives no stream: the library then reports it
//   as the source that could not be opened. A read that fails throws the
//   library's XMLPlatformUtilsException out of the parse.
// - The source and its streams take their memory from the budget's manager;
//   the budget outlives the source.
#pragma once

#include <string>

#include <xercesc/framework/LocalFileInputSource.hpp>

#include "basekit/text/VString.h"
#include "basekit/xml/XMLExpansionBudget.h"

namespace bkit {

class CountedFileSource final : public xercesc::LocalFileInputSource {
public:
    // Whether the file is the document or an external entity of it.
    enum class Role { kDocument, kEntity };

    // path is a full POSIX path.
    CountedFileSource(const VString& path, XMLExpansionBudget& budget, Role role);

    // A new stream reading the file from its start, or null when it cannot
    // be opened (errno tells why).
    xercesc::BinInputStream* makeStream() const override;

private:
    std::string fBytes;
    XMLExpansionBudget& fBudget;
    Role fRole;
};

}  // namespace bkit
