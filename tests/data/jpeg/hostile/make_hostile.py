#!/usr/bin/env python3
"""Remakes the hostile JPEG files of this folder (run from anywhere, python3 only).

Each file is a few hundred bytes to a few KB and claims far more work than its
bytes can hold:
  progressive_header.jpg   a progressive 25800 x 25800 4:2:0 frame with a few
                           bytes of scan data (about 2 GB of bitmap and 3 GB of
                           sample and coefficient stores before the fix)
  baseline_header.jpg      the same frame, baseline
  too_many_scans.jpg       an 8 x 8 progressive frame with 501 AC scans
  scans_under_4k.jpg       as many AC refinement scans as fit under 4 KB, each
                           visiting all 16384 blocks of a 1024 x 1024 grey frame
                           (no end of image)
and one honest file at the bound:
  one_bit_per_block.jpg    a 1024 x 16 grey progressive frame whose only scan
                           codes each block in exactly one bit

With --scans N DIR it also writes DIR/scans_N.jpg, a 4096 x 4096 grey frame
with N refinement scans (the measurement case of thousands of scans; too big
to keep here).
"""
import os
import struct
import sys


def segment(code, payload):
    return bytes([0xFF, code]) + struct.pack(">H", len(payload) + 2) + payload


SOI = b"\xff\xd8"
EOI = b"\xff\xd9"
APP0 = segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
DQT = segment(0xDB, bytes([0x00]) + bytes([1] * 64))


def sof(code, width, height, components):
    payload = struct.pack(">BHHB", 8, height, width, len(components))
    for ident, sampling in components:
        payload += bytes([ident, sampling, 0])
    return segment(code, payload)


def dht(table_class, index, symbol):
    # One code of length 1 ("0") for the single symbol.
    counts = [1] + [0] * 15
    return segment(0xC4, bytes([table_class << 4 | index] + counts + [symbol]))


def sos(ids, ss, se, ah, al):
    payload = bytes([len(ids)])
    for ident in ids:
        payload += bytes([ident, 0x00])
    return segment(0xDA, payload + bytes([ss, se, ah << 4 | al]))


def bits_to_bytes(bits):
    """Entropy-coded bytes of a bit string: padded with 1-bits, 0xFF stuffed."""
    bits += "1" * (-len(bits) % 8)
    out = bytearray()
    for i in range(0, len(bits), 8):
        b = int(bits[i:i + 8], 2)
        out.append(b)
        if b == 0xFF:
            out.append(0)
    return bytes(out)


def huge_header(code):
    # A 4:2:0 frame whose bitmap stays just under the stores' 2 GB.
    frame = sof(code, 25800, 25800, [(1, 0x22), (2, 0x11), (3, 0x11)])
    tables = dht(0, 0, 0x00) + dht(1, 0, 0x00)
    scan = sos([1, 2, 3], 0, 0 if code == 0xC2 else 63, 0, 0)
    body = SOI + APP0 + DQT + frame + tables + scan
    data = bits_to_bytes("0" * 8 * (251 - len(body) - len(EOI)))
    return body + data + EOI


def too_many_scans(count=501):
    out = SOI + APP0 + DQT + sof(0xC2, 8, 8, [(1, 0x11)]) + dht(0, 0, 0x00) + dht(1, 0, 0x00)
    out += sos([1], 0, 0, 0, 0) + bits_to_bytes("0")
    for _ in range(count - 1):
        out += sos([1], 1, 63, 0, 0) + bits_to_bytes("0")  # end of band
    return out + EOI


def refinement_scans(side, scans, limit=None, end=True):
    """A grey side x side frame: one DC scan of one bit per block, then AC
    refinement scans of end-of-band runs of 2^14 blocks over every block."""
    blocks = (side // 8) ** 2
    assert blocks % 2 ** 14 == 0
    out = SOI + DQT + sof(0xC2, side, side, [(1, 0x11)]) + dht(0, 0, 0x00) + dht(1, 0, 0xE0)
    out += sos([1], 0, 0, 0, 1) + bits_to_bytes("0" * blocks)
    runs = ("0" + "0" * 14) * (blocks // 2 ** 14)
    scan = sos([1], 1, 63, 1, 0) + bits_to_bytes(runs)
    n = 0
    while n < scans and (limit is None or len(out) + len(scan) + (2 if end else 0) <= limit):
        out += scan
        n += 1
    return out + (EOI if end else b""), n


def one_bit_per_block():
    blocks = (1024 // 8) * (16 // 8)
    out = SOI + DQT + sof(0xC2, 1024, 16, [(1, 0x11)]) + dht(0, 0, 0x00)
    return out + sos([1], 0, 0, 0, 0) + bits_to_bytes("0" * blocks) + EOI


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    files = {
        "progressive_header.jpg": huge_header(0xC2),
        "baseline_header.jpg": huge_header(0xC0),
        "too_many_scans.jpg": too_many_scans(),
        "scans_under_4k.jpg": refinement_scans(1024, 10 ** 6, limit=4095, end=False)[0],
        "one_bit_per_block.jpg": one_bit_per_block(),
    }
    for name, data in files.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)
    if len(sys.argv) == 4 and sys.argv[1] == "--scans":
        n = int(sys.argv[2])
        data, _ = refinement_scans(4096, n)
        with open(os.path.join(sys.argv[3], "scans_%d.jpg" % n), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
