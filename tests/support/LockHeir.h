// LockHeir.h - a folder's lock kept by a child of the run that took it, after that run ended.
//
// A run that forks (a restarted program, a helper) hands its open lock to
// the child, which keeps it once the run has ended; the kernel's table of
// locks still gives the ended run's pid. StLockHeir makes that case: a
// process of the given user takes the lock of a folder (StFolderLock), makes
// the heir, which shares its descriptors and names itself kProgram, and ends
// without letting go. The heir is made as the test's own child (clone with
// CLONE_PARENT), so that the test ends and collects it by its pid when the
// object goes. A process whose open files its own user cannot read (one
// that changed its ids, or a set-user-id program's) is found by root only.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "basekit/platform/filesafety/FolderLock.h"
#include "support/UserChild.h"

namespace bkit::test {

class StLockHeir {
public:
    static constexpr const char* kProgram = "lock-heir";

    StLockHeir(const UserIds& user, const std::string& folder)
    {
        int told[2];
        if (::pipe2(told, O_CLOEXEC) != 0)
            return;
        StUserChild taker(user, [&] {
            // As a run the user started: its open files readable by its user
            // (taking another's ids made it undumpable, as a set-user-id
            // program is).
            ::prctl(PR_SET_DUMPABLE, 1);
            static StFolderLock lock;
            if (int err = lock.TryLock(folder.c_str()))
                return err;
            const pid_t heir = static_cast<pid_t>(::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, 0, 0, 0, 0));
            if (heir == 0) {
                ::prctl(PR_SET_NAME, kProgram);
                for (;;)
                    ::pause();
            }
            return heir > 0 && ::write(told[1], &heir, sizeof(heir)) == sizeof(heir) ? 0 : 254;
        });
        ::close(told[1]);
        fPid = taker.Result() == 0 && ::read(told[0], &fPid, sizeof(fPid)) == sizeof(fPid) ? fPid : -taker.Result();
        ::close(told[0]);
        // The taker ends (_exit: its lock is never let go), the heir stays.
        taker.Finish();
    }
    ~StLockHeir()
    {
        if (fPid > 0) {
            ::kill(fPid, SIGKILL);
            ::waitpid(fPid, nullptr, 0);
        }
    }
    StLockHeir(const StLockHeir&) = delete;
    StLockHeir& operator=(const StLockHeir&) = delete;

    // The heir's pid; otherwise 0 or less, minus the taker's TryLock result.
    pid_t Pid() const { return fPid; }

private:
    pid_t fPid = 0;
};

}  // namespace bkit::test
