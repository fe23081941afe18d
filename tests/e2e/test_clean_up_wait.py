"""The clean-up and the programs that the command left running: one that still uses the
temporary folder (its current folder inside it, or a file of it mapped) holds the deletion until
it ends, with the status line saying so; one that does not use the folder holds nothing; an end
request (SIGTERM) during the wait still deletes the folder. Each package runs with /AUTO on a
bare pseudo-terminal with TERM=dumb, where every status is a line of its own."""
import fcntl
import os
import pty
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import time
import unittest
from pathlib import Path

from package_fixtures import OVSE

WAITING = b"Waiting for programs that still use the temporary files to end"

# Each command starts a background program that notes its process id in `pid`, keeps what the
# case names for a while, writes `done` once it has ended its wait, and leaves; the command
# itself exits at once.
HOLDERS = {
    "current folder": "sh -c 'echo $$ > {pid}; cd sub && sleep {seconds}; echo x > {done}' "
                      ">/dev/null 2>&1 </dev/null &\nexit 0\n",
    "mapped file": "python3 -c '\n"
                   "import mmap, os, sys, time\n"
                   "f = open(\"sub/x.bin\", \"rb\")\n"
                   "m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)\n"
                   "f.close()\n"
                   "os.chdir(\"/\")\n"
                   "open(\"{pid}\", \"w\").write(str(os.getpid()))\n"
                   "time.sleep({seconds})\n"
                   "open(\"{done}\", \"w\").write(\"x\")\n"
                   "' >/dev/null 2>&1 </dev/null &\nexit 0\n",
    "outside": "sh -c 'echo $$ > {pid}; cd / && sleep {seconds}; echo x > {done}' "
               ">/dev/null 2>&1 </dev/null &\nexit 0\n",
}


class CleanUpWaitsForPrograms(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="ovse-e2e-holders-"))
        self.tmp = self.work / "tmp"
        self.tmp.mkdir()
        self.pid_file = self.work / "pid"
        self.done_file = self.work / "done"
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.addCleanup(self.end_holder)

    def end_holder(self):
        """Ends the background program's process group (the command's), by its id."""
        try:
            os.killpg(os.getpgid(int(self.pid_file.read_text())), signal.SIGKILL)
        except (OSError, ValueError):
            pass

    def package(self, case, seconds):
        src = self.work / "src"
        (src / "sub").mkdir(parents=True)
        (src / "sub" / "x.bin").write_bytes(b"held\n" * 1000)
        (src / "go.sh").write_text(HOLDERS[case].format(pid=self.pid_file, done=self.done_file,
                                                        seconds=seconds))
        pkg = self.work / "pkg.run"
        subprocess.run([str(OVSE), "build", str(src), "-o", str(pkg), "--command", "sh go.sh"],
                       check=True, capture_output=True)
        return pkg

    def start(self, pkg):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)

        def session():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        env = dict(os.environ, TERM="dumb", TMPDIR=str(self.tmp))
        for name in ("DISPLAY", "OVSE_UI"):
            env.pop(name, None)
        proc = subprocess.Popen([str(pkg), "/AUTO"], stdin=slave, stdout=subprocess.DEVNULL,
                                stderr=slave, preexec_fn=session, env=env)
        os.close(slave)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc, master

    def read(self, master, until=None, seconds=20):
        """What the terminal shows, read until `until` appears, the run's end, or `seconds`."""
        shown = b""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not (until and until in shown):
            ready, _, _ = select.select([master], [], [], 0.1)
            if not ready:
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # every side closed: the run has ended
                break
            if not chunk:
                break
            shown += chunk
        return shown

    def test_a_program_that_uses_the_folder_holds_the_deletion_until_it_ends(self):
        for case, holds in (("current folder", True), ("mapped file", True), ("outside", False)):
            with self.subTest(case):
                self.setUp()
                proc, master = self.start(self.package(case, seconds=2))
                shown = self.read(master)
                self.assertEqual(proc.wait(timeout=20), 0, shown[-2000:])
                ended_first = not self.done_file.exists()
                self.assertTrue(self.pid_file.exists(), "the background program started")
                if holds:
                    self.assertFalse(ended_first, "the package ended before the program did")
                    self.assertIn(WAITING, shown)
                else:
                    self.assertTrue(ended_first, "a program outside the folder held the clean-up")
                    self.assertNotIn(WAITING, shown)
                self.assertEqual(list(self.tmp.iterdir()), [], "the folder is deleted")

    def test_an_end_request_during_the_wait_still_deletes_the_folder(self):
        proc, master = self.start(self.package("current folder", seconds=60))
        shown = self.read(master, until=WAITING)
        self.assertIn(WAITING, shown)
        self.assertEqual(len(list(self.tmp.iterdir())), 1, "the folder is there while it waits")
        proc.send_signal(signal.SIGTERM)
        self.read(master, seconds=10)
        self.assertEqual(proc.wait(timeout=10), 128 + signal.SIGTERM)
        self.assertEqual(list(self.tmp.iterdir()), [], "the folder is deleted")
        self.assertFalse(self.done_file.exists())


if __name__ == "__main__":
    unittest.main()
