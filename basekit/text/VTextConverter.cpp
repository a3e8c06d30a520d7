// VTextConverter.cpp - the converter interfaces and the Unicode-form converters.
//
// The UTF-8 paths copy runs of 7-bit text sixteen or eight bytes at a time,
// which is where most text spends its time; everything else goes one character at a
// time. The UTF-16 forms are block copies (plus a byte swap).
#include "basekit/text/VTextConverter.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VMemoryMgr.h"
#include "basekit/text/UTF8Encoding.h"
#include "basekit/text/VString.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bkit {

namespace {

// Reverses the two bytes of a UTF-16 unit, so 0x1234 becomes 0x3412; it serves both swapped-UTF-16
// directions.
inline UniChar Swap16(UniChar u) { return static_cast<UniChar>(__builtin_bswap16(static_cast<uint16_t>(u))); }

// Surrogate halves are 0xD800..0xDBFF (high) and 0xDC00..0xDFFF (low); a value outside both is a
// whole character by itself.
inline bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Folds a surrogate pair into one code point. The constant is (0xD800 << 10) + 0xDC00 - 0x10000.
// For example, 0xD83D and 0xDE00 give 0x360F400 + 0xDE00 - 0x35FDC00 = 0x1F600.
inline uint32_t Combine(uint32_t high, uint32_t low) { return (high << 10) + low - 0x35FDC00; }

// Reads four bytes through memcpy, so p need not be aligned. The bytes are swapped when the flag
// is set; every caller passes fSwap.
inline uint32_t Load32(const uint8_t* p, bool bigEndian)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return bigEndian ? __builtin_bswap32(v) : v;
}

// Writes v as four bytes, swapped first when the flag is set; memcpy allows any alignment of p.
inline void Store32(uint8_t* p, uint32_t v, bool bigEndian)
{
    if (bigEndian)
        v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// Wraps the message in a VString and hands it to _ThrowError under VE_TEXT_CONVERSION_FAILED;
// callers still return false themselves afterwards.
void PushConversionFailure(const char* message)
{
    VString text(message);
    _ThrowError(VE_TEXT_CONVERSION_FAILED, &text);
}

// Swaps n units in place; the swapped-UTF-16 converters use it on units already copied into the
// target.
void SwapUnits(UniChar* units, size_t n)
{
    // Plain loop: the compiler turns it into vector shuffles.
    for (size_t i = 0; i < n; ++i)
        units[i] = Swap16(units[i]);
}

}  // namespace

// --- VToUnicodeConverter ---

bool VToUnicodeConverter::ConvertString(const void* source, size_t sourceBytes, size_t* bytesConsumed,
                                        VString& target)
{
    // The count is cleared first, so an empty or null source reports nothing consumed and still
    // succeeds.
    if (bytesConsumed)
        *bytesConsumed = 0;
    if (source == nullptr || sourceBytes == 0)
        return true;
    // A whole text starts in the initial state and leaves the converter in it.
    const bool wholeText = bytesConsumed == nullptr;
    if (wholeText)
        Reset();
    // Reset runs before and after only for a whole text. A caller feeding pieces passes
    // bytesConsumed and keeps the converter's state between calls.
    bool ok = _ConvertAppending(source, sourceBytes, bytesConsumed, target);
    if (wholeText)
        Reset();
    return ok;
}

