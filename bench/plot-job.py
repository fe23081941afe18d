#!/usr/bin/python3
"""Draws the whole job's time against the package's size and against its file count, one line
per tool and folder kind, from the CSV lines bench/job-bench.sh appends (OVSE_BENCH_CSV).

Each point is one case of one run: the median of its rounds. Lines join a tool's cases of the
same family in the order of the axis: the generated corpora (corpus:MIB, one mix at several
sizes) form one family; every other case (real, small) is a family of its own, drawn as
points and named once. Two panels: time against the corpus's bytes, and time against its
files. Debian's python3 with python3-matplotlib (scripts/setup).

usage: bench/plot-job.py [-o OUT.png] [--tools stub,bsdtar,unzip,7z] [--title TEXT] RESULTS.csv...
"""
import argparse
import csv
import sys

import matplotlib

matplotlib.use("Agg")  # a file, never a window
import matplotlib.pyplot as plt  # noqa: E402

STYLE = {  # tool: (colour, marker)
    "stub": ("tab:blue", "o"),
    "ovse": ("tab:cyan", "P"),
    "bsdtar": ("tab:orange", "s"),
    "unzip": ("tab:green", "^"),
    "7z": ("tab:red", "D"),
}
LINE = {"disk": "-", "tmpfs": ":"}


def family(case):
    return "corpus" if case.startswith("corpus:") else case


def read_rows(paths):
    rows = []
    for path in paths:
        with open(path, newline="") as f:
            for row in csv.DictReader(f):
                rows.append({**row, "files": int(row["files"]), "bytes": int(row["bytes"]),
                             "median_ms": float(row["median_ms"])})
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("csv", nargs="+")
    parser.add_argument("-o", "--output", default="job-bench.png")
    parser.add_argument("--tools", default="stub,bsdtar,unzip,7z")
    parser.add_argument("--title", default="The whole job: extract, run, delete")
    args = parser.parse_args()
    tools = args.tools.split(",")
    rows = [r for r in read_rows(args.csv) if r["tool"] in tools]
    if not rows:
        sys.exit("plot-job: no lines of the chosen tools in " + ", ".join(args.csv))

    fig, (by_size, by_count) = plt.subplots(1, 2, figsize=(11, 4.5))
    for axis, key, label in ((by_size, "bytes", "corpus size (MiB)"), (by_count, "files", "files")):
        scale = 1 / 2**20 if key == "bytes" else 1
        families = sorted({family(r["case"]) for r in rows})
        for tool in tools:
            for where in sorted({r["where"] for r in rows}):
                colour, marker = STYLE.get(tool, ("black", "x"))
                legend = f"{tool} ({where})"
                for fam in families:
                    points = sorted((r[key] * scale, r["median_ms"]) for r in rows
                                    if r["tool"] == tool and r["where"] == where and family(r["case"]) == fam)
                    if not points:
                        continue
                    axis.plot([p[0] for p in points], [p[1] for p in points],
                              LINE.get(where, "--") if len(points) > 1 else "none",
                              color=colour, marker=marker, label=legend)
                    legend = None  # one legend entry per tool and folder kind
        for fam in families:  # the name of a case that is no corpus size, over its highest point
            if fam == "corpus":
                continue
            top = max((r for r in rows if family(r["case"]) == fam), key=lambda r: r["median_ms"])
            axis.annotate(fam, (top[key] * scale, top["median_ms"]), textcoords="offset points",
                          xytext=(0, 8), ha="center", fontsize="small")
        axis.set_xscale("log")
        axis.set_yscale("log")
        axis.set_xlabel(label)
        axis.set_ylabel("median time (ms)")
        axis.grid(True, which="both", alpha=0.3)
    by_size.set_title("against package size")
    by_count.set_title("against file count")
    by_count.legend(fontsize="small", loc="upper left")
    fig.suptitle(args.title)
    fig.tight_layout()
    fig.savefig(args.output, dpi=100)
    print(f"plot-job: {len(rows)} points into {args.output}")


if __name__ == "__main__":
    main()
