"""Abnormal ends of a run: SIGINT, SIGTERM, SIGHUP and SIGQUIT mid-extraction, while the
command runs and while the dialog waits; a display whose X server is killed; standard error a
closed pipe. Each time: no folder left in the private TMPDIR, no process of the command left,
the exit status, and the one line on standard error.

The package is large enough (120 MiB of zeros, a few hundred KiB packed) to be mid-extraction
when the signal comes as soon as its first file appears. Its command tells the test its pid
and then waits on a FIFO, so the signal reaches it at a point the test chooses; a command
that is sent nothing to read would wait for ever."""
import os
import pty
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

from package_fixtures import BOX_PREFIX as CAPTION, XVFB, start_xvfb

BIN = Path(os.environ.get("OVSE_BIN", "../../build/bin"))
OVSE = BIN / "ovse"

END_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
# Deadlines only keep a broken build from hanging the suite; nothing here measures speed.
DEADLINE = 30.0

# $1 the marker file, $2 the FIFO. The marker gets the command's pid, the pid of a child it
# leaves running in the background, and what the kernel says of its own signals and group.
# Its standard error is not the stub's, which the tests read. The child runs outside the
# folder: one inside it would hold the clean-up after a normal end (test_clean_up_wait).
COMMAND_SH = """\
exec 2>/dev/null
(cd / && exec sleep 600) &
child=$!
{
  echo "pid=$$"
  echo "child=$child"
  set -- "$1" "$2" $(cut -d' ' -f5,8 /proc/$$/stat)
  echo "pgrp=$3"
  echo "tpgid=$4"
  grep -E '^(SigBlk|SigIgn):' /proc/$$/status | tr -d ' \\t' | tr ':' '='
} > "$1.tmp"
mv "$1.tmp" "$1"
read answer < "$2"
echo "answer=$answer" >> "$1"
"""

# The same, but deaf to every end signal: only SIGKILL after the grace ends it.
DEAF_SH = "trap '' INT TERM HUP QUIT\n" + COMMAND_SH



