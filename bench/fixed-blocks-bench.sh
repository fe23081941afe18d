#!/usr/bin/env bash
# Many-fixed-blocks benchmark: a crafted Deflate entry of BLOCKS one-literal fixed-Huffman
# blocks (bench/make-fixed-blocks.py), packed into a package with `ovse build`, tested by
# `ovse test` against `unzip -tq` and `bsdtar -xOf` (output to /dev/null). hyperfine runs the
# commands A B C A B C (--warmup 2, RUNS runs each time), then the medians over both rounds and
# the ratios are printed.
#
# usage: bench/fixed-blocks-bench.sh [BUILD_BIN] [BLOCKS] [RUNS]   (build/bin, 2000000, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
blocks=${2:-2000000}
runs=${3:-10}
work=$(mktemp -d "${TMPDIR:-/tmp}/ovse-fixed-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 bench/make-fixed-blocks.py --blocks "$blocks" "$work/fixed.zip"
"$bin/ovse" build "$work/fixed.zip" -o "$work/fixed.pkg" >/dev/null
pkg="$work/fixed.pkg"
echo "package: $(stat -c %s "$pkg") bytes"

# Every program must read the entry as sound before its time counts. unzip warns about the
# stub in front of the archive (status 1), so it is checked by its report.
"$bin/ovse" test "$pkg" >/dev/null
unzip -t "$pkg" 2>&1 | grep -q "No errors detected" || { echo "unzip -t failed" >&2; exit 1; }
[ "$(bsdtar -xOf "$pkg" | md5sum)" = "$(unzip -p "$work/fixed.zip" | md5sum)" ] ||
  { echo "bsdtar gave other bytes" >&2; exit 1; }

ovse_cmd="$bin/ovse test $pkg"
unzip_cmd="unzip -tq $pkg"
bsdtar_cmd="bsdtar -xOf $pkg"
hyperfine -N --warmup 2 --runs "$runs" -i --export-json "$work/times.json" \
  -n ovse "$ovse_cmd" -n unzip "$unzip_cmd" -n bsdtar "$bsdtar_cmd" \
  -n ovse "$ovse_cmd" -n unzip "$unzip_cmd" -n bsdtar "$bsdtar_cmd" >/dev/null

bench/medians.py ovse,unzip,bsdtar "$work/times.json"
