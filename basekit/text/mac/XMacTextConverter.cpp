// XMacTextConverter.cpp - legacy charsets over the platform text-encoding service.
#include "basekit/text/mac/XMacTextConverter.h"

#include <climits>

#include "basekit/runtime/VErrorBase.h"

namespace bkit {

using platform::MakeTextEncoding;
using platform::TextEncoding;

namespace {

// Returned for every charset that the table does not list.
constexpr TextEncoding kUnknown = platform::kTextEncodingUnknown;

// Each failing conversion pushes one error carrying the raw platform status.
void PushPlatformError(int32_t status)
{
    _PushRetainedError(new VErrorBase(MakeCarbonVError(status)));
}

}  // namespace

// A table lookup only: some charsets share an encoding (102 and 114, 117 and 1016), and charsets
// 2, 4, 7 and 8 are built from the default Unicode base, differing only in the last argument.
TextEncoding XMacToUnicodeConverter::CharSetToTextEncoding(CharSet charSet)
{
    const uint32_t unicode = platform::kTextEncodingUnicodeDefault;
    switch (charSet) {
        case -2: return platform::kTextEncodingMacRoman;
        case 2: return MakeTextEncoding(unicode, 0, 0);
        case 4: return MakeTextEncoding(unicode, 0, 3);
        case 7: return MakeTextEncoding(unicode, 0, 2);
        case 8: return MakeTextEncoding(unicode, 0, 1);
        case 9: return 0x600;
        case 10: return 0xC02;
        case 11: return 0x400;
        case 100: return 0x0;
        case 101: return 0x500;
        case 102: return 0x1D;
        case 103: return 0x501;
        case 104: return 0x7;
        case 105: return 0x502;
        case 106: return 0x6;
        case 107: return 0x503;
        case 108: return 0x23;
        case 109: return 0x504;
        case 110: return 0x4;
        case 111: return 0x506;
        case 112: return 0x5;
        case 113: return 0x505;
        case 114: return 0x1D;
        case 115: return 0x507;
        case 116: return 0x19;
        case 117: return 0x421;
        case 118: return 0x2;
        case 119: return 0x423;
        case 120: return 0x1;
        case 1000: return 0xA01;
        case 1001: return 0x820;
        case 1002: return 0xA03;
        case 1003: return 0x940;
        case 1004: return 0xA02;
        case 1015: return 0x20D;
        case 1016: return 0x421;
        case 1017: return 0x630;
        case 1018: return 0x20F;
        case 1019: return 0x420;
        default:
            // 1005 gives 0x201 and 1014 gives 0x20A, one encoding per step.
            if (charSet >= 1005 && charSet <= 1014)
                return 0x201 + static_cast<uint32_t>(charSet - 1005);
            return kUnknown;
    }
}

// --- to Unicode ---

XMacToUnicodeConverter::XMacToUnicodeConverter(CharSet charSet, bool keepsState)
    : fEncoding(CharSetToTextEncoding(charSet)), fInfo(nullptr), fKeepsState(keepsState)
{
    // On failure fInfo stays null, which IsValid reports; kUnknown goes through the same call.
    platform::CreateTextToUnicodeConverter(fEncoding, &fInfo);
}

XMacToUnicodeConverter::~XMacToUnicodeConverter()
{
    platform::DisposeTextEncodingConverter(fInfo);
}

bool XMacToUnicodeConverter::Convert(const void* source, size_t sourceBytes, size_t* bytesConsumed,
                                     UniChar* target, int targetUnits, int* unitsProduced)
{
    *bytesConsumed = 0;
    *unitsProduced = 0;
    size_t read = 0;
    size_t written = 0;
    // Fallbacks and loose mappings are always on; kept info is added only for stateful converters,
    // so their shift state carries from one call to the next.
    uint32_t flags = platform::kUnicodeUseFallbacksMask | platform::kUnicodeLooseMappingsMask;
    if (fKeepsState)
        flags |= platform::kUnicodeKeepInfoMask;
    // The lock is held across the platform call, so calls on one shared converter run one at a
    // time.
    std::lock_guard<std::mutex> hold(fLock);
    // Room is given in bytes, two per UniChar: 100 units are 200 bytes, and a negative count
    // becomes 0.
    int32_t status = platform::ConvertTextToUnicode(fInfo, flags, source, sourceBytes, &read, target,
                                                    2 * static_cast<size_t>(targetUnits > 0 ? targetUnits : 0),
                                                    &written);
    // A full output buffer, or a character cut short at the end, still succeeds: the counts show
    // what was done, and the caller passes the rest again.
    if (status == platform::kTECNoError || status == platform::kTECOutputBufferFullStatus ||
        status == platform::kTECPartialCharErr) {
        *bytesConsumed = read;
        *unitsProduced = static_cast<int>(written / 2);
        return true;
    }
    // With no input, a failing status still returns true with zero counts and pushes no error.
    if (sourceBytes == 0)
        return true;
    PushPlatformError(status);
    return false;
}

void XMacToUnicodeConverter::Reset()
{
    // Clears the kept shift state under the same lock as Convert.
    std::lock_guard<std::mutex> hold(fLock);
    platform::ResetTextToUnicodeConverter(fInfo);
}

// --- from Unicode ---

XMacFromUnicodeConverter::XMacFromUnicodeConverter(CharSet charSet)
    : fEncoding(XMacToUnicodeConverter::CharSetToTextEncoding(charSet)), fInfo(nullptr)
{
    // As on the to-Unicode side, failure leaves fInfo null for IsValid.
    platform::CreateUnicodeToTextConverter(fEncoding, &fInfo);
}

XMacFromUnicodeConverter::~XMacFromUnicodeConverter()
{
    platform::DisposeTextEncodingConverter(fInfo);
}

int XMacFromUnicodeConverter::GetCharSize() const
{
    // Units per character by the encoding's format; formats not listed count 1.
    switch (platform::GetTextEncodingFormat(fEncoding)) {
        case 0: return 2;
        case 1: return 1;
        case 2: return 1;
        case 3: return 4;
        case 4: return 2;
        case 5: return 2;
        case 6: return 4;
        case 7: return 4;
        default: return 1;
    }
}

bool XMacFromUnicodeConverter::Convert(const UniChar* source, int sourceUnits, int* unitsConsumed, void* target,
                                       size_t targetBytes, size_t* bytesProduced)
{
    // Null count pointers are allowed; each one is written only when given.
    if (unitsConsumed)
        *unitsConsumed = 0;
    if (bytesProduced)
        *bytesProduced = 0;
    // No room gives success with nothing consumed, before the platform is called.
    if (targetBytes == 0)
        return true;
    int units = sourceUnits > 0 ? sourceUnits : 0;
    size_t read = 0;
    size_t written = 0;
    std::lock_guard<std::mutex> hold(fLock);
    // Only loose mappings are asked for, so a character the charset lacks stops the platform with
    // kTECUnmappableElementErr. The source size is two bytes per unit.
    int32_t status = platform::ConvertUnicodeToText(fInfo, platform::kUnicodeLooseMappingsMask, source,
                                                    2 * static_cast<size_t>(units), &read, target, targetBytes,
                                                    &written);
    size_t readUnits = read / 2;
    if (status == platform::kTECUnmappableElementErr) {
        // The character the charset cannot hold becomes "?" when there is room
        // for it, and is skipped: a surrogate pair as one character.
        if (written < targetBytes) {
            static_cast<char*>(target)[written++] = '?';
            size_t at = readUnits;
            // Example: D83D followed by DE00 at readUnits skips 2 units, while a high surrogate in
            // the last unit skips 1.
            bool pair = at + 1 < static_cast<size_t>(units) && source[at] >= 0xD800 && source[at] <= 0xDBFF &&
                        source[at + 1] >= 0xDC00 && source[at + 1] <= 0xDFFF;
            readUnits += pair ? 2 : 1;
        }
        // The call reports success at the unmappable character; when "?" found no room nothing was
        // skipped, so the same character comes back on the next call.
        status = platform::kTECNoError;
    }
    if (status == platform::kTECNoError || status == platform::kTECOutputBufferFullStatus) {
        if (unitsConsumed)
            *unitsConsumed = static_cast<int>(readUnits);
        if (bytesProduced)
            *bytesProduced = written;
        return true;
    }
    PushPlatformError(status);
    return false;
}

}  // namespace bkit
