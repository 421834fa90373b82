#!/usr/bin/env bash
# Start stowbay-emulator the way a demo script does: in the background, wait
# for its ready file, check it serves, and end it. Usage: $0 path/to/stowbay-emulator
set -euo pipefail
emulator="$1"
dir="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$dir/out" 2>/dev/null || true; exit 1; }

"$emulator" --ca-file "$dir/ca.pem" --ready-file "$dir/ready.json" >"$dir/out" 2>&1 &
pid=$!
for _ in $(seq 100); do
  if [ -f "$dir/ready.json" ] && grep -qx ready "$dir/out"; then break; fi
  sleep 0.1
done
[ -f "$dir/ready.json" ] || fail "no ready file"
grep -qx ready "$dir/out" || fail "no ready line"
grep -q "BEGIN CERTIFICATE" "$dir/ca.pem" || fail "no CA certificate"
[ "$(stat -c %a "$dir/ready.json")" = 600 ] || fail "ready file readable by others"
port="$(sed -n 's/.*"base_url": "https:\/\/127\.0\.0\.1:\([0-9]*\)".*/\1/p' "$dir/ready.json")"
[ -n "$port" ] || fail "no base_url in the ready file"
grep -q '"iam_token": "Bearer ' "$dir/ready.json" || fail "no session token in the ready file"
grep -q "serving https://127.0.0.1:$port" "$dir/out" || fail "address not printed"
exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "port $port not accepting connections"
exec 3>&-

# A second emulator on the same port must fail rather than share it.
if "$emulator" --port "$port" --ca-file "$dir/ca2.pem" >"$dir/out2" 2>&1 & then
  second=$!
  sleep 1
  if kill -0 "$second" 2>/dev/null; then kill "$second"; fail "second emulator on port $port started"; fi
  set +e; wait "$second"; status=$?; set -e
  [ "$status" = 1 ] || fail "second emulator exit status $status"
  grep -q "cannot listen" "$dir/out2" || fail "no listen error: $(cat "$dir/out2")"
fi

# Bad usage.
for args in "--port" "--images" "--images -5" "--images many"; do
  set +e; "$emulator" $args >/dev/null 2>&1; status=$?; set -e
  [ "$status" = 2 ] || fail "bad usage ($args) exit status $status"
done

kill "$pid"
set +e; wait "$pid"; set -e
pid=""

# The state file: written at start, read back by the next run.
"$emulator" --ca-file "$dir/ca.pem" --state-file "$dir/state.json" >"$dir/out" 2>&1 &
pid=$!
for _ in $(seq 100); do [ -s "$dir/state.json" ] && break; sleep 0.1; done
grep -q '"build-tools"' "$dir/state.json" || fail "demo state not written"
kill "$pid"; set +e; wait "$pid"; set -e; pid=""
sed -i 's/"build-tools"/"edited-space"/' "$dir/state.json"
"$emulator" --ca-file "$dir/ca.pem" --state-file "$dir/state.json" >"$dir/out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -qx ready "$dir/out" && break; sleep 0.1; done
sleep 1
grep -q '"edited-space"' "$dir/state.json" || fail "state file not loaded"
grep -q '"build-tools"' "$dir/state.json" && fail "demo state replaced the loaded one"
kill "$pid"; set +e; wait "$pid"; set -e; pid=""

# A large account: the generated images land in the state file beside the demo ones.
rm -f "$dir/state.json"
"$emulator" --ca-file "$dir/ca.pem" --state-file "$dir/state.json" --images 3000 >"$dir/out" 2>&1 &
pid=$!
for _ in $(seq 100); do [ -s "$dir/state.json" ] && break; sleep 0.1; done
[ "$(grep -c '"name": "bulk-charlie/' "$dir/state.json")" = 750 ] || fail "generated images not seeded"
grep -q '"demo-team/web-frontend:1.4.2"' "$dir/state.json" || fail "demo images missing beside the generated ones"
kill "$pid"; set +e; wait "$pid"; set -e; pid=""
echo "OK"
