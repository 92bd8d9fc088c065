#!/usr/bin/env python3
"""Draws examples/off_palette.png, a sheet drawn a little off the default
palette, the way art drawn in a paint program often is: 8 cells from the
bundled example with some colours picked by eye, a half-transparent
background and a strip of notes right of the last whole column. kivexview
reports every one of these. Also draws docs/kivexview-example.png for the
README: the sheet and the picture kivex makes of it, side by side, 4x.

    python3 examples/make_off_palette_sheet.py
"""

import pathlib
import struct
import zlib

import make_sprite_sheet

HERE = pathlib.Path(__file__).resolve().parent
DOCS = HERE.parent / "docs"

# Cells taken from the bundled example: coin, heart, gem, potion, tree, bush, ghost, bat.
CELLS = [2, 4, 6, 7, 8, 9, 20, 21]
COLUMNS = 4
MARGIN = 3  # notes columns right of the cells

# The colours as drawn, by palette index; the others are drawn exactly.
DRAWN = {
    0: (0, 0, 0, 96),          # background: black, but only partly opaque
    12: (136, 128, 0, 255),    # coin yellow, picked a little too red
    11: (150, 70, 128, 255),   # heart highlight, a guess
    13: (160, 160, 160, 255),  # ghost grey, drawn lighter: as near green as grey
    5: (0, 120, 140, 255),     # gem teal, nearly right
}
NOTE = (255, 255, 255, 255)


def colour(index):
    return DRAWN.get(index, make_sprite_sheet.PALETTE[index] + (255,))


def sheet_rows():
    rows = []
    for top in range(0, len(CELLS), COLUMNS):
        band = [make_sprite_sheet.SPRITES[n] for n in CELLS[top:top + COLUMNS]]
        for line in range(8):
            text = "".join(cell[line] for cell in band)
            rows.append([colour(0 if c == "." else int(c, 16)) for c in text] + [NOTE] * MARGIN)
    return rows


def png_rgba(rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def nearest(pixel, palette):
    """kivex's rule: least rounded mean distance, alpha ignored, highest index on a tie."""
    best, taken = 256, 0
    for i, entry in enumerate(palette):
        distance = round(sum(abs(pixel[k] - entry[k]) for k in range(3)) / 3)
        if distance <= best:
            best, taken = distance, i
    return taken


def preview_rows(rows):
    palette = make_sprite_sheet.PALETTE
    cut = [row[:len(row) // 8 * 8] for row in rows[:len(rows) // 8 * 8]]
    return [[palette[nearest(p, palette)] + (255,) for p in row] for row in cut]


def side_by_side(left, right, scale=4, gap=8):
    """Both pictures enlarged, on a grey ground that shows the sheet's transparency."""
    height = max(len(left), len(right)) * scale
    width = (len(left[0]) + len(right[0])) * scale + gap
    ground = (96, 96, 96, 255)
    out = [[ground] * width for _ in range(height)]
    for offset, picture in ((0, left), (len(left[0]) * scale + gap, right)):
        for y in range(len(picture) * scale):
            for x in range(len(picture[0]) * scale):
                r, g, b, a = picture[y // scale][x // scale]
                out[y][offset + x] = tuple(round((v * a + w * (255 - a)) / 255) for v, w in zip((r, g, b), ground)) + (255,)
    return out


def main():
    rows = sheet_rows()
    (HERE / "off_palette.png").write_bytes(png_rgba(rows))
    DOCS.mkdir(exist_ok=True)
    (DOCS / "kivexview-example.png").write_bytes(png_rgba(side_by_side(rows, preview_rows(rows))))


if __name__ == "__main__":
    main()
