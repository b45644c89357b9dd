#!/usr/bin/python3
# Makes the seeds of the decompressor fuzz targets (rle, lzw, fax, lz77, thunder, pcd):
# a few header bytes that pick the decoder and its sizes (see each fuzz_<name>.cpp),
# then coded data. LZW, fax and PackBits data come from libtiff's encoders (tiffcp, and
# libtiff itself through ctypes for modified Huffman), GIF data from Pillow, deflate
# data from zlib; the others are hand-made.
import ctypes, io, os, random, struct, subprocess, tempfile, zlib

from PIL import Image

random.seed(5)
root = os.path.dirname(os.path.abspath(__file__))
tmp = tempfile.mkdtemp()


def put(name, seed, data):
    d = os.path.join(root, name)
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, seed), 'wb').write(data)


def le16(v):
    return struct.pack('<H', v)


def le24(v):
    return struct.pack('<I', v)[:3]


def strips(path):
    """The raw strips of a little- or big-endian TIFF, with width and compression."""
    d = open(path, 'rb').read()
    e = '<' if d[:2] == b'II' else '>'
    off = struct.unpack(e + 'I', d[4:8])[0]
    n = struct.unpack(e + 'H', d[off:off + 2])[0]
    tags = {}
    for i in range(n):
        t, ty, c, v = struct.unpack(e + 'HHII', d[off + 2 + 12 * i:off + 14 + 12 * i])
        size = {3: 2, 4: 4}.get(ty, 1)
        raw = d[off + 10 + 12 * i:off + 14 + 12 * i] if c * size <= 4 else d[v:v + c * size]
        tags[t] = [struct.unpack(e + ('H' if ty == 3 else 'I'), raw[k * size:(k + 1) * size])[0] for k in range(c)]
    return tags[256][0], tags[259][0], [d[o:o + c] for o, c in zip(tags[273], tags[279])]


