// FileWorkMain.cpp - a test-only program that runs one piece of the toolbox's file work named on its command line.
//
// The kill trials stop a process at a chosen system call (strace's inject)
// and then look at what the work left; the process must do that one piece
// of work and nothing else, so that each call it makes is the work's own.
// This program does it:
//   file_work trash <path>                   MoveItemToTrash(path)
//   file_work copy <from> <parent> <name>    CopyFolderInto(from, parent, name), replacing,
//                                            clearing as the toolbox's folder copy does
// It exits 0 when the work succeeded, 2 when it failed (the errno and the
// work's words on standard error), 1 on a command line it does not know.
// The home Trash is the one the environment names (XDG_DATA_HOME). It does
// no work of its own on a thread other than the main one.
#include <cstdio>
#include <cstring>
#include <string>

#include "basekit/platform/filesafety/FileTrash.h"
#include "basekit/platform/filesafety/FolderOps.h"

namespace {

int Failed(const char* work, int error, const std::string& words)
{
    std::fprintf(stderr, "%s failed: %s%s%s\n", work, std::strerror(error), words.empty() ? "" : ": ",
                 words.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string work = argc > 1 ? argv[1] : "";
    if (work == "trash" && argc == 3) {
        std::string words;
        const int error = bkit::MoveItemToTrash(argv[2], nullptr, &words);
        return error == 0 ? 0 : Failed("the Trash move", error, words);
    }
    if (work == "copy" && argc == 5) {
        bkit::FolderCopyOptions options;
        options.replace = true;
        // As the toolbox's folder copy clears: with a Trash.
        options.clearStoppedRuns = bkit::ClearStoppedRunsBeforeCopy;
        const bkit::FolderCopyFailure failure = bkit::CopyFolderInto(argv[2], argv[3], argv[4], options);
        return failure.error == 0 ? 0 : Failed("the copy", failure.error, "at \"" + failure.item + "\"");
    }
    std::fprintf(stderr, "usage: %s trash <path> | copy <from> <parent> <name>\n", argc > 0 ? argv[0] : "file_work");
    return 1;
}
