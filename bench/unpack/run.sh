#!/usr/bin/env bash
# Measure the import's tar unpacking against GNU tar on the same
# gzip-compressed archive of about 500 MB (SB_BENCH_UNPACK_MB sets the size):
# median wall time of each with hyperfine, and the ratio. Target: within 1.1
# times the wall time of `tar -xzf`.
#
# Usage: bench/unpack/run.sh [build-dir]   (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac
source "$root/bench/lib.sh"
megabytes=${SB_BENCH_UNPACK_MB:-500}

require_tools hyperfine
cmake --build "$build" --target bench_unpack >/dev/null
unpack=$build/bench/unpack/bench_unpack

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Content that compresses like an image archive does, neither trivially nor
# not at all: layers of random bytes in base64 next to repetitive text, in
# files of a few megabytes spread over folders, with some small files.
python3 - "$work/content" "$megabytes" <<'PY'
import base64, os, random, sys
root, megabytes = sys.argv[1], int(sys.argv[2])
random.seed(7)
total, target, index = 0, megabytes * 1024 * 1024, 0
while total < target:
    folder = os.path.join(root, "layer-%03d" % (index // 20), "usr", "share")
    os.makedirs(folder, exist_ok=True)
    if index % 10 == 0:
        for small in range(50):
            with open(os.path.join(folder, "small-%d-%d.txt" % (index, small)), "w") as out:
                out.write("setting_%d = %d\n" % (small, random.randrange(1 << 30)) * 20)
    size = random.randrange(1, 8) * 1024 * 1024
    with open(os.path.join(folder, "blob-%d.bin" % index), "wb") as out:
        half = size // 2
        out.write(base64.b64encode(os.urandom(half * 3 // 4)))
        line = b"%08d INFO request handled in %d ms path=/api/v1/items/%d\n"
        chunk = b"".join(line % (i, random.randrange(1000), random.randrange(100000)) for i in range(2000))
        written = 0
        while written < size - half:
            out.write(chunk)
            written += len(chunk)
    total += size
    index += 1
PY
tar -C "$work/content" -czf "$work/product.tar.gz" .
rm -rf "$work/content"
archive_mb=$(( $(stat -c %s "$work/product.tar.gz") / 1024 / 1024 ))
echo "archive: ${archive_mb} MB compressed, about ${megabytes} MB unpacked"

json=$work/hyperfine.json
hyperfine --warmup 1 --runs "${SB_BENCH_UNPACK_RUNS:-5}" --style basic --export-json "$json" \
  --prepare "rm -rf '$work/out' && mkdir '$work/out'" \
  --command-name "tar -xzf" "tar -xzf '$work/product.tar.gz' -C '$work/out'" \
  --command-name "unpackTar" "'$unpack' '$work/product.tar.gz' '$work/out'" >/dev/null

python3 - "$json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
tar, ours = results[0]["median"], results[1]["median"]
print("%-10s %10s" % ("case", "wall (s)"))
print("%-10s %10.3f" % ("tar -xzf", tar))
print("%-10s %10.3f" % ("unpackTar", ours))
ratio = ours / tar
print("ratio: %.2fx (target: within 1.10x)" % ratio)
print("unpack: " + ("within" if ratio <= 1.10 else "above") + " the target")
PY
