"""Entry names however the producer stored them: UTF-8 with bit 11, UTF-8 without it, CP437,
and a Unicode Path extra field (0x7075) beside an ASCII stand-in, which counts only when it
was made for the header's name bytes (version 1, their CRC-32). Archives of Python's zipfile
with hand-made fields, read by the stub (a package assembled around them, run headless with
/AUTO), ovse list, ovse extract and ovse test, and built into packages by ovse build; the
names must be those unzip (which knows the field) and Python's zipfile (which reads CP437)
report. Debian's Info-ZIP zip 3.0 writes no such field (it stores the bytes of a UTF-8 name
as they are), so none of its archives is among the producers."""
import os
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package_fixtures import TempDirCase, read_header, run_ovse, run_package  # noqa: E402
from test_extract_interop import around_stub  # noqa: E402

GREEK = "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt"  # Ελληνικά.txt
UNICODE_PATH = 0x7075


def unicode_path(header_name, name, version=1, crc_delta=0):
    """A Unicode Path extra field giving `name` for the header name bytes `header_name`."""
    body = bytes([version]) + struct.pack("<I", (zlib.crc32(header_name) + crc_delta) & 0xFFFFFFFF) + name.encode()
    return struct.pack("<HH", UNICODE_PATH, len(body)) + body


# (header name bytes, bit 11, host system, extra field, the name every reader must give)
ENTRIES = [
    (b"greek___.txt", False, 3, unicode_path(b"greek___.txt", GREEK), GREEK),
    (b"sub/greek2__.txt", False, 0, unicode_path(b"sub/greek2__.txt", "sub/" + GREEK), "sub/" + GREEK),
    # Made for other bytes (the entry was renamed after), or of a version not known: passed by.
    (b"stale___.txt", False, 3, unicode_path(b"stale___.txt", "\u03c3\u03c4.txt", crc_delta=1), "stale___.txt"),
    (b"version2.txt", False, 3, unicode_path(b"version2.txt", "\u03c3\u03c4.txt", version=2), "version2.txt"),
    # For CP437 bytes: the field's name wins over the conversion (0x84 alone is "ä").
    (b"\x84pfel.txt", False, 0, unicode_path(b"\x84pfel.txt", "\u00c4pfel.txt"), "\u00c4pfel.txt"),
    (b"\x84rger.txt", False, 0, b"", "\u00e4rger.txt"),
    ("gr\u00fc\u00dfe.txt".encode(), True, 3, b"", "gr\u00fc\u00dfe.txt"),
    ("na\u00efve.txt".encode(), False, 3, b"", "na\u00efve.txt"),
    # Bit 11: the header's name is UTF-8 already and wins over a field.
    ("bit11\u00e9.txt".encode(), True, 3, unicode_path("bit11\u00e9.txt".encode(), GREEK), "bit11\u00e9.txt"),
]


def names_zip(path, entries, compression=zipfile.ZIP_DEFLATED):
    """A ZIP file of Python's zipfile with exactly the given name bytes, bit 11 and extra
    fields. zipfile sets bit 11 for a name that is not ASCII and only then, so a name without
    it is written as an ASCII stand-in of its length and replaced afterwards, the CRC of a
    Unicode Path field having been taken over the real bytes."""
    stand_ins = []
    with zipfile.ZipFile(path, "w", compression) as zf:
        for i, (raw, utf8, host, extra, _) in enumerate(entries):
            assert not (utf8 and raw.isascii()), raw
            if utf8:
                name = raw.decode()
            else:
                name = "%03d" % i + "#" * (len(raw) - 3)
                stand_ins.append((name.encode(), raw))
            info = zipfile.ZipInfo(name)
            info.create_system = host
            info.compress_type = compression
            info.extra = extra
            zf.writestr(info, ("the data of %d\n" % i).encode())
    with open(path, "rb") as f:
        data = f.read()
    for stand_in, raw in stand_ins:
        assert data.count(stand_in) == 2, stand_in
        data = data.replace(stand_in, raw)
    with open(path, "wb") as f:
        f.write(data)
    return path


