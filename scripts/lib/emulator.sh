# Shared by demo.sh, emulator-env.sh and the benchmarks: start the service
# emulator and write a logged-in host session for it. Set BUILD_DIR before
# calling; the functions below but the last also need WORK_DIR.

# Read one string member of the emulator's ready file.
ready_value() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$WORK_DIR/ready.json" "$1"
}

# Start stowbay-emulator in the background and wait until it serves, however
# long seeding a large account takes, or until it has exited; then set
# EMULATOR_PID. EMULATOR_IMAGES=N adds N generated images (a large account).
# When the emulator exits first, its exit status and output are shown and
# nothing is left running.
start_emulator() {
  local extra=()
  if [ -n "${EMULATOR_IMAGES:-}" ]; then
    extra=(--images "$EMULATOR_IMAGES")
    echo "Starting stowbay-emulator with $EMULATOR_IMAGES generated images..." >&2
  fi
  "$BUILD_DIR/emulator/stowbay-emulator" --ready-file "$WORK_DIR/ready.json" \
    --ca-file "$WORK_DIR/ca.pem" "${extra[@]}" >"$WORK_DIR/emulator.log" 2>&1 &
  EMULATOR_PID=$!
  until [ -f "$WORK_DIR/ready.json" ]; do
    if ! kill -0 "$EMULATOR_PID" 2>/dev/null; then
      local status=0
      wait "$EMULATOR_PID" || status=$?
      EMULATOR_PID=
      echo "stowbay-emulator did not start (exit status $status):" >&2
      cat "$WORK_DIR/emulator.log" >&2
      return 1
    fi
    sleep 0.1
  done
}

# Stop the emulator started by start_emulator, if any; for EXIT traps.
stop_emulator() {
  if [ -n "${EMULATOR_PID:-}" ]; then
    kill "$EMULATOR_PID" 2>/dev/null || true
    wait "$EMULATOR_PID" 2>/dev/null || true
    EMULATOR_PID=
  fi
}

# Make an interrupted script exit through its EXIT trap, so that the trap
# stops the emulator.
exit_on_signals() {
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

# Write the host CLI's configuration as it stands after a login, and export
# what the plugin needs to find the emulator.
login_host_session() {
  mkdir -p "$WORK_DIR/config"
  "$BUILD_DIR/tests/stowbay-host-session" --ready-file "$WORK_DIR/ready.json" \
    --config-home "$WORK_DIR/config" --region us-south
  export ORVANECLOUD_CONFIG_HOME="$WORK_DIR/config"
  export SSL_CERT_FILE="$WORK_DIR/ca.pem"
  SB_REGIONS_URL=$(ready_value regions_url)
  IAM_ENDPOINT=$(ready_value iam_endpoint)
  export SB_REGIONS_URL IAM_ENDPOINT
}

# Make WORK_DIR, start the emulator and log a host session in; the emulator
# stops and WORK_DIR goes when the script exits, also when it is interrupted.
start_emulator_session() {
  WORK_DIR=$(mktemp -d)
  EMULATOR_PID=
  trap 'stop_emulator; rm -rf "$WORK_DIR"' EXIT
  exit_on_signals
  start_emulator || return 1
  login_host_session
}
