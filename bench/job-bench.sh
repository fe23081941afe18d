#!/usr/bin/env bash
# The whole job against its peers: the package run headless with /AUTO and a command that
# does nothing (extract into a fresh temporary folder, run, wait, delete), `ovse extract` +
# `rm -rf`, `unzip -q -d` + `rm -rf`, `bsdtar -xf` + `rm -rf`, `7z x` + `rm -rf` and the
# limit, `libdeflate_extract` (bench/libdeflate_extract.cpp: libdeflate on N threads) +
# `rm -rf`, all of the same package. Interleaved rounds of hyperfine (the order rotated each
# round), medians over all rounds, every ratio to bsdtar and to the limit of the same thread
# count, the peak memory of one run of each (/usr/bin/time -v), and what each step took.
#
# usage: bench/job-bench.sh [BUILD_DIR] [CASE] [WHERE] [ROUNDS] [RUNS]
#   CASE   corpus:MIB (make-corpus.py, default corpus:64; corpus:2048 is the 2 GiB case), real
#          (147 MB of this machine's files), small (10,000 files, 32 MiB), many (100,000 files,
#          100 MiB, in folders of 1,000: a Zip64 package), from bench/make-case-corpus.py
#   WHERE  disk (default: a folder beside the package, under $TMPDIR or /tmp) or tmpfs
#          (/dev/shm): where every tool extracts to
#   ROUNDS, RUNS  hyperfine rounds (default 3) of RUNS runs each (default 5)
# OVSE_BENCH_TOOLS="stub ovse unzip bsdtar 7z limit" (the default) chooses the tools.
# OVSE_BENCH_THREADS="1 2 4 8 all" sweeps the thread count: each tool of OVSE_BENCH_SWEEP
#   (default "stub ovse limit") runs once per N, the stub as `PKG --threads N /AUTO`, ovse as
#   `ovse extract PKG -d DIR --threads N`, the limit on N threads; "all" runs the stub and ovse
#   without the option (their default: the processors the process may use, at most 16) and the
#   limit on that many (nproc, at most 16). Without a sweep every tool runs once at its default.
#   A stub or ovse that refuses --threads ends the run before any timing.
# OVSE_BENCH_KEEP=DIR keeps corpora and packages in DIR for the next call.
# OVSE_BENCH_CSV=FILE appends one line per tool and thread count to FILE (a header first when
#   it is new):
#   case,where,fs,files,bytes,package_bytes,tool,median_ms,runs,peak_kib,threads,cores
#   threads: N, "all", "default" (the stub or ovse without the option) or empty (a peer);
#   cores: what "all" means here. bench/plot-job.py draws it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
case_name=${2:-corpus:64}
where=${3:-disk}
rounds=${4:-3}
runs=${5:-5}
corpus_tool=${OVSE_CORPUS_TOOL:-$here/../../shared/bench/make-corpus.py}
[ -f "$corpus_tool" ] || corpus_tool=/work/shared/bench/make-corpus.py
read -ra tools <<< "${OVSE_BENCH_TOOLS:-stub ovse unzip bsdtar 7z limit}"
read -ra sweep_counts <<< "${OVSE_BENCH_THREADS:-}"
read -ra swept <<< "${OVSE_BENCH_SWEEP:-stub ovse limit}"
cores=$(nproc)
((cores > 16)) && cores=16
for n in "${sweep_counts[@]}"; do
  [[ $n == all || ($n =~ ^[0-9]+$ && $n -ge 1 && $n -le 256) ]] ||
    { echo "OVSE_BENCH_THREADS holds counts from 1 to 256 and \"all\", not \"$n\"" >&2; exit 2; }
done
limit_bin=$build/bin/libdeflate_extract
[ -x "$limit_bin" ] || limit_bin=$here/../build/bin/libdeflate_extract
if [[ " ${tools[*]} " == *" limit "* && ! -x $limit_bin ]]; then
  echo "no libdeflate_extract in $build/bin or build/bin: build bench/ or leave limit out of OVSE_BENCH_TOOLS" >&2
  exit 2
fi

started=$(date +%s.%N)
elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}'; }
work=$(mktemp -d "${TMPDIR:-/tmp}/ovse-job-bench-XXXXXX")
keep=${OVSE_BENCH_KEEP:-$work/keep}
case $where in
  disk) place=$work/place ;;
  tmpfs) place=$(mktemp -d /dev/shm/ovse-job-bench-XXXXXX) ;;
  *) echo "WHERE is disk or tmpfs" >&2; exit 2 ;;
