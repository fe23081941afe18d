"""Packages for Windows, made and read on Linux: ovse build --target and --stub, ovse info's
target, the names Windows cannot take, and a package signed with osslsigncode after the
build, which still passes its stub CRC and unzip -t while a changed code byte still fails.

The Windows stub is ovse's own when it was built in, else a small PE program made here with
mingw-w64 that carries a package header, which is all the builder and the readers look at."""
import json
import os
import shutil
import struct
import subprocess
import unittest
import zipfile
import zlib

from package_fixtures import MARKER, TempDirCase, make_tree, read_header, run_ovse

WINDOWS = {"windows-x64": ("x86_64-w64-mingw32-gcc", 0x8664, 0x20B),
           "windows-x86": ("i686-w64-mingw32-gcc", 0x14C, 0x10B)}

# A program whose initialised data holds a package header (marker, reserved words).
STUB_SOURCE = r"""
volatile unsigned char header[52] = {'X','Q','J',1,'s','f','x',2, [42]=0xFF, [43]=0xFF, [44]=2};
int main(void) { return header[0] == 'X' ? 0 : 1; }
"""


def pe_headers(data):
    """An independent reading of a PE image's headers: machine, magic, the offsets of CheckSum
    and of the certificate table's directory entry, and the sections (name, raw offset, raw
    size)."""
    pe, = struct.unpack_from("<I", data, 0x3C)
    assert data[pe:pe + 4] == b"PE\0\0"
    machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    directory = optional + (112 if magic == 0x20B else 96)
    table = optional + optional_size
    found = []
    for i in range(sections):
        name, _, _, raw_size, raw_at = struct.unpack_from("<8sIIII", data, table + 40 * i)
        found.append((name.rstrip(b"\0").decode(), raw_at, raw_size))
    return {"machine": machine, "magic": magic, "checksum": optional + 64,
            "certificates": directory + 4 * 8, "sections": found}


def independent_stub_crc(data, stub_size):
    """CRC-32 of bytes 0..stubSize with stubCrc, CheckSum and the certificate entry zeroed."""
    front = bytearray(data[:stub_size])
    at = front.find(MARKER)
    front[at + 8:at + 12] = bytes(4)
    h = pe_headers(bytes(front))
    front[h["checksum"]:h["checksum"] + 4] = bytes(4)
    front[h["certificates"]:h["certificates"] + 8] = bytes(8)
    return zlib.crc32(bytes(front)) & 0xFFFFFFFF


class WindowsPackageCase(TempDirCase):
    def windows_stub(self, target):
        """ovse's own stub for the target, or one compiled here."""
        out = self.path(target + "-stub.exe")
        if run_ovse("stub", "--target", target, "-o", out).returncode == 0:
            return out
        compiler = WINDOWS[target][0]
        self.assertIsNotNone(shutil.which(compiler), compiler + " (scripts/setup installs mingw-w64)")
        source = self.path("stub.c")
        with open(source, "w") as f:
            f.write(STUB_SOURCE)
        subprocess.run([compiler, "-Os", "-s", "-o", out, source], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True)
        return out

    def info(self, package):
        proc = run_ovse("info", "--json", package, check=True)
        return json.loads(proc.stdout)


