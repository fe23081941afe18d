#!/usr/bin/env python3
"""The Windows stub's import tables, written by the build instead of the linker.

    pe-import-tables.py tables PROBE OUTPUT DEF...
    pe-import-tables.py check IMAGE PROBE

lld writes an import lookup table beside the import address table with the same contents (a
name's RVA per slot): 1,000 bytes on x64, 500 on x86, never read when a descriptor's
OriginalFirstThunk is 0 (the loader then reads the names from the address table itself, which
it overwrites only as it binds each slot). lld cannot leave the lookup table out, so the stub
is linked twice: a first link as ever, against the short import libraries, says which functions
the program imports ("tables" reads them from that image, PROBE); the second links the same
objects against an assembly file (OUTPUT) that defines each __imp_ slot in GNU-style .idata$N
sections: descriptors (.idata$2) with no lookup table, the address table (.idata$5), hint/name
entries (.idata$6) and the DLLs' names (.idata$7). lld points the import and IAT directories at
.idata$2 and .idata$5 itself. The DEF files (written beside each short import library) give an
x86 name's stdcall decoration, which the slot's symbol carries.

"check" reads the final IMAGE and fails unless its import directory is exactly that: the same
DLLs and functions as PROBE, every descriptor without a lookup table, time stamp or forwarder
chain, every slot a name's RVA (no ordinal) inside the image, each DLL's slots ending in a zero
slot, and the IAT directory covering all slots and nothing else.
"""
import struct
import sys


def fail(why):
    sys.exit(f"pe-import-tables: {why}")


class Image:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        data = self.data
        if len(data) < 0x40 or data[:2] != b"MZ":
            self.fail("not an MZ image")
        pe = self.u32(0x3C)
        if pe + 24 > len(data) or data[pe:pe + 4] != b"PE\0\0":
            self.fail("no PE header")
        self.machine = self.u16(pe + 4)
        sections = self.u16(pe + 6)
        optional = pe + 24
        magic = self.u16(optional)
        if magic == 0x20B and self.machine == 0x8664:
            self.slot = 8
            directories = optional + 112
        elif magic == 0x10B and self.machine == 0x14C:
            self.slot = 4
            directories = optional + 96
        else:
            self.fail("neither an x64 nor an x86 image")
        self.image_size = self.u32(optional + 56)
        if self.u32(directories - 4) < 13:
            self.fail("too few data directories")
        self.imports = struct.unpack_from("<II", data, directories + 8)
        self.iat = struct.unpack_from("<II", data, directories + 8 * 12)
        table = optional + self.u16(pe + 20)
        self.sections = []
        for i in range(sections):
            _, vsize, va, rsize, rptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            if rptr + rsize > len(data):
                self.fail("a section's data past the end of the file")
            self.sections.append((va, vsize, rptr, rsize))

    def fail(self, why):
        fail(f"{self.path}: {why}")

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def offset(self, rva, size):
        """The file offset of size bytes at rva, all in one section's file data."""
        for va, vsize, rptr, rsize in self.sections:
            if va <= rva and rva + size <= va + min(vsize, rsize):
                return rptr + rva - va
        self.fail(f"RVA {rva:#x} (+{size}) is not in a section's file data")

    def string(self, rva):
        at = self.offset(rva, 1)
        end = self.data.find(b"\0", at, at + 256)
        if end < 0:
            self.fail(f"no name at RVA {rva:#x}")
        self.offset(rva, end - at + 1)
        return self.data[at:end].decode("ascii")

    def slot_value(self, rva):
        at = self.offset(rva, self.slot)
        return int.from_bytes(self.data[at:at + self.slot], "little")

    def descriptors(self):
        """[(OriginalFirstThunk, TimeDateStamp, ForwarderChain, DLL name, FirstThunk)]."""
        rva, size = self.imports
        if rva == 0 or size < 20:
            self.fail("no import directory")
        out = []
        while True:
            if len(out) > 64:
                self.fail("no end to the import descriptors")
            fields = struct.unpack_from("<IIIII", self.data, self.offset(rva + 20 * len(out), 20))
            if not any(fields):
                return out
            out.append(fields[:3] + (self.string(fields[3]), fields[4]))

    def functions(self, first, names_from):
        """The names a DLL's slots ask for, from the table at names_from (the lookup table, or
        the address table when there is none); every slot a name, never an ordinal."""
        names = []
        while True:
            if len(names) > 4096:
                self.fail("no end to an import table")
            value = self.slot_value(names_from + self.slot * len(names))
            if value == 0:
                return names
            if value >> (8 * self.slot - 1):
                self.fail("an import by ordinal")
            if value >= self.image_size:
                self.fail(f"an import's name at RVA {value:#x}, outside the image")
            if self.slot_value(first + self.slot * len(names)) != value:
                self.fail("an address-table slot that is not its name's RVA")
            names.append(self.string(value + 2))

    def import_list(self):
        """[(DLL name, [function names])], as the loader reads them."""
        out = []
        for original, _, _, dll, first in self.descriptors():
            out.append((dll, self.functions(first, original or first)))
        return out


