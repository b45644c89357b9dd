"""Writes Wavefront RLA files: the 740-byte big-endian header, the scan-line offset table and
per scan line one run-length record per channel (a signed count byte: n >= 0 repeats the next
byte n + 1 times, n < 0 copies the next -n bytes). Shared by make_fixtures.py and
make_hostile.py."""
import struct


def header(left, right, bottom, top, channels=3, mattes=0, bits=8, gamma=b'', chantype=b'rgb',
           revision=0xFFFE, matte_bits=None):
    h = bytearray(740)
    struct.pack_into('>4h', h, 0, left, right, bottom, top)        # window
    struct.pack_into('>4h', h, 8, left, right, bottom, top)        # active window
    struct.pack_into('>hhhhhH', h, 16, 0, 0, channels, mattes, 0, revision)
    h[28:28 + len(gamma)] = gamma
    h[580:580 + len(chantype)] = chantype
    struct.pack_into('>hhhhh', h, 658, bits, 0, bits if matte_bits is None else matte_bits, 0, 0)
    return h


def encode(row):
    """Run-length codes one channel row: runs of three or more equal bytes repeat, the rest is copied."""
    out = bytearray()
    i, n = 0, len(row)
    while i < n:
        run = 1
        while i + run < n and run < 128 and row[i + run] == row[i]:
            run += 1
        if run >= 3:
            out += bytes((run - 1, row[i]))
            i += run
            continue
        j = i
        while j < n and j - i < 128:
            if j + 2 < n and row[j] == row[j + 1] == row[j + 2]:
                break
            j += 1
        out += struct.pack('b', -(j - i)) + bytes(row[i:j])
        i = j
    return bytes(out)


def image(hdr, rows_in_storage_order):
    """rows_in_storage_order: per scan line, a list of channel byte rows (already in file order)."""
    data = bytearray(hdr)
    table_at = len(data)
    data += bytes(4 * len(rows_in_storage_order))
    for y, channels in enumerate(rows_in_storage_order):
        struct.pack_into('>I', data, table_at + 4 * y, len(data))
        for channel in channels:
            record = encode(channel)
            data += struct.pack('>H', len(record)) + record
    return bytes(data)
