#!/usr/bin/env python3
"""Builds the three screen fonts SETUP copies to SYS.FNT from the X11 misc-fixed bitmap fonts
(Debian package xfonts-base, public domain): raw code page 437 bitmaps, 8 dots wide, one byte
a row (leftmost dot in the high bit), 256 characters one after the other.

  BIT8x8.FNT   8 rows, from 5x8, centred across
  BIT8x14.FNT  14 rows, from 8x13 with a blank row below
  BIT8x16.FNT  16 rows, from 8x13 with a blank row above and two below

Line and block characters are stretched to the cell's edges so that they join.

Usage: screenfonts.py FONTDIR OUTDIR          writes the three files
       screenfonts.py --check FONTDIR OUTDIR  exits 1 unless the files are what it would
                                              write (77 when the fonts are not installed)
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dotfont import Font, cp437, joins_cells  # noqa: E402

FONTS = [("BIT8x8.FNT", "5x8.pcf.gz", 5, 8, 7, 8, 0),
         ("BIT8x14.FNT", "8x13.pcf.gz", 8, 13, 11, 14, 0),
         ("BIT8x16.FNT", "8x13.pcf.gz", 8, 13, 11, 16, 1)]


def screen_font(font, src_w, src_h, ascent, rows, top):
    out = bytearray()
    for code in range(256):
        u = cp437(code)
        src = font.cell(u, src_w, ascent, src_h) if u != 0x20 else None
        for y in range(rows):
            byte = 0
            for x in range(8):
                if src is None:
                    continue
                if joins_cells(u):
                    sx, sy = x * src_w // 8, y * src_h // rows
                else:
                    sx, sy = x - (8 - src_w) // 2, y - top
                if 0 <= sx < src_w and 0 <= sy < src_h and src[sy][sx]:
                    byte |= 0x80 >> x
            out.append(byte)
    return bytes(out)


def main(argv):
    check = len(argv) == 4 and argv[1] == '--check'
    if check:
        argv = argv[1:]
    if len(argv) != 3:
        print(__doc__)
        return 2
    fontdir, outdir = argv[1], argv[2]
    if not os.path.exists(os.path.join(fontdir, "8x13.pcf.gz")):
        print("the misc-fixed fonts are not installed in " + fontdir)
        return 77
    status = 0
    for name, source, w, h, ascent, rows, top in FONTS:
        data = screen_font(Font(os.path.join(fontdir, source)), w, h, ascent, rows, top)
        path = os.path.join(outdir, name)
        if check:
            if not os.path.exists(path) or open(path, 'rb').read() != data:
                print(path + " is not what screenfonts.py writes")
                status = 1
        else:
            open(path, 'wb').write(data)
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv))