esac
trap 'rm -rf "$work" "$place"' EXIT
mkdir -p "$keep" "$place/tmp" "$work/cache"

step=$(date +%s.%N)
corpus=$keep/corpus-${case_name/:/-}
if [ ! -d "$corpus" ]; then
  case $case_name in
    corpus:*) python3 "$corpus_tool" "$corpus.new" --mb "${case_name#corpus:}" >/dev/null ;;
    real | small | many) "$here/make-case-corpus.py" "$case_name" "$corpus.new" ;;
    *) echo "unknown case $case_name" >&2; exit 2 ;;
  esac
  mv "$corpus.new" "$corpus"  # a corpus cut short by an interrupt is never taken for whole
  echo "corpus made in $(elapsed "$step") s"
fi
step=$(date +%s.%N)
pkg=$keep/package-${case_name/:/-}
# A package of this build's stub (ovse carries it): rebuilt whenever ovse is newer.
if [ ! -f "$pkg" ] || [ "$build/bin/ovse" -nt "$pkg" ]; then
  "$build/bin/ovse" build "$corpus" -o "$pkg.new" --command true >/dev/null
  mv "$pkg.new" "$pkg"
  echo "package built in $(elapsed "$step") s"
fi

export OVSE_UI=headless TMPDIR="$place/tmp" XDG_CACHE_HOME="$work/cache"
unset DISPLAY
out=$place/out
mkdir -p "$out"

# Every measured command: its name, the words to run (no shell: its peak memory is its own),
# what must be made before and removed after, and its thread count for the CSV.
names=() runs_of=() preps=() cleans=() threads_of=()
add() { names+=("$1"); threads_of+=("$2"); preps+=("$3"); runs_of+=("$4"); cleans+=("$5"); }
# The option and the folder of a tool at N threads ("all" and "default": no option).
option() { [[ $1 == all || $1 == default ]] || echo "--threads $1"; }
for tool in "${tools[@]}"; do
  counts=(default)
  if ((${#sweep_counts[@]})) && [[ " ${swept[*]} " == *" $tool "* ]]; then counts=("${sweep_counts[@]}"); fi
  for n in "${counts[@]}"; do
    name=$tool
    [ "$n" = default ] || name=$tool@$n
    case $tool in
      stub) add "$name" "$n" "" "$pkg $(option "$n") /AUTO" "" ;;
      ovse) add "$name" "$n" "" "$build/bin/ovse extract $pkg -d $out/$name $(option "$n")" "rm -rf $out/$name" ;;
      limit)
        [ "$n" = default ] && n=all name=limit
        add "$name" "$n" "" "$limit_bin $pkg $out/$name $([ "$n" = all ] && echo "$cores" || echo "$n")" "rm -rf $out/$name" ;;
      unzip) add unzip "" "" "unzip -q -o $pkg -d $out/u" "rm -rf $out/u" ;;
      bsdtar) add bsdtar "" "mkdir -p $out/b" "bsdtar -xf $pkg -C $out/b" "rm -rf $out/b" ;;
      7z) add 7z "" "" "7z x -y -bso0 -bsp0 -o$out/z $pkg" "rm -rf $out/z" ;;
      *) echo "unknown tool $tool (stub ovse unzip bsdtar 7z limit)" >&2; exit 2 ;;
    esac
  done
