"""The Linux stub on older systems: every symbol version it needs is one that glibc 2.17 has
(read from the image's dynamic segment, as the loader reads it: the release image has no
section headers), and a package runs under Debian bullseye's loader and C library (2.31)."""
import os
import shutil
import struct
import subprocess

from package_fixtures import BIN, BOX_PREFIX, XVFB, TempDirCase, make_tree, start_xvfb

STUB = os.path.join(BIN, "ovse-stub")
BASELINE = (2, 17)
# What the stub may link: the C library, and libdl where glibc before 2.34 has dlopen.
ALLOWED_LIBRARIES = {"libc.so.6", "libdl.so.2", "libpthread.so.0"}

PT_LOAD, PT_DYNAMIC = 1, 2
DT_NULL, DT_NEEDED, DT_STRTAB, DT_STRSZ = 0, 1, 5, 10
DT_INIT_ARRAY, DT_PREINIT_ARRAY = 25, 32
DT_VERNEED, DT_VERNEEDNUM = 0x6FFFFFFE, 0x6FFFFFFF


class DynamicSegment:
    """The dynamic entries of an ELF64 little-endian image, addresses turned into file
    offsets through its PT_LOAD segments."""

    def __init__(self, image):
        if image[:4] != b"\x7fELF" or image[4] != 2 or image[5] != 1:
            raise ValueError("not a 64-bit little-endian ELF image")
        self.image = image
        phoff, = struct.unpack_from("<Q", image, 0x20)
        phentsize, phnum = struct.unpack_from("<HH", image, 0x36)
        self.segments = [struct.unpack_from("<IIQQQQ", image, phoff + i * phentsize) for i in range(phnum)]
        dynamic = [s for s in self.segments if s[0] == PT_DYNAMIC]
        if len(dynamic) != 1:
            raise ValueError("%d PT_DYNAMIC segments" % len(dynamic))
        _, _, offset, _, _, size = dynamic[0]
        self.entries = []
        for at in range(offset, offset + size, 16):
            tag, value = struct.unpack_from("<qQ", image, at)
            if tag == DT_NULL:
                break
            self.entries.append((tag, value))
        self.strtab = self.offset(self.value(DT_STRTAB))
        self.strsz = self.value(DT_STRSZ)

    def value(self, tag, default=None):
        values = [v for t, v in self.entries if t == tag]
        if not values:
            if default is None:
                raise ValueError("no dynamic entry %#x" % tag)
            return default
        return values[0]

    def has(self, tag):
        return any(t == tag for t, _ in self.entries)

    def offset(self, address):
        for p_type, _, p_offset, p_vaddr, _, p_filesz in self.segments:
            if p_type == PT_LOAD and p_vaddr <= address < p_vaddr + p_filesz:
                return address - p_vaddr + p_offset
        raise ValueError("address %#x is in no loaded segment" % address)

    def string(self, index):
        if index >= self.strsz:
            raise ValueError("string %d outside DT_STRTAB" % index)
        start = self.strtab + index
        return self.image[start:self.image.index(b"\0", start)].decode()

    def needed(self):
        return [self.string(v) for t, v in self.entries if t == DT_NEEDED]

    def version_needs(self):
        """[(library, version)] of every Elf64_Verneed and its Elf64_Vernaux entries."""
        needs = []
        at = self.offset(self.value(DT_VERNEED, 0)) if self.has(DT_VERNEED) else None
        for _ in range(self.value(DT_VERNEEDNUM, 0)):
            _, count, file_name, aux, next_need = struct.unpack_from("<HHIII", self.image, at)
            library = self.string(file_name)
            entry = at + aux
            for _ in range(count):
                _, _, _, name, next_aux = struct.unpack_from("<IHHII", self.image, entry)
                needs.append((library, self.string(name)))
                entry += next_aux
            at += next_need
        return needs


def too_new(needs):
    """The needs above the baseline: a GLIBC_x.y above 2.17, or any version of another
    library (the C++ runtime's GLIBCXX_ and CXXABI_, libgcc_s's GCC_)."""
    bad = []
    for library, version in needs:
        name, _, number = version.partition("_")
        parts = number.split(".")
        if name == "GLIBC" and all(p.isdigit() for p in parts) and tuple(map(int, parts))[:2] <= BASELINE:
            continue
        bad.append("%s needs %s" % (library, version))
    return bad


