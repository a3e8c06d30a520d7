// FaultSeam.cpp - injected failures of file and folder operations, for tests.

#include "basekit/platform/FaultSeam.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace bkit {

namespace {

// Per-kind arming state; errnum doubles as the armed flag (nonzero means armed), so every arming
// stores a nonzero errno even when nothing is returned.
struct Arming {
    int remaining = 0;  // operations left before the failing one (1 = the next)
    int failures = 1;   // operations that fail from there on
    int errnum = 0;
    bool always = false;
    bool stop = false;  // SIGKILL instead of failing
    void (*call)(void*) = nullptr;  // called instead of failing
    void* data = nullptr;
};

// Number of kinds whose errnum is nonzero, so that Check can skip the mutex while no kind is
// armed.
std::atomic<int> sArmedCount{0};
std::mutex sMutex;
Arming sArmings[static_cast<int>(FaultOperation::kCount)];

void _Set(FaultOperation op, int nth, int errnum, bool always, bool stop = false, int count = 1,
          void (*call)(void*) = nullptr, void* data = nullptr)
{
    std::lock_guard<std::mutex> lock(sMutex);
    Arming& a = sArmings[static_cast<int>(op)];
    // The counter moves only when the armed state flips, so re-arming an armed kind does not count
    // it twice.
    bool wasArmed = a.errnum != 0;
    a.remaining = nth;
    // An nth of zero or less without always leaves the kind disarmed, which is how Disarm works.
    a.errnum = (nth > 0 || always) ? errnum : 0;
    a.always = always;
    a.stop = stop;
    a.failures = count;
    a.call = call;
    a.data = data;
    bool isArmed = a.errnum != 0;
    if (isArmed != wasArmed)
        sArmedCount.fetch_add(isArmed ? 1 : -1);
}

}  // namespace

void FaultSeam::Arm(FaultOperation op, int nth, int errnum, int count)
{
    _Set(op, nth, errnum, false, false, count);
}

void FaultSeam::ArmAlways(FaultOperation op, int errnum)
{
    _Set(op, 1, errnum, true);
}

void FaultSeam::ArmStop(FaultOperation op, int nth)
{
    // SIGKILL here is only a nonzero mark; the stop flag is what acts.
    _Set(op, nth, SIGKILL, false, true);
}

void FaultSeam::ArmCall(FaultOperation op, int nth, void (*call)(void*), void* data)
{
    // Armed as a failure that is never returned: the call stands for it.
    _Set(op, nth, EINTR, false, false, 1, call, data);
}

void FaultSeam::Disarm(FaultOperation op)
{
    _Set(op, 0, 0, false);
}

bool FaultSeam::IsArmed(FaultOperation op)
{
    std::lock_guard<std::mutex> lock(sMutex);
    return sArmings[static_cast<int>(op)].errnum != 0;
}

void FaultSeam::DisarmAll()
{
    for (int i = 0; i < static_cast<int>(FaultOperation::kCount); ++i)
        Disarm(static_cast<FaultOperation>(i));
}

int FaultSeam::Check(FaultOperation op)
{
    if (sArmedCount.load(std::memory_order_relaxed) == 0)
        return 0;
    std::unique_lock<std::mutex> lock(sMutex);
    Arming& a = sArmings[static_cast<int>(op)];
    // Fires on the nth check: with nth 3, two checks first bring remaining from 3 to 1. The lock
    // is released first, so the call may arm or check the seam itself.
    if (a.call != nullptr && a.errnum != 0 && !a.always && a.remaining == 1) {
        void (*call)(void*) = a.call;
        void* data = a.data;
        a.call = nullptr;
        a.errnum = 0;
        sArmedCount.fetch_sub(1);
        lock.unlock();
        call(data);
        return 0;
    }
    if (a.errnum == 0)
        return 0;
    if (a.always)
        return a.errnum;
    // With nth 2, the first check brings remaining to 1 and passes; the second brings it to 0 and
    // fails.
    if (--a.remaining > 0)
        return 0;
    if (a.stop)
        ::kill(::getpid(), SIGKILL);
    int errnum = a.errnum;
    // With count 3, remaining goes back to 1 so the next two checks fail too, then the kind
    // disarms.
    if (--a.failures > 0) {
        a.remaining = 1;
        return errnum;
    }
    a.errnum = 0;
    sArmedCount.fetch_sub(1);
    return errnum;
}

}  // namespace bkit
