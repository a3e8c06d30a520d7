// ProcessTableTest.cpp - a process's start time as /proc tells it, whatever its command name holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "basekit/platform/filesafety/ProcessTable.h"

namespace bkit::platform {
namespace {

// A stat text of the kernel's form: pid, (comm), then fields 3 on, the
// 22nd holding start.
std::string StatText(const std::string& comm, const std::string& start, int lastField = 52)
{
    std::string text = "4242 (" + comm + ")";
    for (int field = 3; field <= lastField; ++field)
        text += " " + (field == 22 ? start : field == 3 ? std::string("S") : std::to_string(field * 11));
    return text + "\n";
}

// The command name is the process's own to choose, blanks and ')' too: the
// fields are counted from the last ')'.
TEST(ProcessTableTest, TheStartTimeIsTheTwentySecondFieldAfterTheCommandName)
{
    struct Case {
        const char* what;
        std::string text;
        bool parses;
        uint64_t start;
    } cases[] = {
        {"a plain name", StatText("sleep", "987654"), true, 987654},
        {"blanks in the name", StatText("a b c", "17"), true, 17},
        {"a ')' and fields in the name", StatText("x) R 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22", "5"),
         true, 5},
        {"a name of ')' alone", StatText(")", "0"), true, 0},
        {"the last field", StatText("n", "18446744073709551615", 22), true, 18446744073709551615ull},
        {"cut short before it", StatText("n", "31", 21), false, 0},
        {"not a number", StatText("n", "31x"), false, 0},
        {"too large", StatText("n", "18446744073709551616"), false, 0},
        {"no ')'", "4242 sleep S 1 2 3", false, 0},
        {"empty", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t start = 123;
        EXPECT_EQ(c.parses, ParseProcessStartTime(c.text, start));
        if (c.parses) {
            EXPECT_EQ(c.start, start);
        }
    }
}

// A process that renames itself to a name holding ") " and numbers keeps
// the start time it read of itself before; one that has ended has none.
TEST(ProcessTableTest, AProcessStartTimeStaysWhateverItsNameAndEndsWithIt)
{
    int ready[2], go[2];
    ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(go, O_CLOEXEC));
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(go[1]);
        uint64_t own = 0;
        if (GetOwnStartTime(own) != 0 || prctl(PR_SET_NAME, "a) Z 9 9 9 9", 0, 0, 0) != 0)
            _exit(1);
        (void)!write(ready[1], &own, sizeof(own));
        char end;
        (void)!read(go[0], &end, 1);
        _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    uint64_t own = 0;
    const bool told = read(ready[0], &own, sizeof(own)) == static_cast<ssize_t>(sizeof(own));
    close(ready[0]);
    uint64_t seen = 0;
    const int err = GetProcessStartTime(child, seen);
    close(go[1]);
    ASSERT_EQ(child, waitpid(child, nullptr, 0));
    ASSERT_TRUE(told);
    EXPECT_EQ(0, err);
    EXPECT_EQ(own, seen);
    EXPECT_EQ(ENOENT, GetProcessStartTime(child, seen));
}

}  // namespace
}  // namespace bkit::platform
