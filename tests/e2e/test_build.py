"""ovse build and ovse info, read back by independent ZIP readers, and every refusal."""
import io
import json
import os
import random
import shutil
import stat
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile
import zlib

import icon_fixtures
from package_fixtures import (MARKER, OVSE, TempDirCase, make_tree, read_header, run_ovse, stub_crc)

# The readers run in a UTF-8 locale, so that they can show every name they read.
UTF8 = dict(os.environ, LC_ALL="C.UTF-8")


def sample_files(seed=1):
    rng = random.Random(seed)
    text = "".join(rng.choice("abc def\n") for _ in range(20000)).encode()
    return {
        "readme.txt": b"Read me first.\n",
        "empty.dat": b"",
        "bin/tool.bin": bytes(rng.getrandbits(8) for _ in range(3000)),  # incompressible: stored
        "docs/guide/long.txt": text,                                      # compressible: deflated
        "docs/guide/caf\u00e9.txt".encode().decode(): b"utf-8 name\n",
        "nothing-inside": None,                                           # an empty folder
    }


def input_listing(root):
    """(files {name: bytes}, folders {name/}) of a folder, as the archive should hold them."""
    files, folders = {}, set()
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        prefix = "" if rel == "." else rel.replace(os.sep, "/") + "/"
        if prefix:
            folders.add(prefix)
        for name in filenames:
            with open(os.path.join(dirpath, name), "rb") as f:
                files[prefix + name] = f.read()
    return files, folders


def cp437_zip(path, raw_name):
    """A ZIP file of one stored entry whose name bytes are raw_name with bit 11 clear (CP437)."""
    data = b"x"
    crc = zlib.crc32(data)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0x21, crc, 1, 1,
                        len(raw_name), 0) + raw_name + data
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, 0, 0x21, crc, 1, 1,
                          len(raw_name), 0, 0, 0, 0, 0, 0) + raw_name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    with open(path, "wb") as f:
        f.write(local + central + end)
    return path


