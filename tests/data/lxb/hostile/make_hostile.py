#!/usr/bin/python3
"""Remakes the small hostile LXB files: each a few dozen bytes claiming an image of
about 2 GB. The header and the pixel count agree with the claim; the zlib stream then
ends after a few pixel bytes, so the load must report the end of the data without
making present the store it sized for the claim.

LXB: "LXB", then 20 header bytes (version 1, bits per pixel, width and height as
little-endian 32-bit integers, a flag byte, a 32-bit number, the transparency flag and
the 32-bit transparent colour), then one zlib stream: at 8 bits per pixel or fewer the
palette (a 16-bit count and 32-bit entries), the 32-bit count of pixel bytes, the rows.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def row_bytes(width, bpp):
    if bpp == 15:
        return width * 2
    return (width * bpp + 7) // 8


def lxb(bpp, width, height, palette=(), pixels=b""):
    header = struct.pack("<BBiiBiBi", 1, bpp, width, height, 1, 100, 0, 0)
    body = b""
    if bpp <= 8:
        body += struct.pack("<H", len(palette)) + b"".join(struct.pack("<I", c) for c in palette)
    body += struct.pack("<i", row_bytes(width, bpp) * height) + pixels
    return b"LXB" + header + zlib.compress(body, 9)


FILES = {
    # 24 bits, 26000 x 26000 (2.03 GB), 16 pixel bytes.
    "huge_rgb24.lxb": lxb(24, 26000, 26000, pixels=bytes(range(16))),
    # 8 bits with a two-colour palette, 46000 x 46000 (2.12 GB), 16 pixel bytes.
    "huge_pal8.lxb": lxb(8, 46000, 46000, palette=(0x000000, 0xFFFFFF), pixels=bytes([0, 1]) * 8),
    # 32 bits, 23170 x 23170 (2.15 GB), 16 pixel bytes.
    "huge_rgb32.lxb": lxb(32, 23170, 23170, pixels=bytes(range(16))),
}


def main():
    for name, data in FILES.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        print(name, len(data))


if __name__ == "__main__":
    main()
