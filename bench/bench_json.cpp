// bench_json.cpp - the JSON text reader and writer over real documents, with
// a widely used C++ JSON library doing the same in the same run.
//
// The documents (twitter, citm_catalog, canada) are read at run time from the
// shared bench data, or from the folder named by BKIT_JSON_BENCH_DATA. Every
// figure is in bytes of UTF-8 JSON per second:
// - Parse: the reader over the document already in a string (the toolbox's
//   text is UTF-16, converted once beforehand);
// - ParseUTF8: the same, the UTF-8 to UTF-16 conversion included, as a file
//   read goes;
// - Tokens: the reader's tokenizer alone over the document (every token,
//   strings decoded, no tree), which shows what reading costs apart from
//   building the values;
// - Write: the tree written back as compact UTF-16 text, counted in the UTF-8
//   bytes of that text;
// - File: the document file read into a tree (VJSONImporter::ParseFile);
// - WriteUTF8: the tree written as compact text by the writer that produces
//   UTF-8 bytes directly (StringifyValue into a std::string).
// RapidJSON does the same work in the same run: File against reading the file
// and its parse (default and correctly rounded, kParseFullPrecisionFlag, which
// is what ours is), WriteUTF8 against its writer into a string buffer. After
// the run the ratios RapidJSON time / ours are printed (above 1: ours is
// faster), from the medians of CPU time when run with --benchmark_repetitions
// (CPU time: other work on a shared machine weighs less on it). The other
// library (nlohmann) is kept for reference. Either is left out when its header
// is not installed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "basekit/json/VJSONImporter.h"
#include "basekit/json/VJSONValue.h"
#include "basekit/json/VJSONWriter.h"
#include "basekit/files/VFile.h"
#include "basekit/process/VProcess.h"
#include "basekit/runtime/VTaskMgr.h"
#include "basekit/text/VString.h"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
#define BKIT_BENCH_WITH_NLOHMANN 1
#endif

#if __has_include(<rapidjson/document.h>)
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#define BKIT_BENCH_WITH_RAPIDJSON 1
#endif

using namespace bkit;

namespace {

struct Document {
    std::string name;
    std::string path;
    std::string utf8;
    VString text;
    VJSONValue tree;
    size_t writtenBytes = 0;
};

std::vector<Document*> gDocuments;

bool ReadWhole(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    out = content.str();
    return true;
}

void BM_Parse(benchmark::State& state, Document* doc)
{
    for (auto _ : state) {
        VJSONValue value;
        if (VJSONImporter::ParseString(doc->text, value, 0) != 0)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->utf8.size()));
}

void BM_Tokens(benchmark::State& state, Document* doc)
{
    for (auto _ : state) {
        VJSONImporter importer(doc->text, 0);
        VError err = 0;
        size_t tokens = 0;
        while (importer.GetNextJSONToken(&err) != VJSONImporter::jsonNone)
            ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->utf8.size()));
}

void BM_ParseUTF8(benchmark::State& state, Document* doc)
{
    for (auto _ : state) {
        VString text;
        text.FromBlock(doc->utf8.data(), doc->utf8.size(), VTC_UTF_8);
        VJSONValue value;
        if (VJSONImporter::ParseString(text, value, 0) != 0)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->utf8.size()));
}

void BM_Write(benchmark::State& state, Document* doc)
{
    for (auto _ : state) {
        VJSONWriter writer(VJSONWriter::kFlag_Quoted);
        VString out;
        if (writer.StringifyValue(doc->tree, out) != 0)
            state.SkipWithError("write failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->writtenBytes));
}

void BM_File(benchmark::State& state, Document* doc)
{
    VFile file(VString(doc->path.c_str()), FPS_POSIX);
    for (auto _ : state) {
        VJSONValue value;
        if (VJSONImporter::ParseFile(&file, value, 0) != 0)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->utf8.size()));
}

void BM_WriteUTF8(benchmark::State& state, Document* doc)
{
    for (auto _ : state) {
        VJSONWriter writer(VJSONWriter::kFlag_Quoted);
        std::string bytes;
        if (writer.StringifyValue(doc->tree, bytes) != 0)
            state.SkipWithError("write failed");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->writtenBytes));
}

#ifdef BKIT_BENCH_WITH_RAPIDJSON
template <unsigned kFlags>
void BM_RapidFile(benchmark::State& state, Document* doc)
{
    for (auto _ : state) {
        std::string bytes;
        if (!ReadWhole(doc->path, bytes))
            state.SkipWithError("read failed");
        rapidjson::Document value;
        value.Parse<kFlags>(bytes.data(), bytes.size());
        if (value.HasParseError())
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->utf8.size()));
}

void BM_RapidWrite(benchmark::State& state, Document* doc)
{
    rapidjson::Document value;
    value.Parse<rapidjson::kParseFullPrecisionFlag>(doc->utf8.data(), doc->utf8.size());
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        value.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->writtenBytes));
}
#endif

