#!/usr/bin/env bash
# run.sh - installs the built toolbox into scratch prefixes and builds programs
# of one's own against it, as a user of the installed package would.
#
# - The whole install (both components) holds what the package promises, and
#   each component installs alone.
# - Every installed header compiles on its own, without warning, and includes
#   nothing but the standard library, the system's headers and what the
#   package declares it needs (the packages of basekit.pc's Requires).
# - The programs of example/ (copied out of the tree first) are configured
#   with find_package(basekit CONFIG REQUIRED), built and run against the
#   library component alone, once for the kind the build made (static or
#   shared) and once for the other kind, built here from the build's own
#   objects (reuse-objects.py): a program, and a program whose parts
#   are shared libraries of its own linking the toolbox (two parts with a
#   shared toolbox; one with a static toolbox, which goes into one shared
#   object only). Each must run and end cleanly. Beside a shared toolbox,
#   the installed updater and open use it by their run path.
# - The install and build commands of docs/installing.md run as printed (its
#   sh blocks, with its cmake and cpp blocks as the user's files), in a
#   checkout whose "build" is the build folder, with HOME a scratch folder.
# Once installed, nothing of the source or build folder is used.
# Usage: run.sh <build folder> <lib folder name> <version> <C++ compiler> [compile flags...]
# The compile flags (the sanitizer flags of a sanitizer build) are given to
# every program built here, since the library links only with them.
# KEEP=1 leaves the scratch folder in place, for a look after a failure.
set -euo pipefail

SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "$1" && pwd)
LIBDIR=$2
VERSION=$3
CXX=$4
shift 4
FLAGS="$*"
JOBS=$(nproc 2>/dev/null || echo 4)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/basekit-install-XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$WORK"' EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# Runs a command with its output in a log, shown when it fails.
logged() {
    local log=$WORK/$1 what=$2
    shift 2
    "$@" >"$log" 2>&1 || { cat "$log"; fail "$what"; }
}
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt"; }

case "$(cache_value BUILD_SHARED_LIBS "$BUILD")" in
    ON | on | TRUE | true | 1 | YES | yes) KIND=shared OTHER=static ;;
    *) KIND=static OTHER=shared ;;
esac
library_file() { if [ "$1" = shared ]; then echo libbasekit.so; else echo libbasekit.a; fi; }
# True when the program loads the libbasekit.so of the prefix. ldd's output is
# read whole first: with pipefail, "ldd | grep -q" fails whenever grep stops
# reading before ldd has written its last line.
uses_library_of() {  # <program> <prefix>
    local deps
    deps=$(ldd "$1") || return 1
    grep -q "libbasekit.so.${VERSION%%.*} => $2/" <<<"$deps"
}
# The updater and open installed beside a shared toolbox find it by their run path.
check_updater_finds_library() {  # <prefix>
    local program
    for program in Updater.app/Contents/MacOS/updater bin/open; do
        uses_library_of "$1/$program" "$1" ||
            fail "the installed $program does not use the libbasekit.so installed beside it"
    done
}

# --- What is installed, whole and by component ---
FULL=$WORK/full
logged install.log "cmake --install" cmake --install "$BUILD" --prefix "$FULL"
for item in "$LIBDIR/$(library_file $KIND)" include/basekit/json/VJSONValue.h include/basekit/process/VProcess.h \
            include/basekit/BKitVersion.h "$LIBDIR/cmake/basekit/basekitConfig.cmake" \
            "$LIBDIR/cmake/basekit/basekitConfigVersion.cmake" "$LIBDIR/pkgconfig/basekit.pc" \
            Updater.app/Contents/MacOS/updater Updater.app/Contents/Info.plist Updater.app/Contents/Resources bin/open; do
    [ -e "$FULL/$item" ] || fail "$item is not installed"
done
[ -x "$FULL/bin/open" ] || fail "bin/open is not executable"
grep -q "<string>$VERSION</string>" "$FULL/Updater.app/Contents/Info.plist" ||
    fail "the updater bundle does not carry the version $VERSION"
