#!/usr/bin/env bash
# Install what is needed, build, and run every test: a plain build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build of the test suite, and
# the Windows cross-build with its tests under Wine. Warnings are errors here
# (SB_DEVELOPER), not in a user's build. Each stage prints a heading and its
# elapsed time; the end lists the slowest tests of each build and the tests
# that were skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# Compiler caches outside the clone serve a fresh clone in another folder too.
export CCACHE_NOHASHDIR=1
started_all=$SECONDS
summary=()

stage_started=0
stage_name=""
stage() {
  stage_end
  stage_name=$1
  stage_started=$SECONDS
  printf '\n==== %s\n' "$stage_name"
}
stage_end() {
  if [ -n "$stage_name" ]; then
    local line
    line=$(printf '%-40s %5d s' "$stage_name" $((SECONDS - stage_started)))
    summary+=("$line")
    printf '==== %s: %d s\n' "$stage_name" $((SECONDS - stage_started))
  fi
  stage_name=""
}

# run_tests DIR [ENV...]: ctest in DIR, its output kept in DIR/ctest.log.
run_tests() {
  local dir=$1
  shift
  (cd "$dir" && env "$@" ctest --output-on-failure -j "$jobs") | tee "$dir/ctest.log"
}

# The ten slowest tests and the skipped ones of the run in DIR.
report_tests() {
  local dir=$1 log=$1/ctest.log
  [ -f "$log" ] || return 0
  echo "-- $dir: the ten slowest tests"
  sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/p' "$log" |
    sort -rn | head -10 | awk '{ printf "   %8.2f s  %s\n", $1, $2 }'
  local skipped
  skipped=$(sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .*Skipped.*/\1/p' "$log")
  if [ -n "$skipped" ]; then
    echo "-- $dir: skipped$([ "$(id -u)" -eq 0 ] && echo ' (some skip when run as root)')"
    printf '   %s\n' $skipped
  fi
}

stage "Packages (scripts/bootstrap.sh)"
bash scripts/bootstrap.sh

stage "Build: plain (build/)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSB_DEVELOPER=ON
cmake --build build -j "$jobs"
stage "Tests: plain"
run_tests build

stage "Build: ASan + UBSan (build-asan/)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSB_SANITIZE=ON -DSB_DEVELOPER=ON
cmake --build build-asan -j "$jobs"
stage "Tests: ASan + UBSan"
run_tests build-asan ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1

# Windows x64: the dependencies (cached outside the clone), stowbay.exe, the
# unit tests and an end-to-end smoke run, under Wine.
stage "Windows: build and tests under Wine"
SB_DEVELOPER=ON bash scripts/windows-build.sh --test

# A short run of the fuzzers (libFuzzer with clang).
stage "Fuzzers"
bash fuzz/run.sh 40
stage_end

echo
echo "==== Where the time went"
printf '   %s\n' "${summary[@]}"
printf '   %-40s %5d s\n' "Total" $((SECONDS - started_all))
report_tests build
report_tests build-asan

# One closing line over both Linux test runs.
passed=0
failed=0
skipped=0
for log in build/ctest.log build-asan/ctest.log; do
  [ -f "$log" ] || continue
  total=$(sed -nE 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1 \2/p' "$log" | tail -1)
  [ -n "$total" ] || continue
  skips=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*Skipped' "$log" || true)
  failed=$((failed + ${total% *}))
  passed=$((passed + ${total#* } - ${total% *} - skips))
  skipped=$((skipped + skips))
done
echo "tests: $passed passed, $failed failed, $skipped skipped"
