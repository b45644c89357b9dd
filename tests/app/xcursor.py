#!/usr/bin/python3
"""Watches the X server's cursor (the picture it shows at the pointer), for
telling which cursor a program has set.

  xcursor.py shape
      prints a short hash of the cursor's picture (size, hot spot and pixels)
  xcursor.py watch SECONDS [wiggle]
      prints "MS HASH" at the start and whenever the cursor's picture changes, MS
      counted from the start; with "wiggle" the pointer moves a pixel to and fro
      all the while, as a hand on the mouse does
"""
import ctypes
import hashlib
import sys
import time


class XFixesCursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort), ("cursor_serial", ctypes.c_ulong),
                ("pixels", ctypes.POINTER(ctypes.c_ulong)), ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xfixes = ctypes.cdll.LoadLibrary("libXfixes.so.3")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                             ctypes.c_uint, ctypes.c_int, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(XFixesCursorImage)
xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]


def shape(display):
    image = xfixes.XFixesGetCursorImage(display)
    if not image:
        return "none"
    c = image.contents
    h = hashlib.sha1(("%d %d %d %d " % (c.width, c.height, c.xhot, c.yhot)).encode())
    for i in range(c.width * c.height):
        h.update((c.pixels[i] & 0xFFFFFFFF).to_bytes(4, "little"))
    x11.XFree(image)
    return h.hexdigest()[:12]


def main():
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "shape":
        print(shape(display))
    elif mode == "watch":
        seconds = float(sys.argv[2])
        wiggle = len(sys.argv) > 3 and sys.argv[3] == "wiggle"
        start = time.monotonic()
        last = None
        step = 1
        while time.monotonic() - start < seconds:
            if wiggle:
                x11.XWarpPointer(display, 0, 0, 0, 0, 0, 0, step, 0)
                x11.XFlush(display)
                step = -step
            now = shape(display)
            if now != last:
                print("%d %s" % ((time.monotonic() - start) * 1000, now), flush=True)
                last = now
            time.sleep(0.01)
    else:
        sys.exit(__doc__)
    x11.XCloseDisplay(display)


if __name__ == "__main__":
    main()
