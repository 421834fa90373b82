#!/usr/bin/env bash
# Build the release executables into dist/:
#   dist/stowbay-linux-amd64          Release build for Linux x86-64
#   dist/stowbay-windows-amd64.exe    Release build for Windows x64 (MinGW-w64, static)
#   dist/SHA256SUMS                   their SHA-256 sums (sha256sum -c SHA256SUMS)
# Both are stripped of debug symbols. Installs the packages it needs when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
jobs=$(nproc)

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSB_BUILD_TESTS=OFF
cmake --build build-release -j "$jobs" --target stowbay sb_embed

WIN_BUILD_DIR=build-release-win HOST_BUILD_DIR=build-release BUILD_TYPE=Release \
  bash scripts/windows-build.sh

rm -rf dist
mkdir dist
strip -o dist/stowbay-linux-amd64 build-release/stowbay
x86_64-w64-mingw32-strip -o dist/stowbay-windows-amd64.exe build-release-win/stowbay.exe
(cd dist && sha256sum stowbay-linux-amd64 stowbay-windows-amd64.exe >SHA256SUMS)
ls -l dist
cat dist/SHA256SUMS
