#!/usr/bin/env python3
# reuse-objects.py - a compiler launcher that takes an object file from an
# earlier build of the same sources when that build compiled it with the very
# same command, and runs the compiler otherwise.
#
# The install test builds the toolbox a second time, as the other kind of
# library (shared or static), from the same objects: both kinds compile them
# alike. Usage, as CMake's compiler launcher:
#   -DCMAKE_CXX_COMPILER_LAUNCHER="python3;reuse-objects.py;<earlier build>;<this build>"
# The earlier build's compile_commands.json says how it compiled each source;
# its folder may appear in the command (its generated headers) and stands for
# this build's. Both folders are given as CMake names them, symbolic links
# and all (the working folder, resolved, would not match the commands). The dependency file the compiler would write (-MF) names the
# source alone, enough for a build made once from one state of the tree: the
# earlier build's own file may name its inputs relative to its folder (as a
# compiler cache with a base folder writes them), which from here names no
# file, and every further build here would compile every object again.
import json
import os
import shutil
import subprocess
import sys


def main():
    earlier, here = (os.path.normpath(folder) for folder in sys.argv[1:3])
    command = sys.argv[3:]
    compared, depfile, output, source = [], None, None, None
    skip = 0
    for i, arg in enumerate(command):
        if skip:
            skip -= 1
            continue
        if arg == "-MD":
            continue
        if arg in ("-MT", "-MF"):
            if arg == "-MF":
                depfile = command[i + 1]
            skip = 1
            continue
        if arg == "-o" and i + 1 < len(command):
            output = command[i + 1]
        if arg == "-c" and i + 1 < len(command):
            source = command[i + 1]
        compared.append(arg)
    try:
        with open(os.path.join(earlier, "compile_commands.json")) as f:
            entries = json.load(f)
    except (OSError, ValueError):
        entries = []
    for entry in entries:
        if output is None or entry.get("file") != source or "command" not in entry:
            continue
        theirs = entry["command"].replace(earlier, here).split()
        if theirs != " ".join(compared).split():
            continue
        made = os.path.join(entry["directory"], output)
        if not os.path.isfile(made):
            continue
        shutil.copyfile(made, output)
        if depfile is not None:
            with open(depfile, "w") as f:
                f.write(output.replace(" ", "\\ ") + ": " + source.replace(" ", "\\ ") + "\n")
        return 0
    return subprocess.call(command)


sys.exit(main())
