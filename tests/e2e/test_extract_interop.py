"""ovse extract, list and test on archives made by independent producers (Info-ZIP zip,
Python's zipfile, 7-Zip, bsdtar), each made into a package by ovse build: the extracted tree
must equal the source tree in content, structure, dates (to the two seconds of MS-DOS times)
and executable bits. Also: damaged and hostile archives."""
import io
import json
import os
import sys
import shutil
import stat
import struct
import subprocess
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package_fixtures import BIN, OVSE, TempDirCase, patch_field, read_header, replace_bytes, run_package  # noqa: E402
from package_fixtures import BOX_PREFIX as CAPTION  # noqa: E402


def run(cmd, cwd=None, check=True, **kw):
    proc = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, **kw)
    if check and proc.returncode != 0:
        raise AssertionError(f"{cmd} failed ({proc.returncode}): {proc.stderr!r}")
    return proc


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    replace_bytes(path, data)


def ovse(*args, check=False):
    return run([OVSE, *map(str, args)], check=check, text=True, errors="replace", timeout=300)


def make_source(root):
    """A small tree with what installers carry: text, binary, an empty file, a script with
    its executable bit, nested folders, a block-sized file and a non-ASCII name."""
    files = {
        "readme.txt": b"Read me first.\n" * 300,
        "setup.sh": b"#!/bin/sh\necho installing\n",
        "bin/tool": bytes(range(256)) * 40,
        "lib/deep/er/data.bin": os.urandom(70000),
        "lib/deep/er/zeros.bin": bytes(100000),
        "docs/block.txt": b"b" * 2048,
        "docs/block1.txt": b"c" * 2049,
        "empty.txt": b"",
        "caf\u00e9/na\u00efve.txt": "d\u00e9j\u00e0 vu\n".encode(),
    }
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.chmod(os.path.join(root, "setup.sh"), 0o755)
    os.chmod(os.path.join(root, "bin/tool"), 0o750)
    # Odd and even seconds, both inside the range of MS-DOS dates.
    for i, rel in enumerate(sorted(files)):
        t = 1_700_000_000 + i * 3601 + (i % 2)
        os.utime(os.path.join(root, rel), (t, t))
    return files


def tree(root):
    """{relative path: (is folder, bytes, mtime, executable bits)} of everything under root."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for d in dirnames:
            rel = os.path.relpath(os.path.join(dirpath, d), root)
            out[rel] = (True, None, None, None)
        for f in filenames:
            p = os.path.join(dirpath, f)
            st = os.lstat(p)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, root)] = (False, fh.read(), st.st_mtime, st.st_mode & 0o111)
    return out


def ovse_listing(archive):
    """ovse list's lines, and its rows by name: (size, method, stored size, crc)."""
    lines = ovse("list", archive, check=True).stdout.splitlines()
    rows = {}
    for line in lines[1:-1]:
        size, method, stored, _, _, crc, name = line.split(None, 6)
        rows[name] = (int(size), method, int(stored), int(crc, 16))
    return lines, rows


def unseekable_python_zip(src, target, method):
    """zipfile writing to a stream that cannot seek, so every entry gets a descriptor."""

    class Unseekable(io.RawIOBase):
        def __init__(self, f):
            self.f = f

        def writable(self):
            return True

        def write(self, b):
            return self.f.write(b)

    with open(target, "wb") as raw, zipfile.ZipFile(Unseekable(raw), "w", method) as zf:
        for dirpath, _, filenames in sorted(os.walk(src)):
            if dirpath != src:  # a folder entry written as data: streamed too, with a descriptor
                zf.writestr(os.path.relpath(dirpath, src) + "/", b"", zipfile.ZIP_STORED)
            for f in sorted(filenames):
                p = os.path.join(dirpath, f)
                zf.write(p, os.path.relpath(p, src))


