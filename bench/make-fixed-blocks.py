#!/usr/bin/env python3
"""Writes a ZIP file of one Deflate entry made of many tiny fixed-Huffman blocks.

Every block holds one literal and its end-of-block code (RFC 1951, 3.2.6): a 3-bit block
header, an 8-bit literal code and the 7-bit end code, 18 bits. Four blocks are 72 bits, nine
whole bytes, so the stream is one 9-byte group repeated, the last group with its final block
marked. The decoder then spends its time on per-block work, not on symbols.

usage: make-fixed-blocks.py [--blocks N] OUTPUT.zip     (N a multiple of 4, default 2,000,000)
"""
import argparse
import struct
import zlib

LITERALS = b"abc\n"  # one per block of a group; all below 144, so 8-bit codes


class Bits:
    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, n):  # LSB first
        self.value |= value << self.count
        self.count += n

    def code(self, code, n):  # a Huffman code, most significant bit first
        reversed_code = 0
        for i in range(n):
            reversed_code |= ((code >> i) & 1) << (n - 1 - i)
        self.put(reversed_code, n)

    def bytes(self):
        assert self.count % 8 == 0
        return self.value.to_bytes(self.count // 8, "little")


def group(final):
    w = Bits()
    for i, literal in enumerate(LITERALS):
        w.put(1 if final and i == len(LITERALS) - 1 else 0, 1)  # BFINAL
        w.put(1, 2)  # BTYPE 01: fixed codes
        w.code(0x30 + literal, 8)  # literal 0..143
        w.code(0, 7)  # 256, end of block
    return w.bytes()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--blocks", type=int, default=2_000_000)
    parser.add_argument("output")
    args = parser.parse_args()
    if args.blocks <= 0 or args.blocks % len(LITERALS):
        parser.error("--blocks must be a positive multiple of %d" % len(LITERALS))
    groups = args.blocks // len(LITERALS)
    stream = group(False) * (groups - 1) + group(True)
    data = LITERALS * groups
    assert zlib.decompress(stream, -15) == data, "the stream does not decode to its data"

    crc = zlib.crc32(data)
    name = b"fixed-blocks.txt"
    # version 20, no flags, method 8, DOS time 12:00:00, date 2024-01-01
    common = struct.pack("<HHHHHIII", 20, 0, 8, 0x6000, 0x5821, crc, len(stream), len(data))
    local = b"PK\x03\x04" + common + struct.pack("<HH", len(name), 0) + name
    central = (b"PK\x01\x02" + struct.pack("<H", 0x0314) + common
               + struct.pack("<HHHHHII", len(name), 0, 0, 0, 0, 0o100644 << 16, 0) + name)
    central_offset = len(local) + len(stream)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central), central_offset, 0)
    with open(args.output, "wb") as f:
        f.write(local + stream + central + end)
    print("%s: %d fixed blocks, %d bytes of stream, %d bytes of data"
          % (args.output, args.blocks, len(stream), len(data)))


if __name__ == "__main__":
    main()
