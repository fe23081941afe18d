#!/usr/bin/python3
"""Draws the whole job's time against the package's size, against its file count and against
the thread count, one line per tool and folder kind, from the CSV lines bench/job-bench.sh
appends (OVSE_BENCH_CSV).

Each point is one case of one run: the median of its rounds. Top row: time against the
corpus's bytes and against its files. Lines join a tool's cases of the same family in the
order of the axis: the generated corpora (corpus:MIB, one mix at several sizes) form one
family; every other case (real, small, many) is a family of its own, drawn as points and named
once. A tool measured on several thread counts is drawn there at the counts of --size-threads
(default 1 and all). Bottom row, when the CSV holds a thread sweep: one panel per case and
folder kind, time against the thread count for each swept tool (the stub, ovse, the limit),
the tools measured once (the peers, a stub without --threads) as level lines. Lines of an
older CSV without the threads and cores columns count as measured once. Debian's python3
with python3-matplotlib (scripts/setup).

usage: bench/plot-job.py [-o OUT.png] [--tools stub,bsdtar,unzip,7z,limit] [--size-threads 1,all]
                         [--title TEXT] RESULTS.csv...
"""
import argparse
import csv
import math
import sys

import matplotlib

matplotlib.use("Agg")  # a file, never a window
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FuncFormatter  # noqa: E402

PLAIN = FuncFormatter(lambda v, _: f"{v:g}")  # 3000, not 3 x 10^3

STYLE = {  # tool: (colour, marker)
    "stub": ("tab:blue", "o"),
    "ovse": ("tab:cyan", "P"),
    "bsdtar": ("tab:orange", "s"),
    "unzip": ("tab:green", "^"),
    "7z": ("tab:red", "D"),
    "limit": ("tab:purple", "*"),
}
LINE = {"disk": "-", "tmpfs": ":"}
SWEEP_PANELS_PER_ROW = 3


def family(case):
    return "corpus" if case.startswith("corpus:") else case


def count_of(row):
    """The thread count a line was measured at, or None for a tool measured once."""
    threads = row["threads"]
    if threads == "all":
        return int(row["cores"])
    return int(threads) if threads.isdigit() else None


def read_rows(paths):
    rows = []
    for path in paths:
        with open(path, newline="") as f:
            for row in csv.DictReader(f):
                rows.append({**row, "files": int(row["files"]), "bytes": int(row["bytes"]),
                             "median_ms": float(row["median_ms"]),
                             "threads": row.get("threads") or "", "cores": row.get("cores") or ""})
    return rows


def series_name(row):
    """A tool and, when it was measured at a thread count, that count."""
    n = count_of(row)
    if n is None:
        return row["tool"]
    return f"{row['tool']}, {n} thread{'s' if n > 1 else ''}" + (" (all)" if row["threads"] == "all" else "")


def draw_by_case(axis, rows, key, scale, tools):
    families = sorted({family(r["case"]) for r in rows})
    for tool in tools:
        for where in sorted({r["where"] for r in rows}):
            colour, marker = STYLE.get(tool, ("black", "x"))
            mine = [r for r in rows if r["tool"] == tool and r["where"] == where]
            for name in sorted({series_name(r) for r in mine}):
                legend = f"{name} ({where})"
                single = count_of(next(r for r in mine if series_name(r) == name)) == 1
                for fam in families:
                    points = sorted((r[key] * scale, r["median_ms"]) for r in mine
                                    if series_name(r) == name and family(r["case"]) == fam)
                    if not points:
                        continue
                    axis.plot([p[0] for p in points], [p[1] for p in points],
                              LINE.get(where, "--") if len(points) > 1 else "none",
                              color=colour, marker=marker, label=legend,
                              markerfacecolor="none" if single else colour)
                    legend = None  # one legend entry per series and folder kind
    for fam in families:  # the name of a case that is no corpus size, over its highest point
        if fam == "corpus":
            continue
        top = max((r for r in rows if family(r["case"]) == fam), key=lambda r: r["median_ms"])
        axis.annotate(fam, (top[key] * scale, top["median_ms"]), textcoords="offset points",
                      xytext=(0, 8), ha="center", fontsize="small")


