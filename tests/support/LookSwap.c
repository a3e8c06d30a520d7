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

#define OPEN(name)                                                 \
    int name(const char* path, int flags, ...)                     \
    {                                                              \
        va_list args;                                              \
        va_start(args, flags);                                     \
        mode_t mode = ModeOf(flags, args);                         \
        va_end(args);                                              \
        typedef int (*name##_t)(const char*, int, ...);            \
        int result = NEXT(name)(path, flags, mode);                \
        Looked(AT_FDCWD, path, #name);                             \
        return result;                                             \
    }
#define OPENAT(name)                                               \
    int name(int folder, const char* path, int flags, ...)         \
    {                                                              \
        va_list args;                                              \
        va_start(args, flags);                                     \
        mode_t mode = ModeOf(flags, args);                         \
        va_end(args);                                              \
        typedef int (*name##_t)(int, const char*, int, ...);       \
        int result = NEXT(name)(folder, path, flags, mode);        \
        Looked(folder, path, #name);                               \
        return result;                                             \
    }
OPEN(open)
OPEN(open64)
OPENAT(openat)
OPENAT(openat64)

#define OPEN2(name)                                                \
    int name(const char* path, int flags)                          \
    {                                                              \
        typedef int (*name##_t)(const char*, int);                 \
        int result = NEXT(name)(path, flags);                      \
        Looked(AT_FDCWD, path, #name);                             \
        return result;                                             \
    }
#define OPENAT2(name)                                              \
    int name(int folder, const char* path, int flags)              \
    {                                                              \
        typedef int (*name##_t)(int, const char*, int);            \
        int result = NEXT(name)(folder, path, flags);              \
        Looked(folder, path, #name);                               \
        return result;                                             \
    }
OPEN2(__open_2)
OPEN2(__open64_2)
OPENAT2(__openat_2)
OPENAT2(__openat64_2)

#define STAT(name, type)                                           \
    int name(const char* path, type* st)                           \
    {                                                              \
        typedef int (*name##_t)(const char*, type*);               \
        int result = NEXT(name)(path, st);                         \
        Looked(AT_FDCWD, path, #name);                             \
        return result;                                             \
    }
#define STATAT(name, type)                                         \
    int name(int folder, const char* path, type* st, int flags)    \
    {                                                              \
        typedef int (*name##_t)(int, const char*, type*, int);     \
        int result = NEXT(name)(folder, path, st, flags);          \
        Looked(folder, path, #name);                               \
        return result;                                             \
    }
STAT(stat, struct stat)
STAT(lstat, struct stat)
STAT(stat64, struct stat64)
STAT(lstat64, struct stat64)
STATAT(fstatat, struct stat)
STATAT(fstatat64, struct stat64)

typedef int (*statx_t)(int, const char*, int, unsigned int, struct statx*);
int statx(int folder, const char* path, int flags, unsigned int mask, struct statx* st)
{
    int result = NEXT(statx)(folder, path, flags, mask, st);
    Looked(folder, path, "statx");
    return result;
}

typedef int (*access_t)(const char*, int);
int access(const char* path, int mode)
{
    int result = NEXT(access)(path, mode);
    Looked(AT_FDCWD, path, "access");
    return result;
}

typedef int (*faccessat_t)(int, const char*, int, int);
int faccessat(int folder, const char* path, int mode, int flags)
{
    int result = NEXT(faccessat)(folder, path, mode, flags);
    Looked(folder, path, "faccessat");
    return result;
}

typedef DIR* (*opendir_t)(const char*);
DIR* opendir(const char* path)
{
    DIR* result = NEXT(opendir)(path);
    Looked(AT_FDCWD, path, "opendir");
    return result;
}

typedef char* (*realpath_t)(const char*, char*);
char* realpath(const char* path, char* resolved)
{
    char* result = NEXT(realpath)(path, resolved);
    Looked(AT_FDCWD, path, "realpath");
    return result;
}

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