def stdcall_names(defs):
    """{DLL name in upper case: {undecorated name: the symbol's name}} from the DEF files."""
    out = {}
    for path in defs:
        with open(path) as f:
            lines = [line.strip() for line in f if line.strip()]
        if len(lines) < 2 or not lines[0].startswith("LIBRARY ") or lines[1] != "EXPORTS":
            fail(f"{path}: not a DEF file of one library")
        names = out.setdefault(lines[0][8:].upper(), {})
        for name in lines[2:]:
            plain = name.split("@", 1)[0] if "@" in name[1:] else name
            if names.setdefault(plain, name) != name:
                names[plain] = None  # two decorations of one name: refused if used
    return out


def tables(probe_path, output, defs):
    probe = Image(probe_path)
    x64 = probe.machine == 0x8664
    known = stdcall_names(defs)
    imports = probe.import_list()
    if not imports:
        probe.fail("imports nothing")
    lines = ["# Generated by cmake/pe-import-tables.py from the first link's imports: do not edit.",
             "# Descriptors without an import lookup table: the loader reads the names from the",
             "# address table.", '\t.section .idata$2,"dr"', "\t.p2align 2"]
    for index, (dll, _) in enumerate(imports):
        lines += ["\t.long 0, 0, 0", f"\t.rva .Ldll{index}", f"\t.rva .Liat{index}"]
    # No zero descriptor behind them: lld ends .idata$2 with one of its own (check sees it).
    lines += ['\t.section .idata$5,"dr"', f"\t.p2align {3 if x64 else 2}"]
    entries, thunks = [], []
    for index, (dll, names) in enumerate(imports):
        decorated = known.get(dll.upper())
        if decorated is None:
            fail(f"no DEF file for {dll}")
        lines.append(f".Liat{index}:")
        for name in names:
            symbol = name if x64 else decorated.get(name)
            if symbol is None:
                fail(f"{name} is not in {dll}'s DEF file, or has two decorations there")
            label = f".Lname{len(entries)}"
            entries.append((label, name))
            prefix = "__imp_" if x64 else "__imp__"
            lines += [f'\t.globl "{prefix}{symbol}"', f'"{prefix}{symbol}":', f"\t.rva {label}"]
            if x64:
                lines.append("\t.long 0")
            thunks.append((symbol if x64 else "_" + symbol, prefix + symbol))
        lines.append("\t.long 0, 0" if x64 else "\t.long 0")
    # A function its header does not declare dllimport is called directly: its jump through
    # the slot, each in a section of its own that the linker keeps only when it is called.
    for thunk, slot in thunks:
        lines += [f'\t.section .text${thunk},"xr",discard,"{thunk}"', f'\t.globl "{thunk}"',
                  f'"{thunk}":', f'\tjmp *"{slot}"' + ("(%rip)" if x64 else "")]
    lines += ['\t.section .idata$6,"dr"']
    for label, name in entries:
        lines += ["\t.p2align 1", f"{label}:", "\t.short 0", f'\t.asciz "{name}"']
    lines += ['\t.section .idata$7,"dr"']
    for index, (dll, _) in enumerate(imports):
        lines += [f".Ldll{index}:", f'\t.asciz "{dll}"']
    with open(output, "w") as f:
        f.write("\n".join(lines) + "\n")


def check(image_path, probe_path):
    image = Image(image_path)
    wanted = Image(probe_path).import_list()
    descriptors = image.descriptors()
    for original, stamp, chain, dll, _ in descriptors:
        if original or stamp or chain:
            image.fail(f"{dll}'s descriptor has a lookup table, a time stamp or a forwarder chain")
    got = image.import_list()
    if sorted((dll.upper(), sorted(names)) for dll, names in got) != \
            sorted((dll.upper(), sorted(names)) for dll, names in wanted):
        image.fail("imports other functions than the first link")
    if image.imports[1] != 20 * (len(descriptors) + 1):
        image.fail("the import directory's size is not its descriptors'")
    slots = sorted((first, first + image.slot * (len(names) + 1))
                   for (_, _, _, _, first), (_, names) in zip(descriptors, got))
    for (_, end), (start, _) in zip(slots, slots[1:]):
        if end != start:
            image.fail("the address tables are not one run")
    iat_rva, iat_size = image.iat
    if (iat_rva, iat_rva + iat_size) != (slots[0][0], slots[-1][1]):
        image.fail("the IAT directory does not cover exactly the address tables")


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "tables":
        tables(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif len(sys.argv) == 4 and sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
