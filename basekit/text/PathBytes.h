// PathBytes.h - the bytes of paths, names and environment values as text, and back.
//
// This file defines the one conversion between the bytes the system hands out
// and takes for file paths, file names, command-line arguments and environment
// values, and the toolbox's UTF-16 text. The system treats such names as bytes
// that need not be UTF-8; the conversion keeps every byte, so that a text read
// from the system names the same file when it is handed back:
// - bytes that form valid UTF-8 in the strict sense (RFC 3629: no encoded
//   surrogates U+D800..U+DFFF, no overlong forms, nothing above U+10FFFF) are
//   read as those characters;
// - every other byte (a stray continuation byte, a lead byte cut short or
//   followed by something else, 0xC0, 0xC1, 0xF5..0xFF, each byte of an
//   encoded surrogate or an overlong form) becomes the lone unit U+DC00 plus
//   the byte, U+DC80..U+DCFF: a low surrogate that valid text never holds on
//   its own;
// - back to bytes, a lone unit U+DC80..U+DCFF (one not preceded by a high
//   surrogate it pairs with) is that single byte again, and every other unit
//   or pair is written as UTF-8.
// Any byte string thus converts to text and back unchanged. Names are not
// normalised either way: on Linux a precomposed and a decomposed spelling are
// two different names. The general text converters (streams, JSON, XML) keep
// their own reading of stray bytes; only names of the system go through here.
// Showing such a text is the escapes' concern: a kept byte is shown as
// "\xFF", never as the letter of the same value.
//
// Thread-safe; nothing is shared.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "basekit/text/VString.h"

namespace bkit {

// The first and last unit that stands for a byte kept from invalid UTF-8.
constexpr UniChar kFirstKeptByteUnit = 0xDC80;
constexpr UniChar kLastKeptByteUnit = 0xDCFF;

// True when unit stands for a kept byte (when it is not paired with a high
// surrogate before it).
constexpr bool IsKeptByteUnit(UniChar unit)
{
    return unit >= kFirstKeptByteUnit && unit <= kLastKeptByteUnit;
}

// Replaces out with the text of bytes (see above). A NUL byte is the unit 0.
void PathTextFromBytes(std::string_view bytes, VString& out);
VString PathTextFromBytes(std::string_view bytes);
// The same for a NUL-terminated text; null gives the empty text.
VString PathTextFromBytes(const char* bytes);

// The bytes of a text (see above).
std::string PathBytesFromText(const UniChar* units, size_t count);
std::string PathBytesFromText(const VString& text);

}  // namespace bkit
