"""Packages with a Windows stub, assembled by hand until the builder makes them: the
configuration block and the archive of a package that `ovse build` made, behind a Windows stub
image instead of the Linux one, with the archive's stored offsets and the header's fields moved
by the difference, and the stub's CRC recomputed (when the built package had it on).

Not a test module itself (its name does not start with test_)."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from package_fixtures import FIELDS, FLAGS_AT, WAIT_MODULE_AT, read_header, stub_crc  # noqa: E402


def rebase(built, stub):
    """`built`: the bytes of a package from `ovse build`; `stub`: a stub image. Returns the
    bytes of the same package behind `stub`."""
    h = read_header(built)
    old_base = h["stubSize"]
    config = built[h["configOffset"]:old_base] if h["configOffset"] else b""
    archive = bytearray(built[old_base:])
    new_base = len(stub) + len(config)
    delta = new_base - old_base
    # Offsets inside the archive count from the package's start.
    end = archive.rfind(b"PK\x05\x06")
    count, start = struct.unpack_from("<H", archive, end + 10)[0], struct.unpack_from("<I", archive, end + 16)[0]
    struct.pack_into("<I", archive, end + 16, start + delta)
    p = start - old_base
    for _ in range(count):
        if archive[p:p + 4] != b"PK\x01\x02":
            raise ValueError("central directory not where the end record says")
        local, = struct.unpack_from("<I", archive, p + 42)
        struct.pack_into("<I", archive, p + 42, local + delta)
        p += 46 + sum(struct.unpack_from("<HHH", archive, p + 28))
    data = bytearray(stub) + config + archive
    at = read_header(data)["at"]
    if at >= len(stub):
        raise ValueError("the stub image holds no header")
    for name, value in (("stubSize", new_base), ("configOffset", len(stub) if config else 0),
                        ("endRecordOffset", h["endRecordOffset"] + delta if h["endRecordOffset"] else 0),
                        ("totalSize", h["totalSize"]), ("stubCrc", 0)):
        struct.pack_into("<I", data, at + FIELDS[name], value)
    data[at + FLAGS_AT] = built[h["at"] + FLAGS_AT]
    data[at + WAIT_MODULE_AT:at + WAIT_MODULE_AT + 10] = built[h["at"] + WAIT_MODULE_AT:h["at"] + WAIT_MODULE_AT + 10]
    if h["stubCrc"]:
        struct.pack_into("<I", data, at + FIELDS["stubCrc"], stub_crc(data, at, new_base))
    return bytes(data)
