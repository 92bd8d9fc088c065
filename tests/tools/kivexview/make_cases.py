#!/usr/bin/env python3
"""Writes the kivexview golden cases in tests/tools/cases/.

The sheets are small PNGs written here with zlib. The expected report and
preview come from a separate working of the rules below (cells in listing
order, the nearest-colour rule, the report's wording and order), which shares
no code with the program. Each case that writes a preview also gets
NAME.preview.png, the expected picture; the program's own file is compared
with it pixel by pixel (kivexview_cases_test.cpp), not byte by byte, since
only the pixels are fixed. Each case runs under both builds; what kivexviewad
gives otherwise goes in NAME.adjusted.*. Run it again after changing a case:

    python3 tests/tools/kivexview/make_cases.py
"""

import os
import pathlib
import sys
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from case_files import (DEFAULT_PALETTE, PROGRAM, cell_numbers, chunk, crlf, filled, gradient_sheet,  # noqa: E402
                        margin_sheet, plain_colour, png_rgba, ties_sheet, transparent_sheet, write_cases)

# KIVEX_CASES_DIR writes them elsewhere, so a test can compare a fresh run
# with the committed files.
CASES = pathlib.Path(os.environ.get("KIVEX_CASES_DIR") or pathlib.Path(__file__).resolve().parents[1] / "cases")
EXAMPLES = pathlib.Path(__file__).resolve().parents[3] / "examples"
# Entries 0 and 15 black, 5 red 32, 6 red 64, the rest the brightest colour.
TIES_PALETTE = "00FFFFFFFF2040FFFFFFFFFFFFFFFF00"
# Entries 0 and 15 black, the rest the brightest colour: every dark colour ties.
BLACK_ENDS_PALETTE = "00" + "FF" * 14 + "00"
SHOWN = 20  # colours named in each list before the rest are summed up

USAGE = [
    "kivexview in.png preview.png palette",
    "",
    "where",
    "in.png is the file with the 8x8 pixel sprites.",
    "preview.png is the picture of the sprites as kivex converts them.",
    "palette is a 32 chars string with the 16 palette definitions, in hex.",
]


# --- The palette and the nearest colour ----------------------------------------

def hex_value(c):
    return int(c, 16) if c in "0123456789abcdefABCDEF" else None


def palette_colours(text, adjusted):
    raw = text.encode("utf-8")
    assert len(raw) == 32
    colours = []
    for i in range(16):
        hi, lo = hex_value(chr(raw[2 * i])), hex_value(chr(raw[2 * i + 1]))
        code = 0 if hi is None else hi if lo is None else hi * 16 + lo
        r, g, b = code >> 5, (code >> 2) & 7, code & 3
        colours.append((round(r * 255 / 7), round(g * 255 / 7), b * 85) if adjusted else (r * 32, g * 32, b * 64))
    return colours


def distances(rgb, colours):
    return [round(sum(abs(rgb[k] - entry[k]) for k in range(3)) / 3) for entry in colours]


def taken(rgb, colours):
    """Entries tried from 0 to 15, each replacing the best when not farther."""
    best, index = 256, None
    for i, d in enumerate(distances(rgb, colours)):
        if d <= best:
            best, index = d, i
    return index


# --- The review ------------------------------------------------------------------

def hex_colour(rgb):
    return "%02X%02X%02X" % tuple(rgb)


def counted(n, noun):
    return "%d %s%s" % (n, noun, "" if n == 1 else "s")


def and_list(numbers):
    words = [str(n) for n in numbers]
    return words[0] if len(words) == 1 else ", ".join(words[:-1]) + " and " + words[-1]


