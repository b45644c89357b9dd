#!/usr/bin/env bash
# Makes the TIFF fixtures of the reader's tests with ImageMagick, netpbm, libtiff's tools,
# Pillow and tiffwriter.py (for what those do not write): every compression, both byte
# orders, the bit depths, photometric interpretations, predictor 2, fill order 2, planar
# data and YCbCr data units. Run from this folder: ./make_fixtures.sh
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
py=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Source pictures: a 32 x 24 colour image with smooth and sharp parts, its grey version,
# a 100 x 40 dithered bilevel image (fax runs of many lengths).
$convert -size 32x24 plasma:fractal -seed 7 -depth 8 \
  \( -size 32x24 xc:none -fill '#0000ff' -draw 'rectangle 4,4 12,10' -fill '#ffff00' -draw 'circle 22,16 27,16' \) \
  -composite -depth 8 "$tmp/rgb.ppm"
$convert "$tmp/rgb.ppm" -colorspace gray -depth 8 "$tmp/grey.pgm"
$convert -size 100x40 gradient:white-black -rotate 90 -resize 100x40\! "$tmp/ramp.pgm"
pamditherbw -threshold "$tmp/ramp.pgm" > "$tmp/bw0.pbm"
$convert "$tmp/bw0.pbm" -fill black -draw 'rectangle 10,5 60,9' -draw 'circle 80,25 90,25' "$tmp/bw.pbm"

# Grey.
pamtotiff -none "$tmp/grey.pgm" > grey8.tif
tiffcp -B grey8.tif grey8_mm.tif
pamtotiff -none -miniswhite "$tmp/grey.pgm" > grey8_miniswhite.tif
tiffcp -c lzw:2 -r 5 grey8.tif grey8_lzw_pred.tif
tiffcp -B -c zip:2 -r 7 grey8.tif grey8_zip_pred_mm.tif
tiffcp -c packbits -r 3 grey8.tif grey8_packbits.tif
pamdepth 15 "$tmp/grey.pgm" | pamtotiff -none > grey4.tif
pamdepth 3 "$tmp/grey.pgm" | pamtotiff -none > grey2.tif
pamdepth 3 "$tmp/grey.pgm" | pamtotiff -none -lsb2msb > grey2_lsb.tif
tiffcp -c lzw -f lsb2msb grey8.tif grey8_lzw_lsb.tif
$convert "$tmp/grey.pgm" -depth 16 -compress none grey16.tif
tiffcp -B -c lzw:2 grey16.tif grey16_mm_lzw_pred.tif
tiffcp -c zip:2 -r 9 grey16.tif grey16_zip_pred.tif
# Grey with alpha (an extra sample), also predicted and in planes.
$convert "$tmp/grey.pgm" \( "$tmp/grey.pgm" -negate \) -alpha off -compose copy-opacity -composite \
  -depth 8 -compress none greya8.tif
tiffcp -c lzw:2 -r 6 greya8.tif greya8_lzw_pred.tif
tiffcp -p separate -c packbits greya8.tif greya8_planar.tif
$convert greya8.tif -depth 16 -compress none "$tmp/greya16.tif"
tiffcp -B -c zip:2 "$tmp/greya16.tif" greya16_zip_pred_mm.tif

# Bilevel, uncompressed and every fax coding.
pamtotiff -none "$tmp/bw.pbm" > bw.tif
tiffcp -r 3 bw.tif bw_r3.tif
pamtotiff -none -lsb2msb "$tmp/bw.pbm" > bw_lsb.tif
pamtotiff -none -miniswhite "$tmp/bw.pbm" > bw_miniswhite.tif
tiffcp -c lzw -r 7 bw.tif bw_lzw.tif
tiffcp -c packbits -f lsb2msb bw.tif bw_packbits_lsb.tif
tiffcp -c g3 -r 8 bw.tif bw_g3.tif
tiffcp -c g3:fill bw.tif bw_g3_fill.tif
tiffcp -c g3 -f lsb2msb -r 16 bw.tif bw_g3_lsb.tif
tiffcp -c g3:2d bw.tif bw_g3_2d.tif
tiffcp -c g3:2d:fill -r 10 bw.tif bw_g3_2d_fill.tif
tiffcp -c g4 bw.tif bw_g4.tif
$py - "$tmp/bw.pbm" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('1')
im.save('bw_mh.tif', compression='tiff_ccitt')
im.save('bw_mh_mm.tif', compression='tiff_ccitt', tiffinfo={278: 9})
PY
tiffcp -B bw_mh_mm.tif "$tmp/mh.tif" && mv "$tmp/mh.tif" bw_mh_mm.tif

