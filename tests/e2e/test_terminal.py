"""The terminal display driver through a real terminal emulator (tmux, a private server per
test): the dialog, the meter and the message boxes as a text screen on standard error, keys
from standard input; the same journeys as by keyboard on X11, with escape sequences (TERM as
tmux sets it) and as plain lines (TERM=dumb or unset); the terminal's mode as it was after
every way out (normal end, Cancel, a signal); a resize; the command getting the terminal.

Each run is a small shell script in the pane: it notes the terminal's mode (stty -g), runs the
package with standard input and error on the terminal, and notes the status and the mode
again. The screen is read with capture-pane, as a person would read it. The first test needs
no emulator: the package leads the session of a bare pseudo-terminal."""
import fcntl
import os
import pty
import re
import shutil
import signal
import subprocess
import termios
import time
import unittest

from journey_fixtures import DEADLINE, JourneyCase
from package_fixtures import OVSE

TMUX = shutil.which("tmux")
COLUMNS, ROWS = 80, 30
METER = re.compile(r"\[(#*)(-*)\] +(\d+)%  Unzipping f\d{3}\.bin")


class TheCommandsTerminal(JourneyCase):
    def test_the_command_gets_sigttin_at_its_default(self):
        # The package as a terminal's session leader started with SIGTTIN ignored, as tmux
        # starts its panes (any display): the command it gives the terminal to has SIGTTIN at
        # its default, so that a read before the terminal is its own waits instead of failing.
        tree = self.tmp.parent / "records"
        (tree / "data").mkdir(parents=True, exist_ok=True)
        (tree / "record.sh").write_text(f"grep SigIgn /proc/$$/status > {self.marker}\n")
        package = self.tmp.parent / "records.run"
        subprocess.run([OVSE, "build", str(tree), "-o", str(package), "--command", "sh record.sh"],
                       check=True, capture_output=True, timeout=DEADLINE)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)

        def session_with_sigttin_ignored():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            signal.signal(signal.SIGTTIN, signal.SIG_IGN)

        proc = subprocess.run([str(package), "/AUTO"], stdin=slave, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, preexec_fn=session_with_sigttin_ignored,
                              env=self.environment(OVSE_UI="headless"), timeout=DEADLINE)
        os.close(slave)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        ignored = int(self.marker.read_text().split()[1], 16)
        self.assertFalse(ignored & 1 << (signal.SIGTTIN - 1), "SIGTTIN ignored in the command")


class TheMeterOnPlainLines(JourneyCase):
    def test_many_small_files_move_the_meter(self):
        # 20,000 files of 15,000 bytes, each smaller than one output block, with TERM=dumb on a
        # bare pseudo-terminal: the meter's line, written again after each carriage return,
        # must show shares strictly between 0 and 100 on its way (each entry counts its whole
        # 2,048-byte units: 14,336 bytes).
        tree = self.tmp.parent / "many"
        data = tree / "data"
        for d in range(20):
            (data / f"d{d:02}").mkdir(parents=True, exist_ok=True)
        line = b"".join(b"line %05d of a small file of the meter's test\n" % i for i in range(320))[:15000]
        for i in range(20000):
            (data / f"d{i % 20:02}" / f"f{i:05}.txt").write_bytes(b"%05d" % i + line[5:])
        (tree / "ok.sh").write_text("exit 0\n")
        package = self.tmp.parent / "many.run"
        subprocess.run([OVSE, "build", str(tree), "-o", str(package), "--level", "1", "--command", "sh ok.sh"],
                       check=True, capture_output=True, timeout=300)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)

        def session():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        env = self.environment(TERM="dumb")
        env.pop("DISPLAY", None)
        proc = subprocess.Popen([str(package), "/AUTO"], stdin=slave, stdout=subprocess.DEVNULL, stderr=slave,
                                preexec_fn=session, env=env)
        os.close(slave)
        shown = b""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            try:
                chunk = os.read(master, 65536)  # the run's end (the last side closed) ends the reads
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        self.assertEqual(proc.wait(timeout=DEADLINE), 0, shown[-2000:])
        shares = [int(m) for m in re.findall(rb"\[[#-]{20}\] +(\d+)%", shown)]
        self.assertTrue(shares, shown[-2000:])
        self.assertTrue([p for p in shares if 0 < p < 100], "meter values: %r" % sorted(set(shares)))
        self.assertEqual(shares, sorted(shares), "the meter only moves forward")
        self.assertEqual(self.folders_left(), [])


