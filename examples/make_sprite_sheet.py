#!/usr/bin/env python3
"""Draws examples/sprites.png, the bundled example sheet: 32 cells of 8x8
pixel art in the colours of the default palette (brasko's, Plain build),
stored as an indexed PNG. Run it from anywhere:

    python3 examples/make_sprite_sheet.py
"""

import pathlib
import struct
import zlib

# The default palette under the Plain expansion, index 0 to 15.
PALETTE = [
    (0, 0, 0), (0, 0, 128), (0, 64, 0), (0, 64, 128),
    (0, 128, 0), (0, 128, 128), (0, 192, 0), (0, 192, 128),
    (128, 0, 0), (128, 0, 128), (128, 64, 0), (128, 64, 128),
    (128, 128, 0), (128, 128, 128), (128, 192, 0), (128, 192, 128),
]

# One hexadecimal digit per pixel, the palette index; "." is the black background.
SPRITES = [
    # hero, facing right, two steps
    ["..AAA...", "..FFD...", "..FFF...", ".555....", "F5555F..", "..555...", "..1.1...", ".11.11.."],
    ["..AAA...", "..FFD...", "..FFF...", ".555....", ".5555F..", "F.555...", "..1.1...", "..1..1.."],
    # coin, turning
    ["..CCCC..", ".CEEEEC.", "CEECCEEC", "CECCCCEC", "CECCCCEC", "CEECCEEC", ".CEEEEC.", "..CCCC.."],
    ["...CC...", "..CEEC..", "..CECC..", "..CECC..", "..CECC..", "..CECC..", "..CEEC..", "...CC..."],
    # heart, key, gem, potion
    [".88..88.", "8BB88888", "8B888888", "88888888", ".888888.", "..8888..", "...88...", "........"],
    ["........", ".CCC....", "C...C...", "C...CCCC", "C...C.C.", ".CCC..CC", "........", "........"],
    ["..5555..", ".577775.", "57FF7775", "57F77775", ".577775.", "..5775..", "...55...", "........"],
    ["...DD...", "...AA...", "..D..D..", ".D9999D.", ".D9BB9D.", ".D9999D.", "..DDDD..", "........"],
    # tree, bush, flower, mushroom
    ["..6666..", ".664466.", "66444466", "64422446", ".664466.", "...AA...", "...AA...", "..AAAA.."],
    ["........", "........", "..6666..", ".664E66.", "6644E466", "64444446", ".222222.", "........"],
    ["..C.C...", ".CBCBC..", "..CBC...", "...4....", ".4.4....", "..44.4..", "...444..", "....4..."],
    ["..8888..", ".88D888.", "888888D8", "8D888888", "..DDDD..", "..DFFD..", "..DFFD..", "..DDDD.."],
    # brick, grass, water, stone tiles
    ["AAAAAAA.", "AAAAAAA.", "........", "AAA.AAAA", "AAA.AAAA", "........", "AAAAAAA.", "AAAAAAA."],
    ["6.6..6.6", "64646464", "44444444", "A4AA4AA4", "AAAAAAAA", "AAAACAAA", "AAAAAAAA", "AAAAAAAA"],
    ["33333333", "35533553", "33333333", "11111111", "13311331", "11111111", "11111111", "11111111"],
    ["DDDDDDD.", "DFFDDDD.", "DFDDDDD.", "DDDDDDD.", "DDDDDDD.", "DDDDDDD.", "DDDDDDD.", "........"],
    # door, chest, ladder, sign
    [".AAAAAA.", "AAAAAAAA", "AA.AA.AA", "AA.AA.AA", "AAAAACAA", "AA.AA.AA", "AA.AA.AA", "AAAAAAAA"],
    ["........", ".AAAAAA.", "AACCCCAA", "AAAAAAAA", "CCCDDCCC", "AAADDAAA", "AAAAAAAA", "AAAAAAAA"],
    ["A......A", "AAAAAAAA", "A......A", "A......A", "AAAAAAAA", "A......A", "A......A", "AAAAAAAA"],
    ["AAAAAAAA", "ADDDDDDA", "AD.DD.DA", "ADDDDDDA", "AAAAAAAA", "...AA...", "...AA...", "...AA..."],
    # ghost, bat, slime, skull
    ["..DDDD..", ".DDDDDD.", "DD1DD1DD", "DDDDDDDD", "DDDDDDDD", "DDDDDDDD", "DDDDDDDD", "D.DD.DD."],
    ["........", "9......9", "99.99.99", "99999999", "999C9C99", ".999999.", "9.9..9.9", "........"],
    ["........", "........", "...66...", "..6F66..", ".66F6666", "66606606", "66666666", ".666666."],
    [".DDDDDD.", "DDDDDDDD", "D..DD..D", "D..DD..D", "DDD..DDD", ".DDDDDD.", ".D.DD.D.", "........"],
    # sword, shield, bow, bomb
    [".......D", "......DD", ".....DD.", "....DD..", "C..DD...", ".CDD....", "..AC....", ".A..C..."],
    [".DDDDDD.", "D555555D", "D55CC55D", "D5CCCC5D", "D55CC55D", ".D5555D.", "..D55D..", "...DD..."],
    ["...AA...", "..A..D..", ".A....D.", "CCCCCCDC", ".A....D.", "..A..D..", "...AA...", "........"],
    [".....CE.", "....A...", "..1111..", ".111111.", ".1D11111", ".111111.", ".111111.", "..1111.."],
    # sun, moon, cloud, star
    ["...C....", ".C.C.C..", "..CCC...", "CCCECCC.", "..CCC...", ".C.C.C..", "...C....", "........"],
    ["..FFF...", ".FF.....", "FF......", "FF......", "FF......", ".FF.....", "..FFF...", "........"],
    ["........", "...FF...", ".FFFFFF.", "FFFFFFFF", "FDDDDDDF", ".DDDDDD.", "........", "........"],
    ["...E....", "...E....", "..ECE...", "EECCCEE.", ".ECCCE..", "..ECE...", ".E...E..", "........"],
]

COLUMNS = 8


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def sheet_rows():
    assert len(SPRITES) % COLUMNS == 0
    rows = []
    for top in range(0, len(SPRITES), COLUMNS):
        band = SPRITES[top:top + COLUMNS]
        for line in range(8):
            text = "".join(cell[line] for cell in band)
            assert len(text) == 8 * COLUMNS, (top, line)
            rows.append([0 if c == "." else int(c, 16) for c in text])
    return rows


def main():
    rows = sheet_rows()
    width, height = len(rows[0]), len(rows)
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)) +
           chunk(b"PLTE", bytes(v for colour in PALETTE for v in colour)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    (pathlib.Path(__file__).resolve().parent / "sprites.png").write_bytes(png)


if __name__ == "__main__":
    main()
