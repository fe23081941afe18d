"""The Windows stub images as files, read by their PE format: what Wine does not check when it
runs them. The loader's DLL search for their imports (DependentLoadFlags: System32 only), every
imported DLL one of the system's Known DLLs, the windows subsystem with ASLR and DEP, no
resources (a package's manifest and icon are the builder's: run as the invoker, the systems
tested for, per-monitor DPI awareness, Common Controls 6, the icon, in every package and in
ovse stub's front), and the package header once in the image. The import tables as the build writes them: no lookup
table (the loader reads the names from the address table), and every function imported is one
that Wine's own DLL of that name exports."""
import glob
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

import wine_fixtures as wf

LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
# The Known DLLs of Windows 10 and 11 (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\
# KnownDLLs): always loaded from System32, whatever lies beside a program.
KNOWN_DLLS = {"advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll",
              "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll",
              "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
              "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
              "user32.dll", "wldap32.dll", "ws2_32.dll"}
RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
# Where Wine keeps its Windows DLLs as PE files, per stub.
WINE_DLL_FOLDERS = {"x64": "x86_64-windows", "x86": "i386-windows"}
IMPORT_CHECK = os.path.join(wf.HERE, "..", "..", "cmake", "pe-import-tables.py")
DYNAMIC_BASE, NX_COMPAT, NO_SEH, GUARD_CF = 0x40, 0x100, 0x400, 0x4000


class PeImage:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0"
        self.machine, sections, _, _, _, optional_size, self.characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, opt + 68)
        directories = opt + (112 if self.magic == 0x20B else 96)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        self.sections = []
        for i in range(sections):
            name, vsize, va, rsize, rptr = struct.unpack_from("<8sIIII", data, opt + optional_size + 40 * i)
            self.sections.append((name.rstrip(b"\0"), va, max(vsize, rsize), rptr, rsize))

    def offset(self, rva):
        for _, va, size, rptr, rsize in self.sections:
            if va <= rva < va + size and rva - va < rsize:
                return rptr + rva - va
        raise ValueError("RVA %#x is in no section's file data" % rva)

    def string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode()

    def descriptors(self):
        """The import descriptors: (OriginalFirstThunk, TimeDateStamp, ForwarderChain, DLL
        name in lower case, FirstThunk)."""
        rva, _ = self.directories[1]
        out, at = [], self.offset(rva)
        while True:
            original, stamp, chain, name, first = struct.unpack_from("<IIIII", self.data, at)
            if not (original or name or first):
                return out
            out.append((original, stamp, chain, self.string(name).lower(), first))
            at += 20

    def imported_dlls(self):
        return [d[3] for d in self.descriptors()]

    def thunks(self, rva):
        """The values of one import table (lookup or address) up to its zero slot."""
        size = 8 if self.magic == 0x20B else 4
        values = []
        while True:
            at = self.offset(rva + size * len(values))
            value = int.from_bytes(self.data[at:at + size], "little")
            if value == 0:
                return values
            values.append(value)

    def exports(self):
        """The names this image (a DLL) exports, forwarded ones included."""
        rva, _ = self.directories[0]
        at = self.offset(rva)
        count, names = struct.unpack_from("<I4xI", self.data, at + 24)
        return {self.string(struct.unpack_from("<I", self.data, self.offset(names + 4 * i))[0])
                for i in range(count)}

    def load_config(self):
        rva, size = self.directories[10]
        return self.offset(rva), size

    def resources(self, kind):
        """{name or id: data} of one resource type (the first language of each)."""
        base_rva, _ = self.directories[2]
        base = self.offset(base_rva)

        def entries(table):
            named, ids = struct.unpack_from("<HH", self.data, base + table + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + table + 16 + 8 * i)
                yield name, target

        out = {}
        for type_id, types in entries(0):
            if type_id != kind:
                continue
            for name, names in entries(types & 0x7FFFFFFF):
                _, language = next(entries(names & 0x7FFFFFFF))
                rva, size = struct.unpack_from("<II", self.data, base + language)
                out[name] = self.data[self.offset(rva):self.offset(rva) + size]
        return out


