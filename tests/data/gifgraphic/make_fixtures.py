#!/usr/bin/python3
"""Remakes the fixtures of the extended GIF reader's tests with Pillow and ImageMagick,
plus a few variants made by rewriting their blocks: the first image with a local colour
table only, a local table over a different global one, and extensions (an unknown one
whose data hold ',' and ';' bytes) before the image. The tests compare our decoding of
each file with giflib's, so no reference dumps are kept.

Run with Debian's Python (Pillow): /usr/bin/python3 make_fixtures.py
"""
import os
import random
import struct
import subprocess

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
IM = "/usr/bin/convert"


def path(name):
    return os.path.join(HERE, name)


def noise(w, h, colors, seed):
    """A palette image of w x h with random indices below colors and a random palette."""
    rnd = random.Random(seed)
    im = Image.new("P", (w, h))
    im.putpalette([rnd.randrange(256) for _ in range(3 * colors)])
    im.putdata([rnd.randrange(colors) for _ in range(w * h)])
    return im


def blocks(data):
    """Splits a GIF after its header and screen: (header+screen, global table, rest)."""
    flags = data[10]
    table = 3 * (2 << (flags & 7)) if flags & 0x80 else 0
    return data[:13], data[13:13 + table], data[13 + table:]


def first_image(rest):
    """Offset of the first image separator in the block stream after the global table."""
    i = 0
    while True:
        b = rest[i]
        if b == 0x2C:
            return i
        if b == 0x21:
            i += 2
            while rest[i]:
                i += 1 + rest[i]
            i += 1
        else:
            raise ValueError("unexpected block %02x" % b)


def to_local(src, dst, global_table=None):
    """The first image takes the global table as its local one; the screen keeps
    global_table (a different table) or none."""
    data = open(path(src), "rb").read()
    head, table, rest = blocks(data)
    flags = head[10]
    at = first_image(rest)
    desc = bytearray(rest[at:at + 10])
    desc[9] = (desc[9] & 0x40) | 0x80 | (flags & 7)
    screen = bytearray(head)
    screen[10] = (flags & 0x70) | ((0x80 | (flags & 7)) if global_table else 0)
    out = bytes(screen) + (global_table or b"") + rest[:at] + bytes(desc) + table + rest[at + 10:]
    open(path(dst), "wb").write(out)


def with_extensions(src, dst):
    """Before the first image: an unknown extension (label 0x99) whose sub-blocks hold
    ',' and ';', a plain-text extension, a comment with empty and full sub-blocks and an
    application extension."""
    data = open(path(src), "rb").read()
    head, table, rest = blocks(data)
    at = first_image(rest)
    unknown = b"\x21\x99\x05,;,;,\x03;;,\x00"
    plain = b"\x21\x01\x0c" + struct.pack("<HHHHBBBB", 0, 0, 8, 8, 8, 8, 1, 0) + b"\x04text\x00"
    comment = b"\x21\xfe\x01," + b"\xff" + bytes([0x2C]) * 255 + b"\x00"
    app = b"\x21\xff\x0bXMP DataXMP\x04;;;;\x00"
    out = head + table + rest[:at] + unknown + plain + comment + app + rest[at:]
    open(path(dst), "wb").write(out)


def main():
    # ImageMagick: colour tables of 2 to 256 entries give minimum code sizes 2 to 8.
    for bits in range(1, 9):
        noise(37, 23, 1 << bits, bits).convert("RGB").save(path("noise.png"))
        subprocess.check_call([IM, path("noise.png"), "-colors", str(1 << bits), "+dither", path("im_bits%d.gif" % bits)])
    os.remove(path("noise.png"))
    # Pillow (minimum code size 8 whatever its table): tables of 2, 16 and 256 entries,
    # not interlaced, and interlaced (Pillow's default for 16 rows or more).
    for bits in (1, 4, 8):
        noise(37, 23, 1 << bits, bits).save(path("pil_bits%d.gif" % bits), interlace=False, optimize=False)
    for bits in (1, 3, 8):
        noise(29, 41, 1 << bits, 10 + bits).save(path("pil_bits%d_interlaced.gif" % bits), optimize=False)
    # A 1-bit image of Pillow's own mode.
    bw = Image.new("1", (45, 17))
    bw.putdata([(x * y + x) % 3 == 0 for y in range(17) for x in range(45)])
    bw.save(path("pil_mode1.gif"), interlace=False)
    # Graphic control (transparency, delay), loop and comment before the first image of
    # an animation whose second frame has a palette of its own.
    a, b = noise(31, 19, 16, 21), noise(31, 19, 16, 22)
    a.save(path("pil_anim_extensions.gif"), save_all=True, append_images=[b], duration=[40, 80], loop=0,
           transparency=3, comment=b"first, second; third", optimize=False, interlace=False)

    # The first image with a local table, with and without a (different) global one.
    to_local("im_bits4.gif", "im_local_only.gif")
    to_local("im_bits5.gif", "im_local_over_global.gif", bytes(range(255, 255 - 3 * 32, -1)))
    to_local("pil_bits8_interlaced.gif", "pil_local_interlaced.gif")
    with_extensions("im_bits6.gif", "im_extensions.gif")

    # ImageMagick: interlaced images of 10 rows (all four passes, a short last group) and
    # of a photograph, a GIF87a file, an animation with local tables in later frames.
    subprocess.check_call([IM, "-seed", "5", "-size", "7x10", "plasma:fractal", "-colors", "32",
                           "-interlace", "GIF", path("im_interlaced_10rows.gif")])
    subprocess.check_call([IM, "rose:", "-colors", "200", "-interlace", "GIF", path("im_rose_interlaced.gif")])
    subprocess.check_call([IM, "rose:", "-colors", "7", "GIF87:" + path("im_rose87a.gif")])
    subprocess.check_call([IM, "-size", "23x17", "gradient:red-blue", "-colors", "12", "(", "-size", "23x17",
                           "gradient:green-yellow", "-colors", "40", ")", "+map", "-set", "delay", "10",
                           path("im_anim_local.gif")])


if __name__ == "__main__":
    main()
