"""The benchmarks' libdeflate references read what the job reads: libdeflate_extract gives a
package's tree back on one thread and on several, names the first damaged entry in archive
order, refuses names outside its folder; both it and libdeflate_test read Zip64 archives
(the Zip64 end record, and sizes and offsets in the Zip64 extra field)."""
import os
import pathlib
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile
import zlib

BIN = os.environ.get("OVSE_BIN", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "bin"))
EXTRACT = os.path.join(BIN, "libdeflate_extract")
TEST = os.path.join(BIN, "libdeflate_test")


def run(*cmd):
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)


def tree(root):
    """Every file and folder under root: relative path -> (mode bits, bytes or None)."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            data = pathlib.Path(path).read_bytes() if os.path.isfile(path) else None
            out[os.path.relpath(path, root)] = (st.st_mode & 0o7777 if data is not None else None, data)
    return out


def data_offset(raw, info):
    """Where an entry's data starts: past its local header's name and extra field."""
    names, extras = struct.unpack_from("<HH", raw, info.header_offset + 26)
    return info.header_offset + 30 + names + extras


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ovse-bench-ref-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)


class ExtractTree(Case):
    def test_one_and_many_threads_give_the_tree_ovse_extract_gives(self):
        source = self.path("source")
        files = {"top.txt": b"top\n", "empty": b"", "a/b/c/deep.txt": b"deep " * 5000,
                 "a/b/same-folder.bin": os.urandom(70000), "tool.sh": b"#!/bin/sh\n"}
        files.update({f"many/f{i:03d}.txt": f"entry {i}\n".encode() * (i + 1) for i in range(200)})
        for name, data in files.items():
            os.makedirs(os.path.dirname(self.path("source", name)), exist_ok=True)
            pathlib.Path(self.path("source", name)).write_bytes(data)
        os.chmod(self.path("source", "tool.sh"), 0o755)
        os.makedirs(self.path("source", "kept-empty"))
        package = self.path("package")
        built = run(os.path.join(BIN, "ovse"), "build", source, "-o", package, "--command", "true")
        self.assertEqual(built.returncode, 0, built.stderr)
        reference = self.path("by-ovse")
        done = run(os.path.join(BIN, "ovse"), "extract", package, "-d", reference)
        self.assertEqual(done.returncode, 0, done.stderr)
        expected = tree(reference)
        self.assertEqual(expected[os.path.join("a", "b", "c", "deep.txt")][1], files["a/b/c/deep.txt"])
        self.assertEqual(expected["tool.sh"][0], 0o755)
        for threads in ("1", "4", "16"):
            with self.subTest(threads=threads):
                out = self.path("out" + threads)
                done = run(EXTRACT, package, out, threads)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(tree(out), expected)
        checked = run(TEST, package)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn(" 0 bad", checked.stdout)


class Faults(Case):
    def test_the_first_damaged_entry_in_archive_order_is_named(self):
        archive = self.path("damaged.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for i in range(60):
                z.writestr(f"d/f{i:02d}.txt", f"entry {i} ".encode() * 300,
                           zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED)
        raw = bytearray(pathlib.Path(archive).read_bytes())
        with zipfile.ZipFile(archive) as z:
            infos = z.infolist()
        for late, early in ((50, 4), (7, 6)):
            for i in (early, late):
                raw[data_offset(raw, infos[i]) + 10] ^= 0x55  # stored: the CRC-32 differs; deflated: damaged
            damaged = self.path(f"damaged-{early}.zip")
            pathlib.Path(damaged).write_bytes(raw)
            for i in (early, late):
                raw[data_offset(raw, infos[i]) + 10] ^= 0x55
            for threads in ("1", "8"):
                with self.subTest(early=early, late=late, threads=threads):
                    done = run(EXTRACT, damaged, self.path(f"out-{early}-{threads}"), threads)
                    self.assertEqual(done.returncode, 1)
                    self.assertIn(f"d/f{early:02d}.txt", done.stderr)
                    self.assertNotIn(f"d/f{late:02d}.txt", done.stderr)
            self.assertEqual(run(TEST, damaged).returncode, 1)

    def test_a_name_outside_the_folder_is_refused_before_anything_is_written(self):
        for bad in ("../escape.txt", "/absolute.txt", "a/../../escape.txt", "a//b.txt", "a\\b.txt"):
            with self.subTest(name=bad):
                archive = self.path("bad.zip")
                with zipfile.ZipFile(archive, "w") as z:
                    z.writestr("first.txt", b"first")
                    z.writestr(zipfile.ZipInfo(bad), b"outside")
                out = self.path("inner", "out")
                os.makedirs(self.path("inner"), exist_ok=True)
                done = run(EXTRACT, archive, out, "4")
                self.assertEqual(done.returncode, 2)
                self.assertIn("outside the folder", done.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertFalse(os.path.exists(self.path("escape.txt")))
                self.assertFalse(os.path.exists(self.path("inner", "escape.txt")))

    def test_a_truncated_package_is_refused(self):
        archive = self.path("whole.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("one.txt", b"one" * 1000, zipfile.ZIP_DEFLATED)
        raw = pathlib.Path(archive).read_bytes()
        for cut in (len(raw) - 10, len(raw) // 2):
            with self.subTest(bytes=cut):
                pathlib.Path(self.path("cut.zip")).write_bytes(raw[:cut])
                self.assertEqual(run(EXTRACT, self.path("cut.zip"), self.path("out")).returncode, 2)
                self.assertEqual(run(TEST, self.path("cut.zip")).returncode, 2)
                self.assertFalse(os.path.exists(self.path("out", "one.txt")))


def zip64_fields_archive(path, prefix, entries):
    """An archive behind `prefix` whose central records keep every size and the local
    header's offset in the Zip64 extra field (0xffffffff in the classic fields), behind a
    Zip64 end record: what a builder writes past 4 GiB, at a size a test can hold."""
    out, central = bytearray(prefix), bytearray()
    for name, data in entries:
        name = name.encode()
        crc = zlib.crc32(data)
        local = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0, crc, 0xFFFFFFFF, 0xFFFFFFFF, len(name), 20)
        out += name + struct.pack("<HHQQ", 1, 16, len(data), len(data)) + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, 0, 0, 0, 0, crc, 0xFFFFFFFF,
                               0xFFFFFFFF, len(name), 28, 0, 0, 0, 0o100644 << 16, 0xFFFFFFFF)
        central += name + struct.pack("<HHQQQ", 1, 24, len(data), len(data), local)
    start = len(out)
    out += central
    zip64_end = len(out)
    out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(entries), len(entries), len(central), start)
    out += struct.pack("<IIQI", 0x07064B50, 0, zip64_end, 1)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    pathlib.Path(path).write_bytes(out)


class Zip64(Case):
    def test_sizes_and_offsets_in_the_zip64_extra_field(self):
        entries = [("z/one.txt", b"zip64 fields\n" * 100), ("z/two.bin", os.urandom(3000)), ("three", b"")]
        archive = self.path("fields.zip")
        zip64_fields_archive(archive, b"\x7fELF stub in front " * 50, entries)
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())  # an independent reader agrees
        for threads in ("1", "3"):
            with self.subTest(threads=threads):
                out = self.path("out" + threads)
                done = run(EXTRACT, archive, out, threads)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual({k: v[1] for k, v in tree(out).items() if v[1] is not None},
                                 {os.path.join(*n.split("/")): d for n, d in entries})
        checked = run(TEST, archive)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn("3 entries", checked.stdout)

    def test_more_entries_than_the_classic_end_record_counts(self):
        archive = self.path("many.zip")
        count = 70000
        with zipfile.ZipFile(archive, "w") as z:
            for i in range(count):
                z.writestr(f"d{i // 1000:02d}/f{i:05d}", str(i))
        raw = pathlib.Path(archive).read_bytes()
        self.assertEqual(struct.unpack_from("<H", raw, raw.rfind(b"PK\x05\x06") + 10)[0], 0xFFFF)
        checked = run(TEST, archive)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn(f"{count} entries", checked.stdout)
        out = self.path("out")
        done = run(EXTRACT, archive, out, "4")
        self.assertEqual(done.returncode, 0, done.stderr)
        for i in (0, 65535, count - 1):
            self.assertEqual(pathlib.Path(out, f"d{i // 1000:02d}", f"f{i:05d}").read_text(), str(i))
        self.assertEqual(sum(len(f) for _, _, f in os.walk(out)), count)


if __name__ == "__main__":
    unittest.main()
