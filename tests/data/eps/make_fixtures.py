#!/usr/bin/python3
"""DOS EPS binary files around TIFF fixtures of ../tiff: the preview right after the header,
after the PostScript, and a big-endian LZW preview. Run from this folder."""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'tiff'))
from tiffwriter import eps


def read(name):
    with open(os.path.join(here, '..', 'tiff', name), 'rb') as f:
        return f.read()


def write(name, data):
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)


write('grey8_preview.eps', eps(read('grey8.tif')))
write('rgb8_preview_after_ps.eps', eps(read('rgb8_lzw_pred.tif'), tiff_first=False))
write('pal8_mm_preview.eps', eps(read('pal8_lzw_mm.tif'), gap=6))
