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
import sys

from xshot import read_rows

COLOURS = {"#": (0, 0, 0), "o": (255, 255, 255), "g": (0xA0, 0xA0, 0xA0)}


def icon_rows():
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "pickicon.cpp")
    with open(source, encoding="utf-8") as f:
        text = f.read()
    table = re.search(r"kIcon\[\d+\]\s*=\s*\{(.*?)\};", text, re.S)
    if not table:
        sys.exit("no icon table in " + source)
    return re.findall(r'"([#og.]+)"', table.group(1))


def main():
    shot = sys.argv[1]
    x, y, w, h = (int(v) for v in sys.argv[2:6])
    icon = icon_rows()
    ih, iw = len(icon), len(icon[0])
    area = read_rows(shot, x, y, w, h)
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
