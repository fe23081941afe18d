"""Windows packages (x64 and x86) signed with Authenticode after they were built, as a publisher
signs them (osslsigncode, a certificate made here with openssl), run under Wine: signing rewrites
the PE checksum and the certificate table's entry and appends the signature behind the archive,
and the package still runs, still reads as a ZIP file, and still fails on a changed code byte."""
import os
import shutil
import struct
import subprocess
import unittest

import wine_fixtures as wf
from test_stub_image import PeImage
from wine_fixtures import BOX_PREFIX, wine_path, setUpModule, tearDownModule  # noqa: F401 (unittest calls the hooks)

OSSLSIGNCODE = shutil.which("osslsigncode")
OPENSSL = shutil.which("openssl")
HEADER_CORRUPT = ("Orvane Self-Extractor header corrupt.  Possible cause:  "
                  "bad disk or file transfer error")


def run_tool(*args):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                          timeout=120)


def signing_fields_zeroed(data):
    """`data` with the PE checksum and the certificate table's entry set to zero."""
    data = bytearray(data)
    optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
    directory = 112 if struct.unpack_from("<H", data, optional)[0] == 0x20B else 96
    data[optional + 64:optional + 68] = bytes(4)
    data[optional + directory + 32:optional + directory + 40] = bytes(8)
    return bytes(data)


class SignedPackages(wf.PackageCase):
    def setUp(self):
        self.wine = wf.module_wine()
        super().setUp()
        # A self-signed code-signing certificate of this case's own.
        self.key, self.cert = self.path("key.pem"), self.path("cert.pem")
        made = run_tool(OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key,
                        "-out", self.cert, "-days", "2", "-subj", "/CN=Orvane test publisher",
                        "-addext", "extendedKeyUsage=codeSigning")
        self.assertEqual(made.returncode, 0, made.stderr)

    def sign(self, package):
        signed = package[:-len(".exe")] + "-signed.exe"
        done = run_tool(OSSLSIGNCODE, "sign", "-certs", self.cert, "-key", self.key, "-n", "Orvane test",
                        "-in", package, "-out", signed)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return signed

    def test_a_signed_package_runs_reads_as_zip_and_a_changed_code_byte_fails(self):
        for arch in self.each_arch():
            log = self.path("log-" + arch)
            pkg = self.package(arch, self.source(arch), "--command", "helper.exe record %s 0" % wine_path(log))
            signed = self.sign(pkg)
            with open(pkg, "rb") as f:
                built = f.read()
            with open(signed, "rb") as f:
                data = f.read()
            image = PeImage(data)
            # What signing changed: the certificate table's entry (its file offset and size)
            # points behind the archive, where the signature now lies.
            at, size = image.directories[4]
            self.assertEqual((PeImage(built).directories[4], at >= len(built), at + size), ((0, 0), True, len(data)))
            # Nothing else in front of the signature: the checksum and that entry zeroed, the
            # signed file begins with the built one (padded to 8 bytes).
            self.assertEqual(signing_fields_zeroed(data)[:len(built)], signing_fields_zeroed(built))
            verified = run_tool(OSSLSIGNCODE, "verify", "-in", signed, "-CAfile", self.cert)
            self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
            self.assertIn("Signature verification: ok", verified.stdout)
            tested = run_tool("unzip", "-t", signed)
            self.assertEqual(tested.returncode, 0, tested.stdout + tested.stderr)
            self.assertIn("No errors detected", tested.stdout)
            self.assertEqual(wf.run_ovse("test", signed).returncode, 0)

            code, err = self.wine.run(signed, "/AUTO", cwd=os.path.dirname(signed))
            self.assertEqual((code, err), (0, ""))
            with open(log, encoding="utf-8") as f:
                seen = dict(line.split("=", 1) for line in f.read().splitlines())
            self.assertEqual((seen["a"], seen["deep"]), ("alpha", "deep"), "files there")
            self.assertEqual(self.new_folders(), [])
            os.remove(log)

            # One byte of the code in the middle of .text, in the signed file.
            name, _, _, text_at, text_size = image.sections[0]
            self.assertEqual(name, b".text")
            changed = bytearray(data)
            changed[text_at + text_size // 2] ^= 0x01
            damaged = self.path("damaged-%s.exe" % arch)
            with open(damaged, "wb") as f:
                f.write(changed)
            code, err = self.wine.run(damaged, "/AUTO", cwd=self.work)
            self.assertEqual((code, err), (1, BOX_PREFIX + HEADER_CORRUPT + "\n"))
            self.assertFalse(os.path.exists(log), "the command ran")
            self.assertEqual(self.new_folders(), [])


if __name__ == "__main__":
    unittest.main()
