#!/usr/bin/env python3
"""Gives a linked PE image the header size its headers need, in place.

    pe-trim-headers.py IMAGE

lld sizes the headers for every output section it might make, before it drops the empty ones:
with the x64 stub's three sections the headers take 504 bytes, yet the image reserves 1,024 for
them. This moves the sections' file data down to the next FileAlignment step behind the section
table (keeping room for one more section header, which ovse fills with the resource section
it adds to every package) and sets SizeOfHeaders and each section's PointerToRawData to match. Addresses in memory
(RVAs), the alignments and every other field stay as they are; an image whose headers already
fit is left alone.

It refuses (and fails the build) where moving data would break a file offset it does not
update: a COFF symbol table, a certificate or a debug directory, relocations or line numbers
of an object file, a non-zero checksum, or bytes other than zero in the space it removes.
"""
import struct
import sys


def fail(path, why):
    sys.exit(f"pe-trim-headers: {path}: {why}")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: pe-trim-headers.py IMAGE")
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = bytearray(f.read())

    def u16(at):
        return struct.unpack_from("<H", data, at)[0]

    def u32(at):
        return struct.unpack_from("<I", data, at)[0]

    if len(data) < 0x40 or data[:2] != b"MZ":
        fail(path, "not an MZ image")
    pe = u32(0x3C)
    if pe + 24 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        fail(path, "no PE header")
    sections = u16(pe + 6)
    if u32(pe + 12) or u32(pe + 16):
        fail(path, "has a COFF symbol table")
    optional = pe + 24
    optional_size = u16(pe + 20)
    magic = u16(optional)
    if magic == 0x10B:
        directories_at = optional + 96
    elif magic == 0x20B:
        directories_at = optional + 112
    else:
        fail(path, "unknown optional header")
    file_alignment = u32(optional + 36)
    headers_size = u32(optional + 60)
    if u32(optional + 64) != 0:
        fail(path, "has a checksum")
    directories = u32(directories_at - 4)
    for index, name in ((4, "certificate"), (6, "debug")):
        if index < directories and any(data[directories_at + 8 * index:directories_at + 8 * index + 8]):
            fail(path, f"has a {name} directory")
    table = optional + optional_size
    table_end = table + 40 * sections
    if file_alignment == 0 or file_alignment & (file_alignment - 1) or table_end > headers_size \
            or headers_size > len(data):
        fail(path, "headers do not fit their size")
    # Room for one more section header: ovse adds the resource section to every package.
    needed = (table_end + 40 + file_alignment - 1) & ~(file_alignment - 1)
    if needed >= headers_size:
        return
    if any(data[table_end:headers_size]):
        fail(path, "bytes behind the section table")
    cut = headers_size - needed
    for i in range(sections):
        at = table + 40 * i
        raw_pointer = u32(at + 20)
        if u32(at + 24) or u32(at + 28):
            fail(path, "section with relocations or line numbers")
        if raw_pointer == 0:
            continue  # no file data (uninitialised data only)
        if raw_pointer < headers_size:
            fail(path, "section data inside the headers")
        struct.pack_into("<I", data, at + 20, raw_pointer - cut)
    struct.pack_into("<I", data, optional + 60, needed)
    with open(path, "wb") as f:
        f.write(data[:needed] + data[headers_size:])


if __name__ == "__main__":
    main()
