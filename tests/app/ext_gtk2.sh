#!/usr/bin/env bash
# The GTK 2 test program under Xvfb opening the extended formats through its menu (the
# dialog answered through the widget layer's test hook, LXWIDGETS_DIALOG_ANSWERS): a
# Photoshop and a TIFF file made by ImageMagick, a Paint Shop Pro file and a Photo CD image
# pack written here with Pillow's help. Each must show in the title with its depth and on
# the screen with its own pixels: the PSD, TIFF and PSP exactly as the BMP they were made
# from, the Photo CD (neutral chroma) as its luminance.
#
#   ext_gtk2.sh <lxbitmaptest-gtk2>
set -uo pipefail

. "$(dirname "$0")/gui_lib.sh"

if [ "${1:-}" = "--inner" ]; then
  prog=$2 work=$3
  start_program "$prog" "$work"
  wait_title "$wid" "LxBitmap Test" 200

  # The PSD, with a black square at (20, 20)-(39, 39) on a plasma: where it is on the
  # screen is where the others will be.
  menu_item 1
  wait_title "$wid" "LxBitmap Test: plasma.psd 24" 100
  convert "$work/plasma.bmp" -crop 6x80+0+0 +repage "$work/edge.png"
  at=""
  for _ in $(seq 50); do
    import -window root "$work/psd.png" || fail "screenshot failed"
    convert "$work/psd.png" -crop "6x200+$X+$Y" +repage "$work/strip.png"
    at=$(compare -metric AE -subimage-search "$work/strip.png" "$work/edge.png" null: 2>&1 | grep -o '@ 0,[0-9]*$' | sed 's/.*,//')
    [ -n "$at" ] && [ "$(area_difference "$work/psd.png" "$X" $((Y + at)) "$work/plasma.bmp")" -eq 0 ] && break
    at=""
    sleep 0.1
  done
  [ -n "$at" ] || fail "the PSD is not on the screen with its own pixels"
  ix=$X iy=$((Y + at))

  menu_item 1
  wait_title "$wid" "LxBitmap Test: plasma.tif 24" 100
  wait_area "$work/tif.png" "$ix" "$iy" "$work/plasma.bmp" 0 "the TIFF"

  menu_item 1
  wait_title "$wid" "LxBitmap Test: plasma.psp 24" 100
  wait_area "$work/psp.png" "$ix" "$iy" "$work/plasma.bmp" 0 "the PSP"

  menu_item 1
  wait_title "$wid" "LxBitmap Test: photo.pcd 24" 100
  wait_area "$work/pcd.png" "$ix" "$iy" "$work/luma.png" 0 "the Photo CD"

  [ "$(grep -c 'dialog "Vorhandene Datei öffnen" answered "ok' "$work/stderr")" -eq 4 ] || fail "the open dialog was not shown four times"
  close_program "$work"
  echo "extended formats test passed"
  exit 0
fi

prog=${1:?program}
need_tools
[ -x "$prog" ] || fail "no program at $prog"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -seed 7 -size 120x80 plasma:fractal -fill black -draw "rectangle 20,20 39,39" -type TrueColor \
  "BMP3:$work/plasma.bmp" || fail "cannot make the BMP"
convert "$work/plasma.bmp" -compress RLE "$work/plasma.psd" || fail "cannot make the PSD"
convert "$work/plasma.bmp" -compress LZW "$work/plasma.tif" || fail "cannot make the TIFF"
convert -seed 9 -size 768x512 plasma:fractal -colorspace Gray -depth 8 "$work/luma.png" || fail "cannot make the luminance"
/usr/bin/python3 - "$work" <<'EOF' || fail "cannot make the PSP and Photo CD files"
import struct, sys, zlib
from PIL import Image
work = sys.argv[1]

# Paint Shop Pro, block layout of major version 5: attributes, one layer of three deflated channels.
rgb = Image.open(work + '/plasma.bmp').convert('RGB')
w, h = rgb.size
def block(ident, body):
    return b'~BK\0' + struct.pack('<HI', ident, len(body)) + body
def chunk(body):
    return struct.pack('<I', len(body) + 4) + body
layer = chunk(struct.pack('<H', 5) + b'Layer' + bytes([1]) + bytes(114)) + chunk(struct.pack('<HH', 1, 3))
for kind, band in ((1, 'R'), (2, 'G'), (3, 'B')):
    data = rgb.getchannel(band).tobytes()
    packed = zlib.compress(data)
    layer += block(5, chunk(struct.pack('<IIHH', len(packed), len(data), 0, kind)) + packed)
psp = b'Paint Shop Pro Image File\n\x1a'.ljust(32, b'\0') + struct.pack('<HH', 5, 0)
psp += block(0, chunk(struct.pack('<iidBHHHIBIiHI', w, h, 72.0, 1, 2, 24, 1, 0, 0, 0, 0, 1, 1)))
psp += block(3, block(4, layer))
open(work + '/plasma.psp', 'wb').write(psp)

# Photo CD image pack: the luminance, both chroma components neutral (156 and 137).
luma = Image.open(work + '/luma.png').convert('L').tobytes()
pcd = bytearray(96 * 2048)
pcd[2048:2055] = b'PCD_IPI'
for y in range(0, 512, 2):
    pcd += luma[y * 768:(y + 2) * 768] + bytes([156]) * 384 + bytes([137]) * 384
open(work + '/photo.pcd', 'wb').write(bytes(pcd))
EOF
printf 'ok %s\n' "$work/plasma.psd" "$work/plasma.tif" "$work/plasma.psp" "$work/photo.pcd" >"$work/answers"
export LXWIDGETS_DIALOG_ANSWERS="$work/answers"
run_under_xvfb 60 "$prog" "$work"