if [ $KIND = shared ]; then
    soname=$(objdump -p "$FULL/$LIBDIR/libbasekit.so" | sed -n 's/^ *SONAME *//p')
    [ "$soname" = "libbasekit.so.${VERSION%%.*}" ] || fail "libbasekit.so's soname is '$soname'"
    [ -e "$FULL/$LIBDIR/libbasekit.so.$VERSION" ] || fail "libbasekit.so.$VERSION is not installed"
    check_updater_finds_library "$FULL"
fi

LIBRARY=$WORK/library
logged install-library.log "cmake --install --component library" \
    cmake --install "$BUILD" --prefix "$LIBRARY" --component library
UPDATER=$WORK/updater
logged install-updater.log "cmake --install --component updater" \
    cmake --install "$BUILD" --prefix "$UPDATER" --component updater
[ ! -e "$LIBRARY/Updater.app" ] && [ ! -e "$LIBRARY/bin" ] || fail "the library component installs the updater"
[ -e "$UPDATER/Updater.app/Contents/MacOS/updater" ] && [ -x "$UPDATER/bin/open" ] ||
    fail "the updater component lacks the updater or open"
[ ! -e "$UPDATER/include" ] || fail "the updater component installs the headers"
# Between them, the two components install everything.
(cd "$FULL" && find . ! -type d | sort) >"$WORK/full-items"
(cd "$LIBRARY" && find . ! -type d; cd "$UPDATER" && find . ! -type d) | sort >"$WORK/component-items"
diff "$WORK/full-items" "$WORK/component-items" >/dev/null ||
    fail "the components do not install what the whole install does: $(diff "$WORK/full-items" "$WORK/component-items" | head -5)"

# --- The installed headers ---
# Those of basekit/ less the internal ones, and the generated version header.
(cd "$SOURCE" && find basekit -name '*.h' | sort) >"$WORK/tree-headers"
grep -v '^#' "$SOURCE/cmake/InternalHeaders.txt" | sed 's|^|basekit/|' | sort >"$WORK/internal-headers"
(comm -23 "$WORK/tree-headers" "$WORK/internal-headers"; echo basekit/BKitVersion.h) | sort >"$WORK/expected-headers"
(cd "$LIBRARY/include" && find basekit -name '*.h' | sort) >"$WORK/installed-headers"
diff "$WORK/expected-headers" "$WORK/installed-headers" >/dev/null ||
    fail "the installed headers are not basekit/'s less the internal ones: $(diff "$WORK/expected-headers" "$WORK/installed-headers" | head -5)"
IFS=. read -r major minor patch _ <<<"$VERSION.0.0"
for macro in "BKIT_VERSION_MAJOR $major" "BKIT_VERSION_MINOR $minor" "BKIT_VERSION_PATCH ${patch:-0}" \
             "BKIT_VERSION_STRING \"$VERSION\""; do
    grep -q "^#define $macro\$" "$LIBRARY/include/basekit/BKitVersion.h" || fail "BKitVersion.h lacks '#define $macro'"
done

# Each on its own: compiled alone, its includes listed (-H).
export PKG_CONFIG_PATH="$LIBRARY/$LIBDIR/pkgconfig"
requires=$(pkg-config --print-requires basekit | awk '{print $1}')
# shellcheck disable=SC2086
DEP_CFLAGS=$(pkg-config --cflags $requires)
mkdir "$WORK/headers"
export CXX FLAGS DEP_CFLAGS LIBRARY WORK
# shellcheck disable=SC2016
xargs -P "$JOBS" -I{} sh -c '
    out=$WORK/headers/$(echo "$1" | tr / _)
    printf "#include \"%s\"\n" "$1" |
        $CXX -std=c++20 $FLAGS -Wall -Wextra -Werror -fsyntax-only -H -I"$LIBRARY/include" $DEP_CFLAGS -x c++ - \
            >"$out.log" 2>&1 || { echo "$1"; cat "$out.log"; }' sh {} <"$WORK/installed-headers" >"$WORK/headers.failed"
