#!/usr/bin/python3
"""Small TIFF files (under 4 KB) whose headers claim images, strips or lists far beyond what
their bytes can hold. The reader must refuse each before sizing anything for the claim.
Run from this folder."""
import os
import struct
import sys
import zlib

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..'))
from tiffwriter import *


def image(w, h, bits=8, photometric=1, spp=1, compression=1, rows=None):
    return [(256, LONG, [w]), (257, LONG, [h]), (258, SHORT, [bits] * spp), (259, SHORT, [compression]),
            (262, SHORT, [photometric]), (277, SHORT, [spp]), (278, LONG, [rows or h])]


def write(name, data):
    assert len(data) < 4096, name
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)


# An uncompressed 60000 x 60000 grey image of 16 bytes.
write('huge_uncompressed.tif', tiff(image(60000, 60000), [bytes(16)]))
# LZW and PackBits images of 900 megapixels from a hundred bytes.
write('huge_lzw.tif', tiff(image(30000, 30000, compression=5), [bytes([0x80]) + bytes(99)]))
write('huge_packbits.tif', tiff(image(30000, 30000, compression=32773), [bytes([0x81, 0]) * 50]))
# Deflate whose strip claims 2 GB of packed bytes.
z = zlib.compress(bytes(4096 * 16))
entries = image(4096, 4096, compression=8, rows=16) + [(273, LONG, [8]), (279, LONG, [0x7FFFFFFF])]
write('deflate_strip_count.tif', tiff(entries, [z], strip_tags=False))
# Modified Huffman rows a billion pixels wide.
write('wide_mh.tif', tiff(image(1 << 30, 16, bits=1, photometric=0, compression=2), [bytes(200)]))
# A two-dimensional Group 3 page of a million rows.
write('tall_g3_2d.tif', tiff(image(10000, 1000000, bits=1, photometric=0, compression=3) + [(292, LONG, [1])],
                             [bytes(300)]))
# Planes of 400 megapixels each in 300 LZW bytes.
write('huge_planar.tif', tiff(image(20000, 20000, photometric=2, spp=3, compression=5) + [(284, SHORT, [2])],
                              [bytes([0x80]) + bytes(99)] * 3))
# YCbCr data units of a 2.5 gigapixel image.
write('huge_ycbcr_units.tif', tiff(image(50000, 50000, photometric=6, spp=3) + [(530, SHORT, [4, 4])], [bytes(18)]))
# Lists whose size wraps in 32 bits or lies beyond the file.
write('wrapping_list.tif', tiff(image(16, 16)[:2] + [(258, LONG, 0x40000001, struct.pack('<I', 8))] + image(16, 16)[3:],
                                [bytes(256)]))
write('strip_list_beyond.tif', tiff(image(16, 16) + [(273, LONG, 0x3FFFFFFF, struct.pack('<I', 8)), (279, LONG, [256])],
                                    [bytes(256)], strip_tags=False))
write('colormap_beyond.tif', tiff(image(16, 16, photometric=3) + [(320, SHORT, 0x7FFFFFFF, struct.pack('<I', 8))],
                                  [bytes(256)]))
# Four hundred strips of 100000 x 1 rows, all pointing at the same 10 bytes.
write('many_strips.tif', tiff(image(100000, 400, compression=5, rows=1) + [(273, LONG, [8] * 400), (279, LONG, [10] * 400)],
                              [bytes([0x80]) + bytes(9)], strip_tags=False))


def bits_to_bytes(bits):
    bits += '0' * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def g3_2d(w, h, data):
    return tiff(image(w, h, bits=1, photometric=0, compression=3) + [(292, LONG, [1])], [data])


# Two-dimensional Group 3 pages whose 2200 rows are each an end-of-line code, a tag bit for a
# two-dimensional row and one vertical code (14 bits): white rows of any width, the first one
# not coded in one dimension as a strip's first row must be.
white_rows = bits_to_bytes('00000000000101' * 2200)
write('g3_2d_white_rows_wide.tif', g3_2d(7340032, 2200, white_rows))
write('g3_2d_white_rows.tif', g3_2d(1048576, 2200, white_rows))
# The same page as the TIFF preview of an EPS file.
preview = g3_2d(1048576, 2200, white_rows)
eps_header = struct.pack('<IiiiiiiH', 0xC6D3D0C5, 0, 0, 0, 0, 30, len(preview), 0xFFFF)
write('g3_2d_white_rows.eps', eps_header + preview)
# Fax strips of zero bytes: no end-of-line code, so no row coded at all.
write('g3_2d_all_zero.tif', g3_2d(1048576, 3900, bytes(3850)))
write('g3_2d_all_zero_small.tif', g3_2d(1728, 200, bytes(3000)))
write('g3_all_zero_small.tif', tiff(image(1728, 200, bits=1, photometric=0, compression=3), [bytes(3000)]))
