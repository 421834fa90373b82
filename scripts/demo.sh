#!/usr/bin/env bash
# Install what is needed, build, and show the plugin at work against the
# service emulator, as the host CLI would run it after a login.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target stowbay stowbay-emulator stowbay-host-session

source scripts/lib/emulator.sh
start_emulator_session
export ORVANECLOUD_CLI=orvanecloud ORVANECLOUD_PLUGIN_NAMESPACE=sb

# The words as a shell would need them typed: quoted where they must be.
quote() {
  local words=() word
  for word in "$@"; do
    if [[ $word =~ ^[A-Za-z0-9_./:=@%+,-]+$ ]]; then
      words+=("$word")
    else
      words+=("'${word//\'/\'\\\'\'}'")
    fi
  done
  echo "${words[*]}"
}

# Show a command line, then run it; a failing command is part of the tour.
run() {
  echo
  echo "\$ orvanecloud sb $(quote "$@")"
  "$BUILD_DIR/stowbay" "$@" || echo "(exit code $?)"
}

echo "The host CLI asks for the plugin's metadata:"
echo "\$ stowbay SendMetadata | head -c 300"
# Cut after the whole answer is in: a reader that stops early would kill the
# writer with SIGPIPE, which fails the tour.
metadata=$("$BUILD_DIR/stowbay" SendMetadata)
printf '%s' "${metadata:0:300}"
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
run image-list --format json --restrict demo-team/orders-api
run image-inspect 127.0.0.1/demo-team/web-frontend:1.4.2
run image-inspect --format '{{.Config.Cmd}} {{.Os}}/{{.Architecture}}' 127.0.0.1/demo-team/web-frontend:1.4.2
run token-add --description "CI pipeline" --readwrite
run token-list
run quota
# On a terminal the quota is coloured; NO_COLOR (or TERM=dumb) asks for plain text.
echo
echo "\$ NO_COLOR=1 orvanecloud sb quota"
NO_COLOR=1 "$BUILD_DIR/stowbay" quota || echo "(exit code $?)"
run plan
run vulnerability-assessment demo-team/web-frontend:1.4.2
run va --output json demo-team/web-frontend:1.4.2
run exemption-add --scope demo-team/web-frontend:1.4.2 --issue-type cve --issue-id CVE-2023-0286
run exemption-list --scope demo-team/web-frontend:1.4.2
run exemption-rm --scope demo-team/web-frontend:1.4.2 --issue-type cve --issue-id CVE-2023-0286
# In CI: the same report as a gate (exit code 3 on active issues or an
# unfinished scan) with a SARIF log for code-scanning dashboards.
run va --exit-code 20 --sarif "$WORK_DIR/va.sarif" demo-team/web-frontend:1.4.2
echo
echo "\$ head -c 300 va.sarif"
head -c 300 "$WORK_DIR/va.sarif" 2>/dev/null || true
echo " ..."
# A remote build: a small context whose ignore file keeps the logs and the
# secrets at home; the service streams the build's progress back.
BUILD_CONTEXT="$WORK_DIR/server"
mkdir -p "$BUILD_CONTEXT/src" "$BUILD_CONTEXT/logs"
printf 'FROM alpine:3.19\nARG VERSION\nCOPY src/ /app/\nRUN cc -o /app/server /app/server.c\nCMD ["/app/server"]\n' \
  >"$BUILD_CONTEXT/Dockerfile"
printf 'int main(void) { return 0; }\n' >"$BUILD_CONTEXT/src/server.c"
printf 'debug output\n' >"$BUILD_CONTEXT/logs/build.log"
printf 'API_KEY=not-for-the-image\n' >"$BUILD_CONTEXT/.env"
printf '# kept out of the upload\nlogs\n.env\n' >"$BUILD_CONTEXT/.dockerignore"
echo
echo "\$ cat server/.dockerignore"
cat "$BUILD_CONTEXT/.dockerignore"
run build --tag demo-team/server:1.0 --build-arg VERSION=1.0 "$BUILD_CONTEXT"
run build --quiet --tag demo-team/server:1.1 "$BUILD_CONTEXT"
printf 'FROM alpine:3.19\nRUN make test || exit 2\n' >"$WORK_DIR/failing.Dockerfile"
run build --tag demo-team/server:broken --file "$WORK_DIR/failing.Dockerfile" "$BUILD_CONTEXT"
run image-list --restrict demo-team/server
# Cleaning up: without --force image-prune only shows what it would delete.
run image-prune --namespace demo-team --keep 1
run image-prune --namespace demo-team --keep 1 --force

echo
echo "Done. To try the plugin by hand against the emulator: eval \"\$(bash scripts/emulator-env.sh)\""
