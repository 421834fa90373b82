#!/usr/bin/env bash
# Build the fuzzers with clang (libFuzzer, ASan, UBSan) in their own build
# directory and run each for its share of a time budget (default 60 seconds
# in all): the template engine, the ignore-pattern matcher, request paths
# built from typed values, and the archive import's link checks.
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
targets=(gotemplate_fuzz dockerignore_fuzz url_path_fuzz)
# The link checks need Linux (openat2 is their judge).
[ "$(uname -s)" = Linux ] && targets+=(links_fuzz)
cmake --build "$build" --target "${targets[@]}"
share=$(( seconds / ${#targets[@]} ))
[ "$share" -ge 1 ] || share=1

# fuzz NAME BINARY SEED_FOLDER DICT MAX_LEN
fuzz() {
  local corpus="$build/$1-corpus"
  mkdir -p "$corpus"
  cp -n "$3"/* "$corpus"/ 2>/dev/null || true
  "$2" "$corpus" -max_total_time="$share" -timeout=10 -rss_limit_mb=4096 \
    -max_len="$5" -dict="$4" -artifact_prefix="$build/$1-" -print_final_stats=1
}
fuzz gotemplate "$build/src/gotemplate/gotemplate_fuzz" fuzz/corpus fuzz/gotemplate.dict 2048
fuzz dockerignore "$build/src/buildfront/dockerignore_fuzz" fuzz/dockerignore-corpus fuzz/dockerignore.dict 2048
fuzz url "$build/src/kit/rest/url_path_fuzz" fuzz/url-corpus fuzz/url.dict 1024
if [[ " ${targets[*]} " == *" links_fuzz "* ]]; then
  fuzz links "$build/src/engine/links_fuzz" fuzz/links-corpus fuzz/links.dict 2048
fi
