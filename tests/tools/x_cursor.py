#!/usr/bin/env python3
# x_cursor.py: prints the X server's current pointer cursor (the one the
# window under the pointer set) as "WIDTHxHEIGHT HOTX,HOTY DIGEST", read
# through the XFIXES extension of the display named by $DISPLAY. Two
# cursors that look different print different lines. Exit status 1 when
# the display or the extension cannot be had.
import ctypes
import ctypes.util
import hashlib
import sys


class XFixesCursorImage(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_short), ("y", ctypes.c_short),
        ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
        ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
        ("cursor_serial", ctypes.c_ulong),
        ("pixels", ctypes.POINTER(ctypes.c_ulong)),
        ("atom", ctypes.c_ulong),
        ("name", ctypes.c_char_p),
    ]


def main():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xfixes = ctypes.CDLL(ctypes.util.find_library("Xfixes") or "libXfixes.so.3")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_int)]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(XFixesCursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return 1
    event_base, error_base = ctypes.c_int(), ctypes.c_int()
    if not xfixes.XFixesQueryExtension(display, ctypes.byref(event_base), ctypes.byref(error_base)):
        x11.XCloseDisplay(display)
        return 1
    image = xfixes.XFixesGetCursorImage(display)
    if not image:
        x11.XCloseDisplay(display)
        return 1
    c = image.contents
    count = min(int(c.width) * int(c.height), 256 * 256)
    digest = hashlib.sha1()
    for i in range(count):
        digest.update((c.pixels[i] & 0xffffffff).to_bytes(4, "little"))
    print("%dx%d %d,%d %s" % (c.width, c.height, c.xhot, c.yhot, digest.hexdigest()))
    x11.XFree(image)
    x11.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main())
