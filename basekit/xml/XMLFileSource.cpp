// XMLFileSource.cpp - a file read by the library, opened by its bytes and counted.
#include "basekit/xml/XMLFileSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "basekit/platform/PosixError.h"
#include "basekit/text/PathBytes.h"

namespace bkit {

namespace {

// The bytes of an open file as the library reads them, told to the budget.
class CountedFileStream final : public xercesc::BinInputStream {
public:
    // Adopts fd.
    CountedFileStream(int fd, XMLExpansionBudget& budget, xercesc::MemoryManager* memory)
        : fFile(fd), fBudget(budget), fMemory(memory)
    {
    }

    XMLFilePos curPos() const override { return fRead; }
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override
    {
        const ssize_t read = RetryOnEINTR([&] { return ::read(fFile.Get(), toFill, maxToRead); });
        if (read < 0)
            ThrowXMLwithMemMgr(xercesc::XMLPlatformUtilsException, xercesc::XMLExcepts::File_CouldNotReadFromFile,
                               fMemory);
        fRead += static_cast<size_t>(read);
        fBudget.CountDocumentBytes(static_cast<size_t>(read));
        return static_cast<XMLSize_t>(read);
    }
    const XMLCh* getContentType() const override { return nullptr; }

private:
    StFileDescriptor fFile;
    XMLExpansionBudget& fBudget;
    xercesc::MemoryManager* fMemory;
    size_t fRead = 0;
};

}  // namespace

CountedFileSource::CountedFileSource(const VString& path, XMLExpansionBudget& budget)
    : LocalFileInputSource(path.GetCPointer(), budget.GetMemoryManager()),
      fBytes(PathBytesFromText(path)),
      fBudget(budget)
{
}

xercesc::BinInputStream* CountedFileSource::makeStream() const
{
    StFileDescriptor fd(RetryOnEINTR([&] { return ::open(fBytes.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd.IsValid())
        return nullptr;
    auto* stream = new (getMemoryManager()) CountedFileStream(fd.Get(), fBudget, getMemoryManager());
    fd.Release();
    return stream;
}

}  // namespace bkit
