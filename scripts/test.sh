#!/usr/bin/env bash
# Install what is needed, build, and run every test: a plain build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build of the test suite, and
# the Windows cross-build with its tests under Wine. Warnings are errors here
# (SB_DEVELOPER), not in a user's build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSB_DEVELOPER=ON
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSB_SANITIZE=ON -DSB_DEVELOPER=ON
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")

# Windows x64: the dependencies (cached in build-win/deps), stowbay.exe, the
# unit tests and an end-to-end smoke run, under Wine.
SB_DEVELOPER=ON bash scripts/windows-build.sh --test

# A short run of the template-engine fuzzer (libFuzzer with clang).
bash fuzz/run.sh 30
