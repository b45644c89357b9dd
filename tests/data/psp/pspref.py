#!/usr/bin/python3
"""Reference decoder for Paint Shop Pro files (major version 3 and later): writes the first
raster layer as an 8-bit RGB PAM on stdout.

Written from the block layout of the published PSP file format description: a 36-byte
header, then blocks "~BK\\0", a 16-bit block id, (version 3: a 32-bit initial chunk length)
and the 32-bit length of the block's body; from version 4 on every chunk inside a block
starts with its 32-bit size. All numbers are little-endian.

- General image attributes (block 0): width, height, compression (0 none, 1 RLE, 2 LZ77),
  bit depth (1, 4, 8 or 24) and the greyscale flag.
- Colour palette (block 2): entry count and entries blue, green, red, reserved.
- Layer bank (block 3): the first layer block (4) of type raster (version 4 and later:
  1, or 0 for undefined; version 3: 0) is the picture. Its layer information holds the
  layer's rectangle on the canvas and the rectangle of it that is saved; its channel blocks
  (5) each hold a bitmap type (0 the image, 1 its transparency mask) and a channel type
  (0 composite, 1 red, 2 green, 3 blue). Sub-blocks that a later version puts between the
  layer information chunk and the bitmap information chunk are skipped by their length.
- Channel data: the saved rectangle's rows, top row first, one byte per pixel at 8 and 24
  bits (one channel per colour), MSB-first packed rows of (width * depth + 7) / 8 bytes at 1
  and 4 bits; RLE runs are a count byte above 128 followed by one byte repeated count - 128
  times, or a count byte up to 128 followed by that many bytes; LZ77 data is one zlib stream.
- 24-bit layers give their red, green and blue channels; 1-, 4- and 8-bit layers their
  image composite channel, through the palette when the file has one (else as grey levels).
  Canvas pixels outside the saved rectangle are black.

Exit status 1 for files it does not take (JPEG channels, no raster layer, missing
channels) or that are cut short."""
import struct
import sys
import zlib


def fail(why):
    sys.stderr.write('pspref: %s\n' % why)
    sys.exit(1)


data = open(sys.argv[1], 'rb').read()
if len(data) < 36 or not data.startswith(b'Paint Shop Pro Image File'):
    fail('not a PSP file')
major = struct.unpack_from('<H', data, 32)[0]
if major < 3:
    fail('major version %d' % major)


def unpack(fmt, pos):
    if pos < 0 or pos + struct.calcsize(fmt) > len(data):
        fail('cut short')
    return struct.unpack_from(fmt, data, pos)


def block_header(pos):
    """(id, body position, body end) of the block at pos, or None when none starts there."""
    if data[pos:pos + 4] != b'~BK\0':
        return None
    block_id = unpack('<H', pos + 4)[0]
    if major == 3:
        length = unpack('<I', pos + 10)[0]
        body = pos + 14
    else:
        length = unpack('<I', pos + 6)[0]
        body = pos + 10
    if body + length > len(data):
        fail('block %d cut short' % block_id)
    return block_id, body, body + length


def blocks(pos, end):
    while pos + 10 <= end:
        header = block_header(pos)
        if header is None:
            return
        yield header
        pos = header[2]


def rle(packed, size):
    out = bytearray()
    i = 0
    while i < len(packed) and len(out) < size:
        n = packed[i]
        i += 1
        if n > 128:
            if i >= len(packed):
                break
            out += bytes([packed[i]]) * (n - 128)
            i += 1
        else:
            out += packed[i:i + n]
            i += n
    return bytes(out)


