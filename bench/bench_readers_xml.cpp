// bench_readers_xml.cpp - the readers of XML documents, on the shapes that cost them most.
//
// The SAX parser (VXMLParser) reads plain elements from a FIFO, whose size is
// not known beforehand, and from a file on disk for comparison; one element
// with many attributes; a text split by many comments; deep nesting, also
// with namespaces (up to the nesting bound, then past it); many distinct
// element names with namespaces; element names and attributes of one element
// that all share one value under the XML library's hash; one element
// declaring many prefixes; the last two after an element of 5000 attributes;
// a document referencing one external entity of 120 KB a few times (read)
// and thousands of times (stopped at the bound on characters, timed to
// there). The DOM wrapper builds and serializes the same
// wide and split shapes, attributes of a type the document type declares (up
// to their bound), long runs of comments among text and instructions, many
// distinct element names, the colliding names, one element whose attributes
// each use a prefix of their own, distinct attribute names on elements of a
// declared type, builds deep nesting, and copies a tree of many distinct
// element and attribute names. Bags
// read XML with many distinct attribute and element names, a document tree
// with many element names, and their binary stream with many names, and are
// written into a tree with many distinct element and attribute names. The
// localization manager reads XLIFF with nested groups, a group carrying many
// attributes and many units, and "strings" files of many keys; the
// type-identifier manager reads a declaration with many extension tags, an
// identifier split by comments, many declarations, chains of conformances
// linked from either end and one type conforming to every other. See
// ReaderBench.h for the sizes, names and counters. Files live in a private
// folder under $TMPDIR, removed at the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "bench/ReaderBench.h"
#include "basekit/bags/VValueBag.h"
#include "basekit/bags/VXMLBagHandler.h"
#include "basekit/files/VFile.h"
#include "basekit/files/VFileKind.h"
#include "basekit/files/VFolder.h"
#include "basekit/files/VMemoryStream.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/values/VBlob.h"
#include "basekit/xml/IXMLDomWrapper.h"
#include "basekit/xml/IXMLHandler.h"
#include "basekit/xml/VLocalizationManager.h"
#include "basekit/xml/VUTIManager.h"
#include "basekit/xml/VXMLParser.h"

using namespace bkit;
using namespace bkit::bench;

