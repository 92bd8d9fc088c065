"""What both golden-case generators write: PNG files, the sheets they share
and the case folders. The expected outputs are worked out in each generator
on its own; only the inputs and the file plumbing are common."""

import pathlib
import struct
import zlib

DEFAULT_PALETTE = "0002080A1012181A8082888A9092989A"


# --- PNG files ---------------------------------------------------------------

def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png_rgba(pixels):
    """pixels: rows of (r, g, b, a)."""
    height, width = len(pixels), len(pixels[0])
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in pixels)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# --- Sheets ------------------------------------------------------------------

def plain_colour(index):
    """Entry `index` of the default palette in the plain expansion, opaque."""
    code = int(DEFAULT_PALETTE[2 * index:2 * index + 2], 16)
    return (code >> 5) * 32, (code >> 2 & 7) * 32, (code & 3) * 64, 255


def filled(width, height, colour):
    return [[colour] * width for _ in range(height)]


def cell_numbers(columns, rows):
    """Each cell in the default palette colour of its number."""
    return [[plain_colour((y // 8) * columns + x // 8) for x in range(8 * columns)] for y in range(8 * rows)]


def margin_sheet():
    sheet = [[plain_colour(9 if (x // 4 + y // 2) % 2 else 3) for x in range(20)] for y in range(12)]
    for y in range(12):
        for x in range(20):
            if x >= 16 or y >= 8:
                sheet[y][x] = (255, 255, 255, 255)
    return sheet


def gradient_sheet():
    """Shades that the two expansions map to different entries."""
    return [[((x * 37 + y * 11) % 256, (x * 13 + y * 29) % 256, (x * 7 + y * 53) % 256, 255)
             for x in range(16)] for y in range(8)]


def ties_sheet():
    row = [(0, 0, 0, 255), (16, 0, 0, 255), (48, 0, 0, 255), (32, 0, 0, 255),
           (64, 0, 0, 255), (0, 0, 0, 0), (48, 0, 0, 0), (224, 224, 192, 255)]
    return [row[:] for _ in range(8)]


def transparent_sheet():
    return [[plain_colour((x + y) % 16)[:3] + ((0, 90, 255)[(x * y) % 3],) for x in range(8)] for y in range(8)]


# --- Case folders --------------------------------------------------------------

def crlf(lines):
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def write_tree(root, files):
    for name, data in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


# --- Both builds ---------------------------------------------------------------

PROGRAM = "@PROGRAM@"  # the program that runs, in expected output and file names


def write_cases(cases_dir, plain_cases, adjusted_cases):
    """Writes each case as the Plain build gives it, and NAME.adjusted.* for
    what the Adjusted build gives otherwise. A case is a dict: name, args (the
    Plain program first), and stdout, stderr, status, before, after,
    unchecked and preview where it has them."""
    for plain, adjusted in zip(plain_cases, adjusted_cases):
        assert plain["name"] == adjusted["name"] and plain["args"] == adjusted["args"], plain["name"]
        assert plain.get("before") == adjusted.get("before"), plain["name"]
        stem = str(cases_dir / plain["name"])
        with open(stem + ".args", "w", encoding="utf-8", newline="\n") as out:
            out.write("\n".join(plain["args"]) + "\n")
        if plain.get("before"):
            write_tree(pathlib.Path(stem + ".before"), plain["before"])
        write_results(stem, plain, lambda key, value: bool(value))
        write_results(stem + ".adjusted", adjusted,
                      lambda key, value: results(adjusted)[key] != results(plain)[key])


def results(case):
    """What a run must give, as the files that hold it."""
    before = case.get("before") or {}
    # The harness takes an input missing from .after/ as unchanged, so only
    # the files the run writes or changes are kept there.
    after = {name: data for name, data in (case.get("after") or {}).items() if before.get(name) != data}
    unchecked = "".join(name + "\n" for name in case.get("unchecked") or [])
    return {
        "stdout": case.get("stdout") or b"",
        "stderr": case.get("stderr") or b"",
        "status": "%d\n" % case["status"] if case.get("status") else "",
        "unchecked": unchecked,
        "preview.png": case.get("preview") or b"",
        "after": after,
    }


def write_results(stem, case, wanted):
    for key, value in results(case).items():
        if not wanted(key, value):
            continue
        assert value or key not in ("after", "status"), "an Adjusted result the runner cannot tell: " + stem
        if key == "after":
            write_tree(pathlib.Path(stem + ".after"), value)
        else:
            pathlib.Path(stem + "." + key).write_bytes(value if isinstance(value, bytes) else value.encode())
