"""The Windows walk under Wine: nothing is left out or lost in silence. A package whose local
entries and central records disagree (changed after the build) is refused with message 32 and
a line naming the entry, before anything of it is written and without running the command,
by a run and by --check alike; a later entry that lands on an earlier one's file (the same
name, or one that differs only in case) still replaces it, and says so on standard error; a
folder without room for the entries is refused before anything is written.
The entries passed over are in test_packages.py (device names)."""
import os
import struct
import subprocess
import unittest
import zipfile

import wine_fixtures as wf
from package_fixtures import read_header  # tests/e2e
from test_extract_interop import around_stub, tampered  # tests/e2e
from test_packages import NO_COMMAND, raw_zip
from wine_fixtures import BOX_PREFIX, wine_path, setUpModule, tearDownModule  # noqa: F401 (unittest calls the hooks)

INVALID = "Invalid ZIP header.  Possible cause: file transfer error."
CLUSTER = 4096  # the unit of allocation the Windows stubs count for each entry


class WindowsWalk(wf.PackageCase):
    def setUp(self):
        self.wine = wf.module_wine()
        super().setUp()

    def run_package(self, package, *switches, **kw):
        return self.wine.run_output(package, *switches, cwd=os.path.dirname(package), **kw)

    def test_a_package_whose_records_disagree_is_refused_naming_the_entry(self):
        extra = {name: name * 20 for name in ("alpha.txt", "beta.txt", "gamma.txt")}
        cases = (("central name", "beta.txt"), ("central crc-32", "beta.txt"), ("central size", "beta.txt"),
                 ("central offset", "beta.txt"), ("stored sizes", "beta.txt"), ("NUL in the name", "beta"),
                 (None, None))
        for arch in self.each_arch():
            log = self.path("log-%s.txt" % arch)
            pkg = self.package(arch, self.source(arch, extra), "--level", "0",
                               "--command", "helper.exe record %s 0" % wine_path(log))
            with open(pkg, "rb") as f:
                clean = f.read()
            for label, named in cases:
                with self.subTest(label or "unchanged"):
                    data = bytearray(clean)
                    if label:
                        tampered(data, label)
                    with open(pkg, "wb") as f:
                        f.write(data)
                    if os.path.exists(log):
                        os.remove(log)
                    code, out, err = self.run_package(pkg, "/AUTO")
                    check_code, check_out, check_err = self.run_package(pkg, "--check")
                    if label is None:
                        self.assertEqual((code, err), (0, ""))
                        self.assertTrue(os.path.exists(log), "the command ran")
                        self.assertEqual((check_code, check_err), (0, ""))
                        continue
                    refusal = INVALID + "\nEntry: " + named
                    self.assertEqual((code, err), (1, BOX_PREFIX + refusal + "\n"))
                    self.assertFalse(os.path.exists(log), "the command must not run")
                    self.assertEqual(self.new_folders(), [], "the folder is deleted")
                    self.assertEqual((check_code, check_out, check_err), (1, "", BOX_PREFIX + refusal + "\n"))

    def test_a_later_entry_of_the_same_file_replaces_the_earlier_and_says_so(self):
        # The same name twice, and a name that differs only in case: each later entry lands on
        # the file the earlier one made. The last one's content stays; each replacement is a
        # line of its own, the run goes on (no command: the files stay where the message says).
        archive = raw_zip(self.path("same.zip"), [(b"same.txt", 0, b"first\n"), (b"same.txt", 0, b"second\n"),
                                                  (b"sub/Case.txt", 0, b"lower\n"),
                                                  (b"sub/CASE.TXT", 0, b"upper\n")])
        src = self.path("plain")
        os.makedirs(src)
        with open(os.path.join(src, "ok.txt"), "w") as f:
            f.write("x\n")
        with open(archive, "rb") as f:
            zip_data = f.read()
        for arch in self.each_arch():
            built = self.package(arch, src, "--no-command")
            with open(built, "rb") as f:
                data = f.read()
            pkg = self.path("out-" + arch, "same.exe")
            with open(pkg, "wb") as f:
                f.write(around_stub(data[:read_header(data)["stubSize"]], zip_data))
            code, out, err = self.run_package(pkg, "/AUTO")
            folders = self.new_folders()
            self.assertEqual(len(folders), 1, err)
            folder = "C:\\users\\%s\\Temp\\%s" % (os.path.basename(self.wine.user), folders[0])
            self.assertEqual((code, err.splitlines()), (1, [
                BOX_PREFIX + folder + "\\same.txt is replaced: an earlier entry or file had the same name.",
                BOX_PREFIX + folder + "\\sub\\CASE.TXT is replaced: an earlier entry or file had the same name.",
                BOX_PREFIX + NO_COMMAND, folder]))
            extracted = os.path.join(self.wine.temp, folders[0])
            with open(os.path.join(extracted, "same.txt"), "rb") as f:
                self.assertEqual(f.read(), b"second\n")
            self.assertEqual(len(os.listdir(os.path.join(extracted, "sub"))), 1)
            with open(os.path.join(extracted, "sub", os.listdir(os.path.join(extracted, "sub"))[0]), "rb") as f:
                self.assertEqual(f.read(), b"upper\n")
            self.remove_new_folders()

    def test_a_folder_without_room_is_refused_before_anything_is_written(self):
        # The entries need 300 KiB and a cluster each; the test's own tmpfs has 128 KiB. Both
        # figures are named, nothing is written (before, the run failed in the middle with
        # message 36) and the command does not run.
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        small = self.path("small")
        os.mkdir(small)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=128k", "tmpfs", small], capture_output=True)
        if r.returncode != 0:
            self.skipTest("this system does not mount a tmpfs: " + r.stderr.decode())
        self.addCleanup(subprocess.run, ["umount", "-l", small], capture_output=True)
        fs = os.statvfs(small)
        free_kib = fs.f_bavail * fs.f_frsize // 1024
        for arch in self.each_arch():
            log = self.path("log-%s.txt" % arch)
            src = self.source(arch)
            with open(os.path.join(src, "data", "big.bin"), "wb") as f:
                f.write(os.urandom(300 * 1024))  # incompressible: the package holds it as it is
            pkg = self.package(arch, src, "--command", "helper.exe record %s 0" % wine_path(log))
            with zipfile.ZipFile(pkg) as zf:
                entries = zf.infolist()
            need_kib = (sum(e.file_size for e in entries) + len(entries) * CLUSTER + 1023) // 1024
            out = os.path.join(small, "out-" + arch)
            code, _, err = self.run_package(pkg, "/AUTO", "--extract-to", wine_path(out))
            self.assertEqual(code, 1, err)
            self.assertEqual(err, BOX_PREFIX + "Not enough free space in %s: the files need %d KiB, %d KiB are "
                             "free.\n" % (wine_path(out) + "\\", need_kib, free_kib))
            for root, _, files in os.walk(small):
                self.assertEqual(files, [], root)
            self.assertFalse(os.path.exists(log), "the command must not run")


if __name__ == "__main__":
    unittest.main()