def draw_sweep(axis, rows, tools):
    """Time against the thread count of one case and folder kind."""
    counts = sorted({count_of(r) for r in rows if count_of(r) is not None})
    for tool in tools:
        colour, marker = STYLE.get(tool, ("black", "x"))
        points = sorted((count_of(r), r["median_ms"]) for r in rows
                        if r["tool"] == tool and count_of(r) is not None)
        if points:
            axis.plot([p[0] for p in points], [p[1] for p in points], "-", color=colour,
                      marker=marker, label=tool)
        for r in rows:
            if r["tool"] == tool and count_of(r) is None:
                axis.axhline(r["median_ms"], color=colour, linestyle="--", linewidth=1,
                             label=tool + (" (no --threads)" if r["threads"] == "default" else ""))
    axis.set_xscale("log", base=2)
    axis.set_xticks(counts, [str(n) for n in counts])
    axis.set_yscale("log")
    axis.yaxis.set_major_formatter(PLAIN)
    axis.yaxis.set_minor_formatter(PLAIN)
    axis.tick_params(axis="y", which="minor", labelsize="x-small")
    axis.set_xlabel("threads")
    axis.set_ylabel("median time (ms)")
    axis.grid(True, which="both", alpha=0.3)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("csv", nargs="+")
    parser.add_argument("-o", "--output", default="job-bench.png")
    parser.add_argument("--tools", default="stub,bsdtar,unzip,7z,limit")
    parser.add_argument("--size-threads", default="1,all",
                        help="the thread counts of a swept tool drawn against size and files")
    parser.add_argument("--title", default="The whole job: extract, run, delete")
    args = parser.parse_args()
    tools = args.tools.split(",")
    rows = [r for r in read_rows(args.csv) if r["tool"] in tools]
    if not rows:
        sys.exit("plot-job: no lines of the chosen tools in " + ", ".join(args.csv))
    shown = args.size_threads.split(",")
    by_case = [r for r in rows if count_of(r) is None or r["threads"] in shown]
    sweeps = sorted({(r["case"], r["where"]) for r in rows if count_of(r) is not None},
                    key=lambda cw: (family(cw[0]), min(r["bytes"] for r in rows if r["case"] == cw[0]), cw[1]))

    sweep_rows = math.ceil(len(sweeps) / SWEEP_PANELS_PER_ROW)
    fig = plt.figure(figsize=(13, 5 + 4 * sweep_rows))
    grid = fig.add_gridspec(1 + sweep_rows, 2 * SWEEP_PANELS_PER_ROW, height_ratios=[5] + [4] * sweep_rows)
    half = SWEEP_PANELS_PER_ROW
    by_size = fig.add_subplot(grid[0, :half])
    by_count = fig.add_subplot(grid[0, half:])
    for axis, key, label in ((by_size, "bytes", "corpus size (MiB)"), (by_count, "files", "files")):
        draw_by_case(axis, by_case, key, 1 / 2**20 if key == "bytes" else 1, tools)
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.yaxis.set_major_formatter(PLAIN)
        axis.set_xlabel(label)
        axis.set_ylabel("median time (ms)")
        axis.grid(True, which="both", alpha=0.3)
    by_size.set_title("against package size")
    by_count.set_title("against file count")
    by_count.legend(fontsize="x-small", loc="upper left", bbox_to_anchor=(1.01, 1.0))
    for i, (case, where) in enumerate(sweeps):
        axis = fig.add_subplot(grid[1 + i // SWEEP_PANELS_PER_ROW,
                                    2 * (i % SWEEP_PANELS_PER_ROW):2 * (i % SWEEP_PANELS_PER_ROW) + 2])
        draw_sweep(axis, [r for r in rows if r["case"] == case and r["where"] == where], tools)
        axis.set_title(f"against threads: {case}, {where}", fontsize="medium")
        if i == 0:
            axis.legend(fontsize="x-small", loc="upper right")
    fig.suptitle(args.title)
    fig.tight_layout(rect=(0, 0, 1, 0.98))
    fig.savefig(args.output, dpi=100)
    print(f"plot-job: {len(rows)} points, {len(sweeps)} thread sweeps into {args.output}")


if __name__ == "__main__":
    main()
