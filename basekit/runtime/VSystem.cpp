// VSystem.cpp - time, OS version, processes, notices and the machine of the system facade.
#include "basekit/runtime/VSystem.h"

#include <cxxabi.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>

#include "basekit/platform/MonotonicClock.h"
#include "basekit/platform/filesafety/ProcessTable.h"
#include "basekit/platform/SystemInfo.h"
#include "basekit/runtime/mac/XBSDSystem.h"
#include "basekit/runtime/mac/XMacSystem.h"
#include "basekit/text/VString.h"

namespace bkit {

namespace {

// Kept and answered exactly as given, starting at 0 until SetCenturyPivotYear stores a year;
// relaxed atomics let any thread store or load it without a lock, with no ordering against other
// data.
std::atomic<int16_t> sCenturyPivotYear{0};

// Microseconds per unit of the profiling counter, fixed at start-up.
const double sProfilingFactor = 1000000.0 / static_cast<double>(XMacSystem::GetProfilingFrequency());

// Caches filled on first use without a lock: a race computes the same value twice.
int32_t CachedCount(std::atomic<int32_t>& cache, int32_t (*query)())
{
    // A cached 0 means the query has not run yet; any answer under 2 (0, a negative error, or 1)
    // is stored as 1, so after the first query the cache never holds 0 again. Two threads arriving
    // together may both query and store the same value.
    int32_t count = cache.load(std::memory_order_relaxed);
    if (count == 0) {
        count = query();
        if (count < 2) count = 1;
        cache.store(count, std::memory_order_relaxed);
    }
    return count;
}

// Trims outer white space and makes every run of spaces one space.
std::string CompactText(std::string text)
{
    size_t first = 0;
    while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    size_t last = text.size();
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    text = text.substr(first, last - first);
    // Each pass deletes one space from the first double space, so "a   b" becomes "a  b" and then
    // "a b"; only space characters are merged, while tabs and newlines inside the text stay as
    // they are.
    for (size_t found; (found = text.find("  ")) != std::string::npos;) text.erase(found, 1);
    return text;
}

}  // namespace

// --- time ---

uint64_t VSystem::GetCurrentTime()
{
    return XBSDSystem::GetCurrentTime();
}

uint32_t VSystem::GetCurrentTicks()
{
    return XBSDSystem::GetCurrentTicks();
}

uint32_t VSystem::GetCurrentDeltaTicks(uint32_t ticks)
{
    uint32_t now = GetCurrentTicks();
    // Answers the distance in either direction, so a ticks value later than now still gives a
    // positive difference: now 100 and ticks 130 give 30.
    return now >= ticks ? now - ticks : ticks - now;
}

void VSystem::Delay(int32_t milliseconds)
{
    XBSDSystem::Delay(milliseconds);
}

int64_t VSystem::GetUptime()
{
    return XMacSystem::GetUptime();
}

int64_t VSystem::GetProfilingCounter(int64_t& counter)
{
    // The same reading is both stored in counter and returned.
    counter = static_cast<int64_t>(platform::AbsoluteTime());
    return counter;
}

int64_t VSystem::GetProfilingFrequency()
{
    return XMacSystem::GetProfilingFrequency();
}

uint64_t VSystem::GetMicrosecFromProfilingCounter()
{
    // The raw counter is scaled by the factor fixed at start-up: at a frequency of 1,000,000,000
    // the factor is 0.001, so 5,000,000,000 counts give 5,000,000 microseconds.
    return static_cast<uint64_t>(static_cast<double>(platform::AbsoluteTime()) * sProfilingFactor);
}

uint32_t VSystem::GetDoubleClicTicks()
{
    // The threshold of this system is half a second; there is no preference.
    return 30;
}

void VSystem::SetCenturyPivotYear(int16_t year)
{
    sCenturyPivotYear.store(year, std::memory_order_relaxed);
}

int16_t VSystem::GetCenturyPivotYear()
{
    return sCenturyPivotYear.load(std::memory_order_relaxed);
}

// --- OS version ---

bool VSystem::IsSystemVersionOrAbove(SystemVersion version)
{
    return XMacSystem::IsSystemVersionOrAbove(version);
}

int32_t VSystem::MAC_GetSystemVersionDecimal()
{
    platform::OSRelease release = platform::GetOSRelease();
    // Minor and patch get two decimal digits each: release 13.2.1 gives 130201.
    return release.major * 10000 + release.minor * 100 + release.patch;
}

void VSystem::GetOSVersionString(VString& out)
{
    static std::string* sVersion = nullptr;
    static std::once_flag sOnce;
    // The text is built once, thread-safely, and the heap string is never deleted, so it stays
    // valid through static destruction.
    std::call_once(sOnce, [] { sVersion = new std::string(platform::GetOSVersionText()); });
    out.FromCString(sVersion->c_str());
}

void VSystem::GetFullOSName(VString& out)
{
    XMacSystem::GetFullOSName(out);
}

void VSystem::GetSystemBuildNumber(VString& out)
{
    XMacSystem::GetSystemBuildNumber(out);
}

// --- processes ---

void VSystem::GetProcessList(std::vector<int>& ids)
{
    XMacSystem::GetProcessList(ids);
}

bool VSystem::GetProcessName(int pid, VString& name)
{
    return XMacSystem::GetProcessName(pid, name);
}

bool VSystem::GetProcessPath(int pid, VString& path)
{
    return XMacSystem::GetProcessPath(pid, path);
}

bool VSystem::KillProcess(int pid)
{
    return XMacSystem::KillProcess(pid);
}

bool VSystem::WaitForProcess(int pid, int timeout, EWFP_Reason* reason)
{
    // waitid by id never reaches a group, but 0 and below are no child's id.
    if (pid <= 0) {
        if (reason) *reason = WFP_NO_SUCH_CHILD;
        return false;
    }
    siginfo_t info {};
    // WEXITED waits for termination and reaps the child. A negative timeout blocks until the child
    // exits; any timeout of 0 or more makes one non-blocking check.
    int options = WEXITED | (timeout < 0 ? 0 : WNOHANG);
    int result;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(pid), &info, options);
    } while (result != 0 && errno == EINTR);
    // info starts zeroed and, under WNOHANG, waitid answers 0 and leaves si_pid at 0 when the
    // child has not exited yet, so si_pid is what separates a finished child from a running one.
    if (result == 0 && info.si_pid == pid) return true;
    if (reason) {
        // Errors other than ECHILD leave *reason as the caller set it.
        if (result != 0 && errno == ECHILD)
            *reason = WFP_NO_SUCH_CHILD;
        else if (result == 0)
            *reason = WFP_STILL_RUNNING;
    }
    return false;
}

