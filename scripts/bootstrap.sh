#!/usr/bin/env bash
# Install the Debian packages the build, the tests and the demo need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl
  libcurl4-openssl-dev nlohmann-json3-dev libre2-dev libarchive-dev zlib1g-dev
  libutf8proc-dev libssl-dev libgtest-dev libgmock-dev libcpp-httplib-dev
  clang libclang-rt-14-dev golang-go
  hyperfine time ccache curl jq bc
  podman docker-registry apache2-utils
  # The Windows cross-build (scripts/windows-build.sh) and its tests under Wine:
  # the -posix compilers (std::thread), zlib, Wine without the 32-bit part,
  # and what rebuilding RE2's tables from its Debian source takes.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
  dpkg-dev unicode-data python3 perl
)
# The login tests need a Docker CLI; a machine that has one already keeps it.
command -v docker >/dev/null 2>&1 || packages+=(docker.io)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bootstrap: run as root to install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
