#!/usr/bin/python3
"""Seeds of the PSD, PSP and Photo CD reader fuzz targets that no tool on the machine
writes: PSD colour modes ImageMagick does not (L*a*b*, duotone, multichannel, 16-bit CMYK
by hand), Paint Shop Pro files of block layout version 3 and 5 in each coding and depth,
and Photo CD image and overview packs. The other seeds are the ImageMagick-made PSD files
of tests/data/psd, a few corpus files and the hostile files of tests/data/*/hostile.

  cd fuzz/corpus && /usr/bin/python3 make_reader_seeds.py
"""
import struct
import zlib


def write(name, data):
    with open(name, 'wb') as f:
        f.write(data)


# ---------------------------------------------------------------- PSD
def psd(mode, planes, w, h, depth=8, mode_data=b'', packbits=False):
    out = b'8BPS' + struct.pack('>H6xHIIHH', 1, len(planes), h, w, depth, mode)
    out += struct.pack('>I', len(mode_data)) + mode_data + struct.pack('>I', 0) + struct.pack('>I', 0)
    row = (w * depth + 7) // 8
    if not packbits:
        return out + struct.pack('>H', 0) + b''.join(planes)
    rows = []
    for p in planes:
        for y in range(h):
            r = p[y * row:(y + 1) * row]
            packed = b''
            for i in range(0, len(r), 128):
                piece = r[i:i + 128]
                packed += bytes([len(piece) - 1]) + piece
            rows.append(packed)
    return out + struct.pack('>H', 1) + b''.join(struct.pack('>H', len(r)) for r in rows) + b''.join(rows)


def plane(n, seed):
    return bytes((seed * 37 + i * (seed + 3) * 11) & 0xFF for i in range(n))


write('psdgraphic/lab8.psd', psd(9, [plane(35, 1), plane(35, 2), plane(35, 3)], 7, 5))
write('psdgraphic/lab16_packbits.psd', psd(9, [plane(70, 1), plane(70, 2), plane(70, 3)], 7, 5, 16, packbits=True))
write('psdgraphic/duotone.psd', psd(8, [plane(35, 4)], 7, 5, mode_data=bytes(40)))
write('psdgraphic/multichannel.psd', psd(7, [plane(35, 1), plane(35, 2), plane(35, 3)], 7, 5, packbits=True))
write('psdgraphic/cmyk16.psd', psd(4, [plane(70, i) for i in range(4)], 7, 5, 16))
write('psdgraphic/indexed_short_palette.psd', psd(2, [plane(35, 5)], 7, 5, mode_data=plane(48, 6), packbits=True))


# ---------------------------------------------------------------- PSP
def psp(major, w, h, depth, compression, channels, palette=None, grey=0):
    def block(ident, body, first=0):
        head = b'~BK\0' + struct.pack('<H', ident)
        if major == 3:
            head += struct.pack('<I', first)
        return head + struct.pack('<I', len(body)) + body

    def chunk(body):
        return body if major == 3 else struct.pack('<I', len(body) + 4) + body

    def pack(data):
        if compression == 1:
            out = b''
            for i in range(0, len(data), 100):
                piece = data[i:i + 100]
                out += bytes([len(piece)]) + piece
            return out
        if compression == 2:
            return zlib.compress(data, 9)
        return data

    out = b'Paint Shop Pro Image File\n\x1a'.ljust(32, b'\0') + struct.pack('<HH', major, 0)
    out += block(0, chunk(struct.pack('<iidBHHHIBIiHI', w, h, 72.0, 1, compression, depth, 1, 0, grey, 0, 0, 1, 1)), 42)
    if palette is not None:
        out += block(2, chunk(struct.pack('<I', len(palette) // 4)) + palette, 4)
    info = bytes([0 if major == 3 else 1]) + bytes(114)
    if major == 3:
        layer = b'Layer'.ljust(256, b'\0') + info + struct.pack('<HH', 1, len(channels))
    else:
        layer = chunk(struct.pack('<H', 5) + b'Layer' + info) + chunk(struct.pack('<HH', 1, len(channels)))
    for kind, bitmap, data in channels:
        packed = pack(data)
        layer += block(5, chunk(struct.pack('<IIHH', len(packed), len(data), bitmap, kind)) + packed, 12)
    return out + block(3, block(4, layer, 256 + 115 + 4))


rgb = [(1, 0, plane(35, 1)), (2, 0, plane(35, 2)), (3, 0, plane(35, 3))]
for major in (3, 5):
    for compression in (0, 1, 2):
        write('pspgraphic/v%d_rgb_c%d.psp' % (major, compression), psp(major, 7, 5, 24, compression, rgb))
    write('pspgraphic/v%d_rgba_lz77.psp' % major, psp(major, 7, 5, 24, 2, rgb + [(0, 1, plane(35, 4))]))
    write('pspgraphic/v%d_indexed4_rle.psp' % major, psp(major, 7, 5, 4, 1, [(0, 0, plane(20, 5))], plane(64, 6)))
    write('pspgraphic/v%d_grey1.psp' % major, psp(major, 13, 5, 1, 0, [(0, 0, plane(10, 7))], grey=1))


# ---------------------------------------------------------------- Photo CD
# A seed is the 6144 header bytes and a slice of rows (the first groups of two luminance
# rows and a half row of each chroma plane), a few KB: a whole file (600-790 KB) ran the
# target 7 times a second. The reader refuses such a file by its size before it reads
# the rows; the whole images are the reader's own tests (tests/formats).
PCD_HEADER = 6144


def pcd(rotation, overview=False, groups=1):
    out = bytearray(PCD_HEADER)
    if overview:
        out[0:7] = b'PCD_OPA'
    else:
        out[2048:2055] = b'PCD_IPI'
    out[11] = 1
    out[3586] = rotation
    for y in range(0, 2 * groups, 2):
        out += bytes((7 * x + 3 * y + 11) & 0xFF for x in range(768))
        out += bytes((7 * x + 3 * y + 14) & 0xFF for x in range(768))
        out += bytes(60 + h // 3 for h in range(384))
        out += bytes([190 - y // 4]) * 384
    return bytes(out)


write('pcdgraphic/pack_turned.pcd', pcd(1))
write('pcdgraphic/overview.pcd', pcd(0, True))
header = bytearray(6200)
header[2048:2051] = b'PCD'
write('pcdgraphic/header_only.pcd', bytes(header))
