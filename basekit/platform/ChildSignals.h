// ChildSignals.h - the signal state a started program begins with.
//
// A program that ignores a signal for its own sake (SIGPIPE, so that a closed
// pipe is an error; SIGXFSZ, so that a file-size limit is an error) would hand
// that disposition to every program it starts, which never asked for it: a
// restarted application that ignores SIGPIPE writes on to a closed pipe, one
// that ignores SIGXFSZ runs past a limit meant to stop it. Every place that
// starts a program through posix_spawn asks for the default disposition of
// every signal here. Handlers are reset by exec anyway; ignored signals are
// what this changes. Thread-safe; nothing is shared.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace bkit::platform {

// Sets flags on attributes (posix_spawnattr_setflags replaces them, so the
// caller names all of its own) together with POSIX_SPAWN_SETSIGDEF over every
// signal. 0, or the error of the attribute calls.
inline int SetSpawnFlagsWithDefaultSignals(posix_spawnattr_t* attributes, short flags)
{
    sigset_t all;
    sigfillset(&all);
    int error = posix_spawnattr_setsigdefault(attributes, &all);
    if (error == 0)
        error = posix_spawnattr_setflags(attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF));
    return error;
}

}  // namespace bkit::platform