@unittest.skipUnless(TMUX, "tmux is needed (scripts/setup installs it)")
@unittest.skipIf(os.environ.get("OVSE_STUB_TERMINAL") == "OFF",
                 "the stub is built without the terminal driver (CMake option OVSE_STUB_TERMINAL)")
class TerminalCase(JourneyCase):
    def setUp(self):
        super().setUp()
        self.socket = self.tmp.parent / f"tmux-{self.tmp.name}"

    def start(self, name, *switches, term="screen", stdout=None, extra="", through=None, log=None):
        """The package in a fresh tmux pane; returns once its dialog (or first line) shows.
        `through` follows the package's line (its output piped on, "2>&1 | tee LOG"), the
        status still the package's; `log` keeps every byte the pane shows (pipe-pane)."""
        env = self.environment()
        script = self.tmp.parent / f"run-{self.tmp.name}.sh"
        exports = "".join(f"export {k}='{v}'\n" for k, v in
                          (("TMPDIR", env["TMPDIR"]), ("XDG_CACHE_HOME", env["XDG_CACHE_HOME"])))
        term_line = f"export TERM={term}\n" if term else "unset TERM\n"
        out = f" > {stdout}" if stdout else ""
        self.status_file = self.tmp.parent / f"status-{self.tmp.name}"
        self.stty_file = self.tmp.parent / f"stty-{self.tmp.name}"
        line = f"{self.packages[name]} {' '.join(switches)}{out}"
        if through:
            line = f"{{ {line}; echo $? > {self.status_file}.tmp; }} {through}"
        else:
            line += f"\necho $? > {self.status_file}.tmp"
        script.write_text(
            "unset DISPLAY OVSE_UI\n" + exports + term_line + extra +
            # Handlers, not SIG_IGN, so that Ctrl+C and Ctrl+\ still reach the package as usual.
            "trap true INT QUIT\n"
            f"stty -g > {self.stty_file}\n"
            f"{line}\n"
            f"stty -g >> {self.stty_file}\n"
            f"mv {self.status_file}.tmp {self.status_file}\n"
            "exec sleep 600\n")
        subprocess.run([TMUX, "-S", str(self.socket), "-f", "/dev/null", "new-session", "-d",
                        "-s", "journey", "-x", str(COLUMNS), "-y", str(ROWS), f"sh {script}",
                        ";", "set", "-s", "escape-time", "0",
                        # In the same command as the pane's start: the server reads nothing of
                        # the pane before it ends, so the log misses no byte.
                        *((";", "pipe-pane", "-t", "journey", f"cat > {log}") if log else ())],
                       check=True, timeout=DEADLINE, env=dict(os.environ, TERM="screen"))
        pid = int(self.tmux("display", "-p", "#{pid}").strip())
        self.addCleanup(self.stop_server, pid)
        self.wait_screen("the package's first screen", lambda s: s.strip())

    def stop_server(self, pid):
        """Ends the server by its pid; its pane (the script and the package in it) gets the
        hang-up of its terminal."""
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass

    def tmux(self, *args):
        return subprocess.run([TMUX, "-S", str(self.socket), *args], capture_output=True, text=True,
                              timeout=DEADLINE).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "journey")

    def keys(self, *names):
        self.tmux("send-keys", "-t", "journey", *names)

    def ended(self):
        return self.status_file.exists()

    def wait_screen(self, what, condition):
        """Waits until condition(screen) holds; returns the screen."""
        deadline = time.monotonic() + DEADLINE
        while True:
            text = self.screen()
            if condition(text):
                return text
            if time.monotonic() > deadline:
                self.fail(f"no {what}; the screen:\n{text}")
            time.sleep(0.02)

    def wait_text(self, text):
        return self.wait_screen(repr(text), lambda s: text in s)

    def snapshot(self, name, text):
        """Keeps a screen as text in $OVSE_SNAPSHOT_DIR when that is set (docs/screenshots)."""
        folder = os.environ.get("OVSE_SNAPSHOT_DIR")
        if folder:
            with open(os.path.join(folder, name), "w") as f:
                f.write(text.rstrip("\n") + "\n")

    def stub_pid(self):
        pane = int(self.tmux("display", "-p", "-t", "journey", "#{pane_pid}").strip())
        with open(f"/proc/{pane}/task/{pane}/children") as f:
            children = f.read().split()
        self.assertEqual(len(children), 1, "the package is the script's one child")
        return int(children[0])

    def finish(self):
        """The exit status, once the terminal's mode has been checked: as before the run."""
        self.wait_until("the package's end", self.ended)
        before, after = self.stty_file.read_text().split()
        self.assertEqual(after, before, "the terminal's mode after the run")
        return int(self.status_file.read_text())


