#!/usr/bin/env bash
# The whole job against its peers: the package run headless with /AUTO and a command that
# does nothing (extract into a fresh temporary folder, run, wait, delete), `ovse extract` +
# `rm -rf`, `unzip -q -d` + `rm -rf`, `bsdtar -xf` + `rm -rf` and `7z x` + `rm -rf`, all of
# the same package. Interleaved rounds of hyperfine (the order rotated each round), medians
# over all rounds, every ratio to bsdtar, and the peak memory of one run of each
# (/usr/bin/time -v).
#
# usage: bench/job-bench.sh [BUILD_DIR] [CASE] [WHERE] [ROUNDS] [RUNS]
#   CASE   corpus:MIB (make-corpus.py, default corpus:64), real (147 MB of this machine's
#          files), small (10,000 files, 32 MiB), from bench/make-case-corpus.py
#   WHERE  disk (default: a folder beside the package, under $TMPDIR or /tmp) or tmpfs
#          (/dev/shm): where every tool extracts to
#   ROUNDS, RUNS  hyperfine rounds (default 3) of RUNS runs each (default 5)
# OVSE_BENCH_KEEP=DIR keeps corpora and packages in DIR for the next call.
# OVSE_BENCH_CSV=FILE appends one line per tool to FILE (a header first when it is new):
#   case,where,fs,files,bytes,package_bytes,tool,median_ms,runs,peak_kib
# which bench/plot-job.py draws.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
case_name=${2:-corpus:64}
where=${3:-disk}
rounds=${4:-3}
runs=${5:-5}
corpus_tool=${OVSE_CORPUS_TOOL:-$here/../../shared/bench/make-corpus.py}
[ -f "$corpus_tool" ] || corpus_tool=/work/shared/bench/make-corpus.py

work=$(mktemp -d "${TMPDIR:-/tmp}/ovse-job-bench-XXXXXX")
keep=${OVSE_BENCH_KEEP:-$work/keep}
case $where in
  disk) place=$work/place ;;
  tmpfs) place=$(mktemp -d /dev/shm/ovse-job-bench-XXXXXX) ;;
  *) echo "WHERE is disk or tmpfs" >&2; exit 2 ;;
esac
trap 'rm -rf "$work" "$place"' EXIT
mkdir -p "$keep" "$place/tmp" "$work/cache"

corpus=$keep/corpus-${case_name/:/-}
if [ ! -d "$corpus" ]; then
  case $case_name in
    corpus:*) python3 "$corpus_tool" "$corpus" --mb "${case_name#corpus:}" >/dev/null ;;
    real) "$here/make-case-corpus.py" real "$corpus" ;;
    small) "$here/make-case-corpus.py" small "$corpus" ;;
    *) echo "unknown case $case_name" >&2; exit 2 ;;
  esac
fi
pkg=$keep/package-${case_name/:/-}
# A package of this build's stub (ovse carries it): rebuilt whenever ovse is newer.
if [ ! -f "$pkg" ] || [ "$build/bin/ovse" -nt "$pkg" ]; then
  "$build/bin/ovse" build "$corpus" -o "$pkg" --command true >/dev/null
fi

export OVSE_UI=headless TMPDIR="$place/tmp" XDG_CACHE_HOME="$work/cache"
unset DISPLAY
out=$place/out
names=(stub ovse unzip bsdtar 7z)
cmds=("$pkg /AUTO"
      "$build/bin/ovse extract $pkg -d $out/o && rm -rf $out/o"
      "unzip -q -o $pkg -d $out/u && rm -rf $out/u"
      "mkdir -p $out/b && bsdtar -xf $pkg -C $out/b && rm -rf $out/b"
      "7z x -y -bso0 -bsp0 -o$out/z $pkg && rm -rf $out/z")

# The stub must really run the job: one run with a command that leaves a mark, and every
# tool must give the corpus back.
"$build/bin/ovse" build "$corpus" -o "$work/check" --level 0 --command "touch $work/ran" >/dev/null
"$work/check" /AUTO
[ -e "$work/ran" ] || { echo "the stub did not run its command: nothing to measure" >&2; exit 1; }
rm -f "$work/check"
for tool in o u b z; do
  mkdir -p "$out/$tool"
  case $tool in
    o) "$build/bin/ovse" extract "$pkg" -d "$out/o" ;;
    u) unzip -q -o "$pkg" -d "$out/u" ;;
    b) bsdtar -xf "$pkg" -C "$out/b" ;;
    z) 7z x -y -bso0 -bsp0 -o"$out/z" "$pkg" ;;
  esac
  diff -r "$corpus" "$out/$tool" >/dev/null || { echo "a different tree from $tool" >&2; exit 1; }
  rm -rf "${out:?}/$tool"
done

fs=$(df -T "$place" | awk 'NR == 2 {print $2}')
package_bytes=$(stat -c %s "$pkg")
file_count=$(find "$corpus" -type f | wc -l)
corpus_bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
echo "case $case_name in $where ($fs): package $package_bytes bytes, $file_count files," \
  "$corpus_bytes bytes; $rounds rounds of $runs runs"
files=()
for ((r = 0; r < rounds; r++)); do
  args=()
  for ((i = 0; i < ${#names[@]}; i++)); do
    k=$(((i + r) % ${#names[@]}))
    args+=(-n "${names[k]}" "${cmds[k]}")
  done
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/round$r.json" "${args[@]}" >/dev/null
  files+=("$work/round$r.json")
done
"$here/medians.py" --base bsdtar "$(IFS=,; echo "${names[*]}")" "${files[@]}"

# Peak resident memory of one run (the largest of the process and the children it waited for).
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
stub_kib=$(peak "$pkg" /AUTO)
ovse_kib=$(peak "$build/bin/ovse" extract "$pkg" -d "$out/o"); rm -rf "$out/o"
unzip_kib=$(peak unzip -q -o "$pkg" -d "$out/u"); rm -rf "$out/u"
mkdir -p "$out/b"
bsdtar_kib=$(peak bsdtar -xf "$pkg" -C "$out/b"); rm -rf "$out/b"
z_kib=$(peak 7z x -y -bso0 -bsp0 -o"$out/z" "$pkg"); rm -rf "$out/z"
echo "peak RSS (KiB): stub $stub_kib  ovse $ovse_kib  unzip $unzip_kib  bsdtar $bsdtar_kib  7z $z_kib"

if [ -n "${OVSE_BENCH_CSV:-}" ]; then
  [ -s "$OVSE_BENCH_CSV" ] ||
    echo "case,where,fs,files,bytes,package_bytes,tool,median_ms,runs,peak_kib" > "$OVSE_BENCH_CSV"
  declare -A peak_of=([stub]=$stub_kib [ovse]=$ovse_kib [unzip]=$unzip_kib [bsdtar]=$bsdtar_kib [7z]=$z_kib)
  "$here/medians.py" --csv "$(IFS=,; echo "${names[*]}")" "${files[@]}" |
    while IFS=, read -r tool median count; do
      echo "$case_name,$where,$fs,$file_count,$corpus_bytes,$package_bytes,$tool,$median,$count,${peak_of[$tool]}"
    done >> "$OVSE_BENCH_CSV"
fi