def page(w, h):
    """A 1-bit page: strokes, runs and noise."""
    im = Image.new('1', (w, h), 1)
    px = im.load()
    for y in range(h):
        for x in range(w):
            if (x // 7 + y // 5) % 4 == 0 or random.random() < 0.03 or (y % 9 == 0 and x > w // 3):
                px[x, y] = 0
    return im


# --- rle: byte 0 the decoder, bytes 1-2 the room.
rle = {
    'packbits': (0, 6, bytes([0xFE, 0xAA, 0x02, 1, 2, 3, 0x80, 0x7F]) + bytes(range(128))),
    'pcx': (1, 12, bytes([0xC3, 0x55, 0x3F, 0xC0, 0x55, 0xFF, 0x12])),
    'sgi8': (2, 8, bytes([0x83, 1, 2, 3, 0x05, 9, 0x00])),
    'sgi16': (3, 4, bytes([0, 0x82, 0x12, 0x34, 0x56, 0x78, 0, 0x03, 9, 9, 0, 0])),
    'cut': (4, 4, bytes([5, 0, 0x82, 7, 0x02, 1, 2, 0x00, 0x99])),
    'psp': (5, 9, bytes([0x83, 9, 0x02, 1, 2, 0x80, 5, 0x00, 0xFF, 3])),
    'rla': (6, 8, bytes([0xFE, 1, 2, 0x02, 7, 0x81, 5])),
    'targa8': (7, 6, bytes([0x82, 5, 0x00, 7, 0x00, 8, 0x01, 1, 2])),
    'targa16': (8, 4, bytes([0x01, 1, 2, 3, 4, 0x81, 9, 8])),
    'targa24': (9, 5, bytes([0x82, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9])),
    'targa32': (10, 3, bytes([0x81, 1, 2, 3, 4, 0x00, 5, 6, 7, 8])),
}
for name, (which, room, data) in rle.items():
    put('rle', name, bytes([which]) + le16(room) + data)
pb = Image.frombytes('L', (61, 9), bytes(random.choice([0, 0, 0, 9, random.randrange(256)]) for _ in range(61 * 9)))
pb.save(os.path.join(tmp, 'pb.tif'), compression='packbits')
_, _, s = strips(os.path.join(tmp, 'pb.tif'))
put('rle', 'packbits_libtiff', bytes([0]) + le16(61 * 9) + b''.join(s))

# --- lzw: byte 0 GIF flag and code size, bytes 1-3 the room.
grey = Image.frombytes('L', (40, 30), bytes((x * 3 + y * 5 + random.randrange(3)) % 256 for y in range(30) for x in range(40)))
grey.save(os.path.join(tmp, 'g.tif'))
subprocess.run(['tiffcp', '-c', 'lzw', os.path.join(tmp, 'g.tif'), os.path.join(tmp, 'gl.tif')], check=True)
_, _, s = strips(os.path.join(tmp, 'gl.tif'))
put('lzw', 'tiff_ramp', bytes([0]) + le24(1200) + s[0])
noise = Image.frombytes('L', (64, 64), bytes(random.randrange(256) for _ in range(64 * 64)))
noise.save(os.path.join(tmp, 'n.tif'))
subprocess.run(['tiffcp', '-c', 'lzw', os.path.join(tmp, 'n.tif'), os.path.join(tmp, 'nl.tif')], check=True)
_, _, s = strips(os.path.join(tmp, 'nl.tif'))
put('lzw', 'tiff_noise', bytes([0]) + le24(4096) + s[0])
put('lzw', 'tiff_abab', bytes([0]) + le24(8) + bytes([0x80, 0x10, 0x48, 0x50, 0x28, 0x08]))
put('lzw', 'tiff_selfref', bytes([0]) + le24(8) + bytes([0x80, 0x40, 0xA0, 0x50, 0x28, 0x08]))
for bits, colours in ((2, 4), (4, 16), (8, 256)):
    im = Image.frombytes('P', (33, 21), bytes(random.randrange(colours) if random.random() < 0.3 else (x // 4) % colours
                                              for y in range(21) for x in range(33)))
    im.putpalette(list(range(colours)) * 3)
    buf = io.BytesIO()
    im.save(buf, 'GIF')
    g = buf.getvalue()
    p = 13 + (3 << ((g[10] & 7) + 1) if g[10] & 0x80 else 0)
    while g[p] == 0x21:
        p += 2
        while g[p]:
            p += g[p] + 1
        p += 1
    flags = g[p + 9]
    p += 10 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)
    size = g[p]
    p += 1
    data = b''
    while g[p]:
        data += g[p + 1:p + 1 + g[p]]
        p += g[p] + 1
    put('lzw', f'gif_{bits}', bytes([0x80 | size]) + le24(33 * 21) + data)
put('lzw', 'gif_selfref', bytes([0x82]) + le24(8) + bytes([0xB4, 0x0D]))

# --- fax: byte 0 the coding, bytes 1-2 the width, bytes 3-5 the room.
im = page(67, 23)
im.save(os.path.join(tmp, 'p.tif'))
for seed, kind, args in (('g3', 0, ['-c', 'g3']), ('g3fill', 0, ['-c', 'g3:fill']), ('g3_2d', 1, ['-c', 'g3:2d']),
                         ('g3_2d_fill', 1, ['-c', 'g3:2d:fill']), ('g4', 4, ['-c', 'g4'])):
    out = os.path.join(tmp, seed + '.tif')
    subprocess.run(['tiffcp', '-r', '100'] + args + [os.path.join(tmp, 'p.tif'), out], check=True)
    w, _, s = strips(out)
    put('fax', seed, bytes([kind]) + le16(w) + le24(9 * 23) + s[0])
try:
    tiff = ctypes.CDLL('libtiff.so.6')
    tiff.TIFFOpen.restype = ctypes.c_void_p
    tiff.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    tiff.TIFFSetField.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
    tiff.TIFFWriteScanline.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint, ctypes.c_uint]
    tiff.TIFFClose.argtypes = [ctypes.c_void_p]
    for seed, kind, comp in (('mh', 2, 2), ('mhw', 3, 32771)):
        out = os.path.join(tmp, seed + '.tif').encode()
        t = tiff.TIFFOpen(out, b'w')
        for tag, value in ((256, 67), (257, 23), (258, 1), (277, 1), (262, 0), (259, comp), (278, 23)):
            tiff.TIFFSetField(t, tag, value)
        rows = im.tobytes()
        for y in range(23):
            tiff.TIFFWriteScanline(t, bytes(~b & 0xFF for b in rows[y * 9:(y + 1) * 9]), y, 0)
        tiff.TIFFClose(t)
        w, _, s = strips(out.decode())
        put('fax', seed, bytes([kind]) + le16(w) + le24(9 * 23) + s[0])
