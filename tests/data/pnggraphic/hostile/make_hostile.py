#!/usr/bin/python3
"""Small PNG files that claim far more than they hold, or break the chunk layout, for the
extended family's PNG reader. Each must be refused quickly, without large allocations.

  cd tests/data/pnggraphic/hostile && /usr/bin/python3 make_hostile.py
"""
import struct
import zlib

SIGNATURE = b'\x89PNG\r\n\x1a\n'


def chunk(kind, data, length=None):
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    return struct.pack('>I', len(data) if length is None else length) + kind + data + struct.pack('>I', crc)


def ihdr(w, h, depth, colour, interlace=0):
    return chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, colour, 0, 0, interlace))


def write(name, *chunks):
    with open(name, 'wb') as f:
        f.write(SIGNATURE + b''.join(chunks))


IEND = chunk(b'IEND', b'')
small = zlib.compress(b'\0' * 64, 9)

# The largest sides PNG allows, 16-bit RGBA, with a few bytes of image data.
write('huge_claim.png', ihdr(0x7FFFFFFF, 0x7FFFFFFF, 16, 6), chunk(b'IDAT', small), IEND)
# 60000 x 60000 RGB: within what a store takes, far beyond what the data can inflate to.
write('wide_claim.png', ihdr(60000, 60000, 8, 2), chunk(b'IDAT', small), IEND)
# A single interlaced row as wide as PNG allows.
write('adam7_row.png', ihdr(0x7FFFFFFF, 1, 1, 0, 1), chunk(b'IDAT', small), IEND)
# 8000 x 8000 grey: the first 3 KB of a real deflate stream of zero rows.
rows = zlib.compress(b'\0' * (8001 * 8000), 9)[:3000]
write('zero_rows_cut.png', ihdr(8000, 8000, 8, 0), chunk(b'IDAT', rows), IEND)
# Chunk lengths near 2^31 and beyond it, in front of the image data.
write('text_length_huge.png', ihdr(16, 16, 8, 0), chunk(b'tEXt', b'a\0b', 0x7FFFFFF0), chunk(b'IDAT', small), IEND)
write('palette_length_huge.png', ihdr(16, 16, 8, 0), chunk(b'PLTE', b'\1\2\3', 0x7FFFFFF0 // 3 * 3), IEND)
write('idat_length_negative.png', ihdr(16, 16, 8, 0), chunk(b'IDAT', small, 0xFFFFFFF0), IEND)
# A header chunk of 4096 bytes.
write('header_long.png', chunk(b'IHDR', struct.pack('>IIBBBBB', 16, 16, 8, 0, 0, 0, 0) + b'\0' * 4083), IEND)
# Interlace method 7; a gAMA chunk of one byte.
write('interlace7.png', ihdr(16, 16, 8, 0, 7), chunk(b'IDAT', small), IEND)
write('gamma_short.png', ihdr(16, 16, 8, 0), chunk(b'gAMA', b'\1'), chunk(b'IDAT', small), IEND)
