#!/usr/bin/env bash
# Every case of bench/README.md's whole-job tables in one go, each with the thread-count sweep
# (the stub, ovse extract and the limit on 1, 2, 4, 8 and all threads, the peers once), one
# case after the other so that they never share the machine; then the plot.
#
# usage: bench/job-sweep.sh [BUILD_DIR] [OUT_DIR]
#   BUILD_DIR  a folder with bin/ovse (the stub it carries) and bin/libdeflate_extract
#              (default: build/)
#   OUT_DIR    where the results go (default: job-sweep-DATE under $TMPDIR or /tmp):
#              job-bench.csv, one CASE-WHERE.txt per case (job-bench.sh's report), job-bench.png
# Corpora and packages are kept in $OVSE_BENCH_KEEP (default OUT_DIR/keep) for the next call;
# OVSE_BENCH_THREADS and OVSE_BENCH_SWEEP change the sweep, OVSE_SWEEP_CASES the cases
# ("CASE:WHERE:ROUNDS:RUNS ...", corpus sizes as corpus-MIB).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
out=${2:-${TMPDIR:-/tmp}/job-sweep-$(date +%Y%m%d-%H%M%S)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
export OVSE_BENCH_KEEP=${OVSE_BENCH_KEEP:-$out/keep}
export OVSE_BENCH_CSV=$out/job-bench.csv
export OVSE_BENCH_THREADS=${OVSE_BENCH_THREADS:-1 2 4 8 all}
export OVSE_BENCH_SWEEP=${OVSE_BENCH_SWEEP:-stub ovse limit}
read -ra cases <<< "${OVSE_SWEEP_CASES:-corpus-64:disk:3:5 corpus-64:tmpfs:3:5 small:disk:3:5 small:tmpfs:3:5
  real:disk:3:5 real:tmpfs:3:5 corpus-512:disk:3:2 many:disk:3:2 corpus-2048:disk:3:2}"
for spec in "${cases[@]}"; do
  IFS=: read -r name where rounds runs <<< "$spec"
  echo "=== ${name/-/:} $where, $rounds rounds of $runs runs, from $(date -u +%H:%M:%S)"
  "$here/job-bench.sh" "$build" "${name/-/:}" "$where" "$rounds" "$runs" 2>&1 |
    grep -v -e 'Statistical outliers' -e '^ *$' | tee "$out/$name-$where.txt"
done
/usr/bin/python3 "$here/plot-job.py" -o "$out/job-bench.png" --tools stub,ovse,bsdtar,unzip,7z,limit "$OVSE_BENCH_CSV"
echo "results in $out"