class TargetTest(WindowsPackageCase):
    def test_each_windows_target_is_built_in_or_refused_by_name_with_status_2(self):
        make_tree(self.path("in"), {"setup.bat": b"@echo off\r\n"})
        for target, (_, machine, magic) in WINDOWS.items():
            with self.subTest(target=target):
                stub = self.path(target + ".exe")
                package = self.path(target + "-package.exe")
                stub_proc = run_ovse("stub", "--target", target, "-o", stub)
                build_proc = run_ovse("build", self.path("in"), "-o", package, "--target", target)
                if stub_proc.returncode == 0:
                    with open(stub, "rb") as f:
                        h = pe_headers(f.read())
                    self.assertEqual((h["machine"], h["magic"]), (machine, magic))
                    self.assertEqual(build_proc.returncode, 0, build_proc.stderr)
                    self.assertEqual(self.info(package)["target"], target)
                    continue
                refusal = ("ovse: target %s: not built into this ovse (it was built without "
                           "that stub); give a stub image with --stub FILE\n" % target)
                for proc in (stub_proc, build_proc):
                    self.assertEqual(proc.returncode, 2)
                    self.assertEqual(proc.stderr, refusal)
                self.assertFalse(os.path.exists(stub))
                self.assertFalse(os.path.exists(package))

    def test_info_names_the_target_a_stub_file_gives_and_a_mismatch_is_refused(self):
        make_tree(self.path("in"), {"a.txt": b"a"})
        linux = self.path("linux.run")
        run_ovse("build", self.path("in"), "-o", linux, check=True)
        self.assertEqual(self.info(linux)["target"], "linux-x64")
        self.assertEqual(self.info(linux)["imageFormat"], "ELF")
        self.assertIn("target:          linux-x64\n", run_ovse("info", linux, check=True).stdout)
        for target in WINDOWS:
            with self.subTest(target=target):
                stub = self.windows_stub(target)
                package = self.path(target + ".exe")
                # No --target: the stub's own headers say what it is.
                run_ovse("build", self.path("in"), "-o", package, "--stub", stub, check=True)
                info = self.info(package)
                self.assertEqual((info["target"], info["imageFormat"], info["signed"]),
                                 (target, "PE", False))
                self.assertEqual(info["stubCrcState"], "holds")
                self.assertIn("target:          %s\n" % target, run_ovse("info", package, check=True).stdout)
                other = "windows-x86" if target == "windows-x64" else "linux-x64"
                wrong = self.path("wrong.exe")
                proc = run_ovse("build", self.path("in"), "-o", wrong, "--stub", stub, "--target", other)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stderr, "ovse: the stub image is a %s program, not one for the "
                                              "target %s\n" % (target, other))
                self.assertFalse(os.path.exists(wrong))
        # A stub file whose headers name no target needs --target.
        script = self.path("stub.sh")
        with open(script, "wb") as f:
            f.write(b"#!/bin/sh\n" + MARKER + bytes(44))
        proc = run_ovse("build", self.path("in"), "-o", self.path("script.run"), "--stub", script)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr, "ovse: %s: neither an ELF nor a PE image; name the package's "
                                      "target with --target\n" % script)
        run_ovse("build", self.path("in"), "-o", self.path("script.run"), "--stub", script,
                 "--target", "linux-x64", check=True)
        self.assertEqual(self.info(self.path("script.run"))["target"], None)


class WindowsNamesTest(WindowsPackageCase):
    def test_names_windows_cannot_take_are_refused_for_windows_and_taken_for_linux(self):
        stub = self.windows_stub("windows-x64")
        folder_cases = [
            ("sub/AUX.txt", 'entry "sub/AUX.txt": "AUX.txt" is a device name'),
            ("lpt3", 'entry "lpt3": "lpt3" is a device name'),
            ("tools/CONIN$.exe", 'entry "tools/CONIN$.exe": "CONIN$.exe" is a device name'),
            ("notes.", 'entry "notes.": "notes." ends in \'.\''),
            ("dir /x", 'entry "dir /": "dir " ends in \' \''),
            ("a:b", 'entry "a:b": "a:b" holds \':\''),
            ("why?", "entry \"why?\": the name holds '?'"),
        ]
        for name, message in folder_cases:
            with self.subTest(name=name):
                root = self.path("in-" + str(len(os.listdir(self.tmp))))
                make_tree(root, {name: b"x", "ok.txt": b"ok"})
                package = self.path("refused.exe")
                proc = run_ovse("build", root, "-o", package, "--stub", stub)
                self.assertEqual(proc.returncode, 1)
                self.assertIn(message, proc.stderr)
                self.assertIn("Windows cannot take it safely", proc.stderr)
                self.assertFalse(os.path.exists(package))
                run_ovse("build", root, "-o", self.path("linux.run"), check=True)

        # An input ZIP (Python's zipfile) with names that fold alike, or a drive letter.
        zip_cases = [
            (["Readme.txt", "README.TXT"], '"Readme.txt" and "README.TXT" name the same file'),
            (["Lib", "lib/x.dll"], '"Lib" and "lib/x.dll" name the same path'),
            (["C:/boot.ini"], '"C:" holds \':\''),
            (["docs/Con.Config"], '"Con.Config" is a device name'),
        ]
        for names, message in zip_cases:
            with self.subTest(names=names):
                archive = self.path("input.zip")
                with zipfile.ZipFile(archive, "w") as z:
                    for n in names:
                        z.writestr(n, b"data")
                proc = run_ovse("build", archive, "-o", self.path("refused.exe"), "--stub", stub)
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertIn(message, proc.stderr)
                self.assertFalse(os.path.exists(self.path("refused.exe")))
                run_ovse("build", archive, "-o", self.path("linux.run"), check=True)


