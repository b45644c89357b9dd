#!/bin/sh
# Remakes the BMP fixtures of tests/bmp with ImageMagick (Debian's imagemagick).
# im_rle8_w37.bmp: ImageMagick's RLE8 at an odd width; its runs cover the padded
# row (width 37 is written as 40 bytes per row).
set -e
cd "$(dirname "$0")"
/usr/bin/convert -size 37x9 gradient:red-blue -colors 16 -type Palette -compress RLE BMP3:im_rle8_w37.bmp