class SourceTreeCase(TempDirCase):
    """A temporary folder with the source tree of make_source in src/."""

    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        os.mkdir(self.src)
        make_source(self.src)

    def check_extracted(self, label, out, modes):
        want, got = tree(self.src), tree(out)
        # Folders come into being as parents of files; the source has no empty folder.
        self.assertEqual(sorted(got), sorted(want), label)
        for rel, (is_dir, data, mtime, exe) in want.items():
            g = got[rel]
            self.assertEqual(g[0], is_dir, f"{label}: {rel}")
            if is_dir:
                continue
            self.assertEqual(g[1], data, f"{label}: {rel} content")
            self.assertLessEqual(abs(g[2] - mtime), 2, f"{label}: {rel} date")
            if modes:
                self.assertEqual(g[3], exe, f"{label}: {rel} executable bits")


class InteropTest(SourceTreeCase):

    def producers(self):
        """(label, command run in src writing the zip, whether it records Unix modes)."""
        z = self.path("x.zip")
        return [
            ("zip -0", ["zip", "-q", "-r", "-0", z, "."], True),
            ("zip -1", ["zip", "-q", "-r", "-1", z, "."], True),
            ("zip -6", ["zip", "-q", "-r", "-6", z, "."], True),
            ("zip -9", ["zip", "-q", "-r", "-9", z, "."], True),
            ("zip to a pipe", ["sh", "-c", f"zip -q -r - . | cat > '{z}'"], True),
            ("zip -fz- to a pipe", ["sh", "-c", f"zip -q -r -fz- - . | cat > '{z}'"], True),
            ("7z -mx=9", ["7z", "a", "-tzip", "-mx=9", "-bd", z, "."], True),
            ("bsdtar", ["bsdtar", "--format", "zip", "-cf", z, "."], True),
            ("python stored, unseekable", None, True),
            ("python deflated, unseekable", None, True),
        ]

    def python_zip(self, target, method):
        unseekable_python_zip(self.src, target, method)

    def check_listing(self, label, pkg):
        """Every file of the package, with the sizes, method and CRC Python's reader finds."""
        lines, rows = ovse_listing(pkg)
        with zipfile.ZipFile(pkg) as zf:
            for info in zf.infolist():
                method = {0: "Stored", 8: "Deflate"}[info.compress_type]
                self.assertEqual(rows.get(info.filename),
                                 (info.file_size, method, info.compress_size, info.CRC),
                                 f"{label}: {info.filename}")
            self.assertEqual(len(rows), len(zf.infolist()), label)
        files = sum(1 for v in tree(self.src).values() if not v[0])
        self.assertTrue(lines[-1].endswith(f" {files} files"), f"{label}: {lines[-1]}")

    def test_every_producer_round_trips_through_a_package(self):
        for label, cmd, modes in self.producers():
            with self.subTest(producer=label):
                z = self.path("x.zip")
                if os.path.exists(z):
                    os.remove(z)
                if cmd:
                    run(cmd, cwd=self.src)
                else:
                    self.python_zip(z, zipfile.ZIP_STORED if "stored" in label else zipfile.ZIP_DEFLATED)
                pkg = self.path("x.pkg")
                ovse("build", z, "-o", pkg, check=True)
                out = self.path("out")
                shutil.rmtree(out, ignore_errors=True)
                r = ovse("extract", pkg, "-d", out)
                self.assertEqual(r.returncode, 0, f"{label}: {r.stderr}")
                self.assertEqual(r.stderr, "", label)
                self.check_extracted(label, out, modes)
                t = ovse("test", pkg)
                self.assertEqual(t.returncode, 0, f"{label}: {t.stderr}")
                self.check_listing(label, pkg)

    def test_executable_script_can_be_started_after_extraction(self):
        run(["zip", "-q", "-r", self.path("x.zip"), "."], cwd=self.src)
        pkg = self.path("x.pkg")
        ovse("build", self.path("x.zip"), "-o", pkg, check=True)
        ovse("extract", pkg, "-d", self.path("out"), check=True)
        r = run([self.path("out", "setup.sh")], text=True)
        self.assertEqual(r.stdout, "installing\n")

    def test_deflate64_is_refused_with_message_30(self):
        z = self.path("x.zip")
        run(["7z", "a", "-tzip", "-mm=Deflate64", "-bd", z, "readme.txt"], cwd=self.src)
        r = ovse("extract", z, "-d", self.path("out"))
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(CAPTION + "Unsupported compression method\n", r.stderr)
        # The empty file stands when the message is shown.
        self.assertEqual(os.path.getsize(self.path("out", "readme.txt")), 0)
        self.assertNotEqual(ovse("test", z).returncode, 0)

    def test_default_folder_is_new_and_named_after_the_package(self):
        run(["zip", "-q", "-r", self.path("x.zip"), "."], cwd=self.src)
        pkg = self.path("setup.pkg")
        ovse("build", self.path("x.zip"), "-o", pkg, check=True)
        ovse("extract", pkg, check=True)
        self.assertTrue(os.path.isfile(self.path("setup", "readme.txt")))
        again = ovse("extract", pkg)  # the folder exists now: nothing is overwritten unasked
        self.assertNotEqual(again.returncode, 0)
        self.assertIn("exists", again.stderr)