// --- notices ---

bool VSystem::DisplayNotification(const VString& title, const VString& message, uint32_t flags,
                                  ENotificationResponse* response)
{
    return XMacSystem::DisplayNotification(title, message, flags, response);
}

void VSystem::CancelAllPendingUserNotifications()
{
    XMacSystem::CancelAllPendingUserNotifications();
}

// --- machine ---

int32_t VSystem::GetNumberOfLogicalProcessors()
{
    static std::atomic<int32_t> sCount{0};
    return CachedCount(sCount, platform::GetConfiguredProcessorCount);
}

int32_t VSystem::GetNumberOfPhysicalProcessors()
{
    static std::atomic<int32_t> sCount{0};
    return CachedCount(sCount, platform::GetPhysicalCoreCount);
}

int32_t VSystem::GetEnabledCoresNumber()
{
    return XMacSystem::GetEnabledCoresNumber();
}

void VSystem::GetProcessorTypeString(VString& out, bool compact)
{
    static std::string* sType = nullptr;
    static std::once_flag sOnce;
    // The compact flag of the first call decides the text for every later call, whatever they
    // pass. A brand shorter than two characters is kept as is, and an empty brand is stored as
    // "-".
    std::call_once(sOnce, [compact] {
        std::string brand = platform::GetProcessorBrand();
        if (compact && brand.size() >= 2) brand = CompactText(brand);
        sType = new std::string(brand.empty() ? "-" : brand);
    });
    out.FromCString(sType->c_str());
}

bool VSystem::GetProcessorsPercentageUse(double& use)
{
    return XMacSystem::GetProcessorsPercentageUse(use);
}

double VSystem::GetApplicationProcessorsPercentageUse()
{
    return XMacSystem::GetApplicationProcessorsPercentageUse();
}

uint64_t VSystem::GetPhysicalMemSize()
{
    uint64_t total = 0, available = 0;
    // 0 when the machine's memory cannot be queried.
    return platform::GetMachineMemory(total, available) ? total : 0;
}

uint64_t VSystem::GetPhysicalFreeMemSize()
{
    uint64_t total = 0, available = 0;
    return platform::GetMachineMemory(total, available) ? available : 0;
}

uint64_t VSystem::GetApplicationPhysicalMemSize()
{
    return XMacSystem::GetApplicationPhysicalMemSize();
}

uint64_t VSystem::VirtualMemoryUsedSize()
{
    uint64_t resident = 0, virtualSize = 0;
    return platform::GetOwnMemorySizes(resident, virtualSize) ? virtualSize : 0;
}

void VSystem::GetComputerManufacturer(VString& out)
{
    XMacSystem::GetComputerManufacturer(out);
}

void VSystem::GetHostName(VString& out)
{
    XMacSystem::GetHostName(out);
}

void VSystem::GetLoginUserName(VString& out)
{
    XMacSystem::GetLoginUserName(out);
}

void VSystem::GetCurrentUserName(VString& out)
{
    XMacSystem::GetCurrentUserName(out);
}

bool VSystem::AllowedToGetSystemInfo()
{
    return true;
}

// --- network and volumes ---

bool VSystem::GetInOutNetworkStats(std::vector<double>& values)
{
    // The vector starts empty whatever the caller passed in.
    values.clear();
    return XMacSystem::GetInOutNetworkStats(values);
}

void VSystem::GetNetworkAdaptersInformations(VJSONArray& out)
{
    XMacSystem::GetNetworkAdaptersInformations(out);
}

void VSystem::GetDiskPartitionsInfos(VJSONArray& out)
{
    XMacSystem::GetDiskPartitionsInfos(out);
}

// --- other ---

void VSystem::Beep()
{
    // The bell is sent only when stderr is a terminal; a failed write is not reported.
    if (::isatty(STDERR_FILENO)) {
        ssize_t ignored = ::write(STDERR_FILENO, "\a", 1);
        (void)ignored;
    }
}

int32_t VSystem::Random(bool fromRandom)
{
    return XMacSystem::Random(fromRandom);
}

bool VSystem::Init()
{
    // Init's only work is one call to Random(false), whose answer is dropped; it always reports
    // success.
    Random(false);
    return true;
}

void VSystem::DemangleSymbol(const char* symbol, VString& out)
{
    if (!symbol) {
        out.Clear();
        return;
    }
    int status = 0;
    // __cxa_demangle answers a malloc'd buffer and status 0 on success. For a name that is not
    // mangled, such as "main", it fails, and the symbol is copied unchanged; freeing a null result
    // does nothing.
    char* demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    out.FromCString(status == 0 && demangled ? demangled : symbol);
    std::free(demangled);
}

bool VSystem::SearchExecutablePath(const VString& name, VFilePath& outPath)
{
    return XMacSystem::SearchExecutablePath(name, outPath);
}

}  // namespace bkit
