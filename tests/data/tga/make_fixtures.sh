#!/usr/bin/env bash
# Remakes the Targa fixtures: one small picture written by ImageMagick, Pillow and netpbm
# in the variants each of them writes, and the variants none of them writes made by hand
# (make_fixtures.py: 15-bit pixels, 32-bit and 16-bit colour maps, a map on a greyscale
# image, packets across rows, a map that starts at an index, right-to-left rows); hostile/
# holds small files that claim huge images or maps.
# Needs ImageMagick, netpbm and Debian's /usr/bin/python3 with python3-pil.
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/python3 - <<'PY'
from PIL import Image
w, h = 37, 23
rgba = Image.new('RGBA', (w, h))
rgba.putdata([((x * 7 + y * 3) % 256, (x * 2 + y * 11) % 256, (200 - x * 5) % 256, (x * y * 3) % 256)
              for y in range(h) for x in range(w)])
# Runs for the run-length coders: a band of one colour.
for y in range(5, 9):
    for x in range(w):
        rgba.putpixel((x, y), (10, 200, 30, 255))
rgba.save('src_rgba.png')
rgba.convert('RGB').save('src.png')
rgb = rgba.convert('RGB')
pal = rgb.quantize(23)
for mode, im in (('rgb', rgb), ('rgba', rgba), ('l', rgb.convert('L')), ('la', rgba.convert('LA')), ('p', pal)):
    im.save(f'pil_{mode}_raw.tga')
    im.save(f'pil_{mode}_rle_top.tga', compression='tga_rle', orientation=1)
PY
/usr/bin/convert src.png -compress RLE im_rgb_rle.tga
/usr/bin/convert src.png -compress None im_rgb_raw.tga
/usr/bin/convert src_rgba.png -compress RLE im_rgba_rle.tga
/usr/bin/convert src.png -colors 16 -type Palette -compress RLE im_pal_rle.tga
/usr/bin/convert src.png -colorspace Gray -type Grayscale -compress RLE im_grey_rle.tga
pngtopam src.png > src.ppm
pnmquant 20 src.ppm > quant.ppm 2>/dev/null
ppmtotga -cmap quant.ppm > pbm_cmap_rle.tga 2>/dev/null
ppmtotga -cmap16 -norle quant.ppm > pbm_cmap16_raw.tga 2>/dev/null
ppmtotga -rgb src.ppm > pbm_rgb_rle.tga
ppmtopgm src.ppm | ppmtotga -mono -norle > pbm_mono_raw.tga
/usr/bin/python3 make_fixtures.py
rm -f src.ppm quant.ppm src.png src_rgba.png
