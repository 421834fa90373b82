#!/usr/bin/env bash
# Remote build of a large context: `stowbay build` packs a context of SIZE_MB
# megabytes (default 2048) of real files and streams it to the emulator,
# which reads and discards it as it arrives. Measured against
# `tar -cf - DIR | cat >/dev/null` on the same (cached) files: wall time and
# peak resident memory (GNU time), best of ROUNDS runs. Targets: within 1.2
# times the tar pipeline's time, under 64 MiB peak memory.
#
# For comparison, the packing alone (bench_pack: the same tar stream through
# the same pipe, no transport) shows what the TLS upload adds: on a small
# machine the emulator decrypts on the same cores that encrypt.
#
# Usage: bench/build_context/run.sh [build-dir] [size-mb]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac
source "$root/bench/lib.sh"
size_mb=${2:-${SIZE_MB:-2048}}

cmake --build "$build" --target stowbay stowbay-emulator stowbay-host-session bench_pack >/dev/null
require_tools tar /usr/bin/time python3 bc

BUILD_DIR=$build
source "$root/scripts/lib/emulator.sh"
start_emulator_session
export ORVANECLOUD_CLI=orvanecloud ORVANECLOUD_PLUGIN_NAMESPACE=sb

# The context: 64 MB files of random data (incompressible, no holes), a
# thousand small source files, and an ignore file that leaves a folder out.
context=$WORK_DIR/context
mkdir -p "$context/data" "$context/src" "$context/cache"
big_files=$((size_mb / 64))
for i in $(seq "$big_files"); do
  head -c $((64 * 1024 * 1024)) /dev/urandom >"$context/data/blob-$i.bin"
done
for i in $(seq 1000); do
  printf 'int f%d(void) { return %d; }\n' "$i" "$i" >"$context/src/f$i.c"
done
head -c $((8 * 1024 * 1024)) /dev/urandom >"$context/cache/ignored.bin"
printf 'FROM scratch\nCOPY . /\n' >"$context/Dockerfile"
printf 'cache\n' >"$context/.dockerignore"
context_bytes=$(du -sb --exclude=cache "$context" | cut -f1)
printf 'context: %d files, %.1f MB\n' "$((big_files + 1002))" "$(echo "$context_bytes / 1000000" | bc -l)"


# Warm the page cache, so that both sides read from memory.
tar -cf - -C "$context" . | cat >/dev/null

read -r tar_time tar_rss < <(measure "tar -cf - -C '$context' --exclude=./cache . | cat >/dev/null")
printf '%-36s %8s s %8s MB\n' "tar -cf - DIR | cat (reference)" "$tar_time" "$(echo "scale=1; $tar_rss / 1024" | bc)"

read -r pack_time pack_rss < <(measure "'$build/bench/build_context/bench_pack' '$context' | cat >/dev/null")
printf '%-36s %8s s %8s MB   time x%s of tar\n' "packing alone | cat (no transport)" "$pack_time" \
  "$(echo "scale=1; $pack_rss / 1024" | bc)" "$(echo "scale=2; $pack_time / $tar_time" | bc)"

read -r t rss < <(measure "'$build/stowbay' build --quiet --tag demo-team/bench:1 '$context'")
ratio_time=$(echo "scale=2; $t / $tar_time" | bc)
printf '%-36s %8s s %8s MB   time x%s of tar\n' "stowbay build --quiet" "$t" "$(echo "scale=1; $rss / 1024" | bc)" \
  "$ratio_time"

status=0
if (($(echo "$ratio_time > 1.2" | bc))) || ((rss >= 64 * 1024)); then status=1; fi
[ "$status" = 0 ] && echo "targets met" || echo "targets missed"
exit "$status"
