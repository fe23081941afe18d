"""Zip64 packages: ovse build writes the Zip64 records exactly when an archive needs them
(more than 65,535 entries, an entry of 4 GiB or more) and only then, and independent readers
(Info-ZIP unzip, bsdtar, 7-Zip, Python's zipfile) read what it writes."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package_fixtures import OVSE, read_header, run_ovse, run_package  # noqa: E402

ZIP64_END = b"PK\x06\x06"
ZIP64_LOCATOR = b"PK\x06\x07"
END = b"PK\x05\x06"
# A 5 GiB entry, as a sparse file: no disk for the input, and Deflate at level 1 takes it fast.
HUGE_BYTES = 5 << 30
# The biggest case writes the entry out where the package is extracted.
BIG_CASE_FREE_BYTES = 12 * 10**9


def run(cmd, **kw):
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=600, **kw)


def build(source, out, *options, command=None):
    proc = run_ovse("build", source, "-o", out, *(["--command", command] if command else ["--no-command"]), *options)
    if proc.returncode != 0:
        raise AssertionError(f"ovse build failed: {proc.stderr}")
    return out


def end_records(data):
    """The classic end record's offset and fields, and the Zip64 end record's fields (or None)
    as its locator names them."""
    at = data.rfind(END)
    disk, cdisk, on_disk, count, size, offset, comment = struct.unpack_from("<HHHHIIH", data, at + 4)
    classic = {"at": at, "onDisk": on_disk, "count": count, "size": size, "offset": offset}
    if data[at - 20:at - 16] != ZIP64_LOCATOR:
        return classic, None
    _, z64_at, disks = struct.unpack_from("<IQI", data, at - 16)
    if data[z64_at:z64_at + 4] != ZIP64_END or disks != 1:
        raise AssertionError("the Zip64 locator names no Zip64 end record")
    rest, made_by, needed, d, cd, on_disk64, count64, size64, offset64 = struct.unpack_from(
        "<QHHIIQQQQ", data, z64_at + 4)
    return classic, {"at": z64_at, "recordSize": rest, "needed": needed, "onDisk": on_disk64,
                     "count": count64, "size": size64, "offset": offset64}


def zip64_extra(extra):
    """The 64-bit values of the Zip64 extra field (0x0001), or None."""
    p = 0
    while p + 4 <= len(extra):
        tag, n = struct.unpack_from("<HH", extra, p)
        if tag == 1:
            return list(struct.unpack_from("<%dQ" % (n // 8), extra, p + 4))
        p += 4 + n
    return None


class ReadersAgree:
    """Every independent reader lists and tests the package."""

    def assert_readers_pass(self, package, entries):
        proc = run(["unzip", "-tq", package])
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        proc = run(["bsdtar", "-tf", package], text=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(len(proc.stdout.splitlines()), entries)
        proc = run(["7z", "t", "-tzip", package], text=True)
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertIn("Everything is Ok", proc.stdout)
        with zipfile.ZipFile(package) as z:
            self.assertEqual(len(z.infolist()), entries)


class ManyEntries(unittest.TestCase, ReadersAgree):
    """65,536 entries (64 folders, 65,472 files) need the Zip64 end record; one fewer does not."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ovse-zip64-")
        cls.source = os.path.join(cls.tmp, "many")
        for f in range(64):
            folder = os.path.join(cls.source, "d%02d" % f)
            os.makedirs(folder)
            for i in range(1023):
                with open(os.path.join(folder, "f%04d.txt" % i), "w") as out:
                    out.write("%d/%d\n" % (f, i))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_more_than_65535_entries_carry_the_zip64_end_record(self):
        package = build(self.source, os.path.join(self.tmp, "many.run"))
        with open(package, "rb") as f:
            data = f.read()
        classic, z64 = end_records(data)
        self.assertIsNotNone(z64, "no Zip64 end record")
        self.assertEqual((classic["count"], classic["onDisk"]), (0xFFFF, 0xFFFF))
        self.assertEqual((z64["count"], z64["onDisk"], z64["needed"], z64["recordSize"]), (65536, 65536, 45, 44))
        # The directory's size and offset fit the classic record and stand in both.
        self.assertEqual((z64["size"], z64["offset"]), (classic["size"], classic["offset"]))
        self.assertEqual(z64["offset"] + z64["size"], z64["at"])
        self.assertEqual(read_header(data)["endRecordOffset"], classic["at"])
        self.assert_readers_pass(package, 65536)
        with zipfile.ZipFile(package) as z:
            self.assertEqual(z.read("d63/f1022.txt"), b"63/1022\n")
            self.assertEqual(z.read("d00/f0000.txt"), b"0/0\n")

    def test_extract_to_past_65535_files_tells_the_files_without_a_mode(self):
        # An existing folder: the extraction gives the archive's modes only to the files it
        # remembers writing, 65,535 of them; the files past them are counted on a line.
        source = os.path.join(self.tmp, "more")
        shutil.copytree(self.source, source, copy_function=os.link)
        os.makedirs(os.path.join(source, "zz"))
        for i in range(100):
            path = os.path.join(source, "zz", "g%03d.sh" % i)
            with open(path, "w") as out:
                out.write("exit %d\n" % i)
            os.chmod(path, 0o755)
        package = build(source, os.path.join(self.tmp, "more.run"))
        out = os.path.join(self.tmp, "out-more")
        os.makedirs(out)
        proc = run([package, "--extract-to", out], text=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("37 files past the first 65535 were given no mode from the archive", proc.stdout)
        modes = [os.stat(os.path.join(out, "zz", "g%03d.sh" % i)).st_mode & 0o777 for i in range(100)]
        self.assertEqual(modes[:63], [0o755] * 63)  # the 65,473rd to 65,535th files written
        self.assertNotIn(0o755, modes[63:])
        shutil.rmtree(out)

    def test_ovse_and_the_package_read_them(self):
        package = build(self.source, os.path.join(self.tmp, "read.run"))
        proc = run_ovse("list", package)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertTrue(proc.stdout.rstrip().endswith(" 65472 files"), proc.stdout[-200:])
        proc = run_ovse("info", package)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("entries:         65536 (65472 files, 64 folders)", proc.stdout)
        self.assertIn("walk:            sound", proc.stdout)
        proc = run_ovse("test", package)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        proc = run_package(package, "--list")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(len(proc.stdout.splitlines()), 65536)
        proc = run_package(package, "--check")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        for how, command in [("package", [package, "--extract-to"]), ("ovse", [OVSE, "extract", package, "-d"])]:
            with self.subTest(how):
                out = os.path.join(self.tmp, "out-" + how)
                proc = run(command + [out], text=True)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                files = sum(len(names) for _, _, names in os.walk(out))
                self.assertEqual(files, 65472)
                with open(os.path.join(out, "d63", "f1022.txt")) as f:
                    self.assertEqual(f.read(), "63/1022\n")
                shutil.rmtree(out)
        # The Windows stubs read them too (tests/wine/test_zip64_packages.py runs them): the builder
        # writes the same records for their targets.
        windows = os.path.join(self.tmp, "w.exe")
        proc = run_ovse("build", self.source, "-o", windows, "--no-command", "--target", "windows-x64")
        if "without" not in proc.stderr:  # this ovse carries the Windows stub
            self.assertEqual(proc.returncode, 0, proc.stderr)
            with open(windows, "rb") as f:
                classic, z64 = end_records(f.read())
            self.assertEqual((classic["count"], z64["count"]), (0xFFFF, 65536))
            os.remove(windows)

    def test_65535_entries_stay_a_classic_archive(self):
        os.rename(os.path.join(self.source, "d63", "f1022.txt"), os.path.join(self.tmp, "aside.txt"))
        self.addCleanup(os.rename, os.path.join(self.tmp, "aside.txt"), os.path.join(self.source, "d63", "f1022.txt"))
        package = build(self.source, os.path.join(self.tmp, "classic.run"))
        with open(package, "rb") as f:
            data = f.read()
        classic, z64 = end_records(data)
        self.assertIsNone(z64)
        self.assertEqual(classic["count"], 65535)
        self.assertEqual(data.find(ZIP64_END), -1)
        self.assertEqual(read_header(data)["endRecordOffset"], classic["at"])
        self.assert_readers_pass(package, 65535)


@unittest.skipUnless(shutil.disk_usage(tempfile.gettempdir()).free >= BIG_CASE_FREE_BYTES,
                     "the 5 GiB entry's case needs about 12 GB free in the temporary folder")
class HugeEntry(unittest.TestCase, ReadersAgree):
    """A 5 GiB entry: Zip64 extra fields in its local header (both sizes) and its central record
    (the size that does not fit), 40 bits of totalSize in the header; two entries need no Zip64
    end record."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ovse-zip64-")
        source = os.path.join(cls.tmp, "big")
        os.makedirs(source)
        with open(os.path.join(source, "huge.bin"), "wb") as f:
            f.truncate(HUGE_BYTES)
        with open(os.path.join(source, "small.txt"), "wb") as f:
            f.write(b"small\n")
        # The command looks at what the run extracted: the dialog's run is judged by it.
        cls.package = build(source, os.path.join(cls.tmp, "big.run"), "--level", "1",
                            command="sh -c 'test $(stat -c %%s huge.bin) = %d'" % HUGE_BYTES)
        with open(cls.package, "rb") as f:
            cls.data = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_records_hold_64_bit_sizes_where_needed(self):
        data = self.data
        h = read_header(data)
        classic, z64 = end_records(data)
        self.assertIsNone(z64)
        self.assertEqual(h["endRecordOffset"], classic["at"])
        total = HUGE_BYTES + 6
        self.assertEqual(h["totalSize"], total & 0xFFFFFFFF)
        self.assertEqual(data[h["at"] + 29], total >> 32)
        # The local header: both sizes 0xFFFFFFFF, both in the Zip64 field.
        local = data.find(b"PK\x03\x04", h["stubSize"])
        needed, flags, method, _, _, crc, csize, usize, nlen, xlen = struct.unpack_from("<HHHHHIIIHH", data, local + 4)
        self.assertEqual(data[local + 30:local + 30 + nlen], b"huge.bin")
        self.assertEqual((needed, method, csize, usize), (45, 8, 0xFFFFFFFF, 0xFFFFFFFF))
        values = zip64_extra(data[local + 30 + nlen:local + 30 + nlen + xlen])
        self.assertEqual(len(values), 2)
        self.assertEqual(values[0], HUGE_BYTES)
        compressed = values[1]
        self.assertLess(compressed, 1 << 31)
        # The central record: only the uncompressed size does not fit.
        central = classic["offset"]
        fields = struct.unpack_from("<HHHHHHIIIHHHHHII", data, central + 4)
        needed, csize, usize, nlen, xlen, offset = fields[1], fields[7], fields[8], fields[9], fields[10], fields[15]
        self.assertEqual((needed, csize, usize, offset), (45, compressed, 0xFFFFFFFF, local))
        self.assertEqual(zip64_extra(data[central + 46 + nlen:central + 46 + nlen + xlen]), [HUGE_BYTES])
        # The small entry beside it stays classic.
        second = central + 46 + nlen + xlen + fields[11]
        small = struct.unpack_from("<HHHHHHIIIHH", data, second + 4)
        self.assertEqual((small[7], small[8], small[10]), (6, 6, 0))

    def test_ovse_and_the_package_read_it(self):
        package = self.package
        proc = run_ovse("list", package)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertRegex(proc.stdout, r"\n%d  Deflate +\d+  .*  huge\.bin\n" % HUGE_BYTES)
        proc = run_ovse("info", package)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("totalSize:       %d\n" % (HUGE_BYTES + 6), proc.stdout)
        self.assertIn("uncompressed:    %d bytes" % (HUGE_BYTES + 6), proc.stdout)
        self.assertEqual(run_ovse("test", package).returncode, 0)
        proc = run_package(package, "--list")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertRegex(proc.stdout, r"^ *%d  .*  huge\.bin\n" % HUGE_BYTES)
        proc = run_package(package, "--check", timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        out = os.path.join(self.tmp, "out")
        proc = run_package(package, "--extract-to", out, timeout=300)
        self.addCleanup(shutil.rmtree, out, ignore_errors=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(os.path.getsize(os.path.join(out, "huge.bin")), HUGE_BYTES)
        with open(os.path.join(out, "small.txt"), "rb") as f:
            self.assertEqual(f.read(), b"small\n")
        # The written file holds the zeros (its CRC held too): its last bytes, read back.
        with open(os.path.join(out, "huge.bin"), "rb") as f:
            f.seek(HUGE_BYTES - 4096)
            self.assertEqual(f.read(), bytes(4096))
        shutil.rmtree(out)
        # The dialog's own run: a fresh folder, extracted and deleted again.
        temp = os.path.join(self.tmp, "temp")
        os.makedirs(temp)
        proc = run_package(package, "/AUTO", timeout=300, TMPDIR=temp)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(os.listdir(temp), [])

    def test_the_room_check_counts_all_40_bits(self):
        # A folder with room for the low 32 bits of the total (1 GiB) but not for 5 GiB: the
        # run is refused before anything is written, naming the whole figure.
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        small = os.path.join(self.tmp, "small")
        os.mkdir(small)
        r = run(["mount", "-t", "tmpfs", "-o", "size=2g", "tmpfs", small])
        if r.returncode != 0:
            self.skipTest("this system does not mount a tmpfs: " + r.stderr.decode())
        self.addCleanup(run, ["umount", "-l", small])
        free = os.statvfs(small)
        need_kib = (HUGE_BYTES + 6 + 2 * free.f_frsize + 1023) // 1024
        free_kib = free.f_bavail * free.f_frsize // 1024
        proc = run_package(self.package, "--extract-to", os.path.join(small, "out"), timeout=120)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(f"the files need {need_kib} KiB, {free_kib} KiB are free.", proc.stderr)
        for _, _, files in os.walk(small):
            self.assertEqual(files, [])

    def test_readers_take_the_whole_entry(self):
        self.assert_readers_pass(self.package, 2)
        with zipfile.ZipFile(self.package) as z:
            info = z.getinfo("huge.bin")
            self.assertEqual(info.file_size, HUGE_BYTES)
            read = 0
            with z.open(info) as f:  # the CRC is checked at the end of the data
                while chunk := f.read(1 << 24):
                    if chunk.count(0) != len(chunk):
                        self.fail("a byte other than zero at %d" % read)
                    read += len(chunk)
            self.assertEqual(read, HUGE_BYTES)


if __name__ == "__main__":
    unittest.main()
