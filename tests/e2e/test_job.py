"""The whole job as a person runs it: a package built by `ovse build`, started with /AUTO (or
/WAIT) in headless mode; what the command saw, what is left on disk, the exit status."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from package_fixtures import BOX_PREFIX

BIN = Path(os.environ.get("OVSE_BIN", "../../build/bin"))
OVSE = BIN / "ovse"

# Writes what the command saw: its folder, its arguments, and the extracted files beside it.
RECORD_SH = """\
log="$1"; shift
{
  echo "cwd=$(pwd)"
  for a in "$@"; do echo "arg=$a"; done
  echo "data=$(cat data/a.txt 2>/dev/null)"
  echo "deep=$(cat data/sub/deep.txt 2>/dev/null)"
} > "$log"
"""


class Job(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="ovse-e2e-job-"))
        self.tmp = self.work / "tmp"
        self.cache = self.work / "cache"
        self.tmp.mkdir()
        self.cache.mkdir()
        self.env = dict(os.environ, OVSE_UI="headless", TMPDIR=str(self.tmp),
                        XDG_CACHE_HOME=str(self.cache))
        self.env.pop("DISPLAY", None)

    def tearDown(self):
        subprocess.run(["chattr", "-R", "-i", str(self.work)], capture_output=True)
        shutil.rmtree(self.work, ignore_errors=True)

    def package(self, command=None, files=None, extra=(), name="setup-pkg"):
        src = self.work / ("src-" + name)
        tree = {"record.sh": RECORD_SH, "data/a.txt": "alpha\n", "data/sub/deep.txt": "deep\n"}
        tree.update(files or {})
        for rel, text in tree.items():
            p = src / rel
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_text(text)
        pkg = self.work / name
        args = [str(OVSE), "build", str(src), "-o", str(pkg), *extra]
        if command is not None:
            args += ["--command", command]
        subprocess.run(args, check=True, capture_output=True)
        return pkg

    def run_package(self, pkg, *switches, timeout=60):
        return subprocess.run([str(pkg), *switches], env=self.env, capture_output=True, text=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)

    def left_in_tmp(self):
        return sorted(p.name for p in self.tmp.iterdir())

    def read_log(self, log):
        return dict(line.split("=", 1) for line in log.read_text().splitlines()
                    if "=" in line and not line.startswith("arg=")), \
            [line[4:] for line in log.read_text().splitlines() if line.startswith("arg=")]

    def test_command_runs_in_the_extracted_folder_which_is_deleted_afterwards(self):
        log = self.work / "log.txt"
        pkg = self.package(f"sh record.sh {log} one 'two words'")
        r = self.run_package(pkg, "/AUTO")
        self.assertEqual(r.returncode, 0, r.stderr)
        seen, args = self.read_log(log)
        self.assertEqual(args, ["one", "two words"])
        self.assertEqual(seen["data"], "alpha")
        self.assertEqual(seen["deep"], "deep")
        folder = Path(seen["cwd"])
        self.assertEqual(folder.parent, self.tmp)
        self.assertTrue(folder.name.startswith("OVSE"), folder)
        self.assertFalse(folder.exists())
        self.assertEqual(self.left_in_tmp(), [])
        self.assertEqual(r.stderr, "")

    def test_outcomes_of_the_command(self):
        cases = [
            # command, expected status, message on stderr, files kept
            ("sh -c 'exit 7'", 7, None, False),
            (None, 1, "Error, no command has been defined.", True),
            ("no-such-program --flag", 1, "Could not run no-such-program --flag.", True),
        ]
        for i, (command, status, message, kept) in enumerate(cases):
            with self.subTest(command=command):
                for p in self.tmp.iterdir():
                    shutil.rmtree(p)
                pkg = self.package(command, name=f"pkg{i}")
                r = self.run_package(pkg, "/AUTO")
                self.assertEqual(r.returncode, status, r.stderr)
                if message:
                    self.assertIn(BOX_PREFIX + message, r.stderr)
                left = list(self.tmp.iterdir())
                if kept:
                    self.assertEqual(len(left), 1, left)
                    self.assertEqual((left[0] / "data" / "a.txt").read_text(), "alpha\n")
                else:
                    self.assertEqual(left, [])

    def test_damaged_entry_aborts_and_deletes_the_folder(self):
        log = self.work / "log.txt"
        pkg = self.package(f"sh record.sh {log}", files={"data/z-last.txt": "Z" * 5000},
                           extra=["--level", "0"])
        data = bytearray(pkg.read_bytes())
        at = data.rfind(b"Z" * 5000)
        self.assertGreater(at, 0)
        data[at + 2500] ^= 0x01
        pkg.write_bytes(bytes(data))
        r = self.run_package(pkg, "/AUTO")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Bad CRC", r.stderr)
        self.assertFalse(log.exists())  # the command never ran
        self.assertEqual(self.left_in_tmp(), [])

    def test_waiting_for_done_ends_as_done_when_nobody_can_click(self):
        log = self.work / "log.txt"
        pkg = self.package(f"sh record.sh {log}", extra=["--wait"])
        r = self.run_package(pkg, "/AUTO")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(log.exists())
        # The "&Done" click is given, and its question takes its default answer, Yes.
        self.assertIn("Are you sure that the SETUP program has completed?", r.stderr)
        self.assertEqual(self.left_in_tmp(), [])

    def test_without_auto_and_nobody_to_ask_it_tells_how_and_cancels(self):
        # The WAIT switch alone is not AUTO: nothing may start without a person.
        log = self.work / "log.txt"
        pkg = self.package(f"sh record.sh {log}")
        for switches in ([], ["/WAIT"]):
            with self.subTest(switches=switches):
                r = self.run_package(pkg, *switches)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("/AUTO", r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertFalse(log.exists())
                self.assertEqual(self.left_in_tmp(), [])

    def test_wait_module_found_only_under_its_exe_name(self):
        marker = self.work / "waitee-ended"
        start = (f"cp /bin/sh waitee.EXE; ./waitee.EXE -c 'sleep 12; echo ended > {marker}' "
                 ">/dev/null 2>&1 &\n")
        pkg = self.package("sh start.sh", files={"start.sh": start},
                           extra=["--wait-module", "waitee"])
        t0 = time.monotonic()
        r = self.run_package(pkg, "/AUTO")
        self.assertEqual(r.returncode, 0, r.stderr)
        # The first look (without ".EXE") gives up after ten seconds, before the program
        # ends; the stub still waited for it, so only the second look found it.
        self.assertTrue(marker.exists())
        self.assertGreaterEqual(time.monotonic() - t0, 10)
        self.assertEqual(self.left_in_tmp(), [])

    def test_wait_module_that_never_appears_gives_up_after_ten_seconds(self):
        pkg = self.package("true", extra=["--wait-module", "nosuchmod"])
        t0 = time.monotonic()
        r = self.run_package(pkg, "/AUTO", timeout=40)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreaterEqual(time.monotonic() - t0, 10)
        self.assertEqual(self.left_in_tmp(), [])

    def test_two_copies_at_once_use_two_folders(self):
        go = self.work / "go"
        # Each copy records its folder, then waits until both have started.
        wait = f"sh record.sh \"$1\"; i=0; while [ ! -e {go} ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
        logs = [self.work / "log-a", self.work / "log-b"]
        pkgs = []
        for i, log in enumerate(logs):
            p = self.package(f"sh wait.sh {log}", files={"wait.sh": wait}, name=f"copy{i}")
            pkgs.append(p)
        procs = [subprocess.Popen([str(p), "/AUTO"], env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE) for p in pkgs]
        deadline = time.monotonic() + 30
        while not all(l.exists() for l in logs) and time.monotonic() < deadline:
            time.sleep(0.01)
        go.touch()
        for p in procs:
            _, err = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 0, err)
        folders = [self.read_log(l)[0]["cwd"] for l in logs]
        self.assertNotEqual(folders[0], folders[1])
        self.assertEqual(self.left_in_tmp(), [])

    def test_what_the_command_leaves_is_deleted_but_not_what_links_point_to(self):
        outside = self.work / "outside"
        outside.mkdir()
        (outside / "precious.txt").write_text("keep")
        make = (f"ln -s {outside}/precious.txt file-link; ln -s {outside} dir-link;"
                f" echo r > ro.txt; chmod 444 ro.txt; echo h > .hidden; mkdir .cache;"
                f" echo c > .cache/c; chmod 444 data/sub/deep.txt\n")
        pkg = self.package("sh make.sh", files={"make.sh": make})
        r = self.run_package(pkg, "/AUTO")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual((outside / "precious.txt").read_text(), "keep")
        self.assertEqual(sorted(p.name for p in outside.iterdir()), ["precious.txt"])
        self.assertEqual(self.left_in_tmp(), [])


if __name__ == "__main__":
    unittest.main()
