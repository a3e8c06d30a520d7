// PosixErrorTest.cpp - the file manager's codes for errno values, and the error beneath them.
#include <gtest/gtest.h>

#include <cerrno>

#include "basekit/platform/PosixError.h"

namespace bkit {
namespace {

VError Cocoa(int32_t number) { return MakeVError(kCOCO_SIGNATURE, number); }

// Each errno keeps its own file-manager number; one without a number of its
// own gives the generic 512, which alone carries the POSIX error beneath it.
TEST(PosixError, FileManagerCodesAndTheErrorBeneathThem)
{
    struct Case {
        int errnum;
        bool reading;
        VError code;
        VError underlying;
    } cases[] = {
        {0, false, VE_OK, 0},
        {EEXIST, false, Cocoa(kCocoaFileWriteFileExists), 0},
        {ENOENT, false, Cocoa(kCocoaFileNoSuchFile), 0},
        {ENOENT, true, Cocoa(kCocoaFileReadNoSuchFile), 0},
        {EACCES, false, Cocoa(kCocoaFileWriteNoPermission), 0},
        {EPERM, true, Cocoa(kCocoaFileReadNoPermission), 0},
        {ENOSPC, false, Cocoa(kCocoaFileWriteOutOfSpace), 0},
        {EDQUOT, false, Cocoa(kCocoaFileWriteOutOfSpace), 0},
        {EROFS, false, Cocoa(kCocoaFileWriteVolumeReadOnly), 0},
        {ENAMETOOLONG, false, Cocoa(kCocoaFileWriteInvalidFileName), 0},
        {ENOTSUP, false, Cocoa(kCocoaFeatureUnsupported), 0},
        {EFBIG, false, Cocoa(kCocoaFileWriteUnknown), PosixErrorFromErrno(EFBIG)},
        {EIO, true, Cocoa(kCocoaFileWriteUnknown), PosixErrorFromErrno(EIO)},
        {ELOOP, false, Cocoa(kCocoaFileWriteUnknown), PosixErrorFromErrno(ELOOP)},
    };
    for (const Case& c : cases) {
        VError underlying = MakeBKitError(1);  // overwritten whatever the answer
        EXPECT_EQ(CocoaErrorFromErrno(c.errnum, c.reading, &underlying), c.code) << c.errnum;
        EXPECT_EQ(underlying, c.underlying) << c.errnum;
        EXPECT_EQ(CocoaErrorFromErrno(c.errnum, c.reading), c.code) << c.errnum;
    }
}

}  // namespace
}  // namespace bkit
