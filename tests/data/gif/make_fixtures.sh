#!/usr/bin/env bash
# Remakes the GIF fixtures of tests/gif with ImageMagick, Pillow and giflib's
# tools. The tests compare our decoding of each file with giflib's, so no
# reference dumps are kept.
set -euo pipefail
cd "$(dirname "$0")"
IM=/usr/bin/convert
PY=/usr/bin/python3

# ImageMagick: GIF87a, interlaced heights 1-9, animation with delays and
# disposal methods, optimised layers (sub-frames at offsets), comments.
$IM rose: -colors 64 GIF87:im_rose87a.gif
for h in 1 2 3 4 5 6 7 8 9; do
  $IM -size 13x$h plasma:fractal -seed 7 -colors 16 -interlace GIF im_interlaced_h$h.gif
done
$IM -size 24x16 xc:red xc:lime xc:blue -set delay '%[fx:t*10+5]' \
    -dispose Background -loop 0 im_anim.gif
$IM -size 40x30 xc:white \( -clone 0 -fill red -draw 'rectangle 5,5 15,15' \) \
    \( -clone 1 -fill blue -draw 'circle 28,18 33,22' \) -set delay 7 -layers optimize im_anim_optimized.gif
$IM -size 16x8 gradient:navy-gold -colors 8 -set comment "$(printf 'c%.0s' $(seq 400))" im_comment_long.gif
$IM -size 16x8 gradient:navy-gold -colors 8 -set comment "" im_comment_empty.gif

# Pillow: animation with durations, disposal, loop, a long comment, interlace,
# local colour tables for frames with their own palettes.
$PY - <<'PY'
from PIL import Image
import random
random.seed(3)
frames = []
for i in range(4):
    im = Image.new("P", (20, 14))
    im.putpalette([(c * 37 + i * 60) % 256 for c in range(48)])
    im.putdata([random.randrange(16) for _ in range(20 * 14)])
    frames.append(im)
frames[0].save("pil_anim.gif", save_all=True, append_images=frames[1:], duration=[30, 50, 70, 90],
               disposal=[0, 1, 2, 3], loop=0, comment=b"x" * 600, optimize=False)
big = Image.new("P", (37, 23))
big.putpalette([random.randrange(256) for _ in range(768)])
big.putdata([random.randrange(256) for _ in range(37 * 23)])
big.save("pil_noise_interlaced.gif", interlace=True, optimize=False)
big.save("pil_noise.gif", interlace=False, optimize=False, transparency=7)
PY

# giflib's own encoder (giftool rewrites the file): interlaced frames with local tables.
giftool -i on < im_anim.gif > giflib_interlaced.gif

# A plain-text extension before the image (no tool writes one).
$PY - <<'PY'
data = open("im_rose87a.gif", "rb").read()
data = b"GIF89a" + data[6:]
pos = 13 + (3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0)
pte = bytes([0x21, 0x01, 12, 1, 0, 2, 0, 40, 0, 8, 0, 8, 8, 1, 0, 5]) + b"Hello" + bytes([3]) + b"GIF" + b"\0"
open("plaintext.gif", "wb").write(data[:pos] + pte + data[pos:])
PY