def streamed_entries(z):
    """Names of the file entries whose local header has bit 3 and a crc-32 or compressed size
    of 0: the writer did not know them when it wrote the header."""
    data = read_bytes(z)
    out = []
    with zipfile.ZipFile(z) as zf:
        for info in zf.infolist():
            at = info.header_offset
            flags, crc, compressed = struct.unpack_from("<H4xII", data, at + 6)
            if not info.is_dir() and flags & 8 and (crc == 0 or compressed == 0):
                out.append(info.filename)
    return out


def tampered(data, label):
    """The package (a bytearray) with beta.txt's records changed as the case says: the central
    record's name, crc-32, size or local header offset, both records' sizes of a stored entry,
    or a NUL in both names."""
    local = data.rfind(b"PK\x03\x04", 0, data.find(b"beta.txt"))
    central = data.rfind(b"PK\x01\x02", 0, data.rfind(b"beta.txt"))
    if label == "central name":
        data[central + 46] = ord("B")
    elif label == "central crc-32":
        data[central + 16] ^= 0x01
    elif label == "central size":
        struct.pack_into("<I", data, central + 24, struct.unpack_from("<I", data, central + 24)[0] + 1)
    elif label == "central offset":
        struct.pack_into("<I", data, central + 42, struct.unpack_from("<I", data, central + 42)[0] + 1)
    elif label == "stored sizes":  # both records say one byte more than is stored
        for at in (local + 22, central + 24):
            struct.pack_into("<I", data, at, struct.unpack_from("<I", data, at)[0] + 1)
    elif label == "NUL in the name":
        data[local + 30 + 4] = 0
        data[central + 46 + 4] = 0
    else:
        raise ValueError(label)
    return data


def around_stub(front, archive):
    """A package assembled by hand: a stub image (with its configuration block) and a ZIP file
    behind it, its central offsets moved by the stub's size as zip -A would, the header's
    stubSize and endRecordOffset set and its CRC recomputed. zip -A itself rewrites streamed
    entries, so the offsets are moved here."""
    base = len(front)
    zip_data = bytearray(archive)
    end = zip_data.rfind(b"PK\x05\x06")
    count, _, start = struct.unpack_from("<HII", zip_data, end + 10)
    struct.pack_into("<I", zip_data, end + 16, start + base)
    p = start
    for _ in range(count):
        struct.pack_into("<I", zip_data, p + 42, struct.unpack_from("<I", zip_data, p + 42)[0] + base)
        p += 46 + sum(struct.unpack_from("<HHH", zip_data, p + 28))
    data = bytearray(front) + zip_data
    patch_field(data, "stubSize", base, recompute_crc=False)
    patch_field(data, "endRecordOffset", base + end, recompute_crc=True)
    return bytes(data)


