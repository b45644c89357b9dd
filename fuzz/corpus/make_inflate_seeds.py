#!/usr/bin/python3
# Makes the seeds of fuzz_inflate: zlib streams of mixed data at several levels,
# strategies and window sizes. The first byte of a seed sets the input and output
# piece sizes of the fuzz target.
import os, random, zlib

random.seed(1)
d = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'inflate')
os.makedirs(d, exist_ok=True)
data = bytes(random.randrange(256) for _ in range(300)) + b'abcabcabc' * 40 + bytes(200)
for lvl in (0, 1, 6, 9):
    for first in (0x03, 0x45, 0xC7):
        open(os.path.join(d, f'l{lvl}_{first:02x}'), 'wb').write(bytes([first]) + zlib.compress(data, lvl))
c = zlib.compressobj(9, zlib.DEFLATED, 15, 9, zlib.Z_FIXED)
open(os.path.join(d, 'fixed'), 'wb').write(bytes([0x81]) + c.compress(data) + c.flush())
c = zlib.compressobj(9, zlib.DEFLATED, 9, 1, zlib.Z_HUFFMAN_ONLY)
open(os.path.join(d, 'huff_w9'), 'wb').write(bytes([0x10]) + c.compress(data) + c.flush())
