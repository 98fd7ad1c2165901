#!/usr/bin/env python3
"""Watches what the X display shows in a rectangle, as a person in front of it
would see it, from before a window opens until standard input closes; then
prints one JSON line: how many looks were taken, how many showed something
other than the bare (black) screen, how many showed a mostly light window, and
the lightest colours seen first and overall.

Usage: window_frames.py X Y WIDTH HEIGHT  (DISPLAY names the display)

A look reads a grid of points of the rectangle from the screen itself, so it
sees what the X server shows, also before a page inside the window has
painted (a screenshot through the web view sees only the page).
"""

import json
import select
import sys

sys.dont_write_bytecode = True  # nothing left beside the scripts
from x_screen import Screen  # noqa: E402

x0, y0, width, height = (int(a) for a in sys.argv[1:5])
screen = Screen("window_frames")

# A grid of 8 x 6 points, away from the edges where a frame or border may lie.
points = [(width * (2 * i + 1) // 16, height * (2 * j + 1) // 12) for i in range(8) for j in range(6)]


def look():
    data, stride = screen.grab(x0, y0, width, height)
    if data is None:
        return []
    colours = []
    for px, py in points:
        at = py * stride + px * 4
        b, g, r = data[at], data[at + 1], data[at + 2]  # little-endian BGRX
        colours.append((r, g, b))
    return colours


def luminance(c):
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]


looks = shown = light = 0
first = lightest = None
while True:
    colours = look()
    looks += 1
    if any(c != (0, 0, 0) for c in colours):
        shown += 1
        if first is None:
            first = max(colours, key=luminance)
    brightest = max(colours, key=luminance) if colours else (0, 0, 0)
    # Most of the window lighter than mid-grey: a white window or view, not
    # the light text of a dark page.
    if sum(luminance(c) > 128 for c in colours) > len(colours) // 2:
        light += 1
    if lightest is None or luminance(brightest) > luminance(lightest):
        lightest = brightest
    if select.select([sys.stdin], [], [], 0.02)[0] and not sys.stdin.read(1):
        break

print(json.dumps({"looks": looks, "shown": shown, "light": light, "first": first, "lightest": lightest}))
