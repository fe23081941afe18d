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
