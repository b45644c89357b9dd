"""Dr. Halo CUT images and their .pal palette files, made from the layout of the format (no
tool on Debian writes them; ImageMagick reads them, with the palette beside them).
Run with python3: python3 make_fixtures.py

CUT: width, height, a reserved word (little-endian), then per row a word with the row's
packed length (its packets and the closing zero), the packets (a byte with bit 7 set: the
next byte repeated (byte and $7F) times; else that many bytes copied) and a zero byte.
PAL: 512-byte blocks; a 40-byte header ("AH", version, size, file type, sub-type, board,
graphics mode, highest index, maximum red, green, blue, an 8-character identifier, filler),
then entries of three words (red, green, blue) that never span two blocks.

own/ holds files whose expectations the tests state themselves (no palette file, a palette
with more than 256 entries or words above 255, a palette file cut short); hostile/ files
that claim huge images."""
import os
import struct


def packets(row):
    """Runs of three or more equal bytes as run packets, the rest as copies (at most 127 a packet)."""
    out, i = bytearray(), 0
    while i < len(row):
        run = 1
        while i + run < len(row) and run < 127 and row[i + run] == row[i]:
            run += 1
        if run >= 3:
            out += bytes([0x80 | run, row[i]])
            i += run
            continue
        j = i
        while j < len(row) and j - i < 127 and not (j + 2 < len(row) and row[j] == row[j + 1] == row[j + 2]):
            j += 1
        out += bytes([j - i]) + bytes(row[i:j])
        i = j
    return bytes(out)


def cut(width, height, pixel):
    data = bytearray(struct.pack('<HHH', width, height, 0))
    for y in range(height):
        body = packets([pixel(x, y) for x in range(width)]) + b'\0'
        data += struct.pack('<H', len(body)) + body
    return bytes(data)


def pal(colours, highest=None, words=None):
    """colours: (r, g, b) tuples; highest: the header's highest index (default: the last)."""
    highest = len(colours) - 1 if highest is None else highest
    header = b'AH' + struct.pack('<HHBBHHHHHH', 0x0100, 0, 10, 3, 0, 0, highest, 255, 255, 255) + b'PALETTE ' + bytes(12)
    assert len(header) == 40
    blocks, block = [], bytearray(header)
    for k, c in enumerate(colours):
        if len(block) > 512 - 6:
            blocks.append(bytes(block) + bytes(512 - len(block)))
            block = bytearray()
        block += struct.pack('<HHH', *(words(c) if words else c))
    blocks.append(bytes(block) + bytes(512 - len(block)))
    return b''.join(blocks)


def write(name, data):
    with open(name, 'wb') as f:
        f.write(data)


def colour(i):
    return ((i * 37) % 256, (i * 91 + 40) % 256, (255 - i * 13) % 256)


def index(x, y):
    # A band of one index (runs), the rest changing every pixel (copies).
    return 200 if 4 <= y <= 6 else (x * 7 + y * 13) % 256


# 256 colours over three blocks (78, 85 and 85 entries, the rest in the third).
write('picture.cut', cut(37, 23, index))
write('picture.pal', pal([colour(i) for i in range(256)]))
# 16 colours; a row wider than one packet.
write('small16.cut', cut(300, 5, lambda x, y: (x // 5 + y) % 16))
write('small16.pal', pal([colour(i * 16) for i in range(16)]))

# own/: no palette file (grey levels); more than 256 entries (the first 256 count); words
# above 255 (their low bytes count); a palette file shorter than its entries need.
os.makedirs('own', exist_ok=True)
write('own/nopalette.cut', cut(9, 4, lambda x, y: x * 20 + y))
write('own/big.cut', cut(9, 4, lambda x, y: x * 28 + y))
write('own/big.pal', pal([colour(i) for i in range(300)]))
write('own/words.cut', cut(9, 4, lambda x, y: x + y))
write('own/words.pal', pal([colour(i) for i in range(16)], words=lambda c: tuple(v + 0x1200 for v in c)))
write('own/short.cut', cut(9, 4, lambda x, y: x))
write('own/short.pal', pal([colour(i) for i in range(200)])[:700])

# hostile/: a huge size from a few bytes of rows.
os.makedirs('hostile', exist_ok=True)
write('hostile/huge.cut', struct.pack('<HHH', 65535, 65535, 0) + (struct.pack('<H', 3) + bytes([0xFF, 1, 0])) * 60)
write('hostile/rows_short.cut', struct.pack('<HHH', 100, 60000, 0) + (struct.pack('<H', 5) + bytes([0xE4, 1, 0])) * 100)
