// PathBytes.cpp - the bytes of paths, names and environment values as text, and back.
#include "basekit/text/PathBytes.h"

#include "basekit/text/UTF8Encoding.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace bkit {

namespace {

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at bytes[i] (RFC 3629, table
// of well-formed byte sequences) and its code point, or 0 when the byte there
// starts none.
size_t WellFormedSequence(const uint8_t* bytes, size_t size, size_t i, char32_t& point)
{
    uint8_t lead = bytes[i];
    if (lead < 0x80) {
        point = lead;
        return 1;
    }
    size_t length;
    // The range the second byte must lie in: it excludes the overlong forms,
    // the encoded surrogates and what lies above U+10FFFF.
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (size - i < length)
        return 0;
    if (bytes[i + 1] < low || bytes[i + 1] > high)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if (!IsContinuation(bytes[i + k]))
            return 0;
        point = (point << 6) | (bytes[i + k] & 0x3F);
    }
    return length;
}

}  // namespace

void PathTextFromBytes(std::string_view bytes, VString& out)
{
    // A text longer than a string can hold cannot be a name of the system.
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<VIndex>::max() / 2)) {
        out.Clear();
        return;
    }
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t size = bytes.size();
    std::vector<UniChar> units;
    units.reserve(size);
    for (size_t i = 0; i < size;) {
        char32_t point = 0;
        size_t length = WellFormedSequence(data, size, i, point);
        if (length == 0) {
            units.push_back(static_cast<UniChar>(0xDC00 + data[i]));
            ++i;
            continue;
        }
        if (point >= 0x10000) {
            point -= 0x10000;
            units.push_back(static_cast<UniChar>(0xD800 + (point >> 10)));
            units.push_back(static_cast<UniChar>(0xDC00 + (point & 0x3FF)));
        } else {
            units.push_back(static_cast<UniChar>(point));
        }
        i += length;
    }
    out.FromUniString(units.data(), static_cast<VIndex>(units.size()));
}

VString PathTextFromBytes(std::string_view bytes)
{
    VString text;
    PathTextFromBytes(bytes, text);
    return text;
}

VString PathTextFromBytes(const char* bytes)
{
    return PathTextFromBytes(bytes != nullptr ? std::string_view(bytes) : std::string_view());
}

std::string PathBytesFromText(const UniChar* units, size_t count)
{
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        UniChar unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            AppendUTF8(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00), out);
            ++i;
        } else if (IsKeptByteUnit(unit)) {
            out.push_back(static_cast<char>(unit - 0xDC00));
        } else {
            // Other lone surrogates are written as their three bytes, as the
            // toolbox's UTF-8 writer does.
            AppendUTF8(unit, out);
        }
    }
    return out;
}

std::string PathBytesFromText(const VString& text)
{
    if (text.IsEmpty())
        return std::string();
    return PathBytesFromText(text.GetCPointer(), static_cast<size_t>(text.GetLength()));
}

}  // namespace bkit
