// SignalState.h - what a started program's "SigIgn:" line of /proc/<pid>/status says.
//
// IgnoredSignals reads the mask of ignored signals from such a line, without
// the signals the C library reserves for itself (32 up to SIGRTMIN): glibc's
// posix_spawn keeps those ignored in every child and no program may use them.
// Tests compare the rest with 0 to see that a child ignores no signal.
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace bkit::test {

// The ignored signals of line (bit n-1 for signal n), reserved ones left
// out; all bits set when line is no "SigIgn:" line.
inline uint64_t IgnoredSignals(const std::string& line)
{
    const std::string label = "SigIgn:";
    if (line.compare(0, label.size(), label) != 0)
        return ~uint64_t{0};
    char* end = nullptr;
    uint64_t mask = std::strtoull(line.c_str() + label.size(), &end, 16);
    if (end == line.c_str() + label.size())
        return ~uint64_t{0};
    for (int signal = 32; signal < SIGRTMIN; ++signal)
        mask &= ~(uint64_t{1} << (signal - 1));
    return mask;
}

}  // namespace bkit::test
