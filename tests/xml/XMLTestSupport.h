// XMLTestSupport.h - a recording handler and helpers shared by the XML tests.
//
// RecordingHandler writes every event it receives, with the element it answers
// for, into one shared log, so that a test compares the whole sequence of
// events in order. Elements named in the refusal list get no handler.
// MemoryFile is a file that is no VFile, whose reads and writes can fail.
#pragma once

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "basekit/files/IFile.h"
#include "basekit/files/VFileError.h"
#include "basekit/files/VFilePath.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/runtime/VMemoryBuffer.h"
#include "basekit/json/VJSONObject.h"
#include "basekit/text/VString.h"
#include "basekit/values/VObject.h"
#include "basekit/xml/IXMLHandler.h"

namespace bkit::test {

using EventLog = std::vector<std::string>;

class RecordingHandler : public VObject, public IXMLHandler {
public:
    RecordingHandler(std::shared_ptr<EventLog> log, std::string element, std::set<std::string> refused = {})
        : fLog(std::move(log)), fElement(std::move(element)), fRefused(std::move(refused))
    {
    }

    IXMLHandler* StartElement(const VString& name) override
    {
        std::string n = to_string(name);
        fLog->push_back(fElement + " start " + n);
        if (fRefused.count(n))
            return nullptr;
        return new RecordingHandler(fLog, n, fRefused);
    }
    void EndElement(const VString& name) override { fLog->push_back(fElement + " end " + to_string(name)); }
    void SetAttribute(const VString& name, const VString& value) override
    {
        fLog->push_back(fElement + " attr " + to_string(name) + "=" + to_string(value));
    }
    void SetText(const VString& text) override { fLog->push_back(fElement + " text " + to_string(text)); }
    void StartStyleSheet() override { fLog->push_back(fElement + " style-start"); }
    void SetStyleSheetAttribute(const VString& name, const VString& value) override
    {
        fLog->push_back(fElement + " style " + to_string(name) + "=" + to_string(value));
    }
    void EndStyleSheet() override { fLog->push_back(fElement + " style-end"); }

private:
    std::shared_ptr<EventLog> fLog;
    std::string fElement;
    std::set<std::string> fRefused;
};

// A file that is no VFile: its content lives in memory; with fails set every
// read and write of it fails (a write leaves the content as it was). Records
// whether anyone asked to delete it.
class MemoryFile : public VObject, public IFile {
public:
    MemoryFile(std::string content, bool fails) : fContent(std::move(content)), fFails(fails) {}
    VFilePath GetPath() const override { return VFilePath(VString("/memory/doc.xml"), FPS_POSIX); }
    VFileSystem* GetFileSystem() const override { return nullptr; }
    void GetPlatformPath(VString& out, FilePathStyle) const override { out = VString("/memory/doc.xml"); }
    VString GetPathWithFileSystem() const override { return VString("/memory/doc.xml"); }
    IFolder* RetainParentFolder(bool) const override { return nullptr; }
    bool Exists() const override { return true; }
    VError GetTimeAttributes(VTime*, VTime*, VTime*) const override { return VE_OK; }
    VError GetContent(VMemoryBuffer<>& out) const override
    {
        if (fFails)
            return _ThrowError(VE_FILE_CANNOT_READ);
        out.SetSize(fContent.size());
        out.SetDataSize(fContent.size());
        std::memcpy(out.GetDataPtr(), fContent.data(), fContent.size());
        return VE_OK;
    }
    VError GetData(void*, unsigned long, unsigned long*) const override { return VE_UNIMPLEMENTED; }
    VError SetContent(const void* data, unsigned long size) const override
    {
        if (fFails)
            return _ThrowError(VE_FILE_CANNOT_WRITE);
        fContent.assign(static_cast<const char*>(data), size);
        return VE_OK;
    }
    VError AppendContent(const void*, unsigned long) const override { return VE_UNIMPLEMENTED; }
    VError Delete() const override
    {
        fDeleteAsked = true;
        return VE_UNIMPLEMENTED;
    }
    bool IsWritable() const override { return !fFails; }
    VError GetSize(long long* size) const override
    {
        *size = static_cast<long long>(fContent.size());
        return VE_OK;
    }
    VError CopyTo(const VFile&, unsigned int) const override { return VE_UNIMPLEMENTED; }
    VError CopyTo(const VFolder&, VFile**, unsigned int) const override { return VE_UNIMPLEMENTED; }

    const std::string& Content() const { return fContent; }
    bool DeleteAsked() const { return fDeleteAsked; }

private:
    mutable std::string fContent;
    bool fFails;
    mutable bool fDeleteAsked = false;
};

// The text of every SetText event of the log, joined.
inline std::string JoinedText(const EventLog& log)
{
    std::string text;
    for (const std::string& event : log) {
        size_t at = event.find(" text ");
        if (at != std::string::npos)
            text += event.substr(at + 6);
    }
    return text;
}

// Documents whose names of one kind all share one value under the XML
// library's hash (names made of the pairs "az" and "bT" do): count distinct
// element names, namespaces declared and used, or prefixes declared for one
// namespace.
inline std::string CollidingName(size_t index)
{
    std::string name = "n";
    for (int bit = 0; bit < 12; ++bit)
        name += ((index >> bit) & 1) ? "bT" : "az";
    return name;
}

enum class CollidingKind { kElements, kNamespaces, kPrefixes };

inline std::string CollidingDocument(CollidingKind kind, size_t count)
{
    std::string xml = "<r>";
    for (size_t i = 0; i < count; ++i) {
        const std::string name = CollidingName(i);
        switch (kind) {
        case CollidingKind::kElements:
            xml += "<" + name + "/>";
            break;
        case CollidingKind::kNamespaces:
            xml += "<p:e xmlns:p=\"" + name + "\"/>";
            break;
        case CollidingKind::kPrefixes:
            xml += "<e xmlns:" + name + "=\"urn:x\"/>";
            break;
        }
    }
    return xml + "</r>";
}

// One element's own attributes: count attributes whose local names all share
// one value under the library's hash, count prefixes declared, or count
// attributes of one local name each in a namespace of its own (declared by
// its two ancestors, half each).
enum class OneElementKind { kCollidingAttributes, kPrefixes, kOneLocalName };

inline std::string OneElement(OneElementKind kind, size_t count)
{
    std::string xml = "<r";
    if (kind == OneElementKind::kOneLocalName) {
        std::string ancestors[2] = {"<g", "<d"};
        for (size_t i = 0; i < count; ++i)
            ancestors[i % 2] += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
        xml = ancestors[0] + ">" + ancestors[1] + ">" + xml;
    }
    for (size_t i = 0; i < count; ++i) {
        const std::string index = std::to_string(i);
        switch (kind) {
        case OneElementKind::kCollidingAttributes:
            xml += " " + CollidingName(i) + "=\"v\"";
            break;
        case OneElementKind::kPrefixes:
            xml += " xmlns:p" + index + "=\"urn:" + index + "\"";
            break;
        case OneElementKind::kOneLocalName:
            xml += " p" + index + ":a=\"v\"";
            break;
        }
    }
    return xml + (kind == OneElementKind::kOneLocalName ? "/></d></g>" : "/>");
}

// A numeric parameter of an error record (-1 when absent).
inline int ErrorParameter(const VErrorBase* error, const char* name)
{
    VJSONValue value = error->GetParameters()->GetProperty(VString(name));
    return value.IsNumber() ? static_cast<int>(value.GetNumber()) : -1;
}

}  // namespace bkit::test