bool VToUnicodeConverter::_ConvertAppending(const void* source, size_t sourceBytes, size_t* bytesConsumed,
                                            VString& target)
{
    VIndex oldLength = target.GetLength();
    // Guards the VIndex length. Old length plus one unit per source byte must stay below
    // INT32_MAX, and the comparison is arranged so the sum is never formed and cannot overflow.
    if (sourceBytes > static_cast<size_t>(INT32_MAX) - 1 - static_cast<size_t>(oldLength)) {
        PushConversionFailure("conversion failed (EnsureSize failed).");
        return false;
    }
    // The first guess is one UTF-16 unit per source byte. With oldLength 10 and 50 source bytes,
    // the buffer is asked for 60 units.
    size_t room = sourceBytes;
    if (!target._ReallocBuffer(oldLength + static_cast<VIndex>(room), true)) {
        PushConversionFailure("conversion failed (EnsureSize failed).");
        return false;
    }
    const uint8_t* in = static_cast<const uint8_t*>(source);
    size_t consumed = 0;
    size_t produced = 0;
    bool ok = true;
    // Each round lets the concrete Convert take as much as fits and report both counts. The loop
    // stops when a round consumes nothing, produces nothing, or reaches the end of the source.
    while (consumed < sourceBytes) {
        size_t roundBytes = 0;
        int roundUnits = 0;
        size_t left = room - produced;
        // Convert takes an int room, so a larger room is clamped to INT32_MAX units.
        int roomUnits = static_cast<int>(std::min<size_t>(left, INT32_MAX));
        Convert(in + consumed, sourceBytes - consumed, &roundBytes,
                target.GetCPointerForWrite() + oldLength + produced, roomUnits, &roundUnits);
        consumed += roundBytes;
        produced += static_cast<size_t>(roundUnits);
        // A round that produced no units ends the loop even if it consumed bytes, so the loop
        // cannot spin on input that yields nothing.
        if (roundBytes == 0 || roundUnits == 0 || consumed >= sourceBytes)
            break;
        size_t bytesLeft = sourceBytes - consumed;
        if (room - produced < bytesLeft) {
            // Growth covers one unit per remaining byte plus 100 spare units, measured from the
            // units produced so far.
            size_t grown = produced + bytesLeft + 100;
            // The units written so far count as text only once the length says so.
            target.Validate(oldLength + static_cast<VIndex>(produced));
            if (grown > static_cast<size_t>(INT32_MAX) - 1 - static_cast<size_t>(oldLength) ||
                !target._ReallocBuffer(oldLength + static_cast<VIndex>(grown), true)) {
                PushConversionFailure("conversion failed (EnsureSize failed).");
                ok = false;
                break;
            }
            room = grown;
        }
    }
    // Whatever was converted becomes part of the string even when growing failed, and
    // bytesConsumed then tells the caller where to resume.
    target.Validate(oldLength + static_cast<VIndex>(produced));
    if (bytesConsumed)
        *bytesConsumed = consumed;
    return ok;
}

// --- VFromUnicodeConverter ---

namespace {

// Room for the rest of a text: the converter's bytes per unit for each unit
// left, plus slack that grows when a round could not write a single character
// (a stateful encoding may need more than that for one character).
size_t RoomFor(int charSize, int unitsLeft, size_t slack)
{
    // Two extra characters' worth covers a surrogate pair or a short tail. With charSize 3, 10
    // units left and no slack, the room is 3 * 12 = 36 bytes.
    return static_cast<size_t>(charSize) * static_cast<size_t>(unitsLeft + 2) + slack;
}

// After a round that wrote nothing although room was given: true when the
// units left cannot be converted at all (a high surrogate at the very end,
// whose low half never comes), so that the conversion ends there.
bool OnlyATrailingHighSurrogateLeft(const UniChar* source, int done, int units)
{
    // Only the case of exactly one unit left, and that unit a high surrogate, counts; anything
    // longer is still treated as convertible.
    return units - done == 1 && IsHighSurrogate(source[done]);
}

}  // namespace

// The caller owns block. It may come in as null, is allocated or grown here, and is handed back
// even on failure together with usedBytes for what was written. reserveBytes is extra room kept
// after the output and never passed to Convert.
bool VFromUnicodeConverter::ConvertRealloc(const UniChar* source, int units, void*& block, size_t& usedBytes,
                                           size_t reserveBytes)
{
    VCppMemMgr* manager = VObject::GetMainMemMgr();
    int done = 0;
    size_t slack = 0;
    for (;;) {
        // The worst case is recomputed from the units still left each pass and added to the bytes
        // already used, so the block never shrinks below the written output.
        size_t worst = RoomFor(GetCharSize(), units - done, slack) + usedBytes;
        // The main memory manager is used when there is one, otherwise the C heap. A null block is
        // allocated fresh, and an existing one is grown, which keeps its written bytes.
        void* grown = block == nullptr ? (manager ? manager->Malloc(worst + reserveBytes, false, kMemTag_Buffer)
                                                  : std::malloc(worst + reserveBytes))
                                       : (manager ? manager->Realloc(block, worst + reserveBytes)
                                                  : std::realloc(block, worst + reserveBytes));
        if (grown == nullptr) {
            PushConversionFailure("mem failure");
            return false;
        }
        block = grown;
        bool progressed = false;
        while (done < units) {
            int roundUnits = 0;
            size_t roundBytes = 0;
            // The room passed to Convert is only worst minus usedBytes, so reserveBytes stay free
            // after the output.
            bool ok = Convert(source + done, units - done, &roundUnits, static_cast<char*>(block) + usedBytes,
                              worst - usedBytes, &roundBytes);
            done += roundUnits;
            usedBytes += roundBytes;
            // A converter error ends the whole conversion at once; done and usedBytes already
            // include that round's partial output.
            if (!ok)
                return false;
            // A round that moved neither count means this room is too small or the input is stuck,
            // so the outer loop decides whether to grow.
            if (roundBytes == 0 && roundUnits == 0)
                break;
            progressed = true;
        }
        // A lone high surrogate at the very end is dropped and the conversion still succeeds.
        if (done >= units || OnlyATrailingHighSurrogateLeft(source, done, units))
            return true;
        // The first pass without progress sets a slack of 16 + 8 * charSize and retries. A second
        // pass without progress while slack is set gives up with false.
        if (!progressed) {
            // Growing for ever would not help a converter that cannot move on.
            if (slack > 0)
                return false;
            slack = 16 + 8 * static_cast<size_t>(GetCharSize());
        }
    }
}

