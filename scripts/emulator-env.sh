#!/usr/bin/env bash
# Start the service emulator in the background with a logged-in host session,
# and print the environment that points the plugin at it, for trying commands
# by hand or from a script:  eval "$(bash scripts/emulator-env.sh)"
# The printed PATH puts `stowbay` of the build first. BUILD_DIR chooses the
# build (default: build); with EMULATOR_IMAGES=N the account also holds N
# generated images.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -x "$BUILD_DIR/stowbay" ] || [ ! -x "$BUILD_DIR/emulator/stowbay-emulator" ]; then
  bash scripts/bootstrap.sh >&2
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target stowbay stowbay-emulator stowbay-host-session >&2
fi
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
WORK_DIR=$(mktemp -d)
source scripts/lib/emulator.sh
# Until the session is ready, any way out stops the emulator; after that it
# stays for the commands the printed environment is for.
EMULATOR_PID=
trap 'stop_emulator; rm -rf "$WORK_DIR"' EXIT
exit_on_signals
start_emulator
login_host_session
trap - EXIT INT TERM HUP
# A folder holding only `stowbay`, so that scripts find it on PATH.
mkdir -p "$WORK_DIR/bin"
ln -s "$BUILD_DIR/stowbay" "$WORK_DIR/bin/stowbay"
cat <<ENV
export ORVANECLOUD_CONFIG_HOME='$ORVANECLOUD_CONFIG_HOME'
export SSL_CERT_FILE='$SSL_CERT_FILE'
export SB_REGIONS_URL='$SB_REGIONS_URL'
export IAM_ENDPOINT='$IAM_ENDPOINT'
export ORVANECLOUD_CLI=orvanecloud
export PATH='$WORK_DIR/bin':"\$PATH"
# stop the emulator and remove its files:
#   kill $EMULATOR_PID; rm -rf '$WORK_DIR'
ENV
