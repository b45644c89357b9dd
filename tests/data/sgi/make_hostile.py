#!/usr/bin/python3
"""Hand-made SGI variants: a grey image with an alpha channel (z = 2), and hostile files whose
header claims more than the file holds. Run from this folder."""
import struct


def header(storage, bpc, dim, x, y, z):
    h = struct.pack('>hBBHHHHII4s80sI', 474, storage, bpc, dim, x, y, z, 0, 255, b'', b'fixture', 0)
    return h + bytes(512 - len(h))


# 5 x 3 grey with alpha, 8 bits, raw: grey rows (bottom first) then alpha rows.
grey = bytes(range(10, 25))
alpha = bytes([255 - v for v in range(15)])
open('raw_greyalpha8.sgi', 'wb').write(header(0, 1, 3, 5, 3, 2) + grey + alpha)
# 65535 x 65535 RGB claimed, a few bytes of data.
open('hostile/huge_raw.sgi', 'wb').write(header(0, 1, 3, 65535, 65535, 3) + bytes(64))
# 65535 x 65535 grey, run-length encoded, no tables.
open('hostile/huge_rle.sgi', 'wb').write(header(1, 2, 2, 65535, 65535, 1) + bytes(64))
