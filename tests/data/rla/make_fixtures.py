#!/usr/bin/python3
"""Makes the small RLA fixtures of this folder (run from anywhere: python3 make_fixtures.py)."""
import os
import sys

sys.dont_write_bytecode = True
import random

from rlaencode import header, image

here = os.path.dirname(os.path.abspath(__file__))
rnd = random.Random(20)


def pattern(w, h, channels, seed):
    """Rows top first, each a list of channel rows: flat runs, ramps and noise."""
    r = random.Random(seed)
    rows = []
    for y in range(h):
        chans = []
        for c in range(channels):
            row = bytearray()
            for x in range(w):
                band = (x + y) // 5 % 3
                if band == 0:
                    row.append((40 * c + 17 * y) & 255)          # flat runs
                elif band == 1:
                    row.append((x * 9 + c * 60) & 255)           # ramp
                else:
                    row.append(r.randrange(256))                 # noise
            chans.append(bytes(row))
        rows.append(chans)
    return rows


def write(name, data):
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)


# 23 x 9 RGB, stored bottom row first (active bottom 0 below top 8), gamma 1.0.
rows = pattern(23, 9, 3, 1)
write('rgb_bottomup.rla', image(header(0, 22, 0, 8, gamma=b'1.0'), rows[::-1]))

# 17 x 6 RGB with one matte channel, active window away from the origin, no gamma text.
rows = pattern(17, 6, 4, 2)
write('rgba_matte.rla', image(header(100, 116, 10, 15, mattes=1), rows[::-1]))

# 9 x 5 RGB stored top row first (active bottom 4 above top 0), gamma "0.0" as OpenImageIO writes.
rows = pattern(9, 5, 3, 3)
write('rgb_topdown.rla', image(header(0, 8, 4, 0, gamma=b'0.0'), rows))

# 300 x 3 RGB: runs of 128 and literal blocks of 128 cross the rows' packets.
rows = [[bytes([7] * 200 + [(x * 5) & 255 for x in range(100)]) for c in range(3)] for y in range(3)]
write('rgb_wide.rla', image(header(0, 299, 0, 2), rows[::-1]))

# 12 x 4 RGB with gamma 2.2: the reader applies the gamma table.
rows = pattern(12, 4, 3, 4)
write('rgb_gamma22.rla', image(header(0, 11, 0, 3, gamma=b'2.2'), rows[::-1]))
