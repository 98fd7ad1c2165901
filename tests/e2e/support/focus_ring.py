#!/usr/bin/env python3
"""Where the page's focus ring is on the X display, as a person sees it:
prints one JSON line, the bounding box [left, top, right, bottom] of the
pixels of the ring's colour (#a5b4fc) in the rectangle, or null when none is
shown. The screen is read from the X server itself, keys sent by xdotool are
then seen as they land, with no driver involved.

Usage: focus_ring.py X Y WIDTH HEIGHT  (DISPLAY names the display)
"""

import json
import re
import sys

sys.dont_write_bytecode = True  # nothing left beside the scripts
from x_screen import Screen  # noqa: E402

x0, y0, width, height = (int(a) for a in sys.argv[1:5])
data, stride = Screen("focus_ring").grab(x0, y0, width, height)
if data is None:
    sys.exit("focus_ring: cannot read the screen")

# Little-endian BGRX: the ring's colour as it lies in memory.
box = None
for match in re.finditer(re.escape(bytes([0xFC, 0xB4, 0xA5])), data):
    at = match.start()
    if at % 4:
        continue
    y, x = divmod(at, stride)
    x //= 4
    if box is None:
        box = [x, y, x, y]
    else:
        box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
print(json.dumps(box))