class VersionNeeds(TempDirCase):
    def setUp(self):
        super().setUp()
        make_tree(self.path("src"), {"a.txt": b"a\n"})
        self.package = self.build(self.path("src"), "--command", "true")

    def test_the_reader_names_what_is_too_new(self):
        # The check itself, on needs as the linker writes them for glibc 2.34's loader entry,
        # 2.33's stat and the C++ runtime.
        self.assertEqual(too_new([("libc.so.6", "GLIBC_2.2.5"), ("libc.so.6", "GLIBC_2.17"),
                                  ("libc.so.6", "GLIBC_2.3.4")]), [])
        self.assertEqual(too_new([("libc.so.6", "GLIBC_2.34"), ("libc.so.6", "GLIBC_2.33"),
                                  ("libc.so.6", "GLIBC_2.18"), ("libstdc++.so.6", "GLIBCXX_3.4.29"),
                                  ("libc.so.6", "GLIBC_PRIVATE")]),
                         ["libc.so.6 needs GLIBC_2.34", "libc.so.6 needs GLIBC_2.33",
                          "libc.so.6 needs GLIBC_2.18", "libstdc++.so.6 needs GLIBCXX_3.4.29",
                          "libc.so.6 needs GLIBC_PRIVATE"])

    def test_every_need_is_at_glibc_2_17_or_older(self):
        for label, path in [("the stub", STUB), ("a package", self.package)]:
            with self.subTest(label):
                with open(path, "rb") as f:
                    dynamic = DynamicSegment(f.read())
                self.assertEqual(set(dynamic.needed()) - ALLOWED_LIBRARIES, set())
                needs = dynamic.version_needs()
                self.assertIn(("libc.so.6", "GLIBC_2.2.5"), needs)  # the reader found the table
                self.assertEqual(too_new(needs), [])
                # The process entry hands the C library no init function: glibc before 2.34
                # would then run no constructor of the image's init arrays.
                self.assertFalse(dynamic.has(DT_INIT_ARRAY) or dynamic.has(DT_PREINIT_ARRAY))


# Debian bullseye (glibc 2.31), fetched through the Debian package source this machine uses,
# into the build tree, where reruns find it.
CACHE = os.path.join(BIN, "..", "bullseye")
BULLSEYE_VERSION = "2.31"
# The C library and loader, and libX11 with what it needs there.
BULLSEYE_PACKAGES = ["libc6", "libx11-6", "libxcb1", "libxau6", "libxdmcp6", "libbsd0", "libmd0"]


def debian_mirror():
    """The first Debian archive URI of this machine's apt sources (deb822 or one-line)."""
    paths = ["/etc/apt/sources.list"]
    folder = "/etc/apt/sources.list.d"
    if os.path.isdir(folder):
        paths += [os.path.join(folder, n) for n in sorted(os.listdir(folder))
                  if n.endswith((".list", ".sources"))]
    for path in paths:
        try:
            with open(path) as f:
                lines = f.read().splitlines()
        except OSError:
            continue
        for line in lines:
            words = line.split("#")[0].split()
            uris = []
            if words[:1] == ["URIs:"]:
                uris = words[1:]
            elif words[:1] == ["deb"]:
                uris = [w for w in words[1:] if "://" in w][:1]
            for uri in uris:
                if uri.rstrip("/").endswith("/debian"):
                    return uri.rstrip("/")
    return None


def apt_complaints(proc):
    """apt's warnings and errors, one line each, or its last words."""
    lines = [l for l in (proc.stdout + proc.stderr).splitlines() if l.startswith(("W:", "E:", "Err:"))]
    return "; ".join(lines) or (proc.stdout + proc.stderr).strip()[-300:]


def fetch_bullseye():
    """The folder of BULLSEYE_PACKAGES unpacked (the loader, the C library, libX11 and what it
    needs), or raises unittest.SkipTest saying why they cannot be had."""
    import unittest
    root = os.path.abspath(CACHE)
    unpacked = os.path.join(root, "unpacked")
    if os.path.isdir(unpacked):
        return unpacked
    for tool in ("apt-get", "dpkg-deb"):
        if not shutil.which(tool):
            raise unittest.SkipTest("%s is not installed" % tool)
    mirror = debian_mirror()
    if not mirror:
        raise unittest.SkipTest("no Debian archive in this machine's apt sources")
    apt = os.path.join(root, "apt")
    for sub in ("lists/partial", "cache/archives/partial", "etc/preferences.d", "etc/sources.list.d"):
        os.makedirs(os.path.join(apt, sub), exist_ok=True)
    sources = os.path.join(apt, "etc", "sources.list")
    with open(sources, "w") as f:
        f.write("deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s bullseye main\n" % mirror)
    # A private apt: its own sources, lists, cache and an empty status; nothing of the
    # machine's apt state is read or changed.
    options = ["-o", "Dir::Etc::SourceList=" + sources,
               "-o", "Dir::Etc::SourceParts=" + os.path.join(apt, "etc", "sources.list.d"),
               "-o", "Dir::Etc::Preferences=" + os.path.join(apt, "etc", "preferences"),
               "-o", "Dir::Etc::PreferencesParts=" + os.path.join(apt, "etc", "preferences.d"),
               "-o", "Dir::State::Lists=" + os.path.join(apt, "lists"),
               "-o", "Dir::State::status=/dev/null",
               "-o", "Dir::Cache=" + os.path.join(apt, "cache"),
               "-o", "Dir::Cache::pkgcache=", "-o", "Dir::Cache::srcpkgcache=",
               "-o", "APT::Architecture=amd64", "-o", "APT::Architectures=amd64",
               "-o", "Debug::NoLocking=1", "-o", "Acquire::Retries=1",
               "-o", "Acquire::http::Timeout=30", "-q"]
    if os.geteuid() == 0:
        options += ["-o", "APT::Sandbox::User=root"]  # the private folders are root's own
    update = subprocess.run(["apt-get", *options, "update"], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=280)
    listed = any("_bullseye_main_binary-amd64_Packages" in n for n in os.listdir(os.path.join(apt, "lists")))
    if update.returncode != 0 or "Err:" in update.stdout or not listed:
        raise unittest.SkipTest("bullseye is not reachable through %s: %s"
                                % (mirror, apt_complaints(update)))
    debs = os.path.join(root, "debs")
    shutil.rmtree(debs, ignore_errors=True)
    os.makedirs(debs)
    download = subprocess.run(["apt-get", *options, "download",
                               *("%s:amd64/bullseye" % name for name in BULLSEYE_PACKAGES)], cwd=debs,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=280)
    files = sorted(n for n in os.listdir(debs) if n.endswith(".deb"))
    if download.returncode != 0 or len(files) != len(BULLSEYE_PACKAGES):
        raise unittest.SkipTest("bullseye's packages could not be fetched from %s: %s"
                                % (mirror, apt_complaints(download)))
    partial = unpacked + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    for name in files:
        subprocess.run(["dpkg-deb", "-x", os.path.join(debs, name), partial], check=True)
    os.rename(partial, unpacked)  # whole, or not there: a broken fetch is fetched again
    return unpacked


