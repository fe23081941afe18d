#!/usr/bin/env python3
"""Medians of hyperfine's --export-json results, commands of the same name pooled over every
file and round, and the ratio of the first name to each of the others; with --base NAME, the
ratio of every name to that one instead. Then the ratio of every other name to the limit of
its thread count, where there is one: TOOL@N to limit@N, a plain TOOL to limit.

With --csv, one line per name instead, for a machine: NAME,MEDIAN_MS,RUNS.

usage: bench/medians.py [--base NAME | --csv] NAME[,NAME...] TIMES.json [TIMES.json ...]"""
import json
import statistics
import sys

args = sys.argv[1:]
base = None
csv = args[:1] == ["--csv"]
if csv:
    args = args[1:]
if args[:1] == ["--base"]:
    base, args = args[1], args[2:]
names = args[0].split(",")
runs = {}
for path in args[1:]:
    for r in json.load(open(path))["results"]:
        runs.setdefault(r["command"], []).extend(r["times"])
med = {k: statistics.median(v) for k, v in runs.items()}
if csv:
    for k in names:
        print(f"{k},{med[k]*1000:.1f},{len(runs[k])}")
    sys.exit(0)
for k in names:
    print(f"{k:10s} median {med[k]*1000:9.1f} ms over {len(runs[k])} runs")
if base:
    for k in names:
        if k != base:
            print(f"ratio {k}/{base} {med[k]/med[base]:.3f}")
else:
    for k in names[1:]:
        print(f"ratio {names[0]}/{k} {med[names[0]]/med[k]:.3f}")
for k in names:
    tool, at, n = k.partition("@")
    limit = "limit" + at + n
    if tool != "limit" and limit in med:
        print(f"ratio {k}/{limit} {med[k]/med[limit]:.3f}")
