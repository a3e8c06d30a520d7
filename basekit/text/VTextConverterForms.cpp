// VTextConverterForms.cpp - hexadecimal, XML, JSON and Base64 forms of strings.
#include "basekit/text/VTextConverterForms.h"
#include "basekit/text/HexDigits.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VMemoryMgr.h"
#include "basekit/text/Base64Coder.h"
#include "basekit/text/VString.h"
#include "basekit/text/VTextConverter.h"
#include "basekit/text/VTextConverterLineEnds.h"
#include "basekit/text/VTextConverters.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bkit {

namespace {

// The end of the run from i of units JSON writes as they are: the first
// control, '"', '\\', DEL (and '&' and '\'' when escapeAmpersand) at or after
// i, or n. Eight units at a time on x86-64.
VIndex JSONPlainRunEnd(const UniChar* p, VIndex i, VIndex n, bool escapeAmpersand)
{
#if defined(__SSE2__)
    // Each constant holds one stop unit in all eight 16-bit lanes, so one comparison tests eight
    // units of text against it at once.
    const __m128i controls = _mm_set1_epi16(0x1F);
    const __m128i zero = _mm_setzero_si128();
    const __m128i quote = _mm_set1_epi16(u'"');
    const __m128i backslash = _mm_set1_epi16(u'\\');
    const __m128i del = _mm_set1_epi16(0x7F);
    // Without escapeAmpersand, these two lanes hold '"', which already stops a run, so the two
    // extra comparisons find nothing new and the loop needs no branch on the option.
    const __m128i ampersand = _mm_set1_epi16(escapeAmpersand ? u'&' : u'"');
    const __m128i apostrophe = _mm_set1_epi16(escapeAmpersand ? u'\'' : u'"');
    // Runs only while a whole block of eight units remains; the scalar loop below finishes the
    // last zero to seven units, or the whole text when SSE2 is not available.
    while (n - i >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Unsigned: a unit above 0x1F saturates to a non-zero difference.
        __m128i stop = _mm_cmpeq_epi16(_mm_subs_epu16(units, controls), zero);
        stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi16(units, quote), _mm_cmpeq_epi16(units, backslash)));
        stop = _mm_or_si128(stop, _mm_cmpeq_epi16(units, del));
        stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi16(units, ampersand), _mm_cmpeq_epi16(units, apostrophe)));
        // movemask gives two bits per 16-bit lane, so the lowest set bit divided by two is the
        // lane of the first stop unit; a stop in lane 3 sets bits 6 and 7, ctz gives 6, and 6 >> 1
        // gives i + 3.
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (mask != 0)
            return i + static_cast<VIndex>(__builtin_ctz(mask) >> 1);
        i += 8;
    }
#endif
    // The same stop tests as the vector loop, unit by unit; the result is n when no unit from i on
    // needs escaping.
    for (; i < n; ++i) {
        const UniChar u = p[i];
        if (u < 0x20 || u == u'"' || u == u'\\' || u == 0x7F || (escapeAmpersand && (u == u'&' || u == u'\'')))
            break;
    }
    return i;
}

// 'bkit' 210, raised by DecodeBase64From when a unit of the text is 128 or more.
constexpr VError kNonASCIIInBase64 = MakeBKitError(210);


// Upper-case digits indexed by a 4-bit value.
const char16_t kHexUpper[] = u"0123456789ABCDEF";

// The units of a text up to its first zero unit.
VIndex LengthToFirstZero(const VString& text)
{
    const UniChar* p = text.GetCPointer();
    VIndex n = text.GetLength();
    // A text with no zero unit gives its full length.
    for (VIndex i = 0; i < n; ++i) {
        if (p[i] == 0)
            return i;
    }
    return n;
}

}  // namespace

// --- hexadecimal ---

