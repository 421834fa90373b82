#!/usr/bin/env bash
# image-list at scale: the emulator holds an account of N image names, and
# each output form of image-list is measured (wall time and peak resident
# memory, GNU time) against the same answer fetched with curl and read by jq
# (`curl -s URL | jq -r '.[].DigestTags[][]'`), and beside the bare transfer
# (`curl -s -o /dev/null URL`), the floor that reading the answer at all
# costs. The commands take turns, ROUNDS (default 5) rounds, so that a busy
# moment of a shared machine falls on all of them; the table shows the
# median and the spread of each, and the ratios go by the medians.
#
# Targets: --quiet and --format '{{.Repository}}:{{.Tag}}' within 0.5 times
# the pipeline's time, the table within 0.8 times; from a million images on,
# peak memory within 0.5 times the size of the answer.
#
# Usage: bench/image_list/run.sh [build-dir] [images ...]   (default: 100000 1000000)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac
source "$root/bench/lib.sh"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
rounds=${ROUNDS:-5}

cmake --build "$build" --target stowbay stowbay-emulator stowbay-host-session >/dev/null
require_tools curl jq /usr/bin/time python3 bc awk

BUILD_DIR=$build
source "$root/scripts/lib/emulator.sh"

# The emulator's peak resident memory so far, in MB.
emulator_peak_mb() {
  awk '/^VmHWM:/ { printf "%.0f", $2 / 1024 }' "/proc/$EMULATOR_PID/status"
}

# Measure everything at `images` images; print the table; answer 1 when a
# target is missed.
bench_size() {
  local images=$1
  EMULATOR_IMAGES=$images
  local started ready_after
  started=$(date +%s.%N)
  start_emulator_session || return 2
  ready_after=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')

  # The request the plugin sends, for curl: the session's token and account.
  local token account
  IFS=$'\t' read -r token account < <(python3 - "$ORVANECLOUD_CONFIG_HOME/config.json" <<'PY'
import json, sys
c = json.load(open(sys.argv[1]))
print(c["IAMToken"] + "\t" + c["Account"]["GUID"])
PY
)
  local url="https://$(ready_value registry_host)/api/v1/images?vulnerabilities=true"
  local fetch="curl -s --fail --cacert '$SSL_CERT_FILE' -H 'Authorization: $token' -H 'Account: $account' \
-H 'X-Region: us-south' '$url'"
  eval "$fetch -o '$WORK_DIR/answer.json'"
  local answer_bytes
  answer_bytes=$(stat -c %s "$WORK_DIR/answer.json")
  rm "$WORK_DIR/answer.json"
  printf '\n%d images, answer %.1f MB; load average %s\n' "$images" "$(echo "$answer_bytes / 1000000" | bc -l)" \
    "$(load_average)"
  printf 'emulator: seeded and serving after %s s, %s MB\n' "$ready_after" "$(emulator_peak_mb)"

  local stowbay="ORVANECLOUD_COLOR=false '$build/stowbay'"
  local labels=("curl -o /dev/null (transfer)" "curl | jq (reference)" "image-list --quiet"
    "image-list --format" "image-list (table)")
  local commands=("$fetch -o /dev/null" "$fetch | jq -r '.[].DigestTags[][]'" "$stowbay image-list --quiet"
    "$stowbay image-list --format '{{.Repository}}:{{.Tag}}'" "$stowbay image-list")
  local -a times rss
  local i round t r
  for i in "${!commands[@]}"; do times[i]=""; rss[i]=0; done
  for round in $(seq "$rounds"); do
    for i in "${!commands[@]}"; do
      read -r t r < <(time_once "${commands[i]}") || { echo "failed: ${labels[i]}" >&2; return 2; }
      times[i]="${times[i]} $t"
      ((r > rss[i])) && rss[i]=$r
    done
  done

  printf '%-30s %7s %6s %6s %10s %12s %12s\n' "" "median" "min" "max" "peak MB" "time ratio" "memory ratio"
  local median min max pipe_median status=0 time_ratio mem_ratio target
  read -r pipe_median _ < <(spread ${times[1]})
  for i in "${!commands[@]}"; do
    read -r median min max < <(spread ${times[i]})
    time_ratio=$(awk -v a="$median" -v b="$pipe_median" 'BEGIN { printf "%.2f", a / b }')
    mem_ratio=$(awk -v a="${rss[i]}" -v b="$answer_bytes" 'BEGIN { printf "%.2f", a * 1024 / b }')
    printf '%-30s %7s %6s %6s %10.1f %11sx %11sx' "${labels[i]}" "$median" "$min" "$max" \
      "$(awk -v a="${rss[i]}" 'BEGIN { print a / 1024 }')" "$time_ratio" "$mem_ratio"
    target=
    case $i in
      2 | 3) target=0.5 ;;
      4) target=0.8 ;;
    esac
    if [ -n "$target" ]; then
      local missed=
      (($(echo "$time_ratio > $target" | bc))) && missed="time above ${target}x"
      if ((images >= 1000000)) && (($(echo "$mem_ratio > 0.5" | bc))); then
        missed="${missed:+$missed, }memory above 0.5x"
      fi
      if [ -n "$missed" ]; then
        printf '   MISSED: %s' "$missed"
        status=1
      fi
    fi
    printf '\n'
  done
  printf 'load average after: %s; emulator peak %s MB\n' "$(load_average)" "$(emulator_peak_mb)"
  stop_emulator
  rm -rf "$WORK_DIR"
  trap - EXIT
  return "$status"
}

overall=0
for images in "${sizes[@]}"; do
  bench_size "$images" || overall=1
done
if ((overall)); then echo "targets missed"; else echo "targets met"; fi
exit "$overall"
