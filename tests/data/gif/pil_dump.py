#!/usr/bin/python3
# Prints the first frame of a GIF as Pillow reads it: "width height", the index
# bytes in hex, and the palette bytes (RGB triples) in hex.
import sys
from PIL import Image

im = Image.open(sys.argv[1])
im.load()
print(im.size[0], im.size[1], im.mode)
print(im.tobytes().hex())
print(bytes(im.getpalette() or []).hex())
