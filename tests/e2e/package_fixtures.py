"""Helpers of the end-to-end tests: running ovse and packages, making input trees, and
reading or patching a package's header the way an independent reader would.

Not a test module itself (its name does not start with test_)."""
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

BIN = os.environ.get("OVSE_BIN") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin")
OVSE = os.path.join(BIN, "ovse")

XVFB = shutil.which("Xvfb")

# Every message box leaves a line on standard error (headless, and with no display at all).
BOX_PREFIX = "Orvane Self-Extractor: "


def message_box_line(text):
    """The line a message box leaves on standard error: the caption, a colon, the text."""
    return BOX_PREFIX + text + "\n"


def start_xvfb(depth=24, screen=(1024, 768), *arguments):
    """Starts Xvfb on a display number it picks itself (-displayfd); returns (process, ":n").
    -noreset: a server that resets when its last client leaves refuses the next one for a
    moment, which a loaded machine turns into failed connections. `arguments` go to Xvfb too."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        [XVFB, "-displayfd", str(write_end), "-screen", "0", "%dx%dx%d" % (*screen, depth),
         "-nolisten", "tcp", "-noreset", *arguments],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        number = pipe.readline().strip()
    if not number:
        server.kill()
        server.wait()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number.decode()


MARKER = b"XQJ\x01sfx\x02"
HEADER_CORRUPT = ("Orvane Self-Extractor header corrupt.  Possible cause:  "
                  "bad disk or file transfer error")
ZIP_DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
               "If you downloaded this file, try downloading again.")

# Field offsets from the first byte of the marker.
FIELDS = {"stubCrc": 8, "stubSize": 12, "configOffset": 16, "endRecordOffset": 20,
          "totalSize": 24, "resourceOffset": 46}
FLAGS_AT = 28
WAIT_MODULE_AT = 32


def run_ovse(*args, check=False):
    proc = subprocess.run([OVSE, *map(str, args)], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, errors="replace", timeout=300)
    if check and proc.returncode != 0:
        raise AssertionError(f"ovse {' '.join(map(str, args))} failed: {proc.stderr}")
    return proc


def run_package(path, *args, timeout=60, **environment):
    """Runs a package headless, as a user would from a script (no terminal, no input), with
    `environment` (TMPDIR=..., say) added to this process's."""
    env = dict(os.environ, OVSE_UI="headless", **environment)
    env.pop("DISPLAY", None)
    return subprocess.run([str(path), *args], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, errors="replace", timeout=timeout, env=env)


def replace_bytes(path, data):
    """Writes `data` as a new file in place of `path`, keeping its mode: a package that has
    just run on several threads may stay busy for a moment after it ended (the kernel refuses
    to open it for writing, ETXTBSY), while a rename never waits."""
    mode = os.stat(path).st_mode if os.path.exists(path) else 0o755
    with open(path + ".new", "wb") as f:
        f.write(data)
    os.chmod(path + ".new", mode)
    os.replace(path + ".new", path)


def make_tree(root, files):
    """files: {relative path: bytes, or None for an empty folder}."""
    for rel, data in files.items():
        path = os.path.join(root, rel)
        if data is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def find_header(data):
    at = data.find(MARKER)
    if at < 0:
        raise AssertionError("no package header")
    return at


def read_header(data):
    at = find_header(data)
    h = {name: struct.unpack_from("<I", data, at + off)[0] for name, off in FIELDS.items()}
    h["flags"] = data[at + FLAGS_AT]
    h["waitModule"] = data[at + WAIT_MODULE_AT:at + WAIT_MODULE_AT + 10].split(b"\0")[0].decode()
    h["at"] = at
    return h


def stub_crc(data, at, stub_size):
    """CRC-32 of bytes 0..stubSize with the stubCrc field of the header at `at` as zero."""
    front = bytearray(data[:stub_size])
    front[at + 8:at + 12] = b"\0\0\0\0"
    return zlib.crc32(bytes(front)) & 0xFFFFFFFF


def patch_field(data, name, value, recompute_crc):
    """Sets a header field in a bytearray; recomputes stubCrc (when it was on) if asked."""
    h = read_header(data)
    struct.pack_into("<I", data, h["at"] + FIELDS[name], value)
    if recompute_crc and h["stubCrc"] != 0:
        stub_size = struct.unpack_from("<I", data, h["at"] + 12)[0]
        struct.pack_into("<I", data, h["at"] + 8, stub_crc(data, h["at"], stub_size))


def elf_unloaded_ranges(image):
    """File ranges of an ELF image that no PT_LOAD segment maps: changing them cannot change
    what the program does."""
    if image[:4] != b"\x7fELF" or image[4] != 2:
        return []
    phoff, = struct.unpack_from("<Q", image, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", image, 0x36)
    loaded = []
    for i in range(phnum):
        p_type, _, p_offset, _, _, p_filesz = struct.unpack_from("<IIQQQQ", image, phoff + i * phentsize)
        if p_type == 1:
            loaded.append((p_offset, p_offset + p_filesz))
    loaded.sort()
    ranges, pos = [], 0
    for start, end in loaded:
        if start > pos:
            ranges.append((pos, start))
        pos = max(pos, end)
    if pos < len(image):
        ranges.append((pos, len(image)))
    # The ELF header and program headers lie inside the first segment; keep clear of both.
    return [(s, e) for s, e in ranges if s >= phoff + phnum * phentsize]


def elf_section(image, wanted):
    """(start, end) file range of the named ELF section, or None (also when the image carries
    no section headers, as the release stub does)."""
    shoff, = struct.unpack_from("<Q", image, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", image, 0x3A)
    if shoff == 0 or shnum == 0 or shoff + shnum * shentsize > len(image):
        return None
    def header(i):
        return struct.unpack_from("<IIQQQQ", image, shoff + i * shentsize)
    names_at = header(shstrndx)[4]
    for i in range(shnum):
        name_off, _, _, _, offset, size = header(i)
        end = image.index(b"\0", names_at + name_off)
        if image[names_at + name_off:end].decode() == wanted:
            return offset, offset + size
    return None


def bytes_in_front_of(image, limit, size):
    """A file range of `size` bytes in front of `limit` whose contents the program never
    uses before its integrity check: bytes no segment maps, else the unwind tables (the stub
    has no exceptions, so nothing reads them)."""
    for start, end in elf_unloaded_ranges(image):
        if end <= limit and end - start >= size:
            return start
    eh = elf_section(image, ".eh_frame")
    if eh and eh[1] <= limit and eh[1] - eh[0] >= size:
        return eh[0]
    if size <= 8 and image[:4] == b"\x7fELF" and struct.unpack_from("<Q", image, 0x28)[0] == 0:
        return 0x28  # e_shoff of an image without section headers: nobody reads it
    return None


class TempDirCase(unittest.TestCase):
    """A test case with a fresh temporary folder, removed afterwards."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ovse-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def build(self, source, *options, name="package.run"):
        out = self.path(name)
        proc = run_ovse("build", source, "-o", out, *options, check=True)
        # Off a terminal a successful build writes no progress to standard error, only its
        # warnings (a fixture without a command, or with an empty folder, gets some).
        for line in proc.stderr.splitlines():
            self.assertTrue(line.startswith("ovse: warning: "), proc.stderr)
        self.assertIn(" entries, ", proc.stdout)
        return out
