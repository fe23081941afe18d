"""Zip64 packages in the Windows stubs (x64 and x86) under Wine: ovse build writes the Zip64
records for the Windows targets as for Linux, and the stub lists, checks and extracts what they
describe: more than 65,535 entries (the Zip64 end record and its locator), and an entry of
5 GiB (the Zip64 extra fields of its local header and central record, 40 bits of totalSize)."""
import os
import shutil
import struct
import tempfile
import unittest

import wine_fixtures as wf
from test_zip64 import BIG_CASE_FREE_BYTES, HUGE_BYTES, end_records, zip64_extra  # tests/e2e
from wine_fixtures import wine_path, setUpModule, tearDownModule  # noqa: F401 (unittest calls the hooks)

SOUND = ": every entry's CRC-32 holds\n"
FOLDERS, FILES_EACH = 64, 1023  # 65,472 files and 64 folders: 65,536 entries


class Zip64Case(wf.PackageCase):
    def setUp(self):
        self.wine = wf.module_wine()
        super().setUp()

    def run_package(self, package, *switches, timeout=900):
        return self.wine.run_output(package, *switches, cwd=os.path.dirname(package), timeout=timeout)

    def assert_checked(self, package):
        code, out, err = self.run_package(package, "--check")
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.endswith("\\" + os.path.basename(package) + SOUND), out[-300:])


class ManyEntries(Zip64Case):
    def test_more_than_65535_entries_are_listed_checked_and_extracted(self):
        source = self.path("many")
        for f in range(FOLDERS):
            folder = os.path.join(source, "d%02d" % f)
            os.makedirs(folder)
            for i in range(FILES_EACH):
                with open(os.path.join(folder, "f%04d.txt" % i), "w") as out:
                    out.write("%d/%d\n" % (f, i))
        for arch in self.each_arch():
            package = self.package(arch, source, "--no-command")
            with open(package, "rb") as f:
                classic, z64 = end_records(f.read())
            self.assertEqual((classic["count"], z64["count"]), (0xFFFF, 65536))
            code, out, err = self.run_package(package, "--list")
            self.assertEqual((code, err), (0, ""))
            lines = out.splitlines()
            self.assertEqual(len(lines), 65536)
            self.assertTrue(lines[-1].endswith("  d63/f1022.txt"), lines[-1])
            self.assert_checked(package)
            target = self.path("extracted-" + arch)
            code, out, err = self.run_package(package, "--extract-to", wine_path(target))
            self.assertEqual((code, out, err), (0, "", ""))
            self.assertEqual(sum(len(names) for _, _, names in os.walk(target)), FOLDERS * FILES_EACH)
            for f, i in ((0, 0), (31, 517), (63, 1022)):
                with open(os.path.join(target, "d%02d" % f, "f%04d.txt" % i)) as got:
                    self.assertEqual(got.read(), "%d/%d\n" % (f, i))
            shutil.rmtree(target)
            self.assertEqual(self.new_folders(), [])


@unittest.skipUnless(shutil.disk_usage(tempfile.gettempdir()).free >= BIG_CASE_FREE_BYTES,
                     "the 5 GiB entry's case needs about 12 GB free in the temporary folder")
class HugeEntry(Zip64Case):
    def test_an_entry_of_5_gib_is_checked_and_extracted(self):
        source = self.path("big")
        os.makedirs(source)
        with open(os.path.join(source, "huge.bin"), "wb") as f:
            f.truncate(HUGE_BYTES)  # sparse: no disk for the input
        with open(os.path.join(source, "small.txt"), "wb") as f:
            f.write(b"small\n")
        for arch in self.each_arch():
            # The command runs once the whole entry is written and its CRC-32 held.
            shutil.copy(self.helper(arch), os.path.join(source, "helper.exe"))
            log = self.path("log-%s.txt" % arch)
            package = self.package(arch, source, "--command", "helper.exe record %s 0" % wine_path(log),
                                   "--level", "1")
            with open(package, "rb") as f:
                data = f.read()
            classic, z64 = end_records(data)
            self.assertIsNone(z64)
            # The huge entry's central record holds its size in the Zip64 field.
            records, central = {}, classic["offset"]
            while data[central:central + 4] == b"PK\x01\x02":
                nlen, xlen, clen = struct.unpack_from("<HHH", data, central + 28)
                records[data[central + 46:central + 46 + nlen]] = data[central + 46 + nlen:central + 46 + nlen + xlen]
                central += 46 + nlen + xlen + clen
            self.assertEqual(zip64_extra(records[b"huge.bin"]), [HUGE_BYTES])
            code, out, err = self.run_package(package, "--list")
            self.assertEqual((code, err), (0, ""))
            self.assertEqual([line.rsplit("  ", 1)[1] for line in out.splitlines()],
                             ["helper.exe", "huge.bin", "small.txt"])
            self.assert_checked(package)
            target = self.path("extracted-" + arch)
            code, out, err = self.run_package(package, "--extract-to", wine_path(target))
            self.assertEqual((code, out, err), (0, "", ""))
            self.assertEqual(os.path.getsize(os.path.join(target, "huge.bin")), HUGE_BYTES)
            with open(os.path.join(target, "huge.bin"), "rb") as f:
                f.seek(HUGE_BYTES - 4096)
                self.assertEqual(f.read(), bytes(4096))
            with open(os.path.join(target, "small.txt"), "rb") as f:
                self.assertEqual(f.read(), b"small\n")
            shutil.rmtree(target)
            self.assertFalse(os.path.exists(log), "--extract-to runs no command")
            # The dialog's own run: a fresh folder of 5 GiB, extracted, the command run in it,
            # and deleted again.
            code, out, err = self.run_package(package, "/AUTO")
            self.assertEqual((code, err), (0, ""))
            self.assertTrue(os.path.exists(log), "the command ran")
            self.assertEqual(self.new_folders(), [])


if __name__ == "__main__":
    unittest.main()
