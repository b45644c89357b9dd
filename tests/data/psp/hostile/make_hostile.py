#!/usr/bin/python3
"""Small hostile Paint Shop Pro files (version 5 block layout): each claims far more than
its bytes can hold, and the reader must refuse it at once, without sizing a bitmap or a
buffer for the claim.

  cd tests/data/psp/hostile && /usr/bin/python3 make_hostile.py

  huge_raw.psp         30000 x 30000, 24 bits, uncompressed, a layer bank of a few bytes
  huge_deflate.psp     30000 x 30000, 24 bits, deflate: more than the bytes left can inflate to
  channel_count.psp    8 x 8, a layer of 65535 channels, three of them in the file
  packed_length.psp    8 x 8, a channel whose compressed length runs past the file
  palette_count.psp    8 bits, a palette of 4294967295 entries
  block_length.psp     a layer bank whose length runs past the file
"""
import struct
import zlib


def block(ident, body):
    return b'~BK\0' + struct.pack('<HI', ident, len(body)) + body


def chunk(body):
    return struct.pack('<I', len(body) + 4) + body


def attributes(w, h, compression=0, depth=24, grey=0):
    return block(0, chunk(struct.pack('<iidBHHHIBIiHI', w, h, 72.0, 1, compression, depth, 1, 0, grey, 0, 0, 1, 1)))


def header():
    return b'Paint Shop Pro Image File\n\x1a'.ljust(32, b'\0') + struct.pack('<HH', 5, 0)


def layer(channels, count=None):
    info = chunk(struct.pack('<H', 1) + b'L' + bytes([1]) + bytes(114))
    bitmaps = chunk(struct.pack('<HH', 1, len(channels) if count is None else count))
    return block(4, info + bitmaps + b''.join(channels))


def channel(data, kind, packed=None, length=None):
    info = chunk(struct.pack('<IIHH', len(data) if packed is None else packed, len(data) if length is None else length, 0, kind))
    return block(5, info + data)


def write(name, data):
    with open(name, 'wb') as f:
        f.write(data)


small = [channel(bytes(64), k) for k in (1, 2, 3)]
write('huge_raw.psp', header() + attributes(30000, 30000) + block(3, layer(small)))
z = zlib.compress(bytes(100000), 9)
write('huge_deflate.psp', header() + attributes(30000, 30000, 2) + block(3, layer([channel(z, k, length=900000000) for k in (1, 2, 3)])))
write('channel_count.psp', header() + attributes(8, 8) + block(3, layer(small, 65535)))
write('packed_length.psp', header() + attributes(8, 8) + block(3, layer([channel(bytes(64), k, packed=0x7FFFFFF0, length=0x7FFFFFF0) for k in (1, 2, 3)])))
write('palette_count.psp', header() + attributes(8, 8, 0, 8) + block(2, chunk(struct.pack('<I', 0xFFFFFFFF)) + bytes(64)) + block(3, layer([channel(bytes(64), 0)])))
bank = block(3, layer(small))
write('block_length.psp', header() + attributes(8, 8) + bank[:6] + struct.pack('<I', 0xFFFFFF00) + bank[10:])
