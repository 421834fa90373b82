#!/usr/bin/env bash
# The cost of the ignore rules (".dockerignore") as the number of patterns
# grows: it should follow the number of files and the length of their paths,
# not files times patterns.
#
# 1. In memory: FILES generated paths (default 100,000) against 0 to 5,000
#    generated patterns of each kind (plain paths, "**/name" suffixes,
#    "dir/**" prefixes, wildcards, a mix with exceptions, and patterns using
#    regular-expression escapes, which RE2 matches: anchored at the start, or
#    after a leading "**/", which costs RE2 far more), plus the two
#    single pathological patterns: a chain of 100,000 "**/" and a 1 MB pattern.
# 2. On disk: a context of FILES small files, prepared as the build prepares
#    it (walk, stat, ignore rules; no packing), without an ignore file and
#    with 5,000 mixed patterns.
#
# Wall times of one run each; no targets, a figure to compare.
# Usage: bench/build_context/ignore.sh [build-dir] [files]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac
files=${2:-100000}
cmake --build "$build" --target bench_ignore >/dev/null
bench=$build/bench/build_context/bench_ignore

echo "in memory: $files paths"
printf '%-8s %9s  %s\n' kind patterns result
for kind in exact suffix prefix glob mixed regexp regexp-any; do
  for patterns in 0 100 1000 5000; do
    printf '%-8s %9d  %s\n' "$kind" "$patterns" "$("$bench" match "$kind" "$patterns" "$files")"
  done
done
for kind in deep huge; do
  printf '%-8s %9d  %s\n' "$kind" 1 "$("$bench" match "$kind" 1 "$files")"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/context" "$files" <<'PY'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
extensions = ["c", "h", "log", "txt", "o", "json"]
for i in range(files):
    folder = os.path.join(root, "src", "mod%d" % (i % 97), "pkg%d" % (i % 31))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%d.%s" % (i, extensions[i % 6])), "w") as f:
        f.write("x")
with open(os.path.join(root, "Dockerfile"), "w") as f:
    f.write("FROM scratch\nCOPY . /\n")
PY
echo
echo "on disk: a context of $files files, prepared (walk and ignore rules)"
printf '%-28s %s\n' "no ignore file" "$("$bench" prepare "$work/context")"
python3 - "$work/context/.dockerignore" <<'PY'
import sys
lines = []
for i in range(5000):
    n, kind = str(i), i % 5
    if kind == 0: lines.append("src/mod%d/pkg%d/file%s.c" % (i % 97, i % 31, n))
    elif kind == 1: lines.append("**/file%s.log" % n)
    elif kind == 2: lines.append("src/mod%s/**" % n)
    elif kind == 3: lines.append("src/mod%s/*/*.o" % n)
    else: lines.append("!src/mod%d/pkg%s/*.log" % (i % 97, n))
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
PY
printf '%-28s %s\n' "5,000 mixed patterns" "$("$bench" prepare "$work/context")"
