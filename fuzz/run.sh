#!/usr/bin/env bash
# Build the fuzzers with clang (libFuzzer, ASan, UBSan) in their own build
# directory and run them one after the other, sharing SECONDS (default 60):
# the template engine and the ignore-pattern matcher.
# Usage: fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
if ! command -v clang++ >/dev/null; then
  echo "fuzz/run.sh: clang++ not found; skipping the fuzzers" >&2
  exit 0
fi
build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSB_BUILD_TESTS=OFF -DSB_FUZZ=ON -DSB_DEVELOPER=ON >/dev/null
cmake --build "$build" --target gotemplate_fuzz dockerignore_fuzz

# Run fuzzer $1 (the binary) for $2 seconds on its corpus $3 (copied into the
# build directory, where new finds collect) with dictionary $4.
run() {
  local binary=$1 budget=$2 seeds=$3 dict=$4
  local corpus="$build/$(basename "$binary")-corpus"
  mkdir -p "$corpus"
  cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  "$binary" "$corpus" -max_total_time="$budget" -timeout=10 -rss_limit_mb=4096 -max_len=2048 \
    -dict="$dict" -artifact_prefix="$build/" -print_final_stats=1
}

half=$((seconds / 2))
run "$build/src/gotemplate/gotemplate_fuzz" "$((seconds - half))" fuzz/corpus fuzz/gotemplate.dict
run "$build/src/buildfront/dockerignore_fuzz" "$half" fuzz/dockerignore-corpus fuzz/dockerignore.dict
