// PosixError.cpp - errno, EINTR retries and native error codes of the file layer.

#include "basekit/platform/PosixError.h"

#include <unistd.h>

#include "basekit/platform/NativeErrorText.h"

namespace bkit {

VError PosixErrorFromErrno(int errnum)
{
    return errnum == 0 ? VE_OK : MakeVError(kPOSX_SIGNATURE, errnum);
}

VError LastPosixError()
{
    // errno is read at the call, so nothing that may set errno can run between the failed call and
    // this one.
    return PosixErrorFromErrno(errno);
}

std::string ErrnoText(int errnum)
{
    char buffer[256];
    if (GetPOSIXErrorText(errnum, buffer, sizeof(buffer)))
        return buffer;
    return "error " + std::to_string(errnum);
}

VError CocoaErrorFromErrno(int errnum, bool reading, VError* underlying)
{
    // Cleared first, so that 0 and every errno with a code of its own leave underlying at 0; only
    // the default branch sets it.
    if (underlying)
        *underlying = 0;
    int32_t number;
    switch (errnum) {
        case 0:
            return VE_OK;
        case EEXIST:
            number = kCocoaFileWriteFileExists;
            break;
        case ENOENT:
            // For example ENOENT gives 260 when the source was being read, and 4 otherwise.
            number = reading ? kCocoaFileReadNoSuchFile : kCocoaFileNoSuchFile;
            break;
        case EACCES:
        case EPERM:
            number = reading ? kCocoaFileReadNoPermission : kCocoaFileWriteNoPermission;
            break;
        case ENOSPC:
        case EDQUOT:
            number = kCocoaFileWriteOutOfSpace;
            break;
        case EROFS:
            number = kCocoaFileWriteVolumeReadOnly;
            break;
        case ENAMETOOLONG:
            number = kCocoaFileWriteInvalidFileName;
            break;
        case ENOTSUP:
            number = kCocoaFeatureUnsupported;
            break;
        default:
            number = kCocoaFileWriteUnknown;
            // EIO, say, gives 512, with underlying holding EIO's 'POSX' code.
            if (underlying)
                *underlying = PosixErrorFromErrno(errnum);
            break;
    }
    return MakeVError(kCOCO_SIGNATURE, number);
}

void StFileDescriptor::Reset(int fd)
{
    // The held descriptor is closed before fd is stored; when none is held (-1), as after Release
    // or by default, nothing is closed.
    if (fFD >= 0)
        ::close(fFD);
    fFD = fd;
}

}  // namespace bkit
