"""--quiet and --log FILE under Wine (x64 and x86), with no OVSE_UI setting, as a deployment
tool starts a package: no window appears on the Xvfb display while the job runs (the same run
without --quiet shows its dialog there), every question takes its default, the messages are
lines appended to the log (nothing on standard error then), and the exit status tells."""
import os
import re
import shutil
import subprocess
import time

import wine_fixtures as wf
from wine_fixtures import wine_path, setUpModule, tearDownModule  # noqa: F401 (unittest calls the hooks)


class Quiet(wf.PackageCase):
    def setUp(self):
        self.wine = wf.module_wine()
        super().setUp()
        self.launch = self.path("launch")
        os.mkdir(self.launch)

    def visible_windows(self):
        """The names of the viewable windows on the Wine's Xvfb, the root window aside."""
        env = {**os.environ, "DISPLAY": self.wine.display}
        root = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, env=env, timeout=60).stdout
        root = int(root.split("Window id: ")[1].split()[0], 16)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], capture_output=True, text=True,
                               env=env, timeout=60)
        return [subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True, env=env,
                               timeout=60).stdout.strip()
                for window in found.stdout.split() if int(window) != root]

    def start(self, pkg, *words, headless=False):
        return self.wine.start(pkg, *words, cwd=self.launch, headless=headless)

    def test_no_window_while_the_job_runs_and_the_status_tells(self):
        for arch in self.each_arch():
            src = self.source(arch)
            sleeper = self.package(arch, src, "--command", "helper.exe sleep 4", name="sleeper.exe")
            # The check can see the dialog: without --quiet it is there while the package waits.
            shown = self.start(sleeper)
            deadline = time.monotonic() + 60
            while not any("Orvane" in n or "sleeper" in n for n in self.visible_windows()):
                self.assertLess(time.monotonic(), deadline, "the dialog is on the display")
                time.sleep(0.2)
            shown.process.kill()
            shown.wait(60)
            deadline = time.monotonic() + 30
            while self.visible_windows() and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertEqual(self.visible_windows(), [], "the killed dialog is gone")
            self.remove_new_folders()

            log = self.path("log-%s.txt" % arch)
            started = self.start(sleeper, "--quiet", "--log", wine_path(log))
            seen = []
            while started.process.poll() is None:
                seen += self.visible_windows()
                time.sleep(0.1)
            code, err = started.wait(60)
            self.assertEqual((code, err, started.output), (0, "", ""))
            self.assertEqual(seen, [], "no window while the job ran")
            self.assertEqual(os.path.getsize(log), 0, "nothing to say")
            self.assertEqual(self.new_folders(), [], "the folder is deleted")

            record = self.path("record-%s" % arch)
            status = self.package(arch, src, "--command", "helper.exe record %s 7" % wine_path(record),
                                  name="status.exe")
            code, err = self.wine.run(status, "--quiet", cwd=self.launch, headless=False)
            self.assertEqual((code, err), (7, ""))
            self.assertTrue(os.path.exists(record), "the command ran")
            self.assertEqual(os.listdir(self.launch), [])

    def test_a_failure_is_a_line_appended_to_the_log_and_status_1(self):
        for arch in self.each_arch():
            src = self.source(arch, {"data/big.txt": "bravo\n" * 500})
            record = self.path("record-%s" % arch)
            pkg = self.package(arch, src, "--level", "0", "--command",
                               "helper.exe record %s 0" % wine_path(record))
            with open(pkg, "r+b") as f:
                data = f.read()
                f.seek(data.index(b"bravo\n" * 10))
                f.write(b"BRAVO\n")
            log = self.path("log-%s.txt" % arch)
            with open(log, "w") as f:
                f.write("earlier line\n")
            for word in (["--log", wine_path(log)], ["--log=" + wine_path(log)]):
                with self.subTest(word=word):
                    code, err = self.wine.run(pkg, "--quiet", *word, cwd=self.launch, headless=False)
                    self.assertEqual((code, err), (1, ""))
            with open(log, encoding="utf-8") as f:
                lines = f.read().split("\n")
            self.assertEqual(lines[0], "earlier line")
            self.assertEqual(lines[-1], "", "every line ends")
            self.assertEqual(len(lines), 4, lines)
            # Each run appends its own line: the same but for the name of its folder.
            self.assertEqual(*(re.sub(r"OVSE[0-9a-f]+\.TMP", "OVSE.TMP", line) for line in lines[1:3]))
            self.assertTrue(lines[1].startswith(wf.BOX_PREFIX + "ZIP damaged: file ") and
                            lines[1].endswith("\\data\\big.txt: Bad CRC b06204da (should be 5ab3dfba).  "
                                              "Possible cause: file transfer error."), lines[1])
            self.assertFalse(os.path.exists(record), "the command did not run")
            self.assertEqual(self.new_folders(), [])

    def test_the_question_of_an_existing_file_takes_its_default(self):
        # --extract-to over a file of the person's: kept, counted in the log, nothing asked.
        for arch in self.each_arch():
            pkg = self.package(arch, self.source(arch), "--command", "helper.exe sleep 0")
            out = os.path.join(self.launch, "out")
            os.makedirs(os.path.join(out, "data"))
            with open(os.path.join(out, "data", "a.txt"), "wb") as f:
                f.write(b"mine\n")
            log = self.path("log-%s.txt" % arch)
            code, err = self.wine.run(pkg, "--quiet", "--log", wine_path(log), "--extract-to", "out", cwd=self.launch,
                                      headless=False)
            self.assertEqual((code, err), (0, ""))
            with open(log, encoding="utf-8") as f:
                self.assertEqual(f.read(), "Existing files kept (not replaced): 1\n")
            with open(os.path.join(out, "data", "a.txt"), "rb") as f:
                self.assertEqual(f.read(), b"mine\n")
            with open(os.path.join(out, "data", "sub", "deep.txt"), "rb") as f:
                self.assertEqual(f.read(), b"deep\n")
            shutil.rmtree(out)

    def test_a_log_that_cannot_be_opened_ends_the_run_before_anything(self):
        for arch in self.each_arch():
            record = self.path("record-%s" % arch)
            pkg = self.package(arch, self.source(arch), "--command", "helper.exe record %s 0" % wine_path(record))
            for words in (["--quiet", "--log", wine_path(self.path("missing", "log.txt"))], ["--log", wine_path(self.path())]):
                with self.subTest(arch=arch, words=words):
                    code, err = self.wine.run(pkg, *words, "/AUTO", cwd=self.launch, headless=False)
                    self.assertEqual((code, err), (1, ""))
                    self.assertFalse(os.path.exists(record), "the command did not run")
                    self.assertEqual(self.new_folders(), [])
                    self.assertEqual(os.listdir(self.launch), [])
            # Without its FILE the word is refused as any unknown one is.
            code, err = self.wine.run(pkg, "--quiet", "--log", cwd=self.launch, headless=False)
            self.assertEqual(code, 2)
            self.assertTrue(err.startswith("--log: bad option. Usage: "), err)


if __name__ == "__main__":
    import unittest
    unittest.main()