class RunsOnBullseye(TempDirCase):
    def setUp(self):
        super().setUp()
        unpacked = fetch_bullseye()
        self.libc = os.path.join(unpacked, "lib", "x86_64-linux-gnu")
        self.libx11 = os.path.join(unpacked, "usr", "lib", "x86_64-linux-gnu")
        self.loader = os.path.join(self.libc, "ld-2.31.so")
        make_tree(self.path("src"), {"setup.sh": b'echo "ran $1" > "$OVSE_LAUNCH_DIR/ran.txt"\n',
                                     "data/file.bin": bytes(range(256)) * 64})
        self.package = self.build(self.path("src"), "--command", "sh setup.sh bullseye")

    def run_under_bullseye(self, library_path, **variables):
        """The package started as a user of bullseye starts it, through its loader."""
        temporary = self.path("tmp")
        os.makedirs(temporary, exist_ok=True)
        ran = self.path("ran.txt")
        if os.path.exists(ran):
            os.remove(ran)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "OVSE_UI", "OVSE_X11_LIBRARY")}
        env.update(TMPDIR=temporary, **variables)
        proc = subprocess.run([self.loader, "--library-path", library_path, self.package, "/AUTO"],
                              cwd=self.tmp, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, errors="replace", timeout=120, env=env)
        with open(ran) as f:
            self.assertEqual(f.read(), "ran bullseye\n")
        self.assertEqual(os.listdir(temporary), [])  # the temporary folder is gone again
        return proc

    def test_a_package_runs_under_bullseyes_loader_and_c_library(self):
        # bullseye's libc says which it is when run (its loader has no --version before 2.33).
        version = subprocess.run([self.loader, "--library-path", self.libc,
                                  os.path.join(self.libc, "libc.so.6")], capture_output=True, text=True)
        self.assertIn("Debian GLIBC %s-" % BULLSEYE_VERSION, version.stdout)
        self.assertIn("release version %s." % BULLSEYE_VERSION, version.stdout)
        # The stub's libraries come from bullseye's folder, not from this machine.
        listed = subprocess.run([self.loader, "--library-path", self.libc, "--list", self.package],
                                capture_output=True, text=True)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        for library in ("libc.so.6", "libdl.so.2"):
            self.assertIn("%s => %s/%s" % (library, self.libc, library), listed.stdout)
        proc = self.run_under_bullseye(self.libc, OVSE_UI="headless")
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))

    def test_the_dialog_opens_bullseyes_libx11(self):
        # dlopen and dlsym of bullseye's libdl load libX11 at run time: with bullseye's libX11
        # on the path the dialog is shown on the display (nothing says it is not); with this
        # machine's libX11 alone, which needs a newer glibc, the package says why no window
        # is shown and runs unattended.
        if not XVFB:
            self.skipTest("Xvfb is not installed")
        server, display = start_xvfb()
        self.addCleanup(server.wait)
        self.addCleanup(server.kill)
        proc = self.run_under_bullseye(self.libc + ":" + self.libx11, DISPLAY=display)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        proc = self.run_under_bullseye(self.libc, DISPLAY=display)
        self.assertEqual((proc.returncode, proc.stderr),
                         (0, BOX_PREFIX + "No window: libX11.so.6 (the X11 library) could not be loaded.\n"))


if __name__ == "__main__":
    import unittest
    unittest.main()
