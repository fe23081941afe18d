#!/usr/bin/env python3
"""Writes the Windows stub's application icon: a parcel with an arrow out of it, at 16 x 16 and
32 x 32 pixels, each a 32-bit PNG image inside one .ICO file (Windows Vista and later read
PNG images in icons).

    icon_generator.py OUTPUT.ico
"""
import struct
import sys
import zlib

SIZES = (16, 32)
CLEAR = (0, 0, 0, 0)
BOX, BOX_EDGE, BOX_LID = (214, 150, 72, 255), (120, 74, 24, 255), (236, 186, 110, 255)
ARROW, ARROW_EDGE = (40, 150, 60, 255), (16, 80, 28, 255)


def pixel(size, x, y):
    """The colour at pixel (x, y) of the icon at `size`, from shapes on a unit square."""
    u, v = (x + 0.5) / size, (y + 0.5) / size
    # The arrow: a shaft from the top down into the lid, a head pointing down.
    shaft = abs(u - 0.5) <= 0.09 and 0.04 <= v <= 0.34
    head = 0.30 <= v <= 0.52 and abs(u - 0.5) <= (0.52 - v) * 1.1
    if shaft or head:
        inner = (abs(u - 0.5) <= 0.09 - 1.0 / size and 0.04 + 1.0 / size <= v <= 0.34) or \
                (0.30 <= v <= 0.52 - 1.4 / size and abs(u - 0.5) <= (0.52 - 1.4 / size - v) * 1.1)
        return ARROW if inner else ARROW_EDGE
    # The parcel: a lid band on top of the box, both with a dark edge.
    if 0.10 <= u <= 0.90 and 0.42 <= v <= 0.94:
        edge = u < 0.10 + 1.0 / size or u > 0.90 - 1.0 / size or v < 0.42 + 1.0 / size or v > 0.94 - 1.0 / size
        if edge:
            return BOX_EDGE
        return BOX_LID if v < 0.56 else BOX
    return CLEAR


def png(size):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(size, x, y)) for x in range(size)) for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def main():
    images = [png(s) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    out += b"".join(images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
