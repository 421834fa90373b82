#!/usr/bin/env bash
# Build the template-engine fuzzer with clang (libFuzzer, ASan, UBSan) in its
# own build directory and run it for a while (default 60 seconds).
# Usage: fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
if ! command -v clang++ >/dev/null; then
  echo "fuzz/run.sh: clang++ not found; skipping the fuzzer" >&2
  exit 0
fi
build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSB_BUILD_TESTS=OFF -DSB_FUZZ=ON -DSB_DEVELOPER=ON >/dev/null
cmake --build "$build" --target gotemplate_fuzz
corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
cp -n fuzz/corpus/* "$corpus"/ 2>/dev/null || true
"$build/src/gotemplate/gotemplate_fuzz" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
  -max_len=2048 -dict=fuzz/gotemplate.dict -artifact_prefix="$build/" -print_final_stats=1
