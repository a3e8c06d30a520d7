// KillTrialSupport.h - the calls a kill trial stops a program at, and what its strace trace says of them.
//
// A kill trial runs a program under strace, which kills it (SIGKILL, before
// the call acts) at the n-th call of one system call, for every n a sample
// run without a kill reached, and for each call that makes a folder or a
// file, writes, links, renames, deletes or flushes. This file defines those
// calls, grouped in kinds (a trial of its own each, so that ctest runs them
// side by side), strace's expression that traces them all, the reading of a
// trace written by strace -o -y, and the stops a sample offers for one call.
//
// Of the openat calls only those that name an item some openat of the sample
// created (O_CREAT, O_TMPFILE) by a name relative to a folder's descriptor
// are counted (strace -P with those names): the others read (the program's
// own files, a walk of the mounts whose length changes as other tests
// mount), and fall between two calls that are stops of their own. strace
// takes a -P name relative to its working folder, so the traced program
// runs in a folder that no call of it names. A call of the sample that
// changed no file (one that failed, an open that only reads, or a write to
// a pipe: the sanitizers' runtimes probe memory so, hundreds of times a
// run, and read their maps when they choose) leaves at a stop what a stop
// at the next call leaves, and is not tried.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/FuseImage.h"
#include "support/StMount.h"
#include "support/TempFolder.h"

