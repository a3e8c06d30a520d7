// LookSwap.c - a preloaded library that swaps another item in at a path right after the n-th look at it.
//
// Loaded into a program through LD_PRELOAD, for tests of what the program does
// when somebody else changes a path between two of its looks at it, as a
// member of a shared folder may at any moment. A look is a call that names
// the path, by its full text or by its last name in an open descriptor of its
// folder: open, openat, stat, lstat, fstatat, statx, access, faccessat,
// opendir, realpath (and their 64-bit and fortified spellings). Right after
// the look numbered BKIT_LOOK_SWAP_AT returns, the item at BKIT_LOOK_SWAP_PATH
// is renamed to BKIT_LOOK_SWAP_AWAY and BKIT_LOOK_SWAP_IN is renamed to the
// path. The looks are counted until the program renames an item at the path
// itself (its own change there), and each is written as one line into
// BKIT_LOOK_SWAP_COUNT when that names a file, so that a test can learn how
// many looks precede that change. BKIT_LOOK_SWAP_AT 0 swaps nothing. The
// library acts in the process it was preloaded into only: it takes itself
// out of LD_PRELOAD before any child could inherit it. Its own file work is
// done by system calls, never through the functions it replaces.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static char* gPath;  // the path watched, without a final '/'
static size_t gPathLength;
static const char* gName;  // its last name
static size_t gNameLength;
static dev_t gParentDevice;
static ino_t gParentInode;
static int gParentKnown;
static char* gAway;
static char* gIn;
static char* gCount;
static long gAt;
static long gLooks;
static int gDone;

static char* Copy(const char* name)
{
    const char* value = getenv(name);
    return value != NULL && value[0] != 0 ? strdup(value) : NULL;
}

__attribute__((constructor)) static void LookSwapInit(void)
{
    unsetenv("LD_PRELOAD");
    gPath = Copy("BKIT_LOOK_SWAP_PATH");
    gAway = Copy("BKIT_LOOK_SWAP_AWAY");
    gIn = Copy("BKIT_LOOK_SWAP_IN");
    gCount = Copy("BKIT_LOOK_SWAP_COUNT");
    const char* at = getenv("BKIT_LOOK_SWAP_AT");
    gAt = at != NULL ? strtol(at, NULL, 10) : 0;
    if (gPath == NULL || gPath[0] != '/')
        return;
    gPathLength = strlen(gPath);
    while (gPathLength > 1 && gPath[gPathLength - 1] == '/')
        gPath[--gPathLength] = 0;
    char* slash = strrchr(gPath, '/');
    gName = slash + 1;
    gNameLength = strlen(gName);
    char* parent = strndup(gPath, slash == gPath ? 1 : (size_t)(slash - gPath));
    struct stat st;
    if (parent != NULL && syscall(SYS_newfstatat, AT_FDCWD, parent, &st, 0) == 0) {
        gParentDevice = st.st_dev;
        gParentInode = st.st_ino;
        gParentKnown = 1;
    }
    free(parent);
}

// True when the call names the path watched.
static int Names(int folder, const char* path)
{
    if (gPath == NULL || path == NULL || __atomic_load_n(&gDone, __ATOMIC_ACQUIRE))
        return 0;
    size_t length = strlen(path);
    while (length > 1 && path[length - 1] == '/')
        --length;
    if (path[0] == '/')
        return length == gPathLength && memcmp(path, gPath, length) == 0;
    if (folder == AT_FDCWD || !gParentKnown || length != gNameLength || memcmp(path, gName, length) != 0)
        return 0;
    struct stat st;
    return syscall(SYS_fstat, folder, &st) == 0 && st.st_dev == gParentDevice && st.st_ino == gParentInode;
}

// After a call that may have looked at the path: counts it, and swaps at the
// look asked for. errno stays what the call left.
static void Looked(int folder, const char* path, const char* how)
{
    if (!Names(folder, path))
        return;
    const int saved = errno;
    const long n = __atomic_add_fetch(&gLooks, 1, __ATOMIC_ACQ_REL);
    if (gCount != NULL) {
        long fd = syscall(SYS_openat, AT_FDCWD, gCount, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            syscall(SYS_write, fd, how, strlen(how));
            syscall(SYS_write, fd, "\n", 1);
            syscall(SYS_close, fd);
        }
    }
    if (n == gAt && gAway != NULL && gIn != NULL) {
        if (syscall(SYS_renameat2, AT_FDCWD, gPath, AT_FDCWD, gAway, 0) == 0)
            syscall(SYS_renameat2, AT_FDCWD, gIn, AT_FDCWD, gPath, 0);
    }
    errno = saved;
}