class Screens(TerminalCase):
    def test_the_dialog_with_escapes_and_as_plain_lines(self):
        framed = self.wait_framed("quick", "screen")
        self.snapshot("terminal-dialog.txt", self.screen())
        rule = "+" + "-" * (COLUMNS - 2) + "+"
        self.assertEqual(framed[:3], [rule, "| Orvane Self-Extractor [quick.run]".ljust(COLUMNS - 1) + "|", rule])
        self.assertEqual(framed[3].rstrip("| ").strip("| "), "Installs the journey's files. It asks nothing else.")
        self.assertEqual(framed[4], "| [>Setup<] [ Cancel ] [ About ]".ljust(COLUMNS - 1) + "|")
        self.assertEqual(framed[5], rule)
        for term in ("dumb", None):
            with self.subTest(TERM=term):
                self.setUp()
                self.start("quick", term=term)
                lines = self.wait_text("[>(S)etup<]").splitlines()
                if term:
                    self.snapshot("terminal-dialog-dumb.txt", self.screen())
                self.assertEqual(lines[:3], ["Orvane Self-Extractor [quick.run]",
                                             "Installs the journey's files. It asks nothing else.",
                                             "[>(S)etup<] [ Cancel ] [ (A)bout ]"])
                self.assertNotIn("\x1b", self.screen())
                # Tab changes the last line only: it is written again in place, not below.
                self.keys("Tab")
                text = self.wait_text("[>Cancel<]")
                self.assertEqual(text.count("Orvane Self-Extractor"), 1, text)
                self.keys("Enter")
                self.assertEqual(self.finish(), 2)

    def wait_framed(self, name, term, *switches):
        self.start(name, *switches, term=term)
        return self.wait_text("[>Setup<]").splitlines()

    def test_the_intro_is_wrapped_to_the_width_and_a_resize_redraws(self):
        self.start("quick")
        self.wait_text("[>Setup<]")
        self.tmux("resize-window", "-t", "journey", "-x", "40")
        text = self.wait_screen("the dialog 40 columns wide", lambda s: s.startswith("+" + "-" * 38 + "+\n"))
        lines = text.splitlines()
        self.assertEqual(lines[3:5], ["| Installs the journey's files. It     |",
                                      "| asks nothing else.                   |"])
        self.assertTrue(all(len(line) == 40 for line in lines[:7]), lines[:7])
        self.keys("Escape")
        self.assertEqual(self.finish(), 2)

    def test_package_texts_cannot_drive_the_terminal(self):
        # The intro of a package is outside input: its control characters are shown as '?'
        # (an escape sequence in it would otherwise move the cursor or retitle the window).
        tree = self.tmp.parent / "hostile"
        (tree / "data").mkdir(parents=True, exist_ok=True)
        (tree / "data" / "a.txt").write_text("a\n")
        package = self.tmp.parent / "hostile.run"
        subprocess.run([OVSE, "build", str(tree), "-o", str(package), "--intro",
                        "Hello\x1b]2;pwned\x07 \x1b[2J\u009b31m there", "--command", "true"],
                       check=True, capture_output=True, timeout=DEADLINE)
        self.packages["hostile"] = package
        self.start("hostile")
        text = self.wait_text("[>Setup<]")
        self.assertIn("| Hello?]2;pwned? ?[2J?31m there", text)
        self.assertNotEqual(self.tmux("display", "-p", "-t", "journey", "#{pane_title}").strip(), "pwned")
        self.keys("Escape")
        self.assertEqual(self.finish(), 2)


