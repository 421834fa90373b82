#!/usr/bin/env bash
# Measure the plugin's start-up against a trivial C++ program that prints one
# line: wall time with hyperfine and peak resident memory with GNU time, for
# the metadata request and for two commands' help (one without options, one
# with). Target: within 1.3 times the floor's wall time and 1.5 times its peak
# memory, all measured in one run.
#
# Usage: bench/run.sh [build-dir]   (default: build)
# SB_BENCH_LANG sets the system locale of the measured runs (default
# en_US.UTF-8); for example ja_JP.UTF-8 measures with the Japanese catalogue.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac
source "$root/bench/lib.sh"

cmake --build "$build" --target stowbay startup_floor >/dev/null

stowbay=$build/stowbay
floor=$build/bench/startup/startup_floor
require_tools hyperfine /usr/bin/time

# A scrubbed environment and an empty host configuration, as a first run sees it.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
run_env=(env -i "PATH=/usr/bin:/bin" "LANG=${SB_BENCH_LANG:-en_US.UTF-8}" "ORVANECLOUD_CONFIG_HOME=$home")

names=(floor metadata help help-rm)
commands=(
  "$floor"
  "$stowbay SendMetadata"
  "$stowbay namespace-list --help"
  "$stowbay namespace-rm --help"
)
max_wall_ratio=1.3
max_rss_ratio=1.5

json=$home/hyperfine.json
# hyperfine itself runs in the scrubbed environment, so that the measured
# commands start directly, without a wrapper process of their own.
"${run_env[@]}" "$(command -v hyperfine)" --shell=none --warmup 20 --min-runs 200 --style basic \
  --export-json "$json" \
  --command-name floor "${commands[0]}" \
  --command-name metadata "${commands[1]}" \
  --command-name help "${commands[2]}" \
  --command-name help-rm "${commands[3]}" >/dev/null

# Median wall time in microseconds per command, in the order above.
mapfile -t wall < <(python3 - "$json" <<'PY'
import json, sys
for result in json.load(open(sys.argv[1]))["results"]:
    print(round(result["median"] * 1e6))
PY
)

peak_rss() {
  # The largest of several runs' "Maximum resident set size" (KiB).
  local best=0 kib
  for _ in 1 2 3 4 5; do
    kib=$("${run_env[@]}" /usr/bin/time -f '%M' $1 2>&1 >/dev/null | tail -n 1)
    ((kib > best)) && best=$kib
  done
  echo "$best"
}
rss=()
for command in "${commands[@]}"; do rss+=("$(peak_rss "$command")"); done

printf '%-10s %12s %8s %14s %8s\n' case "wall (us)" ratio "peak RSS (KiB)" ratio
status=0
for i in "${!names[@]}"; do
  wall_ratio=$(awk -v a="${wall[$i]}" -v b="${wall[0]}" 'BEGIN { printf "%.2f", a / b }')
  rss_ratio=$(awk -v a="${rss[$i]}" -v b="${rss[0]}" 'BEGIN { printf "%.2f", a / b }')
  printf '%-10s %12s %8s %14s %8s\n' "${names[$i]}" "${wall[$i]}" "${wall_ratio}x" "${rss[$i]}" "${rss_ratio}x"
  if awk -v w="$wall_ratio" -v r="$rss_ratio" -v mw="$max_wall_ratio" -v mr="$max_rss_ratio" \
    'BEGIN { exit !(w > mw || r > mr) }'; then status=1; fi
done
target="${max_wall_ratio} times the floor's wall time and ${max_rss_ratio} times its peak memory"
if ((status)); then
  echo "start-up: above the target of $target"
else
  echo "start-up: within $target"
fi
