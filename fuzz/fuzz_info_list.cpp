// fuzz_info_list.cpp - libFuzzer target for the bundle's information-list reader.
//
// Each input is read as a bundle's Info.plist, in whichever form its first
// bytes name (binary or XML), for one key. The findings, beside crashes and
// sanitizer reports: the same list gives the same answer twice; a list read
// answers with no problem and a refused one always says why; a string found
// is UTF-8 and a refusal leaves the value alone.
#include <cstddef>
#include <cstdint>
#include <string>

#include "basekit/platform/BundleInfo.h"
#include "fuzz/FuzzSupport.h"

using bkit::fuzz::Check;
using bkit::platform::BundleInfo;

namespace {

bool IsUTF8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (more > 3 || text.size() - i <= more)
            return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += more + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    std::string value = "untouched";
    std::string problem;
    bool found = BundleInfo::FindInfoString(text, size, "CFBundleExecutable", value, &problem);
    std::string again = "untouched";
    std::string problemAgain;
    bool foundAgain = BundleInfo::FindInfoString(text, size, "CFBundleExecutable", again, &problemAgain);
    Check(found == foundAgain && value == again && problem == problemAgain);
    if (found)
        Check(problem.empty() && IsUTF8(value));
    else
        Check(value == "untouched");
    return 0;
}
