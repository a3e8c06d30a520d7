// EarlyClearing.h - a clearing of stopped runs' work folders that runs right after a maker made its folder.
//
// A run that clears stopped runs' work folders takes an empty one without a
// record for a stopped run's and removes it. Armed on the fault seam's look
// at a new folder's mode (kPrivateMode, which comes between a work folder's
// making and its record), ClearBeforeTheRecord runs such a clearing in the
// folder each time, left times in a row: what a maker must survive.
#pragma once

#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/filesafety/WorkFolder.h"

namespace bkit::test {

struct EarlyClearing {
    int folder;
    int left;
};

inline void ClearBeforeTheRecord(void* data)
{
    auto* clearing = static_cast<EarlyClearing*>(data);
    (void)FindStoppedWorkFolders(clearing->folder, "");
    if (--clearing->left > 0)
        FaultSeam::ArmCall(FaultOperation::kPrivateMode, 1, ClearBeforeTheRecord, data);
}

}  // namespace bkit::test