class SignedPackageTest(WindowsPackageCase):
    def make_certificate(self):
        key, cert = self.path("key.pem"), self.path("cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "2", "-subj", "/CN=Orvane Test Signer"],
                       check=True, stdin=subprocess.DEVNULL, capture_output=True)
        return key, cert

    def sign(self, package, key, cert):
        signed = package + ".signed.exe"
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Test package",
                        "-in", package, "-out", signed],
                       check=True, stdin=subprocess.DEVNULL, capture_output=True)
        return signed

    def test_a_signed_package_keeps_its_crc_and_its_archive_and_a_changed_code_byte_fails(self):
        self.assertIsNotNone(shutil.which("osslsigncode"), "scripts/setup installs osslsigncode")
        key, cert = self.make_certificate()
        make_tree(self.path("in"), {"setup.bat": b"@echo off\r\necho installed\r\n",
                                    "data/big.txt": b"line of text\n" * 4000})
        for target in WINDOWS:
            with self.subTest(target=target):
                package = self.path(target + ".exe")
                run_ovse("build", self.path("in"), "-o", package, "--stub", self.windows_stub(target),
                         "--command", "setup.bat", check=True)
                signed = self.sign(package, key, cert)
                with open(package, "rb") as f:
                    built = f.read()
                with open(signed, "rb") as f:
                    data = f.read()
                header = read_header(data)
                h = pe_headers(data)

                # Signing changed the front only in CheckSum and the certificate entry, and
                # put its certificate table behind the archive.
                changed = [i for i in range(header["stubSize"]) if built[i] != data[i]]
                self.assertTrue(changed)
                twelve = set(range(h["checksum"], h["checksum"] + 4)) | \
                    set(range(h["certificates"], h["certificates"] + 8))
                self.assertLessEqual(set(changed), twelve)
                cert_at, cert_bytes = struct.unpack_from("<II", data, h["certificates"])
                self.assertGreaterEqual(cert_at, header["endRecordOffset"] + 22)
                self.assertEqual(cert_at + cert_bytes, len(data))

                self.assertEqual(header["stubCrc"], independent_stub_crc(data, header["stubSize"]))
                info = self.info(signed)
                self.assertEqual((info["target"], info["signed"], info["stubCrcState"], info["walkSound"]),
                                 (target, True, "holds", True))
                self.assertIn("signature:       certificate table at %d, %d bytes\n" % (cert_at, cert_bytes),
                              run_ovse("info", signed, check=True).stdout)
                run_ovse("test", signed, check=True)
                unzip = subprocess.run(["unzip", "-t", signed], stdin=subprocess.DEVNULL,
                                       capture_output=True, text=True)
                self.assertEqual(unzip.returncode, 0, unzip.stdout + unzip.stderr)
                self.assertIn("No errors detected", unzip.stdout)

                # A code byte (the first of .text) or a header field changed after signing.
                text = next(s for s in h["sections"] if s[0] == ".text")
                for what, at in (("code byte", text[1] + 16), ("configOffset", header["at"] + 16)):
                    damaged = bytearray(data)
                    damaged[at] ^= 0x01
                    path = self.path("damaged.exe")
                    with open(path, "wb") as f:
                        f.write(damaged)
                    self.assertEqual(self.info(path)["stubCrcState"], "differs", what)
                    proc = run_ovse("test", path)
                    self.assertEqual(proc.returncode, 1, what)
                    self.assertIn("the stub's CRC is", proc.stderr)


if __name__ == "__main__":
    unittest.main()


def pe_resources(data):
    """An independent reading of a PE image's resource tree: {(type, id, language): bytes},
    with the image's sections as (name, rva, virtual size, raw offset, raw size) and the
    SizeOfImage."""
    pe, = struct.unpack_from("<I", data, 0x3C)
    _, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    directory = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, _ = struct.unpack_from("<II", data, directory + 16)
    table = optional + optional_size
    found = []
    for i in range(sections):
        name, vsize, rva, raw_size, raw_at = struct.unpack_from("<8sIIII", data, table + 40 * i)
        found.append((name.rstrip(b"\0").decode(), rva, vsize, raw_at, raw_size))
    _, _, _, raw_at, _ = next(s for s in found if s[1] == rsrc_rva)

    def entries(at):
        named, ids = struct.unpack_from("<HH", data, raw_at + at + 12)
        assert named == 0
        return [struct.unpack_from("<II", data, raw_at + at + 16 + 8 * i) for i in range(ids)]
    out = {}
    for rtype, type_at in entries(0):
        for rid, id_at in entries(type_at & 0x7FFFFFFF):
            for lang, data_at in entries(id_at & 0x7FFFFFFF):
                rva, size, _, _ = struct.unpack_from("<IIII", data, raw_at + data_at)
                out[rtype, rid, lang] = data[raw_at + rva - rsrc_rva:raw_at + rva - rsrc_rva + size]
    size_of_image, = struct.unpack_from("<I", data, optional + 56)
    return out, found, size_of_image


