#!/usr/bin/env bash
# The whole job against its peers on one 64 MiB corpus package: the stub with /AUTO and a
# command that does nothing (extract, run, delete), `unzip -q -d` then `rm -rf`, and
# `bsdtar -xf` then `rm -rf`. Two rounds of hyperfine (A B A B), median ratios, and the peak
# memory of each from /usr/bin/time -v.
#
# usage: bench/job-bench.sh [BUILD_DIR] [MIB]     (defaults: build, 64)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
mib=${2:-64}
corpus_tool=${OVSE_CORPUS_TOOL:-$here/../../shared/bench/make-corpus.py}
[ -f "$corpus_tool" ] || corpus_tool=/work/shared/bench/make-corpus.py

work=$(mktemp -d "${TMPDIR:-/tmp}/ovse-job-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$work/cache" "$work/out"
python3 "$corpus_tool" "$work/corpus" --mb "$mib" >/dev/null
"$build/bin/ovse" build "$work/corpus" -o "$work/package" --command true >/dev/null
pkg="$work/package"

export OVSE_UI=headless TMPDIR="$work/tmp" XDG_CACHE_HOME="$work/cache"
unset DISPLAY
stub_cmd="$pkg /AUTO"
unzip_cmd="unzip -q -o $pkg -d $work/out/u && rm -rf $work/out/u"
bsdtar_cmd="mkdir -p $work/out/b && bsdtar -xf $pkg -C $work/out/b && rm -rf $work/out/b"

# The stub must really run the job: one run with a command that leaves a mark.
"$build/bin/ovse" build "$work/corpus" -o "$work/check" --level 0 --command "touch $work/ran" >/dev/null
"$work/check" /AUTO
[ -e "$work/ran" ] || { echo "the stub did not run its command: nothing to measure" >&2; exit 1; }
rm -f "$work/check"

echo "package: $(stat -c %s "$pkg") bytes from a $mib MiB corpus ($(find "$work/corpus" -type f | wc -l) files)"
for round in 1 2; do
  hyperfine --style basic --warmup 1 --runs 7 --export-json "$work/round$round.json" \
    -n stub "$stub_cmd" -n unzip "$unzip_cmd" -n bsdtar "$bsdtar_cmd" >/dev/null
done

"$here/medians.py" stub,unzip,bsdtar "$work/round1.json" "$work/round2.json"

# Peak resident memory of one run (the largest of the process and the children it waited for).
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
stub_kib=$(peak "$pkg" /AUTO)
unzip_kib=$(peak unzip -q -o "$pkg" -d "$work/out/u"); rm -rf "$work/out/u"
mkdir -p "$work/out/b"
bsdtar_kib=$(peak bsdtar -xf "$pkg" -C "$work/out/b"); rm -rf "$work/out/b"
echo "peak RSS (KiB): stub $stub_kib  unzip $unzip_kib  bsdtar $bsdtar_kib"
