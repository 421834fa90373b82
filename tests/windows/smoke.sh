#!/usr/bin/env bash
# End-to-end smoke run of the Windows build under Wine against the service
# emulator built for Linux: each command runs once with the Linux stowbay and
# once with stowbay.exe, and both must give the same exit code and the same
# bytes on standard output (so no "\r\n" either).
#
#   WINE=/usr/lib/wine/wine64 HOST_BUILD_DIR=build WIN_BUILD_DIR=build-win bash tests/windows/smoke.sh
#
# Runs in the caller's WINEPREFIX. Windows' TLS matches certificates by host
# name, so the emulator is reached as "localhost".
set -euo pipefail
cd "$(dirname "$0")/../.."
WINE=${WINE:-/usr/lib/wine/wine64}
BUILD_DIR=$(realpath "${HOST_BUILD_DIR:-build}")
WIN_BUILD_DIR=$(realpath "${WIN_BUILD_DIR:-build-win}")
export WINEDEBUG=-all

WORK_DIR=$(mktemp -d)
EMULATOR_PID=
# Keeps the script's exit status: the trap's own last command would set it.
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

"$BUILD_DIR/emulator/stowbay-emulator" --address localhost --ready-file "$WORK_DIR/ready.json" \
  --ca-file "$WORK_DIR/ca.pem" --state-file "$WORK_DIR/state.json" >"$WORK_DIR/emulator.log" 2>&1 &
EMULATOR_PID=$!
for _ in $(seq 100); do
  [ -f "$WORK_DIR/ready.json" ] && break
  sleep 0.1
done
[ -f "$WORK_DIR/ready.json" ] || { cat "$WORK_DIR/emulator.log" >&2; exit 1; }
ready_value() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$WORK_DIR/ready.json" "$1"
}

# One logged-in host session per side: region-set changes it.
for side in linux windows; do
  mkdir -p "$WORK_DIR/$side"
  "$BUILD_DIR/tests/stowbay-host-session" --ready-file "$WORK_DIR/ready.json" \
    --config-home "$WORK_DIR/$side" --region us-south
done

# The Windows path of a Unix path: Wine's drive Z: is the Unix root.
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

export ORVANECLOUD_CLI=orvanecloud SB_REGIONS_URL IAM_ENDPOINT
SB_REGIONS_URL=$(ready_value regions_url)
IAM_ENDPOINT=$(ready_value iam_endpoint)
unset ORVANECLOUD_COLOR TARNWELL_COLOR SB_HIDDEN

passed=0
failed=0
# check NAME ARGS...: run both sides and compare.
check() {
  local name=$1
  shift
  local linux_code=0 windows_code=0
  ORVANECLOUD_CONFIG_HOME="$WORK_DIR/linux" SSL_CERT_FILE="$ca_file" \
    "$BUILD_DIR/stowbay" "$@" >"$WORK_DIR/out.linux" 2>"$WORK_DIR/err.linux" </dev/null || linux_code=$?
  ORVANECLOUD_CONFIG_HOME="$(winpath "$WORK_DIR/windows")" SSL_CERT_FILE="$(winpath "$ca_file")" \
    "$WINE" "$WIN_BUILD_DIR/stowbay.exe" "$@" >"$WORK_DIR/out.windows" 2>"$WORK_DIR/err.windows" </dev/null ||
    windows_code=$?
  # A failure's text names the TLS library's own reason, which differs.
  local problem=""
  if [ "$linux_code" != "$windows_code" ]; then
    problem="exit code $windows_code, Linux $linux_code"
  elif [ "${expect_failure:-}" != yes ] && ! cmp -s "$WORK_DIR/out.linux" "$WORK_DIR/out.windows"; then
    problem="output differs from Linux"
  elif [ "${expect_failure:-}" = yes ] && [ "$windows_code" = 0 ]; then
    problem="succeeded, expected a failure"
  elif [ "${expect_failure:-}" != yes ] && [ "$windows_code" != 0 ]; then
    problem="failed with exit code $windows_code"
  elif [ -n "${expect_text:-}" ] && ! grep -qF -- "$expect_text" "$WORK_DIR/out.windows"; then
    problem="output lacks \"$expect_text\""
  elif [ -n "${expect_trace:-}" ] && ! grep -qF -- "$expect_trace" "$WORK_DIR/err.windows"; then
    problem="trace lacks \"$expect_trace\""
  fi
  if [ -z "$problem" ]; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name: $problem"
    diff <(cat -A "$WORK_DIR/out.linux") <(cat -A "$WORK_DIR/out.windows") | head -20 || true
    echo "--- stderr (Windows):"
    head -20 "$WORK_DIR/err.windows"
  fi
}

ca_file="$WORK_DIR/ca.pem"
expect_text='"Namespace"' check "SendMetadata" SendMetadata
expect_text=namespace-list check "help" help
check "info" info
check "region-set" region-set us-south
check "namespace-list" namespace-list
check "image-list" image-list
check "image-list --quiet" image-list -q
check "image-list --format" image-list --format '{{.Repository}}:{{.Tag}} {{.Size}}'
check "images --no-trunc --format" images --no-trunc --format '{{.Digest}}\t{{.Namespace}}'
check "token-list" token-list
check "quota" quota

# A certificate that no trusted root signed is refused. Wine's certificate
# store accepts any, so the refusal is checked with a private CA that did not
# sign the emulator's certificate.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Unrelated Test CA" \
  -keyout "$WORK_DIR/other.key" -out "$WORK_DIR/other.pem" >/dev/null 2>&1
ca_file="$WORK_DIR/other.pem"
export ORVANECLOUD_TRACE=true
expect_failure=yes expect_trace="schannel: CertGetCertificateChain trust error" \
  check "untrusted certificate refused" namespace-list
unset ORVANECLOUD_TRACE

echo "Windows smoke run: $passed passed, $failed failed"
[ "$failed" = 0 ]
