// DefaultApplication.cpp - xdg-open started without a shell.
#include "basekit/platform/DefaultApplication.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <string>
#include <thread>

#include "basekit/platform/ChildSignals.h"
#include "basekit/platform/PosixError.h"

// Passed to posix_spawnp so that xdg-open inherits this process's environment.
extern char** environ;

namespace bkit::platform {

namespace {

// How long xdg-open is given to report a failure before it is left to run.
constexpr int kAnswerWaitMs = 3000;

}  // namespace

VError OpenWithDefaultApplication(const char* path, std::string* why)
{
    const auto fail = [why](VError code, const std::string& words) {
        if (why) *why = words;
        return code;
    };
    struct stat st;
    // Every stat failure is returned with the ENOENT code, while why carries the text of the real
    // errno. A null path is reported as ENOENT.
    if (!path || ::stat(path, &st) != 0) {
        int err = path ? errno : ENOENT;
        return fail(PosixErrorFromErrno(ENOENT), ErrnoText(err));
    }

    // argv takes non-const pointers, so the path and the program name are copied into writable
    // storage.
    std::string file(path);
    char program[] = "xdg-open";
    char* argv[] = {program, file.data(), nullptr};
    pid_t pid = -1;
    posix_spawnattr_t attributes;
    int result = posix_spawnattr_init(&attributes);
    if (result != 0)
        return fail(PosixErrorFromErrno(result), "xdg-open could not be started (" + ErrnoText(result) + ")");
    // No flags of its own: only POSIX_SPAWN_SETSIGDEF, which resets dispositions such as an
    // ignored SIGPIPE in xdg-open.
    result = SetSpawnFlagsWithDefaultSignals(&attributes, 0);
    if (result == 0) result = posix_spawnp(&pid, program, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (result == ENOENT)
        return fail(PosixErrorFromErrno(ENOENT), "no program named xdg-open, which opens files, was found on PATH");
    if (result != 0)
        return fail(PosixErrorFromErrno(result), "xdg-open could not be started (" + ErrnoText(result) + ")");

    // 300 polls about 10 ms apart. An early exit status is reported, and a program still running
    // at the end counts as success.
    for (int waited = 0; waited < kAnswerWaitMs; waited += 10) {
        int status = 0;
        pid_t ended = RetryOnEINTR([&] { return ::waitpid(pid, &status, WNOHANG); });
        if (ended == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return VE_OK;
            // 3 is xdg-open's "no tool to open with".
            if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
                return fail(PosixErrorFromErrno(ENOENT), "xdg-open found no application to open it");
            return fail(PosixErrorFromErrno(EIO),
                        WIFEXITED(status) ? "xdg-open failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                                          : "xdg-open ended by signal " + std::to_string(WTERMSIG(status)));
        }
        // A return of 0 means xdg-open is still running; only a negative return is a failure.
        if (ended < 0) return fail(LastPosixError(), "xdg-open could not be awaited (" + ErrnoText(errno) + ")");
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    // The outcome is left unknown. The detached thread reaps xdg-open whenever it ends, so the
    // child does not linger unreaped.
    std::thread([pid] { RetryOnEINTR([&] { return ::waitpid(pid, nullptr, 0); }); }).detach();
    return VE_OK;
}

}  // namespace bkit::platform