// A rename at the path is the program's own change there: looks after it
// are not counted.
static void Renaming(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (Names(fromFolder, from) || Names(toFolder, to))
        __atomic_store_n(&gDone, 1, __ATOMIC_RELEASE);
}

#define NEXT(name) ((name##_t)dlsym(RTLD_NEXT, #name))

static mode_t ModeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

// An open, whose mode follows its flags only when they create a file.
#define OPEN(name, params, args, folder)                           \
    int name params                                                \
    {                                                              \
        va_list more;                                              \
        va_start(more, flags);                                     \
        mode_t mode = ModeOf(flags, more);                         \
        va_end(more);                                              \
        typedef int (*name##_t) params;                            \
        int result = NEXT(name) args;                              \
        Looked(folder, path, #name);                               \
        return result;                                             \
    }
OPEN(open, (const char* path, int flags, ...), (path, flags, mode), AT_FDCWD)
OPEN(open64, (const char* path, int flags, ...), (path, flags, mode), AT_FDCWD)
OPEN(openat, (int folder, const char* path, int flags, ...), (folder, path, flags, mode), folder)
OPEN(openat64, (int folder, const char* path, int flags, ...), (folder, path, flags, mode), folder)

// A call that only looks: passed on, then counted. params is its parameter
// list, args the same names, folder and path what it looked at.
#define LOOK(type, name, params, args, folder, path)               \
    type name params                                               \
    {                                                              \
        typedef type(*name##_t) params;                            \
        type result = NEXT(name) args;                             \
        Looked(folder, path, #name);                               \
        return result;                                             \
    }
LOOK(int, __open_2, (const char* path, int flags), (path, flags), AT_FDCWD, path)
LOOK(int, __open64_2, (const char* path, int flags), (path, flags), AT_FDCWD, path)
LOOK(int, __openat_2, (int folder, const char* path, int flags), (folder, path, flags), folder, path)
LOOK(int, __openat64_2, (int folder, const char* path, int flags), (folder, path, flags), folder, path)
LOOK(int, stat, (const char* path, struct stat* st), (path, st), AT_FDCWD, path)
LOOK(int, lstat, (const char* path, struct stat* st), (path, st), AT_FDCWD, path)
LOOK(int, stat64, (const char* path, struct stat64* st), (path, st), AT_FDCWD, path)
LOOK(int, lstat64, (const char* path, struct stat64* st), (path, st), AT_FDCWD, path)
LOOK(int, fstatat, (int folder, const char* path, struct stat* st, int flags), (folder, path, st, flags), folder, path)
LOOK(int, fstatat64, (int folder, const char* path, struct stat64* st, int flags), (folder, path, st, flags), folder,
     path)
LOOK(int, statx, (int folder, const char* path, int flags, unsigned int mask, struct statx* st),
     (folder, path, flags, mask, st), folder, path)
LOOK(int, access, (const char* path, int mode), (path, mode), AT_FDCWD, path)
LOOK(int, faccessat, (int folder, const char* path, int mode, int flags), (folder, path, mode, flags), folder, path)
LOOK(DIR*, opendir, (const char* path), (path), AT_FDCWD, path)
LOOK(char*, realpath, (const char* path, char* resolved), (path, resolved), AT_FDCWD, path)

typedef int (*rename_t)(const char*, const char*);
int rename(const char* from, const char* to)
{
    Renaming(AT_FDCWD, from, AT_FDCWD, to);
    return NEXT(rename)(from, to);
}

typedef int (*renameat_t)(int, const char*, int, const char*);
int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    Renaming(fromFolder, from, toFolder, to);
    return NEXT(renameat)(fromFolder, from, toFolder, to);
}

typedef int (*renameat2_t)(int, const char*, int, const char*, unsigned int);
int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    Renaming(fromFolder, from, toFolder, to);
    return NEXT(renameat2)(fromFolder, from, toFolder, to, flags);
}
