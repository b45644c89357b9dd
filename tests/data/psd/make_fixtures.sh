#!/usr/bin/env bash
# Photoshop files made by ImageMagick (/usr/bin/convert) for the PSD reader's tests:
# every colour mode ImageMagick writes, uncompressed (-compress None) and PackBits-coded
# (-compress RLE), at 8 and 16 bits per channel, from one odd-sized plasma picture.
#   cd tests/data/psd && ./make_fixtures.sh
# The tests compare each file with Pillow's decode of it (ImageMagick's for bitmap mode,
# 16-bit and CMYK files, which Pillow does not read).
set -euo pipefail
C=/usr/bin/convert
$C -seed 4 -size 29x17 plasma:fractal -depth 8 /tmp/psd_base.png
grey="-colorspace Gray"
alpha="-alpha set -channel A -evaluate set 60% +channel"
$C /tmp/psd_base.png -compress RLE rgb8_rle.psd
$C /tmp/psd_base.png -compress None rgb8_raw.psd
$C /tmp/psd_base.png -depth 16 -compress RLE rgb16_rle.psd
$C /tmp/psd_base.png -depth 16 -compress None rgb16_raw.psd
$C /tmp/psd_base.png $alpha -compress RLE rgba8_rle.psd
$C /tmp/psd_base.png $grey -compress RLE grey8_rle.psd
$C /tmp/psd_base.png $grey -compress None grey8_raw.psd
$C /tmp/psd_base.png $grey -depth 16 -compress RLE grey16_rle.psd
$C /tmp/psd_base.png $grey -depth 16 -compress None grey16_raw.psd
$C /tmp/psd_base.png $grey $alpha -compress RLE greyalpha8_rle.psd
$C /tmp/psd_base.png -colorspace CMYK -compress RLE cmyk8_rle.psd
$C /tmp/psd_base.png -colorspace CMYK -compress None cmyk8_raw.psd
$C /tmp/psd_base.png -colorspace CMYK -depth 16 -compress None cmyk16_raw.psd
$C /tmp/psd_base.png -colors 40 -type Palette -compress RLE pal8_rle.psd
$C /tmp/psd_base.png -colors 40 -type Palette -compress None pal8_raw.psd
$C /tmp/psd_base.png -type Bilevel -depth 1 -compress RLE bitmap_rle.psd
$C /tmp/psd_base.png -type Bilevel -depth 1 -compress None bitmap_raw.psd
rm -f /tmp/psd_base.png
