#!/usr/bin/env bash
# Install what is needed, build, and show the plugin at work.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

echo "\$ stowbay SendMetadata"
./build/stowbay SendMetadata
echo
echo
echo "\$ stowbay namespace-list --help"
./build/stowbay namespace-list --help