class Journeys(TerminalCase):
    def test_setup_extraction_command_and_done(self):
        self.start("quick-wait")
        self.wait_text("[>Setup<]")
        self.keys("Enter")
        # The command has ended: "&Done" is offered with the focus and the default look on it,
        # so Enter answers "&Done", not Cancel.
        self.wait_text("[>Done<] [ Cancel ] [ About ]")
        self.assertTrue(self.marker_says("ended"))
        self.keys("Enter")
        text = self.wait_text("Are you sure that the SETUP program has completed?")
        self.assertNotIn("If you Cancel now", text)
        self.assertIn("| [>Yes<] [ No ]", text)        # the default, Yes, is marked
        self.assertIn("| [>Done<] [ Cancel ]", text)   # the dialog above it, the focus on "&Done"
        self.keys("Enter")
        self.assertEqual(self.finish(), 0)
        self.assert_outcome(0, 0)

    def test_cancel_at_rest_and_about(self):
        cases = [
            (["Escape"], None, []),
            (["Tab", "Enter"], None, []),
            (["Right", "Space"], None, []),
            (["a"], "Enter", ["Escape"]),
            (["M-a"], "Space", ["BTab", "Enter"]),  # Alt+A; the focus went to "&About"
        ]
        for before, close, after in cases:
            with self.subTest(keys=before, close=close):
                self.setUp()
                self.start("quick")
                self.wait_text("[>Setup<]")
                self.keys(*before)
                if close:
                    text = self.wait_text("A package of the keyboard tests.")
                    self.assertIn("| [>OK<]", text)
                    self.keys(close)
                    self.wait_screen("the About box closed", lambda s: "keyboard tests" not in s)
                    self.keys(*after)
                self.assert_outcome(self.finish(), 2, ran=False)

    def test_the_abort_question_and_the_meter(self):
        # Enter and Escape in one write: the Escape is read during the extraction, which asks
        # "Abort unzip operation?" with No, the default, marked.
        for answer, status, ran in (("y", 2, False), ("n", 0, True)):
            with self.subTest(answer=answer):
                self.setUp()
                self.start("big")
                self.wait_text("[>Setup<]")
                self.keys("Enter", "Escape")
                text = self.wait_text("Abort unzip operation?")
                self.assertIn("| [ Yes ] [>No<]", text)
                self.keys(answer)
                self.assert_outcome(self.finish(), status, ran=ran)

    def test_the_meter_shows_the_share_done_and_the_entry(self):
        # Escape once the meter shows a fifth done: the question holds the extraction, and the
        # meter with it. (An extraction may end before the Escape comes: then again.)
        def a_fifth(screen):
            meter = METER.search(screen)
            return meter and int(meter.group(3)) >= 20
        for attempt in range(3):
            self.setUp()
            # One thread: the extraction lasts long enough for the keys to come in the middle.
            self.start("big", "--threads", "1")
            self.wait_text("[>Setup<]")
            self.keys("Enter")
            self.wait_screen("a fifth done", lambda s: a_fifth(s) or self.ended())
            if self.ended():
                continue
            self.keys("Escape")
            text = self.wait_screen("the question", lambda s: "Abort unzip" in s or self.ended())
            if self.ended():
                continue
            meter = METER.search(text)
            self.assertIsNotNone(meter, text)
            self.snapshot("terminal-meter-question.txt", text)
            # One cell of the 20 for each 5 % done.
            filled, rest, percent = len(meter.group(1)), len(meter.group(2)), int(meter.group(3))
            self.assertTrue(20 <= percent <= 100, text)
            self.assertEqual((filled, rest), (percent // 5, 20 - percent // 5), text)
            self.assertRegex(text, r"\| \[>Cancel<\] \[ About \] +\|\n\| \[[#-]{20}\]")
            self.keys("y")
            self.assert_outcome(self.finish(), 2, ran=False)
            return
        self.fail("every extraction ended before its Escape")

    def test_the_command_gets_the_terminal(self):
        # The command runs in the terminal as it was (line editing, echo): it can ask and read
        # its answer; the dialog comes back once it has ended.
        tree = self.tmp.parent / "asks"
        (tree / "data").mkdir(parents=True, exist_ok=True)
        # It asks at once: a read that comes before it has the terminal must wait for it, not
        # fail (SIGTTIN at its default, though tmux starts its panes with it ignored).
        (tree / "ask.sh").write_text(
            f"printf 'Install here? '\nread answer\necho \"answer=$answer\" >> {self.marker}\n"
            f"grep SigIgn /proc/$$/status >> {self.marker}\n")
        package = self.tmp.parent / "asks.run"
        subprocess.run([OVSE, "build", str(tree), "-o", str(package), "--command", "sh ask.sh", "--wait"],
                       check=True, capture_output=True, timeout=DEADLINE)
        self.packages["asks"] = package
        self.start("asks")
        self.wait_text("[>Setup<]")
        self.keys("Enter")
        self.wait_screen("the command's question", lambda s: s.startswith("Install here?"))
        self.keys("y", "e", "s", "Enter")
        self.wait_text("[>Done<] [ Cancel ]")
        answer, ignored = self.marker.read_text().splitlines()
        self.assertEqual(answer, "answer=yes")
        self.assertFalse(int(ignored.split()[1], 16) & 1 << (signal.SIGTTIN - 1), "SIGTTIN ignored")
        self.keys("M-d")
        self.wait_text("Are you sure")
        self.keys("y")
        self.assertEqual(self.finish(), 0)
        self.assertEqual(self.folders_left(), [])

    def test_cancel_while_the_command_runs_and_while_done_is_awaited(self):
        # While the command runs, the terminal is the command's: Ctrl+C reaches it alone, and
        # its end (by SIGINT) is the run's status. In waitMode "&Done" is awaited then, and
        # Escape asks whether to cancel without deleting the files.
        self.start("held")
        self.wait_text("[>Setup<]")
        self.keys("Enter")
        self.wait_until("the command", lambda: self.marker_says("started"))
        self.wait_screen("the terminal left to the command", lambda s: "[>" not in s)
        self.keys("C-c")
        self.assertEqual(self.finish(), 128 + signal.SIGINT)
        self.assertNotIn("Stopped by signal", self.screen())  # the package was not interrupted
        self.assertEqual(self.folders_left(), [])
        for answer, status, kept in (("y", 128 + signal.SIGINT, True), ("Enter", 128 + signal.SIGINT, False)):
            with self.subTest(waitMode=True, answer=answer):
                self.setUp()
                self.start("held-wait")
                self.wait_text("[>Setup<]")
                self.keys("Enter")
                self.wait_until("the command", lambda: self.marker_says("started"))
                self.wait_screen("the terminal left to the command", lambda s: "[>" not in s)
                self.keys("C-c")
                self.wait_text("[>Done<] [ Cancel ]")
                self.keys("Escape")
                text = self.wait_text("If you Cancel now, temporary files will not be deleted.")
                self.assertIn("[ Yes ] [>No<]", text)
                self.keys(answer)
                if answer == "Enter":  # No: "&Done" is still awaited
                    self.wait_screen("the question closed", lambda s: "If you Cancel" not in s)
                    self.keys("d")
                    self.wait_text("Are you sure")
                    self.keys("Enter")
                self.assert_outcome(self.finish(), status, kept=kept)

    def test_auto_shows_the_meter_on_standard_error(self):
        # Standard output is a file: what shows in the terminal came on standard error.
        for term in ("screen", "dumb"):
            with self.subTest(TERM=term):
                self.setUp()
                out = self.tmp.parent / f"stdout-{self.tmp.name}"
                self.start("big", "/AUTO", term=term, stdout=out)
                self.wait_screen("the meter", lambda s: METER.search(s) or self.ended())
                self.assertEqual(self.finish(), 0)
                self.assertEqual(out.read_text(), "")  # the command's own output: nothing
                self.assert_outcome(0, 0)


class OutputElsewhere(TerminalCase):
    def test_the_person_at_the_terminal_is_asked_when_output_is_piped(self):
        # Standard error (and output) to a pipe or a file: the dialog is on the controlling
        # terminal all the same, keys work, and none of it lands in the log.
        for term, through, setup in (("screen", "2>&1 | tee {log}", "[>Setup<]"),
                                     ("dumb", "> {log} 2>&1", "[>(S)etup<]"),
                                     ("screen", "< /dev/null 2> {log}", "[>Setup<]")):
            with self.subTest(TERM=term, through=through):
                self.setUp()
                log = self.tmp.parent / f"log-{self.tmp.name}"
                self.start("quick", term=term, through=through.format(log=log))
                self.wait_text(setup)
                self.keys("Enter")
                self.assert_outcome(self.finish(), 0)
                self.assertEqual(log.read_text(), "")

    def test_plain_lines_give_each_status_a_line_of_its_own(self):
        # What TERM=dumb writes, as the terminal got it: one status on each line, so that a
        # log of the terminal (script, a serial console) can be read.
        log = self.tmp.parent / f"pane-{self.tmp.name}"
        self.start("big", "/AUTO", term="dumb", log=log)
        self.assertEqual(self.finish(), 0)
        lines = log.read_bytes().decode().replace("\r\n", "\n").split("\n")
        statuses = [line for line in lines if "Unzipping" in line]
        self.assertGreater(len(statuses), 1, lines)
        for line in statuses:
            self.assertEqual(line.count("Unzipping"), 1, line)
            self.assertNotIn("\r", line)
            self.assertRegex(line, r"Unzipping [\w.]+$")
        self.assertNotIn("\r", log.read_text().replace("\r\n", ""))


class JobControl(JourneyCase):
    """Ctrl+Z and fg in a real interactive bash, as a person uses them: each case starts its
    own tmux server (a private socket name) with bash in its one pane."""
    PROMPT = "jc$"  # PS1 is this and a blank, which capture-pane drops at a line's end

    def setUp(self):
        super().setUp()
        self.server = f"ovse-jc-{os.getpid()}-{self.tmp.name}"
        env = self.environment()
        shell = (f"env -u DISPLAY -u OVSE_UI TERM=screen PS1='{self.PROMPT} ' TMPDIR={env['TMPDIR']} "
                 f"XDG_CACHE_HOME={env['XDG_CACHE_HOME']} bash --norc --noprofile -i")
        subprocess.run([TMUX, "-L", self.server, "-f", "/dev/null", "new-session", "-d", "-s", "jc",
                        "-x", str(COLUMNS), "-y", str(ROWS), shell, ";", "set", "-s", "escape-time", "0"],
                       check=True, timeout=DEADLINE, env=dict(os.environ, TERM="screen"))
        pid = int(self.tmux("display", "-p", "#{pid}").strip())
        self.addCleanup(lambda: os.kill(pid, signal.SIGTERM))
        self.wait_screen("bash's prompt", lambda s: self.PROMPT in s)

    def tmux(self, *args):
        return subprocess.run([TMUX, "-L", self.server, *args], capture_output=True, text=True,
                              timeout=DEADLINE).stdout

    def pane(self, variable):
        return self.tmux("display", "-p", "-t", "jc", "#{%s}" % variable).strip()

    def type(self, line):
        self.tmux("send-keys", "-t", "jc", "-l", line)
        self.tmux("send-keys", "-t", "jc", "Enter")

    def wait_screen(self, what, condition):
        deadline = time.monotonic() + DEADLINE
        while True:
            text = self.tmux("capture-pane", "-p", "-t", "jc")
            if condition(text):
                return text
            if time.monotonic() > deadline:
                self.fail(f"no {what}; the screen:\n{text}")
            time.sleep(0.02)

    def wait_text(self, text):
        return self.wait_screen(repr(text), lambda s: text in s)

    def reader(self):
        """A package whose command starts a child and reads a line from the terminal."""
        tree = self.tmp.parent / "reads"
        (tree / "data").mkdir(parents=True, exist_ok=True)
        (tree / "ask.sh").write_text(f"sleep 300 &\nprintf 'Name? '\nread answer\nkill $!\n"
                                     f"echo \"answer=$answer\" > {self.marker}\n")
        package = self.tmp.parent / "reads.run"
        subprocess.run([OVSE, "build", str(tree), "-o", str(package), "--command", "sh ask.sh"],
                       check=True, capture_output=True, timeout=DEADLINE)
        return package

    def process_tree(self, pid):
        """(pid, state letter) of a process and all its descendants."""
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = [int(c) for c in f.read().split()]
        return [(pid, state)] + [p for c in children for p in self.process_tree(c)]

    def test_ctrl_z_while_the_command_runs_and_fg(self):
        # The command reads a line from the terminal; Ctrl+Z stops it, its children and the
        # package together, and bash's prompt comes back; fg resumes them, the command reads
        # its answer and the run ends as usual.
        package = self.reader()
        self.type(f"{package} /AUTO")
        self.wait_text("Name?")
        self.tmux("send-keys", "-t", "jc", "C-z")
        text = self.wait_screen("the job stopped and the prompt", lambda s: "Stopped" in s and
                                s.rstrip().endswith(self.PROMPT))
        self.assertNotIn("status=", text)
        self.type("jobs -l")
        stub = int(re.search(r"\[1\]\+ +(\d+) Stopped", self.wait_text("jobs -l\n")).group(1))
        tree = self.process_tree(stub)
        self.assertEqual(len(tree), 3, tree)  # the package, the command, its child
        self.assertEqual({state for _, state in tree}, {"T"}, tree)
        self.type("fg")
        self.wait_screen("the command again", lambda s: s.rstrip().endswith(f"fg\n{package} /AUTO"))
        self.type("yes")
        self.wait_screen("the end of the run", lambda s: s.rstrip().endswith("yes\n" + self.PROMPT))
        self.type("echo status=$?")
        self.wait_text("status=0")
        self.assertEqual(self.marker.read_text(), "answer=yes\n")
        self.assertEqual(self.folders_left(), [])

    def test_an_end_while_stopped_still_cleans_up(self):
        # `kill %1` on the stopped job (SIGTERM, then SIGCONT, as bash sends them): the run
        # ends by its abort path, the command's group with it, and the folder goes, though
        # the command, continued in the background, stops again at its read of the terminal.
        self.type("set -b")  # the job's end reported at once, not at the next prompt
        self.type(f"{self.reader()} /AUTO")
        self.wait_text("Name?")
        self.tmux("send-keys", "-t", "jc", "C-z")
        self.wait_text("Stopped")
        self.type("kill %1")
        self.wait_text(f"Exit {128 + signal.SIGTERM}")
        self.assertFalse(self.marker.exists())  # its read was cut short
        self.assertEqual(self.folders_left(), [])

    def test_ctrl_z_at_the_dialog_and_fg(self):
        # At the dialog: the terminal as it was (the main screen, its cursor, echo and line
        # editing), and after fg the dialog again, its keys working.
        self.type("stty -g > before")
        self.wait_text(f"{self.PROMPT} stty -g > before\n{self.PROMPT}")
        self.type(str(self.packages['quick']))
        self.wait_text("[>Setup<]")
        self.assertEqual(self.pane("alternate_on"), "1")
        self.tmux("send-keys", "-t", "jc", "C-z")
        self.wait_text("Stopped")
        self.assertEqual((self.pane("alternate_on"), self.pane("cursor_flag")), ("0", "1"))
        self.type("stty -g > stopped; cmp before stopped && echo same-mode")
        self.wait_text("same-mode")
        self.type("fg")
        self.wait_text("[>Setup<]")
        self.assertEqual(self.pane("alternate_on"), "1")
        self.tmux("send-keys", "-t", "jc", "Enter")
        self.wait_screen("the end of the run", lambda s: s.rstrip().endswith(self.PROMPT))
        self.type("echo status=$?")
        self.wait_text("status=0")
        self.assertTrue(self.marker_says("ended"))
        self.assertEqual(self.folders_left(), [])


class WaysOut(TerminalCase):
    def test_signals_end_the_run_and_give_the_terminal_back(self):
        # At the dialog, over a message box, and mid-extraction: the run's abort path, its one
        # line, its status; the terminal's mode as before (checked by finish).
        cases = [
            ("SIGTERM at the dialog", "quick", [], signal.SIGTERM),
            ("SIGHUP over the About box", "quick", ["a"], signal.SIGHUP),
            ("Ctrl+C at the dialog", "quick", [], "C-c"),
            ("Ctrl+\\ over the About box", "quick", ["a"], "C-\\"),
        ]
        for what, name, keys, how in cases:
            with self.subTest(what):
                self.setUp()
                self.start(name)
                self.wait_text("[>Setup<]")
                if keys:
                    self.keys(*keys)
                    self.wait_text("[>OK<]")
                if isinstance(how, str):
                    self.keys(how)
                    number = signal.SIGINT if how == "C-c" else signal.SIGQUIT
                else:
                    os.kill(self.stub_pid(), how)
                    number = how
                status = self.finish()
                self.assertEqual(status, 128 + number)
                self.assertIn(f"Orvane Self-Extractor: Stopped by signal {int(number)}.", self.screen())
                self.assert_outcome(status, 128 + number, ran=False)

    def test_a_signal_mid_extraction(self):
        self.start("big")
        self.wait_text("[>Setup<]")
        self.keys("Enter")
        self.wait_screen("the extraction", lambda s: "Unzipping" in s or self.ended())
        os.kill(self.stub_pid(), signal.SIGTERM)
        self.assertEqual(self.finish(), 128 + signal.SIGTERM)
        self.assert_outcome(128 + signal.SIGTERM, 128 + signal.SIGTERM, ran=False)

    def test_a_terminal_that_hangs_up_while_the_command_has_it(self):
        # The terminal goes (the emulator ends) while the command runs and "&Done" is to follow:
        # nobody can answer any more, so the run ends as when a display is lost, and cleans up.
        self.start("held-wait")
        self.wait_text("[>Setup<]")
        self.keys("Enter")
        self.wait_until("the command", lambda: self.marker_says("started"))
        stub = self.stub_pid()

        def gone():
            try:
                with open(f"/proc/{stub}/stat") as f:
                    return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
            except FileNotFoundError:
                return True
        self.addCleanup(lambda: gone() or os.kill(stub, signal.SIGKILL))  # one that waits for ever
        self.tmux("kill-server")
        self.wait_until("the package's end", gone)
        self.assertEqual(self.folders_left(), [])

    def test_the_terminal_mode_comes_back_after_a_command_killed_mid_change(self):
        # The command turns echo and line editing off and dies by SIGKILL, with no chance to
        # put them back: the mode the terminal had before the command is given back (finish).
        tree = self.tmp.parent / "raw"
        (tree / "data").mkdir(parents=True, exist_ok=True)
        (tree / "raw.sh").write_text(f"stty -echo -icanon\necho killed > {self.marker}\nkill -9 $$\n")
        package = self.tmp.parent / "raw.run"
        subprocess.run([OVSE, "build", str(tree), "-o", str(package), "--command", "sh raw.sh"],
                       check=True, capture_output=True, timeout=DEADLINE)
        self.packages["raw"] = package
        self.start("raw", "/AUTO", term="dumb")  # plain lines: the main screen keeps them
        self.assertEqual(self.finish(), 128 + signal.SIGKILL)
        self.assertTrue(self.marker_says("killed"))

    def test_headless_on_request(self):
        # OVSE_UI=headless keeps the terminal out of it: the hint, no dialog.
        self.start("quick", extra="export OVSE_UI=headless\n")
        self.wait_text("Nobody can answer this dialog here.")
        self.assertEqual(self.finish(), 2)


if __name__ == "__main__":
    unittest.main()