int64_t TextToHexLong(const VString& text)
{
    // Each unit for which HexDigitValue is negative is skipped, and each digit shifts the value
    // left by 4, so "1A" gives 26 and digits past the sixteenth push the first ones out of the 64
    // bits.
    uint64_t value = 0;
    const UniChar* p = text.GetCPointer();
    for (VIndex i = 0; i < text.GetLength(); ++i) {
        int digit = HexDigitValue(p[i]);
        if (digit >= 0)
            value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return static_cast<int64_t>(value);
}

void HexLongToText(uint64_t value, int bits, bool prefixed, VString& text)
{
    // The guard keeps the shift under 64; with bits 8, 0x1FF becomes 0xFF.
    if (bits < 64)
        value &= (uint64_t{1} << bits) - 1;
    // One digit at least, so zero prints as "0"; 0x1A3 counts 3 digits.
    int digits = 1;
    for (uint64_t v = value >> 4; v != 0; v >>= 4)
        ++digits;
    if (prefixed) {
        // With the prefix, 8 bits gives 2 digits and other widths pad with leading zeros to 4, 8
        // or 16; 0x1A3 with 32 bits gives "0x01A3".
        int width = bits == 8 ? 2 : digits <= 4 ? 4 : digits <= 8 ? 8 : 16;
        if (digits < width)
            digits = width;
    }
    VIndex length = digits + (prefixed ? 2 : 0);
    // Capacity comes from bits/4 digits plus the prefix rather than the digit count; if enlarging
    // fails the text is left empty.
    if (!text._ReallocBuffer(bits / 4 + (prefixed ? 2 : 0), false)) {
        text.Clear();
        return;
    }
    UniChar* out = text.GetCPointerForWrite();
    VIndex at = 0;
    if (prefixed) {
        out[at++] = u'0';
        out[at++] = u'x';
    }
    // Most significant digit first: k picks the nibble at bit 4*k.
    for (int k = digits - 1; k >= 0; --k)
        out[at++] = kHexUpper[(value >> (4 * k)) & 0xF];
    text.Validate(length);
}

// --- XML ---

void TranscodeToXML(VString& text, bool escapeControls)
{
    // Only units before the first zero unit are escaped.
    const VIndex n = LengthToFirstZero(text);
    const UniChar* p = text.GetCPointer();
    // The five markup characters are always escaped; with escapeControls also DEL and every
    // control below 0x20 except tab, LF and CR.
    auto needsEscape = [escapeControls](UniChar u) {
        if (u == u'&' || u == u'<' || u == u'>' || u == u'"' || u == u'\'')
            return true;
        return escapeControls && ((u < 0x20 && u != 9 && u != 10 && u != 13) || u == 0x7F);
    };
    // A text with nothing to escape returns here untouched, without being copied.
    VIndex first = 0;
    while (first < n && !needsEscape(p[first]))
        ++first;
    if (first == n)
        return;
    std::u16string out(p, static_cast<size_t>(first));
    out.reserve(static_cast<size_t>(n) + 16);
    for (VIndex i = first; i < n; ++i) {
        UniChar u = p[i];
        switch (u) {
            case u'&': out += u"&amp;"; break;
            case u'<': out += u"&lt;"; break;
            case u'>': out += u"&gt;"; break;
            case u'"': out += u"&quot;"; break;
            case u'\'': out += u"&apos;"; break;
            // Only controls and DEL reach this branch, all below 0x80, so two hex digits suffice:
            // 0x01 becomes "&#x01;".
            default:
                if (needsEscape(u)) {
                    out += u"&#x";
                    out += kHexUpper[(u >> 4) & 0xF];
                    out += kHexUpper[u & 0xF];
                    out += u';';
                } else {
                    out += u;
                }
        }
    }
    // A result too long for a VString raises the allocation error and leaves text unchanged.
    if (out.size() > static_cast<size_t>(INT32_MAX)) {
        _ThrowError(VE_STRING_ALLOC_FAILED);
        return;
    }
    // Whatever follows a zero unit is kept as it was.
    out.append(p + n, static_cast<size_t>(text.GetLength() - n));
    text.FromUniString(out.data(), static_cast<VIndex>(out.size()));
}

void TranscodeFromXML(VString& text)
{
    static const struct {
        const char16_t* name;
        VIndex length;
        UniChar unit;
    } kEntities[] = {{u"&amp;", 5, u'&'}, {u"&lt;", 4, u'<'}, {u"&gt;", 4, u'>'},
                     {u"&quot;", 6, u'"'}, {u"&apos;", 6, u'\''}};
    const VIndex n = LengthToFirstZero(text);
    const UniChar* p = text.GetCPointer();
    VIndex first = 0;
    // A text without '&' returns unchanged.
    while (first < n && p[first] != u'&')
        ++first;
    if (first == n)
        return;
    std::u16string out(p, static_cast<size_t>(first));
    VIndex i = first;
    while (i < n) {
        UniChar u = p[i];
        if (u != u'&') {
            out += u;
            ++i;
            continue;
        }
        bool replaced = false;
        for (const auto& entity : kEntities) {
            // Checks that enough units remain before comparing, so the comparison never reads past
            // n.
            if (n - i >= entity.length &&
                std::memcmp(p + i, entity.name, static_cast<size_t>(entity.length) * sizeof(UniChar)) == 0) {
                out += entity.unit;
                i += entity.length;
                replaced = true;
                break;
            }
        }
        // A "&#x" reference needs at least one digit and a ';' before n; the value is kept to 28
        // bits while read and only its low 16 bits are used, so "&#x1F600;" gives 0xF600, while
        // "&#x0;" and "&#x10000;" are kept as written.
        if (!replaced && n - i >= 3 && p[i + 1] == u'#' && p[i + 2] == u'x') {
            VIndex k = i + 3;
            uint32_t value = 0;
            while (k < n && HexDigitValue(p[k]) >= 0) {
                value = ((value << 4) | static_cast<uint32_t>(HexDigitValue(p[k]))) & 0xFFFFFFF;
                ++k;
            }
            if (k > i + 3 && k < n && p[k] == u';' && (value & 0xFFFF) != 0) {
                out += static_cast<UniChar>(value & 0xFFFF);
                i = k + 1;
                replaced = true;
            }
        }
        // An '&' that starts no known form is copied alone, and the units after it are read again
        // as ordinary text.
        if (!replaced) {
            out += u;
            ++i;
        }
    }
    out.append(p + n, static_cast<size_t>(text.GetLength() - n));
    text.FromUniString(out.data(), static_cast<VIndex>(out.size()));
}

// --- JSON ---

VIndex WriteJSONEscaped(const UniChar* p, VIndex n, UniChar* w, uint32_t options)
{
    // w must have room for the whole result; the return value is the number of units written,
    // quotes included.
    VIndex at = 0;
    const bool quotes = (options & kJSONWithQuotes) != 0;
    if (quotes)
        w[at++] = u'"';
    if (options & kJSONNoEscaping) {
        // An empty text may have no block at all.
        if (n > 0)
            std::memcpy(w + at, p, static_cast<size_t>(n) * sizeof(UniChar));
        at += n;
    } else {
        const bool escapeAmpersand = (options & kJSONEscapeAmpersandAndApos) != 0;
        VIndex i = 0;
        while (i < n) {
            // Runs that need nothing are copied whole.
            const VIndex run = i;
            // The plain run up to the next unit that needs escaping is copied in one piece.
            i = JSONPlainRunEnd(p, i, n, escapeAmpersand);
            std::memcpy(w + at, p + run, static_cast<size_t>(i - run) * sizeof(UniChar));
            at += i - run;
            if (i == n)
                break;
            const UniChar u = p[i++];
            UniChar letter = 0;
            switch (u) {
                case u'"': letter = u'"'; break;
                case u'\\': letter = u'\\'; break;
                case 0x08: letter = u'b'; break;
                case 0x09: letter = u't'; break;
                case 0x0A: letter = u'n'; break;
                case 0x0C: letter = u'f'; break;
                case 0x0D: letter = u'r'; break;
                default: break;
            }
            w[at++] = u'\\';
            if (letter != 0) {
                w[at++] = letter;
            } else {
                w[at++] = u'u';
                w[at++] = u'0';
                w[at++] = u'0';
                w[at++] = kHexUpper[(u >> 4) & 0xF];
                w[at++] = kHexUpper[u & 0xF];
            }
        }
    }
    if (quotes)
        w[at++] = u'"';
    return at;
}

VError GetJSONStringOf(const VString& text, VString& out, uint32_t options)
{
    const UniChar* p = text.GetCPointer();
    const VIndex n = text.GetLength();
    const bool quotes = (options & kJSONWithQuotes) != 0;
    if (options & kJSONNoEscaping) {
        if (!quotes) {
            out.FromString(text);
            return VE_OK;
        }
        VString quoted;
        quoted.AppendUniChar(u'"').AppendString(text).AppendUniChar(u'"');
        out.FromString(quoted);
        return VE_OK;
    }
    // The escapes are written into a separate string sized by JSONEscapedRoom, so out is left
    // unchanged when the room is too large or cannot be allocated.
    int64_t room = JSONEscapedRoom(n);
    VString escaped;
    if (room > 0x7FFFFFFF || !escaped._ReallocBuffer(static_cast<VIndex>(room), false))
        return _ThrowError(VE_STRING_ALLOC_FAILED);
    VIndex at = WriteJSONEscaped(p, n, escaped.GetCPointerForWrite(), options);
    escaped.Validate(at);
    out.FromString(escaped);
    return VE_OK;
}

// Only backslash escapes are undone; quotes around the text are kept.
VError FromJSONStringTo(const VString& json, VString& out, uint32_t options)
{
    if (options & kJSONNoEscaping) {
        out.FromString(json);
        return VE_OK;
    }
    const UniChar* p = json.GetCPointer();
    const VIndex n = json.GetLength();
    std::u16string text;
    text.reserve(static_cast<size_t>(n));
    for (VIndex i = 0; i < n; ++i) {
        UniChar u = p[i];
        if (u != u'\\') {
            text += u;
            continue;
        }
        if (i + 1 >= n)
            break;  // a backslash as the last unit is dropped
        UniChar e = p[++i];
        switch (e) {
            case u'b': text += UniChar(0x08); break;
            case u'f': text += UniChar(0x0C); break;
            case u'n': text += UniChar(0x0A); break;
            case u'r': text += UniChar(0x0D); break;
            case u't': text += UniChar(0x09); break;
            case u'u':
                if (n - (i + 1) < 4) {
                    text += u'u';
                } else {
                    // A first unit that is no digit counts as 0; later ones are skipped.
                    uint32_t value = 0;
                    for (int k = 1; k <= 4; ++k) {
                        int digit = HexDigitValue(p[i + k]);
                        if (digit >= 0)
                            value = (value << 4) | static_cast<uint32_t>(digit);
                        else if (k == 1)
                            value = 0;
                    }
                    text += static_cast<UniChar>(value);
                    i += 4;
                }
                break;
            // Any other escaped unit stands for itself, so "\/" gives "/" and "\"" gives '"'.
            default: text += e; break;
        }
    }
    out.FromUniString(text.data(), static_cast<VIndex>(text.size()));
    // An empty result is set with Clear rather than from the zero-length data.
    if (text.empty())
        out.Clear();
    return VE_OK;
}

void GetCleanJSNameOf(const VString& text, VString& out)
{
    const UniChar* p = text.GetCPointer();
    const VIndex n = text.GetLength();
    std::u16string name;
    // The test is made on the first unit before filtering, so "3d-view" gives "_3dview" but " 3"
    // gives "3".
    if (n > 0 && p[0] >= u'0' && p[0] <= u'9')
        name += u'_';
    for (VIndex i = 0; i < n; ++i) {
        UniChar u = p[i];
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' ||
            u == u'$')
            name += u;
    }
    out.FromUniString(name.data(), static_cast<VIndex>(name.size()));
    if (name.empty())
        out.Clear();
}

