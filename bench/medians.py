#!/usr/bin/env python3
"""Medians of hyperfine's --export-json results, commands of the same name pooled over every
file and round, and the ratio of the first name to each of the others.

usage: bench/medians.py NAME[,NAME...] TIMES.json [TIMES.json ...]"""
import json
import statistics
import sys

names = sys.argv[1].split(",")
runs = {}
for path in sys.argv[2:]:
    for r in json.load(open(path))["results"]:
        runs.setdefault(r["command"], []).extend(r["times"])
med = {k: statistics.median(v) for k, v in runs.items()}
for k in names:
    print(f"{k:7s} median {med[k]*1000:9.1f} ms over {len(runs[k])} runs")
for k in names[1:]:
    print(f"ratio {names[0]}/{k} {med[names[0]]/med[k]:.3f}")
