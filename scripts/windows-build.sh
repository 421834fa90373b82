#!/usr/bin/env bash
# Cross-build stowbay.exe (Windows x64, statically linked) with Debian's
# MinGW-w64 compilers, and with --test also the unit tests, which then run
# under Wine together with the end-to-end smoke run (tests/windows/smoke.sh).
#
#   scripts/windows-build.sh [--test]
#
# Environment: WIN_BUILD_DIR (default build-win), HOST_BUILD_DIR (default
# build: the Linux build that supplies the catalogue embedding tool and, for
# --test, the emulator), WIN_DEPS_BUILD_DIR (default
# ${XDG_CACHE_HOME:-~/.cache}/stowbay/windows, outside the clone, so that a
# fresh clone on the same machine reuses them: its deps/ folder caches the
# dependencies, keyed on what they are built from), BUILD_TYPE (default Release), SB_DEVELOPER (ON/OFF,
# warnings as errors; default OFF).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
test=false
[ "${1:-}" = "--test" ] && test=true

win_dir=$(realpath -m "${WIN_BUILD_DIR:-build-win}")
host_dir=$(realpath -m "${HOST_BUILD_DIR:-build}")
# The dependencies' cache, shared by every Windows build folder.
deps_dir=$(realpath -m "${WIN_DEPS_BUILD_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/stowbay/windows}")
jobs=$(nproc)

# The catalogue embedding tool runs during the build: take the build machine's.
host_targets=(sb_embed)
$test && host_targets+=(stowbay stowbay-emulator stowbay-host-session)
if [ ! -f "$host_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$host_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$host_dir" -j "$jobs" --target "${host_targets[@]}"

started=$SECONDS
prefix=$(bash scripts/windows-deps.sh "$deps_dir" | tail -1)
echo "windows-build: dependencies ready in $((SECONDS - started)) s"

started=$SECONDS
# Libraries found in an earlier prefix are cached: start the configuration
# afresh when the prefix has changed.
if [ -f "$win_dir/CMakeCache.txt" ] && ! grep -qx "CMAKE_PREFIX_PATH:[A-Z]*=$prefix" "$win_dir/CMakeCache.txt"; then
  rm -f "$win_dir/CMakeCache.txt"
fi
cmake -S . -B "$win_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" \
  -DSB_EMBED_TOOL="$host_dir/src/kit/i18n/sb_embed" -DSB_BUILD_TESTS="$($test && echo ON || echo OFF)" \
  -DSB_DEVELOPER="${SB_DEVELOPER:-OFF}"
cmake --build "$win_dir" -j "$jobs"
echo "windows-build: built in $((SECONDS - started)) s"

# Only the system's own DLLs may be imported.
imports=$(x86_64-w64-mingw32-objdump -p "$win_dir/stowbay.exe" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
allowed='^(kernel32|user32|advapi32|shell32|ole32|ws2_32|crypt32|secur32|bcrypt|msvcrt|normaliz|iphlpapi|userenv|api-ms-win-.*)\.dll$'
if bad=$(grep -Ev "$allowed" <<<"$imports"); then
  echo "windows-build: stowbay.exe imports non-system DLLs: $bad" >&2
  exit 1
fi
echo "windows-build: stowbay.exe imports $(tr '\n' ' ' <<<"$imports")"

$test || exit 0

# Wine: one prefix for the whole run, made once, in a temporary folder.
WINEPREFIX=$(mktemp -d)/wine
export WINEPREFIX WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
trap 'status=$?; "$wineserver" -k 2>/dev/null || true; rm -rf "$(dirname "$WINEPREFIX")"; exit $status' EXIT
started=$SECONDS
mkdir -p "$WINEPREFIX"
# A persistent server stays up between the runs below; started first, as a
# second server for the same prefix is refused. Nothing of Wine's may keep
# this script's output open.
"$wineserver" -p >/dev/null 2>&1
"$wine" wineboot -i >/dev/null 2>&1
echo "windows-build: Wine prefix made in $((SECONDS - started)) s"

started=$SECONDS
(cd "$win_dir" && ctest --output-on-failure -j "$jobs")
WINE="$wine" HOST_BUILD_DIR="$host_dir" WIN_BUILD_DIR="$win_dir" bash tests/windows/smoke.sh
echo "windows-build: Wine tests ran in $((SECONDS - started)) s"