// Appends to the data already in buffer, which is kept. reserveBytes stays free after the output,
// and the data size always ends at the output plus that reserve.
bool VFromUnicodeConverter::ConvertToBuffer(const UniChar* source, int units, Buffer& buffer, size_t reserveBytes)
{
    size_t used = buffer.GetDataSize();
    int done = 0;
    size_t slack = 0;
    for (;;) {
        size_t size = used + RoomFor(GetCharSize(), units - done, slack) + reserveBytes;
        if (!buffer.SetSize(size)) {
            PushConversionFailure("mem failure");
            return false;
        }
        // Convert sees the buffer up to size minus the reserve, so it cannot write into the
        // reserved tail.
        size_t room = size - reserveBytes;
        bool progressed = false;
        bool ok = true;
        while (done < units) {
            int roundUnits = 0;
            size_t roundBytes = 0;
            ok = Convert(source + done, units - done, &roundUnits, static_cast<char*>(buffer.GetDataPtr()) + used,
                         room - used, &roundBytes);
            done += roundUnits;
            used += roundBytes;
            // Unlike ConvertRealloc, an error breaks out to the shared ending, so the data size is
            // still set to what was written before false is returned.
            if (!ok || (roundBytes == 0 && roundUnits == 0))
                break;
            progressed = true;
        }
        // The conversion is finished on an error, on all units done, or on a lone trailing high
        // surrogate.
        bool finished = !ok || done >= units || OnlyATrailingHighSurrogateLeft(source, done, units);
        // The first stall grants slack and loops again. A second stall with slack already set
        // finishes with ok false; the slack assignment after it then no longer matters.
        if (!finished && !progressed) {
            if (slack > 0)
                ok = false;
            finished = slack > 0;
            slack = 16 + 8 * static_cast<size_t>(GetCharSize());
        }
        if (finished) {
            // The data size includes reserveBytes, so the reserved tail is counted as data.
            buffer.SetDataSize(used + reserveBytes);
            return ok;
        }
    }
}

// --- native UTF-16 ---

namespace {

// The bytes of whole units: a text read in pieces leaves the first byte of a
// unit cut at the end for the next piece; a whole text keeps it.
inline size_t UTF16BytesToTake(size_t sourceBytes, const size_t* bytesConsumed)
{
    // In piecewise mode an odd count is rounded down, so 7 bytes take 6; whole-text mode passes
    // all 7 on.
    return bytesConsumed ? sourceBytes & ~size_t(1) : sourceBytes;
}

}  // namespace

// Native-order UTF-16 needs no decoding, so the bytes go to AppendBlock as little-endian UTF-16 in
// one call, bypassing the round loop of the base class.
bool VToUnicodeConverter_Null::ConvertString(const void* source, size_t sourceBytes, size_t* bytesConsumed,
                                             VString& target)
{
    // In piecewise mode a trailing odd byte is reported as not consumed, so the caller can send it
    // again with the next piece.
    const size_t bytes = UTF16BytesToTake(sourceBytes, bytesConsumed);
    target.AppendBlock(source, bytes, VTC_UTF_16_SMALLENDIAN);
    if (bytesConsumed)
        *bytesConsumed = bytes;
    return true;
}

// Copies whole units limited by both source bytes and target room; a negative room counts as zero.
// memmove allows source and target to overlap.
bool VToUnicodeConverter_Null::Convert(const void* source, size_t sourceBytes, size_t* bytesConsumed,
                                       UniChar* target, int targetUnits, int* unitsProduced)
{
    // With sourceBytes 9 and targetUnits 3, the minimum of 9 and 6 gives 6 bytes, that is 3 units.
    size_t bytes = std::min(sourceBytes, 2 * static_cast<size_t>(std::max(targetUnits, 0))) & ~size_t(1);
    if (bytes > 0)
        std::memmove(target, source, bytes);
    *bytesConsumed = bytes;
    *unitsProduced = static_cast<int>(bytes / 2);
    return true;
}

