#!/usr/bin/env python3
"""The job benchmark's corpora beside make-corpus.py's mixed one.

usage: make-case-corpus.py real OUT_DIR [--mb N]
       make-case-corpus.py small OUT_DIR [--files N] [--mb N] [--seed S]
       make-case-corpus.py many OUT_DIR [--files N] [--mb N] [--seed S]

real:  real files of this machine, up to N MB (default 147): every regular file (no links)
       under /usr/share/vim, /usr/lib/python3.11, /usr/share/perl, /usr/share/i18n and
       /usr/lib/git-core, taken in sorted order, each tree in a folder of its own name, until
       the next file would pass the size. The same machine gives the same files.
small: N files (default 10,000) that add up to N MiB (default 32), of text-like content in
       folders of 100, deterministic for a seed: the per-file cost of a job.
many:  the same content as small, N files (default 100,000) of N MiB (default 100) in
       folders of 1,000: a package past the classic archive's 65,535 entries (Zip64).
"""
import argparse
import os
import random
import shutil

REAL_ROOTS = ["/usr/share/vim", "/usr/lib/python3.11", "/usr/share/perl", "/usr/share/i18n",
              "/usr/lib/git-core"]
NAME_LIMIT = 150  # bytes of a relative name: well inside what a package may hold


def real(out, mb):
    limit = int(mb * 1_000_000)
    total = 0
    for root in REAL_ROOTS:
        if not os.path.isdir(root):
            continue
        files = []
        for folder, dirs, names in os.walk(root):
            dirs.sort()
            for n in sorted(names):
                files.append(os.path.join(folder, n))
        for path in files:
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            rel = os.path.join(os.path.basename(root), os.path.relpath(path, root))
            size = os.path.getsize(path)
            if len(rel.encode()) > NAME_LIMIT or not os.access(path, os.R_OK):
                continue
            if total + size > limit:
                return total
            target = os.path.join(out, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(path, target)
            total += size
    return total


def small(out, count, mb, seed, per_folder=100):
    rng = random.Random(seed)
    words = ["".join(rng.choices("etaoinshrdlcumwfgypbvkjxqz", k=rng.randint(2, 9)))
             for _ in range(3000)]
    average = int(mb * 1024 * 1024) // count
    digits = max(5, len(str(count - 1)))
    for i in range(count):
        size = max(1, int(rng.uniform(0.2, 1.8) * average))
        text = []
        n = 0
        while n < size:
            line = " ".join(rng.choices(words, k=rng.randint(6, 14))) + "\n"
            text.append(line)
            n += len(line)
        folder = os.path.join(out, f"d{i // per_folder:03d}")
        if i % per_folder == 0:
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{i:0{digits}d}.txt"), "w") as f:
            f.write("".join(text)[:size])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("kind", choices=["real", "small", "many"])
    ap.add_argument("out")
    ap.add_argument("--mb", type=float)
    ap.add_argument("--files", type=int)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    if a.kind == "real":
        real(a.out, a.mb or 147)
    elif a.kind == "small":
        small(a.out, a.files or 10000, a.mb or 32, a.seed)
    else:
        small(a.out, a.files or 100000, a.mb or 100, a.seed, per_folder=1000)


if __name__ == "__main__":
    main()
