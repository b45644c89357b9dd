"""PCX variants made from the tool-written fixtures by changing header fields or the data
(called by make_fixtures.sh; Debian's /usr/bin/python3). variants/ holds the files no
reference decoder reads as this reader does (version 3, palette information 2, manufacturer
205, no end palette): their tests compare them with the files they were made from."""
import struct


def read(name):
    with open(name, 'rb') as f:
        return bytearray(f.read())


def write(name, data):
    with open(name, 'wb') as f:
        f.write(bytes(data))


def unpack(data, size):
    """The run-length coded bytes after the header, decoded to size bytes."""
    out, i = bytearray(), 128
    while len(out) < size:
        b = data[i]
        i += 1
        if b >= 0xC0:
            out += bytes([data[i]]) * (b & 0x3F)
            i += 1
        else:
            out.append(b)
    return bytes(out[:size])


def image_size(h):
    xmin, ymin, xmax, ymax = struct.unpack('<4H', h[4:12])
    return (ymax - ymin + 1) * h[65] * struct.unpack('<H', h[66:68])[0]


four = read('pbm_4planes.pcx')
# Version 3: no palette information, the default 16 colours.
v3 = bytearray(four)
v3[1] = 3
write('variants/hand_v3_4planes.pcx', v3)
# Palette information 2: grey levels.
grey = bytearray(read('pbm_packed4.pcx'))
grey[68:70] = struct.pack('<H', 2)
write('variants/hand_greyinfo_packed4.pcx', grey)
# A screen capture (manufacturer 205).
scr = bytearray(read('pbm_packed2.pcx'))
scr[0] = 205
write('variants/hand_scr_packed2.pcx', scr)
# Uncompressed data.
pal = read('pbm_8bit.pcx')
raw = bytearray(pal[:128])
raw[2] = 0
write('hand_raw_8bit.pcx', raw + unpack(pal, image_size(pal)) + pal[-769:])
rgb = read('im_rgb.pcx')
raw = bytearray(rgb[:128])
raw[2] = 0
write('hand_raw_24bit.pcx', raw + unpack(rgb, image_size(rgb)))
# A 256-colour file without its end palette but with palette information 2: grey levels.
nopal = bytearray(pal[:-769])
nopal[68:70] = struct.pack('<H', 2)
write('variants/hand_8bit_greyinfo.pcx', nopal)

# Refused: manufacturer 12 (the signature takes it, the reader does not), rows shorter than
# the width, three 1-bit planes.
m12 = bytearray(pal)
m12[0] = 12
write('refused/hand_manufacturer12.pcx', m12)
short = bytearray(pal)
short[66:68] = struct.pack('<H', 20)
write('refused/hand_short_rows.pcx', short)
planes3 = bytearray(four)
planes3[65] = 3
write('refused/hand_3planes.pcx', planes3)

# Hostile: sizes far beyond what the files hold.
def header(bits, planes, w, h, bpl, encoding=1):
    b = bytearray(128)
    b[0], b[1], b[2], b[3] = 10, 5, encoding, bits
    b[8:12] = struct.pack('<HH', w - 1, h - 1)
    b[65] = planes
    b[66:68] = struct.pack('<H', bpl)
    return b


write('hostile/huge_rle.pcx', header(8, 3, 65535, 65535, 65535) + bytes([0xFF, 0]) * 100)
write('hostile/huge_raw.pcx', header(8, 1, 65535, 65535, 65535, 0) + bytes(300))
write('hostile/huge_8bit_palette.pcx', header(8, 1, 60000, 60000, 60000) + bytes([0xFF, 7]) * 50 + b'\x0c' + bytes(768))
