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
// The journal is a file below $TMPDIR, unlinked once open.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace

BENCHMARK(BM_JournalLines)->Arg(40000)->Arg(160000)->Arg(640000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalReplay)->Arg(40000)->Arg(160000)->Arg(640000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JournalJudge)->Arg(40000)->Arg(160000)->Arg(640000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
