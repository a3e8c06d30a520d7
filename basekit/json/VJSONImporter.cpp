// VJSONImporter.cpp - the JSON text reader: tokens, error reports, positions.
#include "basekit/json/VJSONImporter.h"

#include "basekit/json/VJSONObject.h"
#include "basekit/json/VJSONImporterScan.h"
#include "basekit/json/VJSONImporterWords.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/text/HexDigits.h"
#include "basekit/text/VTextConverter.h"
#include "basekit/text/UTF8Encoding.h"
#include "basekit/text/VTextConverters.h"

namespace bkit {

using namespace json_reader;

const VString VJSONImporter::sNameOfThePropertyWithPathsAndLines("__symbols");
const VString VJSONImporter::sLineKey("line");
const VString VJSONImporter::sOffsetKey("offset");
const VString VJSONImporter::sFakeArrayElementKey("____FakeArrayElement");

VJSONImporter::VJSONImporter(const VString& text, uint32_t options)
    : fText(text), fOptions(options)
{
    fBegin = fText.GetCPointer();
    fEnd = fBegin + fText.GetLength();
    fCur = fBegin;
    fTokenStart = fBegin;
    fLineStart = fBegin;
    fLineScan = fBegin;
    if (fOptions & kOption_RecordPositions) {
        fPositions = new VJSONObject();
        const size_t length = static_cast<size_t>(fText.GetLength());
        fPositionsCap = length > kPositionsMemoryFloor / kPositionsBytesPerCharacter
                            ? length * kPositionsBytesPerCharacter
                            : kPositionsMemoryFloor;
    }
}

VJSONImporter::VJSONImporter(const char* bytes, size_t size, uint32_t options) : VJSONImporter(VString(), options)
{
    fUTF8 = true;
    fBytesCur = bytes;
    fBytesEnd = bytes + size;
    fWidener = VTextConverters::Get()->RetainToUnicodeConverter(VTC_UTF_8);
}

VJSONImporter::~VJSONImporter()
{
    if (fPositions)
        fPositions->Release();
    if (fWidener)
        fWidener->Release();
}

const char* VJSONImporter::_TokenToString(JsonToken token)
{
    switch (token) {
        case jsonNone: return "";
        case jsonBeginObject: return "{";
        case jsonEndObject: return "}";
        case jsonBeginArray: return "[";
        case jsonEndArray: return "]";
        case jsonSeparator: return ",";
        case jsonAssigne: return ":";
        case jsonString: return "\"";
        default: return "!";
    }
}

// --- tokens ---

namespace {

// Appends the unit of the escape whose letter e followed a backslash, p just
// past the letter (and moved past \u digits). Over UTF-8 bytes, false for a
// letter or digit that is part of a multi-byte character, whose units the
// bytes alone do not tell.
template <class Unit>
bool AppendEscape(Unit e, const Unit*& p, const Unit* end, std::u16string& out)
{
    auto byteOfItsOwn = [](Unit c) { return sizeof(Unit) > 1 || static_cast<unsigned char>(c) < 0x80; };
    if (!byteOfItsOwn(e))
        return false;
    switch (e) {
        case Unit('b'): out += UniChar(8); break;
        case Unit('f'): out += UniChar(12); break;
        case Unit('n'): out += UniChar(10); break;
        case Unit('r'): out += UniChar(13); break;
        case Unit('t'): out += UniChar(9); break;
        case Unit('u'): {
            if (end - p < 4) {
                p = end;
                break;
            }
            uint32_t value = 0;
            for (int k = 0; k < 4; ++k) {
                if (!byteOfItsOwn(p[k]))
                    return false;
                // A unit that is no digit is skipped.
                int digit = HexDigitValue(static_cast<UniChar>(p[k]));
                if (digit >= 0)
                    value = (value << 4) | static_cast<uint32_t>(digit);
            }
            out += static_cast<UniChar>(value);
            p += 4;
            break;
        }
        default: out += static_cast<UniChar>(e); break;
    }
    return true;
}

}  // namespace

VJSONImporter::JsonToken VJSONImporter::_ReadToken(VError* error)
{
    if (fUTF8)
        return _ReadTokenUTF8(error);
    const UniChar* p = SkipBlanks(fCur, fEnd);
    fTokenStart = p;
    if (p == fEnd) {
        fCur = p;
        return jsonNone;
    }
    switch (*p) {
        case u'{': fCur = p + 1; return jsonBeginObject;
        case u'}': fCur = p + 1; return jsonEndObject;
        case u'[': fCur = p + 1; return jsonBeginArray;
        case u']': fCur = p + 1; return jsonEndArray;
        case u',': fCur = p + 1; return jsonSeparator;
        case u':': fCur = p + 1; return jsonAssigne;
        case u'"': return _ReadQuoted(p + 1, error);
        default: return _ReadWord(p);
    }
}

VJSONImporter::JsonToken VJSONImporter::_ReadQuoted(const UniChar* p, VError* error)
{
    fQuoted = true;
    const UniChar* const end = fEnd;
    const UniChar* start = p;
    // Most strings have no escape: they stay a view of the source.
    p = FindStringStop(p, end);
    if (p < end && *p == u'"') {
        fWordBegin = start;
        fWordEnd = p;
        fDecoded = false;
        fCur = p + 1;
        return jsonString;
    }
    fDecoded = true;
    fScratch.assign(start, p);
    while (p < end) {
        UniChar c = *p;
        if (c == u'"') {
            fCur = p + 1;
            return jsonString;
        }
        if (c == 0) {
            ++p;
        } else if (c == u'\\') {
            if (end - p < 2)
                break;
            const UniChar e = p[1];
            p += 2;
            AppendEscape(e, p, end, fScratch);
        } else {
            const UniChar* run = p;
            p = FindStringStop(p, end);
            fScratch.append(run, p);
        }
    }
    // End of text before the closing quote.
    fCur = end;
    if ((fOptions & kOption_Strict) && error != nullptr) {
        *error = _ThrowWithToken(VE_JSON_UNTERMINATED_STRING, "\"");
        return jsonNone;
    }
    return jsonString;
}

VJSONImporter::JsonToken VJSONImporter::_ReadWord(const UniChar* p)
{
    fQuoted = false;
    fDecoded = false;
    fWordBegin = p;
    p = FindWordEnd(p, fEnd);
    fWordEnd = p;
    // A blank that ends the word is read with it.
    fCur = (p < fEnd && *p < 33) ? p + 1 : p;
    return jsonString;
}

// --- tokens of UTF-8 bytes ---

VError VJSONImporter::_StartAgainOverText()
{
    fStartAgain = true;
    return VE_JSON_MALFORMED;
}

bool VJSONImporter::_Widen(const char* p, const char* end, std::u16string& out)
{
    const size_t n = static_cast<size_t>(end - p);
    if (n > static_cast<size_t>(INT32_MAX))
        return false;
    const size_t old = out.size();
    // A text never takes more units than bytes.
    out.resize(old + n);
    UniChar* w = reinterpret_cast<UniChar*>(out.data()) + old;
    // Names and short values are mostly ASCII: widened here, the rest by the
    // converter the text as a whole would go through.
    size_t i = CopyASCIIBytes(p, n, w);
    size_t produced = i;
    if (i < n) {
        size_t consumed = 0;
        int units = 0;
        fWidener->Convert(p + i, n - i, &consumed, w + i, static_cast<int>(n - i), &units);
        produced += static_cast<size_t>(units);
        i += consumed;
    }
    out.resize(old + produced);
    return i == n;
}

VJSONImporter::JsonToken VJSONImporter::_ReadTokenUTF8(VError* error)
{
    const char* p = SkipBlanks(fBytesCur, fBytesEnd);
    if (p == fBytesEnd) {
        fBytesCur = p;
        return jsonNone;
    }
    switch (*p) {
        case '{': fBytesCur = p + 1; return jsonBeginObject;
        case '}': fBytesCur = p + 1; return jsonEndObject;
        case '[': fBytesCur = p + 1; return jsonBeginArray;
        case ']': fBytesCur = p + 1; return jsonEndArray;
        case ',': fBytesCur = p + 1; return jsonSeparator;
        case ':': fBytesCur = p + 1; return jsonAssigne;
        case '"': return _ReadQuotedUTF8(p + 1, error);
        default: break;
    }
    const JsonToken token = _ReadWordUTF8(p);
    if (fStartAgain && error != nullptr)
        *error = VE_JSON_MALFORMED;
    return token;
}

// The quoted string as _ReadQuoted reads its units: runs, escapes, NULs
// dropped. An escape whose units are not its bytes (a multi-byte character
// after the backslash or among the \u digits) and a run whose last character
// is cut short are left to the read over text.
VJSONImporter::JsonToken VJSONImporter::_ReadQuotedUTF8(const char* p, VError* error)
{
    fQuoted = true;
    fDecoded = true;
    fWordIsNumber = false;
    fScratch.clear();
    const char* const end = fBytesEnd;
    // Most strings have no escape: their bytes are widened only when their
    // text is needed, and a member name met before is found by its bytes.
    const char* stop = FindStringStop(p, end);
    if (stop < end && *stop == '"') {
        fSpelling = p;
        fSpellingEnd = stop;
        fBytesCur = stop + 1;
        return jsonString;
    }
    fSpelling = nullptr;
    auto startAgain = [&] {
        fBytesCur = end;
        if (error != nullptr)
            *error = _StartAgainOverText();
        else
            fStartAgain = true;
        return jsonNone;
    };
    while (p < end) {
        const char* run = p;
        p = FindStringStop(p, end);
        if (p > run && !_Widen(run, p, fScratch))
            return startAgain();
        if (p == end)
            break;
        const char c = *p;
        if (c == '"') {
            fBytesCur = p + 1;
            return jsonString;
        }
        if (c == 0) {
            ++p;
            continue;
        }
        if (end - p < 2)
            break;
        const char e = p[1];
        p += 2;
        if (!AppendEscape(e, p, end, fScratch))
            return startAgain();
    }
    // End of text before the closing quote.
    fBytesCur = end;
    if ((fOptions & kOption_Strict) && error != nullptr) {
        *error = _ThrowWithToken(VE_JSON_UNTERMINATED_STRING, "\"");
        return jsonNone;
    }
    return jsonString;
}

VJSONImporter::JsonToken VJSONImporter::_ReadWordUTF8(const char* p)
{
    fSpelling = nullptr;
    fQuoted = false;
    fDecoded = false;
    // Numbers, most words of a document, are read from their bytes here when
    // the shortcuts take them, in the same pass that finds the word's end;
    // every other word is widened.
    NumberParts parts;
    const char* number = (*p == '-' || (*p >= '0' && *p <= '9')) ? ScanNumberPrefix(p, fBytesEnd, parts) : nullptr;
    const bool wholeWord = number != nullptr && (number == fBytesEnd || IsWordStop(*number));
    const char* end = wholeWord ? number : FindWordEnd(number != nullptr ? number : p, fBytesEnd);
    fWordBytes = p;
    fWordBytesEnd = end;
    fWordBegin = nullptr;
    fWordEnd = nullptr;
    fWordIsNumber = wholeWord && ShortcutNumberValue(*p == '-', parts, &fWordNumber);
    if (!fWordIsNumber) {
        _WidenWord();
        if (fStartAgain) {
            fBytesCur = fBytesEnd;
            return jsonNone;
        }
    }
    fBytesCur = (end < fBytesEnd && static_cast<unsigned char>(*end) < 33) ? end + 1 : end;
    return jsonString;
}

void VJSONImporter::_WidenWord()
{
    if (!fUTF8 || fQuoted || fWordBegin != nullptr)
        return;
    fWordUnits.clear();
    if (!_Widen(fWordBytes, fWordBytesEnd, fWordUnits))
        fStartAgain = true;
    fWordBegin = reinterpret_cast<const UniChar*>(fWordUnits.data());
    fWordEnd = fWordBegin + fWordUnits.size();
}

void VJSONImporter::_WidenSpelling()
{
    if (fSpelling == nullptr)
        return;
    if (!_Widen(fSpelling, fSpellingEnd, fScratch)) {
        // Only the read over text can tell what these bytes are: the read
        // ends at its next token.
        fStartAgain = true;
        fBytesCur = fBytesEnd;
    }
    fSpelling = nullptr;
}

const UniChar* VJSONImporter::_TokenText(VIndex* length)
{
    _WidenWord();
    _WidenSpelling();
    if (fDecoded) {
        *length = static_cast<VIndex>(fScratch.size());
        return reinterpret_cast<const UniChar*>(fScratch.data());
    }
    *length = static_cast<VIndex>(fWordEnd - fWordBegin);
    return fWordBegin;
}

VJSONImporter::JsonToken VJSONImporter::GetNextJSONToken(VString& text, bool* isQuoted, VError* error)
{
    JsonToken token = _ReadToken(error);
    if (token == jsonString) {
        VIndex length = 0;
        const UniChar* units = _TokenText(&length);
        text.FromUniString(units, length);
        if (isQuoted)
            *isQuoted = fQuoted;
    } else {
        text.Clear();
        if (isQuoted)
            *isQuoted = false;
    }
    return token;
}

VJSONImporter::JsonToken VJSONImporter::GetNextJSONToken(VError* error) { return _ReadToken(error); }

void VJSONImporter::_GetStartTokenFirstChar(VString& out) const
{
    if (fTokenStart < fEnd)
        out.FromUniChar(*fTokenStart);
    else
        out.Clear();
}

// --- errors ---

VError VJSONImporter::_ThrowPlace()
{
    if (fUTF8)
        return _StartAgainOverText();
    // Lines counted as the larger of the LF and CR counts, so that LF, CR and
    // CR LF texts all number their lines alike.
    uint32_t lf = 0;
    uint32_t cr = 0;
    const UniChar* afterLF = fBegin;
    const UniChar* afterCR = fBegin;
    for (const UniChar* p = fBegin; p < fTokenStart; ++p) {
        if (*p == u'\n') {
            ++lf;
            afterLF = p + 1;
        } else if (*p == u'\r') {
            ++cr;
            afterCR = p + 1;
        }
    }
    const UniChar* lineStart = (lf > cr) ? afterLF : afterCR;
    StThrowError<> err(VE_JSON_MALFORMED);
    VString source(fSourceName);
    if (!source.IsEmpty())
        source.AppendCString(", ");
    err->SetString("source", source);
    err->SetLong("line", static_cast<int32_t>(1 + (lf > cr ? lf : cr)));
    err->SetLong("position", static_cast<int32_t>(1 + (fTokenStart - lineStart)));
    return VE_JSON_MALFORMED;
}

VError VJSONImporter::_ThrowInvalid(const VString& found, const char* expected)
{
    if (fUTF8)
        return _StartAgainOverText();
    if (fOptions & kOption_NoInvalidTokenErrors)
        return VE_JSON_MALFORMED;
    {
        StThrowError<> err(found.IsEmpty() ? VE_JSON_INVALID_TOKEN_AT_END : VE_JSON_INVALID_TOKEN);
        err->SetString("found", found);
        err->SetString("expected", VString(expected));
    }
    return _ThrowPlace();
}

VError VJSONImporter::_ThrowInvalid(const char* found, const char* expected)
{
    return _ThrowInvalid(VString(found), expected);
}

VError VJSONImporter::_ThrowWithToken(VError code, const char* token)
{
    if (fUTF8)
        return _StartAgainOverText();
    {
        StThrowError<> err(code);
        err->SetString("token", VString(token));
    }
    return _ThrowPlace();
}

// --- positions ---

void VJSONImporter::_AdvanceLines(const UniChar* upTo)
{
    // A line ends at LF, or at a CR that no LF follows.
    for (const UniChar* p = fLineScan; p < upTo; ++p) {
        if (*p == u'\n' || (*p == u'\r' && (p + 1 >= fEnd || p[1] != u'\n'))) {
            ++fLine;
            fLineStart = p + 1;
        }
    }
    if (upTo > fLineScan)
        fLineScan = upTo;
}

VError VJSONImporter::_RecordPosition(const VString& path, const UniChar* at)
{
    if (fUTF8)
        return _StartAgainOverText();
    fPositionsBytes += kPositionRecordBytes + static_cast<size_t>(path.GetLength()) * sizeof(UniChar);
    if (fPositionsBytes > fPositionsCap) {
        {
            StThrowError<> err(VE_JSON_POSITIONS_TOO_LARGE);
            VString message("Recording the positions of the text takes more than ");
            message.AppendLong8(static_cast<int64_t>(fPositionsCap));
            message.AppendCString(" bytes of memory");
            err->SetString("message", message);
        }
        return _ThrowPlace();
    }
    _StorePosition(path, at);
    return 0;
}

void VJSONImporter::_StorePosition(const VString& path, const UniChar* at)
{
    _AdvanceLines(at);
    VJSONObject* place = new VJSONObject();
    place->SetProperty(sLineKey, VJSONValue(static_cast<double>(fLine)));
    place->SetProperty(sOffsetKey, VJSONValue(static_cast<double>(at - fLineStart)));
    fPositions->SetProperty(path, VJSONValue(place));
    place->Release();
}

void VJSONImporter::SetPathLineForEncompasingObject()
{
    if (fPositions == nullptr)
        return;
    // The character just read: the one before the cursor.
    const UniChar* at = (fCur > fBegin) ? fCur - 1 : fBegin;
    _StorePosition(VString("}"), at);
}

}  // namespace bkit