# Palettes of 2, 4, 16 and 200 colours.
pnmquant 2 "$tmp/rgb.ppm" 2>/dev/null | pamtotiff -none -indexbits=1 > pal1.tif
pnmquant 4 "$tmp/rgb.ppm" 2>/dev/null | pamtotiff -none -indexbits=2 > pal2.tif
pnmquant 16 "$tmp/rgb.ppm" 2>/dev/null | pamtotiff -none -indexbits=4 > pal4.tif
pnmquant 200 "$tmp/rgb.ppm" 2>/dev/null | pamtotiff -none -indexbits=8 > pal8.tif
tiffcp -B -c lzw -r 4 pal8.tif pal8_lzw_mm.tif

# RGB and RGBA.
$convert "$tmp/rgb.ppm" -depth 8 -compress none rgb8.tif
tiffcp -B rgb8.tif rgb8_mm.tif
tiffcp -c lzw:2 -r 5 rgb8.tif rgb8_lzw_pred.tif
tiffcp -c lzw -r 11 rgb8.tif rgb8_lzw.tif
tiffcp -B -c zip:2 -r 8 rgb8.tif rgb8_zip_pred_mm.tif
tiffcp -c packbits -r 7 rgb8.tif rgb8_packbits.tif
tiffcp -p separate -c lzw:2 -r 6 rgb8.tif rgb8_planar_lzw_pred.tif
$convert "$tmp/rgb.ppm" -depth 16 -compress none rgb16.tif
tiffcp -B -c lzw:2 -r 5 rgb16.tif rgb16_mm_lzw_pred.tif
$convert "$tmp/rgb.ppm" -depth 16 -interlace plane -compress none rgb16_planar.tif
$convert "$tmp/rgb.ppm" \( "$tmp/grey.pgm" -negate \) -alpha off -compose copy-opacity -composite \
  -depth 8 -compress none rgba8.tif
tiffcp -c lzw:2 -r 4 rgba8.tif rgba8_lzw_pred.tif
tiffcp -p separate -c zip rgba8.tif rgba8_planar_zip.tif
$convert rgba8.tif -depth 16 -compress none "$tmp/rgba16.tif"
tiffcp -B -c zip:2 "$tmp/rgba16.tif" rgba16_zip_pred_mm.tif

# CMYK, CIE L*a*b*, YCbCr without subsampling.
$convert "$tmp/rgb.ppm" -colorspace CMYK -depth 8 -compress none cmyk8.tif
tiffcp -B -c lzw:2 cmyk8.tif cmyk8_mm_lzw_pred.tif
tiffcp -p separate cmyk8.tif cmyk8_planar.tif
$convert "$tmp/rgb.ppm" -colorspace CMYK -depth 16 -compress none cmyk16.tif
tiffcp -B cmyk16.tif cmyk16_mm.tif
$convert "$tmp/rgb.ppm" -colorspace Lab -depth 8 -compress none lab8.tif
tiffcp -B -c lzw lab8.tif lab8_mm_lzw.tif
$convert "$tmp/rgb.ppm" -colorspace YCbCr -depth 8 -compress none ycbcr11.tif
tiffcp -c lzw -r 5 ycbcr11.tif ycbcr11_lzw.tif

