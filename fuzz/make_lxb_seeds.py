#!/usr/bin/env python3
"""Writes the small seed streams of the LXB fuzz target into fuzz/corpus/lxb/."""
import os
import struct
import zlib

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "lxb")
os.makedirs(out, exist_ok=True)


def line_length(bpp, w):
    if bpp == 1:
        return (w + 7) // 8
    if bpp == 4:
        return (w + 1) // 2
    return w * (2 if bpp == 15 else bpp // 8)


def lxb(name, bpp, w, h, palette=None, transparent=None):
    body = b""
    if bpp <= 8:
        palette = palette or []
        body += struct.pack("<H", len(palette)) + b"".join(struct.pack("<I", c) for c in palette)
    n = line_length(bpp, w) * h
    body += struct.pack("<i", n) + bytes((i * 37 + 11) & 0xFF for i in range(n))
    head = b"LXB" + struct.pack("<BBiiBiBI", 1, bpp, w, h, 1, 100, 1 if transparent is not None else 0, transparent or 0)
    with open(os.path.join(out, name), "wb") as f:
        f.write(head + zlib.compress(body))


lxb("bw9x3.lxb", 1, 9, 3, [0x000000, 0xFFFFFF])
lxb("nibbles7x4.lxb", 4, 7, 4, [i * 0x111111 for i in range(16)])
lxb("indexed12x5.lxb", 8, 12, 5, [i * 0x010203 for i in range(40)])
lxb("rgb15.lxb", 15, 6, 3)
lxb("rgb16.lxb", 16, 6, 3)
lxb("rgb24.lxb", 24, 8, 6, transparent=0x123456)
lxb("rgba32.lxb", 32, 5, 5)
lxb("rgb48.lxb", 48, 3, 2)
lxb("rgba64.lxb", 64, 3, 2)
lxb("empty.lxb", 32, 0, 0)
