// ProcessTable.cpp - processes, processor ticks and memory sizes from /proc.
#include "basekit/platform/filesafety/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basekit/platform/PosixError.h"

namespace bkit::platform {

namespace {

constexpr size_t kMaxShortNameLength = 16;

// The numeric entries of a /proc folder.
bool ListNumericEntries(const char* folder, std::vector<int32_t>& ids)
{
    DIR* dir = ::opendir(folder);
    if (!dir) return false;
    std::vector<int32_t> found;
    while (struct dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (!std::isdigit(static_cast<unsigned char>(*name))) continue;
        char* end = nullptr;
        long id = std::strtol(name, &end, 10);
        if (*end == 0 && id > 0 && id <= INT32_MAX) found.push_back(static_cast<int32_t>(id));
    }
    ::closedir(dir);
    ids.insert(ids.end(), found.begin(), found.end());
    return true;
}

// Whether pid has exited: its /proc entry is gone, or the kernel keeps it
// only for its parent to collect (state 'Z', or 'X' while it is torn down).
bool HasExited(int32_t pid)
{
    char statPath[64];
    snprintf(statPath, sizeof(statPath), "/proc/%d/stat", pid);
    FILE* file = std::fopen(statPath, "re");
    if (!file) return true;
    // "pid (comm) state ...": comm may hold blanks and parentheses, so the
    // state follows the last ')'.
    char buffer[512];
    size_t length = std::fread(buffer, 1, sizeof(buffer) - 1, file);
    std::fclose(file);
    buffer[length] = 0;
    const char* close = std::strrchr(buffer, ')');
    if (!close || close[1] != ' ') return false;
    char state = close[2];
    return state == 'Z' || state == 'X' || state == 'x';
}

}  // namespace

bool ListProcessIDs(std::vector<int32_t>& ids)
{
    std::vector<int32_t> found;
    if (!ListNumericEntries("/proc", found)) return false;
    for (int32_t pid : found) {
        if (!HasExited(pid)) ids.push_back(pid);
    }
    return true;
}

bool GetProcessShortName(int32_t pid, std::string& name)
{
    if (pid <= 0) return false;
    // The kernel's comm is the main thread's name, which programs rename (the
    // task manager does); the executable's name is what the command name means.
    std::string path;
    if (GetProcessExecutablePath(pid, path)) {
        name = path.substr(path.rfind('/') + 1).substr(0, kMaxShortNameLength);
        return true;
    }
    char commPath[64];
    snprintf(commPath, sizeof(commPath), "/proc/%d/comm", pid);
    FILE* file = std::fopen(commPath, "re");
    if (!file) return false;
    char buffer[64];
    bool ok = std::fgets(buffer, sizeof(buffer), file) != nullptr;
    std::fclose(file);
    if (!ok) return false;
    size_t length = std::strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n') --length;
    name.assign(buffer, length);
    return true;
}

bool GetProcessExecutablePath(int32_t pid, std::string& path)
{
    if (pid <= 0) return false;
    char link[64];
    snprintf(link, sizeof(link), "/proc/%d/exe", pid);
    char buffer[PATH_MAX];
    ssize_t length = ::readlink(link, buffer, sizeof(buffer));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) return false;
    path.assign(buffer, static_cast<size_t>(length));
    // A replaced executable still answers, marked by the kernel.
    static const char kDeleted[] = " (deleted)";
    if (path.size() > sizeof(kDeleted) - 1 && path.compare(path.size() - (sizeof(kDeleted) - 1), std::string::npos, kDeleted) == 0)
        path.resize(path.size() - (sizeof(kDeleted) - 1));
    return true;
}

namespace {

// The words by which lock lines name the file of device and inode.
std::string LockedFileId(dev_t device, ino_t inode)
{
    char id[64];
    std::snprintf(id, sizeof(id), "%02x:%02x:%llu", major(device), minor(device),
                  static_cast<unsigned long long>(inode));
    return id;
}

// Whether the lock line names the file id; a holder's line (not a waiter's,
// "->") gives its pid in taker, 0 otherwise.
bool LockLineNames(const char* line, const std::string& id, pid_t& taker)
{
    std::vector<std::string> words;
    std::string word;
    for (const char* at = line;; ++at) {
        if (*at == 0 || std::isspace(static_cast<unsigned char>(*at))) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (*at == 0)
                break;
        } else {
            word += *at;
        }
    }
    taker = 0;
    size_t at = 0;
    while (at < words.size() && words[at] != id)
        ++at;
    if (at == words.size())
        return false;
    const bool waiter = std::find(words.begin(), words.begin() + at, "->") != words.begin() + at;
    if (!waiter && at > 0) {
        const long pid = std::strtol(words[at - 1].c_str(), nullptr, 10);
        taker = pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
    }
    return true;
}