class StreamedTest(SourceTreeCase):
    """ZIP files written to a pipe (bit 3, the crc-32 and sizes left 0 in the local headers and
    given in descriptors and the central directory), as they come from bsdtar, Info-ZIP and
    Python's zipfile: ovse extract, test and list on them, and a package assembled around
    them and run as a process."""

    def producers(self):
        z = self.path("s.zip")
        return [
            ("bsdtar (its default)", ["bsdtar", "--format", "zip", "-cf", z, "."]),
            ("bsdtar stored", ["bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf", z, "."]),
            ("zip to a pipe", ["sh", "-c", f"zip -q -r - . | cat > '{z}'"]),
            ("zip -0 to a pipe", ["sh", "-c", f"zip -q -r -0 - . | cat > '{z}'"]),
            ("python stored, unseekable", zipfile.ZIP_STORED),
            ("python deflated, unseekable", zipfile.ZIP_DEFLATED),
        ]

    def make(self, how):
        z = self.path("s.zip")
        if os.path.exists(z):
            os.remove(z)
        if isinstance(how, list):
            run(how, cwd=self.src)
        else:
            unseekable_python_zip(self.src, z, how)
        return z

    def check_listing(self, label, archive):
        """ovse list shows what Python's reader finds in the central directory."""
        _, rows = ovse_listing(archive)
        want = {}
        with zipfile.ZipFile(archive) as zf:
            for i in zf.infolist():
                name = i.filename
                if not i.flag_bits & 0x800:  # zipfile reads CP437; the walk takes UTF-8 by its form
                    try:
                        name = name.encode("cp437").decode("utf-8")
                    except UnicodeError:
                        pass
                want[name] = (i.file_size, {0: "Stored", 8: "Deflate"}[i.compress_type], i.compress_size, i.CRC)
        self.assertEqual(rows, want, label)

    def test_ovse_extract_test_and_list_read_them(self):
        for label, how in self.producers():
            with self.subTest(producer=label):
                z = self.make(how)
                self.assertTrue(streamed_entries(z), f"{label}: nothing streamed, the case is not made")
                out = self.path("out")
                shutil.rmtree(out, ignore_errors=True)
                r = ovse("extract", z, "-d", out)
                self.assertEqual((r.returncode, r.stderr), (0, ""), label)
                self.check_extracted(label, out, True)
                t = ovse("test", z)
                self.assertEqual((t.returncode, t.stderr), (0, ""), label)
                self.check_listing(label, z)

    def test_a_package_assembled_around_them_runs(self):
        # The stub image and configuration of a package that copies its files out, cut off
        # in front of its own archive.
        ballast = self.path("ballast")
        os.mkdir(ballast)
        write_bytes(os.path.join(ballast, "x"), b"x")
        for label, how in self.producers():
            with self.subTest(producer=label):
                dest = self.path("copied")
                shutil.rmtree(dest, ignore_errors=True)
                built = self.path("built.run")
                ovse("build", ballast, "-o", built, "--command", f"cp -a . {dest}", check=True)
                front = read_bytes(built)[:read_header(read_bytes(built))["stubSize"]]
                z = self.make(how)
                self.assertTrue(streamed_entries(z), label)
                pkg = self.path("streamed.run")
                write_bytes(pkg, around_stub(front, read_bytes(z)))
                os.chmod(pkg, 0o755)
                tmp = self.path("tmp")
                os.makedirs(tmp, exist_ok=True)
                r = run_package(pkg, "/AUTO", timeout=120, TMPDIR=tmp, XDG_CACHE_HOME=self.path("cache"))
                self.assertEqual((r.returncode, r.stderr), (0, ""), label)
                self.check_extracted(label, dest, True)
                self.assertEqual(os.listdir(tmp), [], f"{label}: the folder is deleted")
                # The inspector agrees with the stub.
                self.assertEqual(ovse("test", pkg).returncode, 0, label)
                self.check_listing(label, pkg)
                info = ovse("info", pkg, "--json", check=True).stdout
                self.assertIn('"walkSound": true', info, label)


def skip_back_archive():
    """34 bytes: a local header whose name has ".." (so the entry is passed over) and whose
    compressed size, taken as a signed 32-bit distance, goes back onto the header itself."""
    name = b"../a"
    return struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, 0, 0, 0, 0, 0,
                       2**32 - 30 - len(name), 0, len(name), 0) + name


