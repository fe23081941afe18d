"""Icon files as people have them, written from the .ico format's definition: a directory of
images, each a 32-bit DIB (colours bottom row first, then the AND mask) or a PNG file."""
import struct
import zlib


def quadrants(colours):
    """pixel(x, y, side) -> 0xAARRGGBB: top left, top right, bottom left in the three
    colours (0xRRGGBB, opaque), the bottom right clear."""
    def pixel(x, y, side):
        right, bottom = x >= side // 2, y >= side // 2
        if right and bottom:
            return 0
        return 0xFF000000 | colours[(1 if right else 0) + (2 if bottom else 0)]
    return pixel


def dib(side, pixel):
    header = struct.pack("<IiiHHIIiiII", 40, side, 2 * side, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = b"".join(struct.pack("<%dI" % side, *(pixel(x, y, side) for x in range(side)))
                    for y in reversed(range(side)))
    mask_stride = (side + 31) // 32 * 4
    mask = b""
    for y in reversed(range(side)):
        bits = bytearray(mask_stride)
        for x in range(side):
            if pixel(x, y, side) >> 24 == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + rows + mask


def png(side, pixel):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b""
    for y in range(side):
        raw += b"\0"  # filter: none
        for x in range(side):
            c = pixel(x, y, side)
            raw += bytes(((c >> 16) & 255, (c >> 8) & 255, c & 255, c >> 24))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """images: (side, pixel, as_png) in directory order."""
    blobs = [png(side, pixel) if as_png else dib(side, pixel) for side, pixel, as_png in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (side, _, _), blob in zip(images, blobs):
        out += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    return out + b"".join(blobs)


# Colours of each size's image, so that a test sees which one the dialog drew.
RGB_QUADRANTS = (0xFF0000, 0x00FF00, 0x0000FF)      # the 32-pixel image
CMY_QUADRANTS = (0x00FFFF, 0xFF00FF, 0xFFFF00)      # the 256-pixel one (PNG)
GREY_QUADRANTS = (0x404040, 0x808080, 0xC0C0C0)     # 16 and 48


def standard_icon():
    """16, 32 and 48 pixels as DIBs and 256 as PNG, all 32-bit colour."""
    return ico([(16, quadrants(GREY_QUADRANTS), False), (32, quadrants(RGB_QUADRANTS), False),
                (48, quadrants(GREY_QUADRANTS), False), (256, quadrants(CMY_QUADRANTS), True)])


def single_32_icon():
    """One 32 x 32 32-bit image: the 4,286-byte file most tools write."""
    return ico([(32, quadrants(RGB_QUADRANTS), False)])