// Keeps every run's CPU time per benchmark name (the median when repeated)
// so that the ratios can be printed after the console's own table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    fMedians[name] = run.GetAdjustedCPUTime();
            } else {
                fSingles[name].push_back(run.GetAdjustedCPUTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median of name's runs, or 0 when it did not run.
    double Time(const std::string& name) const
    {
        auto median = fMedians.find(name);
        if (median != fMedians.end())
            return median->second;
        auto singles = fSingles.find(name);
        if (singles == fSingles.end() || singles->second.empty())
            return 0;
        std::vector<double> times = singles->second;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

    // The spread of name's repetitions, (max - min) / median; 0 when unknown.
    double Spread(const std::string& name) const
    {
        auto singles = fSingles.find(name);
        if (singles == fSingles.end() || singles->second.size() < 2)
            return 0;
        auto [low, high] = std::minmax_element(singles->second.begin(), singles->second.end());
        double median = Time(name);
        return median > 0 ? (*high - *low) / median : 0;
    }

private:
    std::map<std::string, double> fMedians;
    std::map<std::string, std::vector<double>> fSingles;
};

void PrintRatios(const RatioReporter& reporter)
{
    auto ratio = [&](const std::string& theirs, const std::string& ours) {
        const double a = reporter.Time(theirs);
        const double b = reporter.Time(ours);
        char cell[48];
        if (a > 0 && b > 0)
            snprintf(cell, sizeof(cell), "%.2f (+-%.0f%%)", a / b,
                     100 * std::max(reporter.Spread(theirs), reporter.Spread(ours)));
        else
            snprintf(cell, sizeof(cell), "-");
        return std::string(cell);
    };
    printf("\nRapidJSON time / ours (above 1: ours is faster; +- the larger spread of the repetitions)\n");
    printf("| work |");
    for (Document* doc : gDocuments)
        printf(" %s |", doc->name.c_str());
    printf("\n|---|");
    for (size_t i = 0; i < gDocuments.size(); ++i)
        printf("---|");
    printf("\n");
    const struct {
        const char* label;
        const char* theirs;
        const char* ours;
    } rows[] = {
        {"file parse vs RapidJSON", "RapidFile/", "File/"},
        {"file parse vs RapidJSON full precision", "RapidFileFullPrecision/", "File/"},
        {"write as UTF-8 vs RapidJSON", "RapidWrite/", "WriteUTF8/"},
    };
    for (const auto& row : rows) {
        printf("| %s |", row.label);
        for (Document* doc : gDocuments)
            printf(" %s |", ratio(row.theirs + doc->name, row.ours + doc->name).c_str());
        printf("\n");
    }
}

#ifdef BKIT_BENCH_WITH_NLOHMANN
void BM_NlohmannParse(benchmark::State& state, Document* doc)
{
    for (auto _ : state) {
        nlohmann::json value = nlohmann::json::parse(doc->utf8);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->utf8.size()));
}

void BM_NlohmannWrite(benchmark::State& state, Document* doc)
{
    nlohmann::json value = nlohmann::json::parse(doc->utf8);
    size_t bytes = value.dump().size();
    for (auto _ : state) {
        std::string out = value.dump();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
#endif

bool LoadDocuments()
{
    const char* env = std::getenv("BKIT_JSON_BENCH_DATA");
    std::string folder = env && *env ? env : BKIT_SOURCE_DIR "/../shared/bench-data/json";
    for (const char* name : {"twitter", "citm_catalog", "canada"}) {
        auto* doc = new Document;
        doc->name = name;
        doc->path = folder + "/" + name + ".json";
        if (!ReadWhole(doc->path, doc->utf8)) {
            fprintf(stderr, "bench_json: %s/%s.json cannot be read; skipped\n", folder.c_str(), name);
            delete doc;
            continue;
        }
        doc->text.FromBlock(doc->utf8.data(), doc->utf8.size(), VTC_UTF_8);
        if (VJSONImporter::ParseString(doc->text, doc->tree, 0) != 0) {
            fprintf(stderr, "bench_json: %s does not parse; skipped\n", name);
            delete doc;
            continue;
        }
        VString written;
        VJSONWriter writer(VJSONWriter::kFlag_Quoted);
        writer.StringifyValue(doc->tree, written);
        doc->writtenBytes = to_string(written).size();
        gDocuments.push_back(doc);
    }
    return !gDocuments.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    VProcess process;
    if (!process.Init(0) || !VTaskMgr::IsInited()) {
        fprintf(stderr, "the process could not be initialised\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (!LoadDocuments())
        fprintf(stderr, "bench_json: no documents; nothing to measure\n");
    for (Document* doc : gDocuments) {
        benchmark::RegisterBenchmark(("Parse/" + doc->name).c_str(), BM_Parse, doc)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Tokens/" + doc->name).c_str(), BM_Tokens, doc)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ParseUTF8/" + doc->name).c_str(), BM_ParseUTF8, doc)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Write/" + doc->name).c_str(), BM_Write, doc)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("File/" + doc->name).c_str(), BM_File, doc)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("WriteUTF8/" + doc->name).c_str(), BM_WriteUTF8, doc)
            ->Unit(benchmark::kMillisecond);
#ifdef BKIT_BENCH_WITH_RAPIDJSON
        benchmark::RegisterBenchmark(("RapidFile/" + doc->name).c_str(), BM_RapidFile<rapidjson::kParseDefaultFlags>,
                                     doc)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("RapidFileFullPrecision/" + doc->name).c_str(),
                                     BM_RapidFile<rapidjson::kParseFullPrecisionFlag>, doc)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("RapidWrite/" + doc->name).c_str(), BM_RapidWrite, doc)
            ->Unit(benchmark::kMillisecond);
#endif
#ifdef BKIT_BENCH_WITH_NLOHMANN
        benchmark::RegisterBenchmark(("NlohmannParse/" + doc->name).c_str(), BM_NlohmannParse, doc)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("NlohmannWrite/" + doc->name).c_str(), BM_NlohmannWrite, doc)
            ->Unit(benchmark::kMillisecond);
#endif
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    for (Document* doc : gDocuments)
        delete doc;
    return 0;
}