def unzip_names(archive):
    """unzip -Z1: the names Info-ZIP's unzip gives (it knows the Unicode Path field)."""
    out = subprocess.run(["unzip", "-Z1", archive], capture_output=True, check=True).stdout
    return out.decode("utf-8", "surrogateescape").splitlines()


def python_names(archive):
    """Python's zipfile: bit 11 names as UTF-8, the others as CP437 (it ignores the field);
    a name whose CP437 reading is UTF-8 in disguise (a Unix producer) read as UTF-8."""
    names = []
    with zipfile.ZipFile(archive) as zf:
        for info in zf.infolist():
            name = info.filename
            if not info.flag_bits & 0x800:
                try:
                    name = name.encode("cp437").decode("utf-8")
                except UnicodeError:
                    pass
            names.append(name)
    return names


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, n), root) for d, _, names in os.walk(root) for n in names)


class EntryNamesTest(TempDirCase):
    def setUp(self):
        super().setUp()
        self.zip = names_zip(self.path("names.zip"), ENTRIES)
        self.want = [e[4] for e in ENTRIES]

    def test_the_independent_readers_agree_on_the_expected_names(self):
        # unzip for the entries with a field, Python for the rest (CP437 is not converted by
        # Debian's unzip): the expectations are theirs.
        unzip, python = unzip_names(self.zip), python_names(self.zip)
        for (raw, utf8, host, extra, want), by_unzip, by_python in zip(ENTRIES, unzip, python):
            self.assertEqual(want, by_unzip if extra and not utf8 else by_python, raw)

    def assembled(self, archive):
        """A package of a built package's stub and configuration (its command copies the
        extracted files to out/) with `archive` behind it, its offsets moved."""
        ballast = self.path("ballast")
        os.makedirs(ballast, exist_ok=True)
        with open(os.path.join(ballast, "x"), "wb") as f:
            f.write(b"x")
        out = self.path("out")
        built = self.path("built.run")
        run_ovse("build", ballast, "-o", built, "--command", "cp -a . " + out, check=True)
        with open(built, "rb") as f:
            front = f.read()
        front = front[:read_header(front)["stubSize"]]
        with open(archive, "rb") as f:
            package = self.path("assembled.run")
            with open(package, "wb") as g:
                g.write(around_stub(front, f.read()))
        os.chmod(package, 0o755)
        return package, out

    def test_the_stub_writes_every_name_as_the_readers_give_it(self):
        package, out = self.assembled(self.zip)
        r = run_package(package, "/AUTO", TMPDIR=self.path(), XDG_CACHE_HOME=self.path("cache"))
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(files_under(out), sorted(self.want))
        with open(os.path.join(out, GREEK), "rb") as f:
            self.assertEqual(f.read(), b"the data of 0\n")
        # --list shows the same names, and ovse test passes the package.
        r = run_package(package, "--list")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([line.split("  ")[-1] for line in r.stdout.splitlines()], self.want)
        self.assertEqual(run_ovse("test", package).returncode, 0)

    def test_ovse_list_extract_and_test_give_the_same_names(self):
        package, _ = self.assembled(self.zip)
        for archive in (self.zip, package):
            with self.subTest(archive=os.path.basename(archive)):
                lines = run_ovse("list", archive, check=True).stdout.splitlines()
                self.assertEqual([line.split(None, 6)[6] for line in lines[1:-1]], self.want)
                out = self.path("extracted")
                shutil.rmtree(out, ignore_errors=True)
                r = run_ovse("extract", archive, "-d", out)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertEqual(files_under(out), sorted(self.want))
                r = run_ovse("test", archive)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
        info = run_ovse("info", package, "--json", check=True).stdout
        self.assertIn('"name": "%s"' % GREEK, info)

    def test_a_truncated_field_is_passed_by_as_unzip_passes_it(self):
        # The field's length runs 3 bytes past the extra field's end (Python's zipfile refuses
        # to read such an archive at all; unzip takes the header's name).
        field = unicode_path(b"greek___.txt", GREEK)
        cut = field[:-3]
        archive = names_zip(self.path("cut.zip"), [(b"greek___.txt", False, 3, cut, "greek___.txt"),
                                                   (b"other___.txt", False, 3, field.replace(b"greek", b"other"), "other___.txt")])
        self.assertEqual(unzip_names(archive)[0], "greek___.txt")
        package, out = self.assembled(archive)
        r = run_package(package, "/AUTO", TMPDIR=self.path(), XDG_CACHE_HOME=self.path("cache"))
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(files_under(out), unzip_names(archive))

    def test_ovse_build_writes_the_unicode_names_with_bit_11(self):
        package = self.build(self.zip, "--no-command")
        # Every reader, Python's too (which knows no Unicode Path field), now reads the names
        # the stub writes, from bit 11; no field is left in either header.
        self.assertEqual(python_names(package), self.want)
        # Debian's unzip reads the names of entries made on FAT (host 0) as CP437 even under
        # bit 11, so only the others are compared with it.
        with zipfile.ZipFile(package) as zf:
            hosts = [info.create_system for info in zf.infolist()]
        self.assertEqual([n for n, h in zip(unzip_names(package), hosts) if h],
                         [n for n, h in zip(self.want, hosts) if h])
        with open(package, "rb") as f:
            data = f.read()
        with zipfile.ZipFile(package) as zf:
            for info in zf.infolist():
                # Bit 11 for a name that is not ASCII, unless its bytes are CP437 as they stood.
                cp437 = info.filename == "\u00e4rger.txt"
                self.assertEqual(bool(info.flag_bits & 0x800), not info.filename.isascii() and not cp437, info.filename)
                at = info.header_offset
                name_length, extra_length = struct.unpack_from("<HH", data, at + 26)
                local_extra = data[at + 30 + name_length:at + 30 + name_length + extra_length]
                for extra in (info.extra, local_extra):
                    ids = []
                    p = 0
                    while p + 4 <= len(extra):
                        block, size = struct.unpack_from("<HH", extra, p)
                        ids.append(block)
                        p += 4 + size
                    self.assertNotIn(UNICODE_PATH, ids, info.filename)
        out = self.path("built-out")
        r = run_package(package, "/AUTO", "--extract-to", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(files_under(out), sorted(self.want))

    def test_ovse_builds_checks_and_warnings_see_the_unicode_name(self):
        # Two entries whose header names differ but whose Unicode names are one file: the
        # warning about the later replacing the earlier names both by their Unicode names.
        twice = [ENTRIES[0], (b"greek2__.txt", False, 3, unicode_path(b"greek2__.txt", GREEK), GREEK)]
        archive = names_zip(self.path("twice.zip"), twice)
        r = run_ovse("build", archive, "-o", self.path("twice.run"), "--no-command", check=True)
        self.assertIn('"%s" and "%s"' % (GREEK, GREEK), r.stderr)
        self.assertNotIn("greek", r.stderr)
        # For Windows a Unicode name that is a device name is refused, by that name.
        device = names_zip(self.path("device.zip"), [(b"plain.txt", False, 3, unicode_path(b"plain.txt", "CON.txt"), "CON.txt")])
        r = run_ovse("build", device, "-o", self.path("device.exe"), "--target", "windows-x64", "--no-command")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn('"CON.txt" is a device name', r.stderr)
        # A field for these bytes whose name is not UTF-8 is refused, as a bit 11 name would be.
        bad = names_zip(self.path("bad.zip"), [(b"plain.txt", False, 3, unicode_path(b"plain.txt", "x"), "x")])
        with open(bad, "rb") as f:
            data = f.read().replace(b"\x01" + struct.pack("<I", zlib.crc32(b"plain.txt")) + b"x",
                                    b"\x01" + struct.pack("<I", zlib.crc32(b"plain.txt")) + b"\xff")
        with open(bad, "wb") as f:
            f.write(data)
        r = run_ovse("build", bad, "-o", self.path("bad.run"), "--no-command")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Unicode Path", r.stderr)


if __name__ == "__main__":
    unittest.main()
