// fuzz_json.cpp - libFuzzer target for the JSON text reader and writer.
//
// Each input is decoded as UTF-8 and read in lenient and strict mode, with
// positions and dates recorded in one of them; the same bytes read as UTF-8
// (the reader's own path over bytes) must give the same result code and the
// same tree as their decoded text (without a byte-order mark, which only the
// bytes' reader honours); every tree read without error
// is written compact and indented (as UTF-16 text and as UTF-8 bytes, which
// must be the text's bytes), and the compact text read again, which
// must succeed. Numbers keep 14 digits, so the first text may differ from
// the second, but from then on reading and writing give the same text back.
// Crashes, sanitizer reports and these invariants are the findings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "basekit/json/VJSONImporter.h"
#include "basekit/json/VJSONValue.h"
#include "basekit/json/VJSONWriter.h"
#include "basekit/process/VProcess.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/runtime/VTaskMgr.h"
#include "basekit/text/VString.h"
#include "basekit/text/VTextConverters.h"
#include "fuzz/FuzzSupport.h"

using namespace bkit;
using fuzz::Check;

namespace {

// The compact text of what text reads as, strictly.
VString Rewrite(const VString& text)
{
    VJSONValue value;
    Check(VJSONImporter::ParseString(text, value, VJSONImporter::kOption_Strict) == 0);
    VString out;
    Check(value.Stringify(out, VJSONWriter::kFlag_Quoted) == 0);
    return out;
}

// The writer's UTF-8 form gives the bytes of its UTF-16 text, flag for flag.
void SameAsUTF8(const VJSONValue& value, uint32_t flags, const VString& text)
{
    VJSONWriter writer(flags);
    std::string bytes;
    Check(writer.StringifyValue(value, bytes) == 0);
    Check(bytes == to_string(text));
}

void RoundTrip(const VJSONValue& value)
{
    VString indented;
    Check(value.Stringify(indented, VJSONWriter::kFlag_Quoted | VJSONWriter::kFlag_Indented) == 0);
    VString compact;
    Check(value.Stringify(compact, VJSONWriter::kFlag_Quoted) == 0);
    SameAsUTF8(value, VJSONWriter::kFlag_Quoted | VJSONWriter::kFlag_Indented, indented);
    SameAsUTF8(value, VJSONWriter::kFlag_Quoted, compact);
    Check(Rewrite(indented) == Rewrite(compact));
    VString stable = Rewrite(compact);
    Check(Rewrite(stable) == stable);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VString text;
    text.FromBlock(data, size, VTC_UTF_8);
    StErrorContextInstaller quiet(false, true);
    const uint32_t runs[] = {
        0,
        VJSONImporter::kOption_Strict,
        VJSONImporter::kOption_RecordPositions | VJSONImporter::kOption_MarkedDates | VJSONImporter::kOption_ISODates,
        VJSONImporter::kOption_Strict | VJSONImporter::kOption_NoInvalidTokenErrors |
            VJSONImporter::kOption_MarkedDates | VJSONImporter::kOption_NonAmbiguousDates,
    };
    size_t bomBytes = 0;
    const bool marked = VTextConverters::ParseBOM(data, size, &bomBytes, nullptr);
    for (uint32_t options : runs) {
        VJSONValue value;
        VError err = VJSONImporter::ParseString(text, value, options);
        Check(err == 0 || err == VE_JSON_MALFORMED);
        if (!marked) {
            VJSONValue fromBytes;
            const VError bytesErr =
                VJSONImporter::ParseString(reinterpret_cast<const char*>(data), size, fromBytes, options);
            Check(bytesErr == err);
            Check(fromBytes.GetType() == value.GetType());
            VString a;
            VString b;
            Check(value.Stringify(a, VJSONWriter::kFlag_Quoted) == fromBytes.Stringify(b, VJSONWriter::kFlag_Quoted));
            Check(a == b);
        }
        // Dates are written as full times, which read back as strings: the
        // round trip holds for trees without them.
        if (err == 0 && !(options & (VJSONImporter::kOption_MarkedDates | VJSONImporter::kOption_ISODates)))
            RoundTrip(value);
        quiet.Flush();
    }
    return 0;
}