class StubImages(unittest.TestCase):
    def images(self):
        for arch in wf.ARCHES:
            with self.subTest(arch=arch):
                yield arch, PeImage(wf.stub_image(arch))

    def test_the_loader_searches_system32_only_and_every_import_is_a_known_dll(self):
        for arch, image in self.images():
            at, size = image.load_config()
            self.assertGreater(size, 0, "a load configuration")
            record_size = struct.unpack_from("<I", image.data, at)[0]
            flags_at = 0x4E if arch == "x64" else 0x36  # DependentLoadFlags, behind CSDVersion
            self.assertGreaterEqual(record_size, flags_at + 2, "the record reaches DependentLoadFlags")
            self.assertEqual(struct.unpack_from("<H", image.data, at + flags_at)[0], LOAD_LIBRARY_SEARCH_SYSTEM32)
            dlls = image.imported_dlls()
            self.assertIn("kernel32.dll", dlls)
            self.assertEqual([d for d in dlls if d not in KNOWN_DLLS], [])

    def test_imports_have_no_lookup_table_and_each_resolves_in_wines_dlls(self):
        for arch, image in self.images():
            folders = [f for f in glob.glob("/usr/lib/*/wine/" + WINE_DLL_FOLDERS[arch])
                       if os.path.exists(os.path.join(f, "kernel32.dll"))]
            if not folders:
                self.skipTest("Wine's %s DLLs are not installed" % arch)
            descriptors = image.descriptors()
            self.assertEqual(len(descriptors), 4, "kernel32, user32, gdi32, advapi32")
            runs, count = [], 0
            for original, stamp, chain, dll, first in descriptors:
                self.assertEqual((original, stamp, chain), (0, 0, 0), dll + ": no lookup table, unbound")
                slots = image.thunks(first)
                self.assertGreater(len(slots), 0, dll)
                names = []
                for value in slots:
                    self.assertEqual(value >> (63 if arch == "x64" else 31), 0, "by name, not by ordinal")
                    names.append(image.string(value + 2))
                with open(os.path.join(folders[0], dll), "rb") as f:
                    missing = sorted(set(names) - PeImage(f.read()).exports())
                self.assertEqual(missing, [], "%s exports every function imported from it" % dll)
                size = 8 if arch == "x64" else 4
                runs.append((first, first + size * (len(slots) + 1)))
                count += len(slots)
            self.assertGreater(count, 50)
            runs.sort()
            self.assertEqual([end for _, end in runs[:-1]], [start for start, _ in runs[1:]],
                             "the address tables are one run")
            self.assertEqual(image.directories[12], (runs[0][0], runs[-1][1] - runs[0][0]),
                             "the IAT directory covers the address tables, and only them")

    def test_the_builds_import_check_refuses_tables_it_did_not_make(self):
        """The post-link check (cmake/pe-import-tables.py check) passes the image as built and
        fails the build for each way the import tables could differ from what it expects."""
        for arch, image in self.images():
            first = image.descriptors()[0][4]
            descriptor = image.offset(image.directories[1][0])
            slot = image.offset(first)
            size = 8 if arch == "x64" else 4
            top = 1 << (8 * size - 1)
            value = int.from_bytes(image.data[slot:slot + size], "little")
            _, iat_size = image.directories[12]
            pe = struct.unpack_from("<I", image.data, 0x3C)[0]
            iat_at = pe + 24 + (112 if image.magic == 0x20B else 96) + 8 * 12  # its directory entry
            cases = {
                "as built": [],
                "a lookup table": [(descriptor, struct.pack("<I", first))],
                "a time stamp": [(descriptor + 4, struct.pack("<I", 1))],
                "an import by ordinal": [(slot, (top | 1).to_bytes(size, "little"))],
                "a slot naming another function": [(slot, (value + 2).to_bytes(size, "little"))],
                "an IAT directory short of the tables": [(iat_at + 4, struct.pack("<I", iat_size - size))],
            }
            with tempfile.TemporaryDirectory() as folder:
                built = os.path.join(folder, "built.exe")
                with open(built, "wb") as f:
                    f.write(image.data)
                for case, patches in cases.items():
                    data = bytearray(image.data)
                    for at, b in patches:
                        data[at:at + len(b)] = b
                    tampered = os.path.join(folder, "tampered.exe")
                    with open(tampered, "wb") as f:
                        f.write(data)
                    result = subprocess.run([sys.executable, IMPORT_CHECK, "check", tampered, built],
                                            capture_output=True, text=True, timeout=60)
                    if case == "as built":
                        self.assertEqual(result.returncode, 0, result.stderr)
                    else:
                        self.assertNotEqual(result.returncode, 0, "%s: %s passes" % (arch, case))
                        self.assertTrue(result.stderr.startswith("pe-import-tables: "), result.stderr)

    def test_subsystem_no_resources_and_the_package_header(self):
        for arch, image in self.images():
            self.assertEqual(image.machine, 0x8664 if arch == "x64" else 0x14C)
            self.assertEqual(image.subsystem, 2, "the windows subsystem: no console window of its own")
            self.assertEqual(image.dll_characteristics & 0x140, 0x140, "ASLR and DEP")
            # Code and its read-only data only: the resources are the builder's.
            self.assertEqual(image.directories[2], (0, 0), "no resource directory")
            self.assertNotIn(b".rsrc", [s[0] for s in image.sections])
            marker = b"XQJ\x01sfx\x02"
            self.assertEqual(image.data.count(marker), 1, "the package header, once")

    def test_a_package_and_the_stub_commands_front_have_the_manifest_and_the_icon(self):
        # What the bare image no longer carries, every front ovse writes does: ovse build's
        # package and ovse stub's front for a package assembled by hand.
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "in")
            os.makedirs(source)
            with open(os.path.join(source, "setup.bat"), "w") as f:
                f.write("@echo off\r\n")
            for arch in wf.ARCHES:
                package = os.path.join(folder, "package-%s.exe" % arch)
                front = os.path.join(folder, "front-%s.exe" % arch)
                wf.run_ovse("build", source, "-o", package, "--target", "windows-" + arch, "--command",
                            "setup.bat", check=True)
                wf.run_ovse("stub", "--target", "windows-" + arch, "-o", front, check=True)
                for kind, path in (("package", package), ("ovse stub", front)):
                    with self.subTest(arch=arch, front=kind):
                        with open(path, "rb") as f:
                            image = PeImage(f.read())
                        manifest = image.resources(RT_MANIFEST)[1].decode()
                        self.assertIn('<requestedExecutionLevel level="asInvoker"/>', manifest)
                        self.assertIn('<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>', manifest,
                                      "Windows 10 and 11")
                        self.assertIn(">PerMonitorV2<", manifest)
                        self.assertIn(">true/pm<", manifest)
                        self.assertRegex(manifest, r'<assemblyIdentity type="win32" '
                                         r'name="Microsoft\.Windows\.Common-Controls" version="6\.0\.0\.0"')
                        groups = image.resources(RT_GROUP_ICON)
                        self.assertEqual(list(groups), [1])
                        count = struct.unpack_from("<H", groups[1], 4)[0]
                        self.assertEqual(count, 2, "two images")
                        icons = image.resources(RT_ICON)
                        self.assertEqual(sorted(icons), [1, 2])
                        self.assertTrue(all(data.startswith(b"\x89PNG") for data in icons.values()), "PNG images")
                        self.assertEqual(image.data.count(b"XQJ\x01sfx\x02"), 1)

    def test_hardening_flags_x86_says_it_has_no_seh_handlers_and_registers_none(self):
        # x86 dispatches exceptions to handlers registered at fs:[0]; an image that never
        # touches fs registers none, so NO_SEH holds and no SafeSEH table is needed (the load
        # configuration ends before its SEHandlerTable field at 0x40). x64 dispatches by
        # tables, of which the stub has none. Control Flow Guard is not built (its cost is
        # more than the x64 image's room: see the README), so neither image claims it.
        for arch, image in self.images():
            flags = image.dll_characteristics
            self.assertEqual(flags & (DYNAMIC_BASE | NX_COMPAT), DYNAMIC_BASE | NX_COMPAT)
            self.assertEqual(flags & GUARD_CF, 0, "no Control Flow Guard claimed without its checks")
            if arch != "x86":
                continue
            self.assertEqual(flags & NO_SEH, NO_SEH, "x86: NO_SEH")
            at, size = image.load_config()
            self.assertLessEqual(struct.unpack_from("<I", image.data, at)[0], 0x40, "no SEHandlerTable")
            code = subprocess.run([wf.ARCHES[arch] + "-objdump", "-d", os.path.join(wf.STUBS, "windows-x86", "ovse-stub.exe")],
                                  capture_output=True, text=True, check=True, timeout=120).stdout
            self.assertGreater(code.count("\n"), 1000, "the code disassembled")
            self.assertEqual(re.findall(r".*%fs:.*", code), [], "no handler registered at fs:[0]")


if __name__ == "__main__":
    unittest.main()
