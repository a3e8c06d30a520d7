// VJSONWriter.h - the JSON text writer.
//
// This file defines VJSONWriter, which turns a JSON value into JSON text,
// compact or indented, and writes a value to a file as UTF-8.
//
// Contracts:
// - The text is built in one growing buffer, of UTF-16 units or, for the
//   std::string form, of UTF-8 bytes: the same bytes as the UTF-16 text
//   given to to_string, which a caller that wants UTF-8 need not make. A
//   failure discards the text (the output string is left empty) and leaves
//   its error on the calling task's error stack: 'bkit' 107 text longer
//   than a string holds (counted in UTF-16 units in both forms, so that the
//   std::string form refuses exactly what the VString form refuses), 900 cycle, 911
//   binary object refused, 914 non-generic object refused, 916 object met
//   twice, 108 too little free stack to go one level deeper (the stack is
//   measured at a call's first container and asked again only near that
//   limit).
// - Flags are fixed at construction and also passed on unchanged to the
//   string and date writers (0x1 puts strings between double quotes, so
//   callers pass 1 for compact and 9 for indented text).
// - Level, path, written objects, character count and the "..." mark last as
//   long as the writer: a second StringifyValue on the same writer still sees
//   the objects written by the first (flag kFlag_RefuseRepeated).
// - An object's members are the names its implementation lists (else those
//   its class reads through getters, with the getters' values), then its
//   stored properties; on a shared object the stored ones come first.
// - A writer is a short-lived object of one task; it takes no lock of its own.
// - StringifyValueToFile replaces a file's content only with complete text.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "basekit/BKitTypes.h"
#include "basekit/json/VJSONValue.h"
#include "basekit/text/VString.h"
#include "basekit/values/VObject.h"

namespace bkit {

class IFile;
class VDBLanguageContext;
class VJSONArray;
class VJSONObject;

constexpr VError VE_JSON_BINARY_OBJECT_REFUSED = MakeBKitError(911);
constexpr VError VE_JSON_NOT_GENERIC_OBJECT = MakeBKitError(914);
constexpr VError VE_JSON_OBJECT_WRITTEN_TWICE = MakeBKitError(916);

class VJSONWriter : public VObject {
public:
    enum : uint32_t {
        kFlag_Quoted = 0x1,                 // strings between double quotes (string writer)
        kFlag_Indented = 0x8,               // one member or element per line, tabs
        kFlag_LocalDates = 0x80,            // dates at local midnight, else UTC
        kFlag_RefuseBinaryObjects = 0x100,  // implemented objects with a binary signature: 911
        kFlag_CircularText = 0x2000,        // an object inside itself becomes "[circular]"
        kFlag_ShortForm = 0x4000,           // stop containers past 512 characters, "..."
        kFlag_OnlyGenericObjects = 0x8000,  // objects of another class: 914
        kFlag_RefuseRepeated = 0x10000,     // an object met a second time: 916
    };

    // Free stack below which the writer refuses to enter a container.
    static constexpr size_t kMinFreeStack = 10240;

    VJSONWriter(VDBLanguageContext* languageContext, uint32_t flags);
    explicit VJSONWriter(uint32_t flags = 0);
    ~VJSONWriter() override;

    VJSONWriter(const VJSONWriter&) = delete;
    VJSONWriter& operator=(const VJSONWriter&) = delete;

    // out is replaced by the value's text; returns 0 or the error.
    VError StringifyValue(const VJSONValue& value, VString& out);
    // utf8 is replaced by the value's text as UTF-8; the short form still
    // counts characters (UTF-16 units), not bytes.
    VError StringifyValue(const VJSONValue& value, std::string& utf8);
    // A null container writes "undefined".
    VError StringifyObject(const VJSONObject* object, VString& out);
    VError StringifyArray(const VJSONArray* array, VString& out);

    // Nesting level and, when indenting, the indent that follows it.
    void IncrementLevel();
    void DecrementLevel();
    // When indenting: the current indent (a line feed and one tab per level)
    // inserted at the start of / appended to text; nothing otherwise.
    void InsertIndentString(VString& text) const;
    void AppendIndentString(VString& text) const;

    uint32_t GetFlags() const { return fFlags; }
    uint32_t GetLevel() const { return fLevel; }
    VDBLanguageContext* GetLanguageContext() const { return fLanguageContext; }

