#!/usr/bin/python3
"""Watches one pixel of the X screen, polling it every millisecond or so (much
faster than screenshots), for timing what a program paints.

  xpixel.py watch X Y SECONDS [STOP_AFTER]
      prints "MS RRGGBB" at the start and whenever the colour changes, MS counted
      from the start; ends after SECONDS, or after STOP_AFTER changes
  xpixel.py until X Y RRGGBB SECONDS [not]
      waits until the pixel has the colour (with "not": has another colour) and
      prints the milliseconds it took; status 1 when SECONDS passed first
"""
import ctypes
import sys
import time

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2


def main():
    mode, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    root = x11.XDefaultRootWindow(display)

    def colour():
        image = x11.XGetImage(display, root, x, y, 1, 1, ALL_PLANES, Z_PIXMAP)
        if not image:
            sys.exit("cannot read the screen")
        value = x11.XGetPixel(image, 0, 0) & 0xFFFFFF
        x11.XDestroyImage(image)
        return "%06X" % value

    start = time.monotonic()
    if mode == "watch":
        seconds = float(sys.argv[4])
        stop_after = int(sys.argv[5]) if len(sys.argv) > 5 else -1
        last, changes = None, 0
        while time.monotonic() - start < seconds and changes != stop_after:
            c = colour()
            if c != last:
                print("%d %s" % (round((time.monotonic() - start) * 1000), c), flush=True)
                if last is not None:
                    changes += 1
                last = c
            time.sleep(0.001)
    elif mode == "until":
        wanted, seconds = sys.argv[4].upper(), float(sys.argv[5])
        negate = len(sys.argv) > 6 and sys.argv[6] == "not"
        while True:
            if (colour() != wanted) == negate:
                print(round((time.monotonic() - start) * 1000))
                break
            if time.monotonic() - start > seconds:
                x11.XCloseDisplay(display)
                sys.exit(1)
            time.sleep(0.001)
    else:
        sys.exit("unknown mode " + mode)
    x11.XCloseDisplay(display)


main()
