// A program of one's own built against the installed toolbox: it starts the
// process object, reads a JSON text holding non-ASCII text, changes it, writes
// it back and reads that again. Exits 0 when every step gave what it should.
#include <cstdio>

#include "basekit/json/VJSONImporter.h"
#include "basekit/json/VJSONValue.h"
#include "basekit/json/VJSONWriter.h"
#include "basekit/process/VProcess.h"
#include "basekit/runtime/VMemoryMgr.h"
#include "basekit/text/VString.h"

using namespace bkit;

class Example : public VProcess {
public:
    void DoRun() override
    {
        VJSONValue document;
        if (VJSONImporter::ParseString(VString("{\"city\": \"Zürich\", \"greeting\": \"こんにちは\"}"), document) != VE_OK)
            return;
        VString city;
        document.GetProperty(VString("city")).GetString(city);
        document.SetProperty(VString("motto"), VJSONValue(VString("Grüße aus ") + city));

        VString text;
        if (document.Stringify(text, VJSONWriter::kFlag_Quoted) != VE_OK)
            return;
        VJSONValue again;
        VString motto;
        if (VJSONImporter::ParseString(text, again) != VE_OK || again.GetProperty(VString("motto")).GetString(motto) != VE_OK)
            return;
        printf("%s\n", StStringConverter<char>(text).GetCPointer());
        fOK = motto == VString("Grüße aus Zürich");
    }

    bool fOK = false;
};

int main()
{
    // The memory manager is made by the toolbox's first static initialiser;
    // without it nothing else can run.
    initializer();
    if (VObject::sCppMemMgr == nullptr)
        return 1;
    Example example;
    if (!example.Init(0))
        return 1;
    example.Run();
    return example.fOK ? 0 : 1;
}