    // The value's text with flags becomes the file's whole content in UTF-8,
    // line ends as written. A null file writes nothing and gives 0; when the
    // writer fails the file is not touched and the writer's error is returned.
    static VError StringifyValueToFile(IFile* file, const VJSONValue& value, uint32_t flags);

    // Test seam: the most UTF-16 units of text a writer makes, so that the
    // limit is reached without gigabytes; 0 restores what a VString holds.
    static void SetTextLimitForTesting(int64_t units);

private:
    // The output buffer of the current call: UTF-16 units in text's block,
    // or UTF-8 bytes in the caller's string when bytes is set.
    struct Output {
        VString text;
        std::string* bytes = nullptr;
        UniChar* units = nullptr;
        char* chars = nullptr;
        int64_t length = 0;
        // Where the fast path may write to: the room, and in the UTF-8 form
        // no further than the limit surely allows.
        int64_t capacity = 0;
        // UTF-8 form: the bytes up to counted were counted in UTF-16 units;
        // surplus is how many bytes more than units they are.
        int64_t counted = 0;
        int64_t surplus = 0;
    };

    template <class Container>
    VError _Stringify(const Container* container, VString* text, std::string* utf8);
    VError _WriteValue(const VJSONValue& value);
    VError _WriteObject(const VJSONObject* object);
    VError _WriteObjectOnPath(const VJSONObject* object);
    VError _WriteMember(bool first, const VString& name, const VJSONValue& value, bool* stopped);
    VError _WriteArray(const VJSONArray* array);
    VError _WriteDate(const VJSONValue& value);
    VError _WriteString(const UniChar* units, VIndex length, VIndex readable);
    VError _CheckStack();
    // The task manager's answer at stack address here, which also sets the
    // floor at a call's first container.
    VError _AskStack(uintptr_t here);
    bool _OnPath(const void* container) const;
    // Closes a container: outer indent, then the bracket unless the short form
    // stopped it, in which case "..." follows once per writer.
    void _Close(char bracket, bool stopped);
    void _CloseIndented(char bracket, bool stopped);
    // A level deeper or back, the indent kept only when indenting.
    void _Enter();
    void _Leave();
    // Counts what was written from partStart toward the short form's limit.
    void _Count(int64_t partStart, bool* stopped);

    // Room for extra more units (or bytes) of text; a text of more units
    // than the limit is refused, counted in UTF-16 units in both forms.
    bool _Reserve(int64_t extra) { return extra <= fOut.capacity - fOut.length || _Grow(extra, extra); }
    // Room for extra bytes that hold units of the UTF-16 text.
    bool _Reserve(int64_t extra, int64_t units) { return extra <= fOut.capacity - fOut.length || _Grow(extra, units); }
    bool _Grow(int64_t extra, int64_t units);
    bool _GrowBytes(int64_t extra, int64_t units, int64_t limit);
    void _Append(char c)
    {
        if (fOut.bytes != nullptr)
            fOut.chars[fOut.length++] = c;
        else
            fOut.units[fOut.length++] = static_cast<UniChar>(c);
    }
    // Writes units escaped for a JSON string where room was reserved;
    // readable is the units their block holds (at least n).
    void _PutEscaped(const UniChar* units, VIndex n, VIndex readable);
    bool _AppendASCII(const char* text, VIndex length);
    // The put functions write where room was reserved: _PutScalar a
    // number or literal (false, nothing written, for any other value).
    void _PutASCII(const char* text, VIndex length);
    void _PutNumberUnits(double number);
    bool _PutScalar(const VJSONValue& value);
    bool _AppendUnits(const UniChar* units, VIndex n);
    bool _AppendIndent();
    // Takes the finished text into out.
    void _Finish(VString& out);
    void _Finish(std::string& out);

    VDBLanguageContext* fLanguageContext;
    const uint32_t fFlags;
    uint32_t fLevel = 0;
    VString fIndentUnit;
    VString fIndent;
    std::vector<const void*> fPath;
    std::unordered_set<const VJSONObject*> fWritten;
    uint32_t fCount = 0;
    bool fEllipsisWritten = false;
    // Above this stack address a container surely leaves kMinFreeStack free;
    // below it the task manager is asked. 0 outside a call.
    uintptr_t fStackFloor = 0;
    Output fOut;
};

}  // namespace bkit
