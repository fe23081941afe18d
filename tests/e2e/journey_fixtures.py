"""The packages and checks of the journeys through the dialog that a person takes by keyboard
alone, on X11 (test_keyboard_x11) and on a terminal (test_terminal): "&Setup", the
extraction, the command, "&Done"; Cancel at each stage; About; the abort question.

Each package's command tells the test that it started, waits on a FIFO when the journey
needs it still running (else it ends at once), and tells the test that it ended. Its
standard input, output and error are the stub's, so on a terminal it runs in the terminal.

Not a test module itself (its name does not start with test_)."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from package_fixtures import OVSE

# Deadlines only keep a broken build from hanging the suite; nothing here measures speed.
DEADLINE = 30.0

# $1 the marker file, $2 a FIFO to wait on, or "-".
COMMAND_SH = """\
echo started > "$1.tmp"
mv "$1.tmp" "$1"
[ "$2" = - ] || read answer < "$2" || true
echo ended >> "$1"
"""

# name: (files, command's FIFO, ovse build options)
PACKAGES = {
    "quick": ("small", False, ()),
    "quick-wait": ("small", False, ("--wait",)),
    "held": ("small", True, ()),
    "held-wait": ("small", True, ("--wait",)),
    # Large enough (120 MiB of zeros, a few hundred KiB packed) to be mid-extraction for a
    # while: a key sent right after "&Setup" arrives during the extraction.
    "big": ("big", False, ()),
}


class JourneyCase(unittest.TestCase):
    """Builds the packages once; each test gets a private TMPDIR, marker and FIFO."""

    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="ovse-e2e-journey-"))
        trees = {"small": cls.root / "small", "big": cls.root / "big"}
        for tree in trees.values():
            (tree / "data").mkdir(parents=True)
            (tree / "command.sh").write_text(COMMAND_SH)
        (trees["small"] / "data" / "readme.txt").write_text("read me\n")
        # Long enough that a person (a script's keys) can act during the extraction: zeros
        # decode at hundreds of MiB a second.
        zeros = bytes(1 << 20)
        for i in range(400):
            (trees["big"] / "data" / f"f{i:03}.bin").write_bytes(zeros)
        cls.marker = cls.root / "marker"
        cls.fifo = cls.root / "fifo"
        cls.packages = {}
        for name, (tree, held, options) in PACKAGES.items():
            package = cls.root / f"{name}.run"
            subprocess.run([OVSE, "build", str(trees[tree]), "-o", str(package), "--level", "1",
                            "--intro", "Installs the journey's files. It asks nothing else.",
                            "--about", "A package of the keyboard tests.",
                            "--command",
                            f"sh command.sh {cls.marker} {cls.fifo if held else '-'}", *options],
                           check=True, capture_output=True, timeout=300)
            cls.packages[name] = package

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="tmp-", dir=self.root))
        self.release_command()  # a command left waiting by an earlier case of a table
        for p in (self.marker, self.fifo):
            if p.exists():
                p.unlink()
        os.mkfifo(self.fifo)
        self.addCleanup(self.release_command)

    def release_command(self):
        """Lets a command waiting on the FIFO end (a no-op when none waits)."""
        try:
            fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            return
        os.write(fd, b"go\n")
        os.close(fd)

    def environment(self, **more):
        env = dict(os.environ, TMPDIR=str(self.tmp), XDG_CACHE_HOME=str(self.root / "cache"))
        env.pop("OVSE_UI", None)
        env.update(more)
        return env

    def wait_until(self, what, condition, alive=lambda: True):
        deadline = time.monotonic() + DEADLINE
        while not condition():
            if not alive():
                self.fail(f"the package ended before {what}")
            if time.monotonic() > deadline:
                self.fail(f"no {what}")
            time.sleep(0.02)

    def marker_says(self, word):
        return self.marker.exists() and word in self.marker.read_text().split()

    def folders_left(self):
        return sorted(p.name for p in self.tmp.iterdir())

    def assert_outcome(self, status, expected, kept=False, ran=True):
        """The exit status, whether the command ran, and whether the extracted files stayed
        (a journey that keeps them leaves exactly one folder, with the package's files)."""
        self.assertEqual(status, expected)
        self.assertEqual(self.marker_says("started"), ran, "whether the command ran")
        left = self.folders_left()
        if kept:
            self.assertEqual(len(left), 1, left)
            self.assertTrue((self.tmp / left[0] / "command.sh").is_file())
        else:
            self.assertEqual(left, [], "folder left")
