"""A small classic TIFF writer for fixtures the usual tools cannot make: entries given as
(tag, type, values) or (tag, type, count, raw bytes), strips as bytes, either byte order."""
import struct

BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED, SSHORT, SLONG, SRATIONAL, FLOAT, DOUBLE = range(1, 13)
SIZES = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8, SBYTE: 1, UNDEFINED: 1, SSHORT: 2,
         SLONG: 4, SRATIONAL: 8, FLOAT: 4, DOUBLE: 8}
CODES = {BYTE: 'B', ASCII: 'B', SHORT: 'H', LONG: 'I', SBYTE: 'b', UNDEFINED: 'B', SSHORT: 'h',
         SLONG: 'i', FLOAT: 'f', DOUBLE: 'd'}


def pack_values(order, typ, values):
    if typ in (RATIONAL, SRATIONAL):
        code = 'I' if typ == RATIONAL else 'i'
        out = b''
        for num, den in values:
            out += struct.pack(order + code + code, num, den)
        return out
    return struct.pack(order + CODES[typ] * len(values), *values)


def tiff(entries, strips, big_endian=False, strip_tags=True, header=None, first_ifd=None):
    """entries: list of (tag, type, values) or (tag, type, count, raw); strips: list of bytes.
    StripOffsets and StripByteCounts are added (LONG) unless strip_tags is False. Data first,
    directory after."""
    order = '>' if big_endian else '<'
    body = bytearray(b'MM\0\x2a' if big_endian else b'II\x2a\0')
    body += b'\0\0\0\0'
    offsets, counts = [], []
    for s in strips:
        offsets.append(len(body))
        counts.append(len(s))
        body += s
        if len(body) % 2:
            body += b'\0'
    entries = list(entries)
    if strip_tags and strips:
        entries.append((273, LONG, offsets))
        entries.append((279, LONG, counts))
    prepared = []
    for e in entries:
        if len(e) == 4:
            tag, typ, count, raw = e
        else:
            tag, typ, values = e
            raw = pack_values(order, typ, values)
            count = len(values)
        prepared.append((tag, typ, count, raw))
    prepared.sort(key=lambda e: e[0])
    # Values longer than 4 bytes go before the directory.
    fields = []
    for tag, typ, count, raw in prepared:
        if len(raw) > 4:
            if len(body) % 2:
                body += b'\0'
            fields.append((tag, typ, count, struct.pack(order + 'I', len(body))))
            body += raw
        else:
            fields.append((tag, typ, count, raw.ljust(4, b'\0')))
    if len(body) % 2:
        body += b'\0'
    ifd = len(body) if first_ifd is None else first_ifd
    body[4:8] = struct.pack(order + 'I', ifd)
    body += struct.pack(order + 'H', len(fields))
    for tag, typ, count, raw in fields:
        body += struct.pack(order + 'HHI', tag, typ, count) + raw
    body += struct.pack(order + 'I', 0)
    return bytes(body)


def eps(tiff_bytes, postscript=b'%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 8\nshowpage\n%%EOF\n',
        tiff_first=True, gap=0):
    """A DOS EPS binary file with the TIFF preview after the header (or after the PostScript)."""
    head = 30 + gap
    if tiff_first:
        tiff_start, ps_start = head, head + len(tiff_bytes)
        data = tiff_bytes + postscript
    else:
        ps_start, tiff_start = head, head + len(postscript)
        data = postscript + tiff_bytes
    header = struct.pack('<IiiiiiiH', 0xC6D3D0C5, ps_start, len(postscript), 0, 0, tiff_start, len(tiff_bytes), 0xFFFF)
    return header + b'\0' * gap + data
