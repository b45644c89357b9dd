#!/usr/bin/python3
"""Reference decoder for Autodesk Animator cel/pic files (magic 0x9119): writes the
image as an 8-bit RGB PAM on stdout. Palette components are 6-bit values times 4,
kept in a byte. Exit status 1 for files that are not such cels or are cut short."""
import struct
import sys

data = open(sys.argv[1], 'rb').read()
if len(data) < 32 or struct.unpack_from('<H', data, 0)[0] != 0x9119:
    sys.exit(1)
w, h = struct.unpack_from('<HH', data, 2)
pal = data[32:32 + 768]
pix = data[800:800 + w * h]
if len(pal) < 768 or len(pix) < w * h or w == 0 or h == 0:
    sys.exit(1)
out = bytearray()
for i in pix:
    out += bytes((pal[3 * i + c] * 4) & 255 for c in range(3))
sys.stdout.buffer.write(b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n' % (w, h) + bytes(out))
