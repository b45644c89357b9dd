#!/usr/bin/env bash
# Remakes the JPEG decoder fixtures of this folder with ImageMagick, cjpeg,
# jpegtran and Pillow (run from anywhere; needs libjpeg-turbo-progs,
# imagemagick and python3-pil).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 67x45 -seed 7 plasma:fractal -blur 0x1 "$tmp/photo.ppm"
convert -size 17x9 -seed 3 plasma:fractal "$tmp/small.ppm"
convert -size 150x100 -seed 11 plasma:fractal -blur 0x1 "$tmp/photo2.ppm"
convert -size 1x1 xc:'#3a7fc2' "$tmp/one.ppm"
convert "$tmp/photo.ppm" -colorspace Gray "$tmp/grey.pgm"

cjpeg -quality 75 "$tmp/photo.ppm" > s420.jpg
cjpeg -quality 85 -sample 2x1 "$tmp/photo.ppm" > s422.jpg
cjpeg -quality 85 -sample 1x2 "$tmp/photo.ppm" > s440.jpg
cjpeg -quality 90 -sample 1x1 "$tmp/photo.ppm" > s444.jpg
cjpeg -quality 80 -sample 4x1 "$tmp/photo.ppm" > s411.jpg
cjpeg -quality 80 -sample 1x1,2x2,2x2 "$tmp/photo.ppm" > chroma_larger.jpg
cjpeg -quality 80 -grayscale "$tmp/photo.ppm" > grey.jpg
cjpeg -quality 80 "$tmp/one.ppm" > one.jpg
cjpeg -quality 80 "$tmp/small.ppm" > odd17x9.jpg
cjpeg -quality 80 -restart 3B "$tmp/photo.ppm" > restart.jpg
cjpeg -quality 80 -progressive "$tmp/photo.ppm" > progressive.jpg
cjpeg -quality 90 -progressive -restart 2B "$tmp/photo2.ppm" > progressive_restart.jpg
cjpeg -quality 80 -progressive -grayscale "$tmp/grey.pgm" > progressive_grey.jpg
cjpeg -quality 80 -progressive -sample 1x1 "$tmp/small.ppm" > progressive_odd.jpg
cat > "$tmp/scans.txt" <<'SCANS'
0,1,2: 0-0, 0, 2;
0: 1-9, 0, 1;
0: 10-63, 0, 2;
1: 1-63, 0, 0;
2: 1-20, 0, 0;
2: 21-63, 0, 0;
0,1,2: 0-0, 2, 1;
0,1,2: 0-0, 1, 0;
0: 10-63, 2, 1;
0: 10-63, 1, 0;
0: 1-9, 1, 0;
SCANS
cjpeg -quality 90 -sample 1x1 "$tmp/photo.ppm" | jpegtran -scans "$tmp/scans.txt" > custom_scans.jpg
printf '0;\n1;\n2;\n' > "$tmp/sequential_scans.txt"
cjpeg -quality 80 -scans "$tmp/sequential_scans.txt" "$tmp/photo.ppm" > noninterleaved.jpg
cjpeg -quality 75 -arithmetic "$tmp/photo.ppm" > arithmetic.jpg
/usr/bin/python3 - "$tmp/photo.ppm" <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).convert('CMYK').save('cmyk.jpg', quality=85)
PY

# Files as other tools write them: ImageMagick's CMYK (Adobe YCCK, C and K
# sampled 2x2), cjpeg's Adobe RGB, Pillow's Exif (after JFIF, and alone as
# cameras write it), Pillow's ICC profile, an XMP segment in place of JFIF.
convert "$tmp/small.ppm" -colorspace CMYK -quality 85 ycck.jpg
cjpeg -quality 85 -rgb "$tmp/small.ppm" > adobe_rgb.jpg
/usr/bin/python3 - "$tmp/small.ppm" <<'PY'
import struct, sys
from PIL import Image
im = Image.open(sys.argv[1])
exif = Image.Exif()
exif[0x010F] = 'Camera'
im.save('exif_jfif.jpg', exif=exif.tobytes(), quality=85)
d = open('exif_jfif.jpg', 'rb').read()
app0 = 4 + struct.unpack('>H', d[4:6])[0]
open('exif_only.jpg', 'wb').write(d[:2] + d[app0:])
im.save('icc.jpg', icc_profile=b'\0' * 300, quality=85)
xmp = b'http://ns.adobe.com/xap/1.0/\0<x/>'
open('xmp_first.jpg', 'wb').write(d[:2] + b'\xff\xe1' + struct.pack('>H', len(xmp) + 2) + xmp + d[app0:])
PY
