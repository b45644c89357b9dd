"""Pieces of GIF files for the fixture scripts of the GIF decoder and the extended GIF
reader: LZW codes packed into bytes, data sub-blocks, a header with its global table."""
import struct


def pack_codes(codes):
    """(code, width) pairs packed least significant bit first."""
    out, acc, n = bytearray(), 0, 0
    for code, width in codes:
        acc |= code << n
        n += width
        while n >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            n -= 8
    if n:
        out.append(acc & 0xFF)
    return bytes(out)


def sub_blocks(data, terminator=True):
    """Data cut into sub-blocks of up to 255 bytes, with the empty block that ends them."""
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out + (b"\x00" if terminator else b""))


def header(screen_w, screen_h, table_bits):
    """GIF89a header, screen descriptor and a global table of 2^table_bits entries."""
    entries = 1 << table_bits
    flags = 0x80 | (table_bits - 1)
    table = bytes(v for i in range(entries) for v in (i * 255 // (entries - 1), 0, 255 - i * 255 // (entries - 1)))
    return b"GIF89a" + struct.pack("<HHBBB", screen_w, screen_h, flags, 0, 0) + table
