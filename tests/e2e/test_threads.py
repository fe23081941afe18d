"""Extraction on several threads (--threads N, the package's and ovse extract's): the same tree,
modes and times as one thread; on damaged entries the message and status the first failing
entry in archive order gives alone; an end signal mid-extraction with eight members leaves
nothing; the option's values are checked."""
import hashlib
import os
import random
import re
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

from package_fixtures import TempDirCase, make_tree, run_ovse, run_package

DEADLINE = 60.0


def tree_of(root):
    """{relative path: (sha256, mode, mtime)} of every file and folder (a folder's time is when
    it was made, so only its mode counts)."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, root)
            if name in files:
                with open(path, "rb") as f:
                    tree[rel] = (hashlib.sha256(f.read()).hexdigest(), st.st_mode, int(st.st_mtime))
            else:
                tree[rel] = ("folder", st.st_mode, 0)
    return tree


def mixed_tree(root, count=400, seed=7):
    """Files of every size from empty to several MiB, text and noise, in nested folders, some
    executable, with times two seconds apart."""
    rng = random.Random(seed)
    files = {}
    words = [b"alpha", b"bravo", b"charlie", b"delta", b"echo", b"foxtrot"]
    for i in range(count):
        size = rng.choice([0, 1, 100, 5000, 40000, 300000, 2 << 20])
        if i % 3 == 0:
            data = rng.randbytes(size)
        else:
            data = b" ".join(rng.choice(words) for _ in range(size // 6 + 1))[:size]
        files[f"d{i % 9}/s{i % 4}/f{i:04}.dat"] = data
    make_tree(root, files)
    for i, rel in enumerate(sorted(files)):
        path = os.path.join(root, rel)
        if i % 5 == 0:
            os.chmod(path, 0o755)
        os.utime(path, (1700000000 + 2 * i, 1700000000 + 2 * i))


def damage(package, out, names):
    """A copy of `package` with one byte in the middle of each named entry's data changed:
    their CRC-32s fail, and nothing else does."""
    data = bytearray(Path(package).read_bytes())
    with zipfile.ZipFile(package) as zf:
        for name in names:
            entry = zf.getinfo(name)
            name_length, extra_length = struct.unpack_from("<HH", data, entry.header_offset + 26)
            data[entry.header_offset + 30 + name_length + extra_length + entry.compress_size // 2] ^= 0xFF
    Path(out).write_bytes(data)
    os.chmod(out, 0o755)
    return out


class Threads(TempDirCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="ovse-e2e-threads-")
        cls.src = os.path.join(cls.root, "src")
        mixed_tree(cls.src)
        cls.package = os.path.join(cls.root, "mixed.run")
        run_ovse("build", cls.src, "-o", cls.package, "--command", "true", check=True)
        with zipfile.ZipFile(cls.package) as zf:
            # Entries large enough that several members are busy around a damaged one.
            cls.large = [i.filename for i in zf.infolist() if i.file_size >= 300000]

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.root])

    def test_the_tree_is_the_one_of_one_thread(self):
        expected = tree_of(self.src)
        for threads in ("1", "2", "8", None):
            with self.subTest(threads=threads):
                words = ["--threads", threads] if threads else []
                out = self.path(f"stub-{threads}")
                proc = run_package(self.package, "--extract-to", out, *words)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(tree_of(out), expected)
                out = self.path(f"ovse-{threads}")
                run_ovse("extract", self.package, "-d", out, *words, check=True)
                self.assertEqual(tree_of(out), expected)
        for threads in ("1", "8"):
            with self.subTest(check=threads):
                proc = run_package(self.package, "--check", "--threads", threads)
                self.assertEqual(proc.returncode, 0, proc.stderr)

    def test_the_first_failing_entry_in_archive_order_is_told(self):
        cases = {
            "early": [self.large[0]],
            "late": [self.large[-2]],
            "two neighbours": self.large[len(self.large) // 2:len(self.large) // 2 + 2],
        }
        for what, names in cases.items():
            damaged = damage(self.package, self.path(f"damaged-{len(names)}-{names[0].replace('/', '_')}"), names)
            for words in (["--check"], ["--extract-to", "OUT"], ["/AUTO"]):
                alone = None
                for threads in ("1", "8", "8", "8"):
                    with self.subTest(case=what, run=words[0], threads=threads):
                        tmp = tempfile.mkdtemp(dir=self.tmp)
                        args = [w.replace("OUT", os.path.join(tmp, "out")) for w in words]
                        proc = run_package(damaged, *args, "--threads", threads, TMPDIR=tmp)
                        # The temporary folder's name is new each run.
                        told = (proc.returncode, re.sub(r"OVSE\w+\.TMP", "FOLDER", proc.stderr.replace(tmp, "TMP")))
                        self.assertEqual(proc.returncode, 1, proc.stderr)
                        self.assertIn(names[0], proc.stderr, "the first damaged entry is named")
                        if alone is None:
                            alone = told
                        self.assertEqual(told, alone)
                        if words == ["/AUTO"]:
                            self.assertEqual(os.listdir(tmp), [], "the temporary folder is deleted")

    def test_the_option_is_checked(self):
        for word in (["--threads", "0"], ["--threads", "17"], ["--threads", "x4"], ["--threads"],
                     ["--threads="], ["--threads=-1"]):
            with self.subTest(word=word):
                proc = run_package(self.package, "--check", *word)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn("bad option", proc.stderr)
        for word in (["--threads=16"], ["--threads", "3"]):
            with self.subTest(word=word):
                proc = run_package(self.package, "--check", *word)
                self.assertEqual(proc.returncode, 0, proc.stderr)
        proc = run_ovse("extract", self.package, "-d", self.path("x"), "--threads", "17")
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("--threads", proc.stderr)


class EndSignals(TempDirCase):
    """An end signal while eight members write: every member stops, the folder goes, and the
    status is 128 + the signal. The package is 960 MiB of zeros in 1 MiB files (about 1 MB
    packed), long enough to be mid-extraction when the first file appears."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="ovse-e2e-threads-signals-")
        src = os.path.join(cls.root, "src")
        os.makedirs(os.path.join(src, "data"))
        zeros = bytes(1 << 20)
        for i in range(960):
            with open(os.path.join(src, "data", f"f{i:03}.bin"), "wb") as f:
                f.write(zeros)
        cls.package = os.path.join(cls.root, "zeros.run")
        run_ovse("build", src, "-o", cls.package, "--level", "1", "--command", "true", check=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.root])

    def test_a_signal_mid_extraction_leaves_nothing(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                tmp = tempfile.mkdtemp(dir=self.tmp)
                env = dict(os.environ, OVSE_UI="headless", TMPDIR=tmp)
                env.pop("DISPLAY", None)
                proc = subprocess.Popen([self.package, "/AUTO", "--threads", "8"], env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
                self.addCleanup(lambda: proc.poll() is None and proc.kill())
                deadline = time.monotonic() + DEADLINE
                while not any(f.is_file() for f in Path(tmp).rglob("*")):
                    self.assertIsNone(proc.poll(), "the stub ended before the extraction")
                    self.assertLess(time.monotonic(), deadline, "no extraction")
                    time.sleep(0.002)
                proc.send_signal(sig)
                _, err = proc.communicate(timeout=DEADLINE)
                self.assertEqual(proc.returncode, 128 + sig, err)
                self.assertIn(f"Stopped by signal {int(sig)}.", err.decode())
                self.assertEqual(os.listdir(tmp), [], "folder left")


if __name__ == "__main__":
    unittest.main()
