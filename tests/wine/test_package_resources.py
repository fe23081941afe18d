"""A Windows package's own resources as ovse build writes them (x64 and x86): the version
resource and the manifest read back from the PE by the tests' own reader (pe_reader.py) and by
Windows' version calls under Wine, the image's headers after the resource section was added
to the bare stub (which has none: in front of the relocations, which moved behind it,
SizeOfImage, the directories), the stubs' manifest and generated icon, the execution level --elevate asks for, the defaults from the caption, a PE checksum computed over
the whole package, and the package still running and passing `ovse test`."""
import json
import os
import re
import struct
import unittest

import pe_reader
import wine_fixtures as wf
from wine_fixtures import wine_path, setUpModule, tearDownModule  # noqa: F401 (unittest calls the hooks)

DEPENDENCY = ('<dependency><dependentAssembly><assemblyIdentity type="win32" '
              'name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="*" '
              'publicKeyToken="6595b64144ccf1df" language="*"/></dependentAssembly></dependency>')
STRING_KEYS = ["CompanyName", "FileDescription", "FileVersion", "LegalCopyright", "OriginalFilename",
               "ProductName", "ProductVersion"]


# What ovse gives every package whose stub has no resources: the stubs' manifest and the icon
# the build generates.
STUB_MANIFEST = os.path.join(wf.HERE, "..", "..", "src", "platform", "win32", "resources", "ovse-stub.manifest")
STUB_ICON = os.path.join(wf.STUBS, "..", "generated", "ovse-stub.ico")


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def read(path):
    with open(path, "rb") as f:
        return f.read()