// --- four-character codes ---

OsType TextToOsType(const VString& text)
{
    // Bytes start as spaces, so a shorter text is padded: "abc" gives 'abc ', with the first byte
    // in the high 8 bits and only the first four UTF-8 bytes kept.
    uint8_t bytes[4] = {' ', ' ', ' ', ' '};
    size_t produced = 0;
    VTextConverters::Get()->ConvertFromVString(text, nullptr, bytes, sizeof(bytes), &produced, VTC_UTF_8);
    return (OsType(bytes[0]) << 24) | (OsType(bytes[1]) << 16) | (OsType(bytes[2]) << 8) | OsType(bytes[3]);
}

// --- blocks and buffers ---

CharSet FromBlockWithOptionalBOM(VString& text, const void* bytes, size_t size, CharSet charSet)
{
    size_t bom = 0;
    CharSet found = VTC_UNKNOWN;
    // A byte-order mark decides the charset and is left out of the text; without one, the guess
    // starts from charSet and only looks at up to INT32_MAX bytes.
    if (VTextConverters::ParseBOM(bytes, size, &bom, &found)) {
        text.FromBlock(static_cast<const uint8_t*>(bytes) + bom, size - bom, found);
        return found;
    }
    CharSet guess = charSet;
    VTextConverters::GuessCharsetWithNoBom(bytes, static_cast<int>(std::min<size_t>(size, INT32_MAX)), &guess, false);
    text.FromBlock(bytes, size, guess);
    return guess;
}

