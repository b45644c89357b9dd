#!/usr/bin/python3
"""Writes the Autodesk cel fixtures of the tests: hand-made from the file layout (no tool
on Debian writes the format). Run from this folder."""
import struct


def cel(w, h, pixels, palette, depth=8, compression=0, x=0, y=0):
    header = struct.pack('<HHHHHBBI16x', 0x9119, w, h, x, y, depth, compression, w * h)
    assert len(header) == 32
    return header + bytes(palette) + bytes(pixels)


# A palette using the whole 6-bit range per component, entry 1 = (63, 0, 0).
palette = []
for i in range(256):
    palette += [(i * 7) % 64, (i * 3) % 64, (i * 11) % 64]
palette[3:6] = [63, 0, 0]

open('gradient.cel', 'wb').write(cel(37, 23, [(x * 5 + y * 3) % 256 for y in range(23) for x in range(37)], palette, x=4, y=17))
open('tiny.pic', 'wb').write(cel(4, 2, [1, 2, 3, 4, 5, 6, 7, 8], palette))
# Depth 4 and compression 1 in the header: the signature test refuses it, the load reads 8-bit data.
open('depth4.cel', 'wb').write(cel(5, 3, list(range(15)), palette, depth=4, compression=1))

# Hostile: the largest size the header can claim, with no pixels behind the palette.
open('hostile/huge.cel', 'wb').write(cel(65535, 65535, [], palette))
# Zero width.
open('hostile/zero_width.cel', 'wb').write(cel(0, 10, [], palette))