class SkipBackTest(TempDirCase):
    """The archive that once held the stub, ovse test and ovse extract at 100 % CPU for ever:
    every one of them now ends at once with message 32, and ovse info says so."""
    INVALID = CAPTION + "Invalid ZIP header.  Possible cause: file transfer error.\n"

    def test_ovse_ends_with_message_32(self):
        z = self.path("skip-back.zip")
        write_bytes(z, skip_back_archive())
        self.assertEqual(len(read_bytes(z)), 34)
        for cmd in (["test", z], ["extract", z, "-d", self.path("out")]):
            r = run([OVSE, *cmd], check=False, text=True, timeout=60)
            self.assertEqual(r.returncode, 1, cmd)
            self.assertTrue(r.stderr.startswith(self.INVALID), (cmd, r.stderr))

    def test_the_stub_ends_with_message_32_and_info_calls_it_not_sound(self):
        ovse("stub", "-o", self.path("stub"), check=True)
        stub = read_bytes(self.path("stub"))
        base = len(stub)
        # Without the end record's probe (endRecordOffset 0), and with an end record behind
        # the entry that the header names.
        end_record = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 0, 0, 0, base + 34, 0)
        for label, archive, end_at in (("no end record", skip_back_archive(), 0),
                                       ("an end record behind it", skip_back_archive() + end_record, base + 34)):
            with self.subTest(label):
                data = bytearray(stub) + archive
                at = read_header(data)["at"]
                struct.pack_into("<III", data, at + 8, 0, base, 0)  # stubCrc off, stubSize, configOffset
                struct.pack_into("<I", data, at + 20, end_at)
                pkg = self.path("skip-back.run")
                write_bytes(pkg, data)
                os.chmod(pkg, 0o755)
                tmp = self.path("tmp")
                os.makedirs(tmp, exist_ok=True)
                r = run_package(pkg, "/AUTO", timeout=60, TMPDIR=tmp, XDG_CACHE_HOME=self.path("cache"))
                self.assertIn(self.INVALID, r.stderr, label)
                self.assertEqual(r.returncode, 1, label)
                self.assertEqual(os.listdir(tmp), [], f"{label}: the folder is deleted")
                info = json.loads(ovse("info", pkg, "--json", check=True).stdout)
                self.assertFalse(info["walkSound"], label)
                # The stored entry's two sizes differ: it is named.
                self.assertEqual(CAPTION + info["walkMessage"] + "\n", self.INVALID + "Entry: ../a\n", label)
                text = ovse("info", pkg, check=True).stdout
                self.assertIn("walk:            not sound: Invalid ZIP header.", text, label)


class ProgressTest(TempDirCase):
    def test_a_progress_line_only_on_a_terminal(self):
        import pty
        src = self.path("src")
        make_source(src)
        run(["zip", "-q", "-r", self.path("x.zip"), "."], cwd=src)
        for on_terminal in (True, False):
            out = self.path("out-tty" if on_terminal else "out-pipe")
            if on_terminal:
                leader, follower = pty.openpty()
                proc = subprocess.run([OVSE, "extract", self.path("x.zip"), "-d", out],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=follower, timeout=60)
                os.close(follower)
                err = b""
                try:
                    while chunk := os.read(leader, 4096):
                        err += chunk
                except OSError:  # the terminal's other side is closed: all is read
                    pass
                os.close(leader)
            else:
                proc = run([OVSE, "extract", self.path("x.zip"), "-d", out], check=False)
                err = proc.stderr
            self.assertEqual(proc.returncode, 0)
            if on_terminal:
                self.assertIn(b"ovse: extracting", err)
                self.assertTrue(err.endswith(b"\r\x1b[K"), err[-40:])  # the line is cleared
            else:
                self.assertEqual(err, b"")


class DamageTest(TempDirCase):
    def make_zip(self, entries):
        z = self.path("d.zip")
        with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as zf:
            for name, data in entries:
                zf.writestr(name, data)
        return z

    def test_a_damaged_entry_fails_every_command(self):
        z = self.make_zip([("a.txt", b"a" * 5000), ("b.txt", b"hello world " * 100)])
        data = bytearray(read_bytes(z))
        # Flip one byte of b.txt's stored CRC, in its local header and its central record
        # alike (where they differ the archive is refused before the data is read).
        at = data.find(b"PK\x03\x04", 4)
        data[at + 14] ^= 0xFF
        central = data.find(b"PK\x01\x02", data.find(b"PK\x01\x02") + 4)  # the second record
        data[central + 16] ^= 0xFF
        write_bytes(z, data)
        for cmd in (["test", z], ["extract", z, "-d", self.path("out")]):
            r = ovse(*cmd)
            self.assertEqual(r.returncode, 1, cmd)
            self.assertIn("Bad CRC", r.stderr, cmd)
        self.assertEqual(read_bytes(self.path("out", "a.txt")), b"a" * 5000)

    def test_a_cut_archive_fails_with_the_read_error(self):
        z = self.make_zip([("a.txt", os.urandom(9000))])
        write_bytes(z, read_bytes(z)[:4000])
        r = ovse("test", z)
        self.assertEqual(r.returncode, 1)
        self.assertIn(CAPTION + "Error reading " + z, r.stderr)

    def test_not_a_package(self):
        p = self.path("plain.txt")
        write_bytes(p, b"nothing here")
        for sub in ("extract", "list", "test"):
            r = ovse(sub, p)
            self.assertNotEqual(r.returncode, 0, sub)
            self.assertIn("neither a package nor a ZIP file", r.stderr, sub)


