#!/usr/bin/env bash
# Install what is needed, build, and show the plugin at work against the
# service emulator, as the host CLI would run it after a login.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target stowbay stowbay-emulator stowbay-host-session

WORK_DIR=$(mktemp -d)
EMULATOR_PID=
cleanup() {
  local status=$?
  if [ -n "$EMULATOR_PID" ]; then
    kill "$EMULATOR_PID" 2>/dev/null || true
    wait "$EMULATOR_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK_DIR"
  exit "$status"
}
trap cleanup EXIT
source scripts/lib/emulator.sh
start_emulator
login_host_session
export ORVANECLOUD_CLI=orvanecloud ORVANECLOUD_PLUGIN_NAMESPACE=sb

# Show a command line, then run it; a failing command is part of the tour.
run() {
  echo
  echo "\$ orvanecloud sb $*"
  "$BUILD_DIR/stowbay" "$@" || echo "(exit code $?)"
}

echo "The host CLI asks for the plugin's metadata:"
echo "\$ stowbay SendMetadata | head -c 300"
"$BUILD_DIR/stowbay" SendMetadata | head -c 300
echo " ..."

run info
run region
run region-set eu-central
run region
run region-set Dallas
run region-set atlantis
run api
run api https://elsewhere.example/api
run namespace-rm --help
run namespace-list
run namespace-add tour-space
run namespace-list
run image-list
run image-list --quiet
run image-list --format '{{.Repository}}:{{.Tag}} {{.SecurityStatus.Status}}'
run image-list --restrict demo-team/orders-api
run image-inspect 127.0.0.1/demo-team/web-frontend:1.4.2
run image-inspect --format '{{.Config.Cmd}} {{.Os}}/{{.Architecture}}' 127.0.0.1/demo-team/web-frontend:1.4.2
run token-add --description "CI pipeline" --readwrite
run token-list
run quota
run plan
run vulnerability-assessment demo-team/web-frontend:1.4.2
run va --output json demo-team/web-frontend:1.4.2
run exemption-add --scope demo-team/web-frontend:1.4.2 --issue-type cve --issue-id CVE-2023-0286
run exemption-list --scope demo-team/web-frontend:1.4.2
run exemption-rm --scope demo-team/web-frontend:1.4.2 --issue-type cve --issue-id CVE-2023-0286
echo
echo "Done. To try the plugin by hand against the emulator: bash scripts/emulator-env.sh"
