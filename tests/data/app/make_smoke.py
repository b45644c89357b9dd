#!/usr/bin/env python3
"""Writes smoke.lxb, the picture the GTK 2 smoke test opens: 120 x 80 pixels,
24 bits, the upper half green, the lower half magenta (both colours read the
same in RGB and BGR order), with a black 10 x 10 square at (20, 20)."""
import struct
import zlib

W, H = 120, 80
rows = bytearray()
for y in range(H):
    for x in range(W):
        if 20 <= x < 30 and 20 <= y < 30:
            rows += bytes((0, 0, 0))
        elif y < H // 2:
            rows += bytes((0, 255, 0))
        else:
            rows += bytes((255, 0, 255))
header = b"LXB" + struct.pack("<BBiiBiBI", 1, 24, W, H, 1, 100, 0, 0)
body = zlib.compress(struct.pack("<i", len(rows)) + bytes(rows))
with open("smoke.lxb", "wb") as f:
    f.write(header + body)
