#!/usr/bin/env python3
"""Writes the kivex golden cases in tests/tools/cases/.

The sheets are small PNGs written here with zlib; the expected listings come
from a separate implementation of the listing format below, which shares no
code with the program. Each case runs under both builds; what kivexad gives
otherwise goes in NAME.adjusted.*. Run it again after changing a case:

    python3 tests/tools/kivex/make_cases.py
"""

import os
import pathlib
import shutil
import sys
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from case_files import (DEFAULT_PALETTE, PROGRAM, cell_numbers, chunk, crlf, filled, gradient_sheet,  # noqa: E402
                        margin_sheet, plain_colour, png_rgba, ties_sheet, transparent_sheet, write_cases)

# KIVEX_CASES_DIR writes them elsewhere, so a test can compare a fresh run
# with the committed files.
CASES = pathlib.Path(os.environ.get("KIVEX_CASES_DIR") or pathlib.Path(__file__).resolve().parents[1] / "cases")
EXAMPLES = pathlib.Path(__file__).resolve().parents[3] / "examples"

USAGE = [
    "kivex in.png out.h palette",
    "",
    "where",
    "in.png is the file with the 8x8 pixel sprites.",
    "out.h is the output file.",
    "palette is a 32 chars string with the 16 palette definitions, in hex.",
]


# --- The listing, from the format's description -------------------------------

def hex_value(c):
    return int(c, 16) if c in "0123456789abcdefABCDEF" else None


def palette_codes(text):
    raw = text.encode("utf-8")
    assert len(raw) == 32
    codes = []
    for i in range(16):
        hi, lo = hex_value(chr(raw[2 * i])), hex_value(chr(raw[2 * i + 1]))
        codes.append(0 if hi is None else hi if lo is None else hi * 16 + lo)
    return codes


def expand(code, adjusted):
    r, g, b = code >> 5, (code >> 2) & 7, code & 3
    if adjusted:
        return (round(r * 255 / 7), round(g * 255 / 7), b * 85)
    return (r * 32, g * 32, b * 64)


def nearest(pixel, colours, transparent=None):
    """The highest entry of least rounded distance; with a transparent entry,
    that entry for a pixel below half alpha and never for another."""
    if transparent is not None and len(pixel) > 3 and pixel[3] < 128:
        return transparent
    best, best_index = 255, 255
    for i, entry in enumerate(colours):
        if i == transparent:
            continue
        total = sum(abs(pixel[k] - entry[k]) for k in range(3))
        distance = round(total / 3)
        if distance <= best:
            best, best_index = distance, i
    return best_index


def cell_order(width, height, block_width=8, block_height=8):
    """The top left pixel of each listed cell, in listing order: the blocks
    row by row, each block's cells row by row; single cells unless asked."""
    return [(left + x, top + y)
            for top in range(0, height - block_height + 1, block_height)
            for left in range(0, width - block_width + 1, block_width)
            for y in range(0, block_height, 8)
            for x in range(0, block_width, 8)]


def listing(pixels, palette_text, adjusted, label="sprite", block=(8, 8), transparent=None):
    colours = [expand(c, adjusted) for c in palette_codes(palette_text)]
    width = len(pixels[0]) if pixels else 0
    lines = ["#asm", " "]
    for number, (left, top) in enumerate(cell_order(width, len(pixels), *block)):
        lines.append("._%s_%d" % (label, number))
        for y in range(top, top + 8):
            digits = ["%X" % nearest(pixels[y][x], colours, transparent) for x in range(left, left + 8)]
            pairs = ["0x" + digits[2 * k] + digits[2 * k + 1] for k in range(4)]
            lines.append("    defb " + ", ".join(pairs) + " ")
        lines.append(" ")
    lines.append("#endasm")
    return "".join(line + "\r\n" for line in lines).encode("ascii")


# --- Sheets -------------------------------------------------------------------

# Entries 0 and 15 black, 5 red 32, 6 red 64, the rest the brightest colour.
TIES_PALETTE = "00FFFFFFFF2040FFFFFFFFFFFFFFFF00"
# A 3-byte character spans pairs 1 and 2, so both read as 0: 30 characters, 32 bytes.
MULTIBYTE_PALETTE = "\u20ac0080A1012181A8082888A9092989A"

