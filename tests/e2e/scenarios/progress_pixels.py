#!/usr/bin/env python3
"""Checks the overall progress bar in a screenshot of the install dialog.

    progress_pixels.py SHOT.png L,T,W,H [FL,FT,FW,FH]

L,T,W,H is the rectangle of the overall bar's placeholder in the picture
(the dialog's own window rectangle is the picture), FL,.. the per-file
bar's.  The bar must be a black one-pixel frame on that rectangle, filled
with RGB 0,100,200 from its left inner edge to some column E and white from
E to the frame, with red text on the white part starting at E + 4 or later;
the two ring rows and columns around the frame must be the dialog's face
colour, and none of the bar colours may appear anywhere else (the green of
the per-file bar only inside its own rectangle).  Prints what it found;
exit 0 when all holds, 1 otherwise.
"""
import struct
import sys
import zlib

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
BLUE = (0, 100, 200)     # the overall bar's fill
GREEN = (0, 200, 100)    # the per-file bar's fill
RED = (255, 0, 0)        # the percentage


def read_png(path):
    """(width, height, rows of RGB tuples) from an 8-bit PNG (grey, RGB,
    palette of any depth, with or without alpha), no interlacing."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit("%s: not a PNG" % path)
    pos, chunks, palette = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            chunks.append(body)
        elif kind == b"IEND":
            break
    if interlace:
        raise SystemExit("%s: interlaced PNG" % path)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    if colour != 3 and depth != 8:
        raise SystemExit("%s: bit depth %d" % (path, depth))
    raw = zlib.decompress(b"".join(chunks))
    stride = (width * channels * depth + 7) // 8
    step = max(1, channels * depth // 8)
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = prev[i]
            c = prev[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        if colour == 3:
            per = 8 // depth
            idx = [(line[x // per] >> (8 - depth * (x % per + 1))) & ((1 << depth) - 1)
                   for x in range(width)]
            rows.append([palette[i] for i in idx])
        elif colour in (0, 4):
            rows.append([(line[x * step],) * 3 for x in range(width)])
        else:
            rows.append([tuple(line[x * step:x * step + 3]) for x in range(width)])
    return width, height, rows


def rect(text):
    left, top, w, h = (int(v) for v in text.split(","))
    return left, top, left + w, top + h


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    width, height, px = read_png(sys.argv[1])
    L, T, R, B = rect(sys.argv[2])
    file_bar = rect(sys.argv[3]) if len(sys.argv) == 4 else None
    problems = []

    def bad(text):
        problems.append(text)

    if R + 2 > width or B + 2 > height or L < 2 or T < 2:
        raise SystemExit("the bar %s does not lie inside the %dx%d picture" % (sys.argv[2], width, height))

    # The frame.
    for x in range(L, R):
        for y in (T, B - 1):
            if px[y][x] != BLACK:
                bad("frame pixel %d,%d is %s" % (x, y, px[y][x]))
    for y in range(T, B):
        for x in (L, R - 1):
            if px[y][x] != BLACK:
                bad("frame pixel %d,%d is %s" % (x, y, px[y][x]))

    # The fill edge E, from the middle row; the filled part must be a solid
    # rectangle L+1 .. E-1 over the whole inner band.
    inner_top, inner_bottom = T + 1, B - 1
    middle = (inner_top + inner_bottom) // 2
    edge = L + 1
    while edge < R - 1 and px[middle][edge] == BLUE:
        edge += 1
    for y in range(inner_top, inner_bottom):
        for x in range(L + 1, edge):
            if px[y][x] != BLUE:
                bad("filled pixel %d,%d is %s" % (x, y, px[y][x]))
    # The white part with its red text.
    red_xs, red_ys = [], []
    for y in range(inner_top, inner_bottom):
        for x in range(edge, R - 1):
            p = px[y][x]
            if p == RED:
                red_xs.append(x)
                red_ys.append(y)
            elif p != WHITE:
                bad("unfilled pixel %d,%d is %s" % (x, y, p))
    white_part = R - 1 - edge
    if white_part > 4 + 6 and not red_xs:
        bad("no red text in a white part of %d pixels" % white_part)
    if red_xs and min(red_xs) < edge + 4:
        bad("red pixels start at x=%d, before the fill edge %d + 4" % (min(red_xs), edge))
    text_top = inner_top + (inner_bottom - inner_top) // 5
    if red_ys and min(red_ys) < text_top:
        bad("red pixels start at y=%d, above the text line %d" % (min(red_ys), text_top))

    # Two rows and columns around the frame: the dialog's face, one colour.
    face = px[T - 2][L - 2]
    for y in range(T - 2, B + 2):
        for x in range(L - 2, R + 2):
            if L <= x < R and T <= y < B:
                continue
            if px[y][x] != face:
                bad("pixel %d,%d next to the frame is %s, not the face colour %s" % (x, y, px[y][x], face))
    if face in (BLACK, WHITE, BLUE, RED, GREEN):
        bad("the face colour around the bar is %s" % (face,))

    # The bars' colours nowhere else.
    green = 0
    for y in range(height):
        for x in range(width):
            p = px[y][x]
            inside = L < x < R - 1 and T < y < B - 1
            if p in (BLUE, RED) and not inside:
                bad("%s at %d,%d outside the overall bar" % (p, x, y))
            if p == GREEN:
                green += 1
                if not file_bar or not (file_bar[0] < x < file_bar[2] - 1 and file_bar[1] < y < file_bar[3] - 1):
                    bad("per-file green at %d,%d outside the per-file bar" % (x, y))

    v = edge - L
    print("overall bar %d,%d-%d,%d: fill edge at x=%d (filled width %d, %d%% by the bar's rule), "
          "white part %d px, red text x %s, y %s; face %s; per-file green pixels: %d"
          % (L, T, R, B, edge, v, v * 100 // (R - L) if v > 1 else 0, white_part,
             "%d-%d" % (min(red_xs), max(red_xs)) if red_xs else "none",
             "%d-%d" % (min(red_ys), max(red_ys)) if red_ys else "none", face, green))
    for p in problems[:20]:
        print("problem: " + p)
    if len(problems) > 20:
        print("problem: ... %d more" % (len(problems) - 20))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