class ReadersAccept(TempDirCase):
    """Every package, from a folder or from a .zip of any producer, is a valid ZIP archive to
    unzip, 7z, bsdtar and Python's zipfile, and holds exactly the input's files."""

    def check_package(self, package, files, folders, bsdtar_options=()):
        # Python's zipfile: CRCs, names, contents.
        with zipfile.ZipFile(package) as z:
            self.assertIsNone(z.testzip())
            names = z.namelist()
            self.assertEqual(len(names), len(set(names)), "no entry twice")
            self.assertEqual({n for n in names if not n.endswith("/")}, set(files))
            self.assertTrue(folders <= {n for n in names if n.endswith("/")})
            for name, data in files.items():
                self.assertEqual(z.read(name), data, name)
        # Info-ZIP: a clean test (status 0 also means no "extra bytes" warning about offsets).
        proc = subprocess.run(["unzip", "-t", package], capture_output=True, text=True, errors="replace", env=UTF8)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertNotIn("warning", (proc.stdout + proc.stderr).lower())
        # 7-Zip.
        proc = subprocess.run(["7z", "t", package], capture_output=True, text=True, errors="replace", env=UTF8)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertIn("Everything is Ok", proc.stdout)
        self.assertNotIn("Warnings", proc.stdout)
        # bsdtar lists the same names and extracts the same bytes.
        proc = subprocess.run(["bsdtar", *bsdtar_options, "-tf", package], capture_output=True, text=True, errors="replace", env=UTF8)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        listed = set(proc.stdout.splitlines())
        self.assertEqual({n for n in listed if not n.endswith("/")}, set(files))
        out = self.path("bsdtar-out-" + os.path.basename(package))
        os.makedirs(out)
        subprocess.run(["bsdtar", *bsdtar_options, "-xf", package, "-C", out], check=True, env=UTF8)
        self.assertEqual(input_listing(out)[0], files)
        # The stub's own engine (ovse test and extract run its walk and decoder).
        proc = run_ovse("test", package)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        out = self.path("engine-out-" + os.path.basename(package))
        proc = run_ovse("extract", package, "-d", out)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(input_listing(out)[0], files)

    def test_from_folder(self):
        src = self.path("src")
        make_tree(src, sample_files())
        os.chmod(os.path.join(src, "bin/tool.bin"), 0o750)
        os.chmod(os.path.join(src, "readme.txt"), 0o444)
        when = 1700000001  # an odd second: MS-DOS time keeps 2-second steps
        os.utime(os.path.join(src, "readme.txt"), (when, when))
        files, folders = input_listing(src)
        for level in ("12", "1", "0"):
            with self.subTest(level=level):
                package = self.build(src, "--level", level, name=f"level{level}.run")
                self.check_package(package, files, folders)
                with zipfile.ZipFile(package) as z:
                    info = {i.filename: i for i in z.infolist()}
                    self.assertIn("nothing-inside/", info)
                    for name in files:
                        mode = os.stat(os.path.join(src, name)).st_mode
                        self.assertEqual(info[name].create_system, 3, name)  # Unix
                        self.assertEqual(info[name].external_attr >> 16, mode, name)
                    self.assertTrue(stat.S_ISDIR(info["nothing-inside/"].external_attr >> 16))
                    t = time.localtime(when)
                    self.assertEqual(info["readme.txt"].date_time,
                                     (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min,
                                      t.tm_sec // 2 * 2))
                    methods = {i.filename: i.compress_type for i in z.infolist()}
                    self.assertEqual(methods["bin/tool.bin"], zipfile.ZIP_STORED)
                    self.assertEqual(methods["docs/guide/long.txt"],
                                     zipfile.ZIP_STORED if level == "0" else zipfile.ZIP_DEFLATED)

    def zip_producers(self, src):
        """Archives of the same folder written by independent producers."""
        made = {}
        made["info-zip"] = self.path("infozip.zip")
        subprocess.run(["zip", "-qr", made["info-zip"], "."], cwd=src, check=True)
        made["7z"] = self.path("7z.zip")
        subprocess.run(["7z", "a", "-tzip", "-bd", made["7z"], "."], cwd=src, check=True,
                       capture_output=True)
        made["bsdtar"] = self.path("bsdtar.zip")
        subprocess.run(["bsdtar", "-a", "-cf", made["bsdtar"], *sorted(os.listdir(src))], cwd=src, check=True)
        files, _ = input_listing(src)
        # Python's zipfile writing to a stream it cannot seek: data descriptors (bit 3) and
        # zero sizes in the local headers, which the extractor cannot walk as they stand.
        buf = io.BytesIO()

        class Unseekable(io.RawIOBase):
            def writable(self):
                return True

            def write(self, b):
                return buf.write(b)

        with zipfile.ZipFile(Unseekable(), "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in sorted(files.items()):
                z.writestr(name, data)
        made["streamed"] = self.path("streamed.zip")
        with open(made["streamed"], "wb") as f:
            f.write(buf.getvalue())
        made["python-stored"] = self.path("stored.zip")
        with zipfile.ZipFile(made["python-stored"], "w", zipfile.ZIP_STORED) as z:
            for name, data in sorted(files.items()):
                z.writestr(name, data)
        # A non-ASCII name as raw bytes with general purpose bit 11 clear: CP437 from a DOS
        # host, taken as it stands; and bytes of another code page with a Unicode Path extra
        # field that gives the name in UTF-8, which must win.
        for label, host, codepage, unicode_extra in (("cp437-dos", 0, "cp437", False),
                                                     ("unicode-path", 0, "cp1252", True)):
            made[label] = self.path(label + ".zip")
            with zipfile.ZipFile(made[label], "w", zipfile.ZIP_DEFLATED) as z:
                for name, data in sorted(files.items()):
                    raw = name.encode(codepage) if not name.isascii() else None
                    info = zipfile.ZipInfo(name if raw is None else "X" * len(raw))
                    info.create_system = host
                    info.compress_type = zipfile.ZIP_DEFLATED
                    if raw is not None and unicode_extra:
                        body = b"\x01" + struct.pack("<I", zlib.crc32(raw)) + name.encode()
                        info.extra = struct.pack("<HH", 0x7075, len(body)) + body
                    z.writestr(info, data)
            with open(made[label], "rb") as f:
                data = f.read()
            for name in files:
                if not name.isascii():
                    data = data.replace(b"X" * len(name.encode(codepage)), name.encode(codepage))
            with open(made[label], "wb") as f:
                f.write(data)
        # An archive with something in front of it (its offsets count from its own start).
        made["prefixed"] = self.path("prefixed.zip")
        with open(made["prefixed"], "wb") as f, open(made["python-stored"], "rb") as g:
            f.write(b"#!/bin/sh\nexit 0\n" + g.read())
        return made

    def test_from_zip(self):
        src = self.path("src")
        make_tree(src, sample_files())
        files, _ = input_listing(src)
        for producer, archive in self.zip_producers(src).items():
            with self.subTest(producer=producer):
                package = self.build(archive, "--intro", "from " + producer, name=producer + ".run")
                # bsdtar takes names without bit 11 as UTF-8 unless told that they are CP437.
                cp437 = ["--options", "hdrcharset=CP437"] if producer == "cp437-dos" else []
                self.check_package(package, files, set(), cp437)
                # Every local header carries the CRC and sizes, with no data descriptor: the
                # extractor reads the local headers only.
                with open(package, "rb") as f:
                    data = f.read()
                with zipfile.ZipFile(package) as z:
                    for info in z.infolist():
                        at = info.header_offset
                        self.assertEqual(data[at:at + 4], b"PK\x03\x04")
                        flags, _, _, _, crc, csize, usize = struct.unpack_from("<HHHHIII", data, at + 6)
                        self.assertEqual(flags & 8, 0, info.filename)
                        self.assertEqual((crc, csize, usize),
                                         (info.CRC, info.compress_size, info.file_size), info.filename)

    def test_package_as_input_and_deterministic_output(self):
        src = self.path("src")
        make_tree(src, sample_files())
        first = self.build(src, "--threads", "1", name="one.run")
        again = self.build(src, "--threads", "8", name="eight.run")
        with open(first, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read(), "the same input gives the same package")
        # A package is a ZIP archive too, so it can be the input of another build.
        rebuilt = self.build(first, "--about", "second", name="rebuilt.run")
        files, folders = input_listing(src)
        self.check_package(rebuilt, files, folders)

    def test_a_folders_link_to_a_file_is_packed_as_its_content(self):
        src = self.path("src")
        make_tree(src, {"real.txt": b"the target's bytes"})
        os.symlink("real.txt", os.path.join(src, "alias.txt"))
        with zipfile.ZipFile(self.build(src)) as z:
            self.assertEqual(z.read("alias.txt"), b"the target's bytes")
            self.assertFalse(stat.S_ISLNK(z.getinfo("alias.txt").external_attr >> 16))

    def test_package_is_executable(self):
        src = self.path("src")
        make_tree(src, {"a.txt": b"a"})
        old = os.umask(0o027)
        try:
            package = self.build(src)
        finally:
            os.umask(old)
        self.assertEqual(stat.S_IMODE(os.stat(package).st_mode), 0o750)


class TheStubExtractsWhatTheBuildAccepts(TempDirCase):
    """The name limit of ovse build is the stub's: the longest accepted name, plain or CP437,
    extracts under a temporary folder of 64 characters ($TMPDIR of 51 and "/OVSE1a2b.TMP")."""

    def test_longest_names_under_the_longest_promised_folder(self):
        longest = "d" * 100 + "/" + "f" * 95                   # 196 bytes
        cp437 = b"\xb0" * 65 + b"n"                            # 196 bytes as UTF-8
        src = self.path("src")
        make_tree(src, {longest: b"plain"})
        # The command lists the extraction folder into its parent ($TMPDIR), which stays.
        command = ["--command", "sh -c 'find . -type f > ../found.txt'"]
        archive = cp437_zip(self.path("cp437.zip"), cp437)
        cases = [("plain name", self.build(src, *command, name="plain.run"), "./" + longest),
                 ("CP437 name", self.build(archive, *command, name="cp437.run"),
                  "./" + cp437.decode("cp437"))]
        for label, package, expected in cases:
            with self.subTest(label):
                # Under /tmp, so that the length holds wherever the tests' own folder lies.
                base = tempfile.mkdtemp(prefix="ovse-e2e-", dir="/tmp")
                self.addCleanup(shutil.rmtree, base, ignore_errors=True)
                tmpdir = os.path.join(base, "t" * (51 - len(base) - 1))
                self.assertEqual(len(tmpdir), 51)
                os.makedirs(tmpdir)
                env = dict(os.environ, OVSE_UI="headless", TMPDIR=tmpdir)
                env.pop("DISPLAY", None)
                proc = subprocess.run([package, "/AUTO"], stdin=subprocess.DEVNULL, capture_output=True,
                                      text=True, errors="replace", timeout=60, env=env)
                self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                with open(os.path.join(tmpdir, "found.txt"), encoding="utf-8") as f:
                    self.assertEqual(f.read().splitlines(), [expected])


class CommandLine(TempDirCase):
    def test_usage(self):
        cases = [
            (["--version"], 0, "ovse "),
            (["build", "--help"], 0, "--wait-module"),
            (["build", "--help"], 0, "could not make under a temporary folder of up to 64 characters"),
            (["info", "--help"], 0, "--json"),
            (["stub", "--help"], 0, "--output"),
            ([], 2, "A subcommand is required"),
            (["build", self.tmp], 2, "--output"),
            (["build", self.tmp, "-o", self.path("x"), "--level", "many"], 2, "--level"),
            (["build", self.tmp, "-o", self.path("x"), "--level", "13"], 2, "--level: Value 13 not in range 0 to 12"),
            (["build", self.tmp, "-o", self.path("x"), "--level", "-1"], 2, "--level: Value -1 not in range 0 to 12"),
            (["build", self.tmp, "-o", self.path("x"), "--command", "true", "--no-command"], 2,
             "--command excludes --no-command"),
            (["build", self.tmp], 2, "Run 'ovse build --help' for more information."),
            (["frobnicate"], 2, "ovse: unknown command 'frobnicate'\n"),
            (["lsit", "x.run"], 2, "ovse: unknown command 'lsit'\nDid you mean 'list'?\n"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                proc = run_ovse(*args)
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertIn(text, proc.stdout + proc.stderr)
                if status == 2:  # a usage error says so on standard error, in the tool's form
                    self.assertTrue(proc.stderr.startswith("ovse: "), proc.stderr)
                    self.assertEqual(proc.stdout, "")
        self.assertFalse(os.path.exists(self.path("x")))
        # The version is one line, ended.
        self.assertRegex(run_ovse("--version", check=True).stdout, r"\Aovse \d+\.\d+\n\Z")

    def test_names_are_printed_escaped(self):
        """No name, of an entry or of a file, reaches the terminal raw from any subcommand."""
        archive = self.path("in\x1b[2J.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("a\x1b[2Jb.txt", b"x")
        package = self.path("pkg\x07.run")
        outputs = [run_ovse("build", archive, "-o", package, check=True),
                   run_ovse("list", package, check=True),
                   run_ovse("info", package, check=True),
                   run_ovse("test", package, check=True),
                   run_ovse("extract", package, "-d", self.path("out"), check=True),
                   run_ovse("build", archive, "-o", archive),         # refused: the input itself
                   run_ovse("info", self.path("missing\x1b.run"))]    # a failure naming a file
        for proc in outputs:
            with self.subTest(proc.args[1:3]):
                text = proc.stdout + proc.stderr
                self.assertNotIn("\x1b", text)
                self.assertNotIn("\x07", text)
        self.assertIn("a\\x1b[2Jb.txt", outputs[1].stdout)
        self.assertIn("pkg\\x07.run", outputs[0].stdout)
        self.assertIn("in\\x1b[2J.zip: is the input", outputs[5].stderr)
        with open(self.path("out", "a\x1b[2Jb.txt"), "rb") as f:  # the file keeps its real name
            self.assertEqual(f.read(), b"x")

    def test_info_shows_the_resource_block_and_reads_packages_made_before_it(self):
        make_tree(self.path("in"), {"a.txt": b"hello\n"})
        package = self.path("p.run")
        run_ovse("build", self.path("in"), "-o", package, "--command", "true", check=True)
        info = run_ovse("info", package, check=True).stdout
        self.assertRegex(info, r"resources:       at \d+: fonts \d+ bytes \(\d+ decoded\), "
                               r"messages \d+ bytes \(\d+ decoded\), glyphs 2x \d+ bytes \(\d+ decoded\)\n")
        # A package made before the block existed: resourceOffset 0 (its stub held its own
        # tables), every other byte as it was.
        with open(package, "rb") as f:
            data = bytearray(f.read())
        h = read_header(data)
        data[h["at"] + 46:h["at"] + 50] = bytes(4)
        struct.pack_into("<I", data, h["at"] + 8, stub_crc(data, h["at"], h["stubSize"]))
        old = self.path("old.run")
        with open(old, "wb") as f:
            f.write(data)
        info = run_ovse("info", old, check=True).stdout
        self.assertIn("resources:       none (the stub image holds its own)\n", info)
        self.assertIn("(holds)", info)
        self.assertIn("a.txt", run_ovse("list", old, check=True).stdout)
        run_ovse("test", old, check=True)
        run_ovse("extract", old, "-d", self.path("out"), check=True)
        with open(self.path("out", "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"hello\n")
        # A damaged block is named, not fatal to the reader.
        data = bytearray(open(package, "rb").read())
        data[h["resourceOffset"]] ^= 0xFF
        with open(old, "wb") as f:
            f.write(data)
        self.assertIn("resources:       at %d, unreadable: no resource block" % h["resourceOffset"],
                      run_ovse("info", old, check=True).stdout)

    def test_stub_writes_the_image_and_its_resource_block(self):
        out = self.path("stub.bin")
        run_ovse("stub", "-o", out, check=True)
        with open(out, "rb") as f, open(os.path.join(os.path.dirname(OVSE), "ovse-stub"), "rb") as g:
            front, image = f.read(), g.read()
        # The image as linked, but for the header's resourceOffset, which names the block
        # right behind it.
        at = image.find(MARKER)
        self.assertEqual(read_header(front)["resourceOffset"], len(image))
        self.assertEqual(front[:at + 46] + front[at + 50:len(image)], image[:at + 46] + image[at + 50:])
        self.assertEqual(front[len(image):len(image) + 4], b"OVRB")
        self.assertTrue(os.access(out, os.X_OK))


class InfoShowsTheFields(TempDirCase):
    def test_text_and_json(self):
        src = self.path("src")
        make_tree(src, {"a.txt": b"x" * 1000, "sub/b.txt": b"y" * 10, "e": None})
        icon = self.path("app.ico")
        with open(icon, "wb") as f:
            f.write(icon_fixtures.ico([(16, icon_fixtures.quadrants(icon_fixtures.RGB_QUADRANTS), False)]))
        cases = [
            ("everything",
             ["--intro", "Welcome to the demo", "--about", "Demo 1.0\nby us", "--command", "sh setup.sh",
              "--caption", "Demo setup", "--icon", icon, "--wait", "--wait-module", "setup"],
             # The icon lies in the resource block (at 32 and 64 pixels), not in the configuration.
             {"intro": "Welcome to the demo", "about": "Demo 1.0\nby us", "command": "sh setup.sh",
              "caption": "Demo setup", "iconBytes": 0},
             0x54, ["WaitForModuleFlag", "CustomCaptionFlag", "WaitModeFlag"], "setup", "holds"),
            ("empty caption, no check", ["--caption", "", "--command", "run", "--no-crc"],
             {"intro": "", "about": "", "command": "run", "caption": "", "iconBytes": 0},
             0x10, ["CustomCaptionFlag"], "", "off"),
            ("nothing configured", [], None, 0, [], "", "holds"),
        ]
        for label, options, config, flags, names, module, crc_state in cases:
            with self.subTest(label):
                package = self.build(src, *options, name=label.replace(" ", "_") + ".run")
                info = json.loads(run_ovse("info", package, "--json", check=True).stdout)
                with open(package, "rb") as f:
                    data = f.read()
                header = read_header(data)
                self.assertEqual(info["flags"], flags)
                self.assertEqual(header["flags"], flags)
                self.assertEqual(info["flagNames"], names)
                self.assertEqual(info["waitModule"], module)
                self.assertEqual(header["waitModule"], module)
                self.assertEqual(info["stubCrcState"], crc_state)
                self.assertEqual(info["totalSize"], 1010)
                self.assertEqual(header["totalSize"], 1010)
                self.assertEqual(info["archive"]["entries"], 4)  # a.txt e/ sub/ sub/b.txt
                self.assertEqual(info["archive"]["files"], 2)
                for name in ("stubSize", "configOffset", "endRecordOffset", "stubCrc"):
                    self.assertEqual(info[name], header[name], name)
                self.assertEqual(data[header["endRecordOffset"]:header["endRecordOffset"] + 4], b"PK\x05\x06")
                if crc_state == "holds":
                    self.assertEqual(header["stubCrc"], stub_crc(data, header["at"], header["stubSize"]))
                else:
                    self.assertEqual(header["stubCrc"], 0)
                if config is None:
                    self.assertIsNone(info["config"])
                    self.assertEqual(header["configOffset"], 0)
                else:
                    got = dict(info["config"])
                    self.assertEqual(got.pop("storedBytes"), header["stubSize"] - header["configOffset"])
                    self.assertEqual(got, config)
                icons = [r["decodedBytes"] for r in info["resources"] if r["kind"] == "icon"]
                self.assertEqual(icons, [4096, 16384] if "--icon" in options else [])
                text = run_ovse("info", package, check=True).stdout
                self.assertIn(f"flags:           0x{flags:02x}", text)
                self.assertIn(f"stubCrc:         0x{header['stubCrc']:08x} ({crc_state})", text)
                for value in (config or {}).values():
                    if isinstance(value, str) and value and "\n" not in value:
                        self.assertIn(value, text)

    def test_info_reports_a_damaged_stub(self):
        src = self.path("src")
        make_tree(src, {"a.txt": b"a"})
        package = self.build(src, "--intro", "hello")
        with open(package, "r+b") as f:
            f.seek(100)
            byte = f.read(1)
            f.seek(100)
            f.write(bytes([byte[0] ^ 0x01]))
        info = json.loads(run_ovse("info", package, "--json", check=True).stdout)
        self.assertEqual(info["stubCrcState"], "differs")

    def test_info_refuses_what_is_not_a_package(self):
        plain = self.path("plain.zip")
        with zipfile.ZipFile(plain, "w") as z:
            z.writestr("a", "a")
        proc = run_ovse("info", plain)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("not a package", proc.stderr)


class Refusals(TempDirCase):
    """Whatever the extractor could not handle is refused with a message, and no output file
    (and no temporary file) is left; an older package of the same name stays as it was."""

    def zip_with(self, name, entries, **kw):
        path = self.path(name)
        with zipfile.ZipFile(path, "w", **kw) as z:
            for entry, data in entries:
                z.writestr(entry, data)
        return path

    def symlink_zip(self, name):
        """A link entry as Info-ZIP and Python write it: Unix mode S_IFLNK, the target as data."""
        path = self.path(name)
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("a.txt", b"a")
            info = zipfile.ZipInfo("l")
            info.create_system = 3
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            z.writestr(info, "a.txt")
        return path

    def assert_refused(self, args, message):
        out = self.path("out", "package.run")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        with open(out, "wb") as f:
            f.write(b"older package")
        proc = run_ovse("build", *args, "-o", out)
        self.assertNotEqual(proc.returncode, 0, proc.stdout)
        self.assertIn(message, proc.stderr)
        self.assertTrue(proc.stderr.startswith("ovse: "), proc.stderr)
        self.assertEqual(os.listdir(os.path.dirname(out)), ["package.run"], "no temporary file left")
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"older package")

    def test_output_over_the_input(self):
        """An output that is the input, or lies inside the input folder, is refused before
        anything is written: no file of the input changes, no temporary file is left."""
        def folder_input():
            src = self.path("src")
            make_tree(src, {"existing": b"keep me", "sub/inner.txt": b"inner"})
            return src
        def zip_input():
            archive = self.path("in.zip")
            with zipfile.ZipFile(archive, "w") as z:
                z.writestr("a.txt", b"a")
            return archive
        def linked(target, name):
            os.symlink(target, self.path(name))
            return self.path(name)
        def hard_linked(target, name):
            os.link(target, self.path(name))
            return self.path(name)
        def link_inside(src):
            with open(self.path("outside.run"), "wb") as f:
                f.write(b"an older package that the folder links to")
            os.symlink(self.path("outside.run"), os.path.join(src, "link.run"))
            return self.path("outside.run")
        inside = "lies inside the input folder"
        cases = [
            ("an existing file of the folder", folder_input, lambda src: os.path.join(src, "existing"), inside),
            ("a new file in the folder", folder_input, lambda src: os.path.join(src, "new.run"), inside),
            ("a file of a subfolder", folder_input, lambda src: os.path.join(src, "sub", "inner.txt"), inside),
            ("the folder through a link", folder_input,
             lambda src: os.path.join(linked(src, "alias"), "existing"), inside),
            ("the output, linked from the folder", folder_input, link_inside,
             "is the output file (through a link)"),
            ("the input ZIP", zip_input, lambda archive: archive, "is the input"),
            ("the input ZIP through a link", zip_input, lambda archive: linked(archive, "link.zip"),
             "is the input"),
            ("the input ZIP by a hard link", zip_input, lambda archive: hard_linked(archive, "hard.zip"),
             "is the input"),
        ]

        def snapshot():
            state = {}
            for dirpath, dirnames, filenames in os.walk(self.tmp):
                for name in filenames + dirnames:
                    full = os.path.join(dirpath, name)
                    if os.path.isfile(full) and not os.path.islink(full):
                        with open(full, "rb") as f:
                            state[full] = f.read()
                    else:
                        state[full] = None
            return state

        for label, make_input, make_output, message in cases:
            with self.subTest(label):
                shutil.rmtree(self.tmp)
                os.makedirs(self.tmp)
                source = make_input()
                output = make_output(source)
                before = snapshot()
                proc = run_ovse("build", source, "-o", output)
                self.assertEqual(proc.returncode, 1, proc.stdout)
                self.assertIn(message, proc.stderr)
                self.assertEqual(snapshot(), before, "nothing written, nothing replaced")

    def test_configuration_limits(self):
        src = self.path("src")
        make_tree(src, {"a.txt": b"a"})
        rng = random.Random(7)
        # Icons that the configuration block could not hold (a 32 x 32 image too large for it
        # decoded, a 24 x 24 one of random colours stored): no target puts them there now.
        noise = self.path("noise.ico")
        colours = [0xFF000000 | rng.getrandbits(24) for _ in range(24 * 24)]
        with open(noise, "wb") as f:
            f.write(icon_fixtures.ico([(24, lambda x, y, side: colours[y * side + x], False)]))
        big = self.path("big.ico")
        with open(big, "wb") as f:
            f.write(icon_fixtures.single_32_icon())
        junk = self.path("junk.ico")  # an icon directory over zeros
        body = bytes(4000)
        with open(junk, "wb") as f:
            f.write(struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 4, len(body), 22) + body)
        not_icon = self.path("icon.png")
        with open(not_icon, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + bytes(100))
        cases = [
            (["--intro", "i" * 256], "the introduction text is 256 bytes long; the extractor holds at most 255"),
            (["--about", "a" * 516], "the about text is 516 bytes long; the extractor holds at most 515"),
            (["--command", "c" * 200], "the command is 200 bytes long; the extractor holds at most 199"),
            (["--caption", "t" * 65], "the caption is 65 bytes long; the extractor holds at most 64"),
            (["--wait-module", "m" * 10], "is 10 characters; at most 9 fit the header"),
            (["--wait-module", ""], "the module name to wait for is empty"),
            (["--level", "13"], "--level: Value 13 not in range 0 to 12"),
            (["--icon", not_icon], "not an icon file"),
            (["--icon", junk], "junk.ico: image 1: its bitmap header of 0 bytes"),
        ]
        for options, message in cases:
            with self.subTest(options=options[0]):
                self.assert_refused([src, *options], message)
        for target in ("linux-x64", "windows-x64"):
            for icon in (big, noise):
                with self.subTest(target=target, icon=icon):
                    package = self.path("icon.run")
                    proc = run_ovse("build", src, "-o", package, "--target", target, "--icon", icon)
                    if proc.returncode == 2 and "windows" in target:
                        continue  # an ovse built without that stub
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    info = json.loads(run_ovse("info", package, "--json", check=True).stdout)
                    self.assertTrue(info["config"] is None or info["config"]["iconBytes"] == 0)
        # The limits themselves are accepted.
        package = self.path("fits.run")
        run_ovse("build", src, "-o", package, "--intro", "i" * 255, "--about", "a" * 515,
                 "--command", "c" * 199, "--caption", "t" * 64, "--wait-module", "m" * 9, check=True)
        info = json.loads(run_ovse("info", package, "--json", check=True).stdout)
        self.assertEqual(len(info["config"]["about"]), 515)
        self.assertEqual(info["waitModule"], "m" * 9)

    def test_entries_the_extractor_cannot_take(self):
        stored = [("a.txt", b"hello")]
        cases = [
            ("bzip2", self.zip_with("bz.zip", stored, compression=zipfile.ZIP_BZIP2),
             "compression method 12; the extractor reads only stored (0) and Deflate (8)"),
            ("lzma", self.zip_with("lzma.zip", stored, compression=zipfile.ZIP_LZMA),
             "compression method 14"),
            ("dot-dot", self.zip_with("up.zip", [("../evil.txt", b"x")]), "a '..' component"),
            ("dot-dot inside", self.zip_with("up2.zip", [("a/../../evil.txt", b"x")]), "a '..' component"),
            ("dot-dot backslash", self.zip_with("up3.zip", [("a\\..\\evil.txt", b"x")]), "a '..' component"),
            ("name too long", self.zip_with("long.zip", [("n" * 197, b"x")]),
             "name of 197 bytes is longer than the 196 that fit behind a temporary folder of 64"),
            # Bit 11 clear and not UTF-8: CP437, which the stub makes UTF-8 (0xB0 takes 3 bytes).
            ("CP437 name too long", cp437_zip(self.path("cp437.zip"), b"\xb0" * 65 + b"nn"),
             "name of 197 bytes is longer than the 196"),
            ("ends in a dot", self.zip_with("dot.zip", [("a/.", b"x")]), "the name ends in '.'"),
            ("is a dot", self.zip_with("dot2.zip", [(".", b"x")]), "the name ends in '.'"),
            ("a file and a folder of the same name",
             self.zip_with("both.zip", [("a", b"x"), ("a/", b"")]),
             'entry "a" is a file, and entry "a/" needs a folder of that name'),
            ("a file on the way to another entry",
             self.zip_with("parent.zip", [("d/a", b"x"), ("d\\a\\b.txt", b"y")]),
             'entry "d/a" is a file, and entry "d\\a\\b.txt" needs a folder of that name'),
            ("symbolic link", self.symlink_zip("link.zip"), 'entry "l": a symbolic link'),
            ("control characters shown escaped", self.zip_with("esc.zip", [("e\x1b[2J/..", b"x")]),
             'entry "e\\x1b[2J/..": a \'..\' component'),
            ("folder with data", self.zip_with("dir.zip", [("d/", b"data")]), "a folder entry that carries data"),
            ("not a zip", self.path("src", "a.txt"), "not a ZIP archive"),
        ]
        make_tree(self.path("src"), {"a.txt": b"plain text"})
        encrypted = self.path("enc.zip")
        subprocess.run(["zip", "-q", "-P", "secret", encrypted, "a.txt"], cwd=self.path("src"), check=True)
        cases.append(("encrypted", encrypted, "encrypted; the extractor cannot decrypt"))
        zip64 = self.path("z64.zip")
        subprocess.run(["zip", "-q", "-fz", zip64, "a.txt"], cwd=self.path("src"), check=True)
        cases.append(("zip64 archive", zip64, "a Zip64 archive"))
        zip64_entry = self.path("z64e.zip")
        with zipfile.ZipFile(zip64_entry, "w") as z, z.open("a.txt", "w", force_zip64=True) as f:
            f.write(b"hello")
        cases.append(("zip64 entry", zip64_entry, "a Zip64 entry"))
        # A stored entry whose data no longer matches its CRC, amid others that are being
        # prepared at the same time.
        entries = [(f"f{i:02d}.txt", f"entry {i} ".encode() * 50) for i in range(60)]
        entries[30] = ("a.txt", b"hello world")
        damaged = self.zip_with("crc.zip", entries)
        with open(damaged, "r+b") as f:
            data = f.read()
            f.seek(data.find(b"hello world"))
            f.write(b"j")
        cases.append(("bad crc", damaged, "bad CRC"))
        # A Deflate stream followed by bytes still inside its compressed size.
        padded = self.zip_with("padded.zip", [("a.txt", b"hello " * 100)], compression=zipfile.ZIP_DEFLATED)
        with open(padded, "rb") as f:
            data = bytearray(f.read())
        csize = struct.unpack_from("<I", data, 18)[0]
        name_len, extra_len = struct.unpack_from("<HH", data, 26)
        insert_at = 30 + name_len + extra_len + csize
        data[insert_at:insert_at] = b"\0\0\0\0"
        struct.pack_into("<I", data, 18, csize + 4)
        cd = data.find(b"PK\x01\x02")
        struct.pack_into("<I", data, cd + 20, csize + 4)
        end = data.find(b"PK\x05\x06")
        struct.pack_into("<I", data, end + 16, struct.unpack_from("<I", data, end + 16)[0] + 4)
        with open(padded, "wb") as f:
            f.write(data)
        cases.append(("deflate ends early", padded, "the Deflate stream ends before its compressed size is used up"))
        for label, archive, message in cases:
            with self.subTest(label):
                self.assert_refused([archive], message)

    def test_folders_the_extractor_cannot_take(self):
        ok = "d" * 100 + "/" + "f" * 95  # 196 bytes: the longest name that fits
        cases = [
            ("name too long", {"d" * 100 + "/" + "f" * 96: b"x"}, "name of 197 bytes is longer than the 196"),
            ("folder name too long", {"d" * 196 + "/x": b"x"}, "name of 197 bytes"),
            ("backslash in a name", {"a\\b.txt": b"x"}, "which the extractor takes as a folder separator"),
            ("not UTF-8", {b"caf\xe9.txt".decode("latin-1"): b"x"}, "not valid UTF-8"),
        ]
        for label, files, message in cases:
            with self.subTest(label):
                src = self.path("src-" + label.replace(" ", "-"))
                os.makedirs(src)
                for rel, data in files.items():
                    raw = rel.encode("latin-1") if label == "not UTF-8" else rel.encode()
                    full = os.path.join(src.encode(), raw)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, "wb") as f:
                        f.write(data)
                self.assert_refused([src], message)
        src = self.path("longest")
        make_tree(src, {ok: b"x"})
        with zipfile.ZipFile(self.build(src)) as z:
            self.assertIn(ok, z.namelist())

    def test_files_that_are_not_plain(self):
        cases = []
        src = self.path("link-to-folder")
        make_tree(src, {"real/a.txt": b"a"})
        os.symlink("real", os.path.join(src, "alias"))
        cases.append(("link to a folder", src, "a symbolic link to a folder"))
        src = self.path("dangling")
        make_tree(src, {"a.txt": b"a"})
        os.symlink("missing", os.path.join(src, "gone"))
        cases.append(("dangling link", src, "a symbolic link to nothing"))
        src = self.path("fifo")
        make_tree(src, {"a.txt": b"a"})
        os.mkfifo(os.path.join(src, "pipe"))
        cases.append(("fifo", src, "neither a file nor a folder"))
        cases.append(("missing input", self.path("nowhere"), "no such file or folder"))
        for label, source, message in cases:
            with self.subTest(label):
                self.assert_refused([source], message)

    def test_sizes_beyond_40_bits(self):
        # Sparse files: refused from their sizes alone, before anything is read. Up to 40 bits
        # (the header's totalSize and its high byte) an entry is a Zip64 entry (test_zip64).
        one = self.path("one-huge")
        os.makedirs(one)
        with open(os.path.join(one, "huge.bin"), "wb") as f:
            f.truncate(1 << 40)
        two = self.path("two-large")
        os.makedirs(two)
        for name in ("a.bin", "b.bin"):
            with open(os.path.join(two, name), "wb") as f:
                f.truncate((1 << 39) + 1)
        for label, src, message in [("entry", one, "an entry holds at most 1099511627775"),
                                    ("total", two, "a package holds at most 1099511627775")]:
            with self.subTest(label):
                self.assert_refused([src], message)


if __name__ == "__main__":
    unittest.main()
