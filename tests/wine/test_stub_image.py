"""The Windows stub images as files, read by their PE format: what Wine does not check when it
runs them. The loader's DLL search for their imports (DependentLoadFlags: System32 only), every
imported DLL one of the system's Known DLLs, the manifest (run as the invoker, the systems
tested for, per-monitor DPI awareness), the icon, the windows subsystem with ASLR and DEP, and
the package header once in the image."""
import os
import re
import struct
import subprocess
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

    def imported_dlls(self):
        rva, _ = self.directories[1]
        names, at = [], self.offset(rva)
        while True:
            original, _, _, name, first = struct.unpack_from("<IIIII", self.data, at)
            if not (original or name or first):
                return names
            names.append(self.string(name).lower())
            at += 20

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

    def test_manifest_icon_subsystem_and_the_package_header(self):
        for arch, image in self.images():
            self.assertEqual(image.machine, 0x8664 if arch == "x64" else 0x14C)
            self.assertEqual(image.subsystem, 2, "the windows subsystem: no console window of its own")
            self.assertEqual(image.dll_characteristics & 0x140, 0x140, "ASLR and DEP")
            manifest = image.resources(RT_MANIFEST)[1].decode()
            self.assertIn('<requestedExecutionLevel level="asInvoker"/>', manifest)
            self.assertIn("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", manifest, "Windows 10 and 11")
            self.assertIn(">PerMonitorV2<", manifest)
            groups = image.resources(RT_GROUP_ICON)
            self.assertEqual(len(groups), 1)
            count = struct.unpack_from("<H", next(iter(groups.values())), 4)[0]
            self.assertEqual(count, 2, "two images")
            self.assertEqual(len(image.resources(RT_ICON)), 2)
            marker = b"XQJ\x01sfx\x02"
            self.assertEqual(image.data.count(marker), 1, "the package header, once")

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
