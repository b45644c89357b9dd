#!/usr/bin/python3
"""Looks for the pick button's icon, every pixel it shows, in an area of a
screenshot: the icon is drawn whole when each of its rows and columns is there.

  xicon.py SHOT X Y WIDTH HEIGHT
      SHOT is a screenshot (any picture ImageMagick reads), the area its part at
      (X, Y) of WIDTH x HEIGHT pixels. Prints "DX DY", the icon's place in the
      area, and ends with status 0; when the icon is not there whole, prints at
      the place that comes closest the rows and columns whose shown pixels differ
      and ends with status 1.

The icon is read from its table in app/pickicon.cpp ('#' black, 'o' white,
'g' grey A0A0A0, '.' not shown: the area's own pixel is left there).
"""
import os
import re
import subprocess
import sys

COLOURS = {"#": (0, 0, 0), "o": (255, 255, 255), "g": (0xA0, 0xA0, 0xA0)}


def icon_rows():
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "pickicon.cpp")
    with open(source, encoding="utf-8") as f:
        text = f.read()
    table = re.search(r"kIcon\[\d+\]\s*=\s*\{(.*?)\};", text, re.S)
    if not table:
        sys.exit("no icon table in " + source)
    return re.findall(r'"([#og.]+)"', table.group(1))


def read_area(shot, x, y, w, h):
    """The area's pixels as rows of (r, g, b), through a binary PPM from ImageMagick."""
    ppm = subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8", "ppm:-"],
                         check=True, stdout=subprocess.PIPE).stdout
    fields, at = [], 0
    while len(fields) < 4:  # P6, width, height, maximum, separated by white space
        while ppm[at:at + 1].isspace():
            at += 1
        end = at
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[at:end])
        at = end
    at += 1
    width, height = int(fields[1]), int(fields[2])
    if fields[0] != b"P6" or (width, height) != (w, h):
        sys.exit("the screenshot has no area of %dx%d at (%d, %d)" % (w, h, x, y))
    return [[tuple(ppm[at + 3 * (r * width + c):at + 3 * (r * width + c) + 3]) for c in range(width)]
            for r in range(height)]


def main():
    shot = sys.argv[1]
    x, y, w, h = (int(v) for v in sys.argv[2:6])
    icon = icon_rows()
    ih, iw = len(icon), len(icon[0])
    area = read_area(shot, x, y, w, h)
    best = None
    for dy in range(h - ih + 1):
        for dx in range(w - iw + 1):
            rows, cols = set(), set()
            for r, line in enumerate(icon):
                for c, ch in enumerate(line):
                    if ch != "." and area[dy + r][dx + c] != COLOURS[ch]:
                        rows.add(r)
                        cols.add(c)
            if not rows:
                print(dx, dy)
                return
            if best is None or len(rows) + len(cols) < len(best[2]) + len(best[3]):
                best = (dx, dy, rows, cols)
    if best is None:
        print("the area of %dx%d is smaller than the icon (%dx%d)" % (w, h, iw, ih))
    else:
        dx, dy, rows, cols = best
        print("closest at (%d, %d): icon rows %s and columns %s differ" %
              (dx, dy, ",".join(map(str, sorted(rows))), ",".join(map(str, sorted(cols)))))
    sys.exit(1)


main()