namespace {

// Accepts every element and keeps its text, as a reader that builds a tree
// would; counts the elements it saw.
class KeepingHandler : public VObject, public IXMLHandler {
public:
    explicit KeepingHandler(size_t* elements) : fElements(elements) {}
    IXMLHandler* StartElement(const VString&) override
    {
        ++*fElements;
        return new KeepingHandler(fElements);
    }
    void SetAttribute(const VString&, const VString& value) override { fText.AppendString(value); }
    void SetText(const VString& text) override { fText.AppendString(text); }

private:
    size_t* fElements;
    VString fText;
};

bool ParseBytes(const std::string& xml, size_t expectedElements, uint32_t options = XML_ValidateNever)
{
    StErrorContextInstaller quiet(false, true);
    VXMLParser parser;
    size_t elements = 0;
    VRefPtr<KeepingHandler> root = VRefPtr<KeepingHandler>::Adopt(new KeepingHandler(&elements));
    return parser.Parse(xml.data(), xml.size(), root.Get(), options) && elements == expectedElements;
}

// --- shapes ---

std::string PlainElements(int64_t n)
{
    std::string xml = "<r>";
    for (int64_t i = 0; i < n; ++i)
        xml += "<a/>";
    return xml + "</r>";
}

std::string ManyAttributes(const char* element, int64_t n, const char* rest = "")
{
    std::string xml = std::string("<") + element;
    for (int64_t i = 0; i < n; ++i)
        xml += " a" + std::to_string(i) + "=\"v\"";
    return xml + rest;
}

std::string CommentSplitText(const char* element, int64_t n)
{
    std::string xml = std::string("<") + element + ">";
    for (int64_t i = 0; i < n; ++i)
        xml += "t<!---->";
    return xml + "</" + element + ">";
}

std::string ManyElementNames(const char* root, int64_t n)
{
    std::string xml = std::string("<") + root + ">";
    for (int64_t i = 0; i < n; ++i)
        xml += "<e" + std::to_string(i) + "/>";
    return xml + "</" + root + ">";
}

std::string CommentsInARow(int64_t n)
{
    std::string xml = "<r>";
    for (int64_t i = 0; i < n; ++i)
        xml += "<!-- line -->\n";
    return xml + "</r>";
}

// Comments each followed by three instructions, no element among them.
std::string CommentsAmongInstructions(int64_t n)
{
    std::string xml = "<r>";
    for (int64_t i = 0; i < n; ++i)
        xml += "<!-- line --><?p?><?p?><?p?>";
    return xml + "</r>";
}

std::string DeepNesting(int64_t n)
{
    std::string xml;
    for (int64_t i = 0; i < n; ++i)
        xml += "<e>";
    for (int64_t i = 0; i < n; ++i)
        xml += "</e>";
    return xml;
}

// --- SAX ---

// Writes a document into a FIFO while the parser reads it, from a thread of
// its own; gives up when the reader never opens the FIFO or goes away.
class FifoFeeder {
public:
    FifoFeeder(const std::string& path, const std::string& content)
        : fThread([this, path, &content] { _Feed(path, content); })
    {
    }
    ~FifoFeeder()
    {
        fStop = true;
        fThread.join();
    }

private:
    void _Feed(const std::string& path, const std::string& content)
    {
        int fd = -1;
        while (fd < 0 && !fStop) {
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                ::usleep(200);
        }
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        size_t done = 0;
        while (done < content.size()) {
            ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;  // the reader is gone (EPIPE: SIGPIPE is ignored)
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }

    std::atomic<bool> fStop{false};
    std::thread fThread;
};

// The name of index i among names of pairs "az" and "bT", which all share
// one value under the XML library's hash (it has no seed): pairs many, so
// that both sizes of a case give names of one length.
std::string CollidingName(int64_t i, int pairs = 20)
{
    std::string name = "n";
    for (int bit = 0; bit < pairs; ++bit)
        name += ((i >> bit) & 1) ? "bT" : "az";
    return name;
}

std::string CollidingElementNames(int64_t n)
{
    std::string xml = "<r>";
    for (int64_t i = 0; i < n; ++i)
        xml.append("<").append(CollidingName(i)).append("/>");
    return xml + "</r>";
}

std::string CollidingAttributes(int64_t n)
{
    std::string xml = "<r";
    for (int64_t i = 0; i < n; ++i)
        xml.append(" ").append(CollidingName(i)).append("=\"v\"");
    return xml + "/>";
}

// One element declaring n prefixes, each used by an attribute when used.
std::string WidePrefixMap(int64_t n, bool used)
{
    std::string xml = "<r";
    for (int64_t i = 0; i < n; ++i) {
        const std::string index = std::to_string(i);
        xml += " xmlns:p" + index + "=\"urn:" + index + "\"";
        if (used)
            xml += " p" + index + ":a=\"v\"";
    }
    return xml + "/>";
}

// Elements whose type the document type gives an attribute, each with an
// attribute of its own name: the library builds them and keeps their names.
std::string NamesOnDeclaredElements(int64_t n)
{
    std::string xml = "<!DOCTYPE r [<!ATTLIST d a CDATA #IMPLIED>]><r>";
    for (int64_t i = 0; i < n; ++i)
        xml += "<d n" + std::to_string(i) + "=\"v\"/>";
    return xml + "</r>";
}

// Whether the file parses whole with count plain elements under its root.
bool ReadsEveryElement(VFile* file, int64_t count)
{
    StErrorContextInstaller quiet(false, true);
    VXMLParser parser;
    size_t elements = 0;
    VRefPtr<KeepingHandler> root = VRefPtr<KeepingHandler>::Adopt(new KeepingHandler(&elements));
    return parser.Parse(file, root.Get(), XML_ValidateNever) && elements == static_cast<size_t>(count) + 1;
}

void SaxFifoPlainElements(benchmark::State& state)
{
    const std::string xml = PlainElements(state.range(0));
    const std::string path = sFolder + "/plain.fifo";
    ::unlink(path.c_str());
    if (::mkfifo(path.c_str(), 0600) != 0) {
        state.SkipWithError("no FIFO");
        return;
    }
    VRefPtr<VFile> file = FileAt(path);
    Measure(state, xml.size(), "refused", [&] {
        FifoFeeder feeder(path, xml);
        return ReadsEveryElement(file.Get(), state.range(0));
    });
    ::unlink(path.c_str());
}

void SaxFilePlainElements(benchmark::State& state)
{
    const std::string xml = PlainElements(state.range(0));
    const std::string path = sFolder + "/plain.xml";
    WriteWhole(path, xml);
    VRefPtr<VFile> file = FileAt(path);
    Measure(state, xml.size(), "refused", [&] {
        return ReadsEveryElement(file.Get(), state.range(0));
    });
    ::unlink(path.c_str());
}

void SaxManyAttributes(benchmark::State& state)
{
    const std::string xml = ManyAttributes("r", state.range(0), "/>");
    Measure(state, xml.size(), "refused", [&] { return ParseBytes(xml, 1); });
}

void SaxCommentSplitText(benchmark::State& state)
{
    const std::string xml = CommentSplitText("r", state.range(0));
    Measure(state, xml.size(), "refused", [&] { return ParseBytes(xml, 1); });
}

void SaxDeepNesting(benchmark::State& state)
{
    const std::string xml = DeepNesting(state.range(0));
    Measure(state, xml.size(), "refused", [&] { return ParseBytes(xml, static_cast<size_t>(state.range(0))); });
}

void SaxNamespacesDeepNesting(benchmark::State& state)
{
    const std::string xml = DeepNesting(state.range(0));
    Measure(state, xml.size(), "refused", [&] {
        return ParseBytes(xml, static_cast<size_t>(state.range(0)), XML_ValidateNever | XML_DoNamespaces);
    });
}

void SaxNamespacesManyElementNames(benchmark::State& state)
{
    const std::string xml = ManyElementNames("r", state.range(0));
    Measure(state, xml.size(), "refused", [&] {
        return ParseBytes(xml, static_cast<size_t>(state.range(0)) + 1, XML_ValidateNever | XML_DoNamespaces);
    });
}

void SaxCollidingElementNames(benchmark::State& state)
{
    const std::string xml = CollidingElementNames(state.range(0));
    Measure(state, xml.size(), "refused", [&] {
        return ParseBytes(xml, static_cast<size_t>(state.range(0)) + 1, XML_ValidateNever | XML_DoNamespaces);
    });
}

void SaxCollidingAttributes(benchmark::State& state)
{
    const std::string xml = CollidingAttributes(state.range(0));
    Measure(state, xml.size(), "refused",
            [&] { return ParseBytes(xml, 1, XML_ValidateNever | XML_DoNamespaces); });
}

void SaxWidePrefixMap(benchmark::State& state)
{
    const std::string xml = WidePrefixMap(state.range(0), false);
    Measure(state, xml.size(), "refused",
            [&] { return ParseBytes(xml, 1, XML_ValidateNever | XML_DoNamespaces); });
}

// A document of about 100 KB that references an external entity of 120 KB
// (text) n times.
std::string EntityReferences(int64_t n)
{
    std::string xml = "<!DOCTYPE r [<!ENTITY e SYSTEM \"big.ent\">]><r>";
    for (int64_t i = 0; i < n; ++i)
        xml += "&e;";
    xml += "<!--";
    if (xml.size() < 100000)
        xml += std::string(100000 - xml.size(), ' ');
    return xml + "--></r>";
}

// Parses xml with the run's folder as entity folder: whether it was read
// whole, and the error it stopped with.
bool ParseWithEntities(const std::string& xml, VError* error)
{
    StErrorContextInstaller errors(false, true);
    VRefPtr<VFolder> folder = VRefPtr<VFolder>::Adopt(new VFolder(VFilePath(VString((sFolder + "/").c_str()),
                                                                            FPS_POSIX)));
    VXMLParser parser;
    parser.SetEntitiesLocalFolder(VString(""), folder.Get());
    size_t elements = 0;
    VRefPtr<KeepingHandler> root = VRefPtr<KeepingHandler>::Adopt(new KeepingHandler(&elements));
    const bool read = parser.Parse(xml.data(), xml.size(), root.Get(), XML_ValidateNever);
    *error = errors.GetLastError();
    return read;
}

void WriteBigEntity() { WriteWhole(sFolder + "/big.ent", std::string(120000, 'x')); }

// Few references: read whole.
void SaxExternalEntityReferences(benchmark::State& state)
{
    WriteBigEntity();
    const std::string xml = EntityReferences(state.range(0));
    Measure(state, xml.size(), "refused", [&] {
        VError error = 0;
        return ParseWithEntities(xml, &error);
    });
}

// Thousands of references: each one's bytes count against the bound on
// characters (10 Mi, or 100 times the document and the entity read once),
// where the parse stops; the time is that of reaching it.
void SaxExternalEntityReferencesPastBound(benchmark::State& state)
{
    WriteBigEntity();
    const std::string xml = EntityReferences(state.range(0));
    Measure(state, xml.size(), "read past the bound on characters", [&] {
        VError error = 0;
        return !ParseWithEntities(xml, &error) && error == VE_XML_FATAL_ERROR;
    });
}

// An element of 5000 attributes, then one of n attributes whose local
// names collide, or that declares n prefixes: refused past 512 and 1024
// as at the start of a document.
std::string AfterAWideElement(const std::string& element)
{
    return "<d>" + ManyAttributes("w", 5000, "/>") + element + "</d>";
}

void SaxCollidingAttributesAfterWideElement(benchmark::State& state)
{
    const std::string xml = AfterAWideElement(CollidingAttributes(state.range(0)));
    Measure(state, xml.size(), "refused past 512 colliding attributes",
            [&] { return ParseBytes(xml, 3, XML_ValidateNever | XML_DoNamespaces); });
}

void SaxWidePrefixMapAfterWideElement(benchmark::State& state)
{
    const std::string xml = AfterAWideElement(WidePrefixMap(state.range(0), false));
    Measure(state, xml.size(), "refused past 1024 prefixes",
            [&] { return ParseBytes(xml, 3, XML_ValidateNever | XML_DoNamespaces); });
}

// --- DOM ---

bool BuildAndSerialize(const std::string& xml)
{
    StErrorContextInstaller quiet(false, true);
    XMLDOMNode document = IXMLDomWrapper::CreateNodeDocumentFromBuffer(xml.data(), xml.size());
    if (!document)
        return false;
    VBlobWithPtr blob;
    size_t written = 0;
    const bool serialized = IXMLDomWrapper::SerializeToBlob(document, &blob, 0, written, false);
    IXMLDomWrapper::ReleaseNode(document);
    return serialized && written >= xml.size() / 2;
}

void DomManyAttributes(benchmark::State& state)
{
    const std::string xml = ManyAttributes("r", state.range(0), "/>");
    Measure(state, xml.size(), "refused", [&] { return BuildAndSerialize(xml); });
}

// Attributes of an element whose type declares one: the library builds them.
void DomDeclaredAttributes(benchmark::State& state)
{
    const std::string xml = "<!DOCTYPE r [<!ATTLIST r a0 CDATA #IMPLIED>]>" + ManyAttributes("r", state.range(0), "/>");
    Measure(state, xml.size(), "refused", [&] { return BuildAndSerialize(xml); });
}

void DomCommentSplitText(benchmark::State& state)
{
    const std::string xml = CommentSplitText("r", state.range(0));
    Measure(state, xml.size(), "refused", [&] { return BuildAndSerialize(xml); });
}

void DomCommentsInARow(benchmark::State& state)
{
    const std::string xml = CommentsInARow(state.range(0));
    Measure(state, xml.size(), "refused", [&] { return BuildAndSerialize(xml); });
}

void DomCommentsAmongInstructions(benchmark::State& state)
{
    const std::string xml = CommentsAmongInstructions(state.range(0));
    Measure(state, xml.size(), "refused", [&] { return BuildAndSerialize(xml); });
}

void DomManyElementNames(benchmark::State& state)
{
    const std::string xml = ManyElementNames("r", state.range(0));
    Measure(state, xml.size(), "refused", [&] { return BuildAndSerialize(xml); });
}

void DomCollidingElementNames(benchmark::State& state)
{
    const std::string xml = CollidingElementNames(state.range(0));
    Measure(state, xml.size(), "refused", [&] { return BuildAndSerialize(xml); });
}

void DomCollidingAttributes(benchmark::State& state)
{
    const std::string xml = CollidingAttributes(state.range(0));
    Measure(state, xml.size(), "refused", [&] { return BuildAndSerialize(xml); });
}

void DomWidePrefixAttributes(benchmark::State& state)
{
    const std::string xml = WidePrefixMap(state.range(0), true);
    Measure(state, xml.size(), "refused", [&] { return BuildAndSerialize(xml); });
}

void DomNamesOnDeclaredElements(benchmark::State& state)
{
    const std::string xml = NamesOnDeclaredElements(state.range(0));
    Measure(state, xml.size(), "refused", [&] { return BuildAndSerialize(xml); });
}

// A copy of a tree of n distinct element names, each with an attribute of
// a name of its own.
void DomCloneManyElementNames(benchmark::State& state)
{
    std::string xml = "<r>";
    for (int64_t i = 0; i < state.range(0); ++i) {
        const std::string n = std::to_string(i);
        xml += "<e" + n + " a" + n + "=\"v\"/>";
    }
    xml += "</r>";
    StErrorContextInstaller quiet(false, true);
    XMLDOMNode document = IXMLDomWrapper::CreateNodeDocumentFromBuffer(xml.data(), xml.size());
    Measure(state, xml.size(), "not copied", [&] {
        XMLDOMDocument copy = document ? IXMLDomWrapper::CloneNodeDocument(document) : nullptr;
        if (!copy)
            return false;
        IXMLDomWrapper::ReleaseNode(IXMLDomWrapper::GetNodeFromNodeDocument(copy));
        return true;
    });
    IXMLDomWrapper::ReleaseNode(document);
}

void DomDeepNesting(benchmark::State& state)
{
    const std::string xml = DeepNesting(state.range(0));
    Measure(state, xml.size(), "refused", [&] {
        StErrorContextInstaller quiet(false, true);
        XMLDOMNode document = IXMLDomWrapper::CreateNodeDocumentFromBuffer(xml.data(), xml.size());
        IXMLDomWrapper::ReleaseNode(document);
        return document != nullptr;
    });
}

// --- bags ---

bool LoadBag(const VString& xml, VIndex expectedAttributes, VIndex expectedElementNames)
{
    StErrorContextInstaller quiet(false, true);
    VRefPtr<VValueBag> bag = VRefPtr<VValueBag>::Adopt(new VValueBag());
    return LoadBagFromXML(xml, VString("bag"), *bag) == VE_OK && bag->GetAttributesCount() == expectedAttributes &&
           bag->GetElementNamesCount() == expectedElementNames;
}

void BagXmlManyAttributes(benchmark::State& state)
{
    const std::string xml = ManyAttributes("bag", state.range(0), "/>");
    const VString text(xml.c_str());
    Measure(state, xml.size(), "refused",
            [&] { return LoadBag(text, static_cast<VIndex>(state.range(0)), 0); });
}

void BagXmlManyElementNames(benchmark::State& state)
{
    std::string xml = "<bag>";
    for (int64_t i = 0; i < state.range(0); ++i)
        xml += "<e" + std::to_string(i) + "/>";
    xml += "</bag>";
    const VString text(xml.c_str());
    Measure(state, xml.size(), "refused",
            [&] { return LoadBag(text, 0, static_cast<VIndex>(state.range(0))); });
}

// A bag read from a document tree, every element name a new one.
void BagDomManyElementNames(benchmark::State& state)
{
    const std::string xml = ManyElementNames("bag", state.range(0));
    Measure(state, xml.size(), "refused", [&] {
        StErrorContextInstaller quiet(false, true);
        XMLDOMNode document = IXMLDomWrapper::CreateNodeDocumentFromBuffer(xml.data(), xml.size());
        if (!document)
            return false;
        VRefPtr<VValueBag> bag = VRefPtr<VValueBag>::Adopt(new VValueBag());
        const VError err =
            ReadBagFromDomXML(IXMLDomWrapper::GetNodeFromNodeElement(IXMLDomWrapper::GetRootNodeElement(document)),
                              *bag);
        IXMLDomWrapper::ReleaseNode(document);
        return err == VE_OK && bag->GetElementNamesCount() == static_cast<VIndex>(state.range(0));
    });
}

// A bag of n distinct element names, each child with an attribute of a
// name of its own, written into a tree.
void BagDomWriteManyElementNames(benchmark::State& state)
{
    VRefPtr<VValueBag> bag = VRefPtr<VValueBag>::Adopt(new VValueBag());
    for (int64_t i = 0; i < state.range(0); ++i) {
        const std::string n = std::to_string(i);
        VRefPtr<VValueBag> child = VRefPtr<VValueBag>::Adopt(new VValueBag());
        child->SetLong(StPackedDictionaryKey(("a" + n).c_str()), static_cast<int32_t>(i));
        bag->AddElement(StPackedDictionaryKey(("e" + n).c_str()), child.Get());
    }
    const std::string xml = "<bag/>";
    Measure(state, 0, "not written", [&] {
        StErrorContextInstaller quiet(false, true);
        XMLDOMNode document = IXMLDomWrapper::CreateNodeDocumentFromBuffer(xml.data(), xml.size());
        if (!document)
            return false;
        XMLDOMNode root = IXMLDomWrapper::GetNodeFromNodeElement(IXMLDomWrapper::GetRootNodeElement(document));
        const bool written = WriteBagToDomXML(*bag, root, nullptr) == VE_OK &&
                             IXMLDomWrapper::GetNumberOfChildrenNodes(root) == state.range(0);
        IXMLDomWrapper::ReleaseNode(document);
        return written;
    });
}

void BagStreamManyNames(benchmark::State& state)
{
    VRefPtr<VValueBag> source = VRefPtr<VValueBag>::Adopt(new VValueBag());
    for (int64_t i = 0; i < state.range(0); ++i) {
        const std::string name = "attribute_" + std::to_string(i);
        source->SetLong(StPackedDictionaryKey(name.c_str()), static_cast<int32_t>(i));
        if (i % 8 == 0) {
            VRefPtr<VValueBag> child = VRefPtr<VValueBag>::Adopt(new VValueBag());
            source->AddElement(StPackedDictionaryKey(("element_" + name).c_str()), child.Get());
        }
    }
    VPtrStream written;
    written.OpenWriting();
    source->WriteToStream(&written);
    written.CloseWriting();
    const VStreamUnderlyingData data = written.GetUnderlyingData();
    const std::string bytes(static_cast<const char*>(data.fData), data.fSize);
    Measure(state, bytes.size(), "refused", [&] {
        StErrorContextInstaller quiet(false, true);
        VConstPtrStream stream(bytes.data(), bytes.size());
        stream.OpenReading();
        VRefPtr<VValueBag> bag = VRefPtr<VValueBag>::Adopt(new VValueBag());
        const VError err = bag->ReadFromStream(&stream);
        stream.CloseReading();
        return err == VE_OK && bag->GetAttributesCount() == source->GetAttributesCount();
    });
}

// --- localization ---

const char kXliffHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xliff version=\"1.2\"><file source-language=\"en\""
    " target-language=\"fr\" original=\"bench\"><body>";
const char kXliffTail[] = "</body></file></xliff>";

std::string Unit(int64_t i)
{
    const std::string n = std::to_string(i);
    return "<trans-unit id=\"" + n + "\" resname=\"u" + n + "\"><source>text " + n + "</source></trans-unit>";
}

bool LoadLocalization(const std::string& path)
{
    StErrorContextInstaller quiet(false, true);
    VRefPtr<VLocalizationManager> manager = VRefPtr<VLocalizationManager>::Adopt(new VLocalizationManager(1036));
    // A "strings" file is read but answered as no XLIFF: the look-up tells.
    manager->LoadFile(FileAt(path).Get(), false);
    VString out;
    manager->LocalizeStringWithKey(VString("u1"), out);
    return out.EqualToString(VString("text 1"), true);
}

void XliffNestedGroups(benchmark::State& state)
{
    std::string xml = kXliffHead;
    for (int64_t i = 0; i < state.range(0); ++i)
        xml += "<group resname=\"g" + std::to_string(i) + "\">" + Unit(i);
    for (int64_t i = 0; i < state.range(0); ++i)
        xml += "</group>";
    xml += kXliffTail;
    const std::string path = sFolder + "/nested.xlf";
    WriteWhole(path, xml);
    Measure(state, xml.size(), "not read", [&] { return LoadLocalization(path); });
}

void XliffGroupAttributes(benchmark::State& state)
{
    const std::string xml = kXliffHead +
                            ManyAttributes("group restype=\"x-list\" resname=\"g\"", state.range(0), ">") +
                            Unit(1) + "</group>" + kXliffTail;
    const std::string path = sFolder + "/attributes.xlf";
    WriteWhole(path, xml);
    Measure(state, xml.size(), "not read", [&] { return LoadLocalization(path); });
}

void XliffManyUnits(benchmark::State& state)
{
    std::string xml = std::string(kXliffHead) + "<group resname=\"g\">";
    for (int64_t i = 0; i < state.range(0); ++i)
        xml += Unit(i);
    xml += std::string("</group>") + kXliffTail;
    const std::string path = sFolder + "/units.xlf";
    WriteWhole(path, xml);
    Measure(state, xml.size(), "not read", [&] { return LoadLocalization(path); });
}

// "strings" files are UTF-16, big-endian.
void StringsManyKeys(benchmark::State& state)
{
    std::string utf16;
    for (int64_t i = 0; i < state.range(0); ++i) {
        const std::string n = std::to_string(i);
        for (char c : "\"u" + n + "\" = \"text " + n + "\";\n") {
            utf16 += '\0';
            utf16 += c;
        }
    }
    const std::string path = sFolder + "/keys.strings";
    WriteWhole(path, utf16);
    Measure(state, utf16.size(), "not read", [&] { return LoadLocalization(path); });
}

// --- type identifiers ---

const char kPlistHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
    "<key>UTExportedTypeDeclarations</key><array>";
const char kPlistTail[] = "</array></dict></plist>";

std::string Declaration(const std::string& identifier, const std::string& tags)
{
    return "<dict><key>UTTypeIdentifier</key><string>" + identifier +
           "</string><key>UTTypeConformsTo</key><array><string>public.data</string></array>"
           "<key>UTTypeTagSpecification</key><dict><key>public.filename-extension</key><array>" +
           tags + "</array></dict></dict>";
}

bool LoadTypes(const std::string& path, const char* identifier)
{
    StErrorContextInstaller quiet(false, true);
    const bool ownsKinds = VFileKindManager::Get() == nullptr && VFileKindManager::Init();
    bool found = false;
    {
        VRefPtr<VUTIManager> manager = VRefPtr<VUTIManager>::Adopt(new VUTIManager);
        VRefPtr<VFile> file = FileAt(path);
        if (manager->LoadXMLFile(file.Get())) {
            VRefPtr<VUTI> uti = VRefPtr<VUTI>::Adopt(manager->UTTypeCreatePreferredIdentifierForTag(
                VString(kUTTagClassFilenameExtension), VString("e1"), VString("")));
            VString text;
            if (uti)
                text = uti->GetIdentifier();
            found = text.EqualToString(VString(identifier), true);
        }
    }
    if (ownsKinds)
        VFileKindManager::DeInit();
    return found;
}

void UtiManyExtensions(benchmark::State& state)
{
    std::string tags;
    for (int64_t i = 0; i < state.range(0); ++i)
        tags += "<string>e" + std::to_string(i) + "</string>";
    const std::string xml = kPlistHead + Declaration("com.example.many", tags) + kPlistTail;
    const std::string path = sFolder + "/extensions.plist";
    WriteWhole(path, xml);
    Measure(state, xml.size(), "not read", [&] { return LoadTypes(path, "com.example.many"); });
}

void UtiCommentSplitIdentifier(benchmark::State& state)
{
    std::string identifier;
    std::string expected;
    for (int64_t i = 0; i < state.range(0); ++i) {
        identifier += "x<!---->";
        expected += "x";
    }
    const std::string xml = kPlistHead + Declaration(identifier, "<string>e1</string>") + kPlistTail;
    const std::string path = sFolder + "/split.plist";
    WriteWhole(path, xml);
    Measure(state, xml.size(), "not read", [&] { return LoadTypes(path, expected.c_str()); });
}

void UtiManyDeclarations(benchmark::State& state)
{
    std::string xml = kPlistHead;
    for (int64_t i = 0; i < state.range(0); ++i) {
        const std::string n = std::to_string(i);
        xml += Declaration("com.example.t" + n, "<string>e" + n + "</string>");
    }
    xml += kPlistTail;
    const std::string path = sFolder + "/declarations.plist";
    WriteWhole(path, xml);
    Measure(state, xml.size(), "not read", [&] { return LoadTypes(path, "com.example.t1"); });
}

// Each type conforms to the one before it; the identifiers sort in the
// order of the chain, or against it.
void UtiConformanceChain(benchmark::State& state, bool reversed)
{
    const int64_t n = state.range(0);
    auto identifier = [&](int64_t i) {
        const std::string digits = std::to_string(reversed ? 99999999 - i : 10000000 + i);
        return "com.example.t" + digits;
    };
    std::string xml = kPlistHead;
    for (int64_t i = 0; i < n; ++i) {
        xml += "<dict><key>UTTypeIdentifier</key><string>" + identifier(i) +
               "</string><key>UTTypeConformsTo</key><array><string>" +
               (i == 0 ? std::string("public.data") : identifier(i - 1)) +
               "</string></array><key>UTTypeTagSpecification</key><dict><key>public.filename-extension</key>"
               "<array><string>e" + std::to_string(i) + "</string></array></dict></dict>";
    }
    xml += kPlistTail;
    const std::string path = sFolder + (reversed ? "/chain-reversed.plist" : "/chain.plist");
    WriteWhole(path, xml);
    const VString last(identifier(n - 1).c_str());
    const VString first(identifier(0).c_str());
    Measure(state, xml.size(), "not read", [&] {
        StErrorContextInstaller quiet(false, true);
        const bool ownsKinds = VFileKindManager::Get() == nullptr && VFileKindManager::Init();
        bool linked = false;
        {
            VRefPtr<VUTIManager> manager = VRefPtr<VUTIManager>::Adopt(new VUTIManager);
            VRefPtr<VFile> file = FileAt(path);
            // One walk up the whole chain tells that every link was made.
            linked = manager->LoadXMLFile(file.Get()) && manager->GetUTIsCount() == n &&
                     manager->GetUTI(last) != nullptr && manager->GetUTI(last)->ConformsToIdentifier(first);
        }
        if (ownsKinds)
            VFileKindManager::DeInit();
        return linked;
    });
}

// n types, and one more that conforms to every one of them.
void UtiConformanceFanIn(benchmark::State& state)
{
    std::string xml = kPlistHead;
    std::string parents;
    for (int64_t i = 0; i < state.range(0); ++i) {
        const std::string n = std::to_string(i);
        xml += Declaration("com.example.t" + n, "<string>e" + n + "</string>");
        parents += "<string>com.example.t" + n + "</string>";
    }
    xml += "<dict><key>UTTypeIdentifier</key><string>com.example.all</string>"
           "<key>UTTypeConformsTo</key><array>" + parents + "</array></dict>";
    xml += kPlistTail;
    const std::string path = sFolder + "/fan-in.plist";
    WriteWhole(path, xml);
    Measure(state, xml.size(), "not read", [&] { return LoadTypes(path, "com.example.t1"); });
}

void UtiConformanceChainInOrder(benchmark::State& state) { UtiConformanceChain(state, false); }
void UtiConformanceChainReversed(benchmark::State& state) { UtiConformanceChain(state, true); }

const ReaderCase kCases[] = {
    {"xml.sax", "fifo_plain_elements", 50000, SaxFifoPlainElements},
    {"xml.sax", "file_plain_elements", 50000, SaxFilePlainElements},
    {"xml.sax", "many_attributes", 10000, SaxManyAttributes},
    {"xml.sax", "comment_split_text", 10000, SaxCommentSplitText},
    {"xml.sax", "deep_nesting", 10000, SaxDeepNesting},
    {"xml.sax", "namespaces_deep_nesting", 1250, SaxNamespacesDeepNesting},
    {"xml.sax", "namespaces_deep_nesting_past_bound", 4000, SaxNamespacesDeepNesting},
    {"xml.sax", "namespaces_many_element_names", 40000, SaxNamespacesManyElementNames},
    {"xml.sax", "colliding_element_names", 1000, SaxCollidingElementNames},
    {"xml.sax", "colliding_attributes", 400, SaxCollidingAttributes},
    {"xml.sax", "wide_prefix_map", 1000, SaxWidePrefixMap},
    {"xml.sax", "colliding_attributes_after_wide_element", 400, SaxCollidingAttributesAfterWideElement},
    {"xml.sax", "wide_prefix_map_after_wide_element", 1000, SaxWidePrefixMapAfterWideElement},
    {"xml.sax", "external_entity_references", 5, SaxExternalEntityReferences},
    {"xml.sax", "external_entity_references_past_bound", 2500, SaxExternalEntityReferencesPastBound},
    {"xml.dom", "many_attributes", 5000, DomManyAttributes},
    {"xml.dom", "declared_attributes", 1000, DomDeclaredAttributes},
    {"xml.dom", "comment_split_text", 1000, DomCommentSplitText},
    {"xml.dom", "comments_in_a_row", 16000, DomCommentsInARow},
    {"xml.dom", "comments_among_instructions", 8000, DomCommentsAmongInstructions},
    {"xml.dom", "many_element_names", 40000, DomManyElementNames},
    {"xml.dom", "colliding_element_names", 1000, DomCollidingElementNames},
    {"xml.dom", "colliding_attributes", 400, DomCollidingAttributes},
    {"xml.dom", "wide_prefix_attributes", 1000, DomWidePrefixAttributes},
    {"xml.dom", "names_on_declared_elements", 5000, DomNamesOnDeclaredElements},
    {"xml.dom", "clone_many_element_names", 40000, DomCloneManyElementNames},
    {"xml.dom", "deep_nesting", 1250, DomDeepNesting},
    {"xml.dom", "deep_nesting_past_bound", 4000, DomDeepNesting},
    {"bag.xml", "many_attributes", 10000, BagXmlManyAttributes},
    {"bag.xml", "many_element_names", 10000, BagXmlManyElementNames},
    {"bag.dom", "many_element_names", 40000, BagDomManyElementNames},
    {"bag.dom", "write_many_element_names", 40000, BagDomWriteManyElementNames},
    {"bag.stream", "many_names", 10000, BagStreamManyNames},
    {"xliff", "nested_groups", 500, XliffNestedGroups},
    {"xliff", "group_attributes", 10000, XliffGroupAttributes},
    {"xliff", "many_units", 10000, XliffManyUnits},
    {"strings", "many_keys", 10000, StringsManyKeys},
    {"uti", "many_extensions", 2500, UtiManyExtensions},
    {"uti", "comment_split_identifier", 25000, UtiCommentSplitIdentifier},
    {"uti", "many_declarations", 2000, UtiManyDeclarations},
    {"uti", "conformance_chain", 940, UtiConformanceChainInOrder},
    {"uti", "conformance_chain_reversed", 940, UtiConformanceChainReversed},
    {"uti", "conformance_fan_in", 1000, UtiConformanceFanIn},
};

}  // namespace

int main(int argc, char** argv)
{
    if (!StartProcess())
        return 1;
    VXMLParser::Init();
    ::signal(SIGPIPE, SIG_IGN);
    if (!MakeFolder("bench-readers-xml"))
        return 1;
    RegisterCases(kCases);
    const int result = RunCases(argc, argv);
    RemoveFolder();
    VXMLParser::DeInit();
    return result;
}