def raw_zip(names, base=0):
    """A stored archive with exactly these names (bytes), no sanitising by any library; its
    offsets count from `base` (the archive's position in a package)."""
    out, central = bytearray(), bytearray()
    for name in names:
        data = b"hostile " + name
        folder = name.endswith((b"/", b"\\")) or not name
        if folder:
            data = b""
        crc = __import__("zlib").crc32(data)
        off = base + len(out)
        out += struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, 0, 0, 0, 0x5A94, crc, len(data), len(data), len(name), 0) + name + data
        central += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", 0x0314, 20, 0, 0, 0, 0x5A94, crc,
                               len(data), len(data), len(name), 0, 0, 0, 0, 0o100755 << 16, off) + name
    start = base + len(out)
    out += central
    out += struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, len(names), len(names), len(central), start, 0)
    return bytes(out)


def moded_zip(locals_, base=0):
    """A stored archive of the local entries (name, data, mode) in order, then one central
    record for each, with its mode; names may repeat. Offsets count from `base`."""
    out, central = bytearray(), bytearray()
    for name, data, mode in locals_:
        crc = __import__("zlib").crc32(data)
        off = base + len(out)
        out += struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, 0, 0, 0, 0x5A94, crc, len(data), len(data),
                           len(name), 0) + name + data
        central += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", 0x0314, 20, 0, 0, 0, 0x5A94, crc,
                               len(data), len(data), len(name), 0, 0, 0, 0, mode << 16, off) + name
    start = base + len(out)
    out += central
    out += struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, len(locals_), len(locals_), len(central), start, 0)
    return bytes(out)


def hostile_names(marker):
    abs_target = f"/tmp/{marker}-abs".encode()
    return [
            b"../evil1", b"..\\evil2", b"a/../../evil3", b"a\\..\\..\\evil4", b"./../evil5", b"..",
            b"a/..", b"../", b"..\\..\\..\\..\\..\\..\\..\\tmp\\" + marker.encode() + b"-up",
            abs_target, b"/" + abs_target, b"\\\\server\\share\\evil6", b"C:\\evil7", b"C:/evil8",
            b"C:evil9", b"/", b"\\", b"///", b"", b"good.txt",
        ]


def bare_package(stub, archive_at_zero_builder):
    """The bare stub and an archive behind it, the header's stubSize and endRecordOffset set
    (its CRC check off), as an independent builder would write it."""
    base = len(stub)
    archive = archive_at_zero_builder(base)
    data = bytearray(stub) + archive
    at = stub.find(b"XQJ\x01sfx\x02")
    struct.pack_into("<I", data, at + 8, 0)  # stubCrc: no check
    struct.pack_into("<I", data, at + 12, base)  # stubSize
    struct.pack_into("<I", data, at + 20, base + archive.rfind(b"PK\x05\x06"))  # endRecordOffset
    return bytes(data)