# Tiled: no pixels, no error.
tiffcp -t -w 16 -l 16 rgb8.tif rgb8_tiled.tif

# YCbCr data units (2 x 2, 2 x 1, 4 x 2), predictor-free and LZW; ThunderScan; modified
# Huffman with word-aligned rows; a file without StripByteCounts.
$py - "$tmp/rgb.ppm" <<'PY'
import sys
sys.path.insert(0, '.')
from tiffwriter import *
from PIL import Image

rgb = Image.open(sys.argv[1]).convert('RGB')
w, h = rgb.size
px = rgb.load()

def ycc(r, g, b):
    y = 0.299 * r + 0.587 * g + 0.114 * b
    cb = (b - y) / 1.772 + 128
    cr = (r - y) / 1.402 + 128
    return [max(0, min(255, int(round(v)))) for v in (y, cb, cr)]

def units(sh, sv):
    """Rows of data units: sh x sv luma samples, then the block's mean Cb and Cr."""
    out = bytearray()
    for by in range(0, h, sv):
        for bx in range(0, w, sh):
            ys, cbs, crs = [], [], []
            for j in range(sv):
                for i in range(sh):
                    x, yy = min(bx + i, w - 1), min(by + j, h - 1)
                    y, cb, cr = ycc(*px[x, yy])
                    ys.append(y); cbs.append(cb); crs.append(cr)
            out += bytes(ys) + bytes([sum(cbs) // len(cbs), sum(crs) // len(crs)])
    return bytes(out)

def ycbcr_file(sh, sv, rows, big=False):
    data = units(sh, sv)
    unit_row = ((w + sh - 1) // sh) * (sh * sv + 2)
    per_strip = rows // sv * unit_row
    strips = [data[i:i + per_strip] for i in range(0, len(data), per_strip)]
    return tiff([(256, SHORT, [w]), (257, SHORT, [h]), (258, SHORT, [8, 8, 8]), (259, SHORT, [1]),
                 (262, SHORT, [6]), (277, SHORT, [3]), (278, SHORT, [rows]), (284, SHORT, [1]),
                 (530, SHORT, [sh, sv]), (532, RATIONAL, [(0, 1), (255, 1), (128, 1), (255, 1), (128, 1), (255, 1)])],
                strips, big_endian=big)

open('ycbcr22.tif', 'wb').write(ycbcr_file(2, 2, 8))
open('ycbcr21_mm.tif', 'wb').write(ycbcr_file(2, 1, 5, big=True))
open('ycbcr42.tif', 'wb').write(ycbcr_file(4, 2, 24))
open('ycbcr44.tif', 'wb').write(ycbcr_file(4, 4, 12))
PY

$py - <<'PY'
import sys
sys.path.insert(0, '.')
from tiffwriter import *
# ThunderScan, 5 x 3, 4-bit grey: rows C5 C7 02 C1 / C1 83 CF 01 / CA 04 decode to
# 57 77 10 / 11 4F F0 / AA AA A0 (a run that ends at a row's end is kept).
thunder = bytes.fromhex('C5C702C1' 'C183CF01' 'CA04')
open('unit/thunder.tif', 'wb').write(tiff([(256, SHORT, [5]), (257, SHORT, [3]), (258, SHORT, [4]), (259, SHORT, [32809]),
                                           (262, SHORT, [1]), (277, SHORT, [1]), (278, SHORT, [3])], [thunder]))
# Word-aligned modified Huffman, 8 x 3, rows 03 81 03: EC 00 | 35 5C 80 00 | EC 00.
mhw = bytes.fromhex('EC00' '355C8000' 'EC00')
open('unit/mhw.tif', 'wb').write(tiff([(256, SHORT, [8]), (257, SHORT, [3]), (258, SHORT, [1]), (259, SHORT, [32771]),
                                       (262, SHORT, [0]), (277, SHORT, [1]), (278, SHORT, [3])], [mhw]))
PY
rm -f tiffwriter.pyc; rm -rf __pycache__
