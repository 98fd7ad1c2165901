"""Reads a rectangle of the X display straight from the X server, as a person
in front of it sees it (a screenshot through the web view sees only the page).
Shared by the scripts beside it."""

import ctypes
import sys

xlib = ctypes.CDLL("libX11.so.6")


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as the pixel data.
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XGetImage.restype = ctypes.POINTER(XImage)
xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
xlib.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
ZPIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


class Screen:
    """The display DISPLAY names; `name` goes before the error texts."""

    def __init__(self, name):
        self.name = name
        self.display = xlib.XOpenDisplay(None)
        if not self.display:
            sys.exit(f"{name}: cannot open the display")
        self.root = xlib.XDefaultRootWindow(self.display)

    def grab(self, x, y, width, height):
        """The rectangle's pixels as little-endian BGRX bytes and the bytes per
        line; (None, 0) when it cannot be read."""
        image = xlib.XGetImage(self.display, self.root, x, y, width, height, ALL_PLANES, ZPIXMAP)
        if not image:
            return None, 0
        img = image.contents
        if img.bits_per_pixel != 32:
            xlib.XDestroyImage(image)
            sys.exit(f"{self.name}: {img.bits_per_pixel} bits per pixel, not 32")
        data = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        stride = img.bytes_per_line
        xlib.XDestroyImage(image)
        return data, stride
