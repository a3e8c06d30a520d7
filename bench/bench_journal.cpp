// bench_journal.cpp - the replay of a run folder's journal and the clearing's judging of its items, at growing sizes.
//
// A journal is input: where others may write a folder, anyone may plant one,
// and every update, copy and Trash move beside it reads it. The journal here
// holds N "built" lines of distinct names, each followed by a "left" line of
// another name, 2N lines in all: every claim stays in force, and each left
// line looks for a name among them all. BM_JournalReplay/N times ReadJournal of it from a
// file; BM_JournalJudge/N times one Judge per built name, as a clearing asks
// for each item of a folder, by an identity the journal does not name (the
// costliest answer) and with names standing in. Both are expected to grow
// in step with N: four times the lines, about four times the time and the
// memory (the counters of ReaderBench.h: peak_MB, what the replayed journal
// holds at most; input_KB, the journal's size). BM_JournalLines/N, the
// control, reads each line of the same text alone and keeps it: work in
// step with N that grows as the machine's caches let it, which the replay
// is expected to follow.
// BM_TrashClearing/N times a move of a small file into a Trash folder where
// a run folder is planted (anyone who may write an exFAT mount may plant
// one in its Trash folder): its journal holds N "built" lines of one
// record's name, a.trashinfo, of identities none of which is the mark's
// that stands inside. The move's clearing judges that name: its cost is
// expected to grow in step with N, as the replay's does.
// The journal is a file below $TMPDIR, unlinked once open; the Trash of
// BM_TrashClearing is the home Trash of a private folder there.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "basekit/platform/filesafety/FileTrash.h"
#include "basekit/platform/filesafety/RunFolder.h"
#include "basekit/platform/filesafety/WorkJournal.h"
#include "bench/ReaderBench.h"

namespace {

using bkit::ItemIdentity;
using bkit::JournalAct;
using bkit::JournalLine;
using bkit::JournalState;

std::string BuiltName(int64_t i)
{
    return "item-" + std::to_string(i);
}

// The text of n built lines, each followed by a left line of another name.
std::string JournalText(int64_t n)
{
    std::string text = bkit::JournalLineText({JournalAct::kTarget, "App.app", {}, false, 0});
    ItemIdentity id;
    id.device = 2049;
    id.type = S_IFDIR;
    for (int64_t i = 0; i < n; ++i) {
        id.inode = static_cast<ino_t>(1000 + i);
        text += bkit::JournalLineText({JournalAct::kBuilt, BuiltName(i), id, false, 0});
        text += bkit::JournalLineText({JournalAct::kLeft, "gone-" + std::to_string(i), {}, false, 0});
    }
    return text;
}

// A file of JournalText(n); its descriptor, or -1.
int PlantJournal(int64_t n)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/bench_journal-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return -1;
    unlink(path.c_str());
    const std::string text = JournalText(n);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// The control: each line of the same text read alone and kept, the least a
// replay that keeps what it reads costs on this machine at this size.
void BM_JournalLines(benchmark::State& state)
{
    const std::string text = JournalText(state.range(0));
    bkit::bench::Measure(state, text.size(), "a line does not read", [&] {
        std::vector<JournalLine> lines;
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.emplace_back();
            if (!bkit::ParseJournalLine(std::string_view(text).substr(start, end - start), lines.back()))
                return false;
        }
        benchmark::DoNotOptimize(lines);
        return true;
    });
}

void BM_JournalReplay(benchmark::State& state)
{
    const int fd = PlantJournal(state.range(0));
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        state.SkipWithError("cannot write the journal");
        return;
    }
    bkit::bench::Measure(state, static_cast<size_t>(st.st_size), "cannot read the journal", [&] {
        JournalState replayed;
        const bool read = bkit::ReadJournal(fd, replayed) == 0;
        benchmark::DoNotOptimize(replayed);
        return read;
    });
    close(fd);
}

void BM_JournalJudge(benchmark::State& state)
{
    const int fd = PlantJournal(state.range(0));
    JournalState replayed;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || bkit::ReadJournal(fd, replayed) != 0) {
        state.SkipWithError("cannot plant the journal");
        return;
    }
    close(fd);
    ItemIdentity other;
    other.device = 2049;
    other.inode = 7;
    other.type = S_IFREG;
    bkit::bench::Measure(state, static_cast<size_t>(st.st_size), "", [&] {
        for (int64_t i = 0; i < state.range(0); ++i)
            benchmark::DoNotOptimize(replayed.Judge(BuiltName(i), other, true));
        return true;
    });
}


// Writes text to a new file at path (mode); false when it cannot.
bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
}

// Removes the tree at path (nothing when absent).
void RemoveTree(const std::string& path)
{
    nftw(
        path.c_str(), [](const char* item, const struct stat*, int, struct FTW*) { return remove(item); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void BM_TrashClearing(benchmark::State& state)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/bench_trash-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    const std::string trash = folder + "/Trash";
    const std::string run = trash + "/.bkit-work-0123456789abcdef";
    std::string journal = bkit::JournalLineText({JournalAct::kTarget, "a", {}, false, 0}) +
                          bkit::JournalLineText({JournalAct::kUser, {}, {}, false, 0, getuid()}) +
                          bkit::JournalLineText({JournalAct::kWork, bkit::kTrashWork, {}, false, 0});
    ItemIdentity id;
    id.device = 2049;
    id.type = S_IFREG;
    for (int64_t i = 0; i < state.range(0); ++i) {
        id.inode = static_cast<ino_t>(1000 + i);
        journal += bkit::JournalLineText({JournalAct::kBuilt, "a.trashinfo", id, false, 0});
    }
    // The Trash with the planted run folder, and the item to move.
    auto plant = [&] {
        RemoveTree(trash);
        return mkdir(trash.c_str(), 0700) == 0 && mkdir((trash + "/files").c_str(), 0700) == 0 &&
               mkdir((trash + "/info").c_str(), 0700) == 0 && mkdir(run.c_str(), 0700) == 0 &&
               WriteNewFile(run + "/" + bkit::kJournalName, journal, 0600) &&
               WriteNewFile(run + "/a.trashinfo", "", 0600) && WriteNewFile(folder + "/item", "item", 0600);
    };
    bkit::bench::Measure(state, journal.size(), "the move failed", [&] {
        state.PauseTiming();
        const bool planted = plant();
        state.ResumeTiming();
        return planted && bkit::MoveItemToTrash((folder + "/item").c_str()) == 0;
    });
    RemoveTree(folder);
}
}  // namespace

BENCHMARK(BM_JournalLines)->Arg(40000)->Arg(160000)->Arg(640000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalReplay)->Arg(40000)->Arg(160000)->Arg(640000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalJudge)->Arg(40000)->Arg(160000)->Arg(640000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrashClearing)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
