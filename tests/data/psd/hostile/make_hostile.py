#!/usr/bin/python3
"""Small hostile PSD files: each claims far more than its bytes can hold, and the reader
must refuse it at once, without sizing a bitmap or a buffer for the claim.

  cd tests/data/psd/hostile && /usr/bin/python3 make_hostile.py

  huge_raw.psd        30000 x 30000 RGB, uncompressed, with 100 bytes of data
  huge_packbits.psd   30000 x 30000 RGB, PackBits: the row-count table alone would need 180000 bytes
  counts_beyond.psd   3 x 2 RGB, PackBits, every row count 65535
  wide_rows.psd       1000000000 x 1 RGB, PackBits, each row two bytes (a run of 128)
  section_beyond.psd  a colour-mode data section of 2 GB
  many_channels.psd   56 channels of 30000 x 30000, uncompressed, nothing after the header
"""
import struct


def header(w, h, channels=3, depth=8, mode=3, version=1):
    return b'8BPS' + struct.pack('>H6xHIIHH', version, channels, h, w, depth, mode)


def sections(mode_data=b''):
    return struct.pack('>I', len(mode_data)) + mode_data + struct.pack('>I', 0) + struct.pack('>I', 0)


def write(name, data):
    with open(name, 'wb') as f:
        f.write(data)


write('huge_raw.psd', header(30000, 30000) + sections() + struct.pack('>H', 0) + bytes(100))
write('huge_packbits.psd', header(30000, 30000) + sections() + struct.pack('>H', 1) + bytes(200))
write('counts_beyond.psd', header(3, 2) + sections() + struct.pack('>H', 1) + struct.pack('>6H', *[65535] * 6) + bytes(20))
write('wide_rows.psd', header(1000000000, 1) + sections() + struct.pack('>H', 1) + struct.pack('>3H', 2, 2, 2) + b'\x81\x00' * 3)
write('section_beyond.psd', header(3, 2) + struct.pack('>I', 0x7FFFFFFF) + bytes(40))
write('many_channels.psd', header(30000, 30000, channels=56) + sections() + struct.pack('>H', 0))
