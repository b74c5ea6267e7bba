#!/usr/bin/env python3
"""Draws the installer's two icons as 32x32, 16-colour .ico files.

icon1.ico: the main window's class icon, a speech bubble with a T.
icon2.ico: drawn in the install dialog, an arrow into a box.

Usage: make_icons.py OUTPUT_DIR
The output is committed beside this script; run it again after a change.
"""
import struct
import sys
from pathlib import Path

SIZE = 32

# The 16-colour palette of the platform, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, OLIVE, GREEN_DARK, NAVY, GRAY, GREEN, YELLOW, BLUE, WHITE = 0, 3, 2, 4, 8, 10, 11, 12, 15
CLEAR = None  # transparent pixel


class Canvas:
    def __init__(self):
        self.pixels = [[CLEAR] * SIZE for _ in range(SIZE)]

    def put(self, x, y, colour):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.pixels[y][x] = colour

    def box(self, x0, y0, x1, y1, colour):
        """Filled rectangle, both corners inclusive."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def rounded(self, x0, y0, x1, y1, fill, edge):
        """Filled rectangle with an edge and corners cut by one pixel."""
        self.box(x0 + 1, y0, x1 - 1, y1, edge)
        self.box(x0, y0 + 1, x1, y1 - 1, edge)
        self.box(x0 + 1, y0 + 1, x1 - 1, y1 - 1, fill)
        for x, y in ((x0 + 1, y0 + 1), (x1 - 1, y0 + 1), (x0 + 1, y1 - 1), (x1 - 1, y1 - 1)):
            self.put(x, y, edge)


def speech_bubble():
    c = Canvas()
    c.rounded(1, 2, 30, 22, BLUE, BLACK)
    # The tail, down and to the left.
    for row in range(6):
        y = 23 + row
        left = 7 - row
        c.box(left + 1, y, 11 - row, y, BLUE)
        c.put(left, y, BLACK)
        c.put(12 - row, y, BLACK)
    c.box(2, 28, 6, 28, BLACK)
    c.box(8, 22, 11, 22, BLUE)
    # A white T with a shadow.
    c.box(10, 7, 23, 9, NAVY)
    c.box(15, 10, 18, 19, NAVY)
    c.box(9, 6, 22, 8, WHITE)
    c.box(14, 9, 17, 18, WHITE)
    return c


def arrow_into_box():
    c = Canvas()
    # The box, front face and its top edge.
    c.box(4, 17, 27, 29, BLACK)
    c.box(5, 18, 26, 28, YELLOW)
    c.box(5, 18, 26, 19, OLIVE)
    c.box(5, 27, 26, 28, OLIVE)
    c.box(12, 18, 19, 19, GRAY)
    # The arrow: shaft, then a head narrowing into the opening.
    c.box(12, 1, 19, 11, BLACK)
    c.box(13, 2, 18, 11, GREEN)
    for row in range(8):
        y = 11 + row
        left, right = 7 + row, 24 - row
        if left > right:
            break
        c.box(left, y, right, y, GREEN)
        c.put(left, y, BLACK)
        c.put(right, y, BLACK)
    # A darker right half gives the arrow some depth.
    for y in range(2, 18):
        for x in range(16, 24):
            if c.pixels[y][x] == GREEN:
                c.put(x, y, GREEN_DARK)
    return c


def ico_bytes(canvas):
    """One 4-bit image with its transparency mask, bottom-up rows."""
    xor_rows, and_rows = [], []
    for y in reversed(range(SIZE)):
        row = canvas.pixels[y]
        nibbles = [0 if p is CLEAR else p for p in row]
        xor_rows.append(bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, SIZE, 2)))
        bits = 0
        for p in row:
            bits = (bits << 1) | (1 if p is CLEAR else 0)
        and_rows.append(bits.to_bytes(SIZE // 8, "big"))
    xor = b"".join(xor_rows)
    mask = b"".join(and_rows)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(xor) + len(mask),
                         0, 0, 16, 0)
    image = header + palette + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
    for name, draw in (("icon1.ico", speech_bubble), ("icon2.ico", arrow_into_box)):
        data = ico_bytes(draw())
        # The icons lie ahead of the payload in the installer: they must not
        # hold the payload marker's four bytes.
        if bytes.fromhex("41524e49") in data:
            sys.exit(f"{name}: the image holds the payload marker; change the drawing")
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