class IconResourceTest(WindowsPackageCase):
    def test_the_icon_file_becomes_the_programs_icon_resources(self):
        import icon_fixtures
        make_tree(self.path("in"), {"setup.bat": b"@echo off\r\n"})
        icon = icon_fixtures.standard_icon()
        with open(self.path("app.ico"), "wb") as f:
            f.write(icon)
        count, = struct.unpack_from("<H", icon, 4)
        images = [struct.unpack_from("<BBBBHHII", icon, 6 + 16 * i) for i in range(count)]
        for target in WINDOWS:
            with self.subTest(target):
                if run_ovse("stub", "--target", target, "-o", self.path("probe.exe")).returncode != 0:
                    self.skipTest("this ovse has no " + target + " stub")
                with open(self.path("probe.exe"), "rb") as f:
                    bare = f.read()
                package = self.path(target + ".exe")
                run_ovse("build", self.path("in"), "-o", package, "--target", target, "--command",
                         "setup.bat", "--icon", self.path("app.ico"), check=True)
                with open(package, "rb") as f:
                    data = f.read()
                before, _, _ = pe_resources(bare)
                after, sections, size_of_image = pe_resources(data)
                # Every resource but the icons, the version and the manifest (the package's
                # own) as it was.
                self.assertIn((24, 1), {(t, i) for t, i, _ in after})
                for key, value in before.items():
                    if key[0] not in (3, 14, 16, 24):
                        self.assertEqual(after[key], value, key)
                # Group 1 lists every image of the file, and each RT_ICON holds its bytes.
                groups = [k for k in after if k[0] == 14]
                self.assertEqual([k[1] for k in groups], [1])
                group = after[groups[0]]
                self.assertEqual(struct.unpack_from("<HHH", group, 0), (0, 1, count))
                for i, (w, h, colours, reserved, planes, bits, size, offset) in enumerate(images):
                    entry = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
                    self.assertEqual(entry[:7], (w, h, colours, reserved, planes, bits, size))
                    self.assertEqual(after[3, entry[7], groups[0][2]], icon[offset:offset + size])
                self.assertEqual(len([k for k in after if k[0] == 3]), count)
                # The sections behind one another, the image's size theirs, the file no longer.
                for (_, rva, vsize, raw_at, raw_size), (_, next_rva, _, next_raw, _) in zip(sections, sections[1:]):
                    if raw_size:
                        self.assertLessEqual(rva + vsize, next_rva)
                        self.assertLessEqual(raw_at + raw_size, next_raw or raw_at + raw_size)
                self.assertEqual(size_of_image, (sections[-1][1] + sections[-1][2] + 0xFFF) // 0x1000 * 0x1000)
                info = self.info(package)
                self.assertEqual(info["config"]["iconBytes"], 0, "the configuration block has no icon")
                self.assertEqual(info["stubCrc"], independent_stub_crc(data, info["stubSize"]))
                self.assertEqual(run_ovse("test", package).returncode, 0)

    def test_a_stub_whose_resources_cannot_be_rewritten_is_refused(self):
        import icon_fixtures
        make_tree(self.path("in"), {"setup.bat": b"@echo off\r\n"})
        with open(self.path("app.ico"), "wb") as f:
            f.write(icon_fixtures.standard_icon())
        if run_ovse("stub", "--target", "windows-x64", "-o", self.path("probe.exe")).returncode != 0:
            self.skipTest("this ovse has no windows-x64 stub")
        stub = self.windows_stub("windows-x64")
        with open(stub, "rb") as f:
            image = bytearray(f.read())
        # ovse stub writes the image and its resource block: the image alone is the file's
        # sections.
        h = pe_headers(bytes(image))
        end = max(raw_at + raw_size for _, raw_at, raw_size in h["sections"])
        image = image[:end]
        _, sections, _ = pe_resources(bytes(image))
        rsrc_raw = next(s[3] for s in sections if s[0] == ".rsrc")
        pe, = struct.unpack_from("<I", image, 0x3C)
        cases = {
            "a directory entry outside the section": (
                bytes(image[:rsrc_raw + 20]) + struct.pack("<I", 0x80007FF0) + bytes(image[rsrc_raw + 24:]),
                "a resource directory outside the section"),
            "a certificate": (
                bytes(image[:h["certificates"]]) + struct.pack("<II", 0x1000, 8) + bytes(image[h["certificates"] + 8:]),
                "the image is signed"),
        }
        for what, (data, why) in cases.items():
            with self.subTest(what):
                with open(self.path("bad-stub.exe"), "wb") as f:
                    f.write(data)
                out = self.path("bad.exe")
                proc = run_ovse("build", self.path("in"), "-o", out, "--stub", self.path("bad-stub.exe"),
                                "--command", "setup.bat", "--icon", self.path("app.ico"))
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertIn(why, proc.stderr)
                self.assertFalse(os.path.exists(out))