bool TextToBuffer(const VString& text, VMemoryBuffer<>& buffer, CharSet charSet)
{
    // The retained converter is released on every path below; an invalid one returns false and
    // leaves buffer as it was.
    VFromUnicodeConverter* converter = VTextConverters::Get()->RetainFromUnicodeConverter(charSet);
    bool ok = false;
    if (converter->IsValid()) {
        buffer.Clear();
        ok = converter->ConvertToBuffer(text.GetCPointer(), text.GetLength(), buffer, 0);
    }
    converter->Release();
    return ok;
}

bool ConvertLineEndsOf(VString& text, ECarriageReturnMode mode)
{
    // Any other mode changes nothing and succeeds, as does an empty text.
    if (mode != eCRM_CRLF && mode != eCRM_CR && mode != eCRM_LF)
        return true;
    const VIndex n = text.GetLength();
    if (n == 0)
        return true;
    // Private first: the conversion writes in place.
    if (!text._ReallocBuffer(n, true))
        return false;
    size_t length = ConvertLineEndUnits<UniChar>(text.GetCPointerForWrite(), static_cast<size_t>(n),
                                                 static_cast<size_t>(text.GetCapacity()), mode, u'\r', u'\n');
    // When the converted text needs more than the capacity, the buffer is enlarged to that length
    // and the conversion runs again on the first n units; "a\nb" to CRLF needs 4 units.
    if (length > static_cast<size_t>(text.GetCapacity())) {
        if (length > static_cast<size_t>(INT32_MAX)) {
            _ThrowError(VE_STRING_ALLOC_FAILED);
            return false;
        }
        if (!text._ReallocBuffer(static_cast<VIndex>(length), true))
            return false;
        length = ConvertLineEndUnits<UniChar>(text.GetCPointerForWrite(), static_cast<size_t>(n), length, mode,
                                              u'\r', u'\n');
    }
    text.Validate(static_cast<VIndex>(length));
    return true;
}

