#!/usr/bin/env python3
"""Writes the small hostile GIFs of the decoder's limit tests into this folder.

Each file claims a frame far larger than its few bytes of LZW data could ever
fill (a 12-bit code stands for at most 4096 pixels); the decoder must refuse
it before sizing a bitmap. Run: python3 make_hostile.py
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "gif"))
from gifbytes import header as gif_header, pack_codes, sub_blocks  # noqa: E402


def header(screen_w, screen_h, table_bits=1):
    return gif_header(screen_w, screen_h, table_bits)


def image(left, top, w, h, min_code_size, data, flags=0):
    return b"\x2c" + struct.pack("<HHHHB", left, top, w, h, flags) + bytes([min_code_size]) + sub_blocks(data)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
    print(f"{name}: {len(data)} bytes")


def main():
    # 46340 x 46340 (just under 2^31 pixels) from one data byte: clear and end code
    # of a 1-bit image (2-bit codes 2 and 3). 34 bytes.
    write("huge_frame.gif", header(1, 1) + image(0, 0, 46340, 46340, 1, pack_codes([(2, 2), (3, 2)])) + b"\x3b")

    # An empty LZW stream (clear, end) for a 32768 x 32768 interlaced frame.
    write("empty_stream.gif",
          header(32768, 32768, 8) + image(0, 0, 32768, 32768, 8, pack_codes([(256, 9), (257, 9)]), flags=0x40) + b"\x3b")

    # A frame far outside a 16 x 16 screen: at (60000, 60000), 40000 x 40000, with
    # a handful of real codes.
    codes = [(4, 3), (0, 3), (1, 3), (6, 3), (7, 4), (5, 4)]
    write("frame_outside_screen.gif", header(16, 16, 2) + image(60000, 60000, 40000, 40000, 2, pack_codes(codes)) + b"\x3b")

    # Codes at their best: a run of one colour whose strings grow by one pixel a
    # code, 3.5 KB of data, but a frame of 65535 x 30000 that even the best
    # possible 12-bit codes could not fill from them.
    codes, prev_len, size, next_free = [(4, 3)], 0, 3, 6
    codes.append((0, 3))
    code = 6
    while len(pack_codes(codes)) < 3500 and next_free < 4096:
        codes.append((code, size))
        code += 1
        next_free += 1
        if next_free == (1 << size) and size < 12:
            size += 1
    codes.append((5, size))
    write("best_codes_too_small.gif", header(1, 1, 2) + image(0, 0, 65535, 30000, 2, pack_codes(codes)) + b"\x3b")

    # An animation of 250 frames of 3000 x 3000, each an empty stream: each claim
    # passes a test against the bytes left in the whole file, but not one against
    # the frame's own data.
    frame = image(0, 0, 3000, 3000, 2, pack_codes([(4, 3), (5, 3)]))
    write("many_empty_frames.gif", header(3000, 3000, 2) + frame * 250 + b"\x3b")


if __name__ == "__main__":
    main()
