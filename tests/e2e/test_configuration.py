"""The configuration block as the stub reads it at start-up: a package with every option and an
icon runs and leaves no temporary icon file behind; with the integrity check off the block is
outside input, and one beyond the format's limits is refused with the header-corrupt message
instead of overrunning the stub's buffers."""
import os
import struct
import zlib

from package_fixtures import (BOX_PREFIX, HEADER_CORRUPT, TempDirCase, make_tree, patch_field, read_header,
                              run_package)


def raw_deflate(data):
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    return z.compress(data) + z.flush()


def ico_file():
    """A 32 x 32 icon of 16 colors, written from the .ICO format: left half red, right half
    blue, bottom-right quadrant masked."""
    palette = b"\0\0\0\0" + b"\0\0\xff\0" + b"\xff\0\0\0" + b"\0\0\0\0" * 13  # black, red, blue
    rows = b""
    for y in range(31, -1, -1):  # bottom row first
        rows += bytes([0x11] * 8 + [0x22] * 8)
    mask = b""
    for y in range(31, -1, -1):
        mask += b"\0\0\xff\xff" if y >= 16 else b"\0\0\0\0"
    dib = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 4, 0, 0, 0, 0, 0, 0) + palette + rows + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 32, 32, 16, 0, 1, 4, len(dib), 22) + dib


class ConfigurationBlock(TempDirCase):
    def setUp(self):
        super().setUp()
        make_tree(self.path("src"), {"readme.txt": b"hello\n"})
        # The stub's temporary files (its extraction folder, the icon file) go here.
        self.tmpdir = self.path("tmp")
        os.makedirs(self.tmpdir)

    def run_stub(self, package):
        env_tmp = os.environ.get("TMPDIR")
        os.environ["TMPDIR"] = self.tmpdir
        try:
            return run_package(package, "/AUTO")
        finally:
            if env_tmp is None:
                del os.environ["TMPDIR"]
            else:
                os.environ["TMPDIR"] = env_tmp

    def test_every_option_and_an_icon(self):
        with open(self.path("icon.ico"), "wb") as f:
            f.write(ico_file())
        package = self.build(self.path("src"), "--command", "true", "--intro", "Intro",
                             "--about", "About", "--caption", "Caption",
                             "--icon", self.path("icon.ico"))
        proc = self.run_stub(package)
        self.assertNotIn(HEADER_CORRUPT, proc.stderr)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(os.listdir(self.tmpdir), [], "temporary files stayed behind")

    def test_blocks_beyond_the_limits_are_refused(self):
        # A long about text makes the builder's block long enough to take each replacement in
        # place; trailing bytes behind a stream's last block are never read.
        about = bytes((i * 7919) % 94 + 33 for i in range(515)).decode()
        package = self.build(self.path("src"), "--command", "true", "--about", about, "--no-crc",
                             name="base.run")
        with open(package, "rb") as f:
            base = f.read()
        h = read_header(base)
        block_length = h["stubSize"] - h["configOffset"]

        def in_place(decoded):
            def change(data):
                stream = raw_deflate(decoded)
                self.assertLessEqual(len(stream), block_length)
                data[h["configOffset"]:h["stubSize"]] = stream + b"\0" * (block_length - len(stream))
            return change

        def stored_over_limit(data):  # the block seems to start 1,501 bytes before the archive
            patch_field(data, "configOffset", h["stubSize"] - 1501, recompute_crc=False)

        def offset_behind_size(data):
            patch_field(data, "configOffset", h["stubSize"] + 1, recompute_crc=False)

        cases = [
            ("stored over 1,500 bytes", stored_over_limit),
            ("configOffset behind stubSize", offset_behind_size),
            ("decoded over 3,584 bytes", in_place(b"About\0true\0\0Intro\0" + b"x" * 4000)),
            ("about text of 516 characters", in_place(b"a" * 516 + b"\0true\0\0Intro\0")),
            ("command of 200 characters", in_place(b"About\0" + b"c" * 200 + b"\0\0Intro\0")),
            ("introduction of 256 characters", in_place(b"About\0true\0\0" + b"i" * 256 + b"\0")),
        ]
        for i, (label, change) in enumerate(cases):
            with self.subTest(label):
                data = bytearray(base)
                change(data)
                path = self.path(f"refused{i}.run")
                with open(path, "wb") as f:
                    f.write(data)
                os.chmod(path, 0o755)
                proc = self.run_stub(path)
                self.assertEqual(proc.stderr.strip(), BOX_PREFIX + HEADER_CORRUPT)
                self.assertEqual(proc.returncode, 1)

        # The same replacement within the limits is taken as it is.
        data = bytearray(base)
        in_place(b"a" * 515 + b"\0true\0\0Intro\0")(data)
        path = self.path("accepted.run")
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o755)
        proc = self.run_stub(path)
        self.assertNotIn(HEADER_CORRUPT, proc.stderr)
        self.assertEqual(proc.returncode, 0, proc.stderr)


if __name__ == "__main__":
    import unittest
    unittest.main()