// The reverse copy uses the same limits: whole units only, as many as the target bytes hold, with
// odd room rounded down. It always succeeds, and each count pointer may be null.
bool VFromUnicodeConverter_Null::Convert(const UniChar* source, int sourceUnits, int* unitsConsumed, void* target,
                                         size_t targetBytes, size_t* bytesProduced)
{
    // With 5 units and 7 bytes of room, 7 rounds down to 6, so 3 units are copied.
    size_t bytes = std::min(2 * static_cast<size_t>(std::max(sourceUnits, 0)), targetBytes) & ~size_t(1);
    if (bytes > 0)
        std::memmove(target, source, bytes);
    if (unitsConsumed)
        *unitsConsumed = static_cast<int>(bytes / 2);
    if (bytesProduced)
        *bytesProduced = bytes;
    return true;
}

// --- swapped UTF-16 ---

bool VToUnicodeConverter_Swap::ConvertString(const void* source, size_t sourceBytes, size_t* bytesConsumed,
                                             VString& target)
{
    // The block is appended as if little-endian, and only the newly appended units are then
    // swapped, so text already in target is left alone.
    const size_t bytes = UTF16BytesToTake(sourceBytes, bytesConsumed);
    VIndex before = target.GetLength();
    target.AppendBlock(source, bytes, VTC_UTF_16_SMALLENDIAN);
    VIndex after = target.GetLength();
    // The swap count comes from the length change rather than from the byte count, so it covers
    // exactly the units AppendBlock added.
    SwapUnits(target.GetCPointerForWrite() + before, static_cast<size_t>(after - before));
    if (bytesConsumed)
        *bytesConsumed = bytes;
    return true;
}

// Copies whole units as the native converter does, then swaps them in the target.
bool VToUnicodeConverter_Swap::Convert(const void* source, size_t sourceBytes, size_t* bytesConsumed,
                                       UniChar* target, int targetUnits, int* unitsProduced)
{
    size_t bytes = std::min(sourceBytes, 2 * static_cast<size_t>(std::max(targetUnits, 0))) & ~size_t(1);
    if (bytes > 0)
        std::memmove(target, source, bytes);
    SwapUnits(target, bytes / 2);
    *bytesConsumed = bytes;
    *unitsProduced = static_cast<int>(bytes / 2);
    return true;
}

// Writes swapped units one at a time through memcpy, so target need not be aligned for UniChar.
bool VFromUnicodeConverter_Swap::Convert(const UniChar* source, int sourceUnits, int* unitsConsumed, void* target,
                                         size_t targetBytes, size_t* bytesProduced)
{
    size_t bytes = std::min(2 * static_cast<size_t>(std::max(sourceUnits, 0)), targetBytes) & ~size_t(1);
    uint8_t* out = static_cast<uint8_t*>(target);
    for (size_t i = 0; i < bytes / 2; ++i) {
        UniChar u = Swap16(source[i]);
        std::memcpy(out + 2 * i, &u, 2);
    }
    if (unitsConsumed)
        *unitsConsumed = static_cast<int>(bytes / 2);
    if (bytesProduced)
        *bytesProduced = bytes;
    return true;
}

// --- UTF-32 ---

bool VToUnicodeConverter_UTF32::Convert(const void* source, size_t sourceBytes, size_t* bytesConsumed,
                                        UniChar* target, int targetUnits, int* unitsProduced)
{
    const uint8_t* in = static_cast<const uint8_t*>(source);
    size_t i = 0;
    int w = 0;
    bool ok = true;
    // Only whole 4-byte groups are read; a tail of 1 to 3 bytes is left unconsumed for the caller
    // to resend.
    while (i + 4 <= sourceBytes) {
        // Running out of room returns false even though the output so far is valid; the counts
        // show how far it got.
        if (w >= targetUnits) {
            ok = false;
            break;
        }
        // The value is read swapped when fSwap is set.
        uint32_t v = Load32(in + i, fSwap != 0);
        if (v < 0x10000) {
            // A surrogate value cannot stand alone in UTF-32. It stops the round with false and is
            // not consumed.
            if (v >= 0xD800 && v <= 0xDFFF) {
                ok = false;
                break;
            }
            target[w++] = static_cast<UniChar>(v);
        } else if (v < 0x110000) {
            // A supplementary character needs two units and is not split across calls; without
            // room for both, the round stops before it.
            if (w + 2 > targetUnits) {
                ok = false;
                break;
            }
            // For v = 0x1F600, (0x1F600 + 0x3FF0000) >> 10 is 0x1003D, and minus 0x2800 gives the
            // high half 0xD83D. The next line gives the low half, 0x200 | 0xDC00 = 0xDE00.
            target[w++] = static_cast<UniChar>(((v + 0x3FF0000) >> 10) - 0x2800);
            target[w++] = static_cast<UniChar>((v & 0x3FF) | 0xDC00);
        } else {
            ok = false;  // skipped
        }
        // A value above 0x10FFFF is still stepped over, so the conversion goes on past it and
        // returns false at the end.
        i += 4;
    }
    *bytesConsumed = i;
    *unitsProduced = w;
    return ok;
}

