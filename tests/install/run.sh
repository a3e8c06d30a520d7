#!/usr/bin/env bash
# run.sh - installs the built toolbox into a scratch prefix and builds a program
# of one's own against it, as a user of the installed package would.
#
# The program (example/, copied out of the tree first) is configured with
# find_package(basekit CONFIG REQUIRED) against the scratch prefix alone, built
# and run; then built again with `pkg-config --cflags --libs basekit` and run.
# Once installed, nothing of the source or build folder is used.
# Usage: run.sh <build folder> <lib folder name> <version> <C++ compiler> [compile flags...]
# The compile flags (the sanitizer flags of a sanitizer build) are given to
# both builds of the program, since the library links only with them.
set -euo pipefail

SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "$1" && pwd)
LIBDIR=$2
VERSION=$3
CXX=$4
shift 4
FLAGS="$*"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/basekit-install-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log" || { cat "$WORK/install.log"; fail "cmake --install"; }

# What the package installs, beside the updater and its "open" as before.
for item in "$LIBDIR/libbasekit.a" include/basekit/json/VJSONValue.h include/basekit/process/VProcess.h \
            "$LIBDIR/cmake/basekit/basekitConfig.cmake" "$LIBDIR/cmake/basekit/basekitConfigVersion.cmake" \
            "$LIBDIR/pkgconfig/basekit.pc" Updater.app/Contents/MacOS/updater Updater.app/Contents/Info.plist bin/open; do
    [ -e "$PREFIX/$item" ] || fail "$item is not installed"
done
[ -x "$PREFIX/bin/open" ] || fail "bin/open is not executable"
grep -q "<string>$VERSION</string>" "$PREFIX/Updater.app/Contents/Info.plist" ||
    fail "the updater bundle does not carry the version $VERSION"

# Every header of the toolbox is installed, and every header an installed
# header includes by a quoted path is installed too.
(cd "$SOURCE" && find basekit -name '*.h' | sort) >"$WORK/tree-headers"
(cd "$PREFIX/include" && find basekit -name '*.h' | sort) >"$WORK/installed-headers"
diff "$WORK/tree-headers" "$WORK/installed-headers" >/dev/null || fail "the installed headers differ from basekit/'s"
sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' $(sed "s|^|$PREFIX/include/|" "$WORK/installed-headers") |
    sort -u >"$WORK/included"
while read -r included; do
    [ -e "$PREFIX/include/$included" ] || fail "an installed header includes \"$included\", which is not installed"
done <"$WORK/included"

# What the tree uses only for itself stays inside: no folder of the tree, and
# no -rdynamic, in what a consumer reads.
if grep -rlF -e "$SOURCE" -e "$BUILD" "$PREFIX/$LIBDIR/cmake" "$PREFIX/$LIBDIR/pkgconfig"; then
    fail "the package names a folder of the tree"
fi
if grep -rlE 'rdynamic|export-dynamic' "$PREFIX/$LIBDIR/cmake" "$PREFIX/$LIBDIR/pkgconfig"; then
    fail "the package imposes exported symbols on its consumers"
fi
exported=$(sed -n 's/^add_library(\([^ ]*\) .*/\1/p' "$PREFIX/$LIBDIR/cmake/basekit/basekitTargets.cmake")
[ "$exported" = basekit::basekit ] || fail "the package exports $(echo $exported), not basekit::basekit alone"

cp -R "$SOURCE/tests/install/example" "$WORK/example"

# The CMake package.
cmake -S "$WORK/example" -B "$WORK/cmake-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_CXX_FLAGS="$FLAGS" -DCMAKE_PREFIX_PATH="$PREFIX" \
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$WORK/configure.log" ||
    { cat "$WORK/configure.log"; fail "the example does not configure with find_package(basekit)"; }
found=$(sed -n 's/^basekit_DIR:[A-Z]*=//p' "$WORK/cmake-build/CMakeCache.txt")
[ "$found" = "$PREFIX/$LIBDIR/cmake/basekit" ] || fail "find_package found basekit at '$found', not in the scratch prefix"
cmake --build "$WORK/cmake-build" >"$WORK/build.log" || { cat "$WORK/build.log"; fail "the example does not build with the CMake package"; }
out=$("$WORK/cmake-build/example") || fail "the example built with the CMake package exits $?"
echo "CMake package: $out"

# pkg-config.
export PKG_CONFIG_PATH="$PREFIX/$LIBDIR/pkgconfig"
[ "$(pkg-config --modversion basekit)" = "$VERSION" ] || fail "basekit.pc gives another version than $VERSION"
# shellcheck disable=SC2046,SC2086
"$CXX" -std=c++20 $FLAGS "$WORK/example/main.cpp" $(pkg-config --cflags --libs basekit) -o "$WORK/example-pc" ||
    fail "the example does not build with pkg-config"
out=$("$WORK/example-pc") || fail "the example built with pkg-config exits $?"
echo "pkg-config: $out"
