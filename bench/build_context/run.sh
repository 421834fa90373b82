#!/usr/bin/env bash
# Remote build of a large context: `stowbay build` packs a context of SIZE_MB
# megabytes (default 2048) of real files and streams it over HTTPS to the
# emulator, which reads and discards it as it arrives.
#
# Measured against the same work done by well-kept tools: GNU tar packing the
# same files into curl, which uploads them into the same emulator endpoint
# with the same credentials. curl reads the archive with -T -, a streaming
# upload in chunked encoding, as stowbay sends it; --data-binary @- would
# read the whole archive into memory before sending a byte, neither streaming
# nor comparable. The emulator decrypts on the same cores that encrypt, so
# both pay TLS twice. `tar -cf - DIR | cat` (no transport, no encryption) is
# the floor, and the packing alone (bench_pack: stowbay's tar stream through
# the same pipe) shows what the packing costs.
#
# Every round runs each command once, in turn, so that a busy machine slows
# them alike; the ratio to the reference is taken in each round. Printed:
# the best, median and worst wall time of ROUNDS rounds (default 5), the
# median processor time (user and system, which a busy machine disturbs
# less), peak resident memory, and the median ratio with its range.
# Targets: stowbay within 1.05 times the time of `tar | curl` (median ratio),
# under 64 MiB.
#
# Usage: bench/build_context/run.sh [build-dir] [size-mb]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac
source "$root/bench/lib.sh"
size_mb=${2:-${SIZE_MB:-2048}}
rounds=${ROUNDS:-5}

cmake --build "$build" --target stowbay stowbay-emulator stowbay-host-session bench_pack >/dev/null
require_tools tar curl /usr/bin/time python3 bc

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
printf 'context: %d files, %.1f MB; %d rounds\n' "$((big_files + 1002))" "$(echo "$context_bytes / 1000000" | bc -l)" \
  "$rounds"

# The request stowbay sends, as far as the emulator looks at it: the
# endpoint, the session's credentials, the tag and the Dockerfile.
endpoint="$(ready_value registry_endpoint)/v1/builds?t=demo-team/bench:1&dockerfile=Dockerfile"
curl_upload="curl -sS --fail --http1.1 --cacert '$SSL_CERT_FILE' -T - -X POST"
curl_upload+=" -H 'Content-Type: application/x-tar'"
curl_upload+=" -H 'Authorization: $(ready_value iam_token)' -H 'Account: $(ready_value account_id)' '$endpoint'"

# What the ignore file leaves, named as stowbay names it ("Dockerfile", not
# "./Dockerfile"), so that the emulator finds the Dockerfile in both uploads.
members=".dockerignore Dockerfile data src"

names=(floor pack curl stowbay)
declare -A label=(
  [floor]="tar -cf - DIR | cat (floor)"
  [pack]="packing alone | cat"
  [curl]="tar -cf - DIR | curl -T - (reference)"
  [stowbay]="stowbay build --quiet"
)
declare -A command=(
  [floor]="tar -cf - -C '$context' $members | cat >/dev/null"
  [pack]="'$build/bench/build_context/bench_pack' '$context' | cat >/dev/null"
  [curl]="tar -cf - -C '$context' $members | $curl_upload -o /dev/null"
  [stowbay]="'$build/stowbay' build --quiet --tag demo-team/bench:1 '$context'"
)

# Warm the page cache, so that every command reads from memory; check that
# the reference's upload ends in a build, as stowbay's does.
tar -cf - -C "$context" . | cat >/dev/null
bash -c "tar -cf - -C '$context' $members | $curl_upload" | grep -q '"Successfully built' ||
  { echo "$0: the emulator did not build the reference's upload" >&2; exit 1; }

declare -A times cpu rss
for name in "${names[@]}"; do times[$name]=; cpu[$name]=; rss[$name]=0; done
ratios=
for _ in $(seq "$rounds"); do
  declare -A this_round=()
  for name in "${names[@]}"; do
    # stowbay says why it failed on standard output.
    /usr/bin/time -f '%e %U %S %M' -o "$WORK_DIR/time" bash -c "${command[$name]}" >"$WORK_DIR/out" 2>"$WORK_DIR/err" ||
      { cat "$WORK_DIR/out" "$WORK_DIR/err" >&2; exit 1; }
    read -r t user system m <"$WORK_DIR/time"
    this_round[$name]=$t
    times[$name]+="$t "
    cpu[$name]+="$(echo "$user + $system" | bc) "
    if ((m > rss[$name])); then rss[$name]=$m; fi
  done
  ratios+="$(echo "scale=3; ${this_round[stowbay]} / ${this_round[curl]}" | bc) "
done

# Print the best, median and worst of the numbers in $1.
spread() {
  python3 -c 'import statistics, sys; v = sorted(map(float, sys.argv[1:])); print("%.2f %.2f %.2f" % (v[0], statistics.median(v), v[-1]))' $1
}

printf '%-40s %27s %9s %9s\n' "" "wall time: best median worst" "cpu time" "peak RSS"
for name in "${names[@]}"; do
  read -r best median worst < <(spread "${times[$name]}")
  read -r _ cpu_median _ < <(spread "${cpu[$name]}")
  printf '%-40s %10s %7s %7s s %7s s %6.1f MB\n' "${label[$name]}" "$best" "$median" "$worst" "$cpu_median" \
    "$(echo "${rss[$name]} / 1024" | bc -l)"
done
read -r low ratio high < <(spread "$ratios")
read -r _ floor_median _ < <(spread "${times[floor]}")
read -r _ stowbay_median _ < <(spread "${times[stowbay]}")
printf 'stowbay / reference, per round: median x%s (x%s to x%s); stowbay / floor (medians): x%.2f\n' \
  "$ratio" "$low" "$high" "$(echo "$stowbay_median / $floor_median" | bc -l)"

status=0
if (($(echo "$ratio > 1.05" | bc))) || ((rss[stowbay] >= 64 * 1024)); then status=1; fi
[ "$status" = 0 ] && echo "targets met" || echo "targets missed"
exit "$status"
