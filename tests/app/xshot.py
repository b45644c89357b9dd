"""Reading an area of a screenshot, for the screenshot checks of the GUI tests."""
import subprocess
import sys


def read_rows(shot, x, y, w, h):
    """The area at (x, y) of w x h pixels of the picture shot, as rows of (r, g, b)
    tuples, through a binary PPM from ImageMagick; ends the script when the
    screenshot has no such area."""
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
