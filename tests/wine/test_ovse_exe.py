"""ovse.exe, the builder for Windows x64, under Wine: it builds a package from a folder on the
Windows drive C:, reads it back (info, list, test, extract), and what it builds runs (/AUTO,
headless) and passes the Linux `ovse test`; a Linux package it builds (with a name beyond
Latin-1, which it warns about: it renders no glyph sets) runs on Linux."""
import os
import shutil
import unittest

import wine_fixtures as wf
from package_fixtures import run_ovse, run_package  # tests/e2e
from wine_fixtures import setUpModule, tearDownModule  # noqa: F401 (unittest calls the hooks)

OVSE_EXE = os.path.join(wf.BIN, "ovse.exe")


class OvseExe(wf.PackageCase):
    def setUp(self):
        self.wine = wf.module_wine()
        super().setUp()
        # Everything on the Windows drive, named as Windows programs name it.
        self.drive = os.path.join(self.wine.prefix, "drive_c")
        self.root = os.path.join(self.drive, "ovse-exe-case")
        os.makedirs(self.root)
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def c(self, *parts):
        return "C:\\" + "\\".join(["ovse-exe-case", *parts])

    def ovse_exe(self, *args, status=0):
        code, out, err = self.wine.run_output(OVSE_EXE, *args, timeout=300)
        self.assertEqual(code, status, "ovse.exe %s: %s%s" % (" ".join(args), out, err))
        return out, err

    def test_builds_reads_and_extracts_what_runs(self):
        shutil.copytree(self.source("x64"), os.path.join(self.root, "src"))
        os.makedirs(os.path.join(self.root, "out"))
        log = self.c("log.txt")
        self.ovse_exe("build", self.c("src"), "-o", self.c("out", "setup.exe"), "--target", "windows-x64",
                      "--command", "helper.exe record %s 0" % log)
        package = os.path.join(self.root, "out", "setup.exe")

        out, _ = self.ovse_exe("info", self.c("out", "setup.exe"))
        self.assertIn("helper.exe record", out)
        out, _ = self.ovse_exe("list", self.c("out", "setup.exe"))
        for name in ("helper.exe", "data/a.txt", "data/sub/deep.txt"):
            self.assertIn(name, out)
        self.ovse_exe("test", self.c("out", "setup.exe"))
        self.ovse_exe("extract", self.c("out", "setup.exe"), "-d", self.c("extracted"))
        with open(os.path.join(self.root, "extracted", "data", "sub", "deep.txt")) as f:
            self.assertEqual(f.read(), "deep\n")
        with open(os.path.join(self.root, "extracted", "helper.exe"), "rb") as f, \
                open(os.path.join(self.root, "src", "helper.exe"), "rb") as g:
            self.assertEqual(f.read(), g.read())

        # A damaged byte in an entry's data: test says so.
        damaged = os.path.join(self.root, "out", "damaged.exe")
        with open(package, "rb") as f:
            data = bytearray(f.read())
        at = data.rindex(b"deep\n")
        data[at] ^= 0xFF
        with open(damaged, "wb") as f:
            f.write(data)
        code, out, err = self.wine.run_output(OVSE_EXE, "test", self.c("out", "damaged.exe"), timeout=300)
        self.assertNotEqual(code, 0, out + err)

        # What it built runs under Windows, and the Linux ovse accepts it.
        code, err = self.wine.run(package, "/AUTO", cwd=os.path.dirname(package))
        self.assertEqual(code, 0, err)
        with open(os.path.join(self.root, "log.txt"), encoding="utf-8") as f:
            records = dict(line.split("=", 1) for line in f.read().splitlines())
        self.assertEqual((records.get("a"), records.get("deep")), ("alpha", "deep"))
        self.assertEqual(self.new_folders(), [], "the folder is deleted")
        proc = run_ovse("test", package)
        self.assertEqual(proc.returncode, 0, proc.stderr)

    def test_refuses_to_write_the_package_into_its_input(self):
        src = os.path.join(self.root, "src")
        os.makedirs(src)
        with open(os.path.join(src, "a.txt"), "w") as f:
            f.write("a\n")
        _, err = self.ovse_exe("build", self.c("src"), "-o", self.c("src", "setup.exe"), "--target",
                               "windows-x64", "--command", "cmd /c exit 0", status=1)
        self.assertIn("inside the input folder", err)
        self.assertEqual(os.listdir(src), ["a.txt"], "no package, no temporary file left")

    def test_a_linux_package_it_builds_runs_on_linux(self):
        src = os.path.join(self.root, "src")
        os.makedirs(os.path.join(src, "sub"))
        for rel, text in {"run.sh": "cat sub/b.txt\n", "sub/b.txt": "beta\n", "\u03a9mega.txt": "o\n"}.items():
            with open(os.path.join(src, rel), "w") as f:
                f.write(text)
        _, err = self.ovse_exe("build", self.c("src"), "-o", self.c("setup.run"), "--command", "sh run.sh")
        # No glyph sets from ovse.exe: the characters past Latin-1 are named, not dropped.
        self.assertIn("cannot draw", err)
        self.assertIn("U+03A9", err)
        package = os.path.join(self.root, "setup.run")
        os.chmod(package, 0o755)
        self.assertEqual(run_ovse("test", package).returncode, 0)
        self.assertIn("\u03a9mega.txt", run_ovse("list", package).stdout, "the name read as UTF-8")
        proc = run_package(package, "/AUTO", TMPDIR=self.work)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("beta", proc.stdout)


if __name__ == "__main__":
    unittest.main()