[ ! -s "$WORK/headers.failed" ] || { head -40 "$WORK/headers.failed"; fail "an installed header does not compile on its own"; }
# What they include from outside the prefix belongs to the compiler's and the
# C library's packages, or to a package basekit.pc requires.
# Paths such as clang's "/usr/bin/../lib/gcc/..." are tidied first, links not
# followed: dpkg knows no path holding "..".
sed -n "s/^\.\.* //p" "$WORK"/headers/*.log | grep "^/" | grep -v "^$LIBRARY/" | xargs -r realpath -ms |
    sort -u >"$WORK/included" || true
if command -v dpkg >/dev/null && [ -s "$WORK/included" ]; then
    # shellcheck disable=SC2086
    allowed=$(dpkg -S $(pkg-config --path $requires) | sed 's/[:,].*//' | sort -u)
    xargs dpkg -S <"$WORK/included" 2>"$WORK/unowned" | sed 's/: .*//; s/:[a-z0-9]*$//; s/, /\n/g' | sort -u >"$WORK/owners" || true
    [ ! -s "$WORK/unowned" ] || { cat "$WORK/unowned"; fail "an installed header includes a file of no package"; }
    while read -r owner; do
        owner=${owner%%:*}
        case "$owner" in
            libc6-dev | linux-libc-dev | libstdc++-*-dev | libgcc-*-dev | libclang-common-*-dev) ;;
            *) echo "$allowed" | grep -qx "$owner" ||
                   fail "an installed header includes a file of $owner, which the package does not declare it needs" ;;
        esac
    done <"$WORK/owners"
fi

# What the tree uses only for itself stays inside: no folder of the tree, and
# no -rdynamic, in what a consumer reads.
if grep -rlF -e "$SOURCE" -e "$BUILD" "$LIBRARY/$LIBDIR/cmake" "$LIBRARY/$LIBDIR/pkgconfig"; then
    fail "the package names a folder of the tree"
fi
if grep -rlE 'rdynamic|export-dynamic' "$LIBRARY/$LIBDIR/cmake" "$LIBRARY/$LIBDIR/pkgconfig"; then
    fail "the package imposes exported symbols on its consumers"
fi
exported=$(sed -n 's/^add_library(\([^ ]*\) .*/\1/p' "$LIBRARY/$LIBDIR/cmake/basekit/basekitTargets.cmake")
[ "$exported" = basekit::basekit ] || fail "the package exports $(echo $exported), not basekit::basekit alone"
[ "$(pkg-config --modversion basekit)" = "$VERSION" ] || fail "basekit.pc gives another version than $VERSION"

# --- The example programs, against the library component alone ---
cp -R "$SOURCE/tests/install/example" "$WORK/example"
build_example() {  # <kind> <prefix>
    local build=$WORK/example-$1
    logged "example-$1-configure.log" "the example does not configure with find_package(basekit) ($1)" \
        cmake -S "$WORK/example" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$CXX" \
        -DCMAKE_CXX_FLAGS="$FLAGS" -DCMAKE_PREFIX_PATH="$2" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    local found
    found=$(cache_value basekit_DIR "$build")
    [ "$found" = "$2/$LIBDIR/cmake/basekit" ] || fail "find_package found basekit at '$found', not in $2"
    logged "example-$1-build.log" "the example does not build ($1)" cmake --build "$build" -j "$JOBS"
    local out
    out=$("$build/example") || fail "the example built against the $1 toolbox exits $?"
    echo "CMake package ($1): $out"
    "$build/parts" || fail "the program whose shared libraries use the $1 toolbox exits $?"
    if [ "$1" = shared ]; then
        [ -e "$build/libpart_two.so" ] || fail "the example built one shared library only"
        uses_library_of "$build/parts" "$2" ||
            fail "the program does not use the installed libbasekit.so"
    fi
    echo "CMake package ($1): a program with $(ls "$build"/libpart_*.so | wc -l) shared libraries of its own ends cleanly"
}
build_example $KIND "$LIBRARY"