def process_gone(pid):
    """True when the process has ended (a zombie whose parent has gone counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return True
    return state in ("Z", "X")


class Signals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="ovse-e2e-signals-"))
        src = cls.root / "src"
        (src / "data").mkdir(parents=True)
        zeros = bytes(1 << 20)
        for i in range(120):
            (src / "data" / f"f{i:03}.bin").write_bytes(zeros)
        (src / "command.sh").write_text(COMMAND_SH)
        (src / "deaf.sh").write_text(DEAF_SH)
        cls.packages = {}
        for name, script, *options in (("waits", "command.sh"), ("deaf", "deaf.sh"),
                                       ("done", "command.sh", "--wait"),
                                       ("module", "command.sh", "--wait-module", "nosuchmod")):
            pkg = cls.root / name
            subprocess.run([str(OVSE), "build", str(src), "-o", str(pkg), "--level", "1",
                            "--command", f"sh {script} {cls.root}/marker {cls.root}/fifo",
                            *options], check=True, capture_output=True)
            cls.packages[name] = pkg
        # A damaged copy: one byte of a file's data changed, so its CRC fails mid-archive. The
        # byte is found through the entry's local header: wherever the stub's size puts it,
        # it is never a header's (a changed name or date would fail nothing).
        data = bytearray(cls.packages["waits"].read_bytes())
        with zipfile.ZipFile(cls.packages["waits"]) as zf:
            entry = zf.getinfo("data/f060.bin")
        name_length, extra_length = struct.unpack_from("<HH", data, entry.header_offset + 26)
        data[entry.header_offset + 30 + name_length + extra_length + entry.compress_size // 2] ^= 0xFF
        (cls.root / "damaged").write_bytes(data)
        os.chmod(cls.root / "damaged", 0o755)
        cls.packages["damaged"] = cls.root / "damaged"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.pids = []  # the command and its child, ended here if still there
        self.addCleanup(self.end_leftovers)
        self.fresh()

    def fresh(self):
        """A private TMPDIR and a new FIFO, for each case of a table."""
        self.end_leftovers()
        self.tmp = Path(tempfile.mkdtemp(prefix="tmp-", dir=self.root))
        self.marker = self.root / "marker"
        self.fifo = self.root / "fifo"
        for p in (self.marker, self.fifo):
            if p.exists():
                p.unlink()
        os.mkfifo(self.fifo)
        self.env = dict(os.environ, OVSE_UI="headless", TMPDIR=str(self.tmp),
                        XDG_CACHE_HOME=str(self.root / "cache"))
        self.env.pop("DISPLAY", None)

    def end_leftovers(self):
        for pid in self.pids:
            if not process_gone(pid):
                os.kill(pid, signal.SIGKILL)
        self.pids = []

    def start(self, name, *switches, **popen):
        proc = subprocess.Popen([str(self.packages[name]), *switches], env=self.env,
                                stdin=popen.pop("stdin", subprocess.DEVNULL),
                                stdout=popen.pop("stdout", subprocess.DEVNULL),
                                stderr=popen.pop("stderr", subprocess.PIPE), **popen)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    def wait_for(self, what, condition, proc):
        deadline = time.monotonic() + DEADLINE
        while not condition():
            if proc.poll() is not None:
                self.fail(f"the stub ended (status {proc.returncode}) before {what}")
            if time.monotonic() > deadline:
                self.fail(f"no {what}")
            time.sleep(0.002)

    def wait_for_extraction(self, proc):
        """Returns once the extraction has written its first file."""
        def started():
            return any(f.is_file() for d in self.tmp.iterdir() for f in d.rglob("*"))
        self.wait_for("extraction", started, proc)

    def wait_for_command(self, proc):
        """Returns what the command recorded once it waits on the FIFO."""
        self.wait_for("command", self.marker.exists, proc)
        seen = dict(line.split("=", 1) for line in self.marker.read_text().split())
        self.pids += [int(seen["pid"]), int(seen["child"])]
        return seen

    def finish(self, proc):
        _, err = proc.communicate(timeout=DEADLINE)
        return proc.returncode, err.decode(errors="replace") if err else ""

    def assert_clean(self, ended=True):
        """No folder left; after an abnormal end, no process of the command's group either
        (after a normal end, what the command left running runs on, as it always has)."""
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), [], "folder left")
        for pid in self.pids if ended else self.pids[:1]:
            self.assertTrue(process_gone(pid), f"process {pid} of the command left")

    def test_end_signals_mid_extraction_and_while_the_command_runs(self):
        for stage in ("extraction", "command"):
            for sig in END_SIGNALS:
                with self.subTest(stage=stage, signal=sig.name):
                    self.fresh()
                    proc = self.start("waits", "/AUTO")
                    if stage == "extraction":
                        self.wait_for_extraction(proc)
                    else:
                        seen = self.wait_for_command(proc)
                        # The command leads a group of its own, which the signal reaches.
                        self.assertEqual(seen["pgrp"], seen["pid"])
                    proc.send_signal(sig)
                    status, err = self.finish(proc)
                    self.assertEqual(status, 128 + sig, err)
                    self.assertEqual(err, f"{CAPTION}Stopped by signal {int(sig)}.\n")
                    if stage == "extraction":
                        self.assertFalse(self.marker.exists(), "the command was started")
                    self.assert_clean()

    def test_end_signals_in_the_waits_of_waitmode_and_of_a_named_module(self):
        # "done": /WAIT's command runs; "module": the command has ended and the named module
        # (never found) is looked for, for up to ten seconds.
        for name in ("done", "module"):
            for sig in (signal.SIGTERM, signal.SIGINT):
                with self.subTest(package=name, signal=sig.name):
                    self.fresh()
                    proc = self.start(name, "/AUTO")
                    self.wait_for_command(proc)
                    if name == "module":
                        with open(self.fifo, "w") as f:
                            f.write("go\n")
                        self.wait_for("the command's end", lambda: "answer=" in
                                      self.marker.read_text(), proc)
                    proc.send_signal(sig)
                    status, err = self.finish(proc)
                    self.assertEqual(status, 128 + sig, err)
                    self.assertEqual(err, f"{CAPTION}Stopped by signal {int(sig)}.\n")
                    self.assert_clean()  # in "module", what the command left running, too

    def test_a_command_deaf_to_the_signal_is_killed_after_the_grace(self):
        proc = self.start("deaf", "/AUTO")
        self.wait_for_command(proc)
        proc.send_signal(signal.SIGTERM)
        status, err = self.finish(proc)
        self.assertEqual(status, 128 + signal.SIGTERM, err)
        self.assert_clean()

    def test_the_command_gets_default_signals_and_an_empty_mask(self):
        # Started with SIGUSR1 blocked; the stub itself catches SIGPIPE and SIGCHLD.
        proc = self.start("waits", "/AUTO",
                          preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK,
                                                                    {signal.SIGUSR1}))
        seen = self.wait_for_command(proc)
        with open(self.fifo, "w") as f:
            f.write("go\n")
        status, err = self.finish(proc)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(int(seen["SigBlk"], 16), 0)
        # No standard signal ignored (glibc's posix_spawn gives its own internal signals, 32
        # and 33, SIG_IGN; they are not the stub's).
        self.assertEqual(int(seen["SigIgn"], 16) & 0x7FFFFFFF, 0)
        self.assert_clean(ended=False)

    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        # As nohup starts it: a hang-up does not end the run.
        proc = self.start("waits", "/AUTO",
                          preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        self.wait_for_command(proc)
        proc.send_signal(signal.SIGHUP)
        with open(self.fifo, "w") as f:
            f.write("go\n")
        status, err = self.finish(proc)
        self.assertEqual((status, err), (0, ""))
        self.assertIn("answer=go", self.marker.read_text())
        self.assert_clean(ended=False)

    def test_the_command_gets_the_terminal_while_it_runs(self):
        # The stub as a terminal's session leader, so in its foreground; the command reads
        # the terminal (it would be stopped if it were not the foreground) and Ctrl-C reaches
        # the command alone, whose end ends the run.
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)

        def controlling_terminal():
            os.setsid()
            import fcntl
            import termios
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        proc = self.start("waits", "/AUTO", stdin=slave, preexec_fn=controlling_terminal)
        os.close(slave)
        seen = self.wait_for_command(proc)
        self.assertEqual(seen["tpgid"], seen["pid"], "the command's group is the foreground")
        os.write(master, b"\x03")  # Ctrl-C: the foreground group alone gets SIGINT
        status, err = self.finish(proc)
        # The command's own end (by SIGINT) is the run's status; the stub was not
        # interrupted, so it says nothing. The command's background child ignores SIGINT,
        # as a non-interactive shell's background jobs do, and runs on.
        self.assertEqual(status, 128 + signal.SIGINT, err)
        self.assertEqual(err, "", "the stub itself was not interrupted")
        self.assert_clean(ended=False)

    def test_standard_error_a_closed_pipe(self):
        # As `./pkg /AUTO 2>&1 | head -1` once head has gone: the failure's message cannot be
        # written, and the run ends as it does without the pipe.
        for name, expected in (("damaged", 1), ("waits", 0)):
            with self.subTest(package=name):
                self.fresh()
                read_end, write_end = os.pipe()
                os.close(read_end)
                proc = self.start(name, "/AUTO", stdout=write_end, stderr=write_end)
                os.close(write_end)
                if name == "waits":
                    self.wait_for_command(proc)
                    with open(self.fifo, "w") as f:
                        f.write("go\n")
                self.assertEqual(proc.wait(timeout=DEADLINE), expected)
                self.assert_clean(ended=False)

    @unittest.skipUnless(XVFB, "Xvfb is needed (scripts/setup installs it)")
    def test_a_lost_display_and_a_signal_at_the_waiting_dialog(self):
        for stage in ("dialog", "extraction", "command", "dialog+TERM"):
            with self.subTest(stage=stage):
                self.fresh()
                server, display = start_xvfb()
                self.addCleanup(lambda: server.poll() is None and (server.kill(), server.wait()))
                self.env.update(OVSE_UI="x11", DISPLAY=display)
                proc = self.start("waits", *(() if stage.startswith("dialog") else ("/AUTO",)))
                if stage == "extraction":
                    self.wait_for_extraction(proc)
                elif stage == "command":
                    self.wait_for_command(proc)
                else:
                    time.sleep(0.5)  # the dialog waits for a click that never comes
                if stage == "dialog+TERM":
                    proc.send_signal(signal.SIGTERM)
                    line, expected = "Stopped by signal 15.", 128 + signal.SIGTERM
                else:
                    server.kill()
                    line, expected = "The display was lost.", 1
                status, err = self.finish(proc)
                server.kill()
                server.wait()
                self.assertEqual(status, expected, err)
                self.assertEqual(err, f"{CAPTION}{line}\n")
                self.assert_clean()


if __name__ == "__main__":
    unittest.main()