// Whether the fdinfo text of one open file lists a lock held on the file id.
bool FdinfoHoldsLock(const std::string& path, const std::string& id)
{
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return false;
    bool holds = false;
    char line[512];
    while (!holds && std::fgets(line, sizeof(line), file)) {
        pid_t taker = 0;
        holds = std::strncmp(line, "lock:", 5) == 0 && LockLineNames(line + 5, id, taker) &&
                std::strstr(line, "->") == nullptr;
    }
    std::fclose(file);
    return holds;
}

// 1, 0 or -1, as HoldsFileLock says, for the process whose /proc entry is
// processFolder.
int ProcessHoldsLock(const std::string& processFolder, dev_t device, ino_t inode, const std::string& id)
{
    const std::string fds = processFolder + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) return -1;
    int holds = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        // The descriptor's file, followed as the kernel follows it.
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || st.st_dev != device || st.st_ino != inode)
            continue;
        if (FdinfoHoldsLock(processFolder + "/fdinfo/" + entry->d_name, id)) {
            holds = 1;
            break;
        }
    }
    ::closedir(dir);
    return holds;
}

}  // namespace

pid_t LookUpFileLockTaker(dev_t device, ino_t inode)
{
    FILE* table = std::fopen("/proc/locks", "re");
    if (!table) return 0;
    const std::string id = LockedFileId(device, inode);
    char line[256];
    pid_t taker = 0;
    while (taker == 0 && std::fgets(line, sizeof(line), table)) {
        if (!LockLineNames(line, id, taker))
            taker = 0;
    }
    std::fclose(table);
    return taker;
}

int HoldsFileLock(pid_t pid, dev_t device, ino_t inode)
{
    if (pid <= 0) return -1;
    return ProcessHoldsLock("/proc/" + std::to_string(pid), device, inode, LockedFileId(device, inode));
}

pid_t FindFileLockHolder(dev_t device, ino_t inode)
{
    std::vector<int32_t> pids;
    if (!ListNumericEntries("/proc", pids)) return 0;
    const std::string id = LockedFileId(device, inode);
    for (int32_t pid : pids) {
        if (ProcessHoldsLock("/proc/" + std::to_string(pid), device, inode, id) == 1)
            return pid;
    }
    return 0;
}

bool GetProcessorTicks(std::vector<ProcessorTicks>& ticks)
{
    FILE* file = std::fopen("/proc/stat", "re");
    if (!file) return false;
    ticks.clear();
    char line[512];
    while (std::fgets(line, sizeof(line), file)) {
        // "cpuN user nice system idle ..." ; the summary line "cpu " is skipped.
        if (std::strncmp(line, "cpu", 3) != 0 || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0;
        if (std::sscanf(line, "%*s %llu %llu %llu %llu", &user, &nice, &system, &idle) != 4) continue;
        ticks.push_back({user, system, idle, nice});
    }
    std::fclose(file);
    return !ticks.empty();
}

bool ListOwnThreadIDs(std::vector<int32_t>& tids)
{
    return ListNumericEntries("/proc/self/task", tids);
}

bool GetOwnMemorySizes(uint64_t& resident, uint64_t& virtualSize)
{
    FILE* file = std::fopen("/proc/self/statm", "re");
    if (!file) return false;
    unsigned long long pagesVirtual = 0, pagesResident = 0;
    int read = std::fscanf(file, "%llu %llu", &pagesVirtual, &pagesResident);
    std::fclose(file);
    if (read != 2) return false;
    uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    resident = pagesResident * page;
    virtualSize = pagesVirtual * page;
    return true;
}

bool IsBeingTraced()
{
    FILE* status = std::fopen("/proc/self/status", "re");
    if (!status) return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof(line), status)) {
        if (std::sscanf(line, "TracerPid: %ld", &tracer) == 1) break;
    }
    std::fclose(status);
    return tracer != 0;
}

bool GetMachineMemory(uint64_t& total, uint64_t& available)
{
    struct sysinfo info;
    if (::sysinfo(&info) != 0) return false;
    total = static_cast<uint64_t>(info.totalram) * info.mem_unit;
    available = static_cast<uint64_t>(info.freeram) * info.mem_unit;
    return true;
}

}  // namespace bkit::platform