# The other kind, from the same sources and options.
opts=()
for option in CMAKE_BUILD_TYPE BKIT_SANITIZE BKIT_TSAN CMAKE_CXX_COMPILER CMAKE_C_COMPILER CMAKE_CXX_FLAGS CMAKE_C_FLAGS; do
    value=$(cache_value $option "$BUILD")
    [ -z "$value" ] || opts+=("-D$option=$value")
done
# Both kinds compile their objects alike: the build's own serve, and any
# other is compiled here.
opts+=("-DCMAKE_CXX_COMPILER_LAUNCHER=python3;$SOURCE/tests/install/reuse-objects.py;$BUILD;$WORK/build-$OTHER")
# It installs into the same library folder as this build.
opts+=("-DCMAKE_INSTALL_LIBDIR=$LIBDIR")
[ $OTHER = shared ] && shared=ON || shared=OFF
logged other-configure.log "the $OTHER toolbox does not configure" \
    cmake -S "$SOURCE" -B "$WORK/build-$OTHER" "${opts[@]}" -DBUILD_SHARED_LIBS=$shared \
    -DBKIT_BUILD_TESTS=OFF -DBKIT_BUILD_BENCH=OFF -DBKIT_FUZZ=OFF
targets=(basekit)
[ $OTHER = static ] || targets+=(updater open_command)
logged other-build.log "the $OTHER toolbox does not build" \
    cmake --build "$WORK/build-$OTHER" -j "$JOBS" --target "${targets[@]}"
logged other-install.log "the $OTHER toolbox does not install" \
    cmake --install "$WORK/build-$OTHER" --prefix "$WORK/library-$OTHER" --component library
[ -e "$WORK/library-$OTHER/$LIBDIR/$(library_file $OTHER)" ] || fail "the $OTHER toolbox installs no $(library_file $OTHER)"
if [ $OTHER = shared ]; then
    logged other-install-updater.log "the updater beside the $OTHER toolbox does not install" \
        cmake --install "$WORK/build-$OTHER" --prefix "$WORK/library-$OTHER" --component updater
    check_updater_finds_library "$WORK/library-$OTHER"
fi
build_example $OTHER "$WORK/library-$OTHER"

# --- The commands of docs/installing.md, as printed ---
doc_blocks() {  # the <language> blocks of docs/installing.md, one after the other
    awk -v lang="$1" '/^```/{ if (block) block = 0; else if ($0 == "```" lang) block = 1; next } block' \
        "$SOURCE/docs/installing.md"
}
doc_blocks sh >"$WORK/doc-commands.sh"
[ -s "$WORK/doc-commands.sh" ] || fail "docs/installing.md shows no commands"
mkdir -p "$WORK/checkout/myapp" "$WORK/home" "$WORK/bin"
ln -s "$BUILD" "$WORK/checkout/build"
doc_blocks cmake >"$WORK/checkout/myapp/CMakeLists.txt"
doc_blocks cpp >"$WORK/checkout/myapp/main.cpp"
# The compiler the user calls, with the flags the library needs.
printf '#!/bin/sh\nexec %s %s "$@"\n' "$CXX" "$FLAGS" >"$WORK/bin/c++"
chmod +x "$WORK/bin/c++"
(cd "$WORK/checkout" && env -u PKG_CONFIG_PATH -u CMAKE_PREFIX_PATH HOME="$WORK/home" PATH="$WORK/bin:$PATH" \
    CXX="$WORK/bin/c++" CXXFLAGS= bash -e -x "$WORK/doc-commands.sh") >"$WORK/doc-commands.log" 2>&1 ||
    { cat "$WORK/doc-commands.log"; fail "the commands of docs/installing.md fail as printed"; }
grep -q 'Zürich' "$WORK/doc-commands.log" || { cat "$WORK/doc-commands.log"; fail "the program of docs/installing.md did not print its text"; }
echo "docs/installing.md: $(grep -c '^+ ' "$WORK/doc-commands.log") commands ran as printed"
