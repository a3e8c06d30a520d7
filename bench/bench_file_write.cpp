// bench_file_write.cpp - a replacing 4 KiB write in a folder of 100,000 entries against one in an empty folder.
//
// A single-file write looks for what a stopped one left with one look, never
// by listing its folder: its cost must not grow with the folder (the goal:
// at most 1.2 times the cost beside an empty folder). Each case replaces
// the content of one file, again and again, in a folder holding that file
// alone or 100,000 other empty files as well, on tmpfs (/dev/shm) and in
// the folder BKIT_BENCH_WRITE_FOLDER names (else $TMPDIR, else /tmp: ext4
// or whatever file system holds it). The folders are made once per case and
// removed at the end.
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
    for (const char* name : {"BKIT_BENCH_WRITE_FOLDER", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return "/tmp";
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

// Arguments: the place (0 tmpfs, 1 the environment's folder) and the number
// of other entries in the folder.
void BM_ReplacingWrite(benchmark::State& state)
{
    Folder& folder = FolderFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (folder.path.empty()) {
        state.SkipWithError("the folder cannot be made");
        return;
    }
    const std::string bytes(kBytes, 'n');
    for (auto _ : state) {
        if (ReplaceFileContent(folder.target.c_str(), bytes.data(), bytes.size()) != 0) {
            state.SkipWithError("the write failed");
            return;
        }
    }
    state.SetLabel(BaseOf(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ReplacingWrite)
    ->ArgNames({"place", "entries"})
    ->Args({0, 0})
    ->Args({0, kEntries})
    ->Args({1, 0})
    ->Args({1, kEntries})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