CONVERTED = ["Converting %d sprites.", "DONE!"]


def converting(count):
    return crlf(["Converting %d sprites." % count, "DONE!"])


def cases(adjusted):
    """The cases as the Plain build (adjusted False) or kivexad gives them."""

    def conversion(name, sheet, palette, count, extra_before=None, out="out.h", sheet_name="sheet.png",
                   stderr=None, label=None, block=None, transparent=None):
        sheet_png = png_rgba(sheet) if sheet else None
        options = (["--label", label] if label else []) + (["--cells", "%dx%d" % block] if block else []) + \
            ([] if transparent is None else ["--transparent", str(transparent)])
        return {
            "name": name,
            "args": ["kivex"] + options + [sheet_name, out, palette],
            "stdout": converting(count),
            "stderr": stderr,
            "before": dict({sheet_name: sheet_png}, **(extra_before or {})),
            "after": {sheet_name: sheet_png,
                      out: listing(sheet, palette, adjusted, label or "sprite", block or (8, 8), transparent)},
        }

    def no_whole(unit):
        return ("%s: warning: sprite sheet 'sheet.png' has no whole %s; the listing is empty\n"
                % (PROGRAM, unit)).encode()

    def usage_case(name, args, mistake):
        """The line naming the mistake on standard error, then the usage text as ever."""
        lines = (["** Adjusted version **"] if adjusted else []) + USAGE
        return {"name": name, "args": ["kivex"] + args, "stdout": crlf(lines),
                "stderr": ("%s: %s\n" % (PROGRAM, mistake)).encode(), "status": 2}

    one_cell = filled(8, 8, (120, 130, 10, 255))  # nearest to entry 12, (128, 128, 0)
    too_long = "the palette has 33 characters; it needs 32 hex digits"
    yield usage_case("kivex-usage-no-arguments", [], "no arguments given")
    yield usage_case("kivex-usage-one-argument", ["sheet.png"],
                     "missing arguments: out.h and palette after 'sheet.png'")
    yield usage_case("kivex-usage-two-arguments", ["sheet.png", "out.h"],
                     "missing argument: palette after 'out.h'")
    yield usage_case("kivex-usage-palette-31", ["sheet.png", "out.h", DEFAULT_PALETTE[:31]],
                     "the palette has 31 characters; it needs 32 hex digits")
    yield usage_case("kivex-usage-palette-33", ["sheet.png", "out.h", DEFAULT_PALETTE + "0"], too_long)

    yield conversion("kivex-one-cell", one_cell, DEFAULT_PALETTE, 1)
    yield conversion("kivex-margin-never-read", margin_sheet(), DEFAULT_PALETTE, 2)
    yield conversion("kivex-cells-24x16", cell_numbers(3, 2), DEFAULT_PALETTE, 6)
    yield conversion("kivex-cells-16x8", cell_numbers(2, 1), DEFAULT_PALETTE, 2)
    yield conversion("kivex-cells-8x16", cell_numbers(1, 2), DEFAULT_PALETTE, 2)
    yield conversion("kivex-eleven-cells", [[plain_colour((x // 8) % 16) for x in range(88)]] * 8,
                     DEFAULT_PALETTE, 11)
    yield conversion("kivex-narrow-sheet", filled(7, 16, plain_colour(5)), DEFAULT_PALETTE, 0,
                     stderr=no_whole("8x8 cell"))
    yield conversion("kivex-low-sheet", filled(24, 7, plain_colour(5)), DEFAULT_PALETTE, 0,
                     stderr=no_whole("8x8 cell"))

    # Labels of the sheet's own name, and larger sprites as runs of cells: a
    # 16x16 sprite of a 64-pixel-wide sheet is cells 0, 1, 2, 3, not 0, 1, 8, 9.
    yield conversion("kivex-label-names-the-sprites", cell_numbers(3, 2), DEFAULT_PALETTE, 6, label="hero")
    yield conversion("kivex-blocks-16x16", cell_numbers(8, 2), DEFAULT_PALETTE, 16, block=(16, 16))
    # Blocks of 16x8 over a 40x20 sheet: a column of cells and half a row are the margin.
    margined = cell_numbers(5, 2) + filled(40, 4, (255, 255, 255, 255))
    yield conversion("kivex-blocks-margin-never-read", margined, DEFAULT_PALETTE, 8, label="Tile_2",
                     block=(16, 8))
    yield conversion("kivex-blocks-8x8-as-plain", cell_numbers(3, 2), DEFAULT_PALETTE, 6, block=(8, 8))
    yield conversion("kivex-blocks-8x24", cell_numbers(3, 3), DEFAULT_PALETTE, 9, block=(8, 24))
    yield conversion("kivex-no-whole-block", cell_numbers(3, 2), DEFAULT_PALETTE, 0, block=(32, 16),
                     stderr=no_whole("32x16 block"))
    yield usage_case("kivex-usage-label-not-a-name", ["--label", "9lives", "sheet.png", "out.h",
                                                      DEFAULT_PALETTE],
                     "--label '9lives': the name must be a letter or underscore, then letters, digits "
                     "and underscores, at most 64 in all")
    yield usage_case("kivex-usage-cells-not-multiples", ["--cells", "12x8", "sheet.png", "out.h",
                                                         DEFAULT_PALETTE],
                     "--cells '12x8': W and H must be multiples of 8 from 8 to 256, for example --cells 16x16")
    # Shades that the two expansions map to different entries.
    yield conversion("kivex-variants", gradient_sheet(), DEFAULT_PALETTE, 2)
    yield conversion("kivex-ties-go-to-higher-index", ties_sheet(), TIES_PALETTE, 1)
    yield conversion("kivex-transparent-like-opaque", transparent_sheet(), DEFAULT_PALETTE, 1)
    # Alpha 0 and 90 go to the entry named, alpha 255 to the nearest of the others.
    yield conversion("kivex-transparent-entry", transparent_sheet(), DEFAULT_PALETTE, 1, transparent=5)
    # A square drawn on a background erased to transparent, which still hides
    # white: the background is entry 0, and the square's white pixels take
    # the nearest entry after 0.
    square = [[(255, 255, 255, 0)] * 16 for _ in range(8)]
    for y in range(2, 6):
        for x in range(4, 8):
            square[y][x] = (255, 255, 255, 255) if x == y + 2 else (224, 0, 0, 128)
    yield conversion("kivex-transparent-hidden-white", square, DEFAULT_PALETTE, 2, transparent=15)
    yield conversion("kivex-transparent-zero-on-black", square, "00" * 16, 2, transparent=0)
    yield conversion("kivex-transparent-in-blocks", square + square, DEFAULT_PALETTE, 4, transparent=3,
                     block=(16, 16))
    yield usage_case("kivex-usage-transparent-16", ["--transparent", "16", "sheet.png", "out.h", DEFAULT_PALETTE],
                     "--transparent '16': the index must be a number from 0 to 15")
    yield usage_case("kivex-usage-transparent-not-a-number", ["--transparent=-1", "sheet.png", "out.h",
                                                              DEFAULT_PALETTE],
                     "--transparent '-1': the index must be a number from 0 to 15")
    yield usage_case("kivex-usage-transparent-twice", ["--transparent", "0", "--transparent", "0", "sheet.png",
                                                       "out.h", DEFAULT_PALETTE],
                     "--transparent is given twice")
    # The euro sign is characters 1 to 3, so entry 0 reads no digit and entry 1 is "08".
    yield conversion("kivex-palette-multibyte", cell_numbers(2, 1), MULTIBYTE_PALETTE, 2,
                     stderr=("%s: warning: palette character 1 is '\u20ac', not a hex digit; "
                             "entry 0 is read as 00\n" % PROGRAM).encode("utf-8"))
    yield conversion("kivex-palette-lower-case", gradient_sheet(), DEFAULT_PALETTE.lower(), 2)
    yield conversion("kivex-replaces-longer-listing", one_cell, DEFAULT_PALETTE, 1,
                     extra_before={"out.h": listing(cell_numbers(3, 2), DEFAULT_PALETTE, False)})

    # The bundled example, read where it lies, as an indexed PNG.
    sys.path.insert(0, str(EXAMPLES))
    import make_sprite_sheet
    example = [[plain_colour(i) for i in row] for row in make_sprite_sheet.sheet_rows()]
    yield {
        "name": "kivex-example-sheet",
        "args": ["kivex", "@CASES@/../../../examples/sprites.png", "sprites.h", DEFAULT_PALETTE],
        "stdout": converting(32),
        "after": {"sprites.h": listing(example, DEFAULT_PALETTE, adjusted)},
    }

    # The listing would take the artwork's place: refused, the sheet kept.
    yield {
        "name": "kivex-same-path-for-both",
        "args": ["kivex", "sheet.png", "sheet.png", DEFAULT_PALETTE],
        "stderr": ("%s: cannot write 'sheet.png': it is the sprite sheet 'sheet.png'\n" % PROGRAM).encode(),
        "status": 1,
        "before": {"sheet.png": png_rgba(cell_numbers(2, 1))},
    }

    # A PNG where the listing would go is artwork: kept, whatever the sheet.
    yield {
        "name": "kivex-png-output-kept",
        "args": ["kivex", "hero.png", "hero2.png", DEFAULT_PALETTE],
        "stderr": ("%s: cannot write 'hero2.png': it holds a PNG image, which the listing would replace\n"
                   % PROGRAM).encode(),
        "status": 1,
        "before": {"hero.png": png_rgba(cell_numbers(2, 1)), "hero2.png": png_rgba(one_cell)},
    }

    kept = {"out.h": b"keep me\r\n"}
    yield {
        "name": "kivex-missing-sheet-keeps-listing",
        "args": ["kivex", "missing.png", "out.h", DEFAULT_PALETTE],
        "stderr": b"@PROGRAM@: cannot read sprite sheet 'missing.png': No such file or directory\n",
        "status": 1,
        "before": kept,
    }
    not_png = {"sheet.png": b"This text file is long enough to pass the size test but is no PNG.\n", **kept}
    yield {
        "name": "kivex-not-a-png-keeps-listing",
        "args": ["kivex", "sheet.png", "out.h", DEFAULT_PALETTE],
        "stderr": b"@PROGRAM@: cannot read sprite sheet 'sheet.png': "
                  b"not a PNG file: the signature in the first 8 bytes is wrong\n",
        "status": 1,
        "before": not_png,
    }
    broken = bytearray(png_rgba(one_cell))
    broken[30] ^= 0xFF  # inside the IHDR data, so its CRC no longer matches
    yield {
        "name": "kivex-damaged-sheet",
        "args": ["kivex", "sheet.png", "out.h", DEFAULT_PALETTE],
        "stderr": b"@PROGRAM@: cannot read sprite sheet 'sheet.png': CRC mismatch in chunk IHDR at offset 8\n",
        "status": 1,
        "before": {"sheet.png": bytes(broken)},
    }

    write_failures = [
        ("kivex-listing-in-missing-folder", "no-such-folder/out.h", "No such file or directory", {}),
        ("kivex-listing-is-a-folder", "out.h", "Is a directory", {"out.h/inside.txt": b"stays\n"}),
        ("kivex-listing-device-full", "/dev/full", "No space left on device", {}),
    ]
    for name, out, reason, extra in write_failures:
        sheet_png = png_rgba(one_cell)
        yield {
            "name": name,
            "args": ["kivex", "sheet.png", out, DEFAULT_PALETTE],
            "stdout": crlf(["Converting 1 sprites."]),
            "stderr": ("%s: cannot write '%s': %s\n" % (PROGRAM, out, reason)).encode(),
            "status": 1,
            "before": {"sheet.png": sheet_png, **extra},
        }


def main():
    # kivexview's cases have a generator of their own.
    for old in [*CASES.glob("kivex-*"), *CASES.glob("kivexad-*")]:
        shutil.rmtree(old) if old.is_dir() else old.unlink()
    write_cases(CASES, cases(False), cases(True))


if __name__ == "__main__":
    main()
