// bench_file_write.cpp - the toolbox's replacing 4 KiB write beside the plain road written with POSIX calls.
//
// The reference, BM_PlainWrite, is the loop the well-kept libraries run,
// written directly: the folder opened, a new file made unnamed (O_TMPFILE)
// or at a temporary name, written, flushed (fsync), linked to a temporary
// name, renamed over the file, and the folder flushed. BM_ReplacingWrite
// runs ReplaceFileContent, which does that and also refuses where a write
// in place would (access, a lock), keeps the old file's owner, group, mode,
// extended attributes and access list (taking off one the folder gave),
// locks the new file before it bears its hidden name, so that the next
// write removes it after a stop, follows no link others may plant, and
// renames only over the file it opened. The goals: at most 2 times the
// plain road on tmpfs and 1.3 times on the local disk; and, since no write
// lists its folder, the same cost beside 100,000 entries as in an empty
// folder. Each case replaces the content of one file, again and again, in
// a folder holding that file alone or 100,000 other empty files as well,
// on tmpfs (/dev/shm) and in the folder BKIT_BENCH_WRITE_FOLDER names (else
// the working folder: the local disk the build folder stands on). The
// folders are made once per case and removed at the end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "basekit/platform/filesafety/FileOps.h"
#include "basekit/platform/filesafety/FileWrite.h"

namespace {

using namespace bkit;

constexpr int kEntries = 100000;
constexpr size_t kBytes = 4096;

// The base folder of a place: 0 tmpfs, 1 the folder of the environment.
std::string BaseOf(int place)
{
    if (place == 0)
        return "/dev/shm";
    const char* value = std::getenv("BKIT_BENCH_WRITE_FOLDER");
    if (value != nullptr && *value != '\0')
        return value;
    char here[4096];
    return ::getcwd(here, sizeof(here)) != nullptr ? here : ".";
}

// A folder holding the file written and entries other empty files.
struct Folder {
    std::string path;
    std::string target;
    int entries = 0;

    Folder(int place, int count) : entries(count)
    {
        std::string templ = BaseOf(place) + "/bkit-bench-write-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr)
            return;
        path = templ;
        target = path + "/target";
        const std::string bytes(kBytes, 'o');
        ReplaceFileContent(target.c_str(), bytes.data(), bytes.size());
        for (int i = 0; i < entries; ++i) {
            const int fd = ::open((path + "/entry-" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    }
    ~Folder()
    {
        if (path.empty())
            return;
        for (int i = 0; i < entries; ++i)
            ::unlink((path + "/entry-" + std::to_string(i)).c_str());
        ::unlink(target.c_str());
        ::rmdir(path.c_str());
    }
};

Folder& FolderFor(int place, int entries)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Folder>> folders;
    auto& folder = folders[{place, entries}];
    if (!folder)
        folder = std::make_unique<Folder>(place, entries);
    return *folder;
}

// One plain replacing write of bytes to target in the folder at path, as
// the well-kept libraries write: false on any failure.
bool PlainWrite(const std::string& path, const std::string& bytes)
{
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const char* temporary = ".target.tmp";
    int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    const bool unnamed = fd >= 0;
    if (!unnamed)
        fd = ::openat(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool done = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                ::fsync(fd) == 0;
    if (done && unnamed) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        done = ::linkat(AT_FDCWD, self.c_str(), folder, temporary, AT_SYMLINK_FOLLOW) == 0;
    }
    done = done && ::renameat(folder, temporary, folder, "target") == 0 && ::fsync(folder) == 0;
    if (fd >= 0)
        ::close(fd);
    ::close(folder);
    return done;
}

// Arguments: the place (0 tmpfs, 1 the environment's folder) and the number
// of other entries in the folder. toolbox: ReplaceFileContent, else the
// plain road.
void RunWrites(benchmark::State& state, bool toolbox)
{
    Folder& folder = FolderFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (folder.path.empty()) {
        state.SkipWithError("the folder cannot be made");
        return;
    }
    const std::string bytes(kBytes, 'n');
    for (auto _ : state) {
        const bool done = toolbox ? ReplaceFileContent(folder.target.c_str(), bytes.data(), bytes.size()) == 0
                                  : PlainWrite(folder.path, bytes);
        if (!done) {
            state.SkipWithError("the write failed");
            return;
        }
    }
    state.SetLabel(BaseOf(static_cast<int>(state.range(0))));
}

void BM_PlainWrite(benchmark::State& state)
{
    RunWrites(state, false);
}

void BM_ReplacingWrite(benchmark::State& state)
{
    RunWrites(state, true);
}

// Side by side, place by place.
BENCHMARK(BM_PlainWrite)->ArgNames({"place", "entries"})->Args({0, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplacingWrite)
    ->ArgNames({"place", "entries"})
    ->Args({0, 0})
    ->Args({0, kEntries})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainWrite)->ArgNames({"place", "entries"})->Args({1, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplacingWrite)
    ->ArgNames({"place", "entries"})
    ->Args({1, 0})
    ->Args({1, kEntries})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
