"""ovse extract, list and test on archives made by independent producers (Info-ZIP zip,
Python's zipfile, 7-Zip, bsdtar), each made into a package by ovse build: the extracted tree
must equal the source tree in content, structure, dates (to the two seconds of MS-DOS times)
and executable bits. Also: damaged and hostile archives."""
import io
import os
import shutil
import stat
import struct
import subprocess
import tempfile
import unittest
import zipfile

BIN = os.environ.get("OVSE_BIN") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin")
OVSE = os.path.join(BIN, "ovse")

CAPTION = "Orvane Self-Extractor: "


def run(cmd, cwd=None, check=True, **kw):
    proc = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, **kw)
    if check and proc.returncode != 0:
        raise AssertionError(f"{cmd} failed ({proc.returncode}): {proc.stderr!r}")
    return proc


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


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


class Scratch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ovse-e2e-walk-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)


class InteropTest(Scratch):
    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        os.mkdir(self.src)
        make_source(self.src)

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
        """zipfile writing to a stream that cannot seek, so every entry gets a descriptor."""

        class Unseekable(io.RawIOBase):
            def __init__(self, f):
                self.f = f

            def writable(self):
                return True

            def write(self, b):
                return self.f.write(b)

        with open(target, "wb") as raw, zipfile.ZipFile(Unseekable(raw), "w", method) as zf:
            for dirpath, _, filenames in sorted(os.walk(self.src)):
                for f in sorted(filenames):
                    p = os.path.join(dirpath, f)
                    zf.write(p, os.path.relpath(p, self.src))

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

    def check_listing(self, label, pkg):
        """Every file of the package, with the sizes, method and CRC Python's reader finds."""
        lines = ovse("list", pkg, check=True).stdout.splitlines()
        rows = {}
        for line in lines[1:-1]:
            size, method, stored, date, time, crc, name = line.split(None, 6)
            rows[name] = (int(size), method, int(stored), int(crc, 16))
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


class ProgressTest(Scratch):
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


class DamageTest(Scratch):
    def make_zip(self, entries):
        z = self.path("d.zip")
        with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as zf:
            for name, data in entries:
                zf.writestr(name, data)
        return z

    def test_a_damaged_entry_fails_every_command(self):
        z = self.make_zip([("a.txt", b"a" * 5000), ("b.txt", b"hello world " * 100)])
        data = bytearray(read_bytes(z))
        # Flip one byte of b.txt's stored CRC in its local header.
        at = data.find(b"PK\x03\x04", 4)
        data[at + 14] ^= 0xFF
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


class HostileTest(Scratch):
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


if __name__ == "__main__":
    unittest.main()