except OSError:
    pass
put('fax', 'libtiff_8x3_g3', bytes([0, 8, 0, 3, 0, 0]) + bytes([0x00, 0x1E, 0xC0, 0x04, 0xD5, 0x72, 0x00, 0x1E, 0xC0]))
# Modified Huffman rows 4,294,901,768 pixels wide (bit 7 of byte 0) into 380,163 bytes of room.
put('fax', 'mh_absurd_width', bytes([0x89, 0x08, 0x00, 0x03, 0xCD, 0xD5, 0x72, 0x00, 0x16, 0xC0]))

# --- lz77: byte 0 reset and flush, byte 1 the input piece, byte 2 the output piece.
data = bytes(random.randrange(256) for _ in range(500)) + b'strip' * 300
put('lz77', 'one_stream', bytes([0, 17, 3]) + zlib.compress(data))
put('lz77', 'finish', bytes([2, 255, 200]) + zlib.compress(data, 9))
put('lz77', 'reset_pieces', bytes([1, 99, 50]) + zlib.compress(data[:100]))

# --- thunder: bytes 0-1 the width, bytes 2-4 the room.
put('thunder', 'rows', le16(5) + le24(9) + bytes([0xC5, 0xC7, 0x02, 0xC1, 0xC1, 0x83, 0xCF, 0x01, 0xCA, 0x04]))
put('thunder', 'deltas', le16(16) + le24(64) + bytes([0xC5, 0x4E, 0x9D, 0x84, 0x3F, 0x7F, 0xC0, 0x55, 0xAA]) * 5)


# --- pcd: bytes 0-1 the stride, bytes 2-3 the rows, then the stream.
class Bits:
    def __init__(self):
        self.bits = ''

    def put(self, value, n):
        self.bits += format(value, f'0{n}b')

    def done(self):
        b = self.bits + '0' * (-len(self.bits) % 8)
        return bytes(int(b[i:i + 8], 2) for i in range(0, len(b), 8)) + bytes(8)


def pcd(stride, rows, tables, body):
    b = Bits()
    for codes in tables:
        b.put(len(codes) - 1, 8)
        for length, code, key in codes:
            b.put(length - 1, 8)
            b.put(code << (16 - length), 16)
            b.put(key, 8)
    for plane, row, codes in body:
        b.bits += '111111111111111111111110'
        b.put(plane, 2)
        b.put(row, 13)
        b.put(0, 1)
        for length, code in codes:
            b.put(code, length)
    return le16(stride) + le16(rows) + b.done()


luma = [(1, 0, 1), (2, 2, 0xFF), (3, 6, 5)]
put('pcd', 'luma', pcd(8, 3, [luma], [(0, 0, [(1, 0)] * 5 + [(2, 2)] * 3), (0, 1, [(3, 6)] * 8), (0, 3, [])]))
put('pcd', 'chroma', pcd(1540, 2, [luma, [(1, 0, 2)], [(1, 0, 3)]],
                         [(2, 0, [(1, 0)] * 4), (3, 0, [(1, 0)] * 3), (0, 1, [(1, 0)] * 2), (0, 2, [])]))
