// LeftoverRecords.h - records of leftovers as stopped runs, other pid spaces, other boots or machines leave them.
//
// A real record is written by a forked child that then ends (a stopped run
// of this user in this pid space); its maker's words can then be changed to
// those of another pid namespace, boot or machine, which a test cannot
// otherwise reach. A record can also be made to name a live process (its
// pid and true start time) or a well-formed boot id of this machine other
// than this boot's.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "basekit/platform/filesafety/LeftoverRecord.h"
#include "basekit/platform/filesafety/ProcessTable.h"

namespace bkit::test {

// Writes, in folder, the record recordName of the item itemName there (names:
// the names it may bear), made by a child process that has ended by the time
// this returns. True on success.
inline bool WriteStoppedRecord(const std::string& folder, const std::string& recordName, const char* kind,
                               const std::string& itemName, const std::vector<std::string>& names)
{
    pid_t child = fork();
    if (child == 0) {
        int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        _exit(dir >= 0 && WriteLeftoverRecord(dir, recordName, kind, itemName.c_str(), names) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The words of a record's maker line.
enum class MakerWord { kMachine = 1, kBoot = 2, kPidSpace = 3, kPid = 4, kStartTime = 5, kTimeSpace = 6, kUser = 7 };

// The start time of pid as its /proc text says it, or "" when it cannot be read.
inline std::string StartTimeOf(pid_t pid)
{
    uint64_t ticks = 0;
    return platform::GetProcessStartTime(static_cast<int32_t>(pid), ticks) == 0 ? std::to_string(ticks)
                                                                               : std::string();
}

// The changes that make a record's maker the live process pid.
inline std::vector<std::pair<MakerWord, std::string>> LiveMaker(pid_t pid)
{
    return {{MakerWord::kPid, std::to_string(static_cast<long>(pid))}, {MakerWord::kStartTime, StartTimeOf(pid)}};
}

// A boot id of this machine that is not this boot's: this one's with its
// first digit changed.
inline std::string AnotherBootId()
{
    std::string boot = ThisMakerReader().boot;
    if (!boot.empty())
        boot[0] = boot[0] == '0' ? '1' : '0';
    return boot;
}

// Rewrites the text of the record file at path in place (it keeps its mode
// and its one link) with edit, which returns false to leave it as it is.
// True when edited and written.
inline bool RewriteRecordText(const std::string& path, const std::function<bool(std::string&)>& edit)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text(8192, '\0');
    const ssize_t n = read(fd, text.data(), text.size());
    bool done = false;
    if (n > 0) {
        text.resize(static_cast<size_t>(n));
        done = edit(text) && ftruncate(fd, 0) == 0 &&
               pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    }
    close(fd);
    return done;
}

// Replaces one word of the maker of the record file at path, which keeps its
// mode and its one link. True on success.
inline bool ChangeRecordMaker(const std::string& path, MakerWord word, const std::string& value)
{
    return RewriteRecordText(path, [&](std::string& text) {
        const size_t line = text.find("\nmaker ");
        size_t at = line == std::string::npos ? line : line + 1;
        for (int i = 0; at != std::string::npos && i < static_cast<int>(word); ++i)
            at = text.find(' ', at) + 1;
        const size_t end = at == std::string::npos ? at : text.find_first_of(" \n", at);
        if (end == std::string::npos)
            return false;
        text.replace(at, end - at, value);
        return true;
    });
}

// Rewrites the maker of the record file at path in the earlier form, its
// first four words alone, as versions before start times wrote it. True on
// success.
inline bool ToEarlierMakerForm(const std::string& path)
{
    return RewriteRecordText(path, [](std::string& text) {
        const size_t line = text.find("\nmaker ");
        if (line == std::string::npos)
            return false;
        size_t at = line + 1;
        for (int i = 0; i < 5 && at != std::string::npos; ++i)
            at = text.find(' ', at + 1);
        const size_t end = at == std::string::npos ? at : text.find('\n', at);
        if (end == std::string::npos)
            return false;
        text.erase(at, end - at);
        return true;
    });
}

}  // namespace bkit::test
