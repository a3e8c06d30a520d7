// Traced.h - a test's work run in a child process that strace traces, for tests that count or stop at system calls.
//
// RunTraced forks a child that waits until strace, attached to it by its
// pid, says it is attached, then runs the work and exits. strace's options
// (its trace= and inject= expressions; not -q, which keeps back the word
// that it attached) come from the test; the log is left in the test
// folder's "trace", what strace itself said in "strace.said". The child and
// strace are started and collected by their pids. The wait for the attach
// is a deadline that only ends a hung test.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace bkit::test {

// The child's wait status; -1 when strace did not attach.
inline int RunTraced(const TempFolder& temp, const std::string& strace, const std::function<void()>& work,
                     std::vector<std::string> options)
{
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        char byte = 0;
        close(go[1]);
        if (read(go[0], &byte, 1) != 1)
            _exit(3);
        work();
        _exit(0);
    }
    close(go[0]);
    const std::string said = temp.Path("strace.said");
    options.insert(options.begin(), {strace, "-f", "-o", temp.Path("trace")});
    options.insert(options.end(), {"-p", std::to_string(child)});
    std::vector<char*> argv;
    for (std::string& option : options)
        argv.push_back(option.data());
    argv.push_back(nullptr);
    unlink(said.c_str());
    const pid_t tracer = fork();
    if (tracer == 0) {
        const int out = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, STDERR_FILENO) < 0)
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The work begins once strace says it is attached.
    bool attached = false;
    for (int i = 0; i < 10000 && tracer > 0 && !attached; ++i) {
        attached = temp.ReadFile("strace.said").find("attached") != std::string::npos;
        if (!attached)
            usleep(1000);
    }
    if (attached && write(go[1], "g", 1) != 1)
        attached = false;
    close(go[1]);
    int status = 0, traced = 0;
    waitpid(child, &status, 0);
    if (tracer > 0)
        waitpid(tracer, &traced, 0);
    return attached ? status : -1;
}

}  // namespace bkit::test
