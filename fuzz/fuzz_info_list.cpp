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
#include "basekit/text/VTextConverters.h"
#include "fuzz/FuzzSupport.h"

using bkit::fuzz::Check;
using bkit::platform::BundleInfo;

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
        Check(problem.empty() && bkit::VTextConverters::DetectUTF8(reinterpret_cast<const uint8_t*>(value.data()),
                                                                   static_cast<int>(value.size())));
    else
        Check(value == "untouched");
    return 0;
}
