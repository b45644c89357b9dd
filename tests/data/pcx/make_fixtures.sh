#!/usr/bin/env bash
# Remakes the PCX fixtures: one small picture written by ImageMagick, netpbm and Pillow in
# the plane and depth combinations each of them writes, variants made from those by hand
# (make_fixtures.py: uncompressed data; in variants/ version 3, palette information 2, no
# end palette, manufacturer 205), files the reader refuses (refused/), and hostile/ files that claim
# huge images. Needs ImageMagick, netpbm and Debian's /usr/bin/python3 with python3-pil.
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/python3 - <<'PY'
from PIL import Image
w, h = 37, 23
rgb = Image.new('RGB', (w, h))
rgb.putdata([((x * 7 + y * 3) % 256, (x * 2 + y * 11) % 256, (200 - x * 5) % 256) for y in range(h) for x in range(w)])
for y in range(5, 9):
    for x in range(w):
        rgb.putpixel((x, y), (10, 200, 30))
rgb.save('src.png')
rgb.quantize(16).convert('RGB').save('src16.png')
rgb.quantize(4).convert('RGB').save('src4.png')
rgb.quantize(200).convert('RGB').save('src200.png')
rgb.convert('1').save('pil_1bit.pcx')
rgb.convert('L').save('pil_grey.pcx')
rgb.quantize(60).save('pil_pal.pcx')
rgb.save('pil_rgb.pcx')
rgb.convert('RGBA').save('src_rgba.png')
PY
/usr/bin/convert src.png im_rgb.pcx                       # three 8-bit planes
/usr/bin/convert src200.png -type Palette im_pal.pcx      # one 8-bit plane, end palette
/usr/bin/convert src.png -type Bilevel im_bilevel.pcx
pngtopam src16.png > src16.ppm
pngtopam src4.png > src4.ppm
pngtopam src200.png > src200.ppm
ppmtopcx src16.ppm > pbm_4planes.pcx 2>/dev/null          # four 1-bit planes
ppmtopcx -packed src16.ppm > pbm_packed4.pcx 2>/dev/null  # one 4-bit plane
ppmtopcx -packed src4.ppm > pbm_packed2.pcx 2>/dev/null   # one 2-bit plane
ppmtopcx -8bit src200.ppm > pbm_8bit.pcx 2>/dev/null
ppmtopcx -24bit src16.ppm > pbm_24bit.pcx 2>/dev/null
pngtopam src.png | ppmtopgm | pgmtopbm -threshold | ppmtopcx > pbm_mono.pcx 2>/dev/null
# Refused: two 1-bit planes, four 8-bit planes (ImageMagick's RGBA).
ppmtopcx -planes 2 src4.ppm > refused/pbm_2planes.pcx 2>/dev/null
/usr/bin/convert src_rgba.png refused/im_rgba.pcx
/usr/bin/python3 make_fixtures.py
rm -f src.png src16.png src4.png src200.png src_rgba.png src16.ppm src4.ppm src200.ppm