width = height = compression = depth = grey = None
palette = None
layer = None
for block_id, body, end in blocks(36, len(data)):
    chunk = body + (4 if major >= 4 else 0)
    if block_id == 0:
        width, height = unpack('<ii', chunk)
        compression, depth = unpack('<HH', chunk + 17)
        grey = unpack('<B', chunk + 27)[0]
    elif block_id == 2:
        count = unpack('<I', chunk)[0]
        if count > 256:
            fail('palette of %d entries' % count)
        entries = data[chunk + 4:chunk + 4 + 4 * count]
        if len(entries) < 4 * count:
            fail('palette cut short')
        palette = [(entries[4 * i + 2], entries[4 * i + 1], entries[4 * i]) for i in range(count)]
    elif block_id == 3 and layer is None:
        for sub_id, lbody, lend in blocks(body, end):
            if sub_id != 4:
                break
            if major >= 4:
                info_size, name_length = unpack('<IH', lbody)
                info = lbody + 6 + name_length
                after = lbody + info_size
            else:
                info = lbody + 256
                after = info + 115
            layer_type = unpack('<B', info)[0]
            if layer_type not in ((0, 1) if major >= 4 else (0,)):
                continue
            rect = unpack('<4i', info + 1)
            saved = unpack('<4i', info + 17)
            # Sub-blocks of later versions before the bitmap information chunk.
            while data[after:after + 4] == b'~BK\0':
                after = block_header(after)[2]
            if major >= 4:
                bitmap_info_size = unpack('<I', after)[0]
                channel_count = unpack('<H', after + 6)[0]
                pos = after + bitmap_info_size
            else:
                channel_count = unpack('<H', after + 2)[0]
                pos = after + 4
            channels = {}
            for _ in range(channel_count):
                header = block_header(pos)
                if header is None or header[0] != 5:
                    fail('channel block expected')
                _, cbody, cend = header
                cinfo = cbody + (4 if major >= 4 else 0)
                packed_length, unpacked_length, bitmap_type, channel_type = unpack('<IIHH', cinfo)
                start = cbody + unpack('<I', cbody)[0] if major >= 4 else cinfo + 12
                packed = data[start:start + packed_length]
                if len(packed) < packed_length:
                    fail('channel cut short')
                channels[(bitmap_type, channel_type)] = packed
                pos = cend
            layer = (rect, saved, channels)
            break

if width is None or width < 1 or height < 1:
    fail('no image attributes')
if layer is None:
    fail('no raster layer')
if compression not in (0, 1, 2):
    fail('compression %d' % compression)
if depth not in (1, 4, 8, 24):
    fail('bit depth %d' % depth)

rect, saved, channels = layer
left, top = rect[0] + saved[0], rect[1] + saved[1]
saved_width, saved_height = max(saved[2] - saved[0], 0), max(saved[3] - saved[1], 0)
sample_bits = 8 if depth == 24 else depth
row_bytes = (saved_width * sample_bits + 7) // 8
size = row_bytes * saved_height


def channel(key):
    if key not in channels:
        fail('channel %s missing' % (key,))
    packed = channels[key]
    if compression == 0:
        plain = packed
    elif compression == 1:
        plain = rle(packed, size)
    else:
        try:
            plain = zlib.decompress(packed) if packed else b''
        except zlib.error:
            fail('damaged LZ77 data')
    if len(plain) < size:
        if size and packed:
            fail('channel of %d bytes, %d needed' % (len(plain), size))
        plain = bytes(size)  # an empty saved rectangle, or a layer without data
    return plain


if depth == 24:
    planes = [channel((0, t)) for t in (1, 2, 3)]
else:
    planes = [channel((0, 0))]
    if palette is None:
        levels = 1 << depth
        palette = [(v * 255 // (levels - 1),) * 3 for v in range(levels)]


def colour(x, y):
    if depth == 24:
        i = y * row_bytes + x
        return bytes(p[i] for p in planes)
    byte = planes[0][y * row_bytes + x * depth // 8]
    index = (byte >> (8 - depth - (x * depth) % 8)) & ((1 << depth) - 1)
    return bytes(palette[index]) if index < len(palette) else b'\0\0\0'


out = bytearray(width * height * 3)
for y in range(saved_height):
    cy = top + y
    if not 0 <= cy < height:
        continue
    for x in range(saved_width):
        cx = left + x
        if 0 <= cx < width:
            o = 3 * (cy * width + cx)
            out[o:o + 3] = colour(x, y)
sys.stdout.buffer.write(b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n' % (width, height) + bytes(out))
