// EncodedText.h - the bytes of a text in a charset, as the registry's
// converter writes them, for the tests that read text back in pieces.
//
// EncodedByRegistry converts through a converter the registry hands out and
// releases; it is as good as the writing converters, which their own tests
// check against spelled-out bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "basekit/text/VTextConverter.h"
#include "basekit/text/VTextConverters.h"

namespace bkit::test {

// The bytes of text in charSet; *ok (optional) gets the converter's result.
inline std::vector<uint8_t> EncodedByRegistry(const std::u16string& text, CharSet charSet, bool* ok = nullptr)
{
    VFromUnicodeConverter* converter = VTextConverters::Get()->RetainFromUnicodeConverter(charSet);
    VFromUnicodeConverter::Buffer buffer;
    const bool converted = converter->ConvertToBuffer(text.data(), static_cast<int>(text.size()), buffer, 0);
    converter->Release();
    if (ok)
        *ok = converted;
    const auto* p = static_cast<const uint8_t*>(buffer.GetDataPtr());
    return p ? std::vector<uint8_t>(p, p + buffer.GetDataSize()) : std::vector<uint8_t>();
}

}  // namespace bkit::test