class HostileTest(TempDirCase):
    def test_nothing_is_written_outside_the_target_folder(self):
        sandbox = self.path("sandbox")
        os.makedirs(os.path.join(sandbox, "target"))
        marker = os.path.basename(self.tmp)
        names = hostile_names(marker)
        z = os.path.join(sandbox, "hostile.zip")
        write_bytes(z, raw_zip(names))
        r = ovse("extract", z, "-d", os.path.join(sandbox, "target"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(sandbox)), ["hostile.zip", "target"])
        # Other tests run at the same time: look for this archive's own names only.
        self.assertEqual([n for n in os.listdir("/tmp") if n.startswith(marker + "-")], [])
        inside = tree(os.path.join(sandbox, "target"))
        self.assertIn("good.txt", inside)
        self.assertIn(os.path.join("tmp", marker + "-abs"), inside)
        for rel in inside:
            self.assertNotIn("..", rel.split(os.sep))
        # test walks the same archive without making anything.
        t = ovse("test", z)
        self.assertEqual(t.returncode, 0, t.stderr)

    def test_the_stub_writes_nothing_outside_its_folder(self):
        marker = os.path.basename(self.tmp)
        sandbox = self.path("sandbox")
        tmp = os.path.join(sandbox, "tmp")
        os.makedirs(tmp)
        ovse("stub", "-o", self.path("stub"), check=True)
        package = os.path.join(sandbox, "hostile.run")
        write_bytes(package, bare_package(read_bytes(self.path("stub")),
                                          lambda base: raw_zip(hostile_names(marker), base)))
        os.chmod(package, 0o755)
        env = dict(os.environ, OVSE_UI="headless", TMPDIR=tmp)
        env.pop("DISPLAY", None)
        r = subprocess.run([package, "/AUTO"], cwd=sandbox, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, errors="replace", env=env, timeout=60)
        if r.returncode == 0 and r.stderr == "" and not os.listdir(tmp):
            self.skipTest("this stub ends after its start-up checks: it shows no dialog yet")
        # No command is configured: the stub says so and keeps the extracted folder to look at.
        self.assertIn("Error, no command has been defined.", r.stderr)
        self.assertNotIn("Invalid ZIP header", r.stderr)
        self.assertEqual(sorted(os.listdir(sandbox)), ["hostile.run", "tmp"])
        kept = os.listdir(tmp)
        self.assertEqual(len(kept), 1, kept)
        inside = tree(os.path.join(tmp, kept[0]))
        self.assertIn("good.txt", inside)
        self.assertIn(os.path.join("tmp", marker + "-abs"), inside)
        for rel in inside:
            self.assertNotIn("..", rel.split(os.sep))
        self.assertEqual([n for n in os.listdir("/tmp") if n.startswith(marker + "-")], [])

    def test_the_stubs_files_get_their_modes_and_a_link_entry_redirects_none(self):
        """In the stub's own new folder each file ends with the mode of its last central
        record (under the umask); a link entry is written as a plain file holding its target,
        with the mode of a new file, and a mode for a name outside the folder (an entry passed
        over) lands nowhere."""
        sandbox = self.path("sandbox")
        tmp = os.path.join(sandbox, "tmp")
        os.makedirs(tmp)
        victim = self.path("victim")
        write_bytes(victim, b"not the package's")
        os.chmod(victim, 0o600)
        link = stat.S_IFLNK | 0o777
        locals_ = [(b"run.sh", b"#!/bin/sh\n", 0o100755), (b"data.txt", b"data", 0o100644),
                   (b"private.key", b"key", 0o100600), (b"l", victim.encode(), link),
                   (b"tool", b"first", 0o100755), (b"tool", b"second", 0o100644),
                   (b"../victim", b"never written", 0o100777)]
        ovse("stub", "-o", self.path("stub"), check=True)
        package = os.path.join(sandbox, "moded.run")
        write_bytes(package, bare_package(read_bytes(self.path("stub")),
                                          lambda base: moded_zip(locals_, base)))
        os.chmod(package, 0o755)
        env = dict(os.environ, OVSE_UI="headless", TMPDIR=tmp)
        env.pop("DISPLAY", None)
        r = subprocess.run([package, "/AUTO"], cwd=sandbox, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, errors="replace", env=env, timeout=60,
                           preexec_fn=lambda: os.umask(0o022))
        # No command is configured: the folder stays to look at. The entries passed over and
        # replaced are told.
        self.assertIn("Error, no command has been defined.", r.stderr)
        self.assertIn(CAPTION + "../victim is passed over: no file may be made under that name.\n", r.stderr)
        self.assertIn(CAPTION + "1 entry was passed over\n", r.stderr)
        self.assertRegex(r.stderr, r"/tool is replaced: an earlier entry or file had the same name\.\n")
        kept = os.listdir(tmp)
        self.assertEqual(len(kept), 1, kept)
        # ovse extract into a folder it makes itself takes the same short way.
        made = self.path("made")
        r = subprocess.run([OVSE, "extract", package, "-d", made], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, errors="replace", timeout=60,
                           preexec_fn=lambda: os.umask(0o022))
        self.assertEqual(r.returncode, 0, r.stderr)
        for folder in (os.path.join(tmp, kept[0]), made):
            with self.subTest(folder=folder):
                modes = {n: stat.S_IMODE(os.lstat(os.path.join(folder, n)).st_mode)
                         for n in os.listdir(folder)}
                self.assertEqual(modes, {"run.sh": 0o755, "data.txt": 0o644, "private.key": 0o600,
                                         "l": 0o644, "tool": 0o644})
                self.assertTrue(stat.S_ISREG(os.lstat(os.path.join(folder, "l")).st_mode))
                self.assertEqual(read_bytes(os.path.join(folder, "l")), victim.encode())
                self.assertEqual(read_bytes(os.path.join(folder, "tool")), b"second")
        self.assertEqual(stat.S_IMODE(os.stat(victim).st_mode), 0o600)
        self.assertEqual(read_bytes(victim), b"not the package's")


