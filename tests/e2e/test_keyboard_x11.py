"""The dialog on a real X server (Xvfb) by keyboard alone (xdotool key, no clicks): "&Setup",
the extraction, the command and "&Done"; Cancel at each stage, with its questions; About;
the abort question of the extraction. The keys go to whichever window has the focus, as a
person's do: the dialog, or the message box over it."""
import os
import shutil
import subprocess
import unittest

from journey_fixtures import DEADLINE, JourneyCase
from package_fixtures import XVFB, start_xvfb

XDOTOOL = shutil.which("xdotool")
DIALOG = r"^Orvane Self-Extractor \["  # the dialog's title: the caption and the file name
BOX = r"^Orvane Self-Extractor$"        # every message box


@unittest.skipUnless(XVFB and XDOTOOL, "Xvfb and xdotool are needed (scripts/setup installs them)")
class KeyboardOnX11(JourneyCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server, cls.display = start_xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        cls.server.wait()
        super().tearDownClass()

    def xdotool(self, *args):
        return subprocess.run([XDOTOOL, *args], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, timeout=DEADLINE).stdout.split()

    def shown(self, title):
        return self.xdotool("search", "--onlyvisible", "--name", title)

    def start(self, name, *switches):
        proc = subprocess.Popen([str(self.packages[name]), *switches], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                env=self.environment(DISPLAY=self.display, OVSE_UI="x11"))
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        self.proc = proc
        self.wait_for(DIALOG)
        return proc

    def alive(self):
        return self.proc.poll() is None

    def wait_for(self, title):
        self.wait_until(f"window {title}", lambda: self.shown(title), self.alive)

    def wait_gone(self, title):
        self.wait_until(f"{title} to close", lambda: not self.shown(title), self.alive)

    def keys(self, *names):
        """Keys typed into the window that has the focus (the newest: the dialog or its box)."""
        self.xdotool("key", "--delay", "20", *names)

    def until_box(self, key):
        """Types `key` until a message box appears: a key that acts only in the state the
        journey waits for (an access key that exists only then) is harmless before it."""
        def typed_and_shown():
            if self.shown(BOX):
                return True
            self.keys(key)
            return bool(self.shown(BOX))
        self.wait_until(f"message box after {key}", typed_and_shown, self.alive)

    def answer(self, key):
        self.wait_for(BOX)
        self.keys(key)
        self.wait_gone(BOX)

    def finish(self):
        _, err = self.proc.communicate(timeout=DEADLINE)
        self.assertEqual(err, b"", "on a display nothing is written to standard error")
        return self.proc.returncode

    # ---- The journeys ----------------------------------------------------------------------

    def test_setup_extraction_command_and_done(self):
        # Enter is "&Setup" (the default button); once the command has ended, "d" is "&Done"
        # and its question's default, Yes, cleans up.
        self.start("quick-wait")
        self.keys("Return")
        self.wait_until("the command's end", lambda: self.marker_says("ended"), self.alive)
        self.until_box("d")
        self.answer("Return")
        self.assert_outcome(self.finish(), 0)

    def test_cancel_at_rest_and_about(self):
        # (keys to the dialog, the key that closes the About box they open, keys afterwards)
        cases = [
            (["Escape"], None, []),
            (["Tab", "Return"], None, []),               # Tab from "&Setup" to Cancel
            (["Right", "space"], None, []),              # an arrow to Cancel, Space presses it
            (["a"], "Return", ["Escape"]),               # "&About" by its access key
            (["alt+a"], "space", ["shift+Tab", "Return"]),  # the focus went to "&About"
            (["Tab", "Tab", "Return"], "Escape", ["Escape"]),
        ]
        for before, close, after in cases:
            with self.subTest(keys=before, close=close):
                self.setUp()
                self.start("quick")
                self.keys(*before)
                if close:
                    self.answer(close)
                    self.keys(*after)
                self.assert_outcome(self.finish(), 2, ran=False)

    def test_the_abort_question_during_the_extraction(self):
        # Escape right behind Enter comes while the extraction runs: the abort question.
        for answer, status, ran in (("y", 2, False), ("n", 0, True)):
            with self.subTest(answer=answer):
                self.setUp()
                self.start("big")
                self.keys("Return", "Escape")
                self.answer(answer)
                self.assert_outcome(self.finish(), status, ran=ran)

    def test_cancel_while_the_command_runs(self):
        # After "&Setup" the focus is on Cancel, so Enter is Cancel too; the question's
        # default is No, and Yes leaves the files where they are.
        for key, answer, status, kept in (("Escape", "y", 2, True), ("Return", "Return", 0, False),
                                          ("Escape", "n", 0, False)):
            with self.subTest(key=key, answer=answer):
                self.setUp()
                self.start("held")
                self.keys("Return")
                self.wait_until("the command", lambda: self.marker_says("started"), self.alive)
                self.keys(key)
                self.answer(answer)
                self.release_command()
                self.assert_outcome(self.finish(), status, kept=kept)

    def test_cancel_while_done_is_awaited(self):
        # "d" asks whether the command has completed (No: the wait goes on); then Escape asks
        # whether to cancel without deleting the files.
        for answer, status, kept in (("y", 2, True), ("n", 0, False)):
            with self.subTest(answer=answer):
                self.setUp()
                self.start("quick-wait")
                self.keys("Return")
                self.until_box("d")
                self.answer("n")
                self.keys("Escape")
                self.answer(answer)
                if answer == "n":  # still waiting: "&Done" again, Yes
                    self.keys("alt+d")
                    self.answer("y")
                self.assert_outcome(self.finish(), status, kept=kept)


if __name__ == "__main__":
    unittest.main()
