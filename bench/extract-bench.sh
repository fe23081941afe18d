#!/usr/bin/env bash
# End-to-end extraction benchmark: `ovse extract` against `unzip -q` and `bsdtar -xf` on the
# same package of the benchmark corpus, run A B C A B C by hyperfine, then the medians, their
# ratios and each program's peak memory (/usr/bin/time -v).
#
# usage: bench/extract-bench.sh [BUILD_BIN] [MIB]     (defaults: build/bin, 64)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
mib=${2:-64}
work=$(mktemp -d "${TMPDIR:-/tmp}/ovse-extract-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 ../shared/bench/make-corpus.py "$work/corpus" --mb "$mib" >/dev/null 2>&1 ||
  python3 /work/shared/bench/make-corpus.py "$work/corpus" --mb "$mib" >/dev/null
"$bin/ovse" build "$work/corpus" -o "$work/corpus.pkg" >/dev/null
pkg="$work/corpus.pkg"
out="$work/out"
echo "package: $(stat -c %s "$pkg") bytes, $(find "$work/corpus" -type f | wc -l) files"

ovse_cmd="$bin/ovse extract $pkg -d $out"
unzip_cmd="unzip -q $pkg -d $out"
bsdtar_cmd="mkdir -p $out && bsdtar -xf $pkg -C $out"

# Every program must give the same tree before its time counts.
for cmd in "$ovse_cmd" "$unzip_cmd" "$bsdtar_cmd"; do
  rm -rf "$out"
  sh -c "$cmd" 2>/dev/null || true  # unzip warns about the bytes in front of the archive
  diff -r "$work/corpus" "$out" >/dev/null || { echo "different tree from: $cmd" >&2; exit 1; }
done

hyperfine --warmup 1 --runs 5 --prepare "rm -rf $out" -i --export-json "$work/times.json" \
  -n ovse "$ovse_cmd" -n unzip "$unzip_cmd" -n bsdtar "$bsdtar_cmd" \
  -n ovse "$ovse_cmd" -n unzip "$unzip_cmd" -n bsdtar "$bsdtar_cmd" >/dev/null

bench/medians.py ovse,bsdtar,unzip "$work/times.json"

for name in ovse unzip bsdtar; do
  rm -rf "$out"
  case $name in
    ovse) cmd=(ovse extract "$pkg" -d "$out") ;;
    unzip) cmd=(unzip -q "$pkg" -d "$out") ;;
    bsdtar) mkdir -p "$out"; cmd=(bsdtar -xf "$pkg" -C "$out") ;;
  esac
  [ "$name" = ovse ] && cmd[0]="$bin/ovse"
  /usr/bin/time -v -o "$work/time.txt" "${cmd[@]}" >/dev/null 2>&1 || true
  peak=$(awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' "$work/time.txt")
  echo "$name peak memory ${peak} KiB"
done