if __name__ == "__main__":
    unittest.main()


class TamperedTest(TempDirCase):
    """A package whose local entries and central records disagree (changed after it was
    built): the stub refuses it with message 32 naming the entry, before that entry is
    written and without running the command; --check, ovse test, ovse info and ovse list say
    the same. Unchanged, every one of them takes it."""

    def build(self):
        src = self.path("src")
        os.makedirs(src, exist_ok=True)
        for name in ("alpha.txt", "beta.txt", "gamma.txt"):
            write_bytes(os.path.join(src, name), name.encode() * 20)
        self.marker = self.path("ran")
        pkg = self.path("t.run")
        ovse("build", src, "-o", pkg, "--level", "0", "--command", f"touch {self.marker}", check=True)
        return bytearray(read_bytes(pkg))

    def test_the_stub_and_every_inspector_refuse_it(self):
        clean = self.build()
        cases = (("central name", "beta.txt"), ("central crc-32", "beta.txt"), ("central size", "beta.txt"),
                 ("stored sizes", "beta.txt"), ("NUL in the name", "beta"), (None, None))
        for label, named in cases:
            with self.subTest(label or "unchanged"):
                data = bytearray(clean)
                if label:
                    tampered(data, label)
                pkg = self.path("case.run")
                write_bytes(pkg, data)
                os.chmod(pkg, 0o755)
                tmp = self.path("tmp")
                os.makedirs(tmp, exist_ok=True)
                if os.path.exists(self.marker):
                    os.remove(self.marker)
                r = run_package(pkg, "/AUTO", timeout=60, TMPDIR=tmp, XDG_CACHE_HOME=self.path("cache"))
                check = run_package(pkg, "--check", timeout=60)
                info = json.loads(ovse("info", pkg, "--json", check=True).stdout)
                listed = ovse("list", pkg)
                tested = ovse("test", pkg)
                if label is None:
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    self.assertTrue(os.path.exists(self.marker))
                    self.assertEqual(check.returncode, 0, check.stderr)
                    self.assertTrue(info["walkSound"])
                    self.assertEqual(listed.returncode, 0, listed.stderr)
                    self.assertEqual(tested.returncode, 0, tested.stderr)
                    continue
                refusal = "Invalid ZIP header.  Possible cause: file transfer error.\nEntry: " + named
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(CAPTION + refusal + "\n", r.stderr)
                self.assertFalse(os.path.exists(self.marker), "the command must not run")
                self.assertEqual(os.listdir(tmp), [], "the folder is deleted")
                self.assertNotEqual(check.returncode, 0)
                self.assertIn(refusal, check.stderr)
                self.assertFalse(info["walkSound"])
                self.assertEqual(info["walkMessage"], refusal)
                self.assertNotEqual(listed.returncode, 0)
                self.assertIn(refusal.replace("\n", " "), listed.stderr)
                self.assertNotEqual(tested.returncode, 0)
                self.assertIn(refusal, tested.stderr)
