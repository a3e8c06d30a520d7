// A part of a program in a shared library of its own that links the toolbox.
//
// Its static object uses the toolbox when the library is loaded and again
// when the process ends: the toolbox's memory manager must be made before it
// and unmade after it, as in a program. Its function reads a JSON text and
// takes a stack crawl, which must name its own function and the toolbox's.
// BKIT_EXAMPLE_PART is the function's name (one library per name).
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "basekit/json/VJSONImporter.h"
#include "basekit/json/VJSONValue.h"
#include "basekit/runtime/VMemoryMgr.h"
#include "basekit/runtime/mac/XMacStackCrawl.h"
#include "basekit/text/VString.h"

using namespace bkit;

namespace {

struct Keeper {
    Keeper()
    {
        made = VObject::sCppMemMgr != nullptr;
        text = VString("a text long enough to need a buffer of the memory manager's, made at start-up");
    }
    ~Keeper()
    {
        if (VObject::sCppMemMgr == nullptr) {
            std::fprintf(stderr, "the toolbox's memory manager went before the library's static objects\n");
            ::_exit(3);
        }
        text.AppendCString(", and changed at the end");
    }
    bool made = false;
    VString text;
};

Keeper sKeeper;

}  // namespace

#define BKIT_EXAMPLE_NAME_(name) #name
#define BKIT_EXAMPLE_NAME(name) BKIT_EXAMPLE_NAME_(name)

// 0 when every step gave what it should; the crawl's text in crawl.
extern "C" __attribute__((noinline)) int BKIT_EXAMPLE_PART(char* crawl, size_t size)
{
    if (!sKeeper.made)
        return 1;
    VJSONValue document;
    VString name;
    if (VJSONImporter::ParseString(VString("{\"part\": \"" BKIT_EXAMPLE_NAME(BKIT_EXAMPLE_PART) "\"}"), document) != VE_OK ||
        document.GetProperty(VString("part")).GetString(name) != VE_OK ||
        name != VString(BKIT_EXAMPLE_NAME(BKIT_EXAMPLE_PART)))
        return 2;
    XMacStackCrawl frames;
    frames.LoadFrames(0, 4);
    VString text;
    frames.Dump(text);
    std::snprintf(crawl, size, "%s", StStringConverter<char>(text).GetCPointer());
    if (std::strstr(crawl, "XMacStackCrawl::LoadFrames") == nullptr ||
        std::strstr(crawl, BKIT_EXAMPLE_NAME(BKIT_EXAMPLE_PART)) == nullptr)
        return 4;
    return 0;
}
