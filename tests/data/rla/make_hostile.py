#!/usr/bin/python3
"""Hostile RLA files, each small and each refused by the reader (run from anywhere)."""
import os
import struct
import sys

sys.dont_write_bytecode = True
from rlaencode import header, image

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'hostile')


def write(name, data):
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)


one_row = [[bytes([1, 2, 3])] * 3]

# 65536 x 65536 claimed (the widest active window), a one-scan-line table and a few records.
write('huge.rla', image(header(-32768, 32767, -32768, 32767), one_row))
# 60000 x 1: wider than the records of the file can make (64 pixels per byte at most).
write('wide.rla', image(header(0, 29999, 0, 0), one_row) + bytes(64))
# Right edge left of the left edge: a negative width.
write('negative_width.rla', image(header(10, 5, 0, 0), one_row))
# Right edge one left of the left edge: width zero.
write('zero_width.rla', image(header(10, 9, 0, 0), one_row))
# A scan-line offset far past the file's end (and one that wraps in 32 bits with the length word).
data = bytearray(image(header(0, 2, 0, 1), one_row * 2))
struct.pack_into('>I', data, 744, 0xFFFFFFFF)
write('offset_outside.rla', bytes(data))
# 259 colour channels: 3 in a byte.
write('channels259.rla', image(header(0, 2, 0, 0, channels=259), one_row))
# Two matte channels.
write('matte2.rla', image(header(0, 2, 0, 0, mattes=2), [[bytes([1, 2, 3])] * 5]))
# 16-bit channels (each record would decode to two bytes per pixel).
write('deep16.rla', image(header(0, 2, 0, 0, bits=16), [[bytes([1, 0, 2, 0, 3, 0])] * 3]))
# 264 bits per channel: 8 in a byte.
write('bits264.rla', image(header(0, 2, 0, 0, bits=264), one_row))
# A 1000-row table in a file that holds 40 bytes of it.
write('short_table.rla', bytes(header(0, 2, 0, 999)) + bytes(40))