// Each character takes exactly four bytes. A pair becomes one value through Combine, and an
// unpaired surrogate of either kind stops the round with false.
bool VFromUnicodeConverter_UTF32::Convert(const UniChar* source, int sourceUnits, int* unitsConsumed, void* target,
                                          size_t targetBytes, size_t* bytesProduced)
{
    uint8_t* out = static_cast<uint8_t*>(target);
    int i = 0;
    size_t w = 0;
    bool ok = true;
    while (i < sourceUnits) {
        if (w + 4 > targetBytes) {
            ok = false;
            break;
        }
        uint32_t u = source[i];
        int used = 1;
        // A high surrogate at the end of the units fails here too, without being consumed.
        if (IsHighSurrogate(u)) {
            if (i + 1 >= sourceUnits || !IsLowSurrogate(source[i + 1])) {
                ok = false;
                break;
            }
            u = Combine(u, source[i + 1]);
            used = 2;
        } else if (IsLowSurrogate(u)) {
            ok = false;
            break;
        }
        Store32(out + w, u, fSwap != 0);
        w += 4;
        i += used;
    }
    if (unitsConsumed)
        *unitsConsumed = i;
    if (bytesProduced)
        *bytesProduced = w;
    return ok;
}

// --- raw UTF-32 ---

bool VToUnicodeConverter_UTF32_Raw::ConvertString(const void* source, size_t sourceBytes, size_t* bytesConsumed,
                                                  VString& target)
{
    if (bytesConsumed)
        *bytesConsumed = 0;
    // Each 4-byte group becomes one unit; a tail of 1 to 3 bytes is not consumed.
    size_t units = sourceBytes / 4;
    VIndex oldLength = target.GetLength();
    // Returns false without pushing an error when the length would pass INT32_MAX or growing
    // fails.
    if (units > static_cast<size_t>(INT32_MAX - oldLength) ||
        !target._ReallocBuffer(oldLength + static_cast<VIndex>(units), true))
        return false;
    const uint8_t* in = static_cast<const uint8_t*>(source);
    UniChar* out = target.GetCPointerForWrite() + oldLength;
    for (size_t i = 0; i < units; ++i)
        out[i] = static_cast<UniChar>(Load32(in + 4 * i, fSwap != 0) & 0xFFFF);
    target.Validate(oldLength + static_cast<VIndex>(units));
    // The count is reported only in whole groups.
    if (bytesConsumed)
        *bytesConsumed = units * 4;
    return true;
}

// Converts whole 4-byte groups, limited by both source bytes and target room, keeping only the low
// 16 bits of each.
bool VToUnicodeConverter_UTF32_Raw::Convert(const void* source, size_t sourceBytes, size_t* bytesConsumed,
                                            UniChar* target, int targetUnits, int* unitsProduced)
{
    // The byte count is rounded down to whole groups: 10 bytes with room for 5 units give 8 bytes,
    // that is 2 units.
    size_t bytes = std::min(sourceBytes, 4 * static_cast<size_t>(std::max(targetUnits, 0))) & ~size_t(3);
    const uint8_t* in = static_cast<const uint8_t*>(source);
    // From the last group to the first, so that source and target may overlap.
    for (size_t k = bytes / 4; k-- > 0;)
        target[k] = static_cast<UniChar>(Load32(in + 4 * k, fSwap != 0) & 0xFFFF);
    *bytesConsumed = bytes;
    *unitsProduced = static_cast<int>(bytes / 4);
    return true;
}

// Widens each unit to a 4-byte group with zeros above it and does no surrogate pairing. It always
// succeeds.
bool VFromUnicodeConverter_UTF32_Raw::Convert(const UniChar* source, int sourceUnits, int* unitsConsumed,
                                              void* target, size_t targetBytes, size_t* bytesProduced)
{
    // With 3 units and 10 bytes of room, 10 rounds down to 8, so 2 units are written.
    size_t bytes = std::min(4 * static_cast<size_t>(std::max(sourceUnits, 0)), targetBytes) & ~size_t(3);
    uint8_t* out = static_cast<uint8_t*>(target);
    // Works from the last group down to the first, as the to-Unicode direction does.
    for (size_t k = bytes / 4; k-- > 0;)
        Store32(out + 4 * k, source[k], fSwap != 0);
    if (unitsConsumed)
        *unitsConsumed = static_cast<int>(bytes / 4);
    if (bytesProduced)
        *bytesProduced = bytes;
    return true;
}

