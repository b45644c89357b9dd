#!/bin/sh
# SGI fixtures of the tests, written by ImageMagick (uncompressed and run-length encoded,
# grey, RGB and RGBA, 8 and 16 bits per sample), plus hand-patched variants and hostile files
# (make_hostile.py). Run from this folder.
set -e
IM=/usr/bin/convert
$IM -size 61x37 gradient:red-blue -swirl 90 src_rgb.ppm
$IM src_rgb.ppm -compress None -depth 8 raw_rgb8.sgi
$IM src_rgb.ppm -compress RLE -depth 8 rle_rgb8.sgi
$IM src_rgb.ppm -colorspace Gray -compress RLE -depth 8 rle_grey8.sgi
$IM src_rgb.ppm -compress None -depth 16 raw_rgb16.sgi
$IM src_rgb.ppm -colorspace Gray -compress None -depth 8 raw_grey8.sgi
$IM src_rgb.ppm -colorspace Gray -compress None -depth 16 raw_grey16.sgi
$IM src_rgb.ppm \( -size 61x37 gradient:white-black \) -alpha off -compose CopyOpacity -composite -compress None -depth 8 raw_rgba8.sgi
rm -f src_rgb.ppm
/usr/bin/python3 make_hostile.py