class PackageResources(wf.PackageCase):
    def setUp(self):
        self.wine = wf.module_wine()
        super().setUp()

    def info(self, package):
        return json.loads(wf.run_ovse("info", "--json", package, check=True).stdout)

    def probe(self, arch):
        out = self.path("version_probe-%s.exe" % arch)
        if not os.path.exists(out):
            wf.compile_program(arch, os.path.join(wf.HERE, "version_probe.c"), out, "-lversion")
        return out

    def test_version_resource_and_manifest_read_back_the_image_stays_sound_and_the_package_runs(self):
        for arch in self.each_arch():
            log = self.path("log-" + arch)
            pkg = self.package(arch, self.source(arch), "--caption", "Orvane Demo", "--command",
                               "helper.exe record %s 0" % wine_path(log), "--product-name", "Orvane Journey",
                               "--product-version", "2.5.1", "--company", "Orvane Ltd",
                               "--file-description", "Journey installer", "--copyright", "© 2027 Orvane Ltd")
            stub, image = pe_reader.Image(wf.stub_image(arch)), pe_reader.Image(read(pkg))
            expected = {"CompanyName": "Orvane Ltd", "FileDescription": "Journey installer",
                        "FileVersion": "2.5.1", "LegalCopyright": "© 2027 Orvane Ltd",
                        "OriginalFilename": "setup.exe", "ProductName": "Orvane Journey", "ProductVersion": "2.5.1"}
            version = pe_reader.version_info(image.resource(pe_reader.RT_VERSION))
            self.assertEqual((version["file"], version["product"]), ((2, 5, 1, 0), (2, 5, 1, 0)))
            self.assertEqual((version["os"], version["type"], version["flags"]), (0x40004, 1, 0),
                             "an application for 32-bit Windows NT, no debug or pre-release flag")
            self.assertEqual(version["tables"], {"040904B0": expected})
            self.assertEqual(version["translations"], [(0x0409, 0x04B0)])

            # The bare stub has no resources; the manifest is the stubs' source with the
            # dependency added, as the invoker.
            self.assertEqual((stub.resources(), stub.directories[2]), ([], (0, 0)))
            self.assertNotIn(".rsrc", [s["name"] for s in stub.sections])
            manifest = image.manifest()
            self.assertIn(DEPENDENCY, manifest)
            self.assertEqual(manifest.replace(DEPENDENCY, ""), read(STUB_MANIFEST).decode())
            self.assertIn('<requestedExecutionLevel level="asInvoker"/>', manifest)
            # The icons: the generated icon's images, group 1 listing them.
            icon = read(STUB_ICON)
            count, = struct.unpack_from("<H", icon, 4)
            images = [struct.unpack_from("<II", icon, 6 + 16 * i + 8) for i in range(count)]
            icons = {r[1]: r[3] for r in image.resources() if r[0] == pe_reader.RT_ICON}
            self.assertEqual(icons, {i + 1: icon[at:at + size] for i, (size, at) in enumerate(images)})
            self.assertEqual(struct.unpack_from("<HHH", image.resource(pe_reader.RT_GROUP_ICON)), (0, 1, count))
            self.assertEqual(count, 2)

            # The headers follow the added resource section; sections in front of it unchanged.
            rsrc = image.section(".rsrc")
            self.assertEqual(image.directories[2], (rsrc["va"], rsrc["vsize"]))
            self.assertEqual(rsrc["rsize"], align(rsrc["vsize"], image.file_alignment))
            self.assertEqual(len(image.sections), len(stub.sections) + 1)
            for before, after in zip(stub.sections, image.sections):
                if after["name"] == ".rsrc":
                    break
                self.assertEqual(before, after)
            self.assertEqual(image.sections[-1]["name"], ".reloc" if arch == "x86" else ".rsrc")
            if arch == "x86":
                reloc, old = image.section(".reloc"), stub.section(".reloc")
                self.assertEqual(reloc["va"], align(rsrc["va"] + rsrc["vsize"], image.section_alignment))
                self.assertEqual(reloc["rptr"], rsrc["rptr"] + rsrc["rsize"])
                self.assertEqual(image.directories[5], (reloc["va"], stub.directories[5][1]))
                self.assertEqual(image.data[reloc["rptr"]:reloc["rptr"] + reloc["rsize"]],
                                 stub.data[old["rptr"]:old["rptr"] + old["rsize"]], "the relocations moved whole")
            last = image.sections[-1]
            self.assertEqual(image.size_of_image, align(last["va"] + last["vsize"], image.section_alignment))
            self.assertEqual(image.size_of_initialized_data - stub.size_of_initialized_data, rsrc["rsize"])
            self.assertEqual(image.checksum, 0, "the stub has none, the package has none")

            info = self.info(pkg)
            self.assertEqual((info["stubCrcState"], info["walkSound"]), ("holds", True))
            self.assertEqual(info["versionInfo"]["strings"], expected)
            self.assertEqual((info["versionInfo"]["fileVersion"], info["executionLevel"], info["commonControls6"]),
                             ("2.5.1.0", "asInvoker", True))
            self.assertEqual(wf.run_ovse("test", pkg).returncode, 0)

            # As Windows reads it (GetFileVersionInfo, VerQueryValue).
            code, out, err = self.wine.run_output(self.probe(arch), wine_path(pkg), *STRING_KEYS)
            self.assertEqual((code, err), (0, ""))
            self.assertEqual(out.splitlines(), ["file=2.5.1.0", "product=2.5.1.0"] +
                             ["%s=%s" % (k, expected[k]) for k in STRING_KEYS])
            # And the package runs: every file there, the folder gone.
            code, err = self.wine.run(pkg, "/AUTO", cwd=os.path.dirname(pkg))
            self.assertEqual((code, err), (0, ""))
            with open(log, encoding="utf-8") as f:
                seen = dict(line.split("=", 1) for line in f.read().splitlines())
            self.assertEqual((seen["a"], seen["deep"]), ("alpha", "deep"))
            self.assertEqual(self.new_folders(), [])

    def test_elevate_asks_for_administrator_rights_and_the_package_still_runs(self):
        for arch in self.each_arch():
            log = self.path("log-" + arch)
            source = self.source(arch)
            command = ("--command", "helper.exe record %s 0" % wine_path(log))
            plain = self.package(arch, source, *command, name="plain.exe")
            elevated = self.package(arch, source, *command, "--elevate", name="plain.exe",
                                    folder=self.path("elevated-" + arch))
            manifest = pe_reader.Image(read(elevated)).manifest()
            self.assertEqual(re.findall(r'requestedExecutionLevel level="([^"]*)"', manifest),
                             ["requireAdministrator"])
            self.assertEqual(manifest.replace("requireAdministrator", "asInvoker"),
                             pe_reader.Image(read(plain)).manifest(), "only the level differs")
            self.assertEqual(self.info(elevated)["executionLevel"], "requireAdministrator")
            # Wine's user is an administrator: the loader starts it without asking.
            code, err = self.wine.run(elevated, "/AUTO", cwd=self.work)
            self.assertEqual((code, err), (0, ""))
            self.assertTrue(os.path.exists(log))
            os.remove(log)
            self.assertEqual(self.new_folders(), [])

    def test_the_names_default_to_the_caption_and_the_versions_to_zero(self):
        source = self.source("x64")
        cases = [
            ((), "setup", "setup"),                              # no caption: the file's name
            (("--caption", "Orvane Demo"), "Orvane Demo", "Orvane Demo"),
            (("--caption", ""), "Setup", "Setup"),               # the caption the dialog shows
            (("--caption", "Demo", "--product-name", "Journey"), "Journey", "Demo"),
            (("--caption", "Demo", "--file-description", "Installs it"), "Demo", "Installs it"),
        ]
        for i, (options, product, description) in enumerate(cases):
            with self.subTest(options=options):
                pkg = self.package("x64", source, "--no-command", *options, folder=self.path("defaults-%d" % i))
                version = pe_reader.version_info(pe_reader.Image(read(pkg)).resource(pe_reader.RT_VERSION))
                self.assertEqual(version["tables"]["040904B0"],
                                 {"FileDescription": description, "FileVersion": "0.0.0.0",
                                  "OriginalFilename": "setup.exe", "ProductName": product,
                                  "ProductVersion": "0.0.0.0"})
                self.assertEqual((version["file"], version["product"]), ((0, 0, 0, 0), (0, 0, 0, 0)))

    def test_bad_versions_long_strings_and_a_linux_target_are_refused_with_nothing_written(self):
        source = self.source("x64")
        out = self.path("refused.exe")
        cases = [
            (("--target", "windows-x64", "--product-version", "1.2.3.4.5"), 2, "1 to 4 numbers"),
            (("--target", "windows-x64", "--product-version", "65536"), 2, "1 to 4 numbers"),
            (("--target", "windows-x64", "--product-version", "1..2"), 2, "1 to 4 numbers"),
            (("--target", "windows-x64", "--product-version", "v1"), 2, "1 to 4 numbers"),
            (("--target", "windows-x64", "--company", "x" * 257), 1, "CompanyName is 257 UTF-16 units"),
            (("--target", "linux-x64", "--company", "Orvane"), 2, "are for a Windows target"),
            (("--elevate",), 2, "are for a Windows target"),
        ]
        for options, status, message in cases:
            with self.subTest(options=options):
                proc = wf.run_ovse("build", source, "-o", out, "--no-command", *options)
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertIn(message, proc.stderr)
                self.assertFalse(os.path.exists(out))

    def test_a_checksum_set_in_the_stub_image_is_the_whole_packages(self):
        for arch in self.each_arch():
            stub = bytearray(wf.stub_image(arch))
            at = pe_reader.Image(stub).checksum_at
            struct.pack_into("<I", stub, at, 1)
            stub_file = self.path("checksummed-%s.exe" % arch)
            with open(stub_file, "wb") as f:
                f.write(stub)
            pkg = self.package(arch, self.source(arch), "--no-command", "--stub", stub_file)
            data = read(pkg)
            self.assertEqual(pe_reader.Image(data).checksum, pe_reader.pe_checksum(data, at))
            self.assertEqual(self.info(pkg)["stubCrcState"], "holds", "the CRC counts the checksum as zero")


if __name__ == "__main__":
    unittest.main()