// --- UTF-8 ---

bool VToUnicodeConverter_UTF8::Convert(const void* source, size_t sourceBytes, size_t* bytesConsumed,
                                       UniChar* target, int targetUnits, int* unitsProduced)
{
    // Subtracting kOffsets[extra] removes the lead and continuation marks that the shift-and-add
    // loop below sums in. For C3 A9, (0xC3 << 6) + 0xA9 = 0x3169, and 0x3169 - 0x3080 = 0xE9.
    // kMinimum holds the smallest value that each length may carry.
    static constexpr uint32_t kOffsets[6] = {0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080, 0x82082080};
    static constexpr uint32_t kMinimum[6] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    const uint8_t* in = static_cast<const uint8_t*>(source);
    const size_t n = sourceBytes;
    // A negative room counts as zero, so nothing is written.
    const size_t room = static_cast<size_t>(std::max(targetUnits, 0));
    size_t i = 0;
    size_t w = 0;
    bool ok = true;
    // Each step decodes one character or one ASCII run. Both counts are checked, and the cases
    // below check their own room too.
    while (i < n && w < room) {
        uint8_t b = in[i];
        if (b < 0x80) {
            // Runs of 7-bit text, sixteen bytes at a time where they are long.
            const size_t run = CopyASCIIBytes(reinterpret_cast<const char*>(in + i), std::min(n - i, room - w), target + w);
            i += run;
            w += run;
            continue;
        }
        // Well-formed sequences of two to four bytes, the bulk of non-ASCII
        // text, without the general checks below.
        if (b >= 0xC2 && b < 0xE0) {
            // A two-byte lead whose continuation is missing or malformed falls through to the
            // general decoder below.
            if (i + 1 < n) {
                uint8_t c1 = in[i + 1];
                if ((c1 & 0xC0) == 0x80) {
                    target[w++] = static_cast<UniChar>(((b & 0x1F) << 6) | (c1 & 0x3F));
                    i += 2;
                    continue;
                }
            }
        } else if (b >= 0xE0 && b < 0xF0) {
            if (i + 2 < n) {
                uint8_t c1 = in[i + 1], c2 = in[i + 2];
                uint32_t v = ((b & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (c2 & 0x3Fu);
                // The v >= 0x800 test rejects overlong three-byte forms. Surrogate values are not
                // rejected here and are passed through as units.
                if ((c1 & 0xC0) == 0x80 && (c2 & 0xC0) == 0x80 && v >= 0x800) {
                    target[w++] = static_cast<UniChar>(v);
                    i += 3;
                    continue;
                }
            }
        } else if (b >= 0xF0 && b < 0xF4 + 1 && i + 3 < n && w + 2 <= room) {
            uint8_t c1 = in[i + 1], c2 = in[i + 2], c3 = in[i + 3];
            uint32_t v = ((b & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) | ((c2 & 0x3Fu) << 6) | (c3 & 0x3Fu);
            if ((c1 & 0xC0) == 0x80 && (c2 & 0xC0) == 0x80 && (c3 & 0xC0) == 0x80 && v >= 0x10000 && v < 0x110000) {
                target[w++] = static_cast<UniChar>(((v + 0x3FF0000) >> 10) - 0x2800);
                target[w++] = static_cast<UniChar>((v & 0x3FF) | 0xDC00);
                i += 4;
                continue;
            }
        }
        // extra is the number of continuation bytes the lead announces, up to five for the old
        // six-byte forms. A byte in 0x80..0xBF gets 0, as does any byte that takes no fast path.
        size_t extra = b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5;
        // A lead byte whose following bytes are no continuation bytes, or that
        // spells a value in more bytes than it needs (an overlong form, which
        // could smuggle a "/" or a NUL past a check), stands for itself, as a
        // stray continuation byte does.
        size_t available = std::min(extra, n - i - 1);
        // Only the bytes actually present are checked, so a sequence cut at the end of the input
        // is never read past.
        bool wellFormed = true;
        for (size_t k = 1; k <= available && wellFormed; ++k)
            wellFormed = (in[i + k] & 0xC0) == 0x80;
        // A sequence that is valid so far but incomplete ends the round without being consumed.
        // Output already written stays, and the sequence is left for the next call.
        if (wellFormed && available < extra)
            break;  // cut short: left for the next call
        uint32_t value = 0;
        if (wellFormed) {
            for (size_t k = 0; k <= extra; ++k)
                value = (value << 6) + in[i + k];
            // Overlong forms fail the kMinimum test. For C0 80, (0xC0 << 6) + 0x80 - 0x3080 = 0,
            // which is below 0x80, so the byte C0 stands for itself.
            value -= kOffsets[extra];
            wellFormed = value >= kMinimum[extra];
        }
        // A rejected sequence emits its lead byte as a unit and consumes only that byte. The
        // following bytes are then decoded on their own.
        if (!wellFormed) {
            value = b;
            extra = 0;
        }
        // Values from the general path are written without a surrogate check, just as in the
        // three-byte fast path.
        if (value < 0x10000) {
            target[w++] = static_cast<UniChar>(value);
        } else if (value < 0x110000) {
            if (w + 2 > room)
                break;
            target[w++] = static_cast<UniChar>(((value + 0x3FF0000) >> 10) - 0x2800);
            target[w++] = static_cast<UniChar>((value & 0x3FF) | 0xDC00);
        } else {
            // Values from 0x110000 up, possible only from five- or six-byte forms, become '?'. The
            // whole sequence is consumed and the round reports false.
            target[w++] = u'?';
            ok = false;
        }
        i += extra + 1;
    }
    *bytesConsumed = i;
    *unitsProduced = static_cast<int>(w);
    return ok;
}

namespace {

// Bytes needed for a value (up to six, for the wide-text form).
inline int UTF8Length(uint32_t v)
{
    // For example, 0xE9 needs 2 bytes, 0x20AC needs 3 and 0x1F600 needs 4.
    return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : v < 0x200000 ? 4 : v < 0x4000000 ? 5 : 6;
}

// Fills the continuation bytes from the end, six bits each, then puts the length's mark on the
// lead. For 0xE9 with length 2, out[1] = 0xA9 and then out[0] = 0xC0 | 3 = 0xC3.
inline void PutUTF8(uint8_t* out, uint32_t v, int length)
{
    // Indexed by length; a length of 1 has no mark, so an ASCII value is written as itself.
    static constexpr uint8_t kMarks[7] = {0, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    for (int k = length - 1; k > 0; --k) {
        out[k] = static_cast<uint8_t>(0x80 | (v & 0x3F));
        v >>= 6;
    }
    out[0] = static_cast<uint8_t>(kMarks[length] | v);
}

}  // namespace

// A null target switches to counting mode. Every character then takes the general path, nothing is
// written, and bytesProduced is the size the output would have. The function returns true in both
// modes.
bool VFromUnicodeConverter_UTF8::Convert(const UniChar* source, int sourceUnits, int* unitsConsumed, void* target,
                                         size_t targetBytes, size_t* bytesProduced)
{
    uint8_t* out = static_cast<uint8_t*>(target);
    const int n = std::max(sourceUnits, 0);
    // In counting mode the room is unlimited, so only a trailing high surrogate can stop the loop
    // early.
    const bool counting = out == nullptr;
    const size_t room = counting ? SIZE_MAX : targetBytes;
    int i = 0;
    size_t w = 0;
    while (i < n) {
        if (!counting) {
            // Runs of 7-bit text, sixteen units at a time.
            if (source[i] < 0x80) {
                // Copies the ASCII run bounded by both the units left and the bytes of room, one
                // byte per unit.
                const size_t ascii = CopyASCIIUnits(source + i, std::min(static_cast<size_t>(n - i), room - w),
                                                    reinterpret_cast<char*>(out + w));
                i += static_cast<int>(ascii);
                w += ascii;
            }
            // When the ASCII run filled the room, the round ends here.
            if (i >= n || w >= room)
                break;
            // Two- and three-byte characters written straight away.
            uint32_t u = source[i];
            // Bytes that are not ASCII, below 0x800, become two bytes. 0xE9 becomes C3 A9.
            if (u < 0x800) {
                if (w + 2 > room)
                    break;
                out[w] = static_cast<uint8_t>(0xC0 | (u >> 6));
                out[w + 1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
                w += 2;
                ++i;
                continue;
            }
            // Anything else outside the surrogate range becomes three bytes directly. Surrogates
            // go on to the pair test or to the general path.
            if (u < 0xD800 || u > 0xDFFF) {
                if (w + 3 > room)
                    break;
                out[w] = static_cast<uint8_t>(0xE0 | (u >> 12));
                out[w + 1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
                out[w + 2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
                w += 3;
                ++i;
                continue;
            }
            // A complete pair becomes four bytes. Combine gives the code point, and its top three
            // bits go into the lead.
            if (IsHighSurrogate(u) && i + 1 < n && IsLowSurrogate(source[i + 1])) {
                if (w + 4 > room)
                    break;
                uint32_t v = Combine(u, source[i + 1]);
                out[w] = static_cast<uint8_t>(0xF0 | (v >> 18));
                out[w + 1] = static_cast<uint8_t>(0x80 | ((v >> 12) & 0x3F));
                out[w + 2] = static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F));
                out[w + 3] = static_cast<uint8_t>(0x80 | (v & 0x3F));
                w += 4;
                i += 2;
                continue;
            }
        }
        // The general path handles counting mode and surrogates that did not pair. A lone
        // surrogate is written in the three-byte form of its own value.
        uint32_t v = source[i];
        int used = 1;
        if (IsHighSurrogate(v)) {
            // The high surrogate is left unconsumed, so a caller feeding pieces can resend it with
            // its low half.
            if (i + 1 >= n)
                break;  // its low half may come with the next call
            // A high surrogate not followed by a low one is written alone, as a
            // lone low surrogate is, rather than swallowing the next character.
            if (IsLowSurrogate(source[i + 1])) {
                v = Combine(v, source[i + 1]);
                used = 2;
            }
        }
        // Output is not split: without room for a whole character, the round stops before it.
        int length = UTF8Length(v);
        if (w + static_cast<size_t>(length) > room)
            break;
        if (!counting)
            PutUTF8(out + w, v, length);
        w += static_cast<size_t>(length);
        i += used;
    }
    // Counting mode reports every unit as consumed, even one left behind by a trailing high
    // surrogate.
    if (unitsConsumed)
        *unitsConsumed = counting ? n : i;
    if (bytesProduced)
        *bytesProduced = w;
    return true;
}

// Works on wchar_t values of any width. Surrogate pairs are joined when both halves are present,
// and other values are written as they stand, up to six bytes. The target must be non-null.
bool VFromUnicodeConverter_UTF8::ConvertFrom_wchar(const wchar_t* source, int units, int* unitsConsumed,
                                                   void* target, size_t targetBytes, size_t* bytesProduced)
{
    uint8_t* out = static_cast<uint8_t*>(target);
    int i = 0;
    size_t w = 0;
    bool ok = true;
    while (i < units) {
        uint32_t v = static_cast<uint32_t>(source[i]);
        int used = 1;
        // Values from 0x80000000 up have no form in the six-byte scheme; they stop the conversion
        // with false.
        if (v >= 0x80000000u) {
            ok = false;
            break;
        }
        // A trailing high surrogate is left for a later call, and one without a low partner is
        // written alone.
        if (IsHighSurrogate(v)) {
            if (i + 1 >= units)
                break;
            uint32_t low = static_cast<uint32_t>(source[i + 1]);
            if (IsLowSurrogate(low)) {
                v = Combine(v, low);
                used = 2;
            }
        }
        // For values from 0x200000 up this gives five or six bytes, which only this wide-text
        // entry can produce.
        int length = UTF8Length(v);
        if (w + static_cast<size_t>(length) > targetBytes)
            break;
        PutUTF8(out + w, v, length);
        w += static_cast<size_t>(length);
        i += used;
    }
    if (unitsConsumed)
        *unitsConsumed = i;
    if (bytesProduced)
        *bytesProduced = w;
    return ok;
}

// --- void ---

bool VToUnicodeConverter_Void::ConvertString(const void*, size_t, size_t* bytesConsumed, VString&)
{
    // The void converter never converts anything. It reports nothing consumed and fails.
    if (bytesConsumed)
        *bytesConsumed = 0;
    return false;
}

// Both counts are set to zero, so callers that loop on progress stop at once.
bool VToUnicodeConverter_Void::Convert(const void*, size_t, size_t* bytesConsumed, UniChar*, int, int* unitsProduced)
{
    *bytesConsumed = 0;
    *unitsProduced = 0;
    return false;
}

// Both counts are zeroed when their pointers are given, and the conversion fails. ConvertRealloc
// and ConvertToBuffer therefore return false on their first round.
bool VFromUnicodeConverter_Void::Convert(const UniChar*, int, int* unitsConsumed, void*, size_t,
                                         size_t* bytesProduced)
{
    if (unitsConsumed)
        *unitsConsumed = 0;
    if (bytesProduced)
        *bytesProduced = 0;
    return false;
}

}  // namespace bkit
