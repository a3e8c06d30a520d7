// XMLFileSource.cpp - a file read by the library, opened by its bytes and counted.
#include "basekit/xml/XMLFileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "basekit/platform/PosixError.h"
#include "basekit/text/PathBytes.h"

namespace bkit {

namespace {

// The bytes of an open file as the library reads them, told to the budget:
// the first raiseBy bytes raise its bounds, the rest count against them.
class CountedFileStream final : public xercesc::BinInputStream {
public:
    // Adopts fd.
    CountedFileStream(int fd, XMLExpansionBudget& budget, size_t raiseBy, xercesc::MemoryManager* memory)
        : fFile(fd), fBudget(budget), fMemory(memory), fRaiseBy(raiseBy)
    {
    }

    XMLFilePos curPos() const override { return fRead; }
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override
    {
        const ssize_t read = RetryOnEINTR([&] { return ::read(fFile.Get(), toFill, maxToRead); });
        if (read < 0)
            ThrowXMLwithMemMgr(xercesc::XMLPlatformUtilsException, xercesc::XMLExcepts::File_CouldNotReadFromFile,
                               fMemory);
        const size_t bytes = static_cast<size_t>(read);
        fRead += bytes;
        const size_t raising = std::min(bytes, fRaiseBy);
        fRaiseBy -= raising;
        if (raising > 0)
            fBudget.CountDocumentBytes(raising);
        if (bytes > raising)
            fBudget.CountEntityBytes(bytes - raising);
        return static_cast<XMLSize_t>(read);
    }
    const XMLCh* getContentType() const override { return nullptr; }

private:
    StFileDescriptor fFile;
    XMLExpansionBudget& fBudget;
    xercesc::MemoryManager* fMemory;
    size_t fRaiseBy;
    size_t fRead = 0;
};

}  // namespace

CountedFileSource::CountedFileSource(const VString& path, XMLExpansionBudget& budget, Role role)
    : LocalFileInputSource(path.GetCPointer(), budget.GetMemoryManager()),
      fBytes(PathBytesFromText(path)),
      fBudget(budget),
      fRole(role)
{
}

xercesc::BinInputStream* CountedFileSource::makeStream() const
{
    StFileDescriptor fd(RetryOnEINTR([&] { return ::open(fBytes.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd.IsValid())
        return nullptr;
    // Known by what was opened, not by its name: another name of the same
    // file is the same input. A file that cannot tell what it is raises
    // nothing.
    struct stat status;
    const bool known = ::fstat(fd.Get(), &status) == 0;
    const bool first = known && fBudget.OpensNewFile(static_cast<uint64_t>(status.st_dev),
                                                     static_cast<uint64_t>(status.st_ino));
    size_t raiseBy = 0;
    if (fRole == Role::kDocument)
        raiseBy = SIZE_MAX;
    else if (first && S_ISREG(status.st_mode) && status.st_size > 0)
        raiseBy = static_cast<size_t>(status.st_size);
    auto* stream = new (getMemoryManager()) CountedFileStream(fd.Get(), fBudget, raiseBy, getMemoryManager());
    fd.Release();
    return stream;
}

}  // namespace bkit
