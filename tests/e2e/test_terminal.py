"""The command and the terminal: a package started on a terminal gives it to its command while
the command runs."""
import fcntl
import os
import pty
import signal
import subprocess
import termios
import unittest

from journey_fixtures import DEADLINE, JourneyCase
from package_fixtures import OVSE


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


if __name__ == "__main__":
    unittest.main()
