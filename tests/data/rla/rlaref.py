#!/usr/bin/python3
"""Reference decoder for Wavefront RLA files with 8-bit red, green, blue and optionally one
matte channel: writes a PAM on stdout (RGB, or RGB_ALPHA with a matte), top row first.
A gamma text other than 1.0 (a positive number) maps the colour channels through
round(255 * (v / 255) ** (1 / (2.2 * gamma))), in single precision as a display would
compute it. Exit status 1 for files it does not take or that are cut short."""
import math
import struct
import sys


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def fail():
    sys.exit(1)


data = open(sys.argv[1], 'rb').read()
if len(data) < 740:
    fail()
left, right, bottom, top = struct.unpack_from('>4h', data, 8)
nchan, nmatte = struct.unpack_from('>hh', data, 20)
chantype = data[580:612].split(b'\0')[0]
bits = struct.unpack_from('>h', data, 658)[0]
if chantype != b'rgb' or nchan != 3 or nmatte not in (0, 1) or bits != 8:
    fail()
w = right - left + 1
h = abs(bottom - top) + 1
if w < 1:
    fail()
channels = 3 + nmatte

table = gamma = None
try:
    g = float(data[28:44].split(b'\0')[0].strip().decode('ascii'))
    if math.isfinite(g) and g > 0 and f32(g) != 1.0:
        e = f32(1.0 / f32(f32(2.2) * f32(g)))
        table = [round((i / 255.0) ** e * 255) for i in range(256)]
except ValueError:
    pass

if len(data) < 740 + 4 * h:
    fail()
offsets = struct.unpack_from('>%dI' % h, data, 740)
buffers = [bytearray(w) for _ in range(channels)]   # kept from one scan line to the next
pixels = [None] * h
for y in range(h):
    pos = offsets[y]
    for c in range(channels):
        if pos + 2 > len(data):
            fail()
        n = struct.unpack_from('>H', data, pos)[0]
        pos += 2
        if pos + n > len(data):
            fail()
        rec, out, i = data[pos:pos + n], 0, 0
        pos += n
        while i < n and out < w:
            count = struct.unpack('b', rec[i:i + 1])[0]
            i += 1
            if count < 0:
                for b in rec[i:i - count]:
                    if out < w:
                        buffers[c][out] = b
                        out += 1
                i -= count
            else:
                if i >= n:
                    break
                for _ in range(count + 1):
                    if out < w:
                        buffers[c][out] = rec[i]
                        out += 1
                i += 1
    row = bytearray()
    for x in range(w):
        for c in range(channels):
            v = buffers[c][x]
            row.append(table[v] if table is not None and c < 3 else v)
    pixels[h - 1 - y if bottom < top else y] = bytes(row)

tupl = b'RGB_ALPHA' if channels == 4 else b'RGB'
sys.stdout.buffer.write(b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n' % (w, h, channels, tupl)
                        + b''.join(pixels))
