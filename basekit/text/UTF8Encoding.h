// UTF8Encoding.h - code points and UTF-16 text written as UTF-8.
//
// This file defines the encoders that the readers of the system's own names
// and of property lists, the UTF-16 to UTF-8 converter and the JSON writer
// share, and the copy of 7-bit runs that the UTF-8 readers share. They use
// no toolbox object, so code that runs while the memory
// manager is being built may call them. A code point is at most U+10FFFF; a
// lone surrogate is written as its three bytes, as the converter always did.
//
// The pointer forms write at out, which the caller has sized (at most four
// bytes a code point, three a UTF-16 unit), and return the end of what they
// wrote.
//
// Thread-safe; nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bkit {

// Writes point at out as UTF-8.
inline char* PutUTF8(char32_t point, char* out)
{
    if (point < 0x80) {
        *out++ = static_cast<char>(point);
    } else if (point < 0x800) {
        *out++ = static_cast<char>(0xC0 | (point >> 6));
        *out++ = static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (point >> 12));
        *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (point & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (point >> 18));
        *out++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (point & 0x3F));
    }
    return out;
}

// Appends point to out as UTF-8.
inline void AppendUTF8(char32_t point, std::string& out)
{
    char bytes[4];
    out.append(bytes, static_cast<size_t>(PutUTF8(point, bytes) - bytes));
}

// Writes the character that starts at p (left > 0 units remain) at out: a
// high surrogate followed by a low one as their pair, any other surrogate
// alone. Returns the units used, 1 or 2.
inline size_t PutUTF16AsUTF8(const char16_t* p, size_t left, char*& out)
{
    const char32_t u = p[0];
    if (u >= 0xD800 && u <= 0xDBFF && left > 1 && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        out = PutUTF8(((u - 0xD800) << 10) + (p[1] - 0xDC00) + 0x10000, out);
        return 2;
    }
    out = PutUTF8(u, out);
    return 1;
}

// Copies the leading units of p below U+0080 (at most n) to out as bytes and
// returns how many; writes nothing past them.
inline size_t CopyASCIIUnits(const char16_t* p, size_t n, char* out)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    while (n - i >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(a, b), high), _mm_setzero_si128())) !=
            0xFFFF)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
        i += 16;
    }
#endif
    while (i < n && p[i] < 0x80) {
        out[i] = static_cast<char>(p[i]);
        ++i;
    }
    return i;
}

// The reverse, for the UTF-8 readers: copies the leading bytes of p below
// 0x80 (at most n) to out as units and returns how many; writes nothing past
// them.
inline size_t CopyASCIIBytes(const char* p, size_t n, char16_t* out)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (n - i >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(bytes) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
        i += 16;
    }
#endif
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) {
        out[i] = static_cast<char16_t>(p[i]);
        ++i;
    }
    return i;
}

// Writes the n units of p at out (room for 3 * n bytes), every lone
// surrogate on its own, a high one at the very end included.
inline char* PutUTF16TextAsUTF8(const char16_t* p, size_t n, char* out)
{
    size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            const size_t ascii = CopyASCIIUnits(p + i, n - i, out);
            i += ascii;
            out += ascii;
        } else {
            i += PutUTF16AsUTF8(p + i, n - i, out);
        }
    }
    return out;
}

// The UTF-16 units of the n bytes of UTF-8 at p, as written here: one a
// character, two for a character of four bytes (a pair).
inline size_t UTF16UnitsOfUTF8(const char* p, size_t n)
{
    size_t units = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(p[i]);
        units += (byte & 0xC0) != 0x80 ? (byte >= 0xF0 ? 2 : 1) : 0;
    }
    return units;
}

}  // namespace bkit