done
timed=()
for ((i = 0; i < ${#names[@]}; i++)); do
  timed+=("${preps[i]:+${preps[i]} && }${runs_of[i]}${cleans[i]:+ && ${cleans[i]}}")
done

# Before any timing: the stub must really run the job (a package whose command leaves a mark,
# with each variant's options; level 1, since a 2 GiB corpus stored whole would pass the
# largest package the extractor reads), and every other tool must give the corpus back. A stub or
# ovse without --threads says so here.
step=$(date +%s.%N)
refused() {
  echo "$1 refuses --threads (this build extracts on one thread only); it said:" >&2
  head -3 "$work/said" >&2
  echo "leave the sweep out (OVSE_BENCH_THREADS) or measure the limit alone (OVSE_BENCH_SWEEP=limit)" >&2
  exit 1
}
for ((i = 0; i < ${#names[@]}; i++)); do
  read -ra words <<< "${runs_of[i]}"
  case ${names[i]} in
    stub*)
      [ -f "$work/check" ] ||
        "$build/bin/ovse" build "$corpus" -o "$work/check" --level 1 --command "touch $work/ran" >/dev/null
      rm -f "$work/ran"
      words[0]=$work/check
      if ! "${words[@]}" >"$work/said" 2>&1; then
        [[ ${runs_of[i]} == *--threads* ]] && grep -q -- --threads "$work/said" && refused "the stub"
        echo "${names[i]} failed:" >&2; head -5 "$work/said" >&2; exit 1
      fi
      [ -e "$work/ran" ] || { echo "${names[i]} did not run its command: nothing to measure" >&2; exit 1; }
      continue ;;
  esac
  [ -z "${preps[i]}" ] || eval "${preps[i]}"
  if ! "${words[@]}" >"$work/said" 2>&1; then
    [[ ${names[i]} == ovse@* ]] && grep -q -- --threads "$work/said" && refused "ovse extract"
    echo "${names[i]} failed:" >&2; head -5 "$work/said" >&2; exit 1
  fi
  case ${names[i]} in ovse*) dest=${words[4]} ;; limit*) dest=${words[2]} ;; unzip) dest=$out/u ;; bsdtar) dest=$out/b ;; 7z) dest=$out/z ;; esac
  diff -r "$corpus" "$dest" >/dev/null || { echo "a different tree from ${names[i]}" >&2; exit 1; }
  eval "${cleans[i]}"
done
rm -f "$work/check"
checks_took=$(elapsed "$step")

fs=$(df -T "$place" | awk 'NR == 2 {print $2}')
package_bytes=$(stat -c %s "$pkg")
file_count=$(find "$corpus" -type f | wc -l)
corpus_bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{s += $1} END {printf "%.0f\n", s}')
echo "case $case_name in $where ($fs): package $package_bytes bytes, $file_count files," \
  "$corpus_bytes bytes; $rounds rounds of $runs runs; \"all\" is $cores threads"
step=$(date +%s.%N)
files=()
for ((r = 0; r < rounds; r++)); do
  args=()
  for ((i = 0; i < ${#names[@]}; i++)); do
    k=$(((i + r) % ${#names[@]}))
    args+=(-n "${names[k]}" "${timed[k]}")
  done
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/round$r.json" "${args[@]}" >/dev/null
  files+=("$work/round$r.json")
done
timing_took=$(elapsed "$step")
base=()
[[ " ${names[*]} " == *" bsdtar "* ]] && base=(--base bsdtar)
"$here/medians.py" "${base[@]}" "$(IFS=,; echo "${names[*]}")" "${files[@]}"

# Peak resident memory of one run (the largest of the process and the children it waited for).
step=$(date +%s.%N)
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
declare -A peak_of
line="peak RSS (KiB):"
for ((i = 0; i < ${#names[@]}; i++)); do
  read -ra words <<< "${runs_of[i]}"
  [ -z "${preps[i]}" ] || eval "${preps[i]}"
  peak_of[${names[i]}]=$(peak "${words[@]}")
  [ -z "${cleans[i]}" ] || eval "${cleans[i]}"
  line+="  ${names[i]} ${peak_of[${names[i]}]}"
done
echo "$line"
echo "took $(elapsed "$started") s: checks $checks_took s, timing $timing_took s, peaks $(elapsed "$step") s"

if [ -n "${OVSE_BENCH_CSV:-}" ]; then
  header=case,where,fs,files,bytes,package_bytes,tool,median_ms,runs,peak_kib,threads,cores
  [ -s "$OVSE_BENCH_CSV" ] || echo "$header" > "$OVSE_BENCH_CSV"
  [ "$(head -1 "$OVSE_BENCH_CSV")" = "$header" ] ||
    { echo "$OVSE_BENCH_CSV has other columns than $header: name a new file" >&2; exit 1; }
  declare -A threads_by
  for ((i = 0; i < ${#names[@]}; i++)); do threads_by[${names[i]}]=${threads_of[i]}; done
  "$here/medians.py" --csv "$(IFS=,; echo "${names[*]}")" "${files[@]}" |
    while IFS=, read -r name median count; do
      echo "$case_name,$where,$fs,$file_count,$corpus_bytes,$package_bytes,${name%@*},$median,$count,${peak_of[$name]},${threads_by[$name]},$cores"
    done >> "$OVSE_BENCH_CSV"
fi