// --- Base64 ---

bool EncodeBase64To(VString& text, const void* bytes, size_t size, bool urlSafe)
{
    // The encoded bytes are widened one to one into units; text is replaced only once the whole
    // result exists.
    Base64Coder::Buffer encoded;
    if (!Base64Coder::_Encode(bytes, size, encoded, 0, urlSafe))
        return false;
    size_t n = encoded.GetDataSize();
    if (n > static_cast<size_t>(INT32_MAX)) {
        _ThrowError(VE_STRING_ALLOC_FAILED);
        return false;
    }
    VString result;
    if (n > 0 && !result._ReallocBuffer(static_cast<VIndex>(n), false))
        return false;
    const uint8_t* in = static_cast<const uint8_t*>(encoded.GetDataPtr());
    UniChar* out = result.GetCPointerForWrite();
    for (size_t i = 0; i < n; ++i)
        out[i] = in[i];
    result.Validate(static_cast<VIndex>(n));
    text.FromString(result);
    return true;
}

bool EncodeBase64Of(VString& text, CharSet charSet, bool urlSafe)
{
    // A null or empty text is left as is and counts as success; otherwise its bytes in charSet are
    // encoded and replace it.
    if (text.IsNull() || text.IsEmpty())
        return true;
    StStringConverter<char> bytes(text, charSet, eCRM_NONE);
    return EncodeBase64To(text, bytes.GetCPointer(), static_cast<size_t>(bytes.GetSize()), urlSafe);
}

bool DecodeBase64From(const VString& text, VMemoryBuffer<>& out, bool urlSafe)
{
    const VIndex n = text.GetLength();
    const UniChar* p = text.GetCPointer();
    VCppMemMgr* manager = VObject::GetMainMemMgr();
    // At least one byte is allocated, so an empty text still gets a block to pass on.
    size_t size = static_cast<size_t>(n > 0 ? n : 1);
    auto* narrow = static_cast<uint8_t*>(manager ? manager->Malloc(size, false, kMemTag_Buffer) : std::malloc(size));
    if (narrow == nullptr) {
        _ThrowError(VE_MEMORY_FULL);
        return false;
    }
    bool ok = true;
    // Base64 is ASCII: the first unit of 128 or more stops the copy and raises 'bkit' 210.
    for (VIndex i = 0; i < n && ok; ++i) {
        if (p[i] >= 128)
            ok = false;
        else
            narrow[i] = static_cast<uint8_t>(p[i]);
    }
    if (!ok)
        _ThrowError(kNonASCIIInBase64);
    else
        ok = Base64Coder::Decode(narrow, static_cast<size_t>(n), out, urlSafe, false);
    // Freed by the allocator that gave the block: the main memory manager when there is one,
    // otherwise free.
    if (manager)
        manager->Free(narrow);
    else
        std::free(narrow);
    return ok;
}

bool DecodeBase64Of(VString& text, CharSet charSet, bool urlSafe)
{
    if (text.IsNull() || text.IsEmpty())
        return true;
    VMemoryBuffer<> decoded;
    if (!DecodeBase64From(text, decoded, urlSafe))
        return false;
    // The decoded bytes are read as text in charSet and replace text.
    text.FromBlock(decoded.GetDataPtr(), decoded.GetDataSize(), charSet);
    return true;
}

}  // namespace bkit
