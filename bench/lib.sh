# Shared by the benchmark scripts.

# Stop the script unless every tool named is installed.
require_tools() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/bootstrap.sh installs it)" >&2; exit 1; }
  done
}

# Run the shell command $1 once under GNU time (its files go to WORK_DIR)
# and print its wall time (s) and peak resident memory (kB; of a pipeline,
# that of its largest process). Standard output is discarded; a failing run
# shows its standard error and fails.
time_once() {
  /usr/bin/time -f '%e %M' -o "$WORK_DIR/time" bash -c "$1" >/dev/null 2>"$WORK_DIR/err" ||
    { cat "$WORK_DIR/err" >&2; return 1; }
  cat "$WORK_DIR/time"
}

# Print the best wall time (s) and the highest peak RSS (kB) of ROUNDS
# (default 3) runs of the shell command $1 (see time_once).
measure() {
  local best_time= best_rss= t rss
  for _ in $(seq "${ROUNDS:-3}"); do
    read -r t rss < <(time_once "$1") || return 1
    if [ -z "$best_time" ] || (($(echo "$t < $best_time" | bc))); then best_time=$t; fi
    if [ -z "$best_rss" ] || ((rss > best_rss)); then best_rss=$rss; fi
  done
  echo "$best_time $best_rss"
}

# Print the median, the smallest and the largest of the numbers given.
spread() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f %.2f %.2f\n", m, v[1], v[NR] }'
}

# The 1-, 5- and 15-minute load averages: how busy the machine was.
load_average() { cut -d' ' -f1-3 /proc/loadavg; }
