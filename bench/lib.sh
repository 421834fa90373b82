# Shared by the benchmark scripts.

# Stop the script unless every tool named is installed.
require_tools() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/bootstrap.sh installs it)" >&2; exit 1; }
  done
}

# Print the best wall time (s) and the highest peak RSS (kB) of ROUNDS
# (default 3) runs of the shell command $1, measured with GNU time (its
# files go to WORK_DIR). Standard output is discarded; a failing run shows
# its standard error and fails.
measure() {
  local best_time= best_rss= t rss
  for _ in $(seq "${ROUNDS:-3}"); do
    /usr/bin/time -f '%e %M' -o "$WORK_DIR/time" bash -c "$1" >/dev/null 2>"$WORK_DIR/err" ||
      { cat "$WORK_DIR/err" >&2; return 1; }
    read -r t rss <"$WORK_DIR/time"
    if [ -z "$best_time" ] || (($(echo "$t < $best_time" | bc))); then best_time=$t; fi
    if [ -z "$best_rss" ] || ((rss > best_rss)); then best_rss=$rss; fi
  done
  echo "$best_time $best_rss"
}
