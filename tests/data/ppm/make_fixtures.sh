#!/usr/bin/env bash
# Remakes the PBM, PGM and PPM fixtures: one small picture (Pillow) written by netpbm in
# every raw and plain variant, at other maximum values, by ImageMagick, and a few headers
# made by hand; hostile/ holds small files that claim huge images.
# Needs netpbm, ImageMagick and Debian's /usr/bin/python3 with python3-pil.
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/python3 - <<'PY'
from PIL import Image
w, h = 29, 13
im = Image.new('RGB', (w, h))
im.putdata([((x * 37 + y * 11) % 256, (x * 5 + y * 29) % 256, (255 - x * 9 + y * 3) % 256)
            for y in range(h) for x in range(w)])
im.save('src.ppm')
PY
ppmtoppm < src.ppm > rgb.ppm                       # P6
pnmtoplainpnm rgb.ppm > rgb_plain.ppm              # P3
ppmtopgm rgb.ppm > grey.pgm                        # P5
pnmtoplainpnm grey.pgm > grey_plain.pgm            # P2
pgmtopbm -threshold grey.pgm > bw.pbm              # P4, 29 pixels: 3 bits of the last byte unused
pnmtoplainpnm bw.pbm > bw_plain.pbm                # P1, digits without spaces
pamdepth 15 grey.pgm | pamtopnm > grey15.pgm       # maximum value 15
pamdepth 65535 rgb.ppm | pamtopnm > rgb16.ppm      # two bytes per sample
pamdepth 1000 grey.pgm | pamtopnm | pnmtoplainpnm > grey1000_plain.pgm
/usr/bin/convert rgb.ppm -compress none im_plain.ppm   # plain, with spaces
/usr/bin/convert grey.pgm -compress none im_plain.pgm
/usr/bin/convert bw.pbm -compress none im_plain.pbm
/usr/bin/python3 - <<'PY'
def raster(name):
    data = open(name, 'rb').read()
    # The raster follows the third (PBM: second) header number and one white-space byte.
    fields, i = 0, 2
    need = 2 if data[1:2] == b'4' else 3
    while fields < need:
        while not data[i:i+1].isdigit(): i += 1
        while data[i:i+1].isdigit(): i += 1
        fields += 1
    return data[i + 1:]
rgb, grey, bw = raster('rgb.ppm'), raster('grey.pgm'), raster('bw.pbm')
# Comment lines before and between the numbers, CR LF line ends.
open('comments.ppm', 'wb').write(b'P6\r\n# made by hand\r\n# a second comment\r\n29 # width\r\n13\r\n255\r\n' + rgb)
# Everything on the magic line, separated by blanks only (no line end before the raster).
open('oneline.pgm', 'wb').write(b'P5 29 13 255 ' + grey)
open('oneline.pbm', 'wb').write(b'P4  29  13 ' + bw)
# Hostile: claims far beyond what the file holds.
open('hostile/huge_raw.ppm', 'wb').write(b'P6\n60000 60000\n255\n' + bytes(200))
open('hostile/huge_plain.pbm', 'wb').write(b'P1\n100000 100000\n' + b'01' * 200)
open('hostile/huge_digits.pgm', 'wb').write(b'P5\n' + b'9' * 400 + b' 2\n255\n' + bytes(64))
open('hostile/wide_plain.ppm', 'wb').write(b'P3\n2000000 1\n255\n' + b'1 2 3\n' * 100)
PY
rm src.ppm
