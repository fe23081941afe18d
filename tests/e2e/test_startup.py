"""Start-up checks of packages made by ovse build: the stub's integrity check and the probe
of the archive's end record, with bytes and header fields of real packages changed."""
import os
import struct
import subprocess

from package_fixtures import (BOX_PREFIX, HEADER_CORRUPT, MARKER, ZIP_DAMAGED, TempDirCase,
                              bytes_in_front_of, elf_unloaded_ranges, make_tree, message_box_line,
                              patch_field, read_header, run_ovse, run_package, stub_crc)

# A package that, once the extraction exists, runs to its end on its own: AUTO, and a
# command that succeeds.
PATH_CHARS = 261  # the stub's path buffers hold this many characters

OPTIONS = ["--command", "true", "--intro", "start-up test", "--about", "about text"]


def small_icon():
    """A 16x16 32-bit .ico file (one image: BITMAPINFOHEADER, pixels, AND mask)."""
    w = h = 16
    info = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(struct.pack("<I", 0xFF2060C0 if (x // 4 + y // 4) % 2 else 0xFFE0E0E0)
                      for y in range(h) for x in range(w))
    mask = bytes(4 * h)
    image = info + pixels + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", w, h, 0, 0, 1, 32, len(image), 22) + image


class StartupChecks(TempDirCase):
    def setUp(self):
        super().setUp()
        src = self.path("src")
        make_tree(src, {"readme.txt": b"hello\n" * 50, "sub/data.bin": bytes(range(256)) * 4})
        self.packages = {}
        for crc in (True, False):
            name = "crc.run" if crc else "nocrc.run"
            self.packages[crc] = self.build(src, *OPTIONS, *([] if crc else ["--no-crc"]), name=name)

    def variant(self, crc, change, name):
        """A copy of a package with change(bytearray) applied; returns its path."""
        with open(self.packages[crc], "rb") as f:
            data = bytearray(f.read())
        change(data)
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o755)
        return path

    def harmless_image_offset(self, data):
        """A byte of the stub image that nothing reads when it runs: one that no segment maps,
        else the ELF header's index of the section names, which only linkers and debuggers
        read (the release stub carries no section headers at all)."""
        header = read_header(data)
        image_end = header["resourceOffset"] or header["configOffset"]  # the image alone
        for start, end in elf_unloaded_ranges(bytes(data[:image_end])):
            if end - start >= 4:
                return start + 2
        return 0x3E  # e_shstrndx

    def run_ok(self, path):
        proc = run_package(path, "/AUTO")
        self.assertNotIn(HEADER_CORRUPT, proc.stderr)
        self.assertNotIn(ZIP_DAMAGED, proc.stderr)
        self.assertEqual(proc.returncode, 0, proc.stderr)

    def run_fails(self, path, text):
        proc = run_package(path, "/AUTO")
        self.assertEqual(proc.stderr.strip(), BOX_PREFIX + text)
        self.assertEqual(proc.returncode, 1)

    def test_packages_start(self):
        for crc in (True, False):
            with self.subTest(crc=crc):
                self.run_ok(self.packages[crc])
        # Every configuration field at its limit, the icon and every flag: the stub takes the
        # block apart at start-up and must accept all of it.
        icon = self.path("app.ico")
        with open(icon, "wb") as f:
            f.write(small_icon())
        full = self.build(self.path("src"), "--command", "true" + " " * 195, "--intro", "i" * 255,
                          "--about", "a" * 515, "--caption", "c" * 64, "--icon", icon,
                          "--wait-module", "m" * 9, name="full.run")
        self.run_ok(full)

    def test_integrity_check(self):
        def flip(offset_of):
            def change(data):
                data[offset_of(data)] ^= 0x01
            return change

        def image_byte(data):
            return self.harmless_image_offset(data)

        def header_field(data):  # a byte of totalSize: no other check reads it at start-up
            return read_header(data)["at"] + 24

        def reserved_word(data):  # the 0xFFFF word nothing reads
            return read_header(data)["at"] + 42

        def config_byte(data):
            h = read_header(data)
            return (h["configOffset"] + h["stubSize"]) // 2

        def archive_byte(data):  # the central directory's "version made by" of an entry
            return data.rfind(b"PK\x01\x02") + 4

        cases = [
            # (label, check on, change, fails)
            ("image byte, check off", False, flip(image_byte), False),
            ("header field, check off", False, flip(header_field), False),
            ("image byte", True, flip(image_byte), True),
            ("header field", True, flip(header_field), True),
            ("reserved header word", True, flip(reserved_word), True),
            ("configuration block", True, flip(config_byte), True),
            ("archive byte", True, flip(archive_byte), False),
        ]
        for i, (label, crc, change, fails) in enumerate(cases):
            with self.subTest(label):
                path = self.variant(crc, change, f"integrity{i}.run")
                if fails:
                    self.run_fails(path, HEADER_CORRUPT)
                else:
                    self.run_ok(path)

    def test_resource_block(self):
        """The fonts and the message table come from the resource block: without the fonts a
        headless run goes on; without the message table nothing starts. With the check on, any
        byte of the block counts."""
        def at(offset_of, value=None):
            def change(data):
                h = read_header(data)
                o = offset_of(h)
                data[o] = value if value is not None else data[o] ^ 0x01
            return change
        fonts_item = lambda h: h["resourceOffset"] + 8 + 2 * 12 + 100  # inside the fonts' stream
        def messages_damaged(data):
            # The messages' stream (the last item) gets block type 3 in its first block, which
            # no decoder takes: a flipped bit inside it may only change a letter.
            h = read_header(data)
            stored = struct.unpack_from("<I", data, h["resourceOffset"] + 8 + 12 + 4)[0]
            data[h["configOffset"] - stored] |= 0x06
        cases = [
            # (label, check on, change, fails)
            ("bad magic, check off", False, at(lambda h: h["resourceOffset"]), True),
            ("a kind missing, check off", False, at(lambda h: h["resourceOffset"] + 8 + 12, 9), True),
            ("offset past configOffset, check off", False,
             lambda d: patch_field(d, "resourceOffset", read_header(d)["configOffset"] + 1, recompute_crc=False), True),
            ("the fonts damaged, check off", False, at(fonts_item), False),
            ("the messages damaged, check off", False, messages_damaged, True),
            ("the fonts damaged", True, at(fonts_item), True),
        ]
        for i, (label, crc, change, fails) in enumerate(cases):
            with self.subTest(label):
                path = self.variant(crc, change, f"resources{i}.run")
                if fails:
                    self.run_fails(path, HEADER_CORRUPT)
                else:
                    self.run_ok(path)

    def test_marker_earlier_than_the_header(self):
        """The check takes the first marker in the file as the header, so a copy of it in
        front of the real one makes the check fail even with a correctly computed CRC."""
        def change(data):
            h = read_header(data)
            at = bytes_in_front_of(bytes(data[:h["configOffset"]]), h["at"], 8)
            self.assertIsNotNone(at, "the stub image has no unused bytes in front of its header")
            data[at:at + 8] = MARKER
            struct.pack_into("<I", data, h["at"] + 8, stub_crc(data, h["at"], h["stubSize"]))
        path = self.variant(True, change, "marker.run")
        with open(path, "rb") as f, open(self.packages[True], "rb") as g:
            self.assertLess(f.read().find(MARKER), g.read().find(MARKER))
        self.run_fails(path, HEADER_CORRUPT)

    def test_end_record_probe(self):
        def offset(value_of, cut_to=None):
            def change(data):
                h = read_header(data)
                patch_field(data, "endRecordOffset", value_of(h["endRecordOffset"]), recompute_crc=True)
                if cut_to is not None:
                    del data[cut_to(h["endRecordOffset"]):]
            return change

        cases = [
            # (label, change, message 40 expected)
            ("one byte too far", offset(lambda e: e + 1), True),
            ("one byte too early", offset(lambda e: e - 1), True),
            ("beyond the end of the file", offset(lambda e: e + 1000), True),
            ("cut in front of the end record", offset(lambda e: e, cut_to=lambda e: e), True),
            ("cut inside the signature", offset(lambda e: e, cut_to=lambda e: e + 3), True),
        ]
        for crc in (True, False):
            for i, (label, change, _) in enumerate(cases):
                with self.subTest(label, crc=crc):
                    self.run_fails(self.variant(crc, change, f"probe{i}-{crc}.run"), ZIP_DAMAGED)

    def test_end_record_probe_passes(self):
        """Cases the probe lets through (the extraction, if any, reports what is wrong)."""
        def zero_offset(cut):
            def change(data):
                h = read_header(data)
                patch_field(data, "endRecordOffset", 0, recompute_crc=True)
                if cut:
                    del data[h["endRecordOffset"]:]
            return change

        def cut_after_signature(data):
            del data[read_header(data)["endRecordOffset"] + 4:]

        cases = [("offset 0", zero_offset(False), True),
                 ("offset 0, end record cut off", zero_offset(True), False),
                 ("cut behind the signature", cut_after_signature, False)]
        for i, (label, change, complete) in enumerate(cases):
            with self.subTest(label):
                path = self.variant(True, change, f"pass{i}.run")
                proc = run_package(path, "/AUTO")
                self.assertNotIn(ZIP_DAMAGED, proc.stderr)
                self.assertNotIn(HEADER_CORRUPT, proc.stderr)
                if complete:
                    self.assertEqual(proc.returncode, 0, proc.stderr)

    def test_crc_covers_the_field_being_zero(self):
        """The CRC the builder stores is the one an independent computation gets over the
        bytes in front of the archive with the CRC field zeroed."""
        with open(self.packages[True], "rb") as f:
            data = f.read()
        h = read_header(data)
        self.assertNotEqual(h["stubCrc"], 0)
        self.assertEqual(h["stubCrc"], stub_crc(data, h["at"], h["stubSize"]))
        self.assertEqual(data[h["stubSize"]:h["stubSize"] + 4], b"PK\x03\x04")
        with open(self.packages[False], "rb") as f:
            self.assertEqual(read_header(f.read())["stubCrc"], 0)


class OwnPathAndMessages(TempDirCase):
    """The stub reads itself through the running process's file, whatever path it was started
    by; paths in messages read as Linux writes them, and names in them cannot reach the
    terminal raw."""

    def setUp(self):
        super().setUp()
        src = self.path("src")
        make_tree(src, {"readme.txt": b"hello\n", "e\x1b[2J" + "n" * 150: b"x"})
        self.package = self.build(src, *OPTIONS)

    def placed(self, *parts, change=None):
        """A copy of the package at self.path(*parts), changed by change(bytearray)."""
        path = self.path(*parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(self.package, "rb") as f:
            data = bytearray(f.read())
        if change:
            change(data)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o755)
        return path

    def test_a_sound_package_starts_from_any_path(self):
        cases = [
            ("path longer than the stub's buffers", lambda: self.placed("p" * 100, "q" * 100, "r" * 60, "setup.run")),
            ("backslash in the folder", lambda: self.placed("back\\slash", "setup.run")),
            ("backslash in the name", lambda: self.placed("setup\\one.run")),
        ]
        short = os.path.join(self.tmp, "t")
        os.makedirs(short)
        for label, make in cases:
            with self.subTest(label):
                path = make()
                if label.startswith("path"):
                    self.assertGreater(len(path), PATH_CHARS)
                env = dict(os.environ, OVSE_UI="headless", TMPDIR=short)
                env.pop("DISPLAY", None)
                proc = subprocess.run([path, "/AUTO"], stdin=subprocess.DEVNULL, capture_output=True,
                                      text=True, errors="replace", timeout=60, env=env)
                self.assertNotIn(HEADER_CORRUPT, proc.stderr)
                self.assertEqual((proc.returncode, proc.stderr), (0, ""))

    def test_messages_show_real_paths_and_escaped_names(self):
        # The package's own path as it is (its '\\' included) in message 37: the end record is
        # cut behind its signature, which the probe lets through and the walk then reads.
        def cut(data):
            del data[read_header(data)["endRecordOffset"] + 4:]
        path = self.placed("odd\\folder", "cut.run", change=cut)
        proc = run_package(path, "/AUTO")
        self.assertEqual(proc.stderr, message_box_line(
            "Error reading " + path + ".  Possible cause: bad disk or file transfer error."))
        # A target path too long for the stub (a long TMPDIR): message 29 names it with '/'
        # separators and the entry's ESC written as \x1b, cut at the path limit.
        tmpdir = os.path.join(self.tmp, "d" * 120)
        os.makedirs(tmpdir)
        env = dict(os.environ, OVSE_UI="headless", TMPDIR=tmpdir)
        env.pop("DISPLAY", None)
        proc = subprocess.run([self.package, "/AUTO"], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, errors="replace", timeout=60, env=env)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        prefix = BOX_PREFIX + "Can't create output file: " + tmpdir + "/OVSE"
        self.assertTrue(proc.stderr.startswith(prefix), proc.stderr)
        self.assertIn(".TMP/e\\x1b[2Jnnn", proc.stderr)
        self.assertNotIn("\x1b", proc.stderr)
        self.assertNotIn("\\", proc.stderr.replace("\\x1b", ""))


class LargeFront(TempDirCase):
    """A front (image, padding, configuration block) past the 16-bit original's 65,536
    bytes is checked in blocks and runs; one beyond 16 MiB is refused before anything else."""

    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        make_tree(self.src, {"readme.txt": b"hello\n" * 50})
        run_ovse("stub", "-o", self.path("stub"), check=True)
        with open(self.path("stub"), "rb") as f:
            self.stub = f.read()

    def padded_package(self, padding, name):
        stub = self.path(name + ".stub")
        with open(stub, "wb") as f:
            f.write(self.stub + bytes((i * 7 + 1) & 0xFF for i in range(padding)))
        return self.build(self.src, *OPTIONS, "--stub", stub, name=name)

    def test_a_front_past_65536_bytes_runs_and_every_padding_byte_counts(self):
        big = self.padded_package(70000, "big.run")
        with open(big, "rb") as f:
            data = bytearray(f.read())
        h = read_header(data)
        self.assertGreater(h["stubSize"], 65536 + 1000)
        proc = run_package(big, "/AUTO")
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        info = run_ovse("info", big, check=True).stdout
        self.assertIn("front:           over 65,536 bytes", info)
        self.assertNotIn("front:", run_ovse("info", self.build(self.src, *OPTIONS), check=True).stdout)
        self.assertIn("(holds)", info)
        self.assertEqual(run_ovse("test", big).returncode, 0)
        # A byte of the padding, past the first 64 KiB.
        data[len(self.stub) + 66000] ^= 0x01
        changed = self.path("changed.run")
        with open(changed, "wb") as f:
            f.write(data)
        os.chmod(changed, 0o755)
        proc = run_package(changed, "/AUTO")
        self.assertEqual((proc.returncode, proc.stderr.strip()), (1, BOX_PREFIX + HEADER_CORRUPT))

    def test_a_front_above_16_mib_is_header_corrupt(self):
        # Built by hand: ovse build refuses such a front. The archive behind it is one stored
        # entry, its offsets moved by the front's size; the CRC is right, the size is not.
        base = 16 * 1024 * 1024 + 1
        name = b"a.txt"
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0, 0, 0, 0, len(name), 0) + name
        central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, 0, 0, 0, 0, 0,
                              len(name), 0, 0, 0, 0, 0, base) + name
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), base + len(local), 0)
        for crc in (True, False):
            with self.subTest(crc=crc):
                data = bytearray(self.stub) + bytearray(base - len(self.stub)) + local + central + end
                patch_field(data, "stubSize", base, recompute_crc=False)
                patch_field(data, "endRecordOffset", base + len(local) + len(central), recompute_crc=False)
                patch_field(data, "configOffset", 0, recompute_crc=False)
                h = read_header(data)
                struct.pack_into("<I", data, h["at"] + 8, stub_crc(data, h["at"], base) if crc else 0)
                path = self.path("huge.run")
                with open(path, "wb") as f:
                    f.write(data)
                os.chmod(path, 0o755)
                proc = run_package(path, "/AUTO")
                self.assertEqual((proc.returncode, proc.stderr.strip()), (1, BOX_PREFIX + HEADER_CORRUPT))


if __name__ == "__main__":
    import unittest
    unittest.main()
