#!/usr/bin/python3
"""Fixtures of the colour manager tests, made by other tools, with the colours a
reference decoder (Pillow) gives for them.

Run with Debian's /usr/bin/python3 (python3-pil), netpbm's pamtotiff and libtiff's
tiffcp on the PATH:  cd tests/data/formats && /usr/bin/python3 make_fixtures.py

Image files and what the tests take from them:
  bw.pbm                     1-bit rows, 1 = black (netpbm's rule), written by Pillow
  bw_mw.tif, bw_mb.tif       the same pixels as 1-bit TIFF, min-is-white and min-is-black (pamtotiff)
  pal2.tif, pal4.tif,        2-, 4- and 8-bit palette TIFF with 16-bit colour maps of v * 257 (pamtotiff),
  pal8.tif, pal8_be.tif      the last also big-endian (tiffcp -B)
  pal8_pil.tif               8-bit palette TIFF whose colour map holds v * 256 (Pillow)
  pal8.tga                   colour-mapped Targa, colour map blue, green, red (Pillow)
  pal8.png, pal8.pcx         PLTE and the PCX end palette, red, green, blue (Pillow)
  <file>.rgb                 Pillow's RGB decode of <file>, 3 bytes per pixel, rows top-down
Raw sample rows with their reference conversions:
  cmyk8.raw -> cmyk8.rgb     Pillow's CMYK to RGB
  ycbcr8.raw -> ycbcr8.rgb   Pillow's YCbCr (ITU-R BT.601, full range) to RGB
  lab8.raw -> lab8.rgb       the simplified L*a*b* relation the readers use (white 1, 1, 1, linear
                             light, L* 0..255 for 0..100, a* b* signed bytes), computed here
"""
import os
import random
import subprocess

from PIL import Image

random.seed(20240611)

COLOURS = [(255, 0, 0), (0, 128, 0), (0, 0, 255), (200, 150, 10), (17, 34, 51), (250, 250, 250),
           (0, 0, 0), (90, 10, 200), (1, 2, 3), (128, 128, 128), (64, 200, 255), (255, 255, 0)]


def write(name, data):
    with open(name, 'wb') as f:
        f.write(data)


def reference(name):
    write(name + '.rgb', Image.open(name).convert('RGB').tobytes())


def run(cmd, out=None):
    if out:
        with open(out, 'wb') as f:
            subprocess.run(cmd, check=True, stdout=f, stderr=subprocess.DEVNULL)
    else:
        subprocess.run(cmd, check=True, stderr=subprocess.DEVNULL)


# 1-bit: an odd width, so the last byte of each row is partial.
bw = Image.new('1', (13, 5))
bw.putdata([random.randrange(2) * 255 for _ in range(13 * 5)])
bw.save('bw.pbm')
reference('bw.pbm')
run(['pamtotiff', '-none', '-miniswhite', 'bw.pbm'], 'bw_mw.tif')
run(['pamtotiff', '-none', '-minisblack', 'bw.pbm'], 'bw_mb.tif')
reference('bw_mw.tif')
reference('bw_mb.tif')


def colour_image(count, size=(7, 5)):
    im = Image.new('RGB', size)
    im.putdata([COLOURS[random.randrange(count)] for _ in range(size[0] * size[1])])
    return im


colour_image(4).save('c4.ppm')
colour_image(12).save('c12.ppm')
run(['pamtotiff', '-none', '-indexbits=2', 'c4.ppm'], 'pal2.tif')
run(['pamtotiff', '-none', '-indexbits=4', 'c12.ppm'], 'pal4.tif')
run(['pamtotiff', '-none', '-indexbits=8', 'c12.ppm'], 'pal8.tif')
run(['tiffcp', '-B', 'pal8.tif', 'pal8_be.tif'])
for name in ('pal2.tif', 'pal4.tif', 'pal8.tif', 'pal8_be.tif'):
    reference(name)
os.remove('c4.ppm')
os.remove('c12.ppm')

pal = Image.new('P', (7, 5))
flat = [c for rgb in COLOURS for c in rgb]
pal.putpalette(flat + [0] * (768 - len(flat)))
pal.putdata([random.randrange(len(COLOURS)) for _ in range(35)])
pal.save('pal8_pil.tif')
pal.save('pal8.tga')
pal.save('pal8.png')
pal.save('pal8.pcx')
for name in ('pal8_pil.tif', 'pal8.tga', 'pal8.png', 'pal8.pcx'):
    reference(name)

# Colour models: every corner value and random samples, 64 pixels each.
def samples(n, channels, corners):
    out = [list(c) for c in corners]
    while len(out) < n:
        out.append([random.randrange(256) for _ in range(channels)])
    return out


cmyk = samples(64, 4, [(0, 0, 0, 0), (255, 255, 255, 255), (255, 0, 0, 0), (0, 0, 0, 255),
                       (128, 128, 128, 128), (100, 100, 100, 50), (0, 255, 128, 7)])
raw = bytes(v for p in cmyk for v in p)
write('cmyk8.raw', raw)
write('cmyk8.rgb', Image.frombytes('CMYK', (64, 1), raw).convert('RGB').tobytes())

ycc = samples(64, 3, [(128, 128, 128), (255, 0, 0), (0, 255, 255), (16, 128, 128), (235, 128, 128),
                      (81, 90, 240), (145, 54, 34), (41, 240, 110)])
raw = bytes(v for p in ycc for v in p)
write('ycbcr8.raw', raw)
write('ycbcr8.rgb', Image.frombytes('YCbCr', (64, 1), raw).convert('RGB').tobytes())


def lab_to_rgb(lb, ab, bb):
    l = lb / 2.55
    a = ab - 256 if ab > 127 else ab
    b = bb - 256 if bb > 127 else bb
    fy = (l + 16) / 116
    if l < 7.9996:
        y = l / 903.3
        x = a / 3893.5 + y
        z = y - b / 1557.4
    else:
        x = (a / 500 + fy) ** 3
        y = fy ** 3
        z = (fy - b / 200) ** 3
    rgb = (2.998 * x - 1.458 * y - 0.541 * z, -0.952 * x + 1.893 * y + 0.059 * z,
           0.099 * x - 0.198 * y + 1.099 * z)
    return [max(0, min(255, round(255 * c))) for c in rgb]


lab = samples(64, 3, [(255, 0, 0), (0, 0, 0), (128, 0, 0), (20, 0, 0), (21, 0, 0),
                      (128, 60, 0), (128, 0, 196), (200, 127, 128), (60, 200, 30)])
raw = bytes(v for p in lab for v in p)
write('lab8.raw', raw)
write('lab8.rgb', bytes(v for p in lab for v in lab_to_rgb(*p)))