def review(pixels, palette_text, adjusted, block=(8, 8)):
    """The report's lines and the preview's rows; the cells those of whole
    blocks, listed block by block, each block's cells row by row."""
    colours = palette_colours(palette_text, adjusted)
    height = len(pixels)
    width = len(pixels[0]) if pixels else 0
    block_width, block_height = block
    columns = width // block_width * block_width // 8
    rows = height // block_height * block_height // 8
    order_of_cells = [(left + cx, top + cy)
                      for top in range(0, 8 * rows, block_height)
                      for left in range(0, 8 * columns, block_width)
                      for cy in range(0, block_height, 8)
                      for cx in range(0, block_width, 8)]
    seen = {}  # rgb -> [pixels, place in listing order, x, y]
    translucent = {}  # entry -> pixels not fully opaque that became it
    total_distance = largest = 0
    order = 0
    preview = [[None] * (8 * columns) for _ in range(8 * rows)]
    for left, top in order_of_cells:
            for y in range(top, top + 8):
                for x in range(left, left + 8):
                    rgb, alpha = tuple(pixels[y][x][:3]), pixels[y][x][3]
                    entry = taken(rgb, colours)
                    if alpha != 255:
                        translucent[entry] = translucent.get(entry, 0) + 1
                    seen.setdefault(rgb, [0, order, x, y])[0] += 1
                    preview[y][x] = colours[entry] + (255,)
                    distance = distances(rgb, colours)[entry]
                    total_distance += distance
                    largest = max(largest, distance)
                    order += 1

    cells = columns * rows
    exact = sum(n for rgb, (n, *_) in seen.items() if rgb in colours)
    lines = ["Checking %d sprites." % cells,
             "%d pixels: %d exactly on the palette, %d matched to the nearest colour." %
             (64 * cells, exact, 64 * cells - exact)]
    if cells:
        # Two decimals, halves up, from the exact fraction.
        hundredths = (200 * total_distance + 64 * cells) // (128 * cells)
        lines.append("Mean distance %d.%02d, largest %d." % (hundredths // 100, hundredths % 100, largest))

    def listed(keep):
        chosen = sorted((rgb for rgb in seen if keep(rgb)), key=lambda rgb: (-seen[rgb][0], seen[rgb][1]))
        rest = chosen[SHOWN:]
        return chosen[:SHOWN], rest

    def start(rgb):
        n, _, x, y = seen[rgb]
        return "  %s: %s, first seen at (%d, %d), " % (hex_colour(rgb), counted(n, "pixel"), x, y)

    def more(rest):
        if rest:
            lines.append("  and %d more %s with %s" % (len(rest), "colour" if len(rest) == 1 else "colours",
                                                       counted(sum(seen[rgb][0] for rgb in rest), "pixel")))

    off, rest = listed(lambda rgb: rgb not in colours)
    if off:
        lines.append("Colours not on the palette, most used first:")
        for rgb in off:
            entry = taken(rgb, colours)
            lines.append(start(rgb) + "became entry %d (%s) at distance %d" %
                         (entry, hex_colour(colours[entry]), distances(rgb, colours)[entry]))
        more(rest)

    def nearest_set(rgb):
        d = distances(rgb, colours)
        return [i for i in range(16) if d[i] == min(d)]

    ties, rest = listed(lambda rgb: len(nearest_set(rgb)) > 1)
    if ties:
        lines.append("Ties, colours with two or more entries equally near; the highest entry is taken:")
        for rgb in ties:
            tied = nearest_set(rgb)
            lines.append(start(rgb) + "entries %s at distance %d, entry %d taken" %
                         (and_list(tied), min(distances(rgb, colours)), taken(rgb, colours)))
        more(rest)

    if translucent:
        by_use = sorted(translucent, key=lambda entry: (-translucent[entry], entry))
        named = ["entry %d (%s)" % (entry, counted(translucent[entry], "pixel")) for entry in by_use[:4]]
        rest = by_use[4:]
        if rest:
            named.append("%d more %s (%s)" % (len(rest), "entry" if len(rest) == 1 else "entries",
                                              counted(sum(translucent[entry] for entry in rest), "pixel")))
        lines.append("Transparency: %s not fully opaque; matched by colour alone, as if opaque. They became %s." %
                     (counted(sum(translucent.values()), "pixel"), and_list(named)))

    if cells:
        used = {taken(rgb, colours) for rgb in seen}
        unused = [i for i in range(16) if i not in used]
        if len(unused) == 1:
            lines.append("Palette entry %d is not used by any pixel." % unused[0])
        elif unused:
            lines.append("Palette entries %s are not used by any pixel." % and_list(unused))
    grouped = set()
    for i in range(16):
        same = [j for j in range(16) if colours[j] == colours[i]]
        if len(same) > 1 and same[0] not in grouped:
            grouped.add(same[0])
            lines.append("Palette entries %s are all %s; only entry %d can ever be written." %
                         (and_list(same), hex_colour(colours[i]), same[-1]))

    margin = width * height - 64 * cells
    if margin:
        lines.append("Margin: %s right of the last whole column or below the last whole row, ignored." %
                     counted(margin, "pixel"))
    return lines, (preview if cells else None)


# --- The enlarged preview --------------------------------------------------------

GRID_CANDIDATES = [(255, 0, 255), (0, 255, 255), (255, 255, 0), (0, 255, 0),
                   (255, 0, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0)]


def grid_colour(colours):
    """The first candidate farthest from its nearest palette entry."""
    best, farthest = None, -1
    for candidate in GRID_CANDIDATES:
        nearest = min(distances(candidate, colours))
        if nearest > farthest:
            best, farthest = candidate, nearest
    return best


def enlarged(picture, scale, grid):
    """The preview with each pixel drawn scale x scale and, with the grid, a
    line of `grid` before every cell and after the last, across and down."""
    frame = 1 if grid else 0
    span = 8 * scale + frame
    mark = [grid + (255,)] if grid else []

    def across(row):
        out = []
        for c in range(len(row) // 8):
            out += mark
            for pixel in row[8 * c:8 * c + 8]:
                out += [pixel] * scale
        return out + mark

    width = len(picture[0]) // 8 * span + frame
    line = mark * width
    rows = []
    for r in range(len(picture) // 8):
        rows += [line] * frame
        for y in range(8 * r, 8 * r + 8):
            rows += [across(picture[y])] * scale
    return rows + [line] * frame


def preview_line(picture, scale, grid):
    width = len(picture[0]) // 8 * (8 * scale + (1 if grid else 0)) + (1 if grid else 0)
    height = len(picture) // 8 * (8 * scale + (1 if grid else 0)) + (1 if grid else 0)
    line = "Preview: %d x %d pixels" % (width, height)
    if scale > 1:
        line += ", each pixel drawn as %d x %d" % (scale, scale)
    if grid:
        line += ", a line of colour %s around every cell (entry 16 of the preview's palette)" % hex_colour(grid)
    return line + "."


# --- Sheets ----------------------------------------------------------------------

def first_seen_sheet():
    """Two cells: a colour's first pixel in listing order is not its first in image rows."""
    sheet = filled(16, 8, plain_colour(4))
    sheet[0][8] = sheet[1][1] = sheet[5][12] = (10, 120, 5, 255)  # first seen at (1, 1), in cell 0
    sheet[0][9] = sheet[0][10] = (200, 10, 10, 255)                # 2 pixels, cell 1
    sheet[2][2] = sheet[7][3] = (5, 5, 130, 255)                   # 2 pixels, cell 0: listed before the one above
    return sheet


def blocks_first_seen_sheet():
    """A 40x20 sheet: of two colours of as many pixels, the one in cell (0, 1)
    comes first in 16x16 blocks, the one in cell (2, 0) in rows of cells."""
    sheet = filled(40, 20, plain_colour(4))
    sheet[3][17] = sheet[3][18] = (200, 10, 10, 255)  # cell (2, 0)
    sheet[12][5] = sheet[13][5] = (5, 5, 130, 255)    # cell (0, 1)
    sheet[1][33] = (9, 200, 9, 255)                   # beyond the 16x16 blocks, inside 24x8 ones' margin
    return sheet


def many_colours_sheet():
    """22 dark colours, colour k on k + 1 pixels, and 3 black ones, in 4 cells;
    under BLACK_ENDS_PALETTE every one of them ties between entries 0 and 15."""
    flat = [(0, 0, 0, 255)] * 3
    for k in range(22):
        flat += [(2 * k + 2, k, 0, 255)] * (k + 1)
    assert len(flat) == 256
    # Laid out in image rows, so listing order interleaves them.
    return [flat[32 * y:32 * y + 32] for y in range(8)]


def rounding_sheet():
    """Mean distance 8 / 64 = 0.125 exactly, which shows as 0.13; and two entries
    that as many transparent pixels became, the higher one met first."""
    sheet = filled(8, 8, plain_colour(6))
    red, green, blue, _ = plain_colour(6)
    sheet[0] = [(red + 2, green, blue, 255)] * 8  # sum 2: distance 1
    sheet[1][:4] = [plain_colour(9)[:3] + (0,)] * 4
    sheet[2][4:] = [plain_colour(2)[:3] + (128,)] * 4
    return sheet


# --- Cases -------------------------------------------------------------------------

def cases(adjusted):
    """The cases as the Plain build (adjusted False) or kivexviewad gives them."""

    def usage_case(name, args, mistake):
        """The line naming the mistake on standard error, then the usage text as ever."""
        lines = (["** Adjusted version **"] if adjusted else []) + USAGE
        return {"name": name, "args": ["kivexview"] + args, "stdout": crlf(lines),
                "stderr": ("%s: %s\n" % (PROGRAM, mistake)).encode(), "status": 2}

    def checked(name, sheet, palette, preview="preview.png", before=None, sheet_arg="sheet.png", block=None,
                scale=1, grid=False):
        """A run that writes its preview; the sheet is put in the folder unless the argument names another."""
        lines, picture = review(sheet, palette, adjusted, block or (8, 8))
        options = ["--cells", "%dx%d" % block] if block else []
        if scale > 1 or grid:
            line = grid_colour(palette_colours(palette, adjusted)) if grid else None
            lines.append(preview_line(picture, scale, line))
            picture = enlarged(picture, scale, line)
            options += (["--scale", str(scale)] if scale > 1 else []) + (["--grid"] if grid else [])
        files = dict(before or {})
        if sheet_arg == "sheet.png":
            files["sheet.png"] = png_rgba(sheet)
        return {
            "name": name,
            "args": ["kivexview"] + options + [sheet_arg, preview, palette],
            "stdout": crlf(lines + ["DONE!"]),
            "before": files,
            "unchecked": [preview],
            "preview": png_rgba(picture) if picture else None,
        }

    too_long = "the palette has 33 characters; it needs 32 hex digits"
    yield usage_case("kivexview-usage-no-arguments", [], "no arguments given")
    yield usage_case("kivexview-usage-two-arguments", ["sheet.png", "preview.png"],
                     "missing argument: palette after 'preview.png'")
    yield usage_case("kivexview-usage-palette-31", ["sheet.png", "preview.png", DEFAULT_PALETTE[:31]],
                     "the palette has 31 characters; it needs 32 hex digits")
    yield usage_case("kivexview-usage-palette-33", ["sheet.png", "preview.png", DEFAULT_PALETTE + "0"], too_long)
    for name, option, mistake in [
        ("scale-0", ["--scale", "0"], "--scale '0': the scale must be a number from 1 to 16"),
        ("scale-17", ["--scale=17"], "--scale '17': the scale must be a number from 1 to 16"),
        ("scale-twice", ["--scale", "2", "--scale", "2"], "--scale is given twice"),
        ("grid-with-value", ["--grid=yes"], "--grid takes no value"),
        ("transparent-not-a-number", ["--transparent", "x"],
         "--transparent 'x': the index must be a number from 0 to 15"),
    ]:
        yield usage_case("kivexview-usage-" + name, option + ["sheet.png", "preview.png", DEFAULT_PALETTE], mistake)

    yield checked("kivexview-all-on-palette", cell_numbers(3, 2), DEFAULT_PALETTE)
    yield checked("kivexview-one-cell-off", filled(8, 8, (120, 130, 10, 255)), DEFAULT_PALETTE)
    yield checked("kivexview-first-seen-in-listing-order", first_seen_sheet(), DEFAULT_PALETTE)
    # Shades that the two expansions map to different entries.
    yield checked("kivexview-variants", gradient_sheet(), DEFAULT_PALETTE)
    yield checked("kivexview-ties-and-same-entries", ties_sheet(), TIES_PALETTE)
    yield checked("kivexview-lists-cut-at-twenty", many_colours_sheet(), BLACK_ENDS_PALETTE)
    yield checked("kivexview-transparency", transparent_sheet(), DEFAULT_PALETTE)
    yield checked("kivexview-mean-and-transparent-entries", rounding_sheet(), DEFAULT_PALETTE)
    yield checked("kivexview-margin-counted", margin_sheet(), DEFAULT_PALETTE)
    # In 16x16 blocks the lower left cell is listed before the upper right
    # one, and so is the colour first seen there; beyond the whole blocks is
    # the margin.
    yield checked("kivexview-blocks-first-seen", blocks_first_seen_sheet(), DEFAULT_PALETTE, block=(16, 16))
    yield checked("kivexview-blocks-margin-counted", blocks_first_seen_sheet(), DEFAULT_PALETTE, block=(24, 8))
    # Enlarged, with and without the grid, whose colour is the candidate
    # farthest from the palette: white beside the default one, magenta beside
    # one with the brightest colour.
    yield checked("kivexview-scale-3-grid", cell_numbers(3, 2), DEFAULT_PALETTE, scale=3, grid=True)
    yield checked("kivexview-scale-2", gradient_sheet(), DEFAULT_PALETTE, scale=2)
    yield checked("kivexview-grid", gradient_sheet(), DEFAULT_PALETTE, grid=True)
    yield checked("kivexview-scale-16-grid", ties_sheet(), TIES_PALETTE, scale=16, grid=True)
    yield checked("kivexview-replaces-preview", cell_numbers(2, 1), DEFAULT_PALETTE,
                  before={"preview.png": b"an older file, longer than nothing\n" * 40})
    # The preview would take the artwork's place: refused, the sheet kept.
    yield {
        "name": "kivexview-same-path-for-both",
        "args": ["kivexview", "sheet.png", "sheet.png", DEFAULT_PALETTE],
        "stderr": ("%s: cannot write 'sheet.png': it is the sprite sheet 'sheet.png'\n" % PROGRAM).encode(),
        "status": 1,
        "before": {"sheet.png": png_rgba(cell_numbers(2, 1))},
    }

    # The README's example, read where it lies.
    sys.path.insert(0, str(EXAMPLES))
    import make_off_palette_sheet
    yield checked("kivexview-example-off-palette", make_off_palette_sheet.sheet_rows(),
                  DEFAULT_PALETTE, sheet_arg="@CASES@/../../../examples/off_palette.png")

    for name, sheet in (("kivexview-narrow-sheet", filled(7, 16, plain_colour(5))),
                        ("kivexview-low-sheet", filled(24, 7, (1, 2, 3, 0)))):
        lines, _ = review(sheet, DEFAULT_PALETTE, adjusted)
        yield {
            "name": name,
            "args": ["kivexview", "sheet.png", "preview.png", DEFAULT_PALETTE],
            "stdout": crlf(lines),
            "stderr": b"@PROGRAM@: cannot write 'preview.png': the sheet has no whole 8x8 cell\n",
            "status": 1,
            "before": {"sheet.png": png_rgba(sheet)},
        }

    no_block = filled(24, 16, plain_colour(5))
    lines, _ = review(no_block, DEFAULT_PALETTE, adjusted, (32, 8))
    yield {
        "name": "kivexview-no-whole-block",
        "args": ["kivexview", "--cells", "32x8", "sheet.png", "preview.png", DEFAULT_PALETTE],
        "stdout": crlf(lines),
        "stderr": b"@PROGRAM@: cannot write 'preview.png': the sheet has no whole 32x8 block\n",
        "status": 1,
        "before": {"sheet.png": png_rgba(no_block)},
    }

    kept = {"preview.png": b"keep me\r\n"}
    one_cell = png_rgba(filled(8, 8, (120, 130, 10, 255)))
    broken = bytearray(one_cell)
    broken[30] ^= 0xFF  # inside the IHDR data, so its CRC no longer matches
    read_failures = [
        ("kivexview-missing-sheet", {}, "missing.png", "No such file or directory"),
        ("kivexview-not-a-png",
         {"sheet.png": b"This text file is long enough to pass the size test but is no PNG.\n"}, "sheet.png",
         "not a PNG file: the signature in the first 8 bytes is wrong"),
        ("kivexview-damaged-sheet", {"sheet.png": bytes(broken)}, "sheet.png",
         "CRC mismatch in chunk IHDR at offset 8"),
    ]
    for name, files, sheet_name, reason in read_failures:
        yield {
            "name": name,
            "args": ["kivexview", sheet_name, "preview.png", DEFAULT_PALETTE],
            "stderr": ("%s: cannot read sprite sheet '%s': %s\n" % (PROGRAM, sheet_name, reason)).encode(),
            "status": 1,
            "before": dict(files, **kept),
        }

    write_failures = [
        ("kivexview-preview-in-missing-folder", "no-such-folder/preview.png", "No such file or directory", {}),
        ("kivexview-preview-is-a-folder", "preview.png", "Is a directory", {"preview.png/inside.txt": b"stays\n"}),
        ("kivexview-preview-empty-name", "", "the file name is empty", {}),
        ("kivexview-preview-device-full", "/dev/full", "No space left on device", {}),
    ]
    for name, out, reason, extra in write_failures:
        report, _ = review(filled(8, 8, (120, 130, 10, 255)), DEFAULT_PALETTE, adjusted)
        yield {
            "name": name,
            "args": ["kivexview", "sheet.png", out, DEFAULT_PALETTE],
            "stdout": crlf(report),
            "stderr": ("%s: cannot write '%s': %s\n" % (PROGRAM, out, reason)).encode(),
            "status": 1,
            "before": {"sheet.png": one_cell, **extra},
        }


def main():
    for old in list(CASES.glob("kivexview-*")) + list(CASES.glob("kivexviewad-*")):
        if old.is_dir():
            for inner in sorted(old.rglob("*"), reverse=True):
                inner.rmdir() if inner.is_dir() else inner.unlink()
            old.rmdir()
        else:
            old.unlink()
    write_cases(CASES, cases(False), cases(True))


if __name__ == "__main__":
    main()
