"""--quiet: no window and no terminal dialog, even with an X display (a private Xvfb) and a
terminal (a pty as the controlling terminal, also the standard input) at hand; every question
takes its default as with /AUTO; standard error holds only the messages of failures; the
command's exit status comes through. Each case is checked against the same run without
--quiet, which must show the window or the terminal dialog: the checks can see them."""
import fcntl
import os
import pty
import select
import signal
import subprocess
import termios
import time
import unittest

from package_fixtures import (XVFB, TempDirCase, message_box_line, make_tree, read_header,
                              start_xvfb)

# $1: a marker file; $2: the status to end with. Records its words, then waits until the
# test has looked at the screen (the marker's ".go" file appears), at most 20 s.
COMMAND_SH = """\
printf '%s\\n' "$@" > "$1.tmp"
mv "$1.tmp" "$1"
i=0
while [ ! -e "$1.go" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done
exit "$2"
"""
DEADLINE = 30.0


def top_level_windows(display):
    """The ids of the root window's children: every top-level window a client made."""
    out = subprocess.run(["xwininfo", "-root", "-children", "-display", display], capture_output=True,
                         text=True, check=True, timeout=30).stdout
    return {line.split()[0] for line in out.splitlines() if line.strip().startswith("0x")}


@unittest.skipUnless(XVFB, "Xvfb is needed (scripts/setup installs it)")
class Quiet(TempDirCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb, cls.display = start_xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.kill()
        cls.xvfb.wait()

    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        make_tree(self.src, {"cmd.sh": COMMAND_SH.encode(), "data/a.txt": b"alpha\n",
                             "data/b.txt": b"bravo\n" * 500})
        self.marker = self.path("marker")
        self.tmpdir = self.path("tmp")
        os.mkdir(self.tmpdir)
        self.windows_before = top_level_windows(self.display)

    def package(self, status, *options, name="package.run"):
        return self.build(self.src, "--command", f"sh cmd.sh {self.marker} {status}", *options, name=name)

    def start(self, package, *words, display=True):
        """The package in a session of its own whose controlling terminal is a new pty (also
        its standard input), standard output and error piped; DISPLAY the Xvfb or unset.
        Returns (process, pty master)."""
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)

        def session():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        env = dict(os.environ, TMPDIR=self.tmpdir, XDG_CACHE_HOME=self.path("cache"), TERM="xterm")
        env.pop("OVSE_UI", None)
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = self.display
        proc = subprocess.Popen([package, *words], stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=session, env=env, cwd=self.tmp)
        os.close(slave)
        self.addCleanup(lambda: (proc.poll() is None and proc.kill(), proc.communicate()))
        return proc, master

    @staticmethod
    def terminal_output(master):
        data = b""
        while select.select([master], [], [], 0.2)[0]:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the last slave is closed: nothing more can come
                break
            if not chunk:
                break
            data += chunk
        return data

    def wait_for(self, what, condition, proc):
        deadline = time.monotonic() + DEADLINE
        while not condition():
            if proc.poll() is not None:
                self.fail(f"the package ended before {what}: {proc.stderr.read()!r}")
            if time.monotonic() > deadline:
                self.fail(f"no {what}")
            time.sleep(0.05)

    def new_windows(self):
        return top_level_windows(self.display) - self.windows_before

    def finish(self, proc):
        open(self.marker + ".go", "w").close()
        out, err = proc.communicate(timeout=DEADLINE)
        return proc.returncode, out.decode(), err.decode()

    def test_no_window_and_no_terminal_dialog_and_the_status_comes_through(self):
        package = self.package(7)
        wait_package = self.package(0, "--wait", name="wait.run")
        # (words, package, with DISPLAY, status)
        for words, pkg, display, status in [
            (["--quiet"], package, True, 7),
            (["--quiet"], package, False, 7),
            (["/WAIT", "--quiet"], package, True, 7),
            # "&Done" is not waited for, nor its question asked.
            (["--quiet"], wait_package, True, 0),
            (["--quiet"], wait_package, False, 0),
        ]:
            with self.subTest(words=words, package=os.path.basename(pkg), display=display):
                for p in (self.marker, self.marker + ".go"):
                    if os.path.exists(p):
                        os.remove(p)
                proc, master = self.start(pkg, *words, display=display)
                self.wait_for("the command", lambda: os.path.exists(self.marker), proc)
                time.sleep(0.3)  # a window or a dialog would be up by now
                self.assertEqual(self.new_windows(), set(), "no window on the display")
                self.assertEqual(self.terminal_output(master), b"", "nothing on the terminal")
                code, out, err = self.finish(proc)
                self.assertEqual((code, out, err), (status, "", ""))
                self.assertEqual(self.terminal_output(master), b"", "nothing on the terminal")
                self.assertEqual(os.listdir(self.tmpdir), [], "the folder is deleted")

    def test_without_quiet_the_same_runs_show_the_window_and_the_terminal_dialog(self):
        # The checks above can fail: the same package, started so, shows itself.
        package = self.package(0)
        proc, master = self.start(package, display=True)
        self.wait_for("the window", lambda: self.new_windows(), proc)
        proc.kill()
        proc.communicate()
        proc, master = self.start(package, display=False)
        seen = b""
        deadline = time.monotonic() + DEADLINE
        while b"Orvane" not in seen and time.monotonic() < deadline:
            seen += self.terminal_output(master)
        self.assertIn(b"Orvane", seen, "the terminal dialog")
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=DEADLINE)

    def test_a_failure_is_its_message_on_standard_error_and_status_1(self):
        # A CRC fault in an entry: the message, the clean-up, nothing else.
        package = self.package(0, "--level", "0")
        with open(package, "r+b") as f:
            data = f.read()
            at = data.index(b"bravo\n" * 10)
            f.seek(at)
            f.write(b"BRAVO\n")
        proc, master = self.start(package, "--quiet", display=True)
        out, err = proc.communicate(timeout=DEADLINE)
        self.assertEqual(proc.returncode, 1, err)
        lines = err.decode().splitlines(keepends=True)
        self.assertEqual(len(lines), 1, err)
        self.assertTrue(lines[0].startswith(message_box_line("")[:-1]), err)
        self.assertIn("CRC", lines[0])
        self.assertEqual(out, b"")
        self.assertEqual(self.new_windows(), set())
        self.assertEqual(self.terminal_output(master), b"")
        self.assertFalse(os.path.exists(self.marker), "the command did not run")
        self.assertEqual(os.listdir(self.tmpdir), [])

    def test_a_damaged_package_says_so_without_a_window(self):
        # The package's own check fails before the options behind it are read.
        package = self.package(0)
        with open(package, "r+b") as f:
            data = bytearray(f.read())
            header = read_header(bytes(data))
            data[header["stubSize"] - 1] ^= 0xFF
            f.seek(0)
            f.write(data)
        proc, master = self.start(package, "--quiet", display=True)
        out, err = proc.communicate(timeout=DEADLINE)
        self.assertEqual(proc.returncode, 1, err)
        self.assertEqual(len(err.decode().splitlines()), 1, err)
        self.assertIn("header corrupt", err.decode())
        self.assertEqual(self.new_windows(), set())
        self.assertEqual(self.terminal_output(master), b"")

    def test_an_existing_file_in_extract_to_is_kept_without_a_question(self):
        package = self.package(0)
        target = self.path("target")
        os.makedirs(os.path.join(target, "data"))
        with open(os.path.join(target, "data", "a.txt"), "w") as f:
            f.write("mine\n")
        proc, master = self.start(package, "--quiet", "--extract-to", target, display=True)
        out, err = proc.communicate(timeout=DEADLINE)
        self.assertEqual((proc.returncode, err.decode()), (0, ""))
        self.assertEqual(out.decode(), "Existing files kept (not replaced): 1\n")
        with open(os.path.join(target, "data", "a.txt")) as f:
            self.assertEqual(f.read(), "mine\n")
        with open(os.path.join(target, "data", "b.txt")) as f:
            self.assertEqual(f.read(), "bravo\n" * 500)
        self.assertEqual(self.new_windows(), set())
        self.assertEqual(self.terminal_output(master), b"")

    def test_where_the_word_is_not_the_option(self):
        # Behind "--" it is the command's; behind a bare --extract-to it is the folder.
        package = self.package(0)
        proc, master = self.start(package, "--quiet", "--", "--quiet", display=False)
        self.wait_for("the command", lambda: os.path.exists(self.marker), proc)
        code, out, err = self.finish(proc)
        self.assertEqual((code, err), (0, ""))
        with open(self.marker) as f:
            self.assertEqual(f.read().split("\n")[:3], [self.marker, "0", "--quiet"])
        os.mkdir(self.path("--quiet"))
        proc = subprocess.run([package, "/AUTO", "--extract-to", "--quiet"], cwd=self.tmp, capture_output=True,
                              text=True, timeout=DEADLINE, stdin=subprocess.DEVNULL,
                              env=dict(os.environ, OVSE_UI="headless"))
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        self.assertTrue(os.path.isfile(self.path("--quiet", "data", "a.txt")))


if __name__ == "__main__":
    unittest.main()
