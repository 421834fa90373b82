#!/usr/bin/env bash
# Build and run the template engine benchmark; prints records per second and
# peak memory for 100,000 and 1,000,000 records (memory should not grow).
# Usage: bench/gotemplate/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-bench}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSB_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target bench_gotemplate >/dev/null
bin="$build/bench/gotemplate/bench_gotemplate"
echo "template: {{.Repository}}:{{.Tag}} {{.Size}} (target: >= 2,000,000 records/s on one core)"
taskset -c 0 "$bin" 100000 2>/dev/null || "$bin" 100000
taskset -c 0 "$bin" 1000000 2>/dev/null || "$bin" 1000000
