#!/usr/bin/env python3
"""Writes the small hostile PNG files of this folder: each header claims far more
image data than its few bytes of deflate data can hold (deflate expands at most
about 1032 : 1), so a decoder must refuse them before it sizes the bitmap or its
row buffers.  Run from any folder; the files land beside this script."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, depth, colour, interlace, payload):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(payload, 9))
            + chunk(b"IEND", b""))


CASES = {
    # One RGBA row of 536870000 pixels: a 2 GB bitmap and two 2 GB row buffers.
    "wide_row_rgba.png": png(536870000, 1, 8, 6, 0, bytes(64)),
    # The same row interlaced: its passes 1, 2, 4 and 6.
    "wide_row_rgba_adam7.png": png(536870000, 1, 8, 6, 1, bytes(64)),
    # 46340 x 46340 one-bit grey: a 2.1 GB bitmap of indices from 268 MB of rows.
    "square_grey1.png": png(46340, 46340, 1, 0, 0, bytes(64)),
    # The same claim interlaced: seven passes of rows.
    "square_grey1_adam7.png": png(46340, 46340, 1, 0, 1, bytes(64)),
    # 16-bit grey becomes 32-bit pixels: 23170 x 23170 is a 2.1 GB bitmap.
    "square_grey16.png": png(23170, 23170, 16, 0, 0, bytes(64)),
    # One pixel wide and 2^31 - 1 rows of a 4-bit palette image.
    "tall_palette4.png": (lambda: (lambda p: p[:33] + chunk(b"PLTE", bytes(48)) + p[33:])(
        png(1, 0x7FFFFFFF, 4, 3, 0, bytes(64))))(),
    # 16-bit RGBA, interlaced, 23000 x 23000: 1.5 GB of rows whatever they hold.
    "square_rgba16_adam7.png": png(23000, 23000, 16, 6, 1, bytes(4000)),
}

for name, data in CASES.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
    print(f"{name}: {len(data)} bytes")
