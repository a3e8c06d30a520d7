// ThreadServicesTest.cpp - semaphores, thread ids, names, stacks and the clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "basekit/platform/MonotonicClock.h"
#include "basekit/platform/Semaphore.h"
#include "basekit/platform/ThreadInfo.h"
#include "basekit/runtime/VSystem.h"

namespace bkit {
namespace {

TEST(SemaphoreTest, CountsSignalsAndTimesOut)
{
    platform::Semaphore semaphore;
    ASSERT_EQ(semaphore.Create(0), 0);
    // The semaphore starts with a count of zero, so a wait with no time to spare fails at once.
    EXPECT_FALSE(semaphore.TimedWait(0));
    semaphore.Signal();
    semaphore.Signal();
    // Two signals raised the count to two, so two waits succeed, and neither has to wait out its
    // time.
    EXPECT_TRUE(semaphore.TimedWait(0));
    EXPECT_TRUE(semaphore.TimedWait(1000));
    uint64_t start = VSystem::GetCurrentTime();
    // The count is spent again, so this wait runs out its full 40 ms, and the clock must show at
    // least that much gone.
    EXPECT_FALSE(semaphore.TimedWait(40));
    EXPECT_GE(VSystem::GetCurrentTime() - start, 40u);

    std::thread signaller([&] { semaphore.Signal(); });
    // Returns only once the signaller has raised the count, whether its Signal runs before or
    // after this call.
    semaphore.Wait();
    signaller.join();
}

TEST(ThreadInfoTest, PortIsTheKernelThreadIdAndDiffersPerThread)
{
    EXPECT_EQ(platform::GetCurrentThreadPort(), static_cast<int32_t>(gettid()));
    int32_t other = 0;
    std::thread t([&] { other = platform::GetCurrentThreadPort(); });
    t.join();
    EXPECT_NE(other, 0);
    // Joining the thread before reading other lets its value be read without a race, and a nonzero
    // id shows the thread set it.
    EXPECT_NE(other, platform::GetCurrentThreadPort());
}

TEST(ThreadInfoTest, StackHoldsTheCallersLocals)
{
    char* top = nullptr;
    size_t size = 0;
    ASSERT_TRUE(platform::GetCurrentThreadStack(&top, &size));
    char local;
    EXPECT_GT(size, 0u);
    // Top is the high end of the stack and size its extent, so a local of this frame must lie
    // between top - size and top.
    EXPECT_LT(&local, top);
    EXPECT_GT(&local, top - size);
}

TEST(ThreadInfoTest, NamesAreCutToFifteenBytesOnCharacterBoundaries)
{
    struct Case {
        const char* given;
        const char* kept;
    } cases[] = {
        {"short", "short"},
        {"exactly15bytes!", "exactly15bytes!"},
        {"Logger (id = 1234)", "Logger (id = 12"},
        // 14 ASCII bytes then a two-byte character: it would straddle byte 15.
        {"abcdefghijklmn\xC3\xA9z", "abcdefghijklmn"},
        {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
         "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        std::string seen;
        // Each case names a fresh thread, so one case's name never touches the test thread or the
        // next case.
        std::thread t([&] {
            platform::SetCurrentThreadName(c.given);
            // Thirty-two bytes hold more than any kept name, so any cut seen comes from
            // SetCurrentThreadName, not from this buffer.
            char buffer[32] = {};
            platform::GetCurrentThreadName(buffer, sizeof(buffer));
            seen = buffer;
        });
        t.join();
        EXPECT_EQ(seen, c.kept) << c.given;
    }
}

TEST(ThreadInfoTest, CPUTimesOfALiveThread)
{
    double user = -1, system = -1, usage = -1;
    ASSERT_TRUE(platform::GetThreadCPUTimes(platform::GetCurrentThreadPort(), user, system));
    EXPECT_GE(user, 0.0);
    EXPECT_GE(system, 0.0);
    ASSERT_TRUE(platform::GetThreadCPUUsage(platform::GetCurrentThreadPort(), usage));
    EXPECT_GE(usage, 0.0);
    // -1 names no thread, so the lookup fails.
    EXPECT_FALSE(platform::GetThreadCPUTimes(-1, user, system));
}

TEST(ClockTest, MillisecondsAndTicksComeFromOneMonotonicClock)
{
    uint32_t numerator = 0, denominator = 0;
    platform::GetTimebase(numerator, denominator);
    // A timebase of 1/1 means AbsoluteTime already counts nanoseconds, which the 120000000 bound
    // below relies on.
    EXPECT_EQ(numerator, 1u);
    EXPECT_EQ(denominator, 1u);

    uint64_t ms0 = VSystem::GetCurrentTime();
    uint32_t ticks0 = VSystem::GetCurrentTicks();
    uint64_t ns0 = platform::AbsoluteTime();
    VSystem::Delay(120);
    uint64_t ns1 = platform::AbsoluteTime();
    uint64_t ms1 = VSystem::GetCurrentTime();
    uint32_t ticks1 = VSystem::GetCurrentTicks();
    uint64_t ms2 = VSystem::GetCurrentTime();
    EXPECT_GE(ns1 - ns0, 120000000u) << "Delay sleeps at least its time";
    EXPECT_GE(ms1 - ms0, 120u);
    // 120 ms is 7.2 ticks; the two reads straddle tick boundaries differently.
    EXPECT_GE(ticks1 - ticks0, 7u);
    // Ticks and milliseconds describe the same clock: ticks read between two
    // readings of milliseconds lie between theirs, however long a busy
    // machine paused the test between the reads.
    EXPECT_GE(ticks1, ms1 * 60 / 1000);
    // Adding 1 to ms2 allows for ms2 being cut short of the tick read before it; for example, ms2
    // = 1016 allows at most 61 ticks.
    EXPECT_LE(ticks1, (ms2 + 1) * 60 / 1000);
}

TEST(ClockTest, DeltaTicksIsAnAbsoluteDifference)
{
    uint32_t now = VSystem::GetCurrentTicks();
    EXPECT_LE(VSystem::GetCurrentDeltaTicks(now), 1u);
    // A mark taken 600 ticks ago is at least 600 ticks away.
    EXPECT_GE(VSystem::GetCurrentDeltaTicks(now - 600), 600u);
    // A mark 600 ticks ahead comes nearer as time passes, so one tick passing may leave 599.
    EXPECT_GE(VSystem::GetCurrentDeltaTicks(now + 600), 599u);
    EXPECT_LE(VSystem::GetCurrentDeltaTicks(now + 600), 600u);
}

TEST(ClockTest, LogicalProcessorsAreCountedOnce)
{
    int32_t count = VSystem::GetNumberOfLogicalProcessors();
    EXPECT_GE(count, 1);
    // A second call gives the same count as the first.
    EXPECT_EQ(VSystem::GetNumberOfLogicalProcessors(), count);
}

}  // namespace
}  // namespace bkit
