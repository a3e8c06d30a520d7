// UTF8Encoding.h - one code point written as UTF-8.
//
// This file defines the encoder that the readers of the system's own names and
// of property lists share. It uses no toolbox object, so code that runs while
// the memory manager is being built may call it. The caller passes a code
// point of at most U+10FFFF; a lone surrogate is written as its three bytes.
//
// Thread-safe; nothing is shared.
#pragma once

#include <string>

namespace bkit {

// Appends point to out as UTF-8.
inline void AppendUTF8(char32_t point, std::string& out)
{
    if (point < 0x80) {
        out.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (point >> 6)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

}  // namespace bkit
