#!/usr/bin/env bash
# image-list at scale: the emulator holds an account of IMAGES image names
# (default 100,000, about 40 MB of JSON), and each output form of image-list
# is measured (wall time and peak resident memory, GNU time) against the same
# answer fetched with curl and read by jq ('.[].DigestTags[][]'), side by
# side in one run. Targets: image-list within the pipeline's time, peak memory
# under 4 times the size of the answer.
#
# Usage: bench/image_list/run.sh [build-dir] [images]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac
source "$root/bench/lib.sh"
images=${2:-100000}

cmake --build "$build" --target stowbay stowbay-emulator stowbay-host-session >/dev/null
require_tools curl jq /usr/bin/time python3

BUILD_DIR=$build
source "$root/scripts/lib/emulator.sh"
EMULATOR_IMAGES=$images
start_emulator_session

# The request the plugin sends, for curl: the session's token and account.
IFS=$'\t' read -r token account < <(python3 - "$ORVANECLOUD_CONFIG_HOME/config.json" <<'PY'
import json, sys
c = json.load(open(sys.argv[1]))
print(c["IAMToken"] + "\t" + c["Account"]["GUID"])
PY
)
url="https://$(ready_value registry_host)/api/v1/images?vulnerabilities=true"
curl -s --cacert "$SSL_CERT_FILE" -H "Authorization: $token" -H "Account: $account" -H "X-Region: us-south" \
  -o "$WORK_DIR/answer.json" "$url"
answer_bytes=$(stat -c %s "$WORK_DIR/answer.json")
printf 'answer: %d images, %.1f MB of JSON\n' "$images" "$(echo "$answer_bytes / 1000000" | bc -l)"


stowbay="ORVANECLOUD_COLOR=false '$build/stowbay'"
read -r pipe_time pipe_rss < <(measure "curl -s --cacert '$SSL_CERT_FILE' -H 'Authorization: $token' \
  -H 'Account: $account' -H 'X-Region: us-south' '$url' | jq -r '.[].DigestTags[][]'")
printf '%-34s %8s s %10s MB\n' "curl | jq (reference)" "$pipe_time" "$(echo "scale=1; $pipe_rss / 1024" | bc)"

status=0
for form in "image-list" "image-list --quiet" "image-list --format '{{.Repository}}:{{.Tag}} {{.Size}}'"; do
  read -r t rss < <(measure "$stowbay $form")
  ratio_time=$(echo "scale=2; $t / $pipe_time" | bc)
  ratio_mem=$(echo "scale=2; $rss * 1024 / $answer_bytes" | bc)
  printf '%-34s %8s s %10s MB   time x%s of the pipeline, memory x%s of the answer\n' "$form" "$t" \
    "$(echo "scale=1; $rss / 1024" | bc)" "$ratio_time" "$ratio_mem"
  if (($(echo "$ratio_time > 1" | bc))) || (($(echo "$ratio_mem >= 4" | bc))); then status=1; fi
done
[ "$status" = 0 ] && echo "targets met" || echo "targets missed"
exit "$status"
