"""Why the dialog is not in a window: where X11 was wanted (DISPLAY set, or a Wayland session)
and is not used, one line on standard error names the reason before the terminal or an
unattended run takes its place; nothing is said where the person chose the terminal or
headless, nor where there is no display at all (a session over SSH)."""
import fcntl
import os
import pty
import shutil
import subprocess
import termios
import threading

from package_fixtures import BOX_PREFIX, XVFB, TempDirCase, make_tree, start_xvfb

LIBRARY_MISSING = BOX_PREFIX + "No window: libX11.so.6 (the X11 library) could not be loaded."
REFUSED = BOX_PREFIX + 'No window: the X display "%s" could not be opened.'
NO_TRUE_COLOR = BOX_PREFIX + 'No window: the X display "%s" has no 24-bit TrueColor visual.'
WAYLAND = BOX_PREFIX + "No window: this Wayland session has no X11 display (DISPLAY is not set)."
UNATTENDED_HINT = (BOX_PREFIX + "Nobody can answer this dialog here. To install unattended, "
                   "run the package with /AUTO.")
# The file the loader finds for libX11.so.6 on this machine.
LIBX11 = "/usr/lib/x86_64-linux-gnu/libX11.so.6"


def free_display():
    """A display number no X server listens on: no socket file, no abstract socket."""
    try:
        with open("/proc/net/unix") as f:
            abstract = f.read()
    except OSError:
        abstract = ""
    for number in range(271, 400):
        name = "/tmp/.X11-unix/X%d" % number
        if not os.path.exists(name) and not os.path.exists("/tmp/.X%d-lock" % number) \
                and "@" + name + "\n" not in abstract:
            return ":%d" % number
    raise RuntimeError("no free display number")


def can_hide_libx11():
    """Whether this run can hide libX11 in a mount namespace of its own (root, unshare)."""
    return (os.geteuid() == 0 and os.path.exists(LIBX11)
            and subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0)


# Runs argv[1:] with the machine's libX11 hidden under an empty file, in a mount namespace
# of its own (the machine's file is never touched): the loader then finds a file that is no
# library, as on a system where libX11 is broken or was removed.
HIDDEN_LIBX11 = r"""
import os, subprocess, sys
subprocess.run(["mount", "--bind", "/dev/null", sys.argv[1]], check=True)
os.execvp(sys.argv[2], sys.argv[2:])
"""


class DisplayNotice(TempDirCase):
    def setUp(self):
        super().setUp()
        make_tree(self.path("src"), {"setup.sh": b'echo ran > "$OVSE_LAUNCH_DIR/ran.txt"\n'})
        self.package = self.build(self.path("src"), "--command", "sh setup.sh")

    def run_with(self, variables, *switches, hide_libx11=False):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "OVSE_UI", "OVSE_X11_LIBRARY")}
        env.update(variables)
        argv = [self.package, *switches]
        if hide_libx11:
            argv = ["unshare", "-m", "python3", "-c", HIDDEN_LIBX11, LIBX11, *argv]
        ran = self.path("ran.txt")
        if os.path.exists(ran):
            os.remove(ran)
        proc = subprocess.run(argv, cwd=self.tmp, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, errors="replace", timeout=60, env=env)
        return proc, os.path.exists(ran)

    def test_each_reason_is_told_once_before_the_unattended_run(self):
        refused = free_display()
        cases = [
            ("the display refuses", {"DISPLAY": refused}, REFUSED % refused, False),
            ("a Wayland session without X11", {"WAYLAND_DISPLAY": "wayland-0"}, WAYLAND, False),
            ("OVSE_UI=x11 in a Wayland session", {"WAYLAND_DISPLAY": "wayland-0", "OVSE_UI": "x11"},
             WAYLAND, False),
            ("libX11 not there", {"DISPLAY": refused, "OVSE_X11_LIBRARY": self.path("none", "libX11.so.6")},
             LIBRARY_MISSING, False),
        ]
        if can_hide_libx11():
            cases.append(("libX11 not loadable", {"DISPLAY": refused}, LIBRARY_MISSING, True))
        for label, variables, line, hide in cases:
            with self.subTest(label):
                proc, ran = self.run_with(variables, "/AUTO", hide_libx11=hide)
                self.assertEqual((proc.returncode, proc.stderr), (0, line + "\n"))
                self.assertTrue(ran)
                # Without /AUTO the reason comes first, then the unattended run's own hint.
                proc, _ = self.run_with(variables, hide_libx11=hide)
                self.assertEqual(proc.stderr.splitlines(), [line, UNATTENDED_HINT])

    def test_nothing_is_said_where_no_window_was_wanted(self):
        refused = free_display()
        cases = [
            ("no display at all (SSH)", {}),
            ("an empty DISPLAY", {"DISPLAY": ""}),
            ("OVSE_UI=headless", {"DISPLAY": refused, "OVSE_UI": "headless"}),
            ("OVSE_UI=terminal", {"DISPLAY": refused, "OVSE_UI": "terminal"}),
            ("OVSE_UI=terminal in a Wayland session", {"WAYLAND_DISPLAY": "wayland-0", "OVSE_UI": "terminal"}),
        ]
        for label, variables in cases:
            with self.subTest(label):
                proc, ran = self.run_with(variables, "/AUTO")
                self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                self.assertTrue(ran)
                # The unattended hint alone, as before.
                proc, _ = self.run_with(variables)
                self.assertEqual(proc.stderr.splitlines(), [UNATTENDED_HINT])

    def test_a_display_without_a_true_color_visual(self):
        if not XVFB:
            self.skipTest("Xvfb is not installed")
        server, display = start_xvfb(depth=16)
        self.addCleanup(server.wait)
        self.addCleanup(server.kill)
        proc, ran = self.run_with({"DISPLAY": display}, "/AUTO")
        self.assertEqual((proc.returncode, proc.stderr), (0, NO_TRUE_COLOR % display + "\n"))
        self.assertTrue(ran)

    def test_the_reason_comes_before_the_terminal_takes_over(self):
        # On a terminal (a bare pseudo-terminal as standard input and error, plain lines):
        # the reason is the first line, then the terminal's dialog follows.
        refused = free_display()
        master, slave = pty.openpty()
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "OVSE_UI")}
        env.update(DISPLAY=refused, TERM="dumb")
        def session():  # the package leads the terminal's session, in its foreground
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        proc = subprocess.Popen([self.package, "/AUTO"], cwd=self.tmp, stdin=slave, stdout=slave,
                                stderr=slave, env=env, preexec_fn=session)
        os.close(slave)
        output = bytearray()

        def drain():
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal's last holder closed it
                    return
                if not chunk:
                    return
                output.extend(chunk)

        reader = threading.Thread(target=drain)
        reader.start()
        self.assertEqual(proc.wait(timeout=60), 0)
        reader.join(timeout=30)
        os.close(master)
        lines = output.decode(errors="replace").replace("\r", "\n").split("\n")
        self.assertEqual(lines[0], REFUSED % refused, output)
        self.assertIn("Orvane Self-Extractor [package.run]", lines[1:], output)  # the terminal's dialog
        self.assertTrue(os.path.exists(self.path("ran.txt")))


if __name__ == "__main__":
    import unittest
    unittest.main()
