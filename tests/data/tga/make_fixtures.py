"""Targa files that no tool on Debian writes, made from the layout of the format
(called by make_fixtures.sh; Debian's /usr/bin/python3)."""
import struct

W, H = 9, 5


def colour(x, y):
    return ((x * 29 + y * 7) % 256, (x * 3 + y * 50) % 256, (255 - x * 20 - y * 9) % 256)


def header(image_type, width, height, bits, descriptor=0, map_type=0, map_first=0, map_length=0,
           map_bits=0, ident=b''):
    return struct.pack('<BBBHHBHHHHBB', len(ident), map_type, image_type, map_first, map_length, map_bits,
                       0, 0, width, height, bits, descriptor) + ident


def rle(pixels, size):
    """Packets over the whole image (not per row): runs of equal pixels, else raw packets."""
    out, i, n = bytearray(), 0, len(pixels) // size
    px = [pixels[k * size:(k + 1) * size] for k in range(n)]
    while i < n:
        run = 1
        while i + run < n and run < 128 and px[i + run] == px[i]:
            run += 1
        if run > 1:
            out += bytes([0x80 | (run - 1)]) + px[i]
            i += run
            continue
        raw = 1
        while i + raw < n and raw < 128 and px[i + raw] != px[i + raw - 1]:
            raw += 1
        out += bytes([raw - 1]) + b''.join(px[i:i + raw])
        i += raw
    return bytes(out)


def rows(width, height, pixel, bottom_up=True, right_to_left=False):
    """The pixels of the picture in file order; pixel(x, y) gives the bytes of (x, y)."""
    out = bytearray()
    for r in range(height):
        y = height - 1 - r if bottom_up else r
        xs = range(width - 1, -1, -1) if right_to_left else range(width)
        for x in xs:
            out += pixel(x, y)
    return bytes(out)


def word555(c):
    r, g, b = c
    return struct.pack('<H', (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))


def banded(x, y):
    # Rows 1 and 2 hold one colour, so runs cross from one row into the next.
    return (40, 90, 140) if y in (1, 2) or (y == 3 and x < 4) else colour(x, y)


def bgr(c):
    return bytes([c[2], c[1], c[0]])


def write(name, data):
    with open(name, 'wb') as f:
        f.write(data)


# 15- and 16-bit true colour.
write('hand_rgb15_raw.tga', header(2, W, H, 15) + rows(W, H, lambda x, y: word555(colour(x, y))))
write('hand_rgb16_rle_top.tga', header(10, W, H, 16, 0x20) +
      rle(rows(W, H, lambda x, y: word555(banded(x, y)), bottom_up=False), 2))
# 24 bits: packets across rows; rows right to left.
write('hand_rgb24_rle_cross.tga', header(10, W, H, 24) + rle(rows(W, H, lambda x, y: bgr(banded(x, y))), 3))
write('hand_rgb24_right_to_left.tga', header(2, W, H, 24, 0x30) +
      rows(W, H, lambda x, y: bgr(colour(x, y)), bottom_up=False, right_to_left=True))
write('hand_rgb32_rle_right_to_left.tga', header(10, W, H, 32, 0x18) +
      rle(rows(W, H, lambda x, y: bgr(banded(x, y)) + bytes([255]), right_to_left=True), 4))

# Colour maps: 32-bit entries; 16-bit entries with packets across rows; a map that starts at
# entry 200; a map of 300 16-bit entries.
def index(x, y):
    return (x + y * W) % 20


def entry(i):
    return ((i * 13) % 256, (i * 71) % 256, (i * 37 + 5) % 256)


map32 = b''.join(bgr(entry(i)) + bytes([255]) for i in range(20))
write('hand_map32.tga', header(1, W, H, 8, 0, 1, 0, 20, 32) + map32 + rows(W, H, lambda x, y: bytes([index(x, y)])))
map16 = b''.join(word555(entry(i)) for i in range(20))
write('hand_map16_rle.tga', header(9, W, H, 8, 0x20, 1, 0, 20, 16) + map16 +
      rle(rows(W, H, lambda x, y: bytes([0 if y in (1, 2) else index(x, y)]), bottom_up=False), 1))
map24 = b''.join(bgr(entry(i)) for i in range(40))
write('hand_map_first200.tga', header(1, W, H, 8, 0, 1, 200, 40, 24, b'ID') + map24 +
      rows(W, H, lambda x, y: bytes([200 + (x + y * W) % 40])))
map300 = b''.join(word555(entry(i)) for i in range(300))
write('hand_map300.tga', header(1, W, H, 8, 0, 1, 0, 300, 15) + map300 +
      rows(W, H, lambda x, y: bytes([(x * 31 + y * 17) % 256])))

# Greyscale files that carry a colour map they do not use; grey with alpha across rows.
grey = lambda x, y: bytes([(x * 25 + y * 40) % 256])
write('hand_grey_with_map.tga', header(3, W, H, 8, 0, 1, 0, 10, 24) + map24[:30] + rows(W, H, grey))
write('hand_grey_rle_with_map.tga', header(11, W, H, 8, 0x20, 1, 0, 10, 24) + map24[:30] +
      rle(rows(W, H, lambda x, y: bytes([99]) if y in (1, 2) else grey(x, y), bottom_up=False), 1))
# Pillow reads grey and alpha only from packets within rows.
write('hand_grey_alpha_rle.tga', header(11, W, H, 16, 0x08) + b''.join(
      rle(rows(W, 1, lambda x, _: (bytes([77, 255]) if y in (1, 2) else grey(x, y) + bytes([200]))), 2)
      for y in range(H - 1, -1, -1)))

# Hostile: sizes far beyond what the files hold.
write('hostile/huge_rle.tga', header(10, 65535, 65535, 24) + bytes([0xFF, 1, 2, 3]) * 12)
write('hostile/huge_raw.tga', header(2, 65535, 65535, 32) + bytes(100))
write('hostile/huge_map.tga', header(1, 4, 4, 8, 0, 1, 0, 65535, 32) + bytes(200))
write('hostile/huge_id_map.tga', header(9, 65535, 65535, 8, 0, 1, 0, 256, 24, b'X' * 255) + bytes(768) +
      bytes([0xFF, 0]) * 40)
