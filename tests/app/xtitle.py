#!/usr/bin/python3
"""Compares the titles that a window manager shows in two title bars of a
screenshot: the text of the first bar (a wide window's, whose title shows
whole) must appear, every pixel of it, in the second bar (the same title, drawn
in the same state and height).

  xtitle.py SHOT X1 Y1 W1 X2 Y2 W2 HEIGHT
      The bars are the areas (X1, Y1) of W1 x HEIGHT and (X2, Y2) of W2 x HEIGHT.
      The text of the first is the span of its columns, within its middle third,
      that differ from the bar's plain background (the column seen most often).
      Prints the text's width and its place in the second bar and ends with
      status 0; status 1 when the second bar does not show it whole.
"""
import sys
from collections import Counter

from xshot import read_rows


def read_columns(shot, x, y, w, h):
    """The area's pixels as columns of (r, g, b) tuples."""
    return list(zip(*read_rows(shot, x, y, w, h)))


def main():
    shot = sys.argv[1]
    x1, y1, w1, x2, y2, w2, h = (int(v) for v in sys.argv[2:9])
    first = read_columns(shot, x1, y1, w1, h)
    second = read_columns(shot, x2, y2, w2, h)
    background = Counter(first).most_common(1)[0][0]
    middle = range(w1 // 3, w1 - w1 // 3)
    text = [c for c in middle if first[c] != background]
    if not text:
        sys.exit("no title text in the middle of the first bar")
    label = first[text[0]:text[-1] + 1]
    for dx in range(w2 - len(label) + 1):
        if second[dx:dx + len(label)] == label:
            print("the title, %d pixels wide, shows whole at %d of the second bar (%d wide)" % (len(label), dx, w2))
            return
    print("the title, %d pixels wide, is not shown whole in the second bar (%d wide)" % (len(label), w2))
    sys.exit(1)


main()
