// ControlEscapes.cpp - text written with visible escapes where it is shown or logged.
#include "basekit/text/ControlEscapes.h"

#include <cstdint>

namespace bkit {

namespace {

const char kHex[] = "0123456789ABCDEF";

// The lone units by which a path keeps a byte that is not UTF-8.
constexpr uint32_t kByteUnitFirst = 0xDC80;
constexpr uint32_t kByteUnitLast = 0xDCFF;

bool IsEscapedCode(uint32_t code)
{
    // The range 0x2028 to 0x202E covers both separators and the five embeddings and overrides.
    // Every code below 0x20, the backslash and 0x7F to 0x9F are included as well.
    return code < 0x20 || code == '\\' || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E ||
           code == 0x200F || (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void AppendByteEscape(unsigned byte, std::string& out)
{
    out += "\\x";
    out += kHex[(byte >> 4) & 0xF];
    out += kHex[byte & 0xF];
}

void AppendEscape(uint32_t code, std::string& out)
{
    switch (code) {
    case '\\': out += "\\\\"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    default: break;
    }
    // Other codes below 0x80 become "\x" and two digits, so ESC is "\x1B".
    if (code < 0x80) {
        AppendByteEscape(code, out);
        return;
    }
    out += "\\u{";
    bool started = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
        uint32_t digit = (code >> shift) & 0xF;
        started = started || digit != 0 || shift == 0;
        if (started)
            out += kHex[digit];
    }
    out += '}';
}

// The length of the valid UTF-8 sequence at text[i] and its code point, or 0
// when the byte there starts none (RFC 3629).
size_t SequenceAt(std::string_view text, size_t i, uint32_t& code)
{
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char first = byte(i);
    if (first < 0x80) {
        code = first;
        return 1;
    }
    size_t length;
    // Only the second byte has narrowed bounds, and later bytes are always 0x80 to 0xBF. First
    // bytes 0x80 to 0xC1 and 0xF5 to 0xFF start nothing. Example: C3 A9 gives length 2 and code (3
    // << 6) | 0x29 = 0xE9, while E0 80 80 fails because its second byte is below 0xA0.
    uint32_t low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        code = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        code = first & 0x0F;
        if (first == 0xE0)
            low = 0xA0;  // overlong
        else if (first == 0xED)
            high = 0x9F;  // surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        code = first & 0x07;
        if (first == 0xF0)
            low = 0x90;  // overlong
        else if (first == 0xF4)
            high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        unsigned char next = byte(i + k);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
            return 0;
        code = (code << 6) | (next & 0x3Fu);
    }
    return length;
}

}  // namespace

bool HasControls(std::string_view utf8)
{
    uint32_t code;
    for (size_t i = 0; i < utf8.size();) {
        size_t length = SequenceAt(utf8, i, code);
        // An invalid byte counts as something to escape.
        if (length == 0 || IsEscapedCode(code))
            return true;
        i += length;
    }
    return false;
}

std::string EscapeControls(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() + 8);
    uint32_t code;
    for (size_t i = 0; i < utf8.size();) {
        size_t length = SequenceAt(utf8, i, code);
        if (length == 0) {
            // Only this one byte is escaped, and the next byte is checked on its own, so the bytes
            // E0 80 become "\xE0\x80".
            AppendByteEscape(static_cast<unsigned char>(utf8[i]), out);
            i += 1;
        } else if (IsEscapedCode(code)) {
            AppendEscape(code, out);
            i += length;
        } else {
            out.append(utf8.substr(i, length));
            i += length;
        }
    }
    return out;
}

VString EscapeControls(const VString& text)
{
    const UniChar* units = text.GetCPointer();
    const VIndex count = text.GetLength();
    // The escape of each unit to escape, or empty for a unit kept.
    const auto escapeOf = [&](VIndex& i, std::string& escape) {
        uint32_t unit = units[i];
        escape.clear();
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            i += 2;  // a pair: nothing in the supplementary planes is escaped
            return;
        }
        if (unit >= kByteUnitFirst && unit <= kByteUnitLast)
            AppendByteEscape(unit - 0xDC00, escape);
        else if (IsEscapedCode(unit) || (unit >= 0xD800 && unit <= 0xDFFF))
            AppendEscape(unit, escape);
        i += 1;
    };
    std::string escape;
    VIndex i = 0;
    // The first pass finds the first unit to escape and rewinds i to it. If there is none, the
    // input is returned without building a copy.
    while (i < count) {
        VIndex at = i;
        escapeOf(i, escape);
        if (!escape.empty()) {
            i = at;
            break;
        }
    }
    if (i >= count)
        return text;
    VString escaped;
    // The prefix before that unit is copied as it is. Then each kept unit or surrogate pair is
    // copied, and each escape is appended as ASCII text.
    escaped.AppendUniChars(units, i);
    while (i < count) {
        VIndex at = i;
        escapeOf(i, escape);
        if (escape.empty())
            escaped.AppendUniChars(units + at, i - at);
        else
            escaped.AppendCString(escape.c_str());
    }
    return escaped;
}

}  // namespace bkit
