"""The stub's message boxes on a real X server (Xvfb), through the window system and its x11
driver: a package whose header check fails shows its one message box, waits for the person,
and ends once the box is answered with Enter or Escape; headless, the same package writes the
box as one line on standard error and answers it by itself.
"""
import os
import shutil
import struct
import subprocess
import time
import unittest

from package_fixtures import (HEADER_CORRUPT, XVFB, TempDirCase, find_header, make_tree,
                              message_box_line, start_xvfb)

XDOTOOL = shutil.which("xdotool")
DEADLINE = 20.0  # guards against a hung server or program; nothing here measures speed



@unittest.skipUnless(XVFB and XDOTOOL, "needs Xvfb and xdotool")
class MessageBoxOnX11(TempDirCase):
    def setUp(self):
        super().setUp()
        self.server, self.display = start_xvfb()
        self.addCleanup(self.stop_server)
        make_tree(self.path("in"), {"a.txt": b"hello\n"})
        package = self.build(self.path("in"))
        with open(package, "rb") as f:
            data = bytearray(f.read())
        data[find_header(data) + 8] ^= 0xFF  # the stub's CRC no longer matches
        self.package = self.path("corrupt.run")
        with open(self.package, "wb") as f:
            f.write(data)
        os.chmod(self.package, 0o755)

    def stop_server(self):
        self.server.kill()
        self.server.wait()

    def xdotool(self, *args):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run([XDOTOOL, *args], env=env, capture_output=True, text=True,
                              timeout=DEADLINE)

    def answer_box(self, key):
        env = dict(os.environ, DISPLAY=self.display, OVSE_UI="x11")
        proc = subprocess.Popen([self.package], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + DEADLINE
            window = ""
            while not window:
                self.assertIsNone(proc.poll(), "the stub ended before a person answered")
                self.assertLess(time.monotonic(), deadline, "no message box appeared")
                window = self.xdotool("search", "--onlyvisible", "--name",
                                      "^Orvane Self-Extractor$").stdout.split()
                window = window[0] if window else ""
                time.sleep(0.05)
            time.sleep(0.2)
            self.assertIsNone(proc.poll(), "the box waits for its answer")
            # The key is sent again until the box takes it: a busy machine may map the window
            # before its keyboard focus can be set.
            while proc.poll() is None:
                self.assertLess(time.monotonic(), deadline + DEADLINE, "the key was not taken")
                self.xdotool("windowfocus", window)
                self.xdotool("key", "--window", window, key)
                try:
                    proc.wait(timeout=0.5)
                except subprocess.TimeoutExpired:
                    pass
            out, err = proc.communicate(timeout=DEADLINE)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        return proc.returncode, err

    def test_enter_and_escape_answer_the_box(self):
        for key in ("Return", "Escape"):
            with self.subTest(key=key):
                code, err = self.answer_box(key)
                self.assertEqual(code, 1, "a failure shown to the person ends with status 1")
                self.assertEqual(err, "", "on a display the box is not written to standard error")

    def test_without_fonts_the_text_still_reaches_standard_error(self):
        # A resource block that cannot be read: no fonts, so no window; the text is a line.
        with open(self.package, "rb") as f:
            data = bytearray(f.read())
        at = find_header(data)
        data[struct.unpack_from("<I", data, at + 46)[0]] ^= 0xFF  # the block's magic
        path = self.path("nofonts.run")
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o755)
        env = dict(os.environ, OVSE_UI="x11", DISPLAY=self.display)
        proc = subprocess.run([path], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=DEADLINE)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr, message_box_line(HEADER_CORRUPT))

    def test_headless_writes_the_box_and_answers_it(self):
        env = dict(os.environ, OVSE_UI="headless", DISPLAY=self.display)
        proc = subprocess.run([self.package], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr, message_box_line(HEADER_CORRUPT))


if __name__ == "__main__":
    unittest.main()
