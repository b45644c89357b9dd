#!/usr/bin/env python3
"""Writes the small hostile GIFs of the extended GIF reader's tests into this folder.

Each is refused: LZW code sizes the decoder cannot take, image descriptors far outside
a small screen or far larger than their data could ever fill (a 12-bit code stands for
at most 4096 pixels), and data that end inside the extensions or the image's
sub-blocks. Run: python3 make_hostile.py
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "gif"))
from gifbytes import header as gif_header, pack_codes, sub_blocks  # noqa: E402


def header(screen_w, screen_h, table_bits=2):
    return gif_header(screen_w, screen_h, table_bits)


def descriptor(left, top, w, h, flags=0):
    return b"\x2c" + struct.pack("<HHHHB", left, top, w, h, flags)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
    print(f"{name}: {len(data)} bytes")


def main():
    # A 2x2 image whose 4096-entry tables the codes of 13 and more bits would pass.
    codes12 = pack_codes([(4096, 13), (1, 13), (4097, 13)])
    write("code_size_12.gif", header(2, 2) + descriptor(0, 0, 2, 2) + b"\x0c" + sub_blocks(codes12) + b"\x3b")
    write("code_size_255.gif", header(2, 2) + descriptor(0, 0, 2, 2) + b"\xff" + sub_blocks(b"\xff" * 40) + b"\x3b")

    # 65535 x 65535 (4 GB) at the far end of a 1x1 screen from one data byte.
    empty = pack_codes([(4, 3), (5, 3)])
    write("descriptor_huge.gif", header(1, 1) + descriptor(65535, 65535, 65535, 65535) + b"\x02" + sub_blocks(empty) + b"\x3b")
    # 40000 x 40000 (1.6 GB, within a store's limit) outside a 16x16 screen, interlaced,
    # from a few hundred bytes of codes.
    some = pack_codes([(4, 3)] + [(1, 3)] * 700 + [(5, 3)])
    write("descriptor_outside_screen.gif",
          header(16, 16) + descriptor(30000, 30000, 40000, 40000, 0x40) + b"\x02" + sub_blocks(some) + b"\x3b")
    # A descriptor of width and height 0 takes the screen's: 65535 x 30000.
    write("descriptor_zero_screen_huge.gif",
          header(65535, 30000) + descriptor(0, 0, 0, 0) + b"\x02" + sub_blocks(empty) + b"\x3b")

    # Sub-blocks claiming 255 bytes each where the file ends after a few.
    write("data_truncated.gif", header(64, 64) + descriptor(0, 0, 64, 64) + b"\x02" + b"\xff" + some[:100])
    # Sub-blocks without their terminator: the data end at a block boundary.
    write("data_unterminated.gif", header(8, 8) + descriptor(0, 0, 8, 8) + b"\x02" + sub_blocks(some[:200], False))
    # An extension whose sub-blocks run past the end, then nothing.
    write("extension_truncated.gif", header(8, 8) + b"\x21\xfe" + b"\x80" + b"," * 60)


if __name__ == "__main__":
    main()