namespace bkit::test {

struct KillCallKind {
    const char* name;
    std::vector<std::string> calls;
};

inline const KillCallKind kKillCallKinds[] = {
    {"FolderCreations", {"mkdir", "mkdirat"}},
    {"FileCreations", {"open", "openat", "creat", "link", "linkat"}},
    {"Writes", {"write", "writev"}},
    {"DataWrites", {"pwrite64", "copy_file_range"}},
    {"RenamesAndDeletions", {"rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir"}},
    {"Flushes", {"fsync", "fdatasync", "syncfs"}},
};

// Each kind as its name, in GoogleTest's messages.
inline void PrintTo(const KillCallKind& kind, std::ostream* out)
{
    *out << kind.name;
}

// Every call of every kind, as strace's expression of a set: the trace of a
// killed run shows them all, whichever it is stopped at.
inline std::string KillTracedCalls()
{
    std::string expression;
    for (const KillCallKind& kind : kKillCallKinds) {
        for (const std::string& call : kind.calls)
            expression += (expression.empty() ? "" : "|") + call;
    }
    return "/^(" + expression + ")$";
}

// The lines of a trace written by strace -o that show a call (not a signal
// nor an exit).
inline std::vector<std::string> TraceCallLines(const std::string& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '-' && line[0] != '+' && line.find('(') != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

inline std::string TraceCallName(const std::string& line)
{
    return line.substr(0, line.find('('));
}

// True for an openat that may make a file (strace writes its flags by name).
inline bool TraceCallCreates(const std::string& line)
{
    return line.find("O_CREAT") != std::string::npos || line.find("O_TMPFILE") != std::string::npos;
}

// The first text argument of a traced call (a name, for openat), as strace
// quotes it.
inline std::string TraceNameArgument(const std::string& line)
{
    const size_t open = line.find('"');
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    return close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

// Where a sample run offers stops at one call: the names that filter the
// trace (for openat, those it created by a relative name; else none), and
// the sample's lines of that call among those the filter keeps, in order:
// the n-th (from 1) is the stop at when=n, unless it changed no file
// (ChangesNoFile).
struct KillStops {
    std::vector<std::string> names;
    std::vector<std::string> lines;

    // strace -y writes a descriptor with what it stands for: write(4<pipe:[1234]>, ...
    // An open that neither creates nor truncates only reads (the sanitizers'
    // runtimes open /proc/self/maps at times of their own).
    static bool ChangesNoFile(const std::string& line)
    {
        const size_t pipe = line.find("<pipe:[");
        const std::string call = TraceCallName(line);
        return line.find(" = -1 ") != std::string::npos ||
               (pipe != std::string::npos && pipe == line.find('<') && pipe < line.find(',')) ||
               ((call == "open" || call == "openat") && !TraceCallCreates(line) &&
                line.find("O_TRUNC") == std::string::npos);
    }
};

inline KillStops SampledStops(const std::vector<std::string>& sample, const std::string& call)
{
    KillStops stops;
    for (const std::string& line : sample) {
        const std::string name = TraceNameArgument(line);
        if (call == "openat" && TraceCallName(line) == call && TraceCallCreates(line) && !name.empty() &&
            name[0] != '/' && std::find(stops.names.begin(), stops.names.end(), name) == stops.names.end())
            stops.names.push_back(name);
    }
    for (const std::string& line : sample) {
        if (TraceCallName(line) == call &&
            (stops.names.empty() ||
             std::find(stops.names.begin(), stops.names.end(), TraceNameArgument(line)) != stops.names.end()))
            stops.lines.push_back(line);
    }
    return stops;
}

// strace's options that keep only the calls naming one of names, for a
// command line a reader may run again.
inline std::string KillFilterText(const std::vector<std::string>& names)
{
    std::string options;
    for (const std::string& name : names)
        options += " -P '" + name + "'";
    return options;
}

// The mounts a kill trial runs on: the test's folder itself (ext4 here), a
// tmpfs, an ext4 folder shown through bindfs, and FUSE exFAT on a loop
// device, which the trial unmounts and mounts again between a kill and the
// next run (Remount), as a restart does.
enum class KillTrialMount { kExt4, kTmpfs, kBindfs, kExfat };

class StKillTrialVolume {
public:
    // Mounts kind at root/volume (for bindfs, showing root/ext4): "" when
    // it is there (the test's folder needs nothing), else why it cannot be.
    std::string Mount(KillTrialMount kind, const std::string& root, const std::string& volume)
    {
        switch (kind) {
        case KillTrialMount::kExt4:
            return {};
        case KillTrialMount::kTmpfs:
            fTmpfs = std::make_unique<StTmpfs>(root + "/" + volume);
            return fTmpfs->IsMounted() ? std::string()
                                       : "a tmpfs cannot be mounted here (errno " +
                                             std::to_string(fTmpfs->GetError()) + ")";
        case KillTrialMount::kBindfs:
            ::mkdir((root + "/ext4").c_str(), 0755);
            fBindfs = std::make_unique<StBindfs>(root + "/ext4", root + "/" + volume);
            return fBindfs->IsMounted() ? std::string() : fBindfs->WhyNot();
        case KillTrialMount::kExfat:
            fImage = std::make_unique<StFuseImage>(root, volume, StFuseImage::Kind::kExfat);
            return fImage->IsMounted() ? std::string() : fImage->WhyNot();
        }
        return "no such mount";
    }
    // Unmounts and mounts the exFAT image again; true elsewhere.
    bool Remount() { return !fImage || fImage->Remount(); }

private:
    std::unique_ptr<StTmpfs> fTmpfs;
    std::unique_ptr<StBindfs> fBindfs;
    std::unique_ptr<StFuseImage> fImage;
};

// The arguments of /bin/sh that run program (with its arguments) under
// strace for a kill trial, in the folder cwd, which no call of the program
// names (strace takes a -P name relative to its working folder), strace's
// own words discarded: the calls of every kind traced (KillTracedCalls)
// written to trace, only those naming one of names where names are given,
// and, where call is, the program killed at its n-th call of it.
inline std::vector<std::string> KillTraceCommand(const std::string& strace, const std::string& trace,
                                                 const std::string& cwd, const std::string& call, int n,
                                                 const std::vector<std::string>& names,
                                                 const std::vector<std::string>& program)
{
    std::vector<std::string> arguments = {"-c", "cd \"$0\" && exec \"$@\" 2> /dev/null", cwd, strace, "-qq", "-y",
                                          "-s", "96", "-o", trace, "-e", "trace=" + KillTracedCalls()};
    for (const std::string& name : names)
        arguments.insert(arguments.end(), {"-P", name});
    if (!call.empty())
        arguments.insert(arguments.end(), {"-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(n)});
    arguments.insert(arguments.end(), program.begin(), program.end());
    return arguments;
}

// What a Trash folder trash (below temp) holds that a user would not want
// there, one line each in found: an item of files/ without its record, a
// record of info/ without its item (what: the words for an item's content).
// records counts the records.
inline void TrashWithoutPairs(const TempFolder& temp, const std::string& trash,
                              const std::function<std::string(const std::string&)>& what,
                              std::vector<std::string>& found, int& records)
{
    for (const std::string& name : temp.List(trash + "/files"))
        if (!temp.ItemExists(trash + "/info/" + name + ".trashinfo"))
            found.push_back("in " + trash + "/files: " + name + " without its record");
    for (const std::string& name : temp.List(trash + "/info")) {
        ++records;
        const size_t dot = name.rfind(".trashinfo");
        if (dot == std::string::npos || dot + 10 != name.size() ||
            !temp.ItemExists(trash + "/files/" + name.substr(0, dot)))
            found.push_back("in " + trash + "/info: " + name + " without its item, " + what(trash + "/info/" + name));
    }
}

}  // namespace bkit::test
