#!/usr/bin/python3
"""Remakes the small hostile BMP files of tests/bmp/test_bmp_limits.cpp.

Each file is a few dozen bytes to a few KB and claims an image far larger than
its data can hold (or reach only through escapes that skip rows); the decoder
must refuse it, or decode it without touching memory it does not write.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def bmp(width, height, bits, compression=0, table=b"", extra_header=b"", data=b"", clr_used=0):
    header_size = 40 + len(extra_header)
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression, 0, 2835, 2835, clr_used, 0)
    off = 14 + header_size + len(table)
    body = info + extra_header + table + data
    return struct.pack("<2sIHHI", b"BM", 14 + len(body), 0, 0, off) + body


def v4_masks(red, green, blue, alpha):
    # The rest of a 108-byte header: the four masks, colour space "sRGB", end points and gammas.
    return struct.pack("<IIII", red, green, blue, alpha) + b"BGRs" + bytes(36) + bytes(12)


def grey_table(n):
    return b"".join(struct.pack("<BBBB", i, i, i, 0) for i in range(n))


FILES = {
    # 122 bytes: a V4 header for a 23170 x 23170 32-bit bit-field image (2.1 GB) and no pixels.
    "bitfields32_huge.bmp": bmp(23170, 23170, 32, 3, extra_header=v4_masks(0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
    # 122 bytes: the same header for one row of 536870911 pixels (2.1 GB) in an R-G-B-A layout.
    "bitfields32_widest_row.bmp": bmp(0x1FFFFFFF, 1, 32, 3, extra_header=v4_masks(0xFF000000, 0xFF0000, 0xFF00, 0xFF)),
    # 24 bits, 30000 x 20000 (1.8 GB), 90 bytes of data.
    "rgb24_huge.bmp": bmp(30000, 20000, 24, data=bytes(90)),
    # 1 bit, one row of 2^31 - 1 pixels (a 256 MB row) and no data.
    "pal1_widest_row.bmp": bmp(0x7FFFFFFF, 1, 1, table=grey_table(2)),
    # 8 bits, 46000 x 46000 (2.1 GB) top-down, 3000 bytes of data.
    "pal8_topdown_huge.bmp": bmp(46000, -46000, 8, table=grey_table(2), clr_used=2, data=bytes(3000)),
    # 8 bits, one row of data for a 3000 x 700000 image (2.1 GB): the row is kept, then the end reported.
    "pal8_one_row_tall.bmp": bmp(3000, 700000, 8, table=grey_table(2), clr_used=2, data=bytes(range(256)) * 11 + bytes(184)),
    # 3.9 KB of RLE8 for a 10000 x 149760 image (1.5 GB): 640 one-pixel runs, each followed by a
    # delta 234 rows up, so that every run lands in a different 2 MB stretch of the bitmap.
    "rle8_sparse.bmp": bmp(10000, 149760, 8, 1, table=grey_table(2), clr_used=2,
                           data=b"".join(b"\x01\x01\x00\x02\x00\xea" for _ in range(640)) + b"\x00\x01"),
    # RLE4 the same way: a 20000 x 149760 image (1.5 GB at 4 bits), one-pixel runs 234 rows apart.
    "rle4_sparse.bmp": bmp(20000, 149760, 4, 2, table=grey_table(2), clr_used=2,
                           data=b"".join(b"\x01\x10\x00\x02\x00\xea" for _ in range(640)) + b"\x00\x01"),
    # 24 bits, one row of data (30 KB) for a 10000 x 30000 image (900 MB): the same tall claim.
    "rgb24_one_row_tall.bmp": bmp(10000, 30000, 24, data=bytes(i * 7 % 256 for i in range(30000))),
    # RLE8 whose only code is the end of the bitmap: a 46000 x 46000 image of index 0.
    "rle8_end_only.bmp": bmp(46000, 46000, 8, 1, table=grey_table(2), clr_used=2, data=b"\x00\x01"),
    # RLE8 writing a full 255-pixel run on every row of a 40000-wide image: end of line after each.
    "rle8_runs_every_row.bmp": bmp(40000, 40000, 8, 1, table=grey_table(2), clr_used=2,
                                   data=b"".join(b"\xff\x01\x00\x00" for _ in range(950)) + b"\x00\x01"),
}


def main():
    for name, data in FILES.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        print(name, len(data))


if __name__ == "__main__":
    main()
