#!/usr/bin/env python3
"""Builds the character tables of the dot-matrix and text overlays from the X11 misc-fixed
bitmap fonts (Debian package xfonts-base, public domain):

  FX-85 built-in font   10x20, doubled across (20-dot pica cell) and stretched down so that
                        capitals are 19 rows tall from row 3; italics by shearing
  ASCII normal font     9x15 doubled across in a 20-dot cell, 16 rows
  ASCII compressed font 6x12 doubled across, 12-dot cell, 12 rows

The same two ASCII fonts are also written for QSERVE's page imaging, in its own form: per
code 3 bytes (row range: first inked row in the high nibble, last in the low, F0h for none;
16-bit offset of the first stored row), then the rows from the first to the last inked one,
most significant bit leftmost (3 bytes a row normal, 2 compressed).

Usage: dotfont.py FONTDIR OUTFILE [QSERVE]          writes the C++ source of the tables
       dotfont.py --check FONTDIR FILE [QSERVE]     exits 1 unless the files are what it
                                                    would write (77 when the fonts are not
                                                    installed)
       dotfont.py --sheet FONTDIR OUT.pbm  all glyphs of the three fonts on one sheet,
                                           16 to a row, for review
"""
import os
import gzip
import struct
import sys

# ---------------------------------------------------------------- PCF reader

PCF_METRICS, PCF_BITMAPS, PCF_BDF_ENCODINGS = 1 << 2, 1 << 3, 1 << 5


class Font:
    def __init__(self, path):
        data = gzip.open(path).read() if path.endswith('.gz') else open(path, 'rb').read()
        if data[:4] != b'\x01fcp':
            raise ValueError(path + ': not a PCF font')
        (count,) = struct.unpack_from('<i', data, 4)
        tables = {}
        for i in range(count):
            t, fmt, size, off = struct.unpack_from('<iiii', data, 8 + 16 * i)
            tables[t] = off
        self.data = data
        self.metrics = self._metrics(tables[PCF_METRICS])
        self.bitmaps = self._bitmaps(tables[PCF_BITMAPS])
        self.encoding = self._encodings(tables[PCF_BDF_ENCODINGS])

    def _fmt(self, off):
        (fmt,) = struct.unpack_from('<i', self.data, off)
        return fmt, ('>' if fmt & 4 else '<')

    def _metrics(self, off):
        fmt, e = self._fmt(off)
        out = []
        if fmt & 0x100:
            (n,) = struct.unpack_from(e + 'h', self.data, off + 4)
            for i in range(n):
                lb, rb, w, a, d = (b - 0x80 for b in self.data[off + 6 + 5 * i:off + 11 + 5 * i])
                out.append((lb, rb, w, a, d))
        else:
            (n,) = struct.unpack_from(e + 'i', self.data, off + 4)
            for i in range(n):
                lb, rb, w, a, d, _ = struct.unpack_from(e + 'hhhhhH', self.data, off + 8 + 12 * i)
                out.append((lb, rb, w, a, d))
        return out

    def _bitmaps(self, off):
        fmt, e = self._fmt(off)
        (n,) = struct.unpack_from(e + 'i', self.data, off + 4)
        offsets = struct.unpack_from(e + '%di' % n, self.data, off + 8)
        base = off + 8 + 4 * n + 16
        pad = 1 << (fmt & 3)
        msbit = bool(fmt & 8)
        unit = 1 << ((fmt >> 4) & 3)
        msbyte = bool(fmt & 4)
        out = []
        for i in range(n):
            lb, rb, w, a, d = self.metrics[i]
            width, height = rb - lb, a + d
            stride = ((width + pad * 8 - 1) // (pad * 8)) * pad
            rows = []
            for y in range(height):
                raw = bytearray(self.data[base + offsets[i] + y * stride:
                                          base + offsets[i] + (y + 1) * stride])
                if msbyte != msbit and unit > 1:
                    for k in range(0, len(raw), unit):
                        raw[k:k + unit] = raw[k:k + unit][::-1]
                bits = []
                for b in raw:
                    for k in range(8):
                        bits.append((b >> (7 - k)) & 1 if msbit else (b >> k) & 1)
                rows.append(bits[:width])
            out.append(rows)
        return out

    def _encodings(self, off):
        fmt, e = self._fmt(off)
        min2, max2, min1, max1, _ = struct.unpack_from(e + 'hhhhh', self.data, off + 4)
        n = (max2 - min2 + 1) * (max1 - min1 + 1)
        idx = struct.unpack_from(e + '%dH' % n, self.data, off + 14)
        enc = {}
        for b1 in range(min1, max1 + 1):
            for b2 in range(min2, max2 + 1):
                g = idx[(b1 - min1) * (max2 - min2 + 1) + (b2 - min2)]
                if g != 0xFFFF:
                    enc[b1 * 256 + b2] = g
        return enc

    def cell(self, code, cell_w, ascent, cell_h):
        """The glyph of `code` in a cell_w x cell_h grid with the baseline under row
        ascent - 1; None when the font lacks it."""
        g = self.encoding.get(code)
        if g is None:
            return None
        lb, rb, w, a, d = self.metrics[g]
        grid = [[0] * cell_w for _ in range(cell_h)]
        for y, row in enumerate(self.bitmaps[g]):
            for x, bit in enumerate(row):
                gx, gy = lb + x, ascent - a + y
                if bit and 0 <= gx < cell_w and 0 <= gy < cell_h:
                    grid[gy][gx] = 1
        return grid

# ---------------------------------------------------------------- FX-85 font

# Glyphs 00h-1Fh: the international characters, in the order the character sets use them.
INTERNATIONAL = [0xE0, 0xE8, 0xF9, 0xF2, 0xEC, 0xB0, 0xA3, 0xA1, 0xBF, 0xD1, 0xF1, 0xA4,
                 0x20A7, 0xC5, 0xE5, 0xE7, 0xA7, 0xDF, 0xC6, 0xE6, 0xD8, 0xF8, 0xA8, 0xC4,
                 0xD6, 0xDC, 0xE4, 0xF6, 0xFC, 0xC9, 0xE9, 0xA5]

PROPORTIONAL = {}
for ch in "!'`|":
    PROPORTIONAL[ord(ch)] = 8
for ch in "().:;":
    PROPORTIONAL[ord(ch)] = 10
PROPORTIONAL[ord(',')] = 12
for ch in '"1I[]il':
    PROPORTIONAL[ord(ch)] = 13
for ch in "j{}":
    PROPORTIONAL[ord(ch)] = 15
for ch in "/<>XZ\\fkxz":
    PROPORTIONAL[ord(ch)] = 17
for ch in "Jbcdghnpqrt":
    PROPORTIONAL[ord(ch)] = 18
for g, w in [(0x07, 8), (0x04, 10), (0x05, 13), (0x16, 13), (0x03, 17), (0x10, 17),
             (0x1B, 17), (0x02, 18), (0x0A, 18), (0x0F, 18), (0x11, 18), (0x1C, 18)]:
    PROPORTIONAL[g] = w
# Italic widths: the next width the correction table knows, so slanted letters get air.
ITALIC_WIDTH = {8: 10, 10: 12, 12: 13, 13: 15, 15: 17, 17: 18, 18: 20, 20: 21}

FX_ROWS = 31
CAP_TOP = 3       # row of a capital's top
BASELINE = 22     # first row below the capitals


def fx_source_row(o):
    """The 10x20 row that output row o samples: rows above the capitals 1:1, capitals and
    descenders stretched 13 -> 19."""
    if o < CAP_TOP:
        return o
    y = CAP_TOP + ((o - CAP_TOP) * 2 + 1) * 13 // (19 * 2)
    return y if y < 20 else None


def fx_upright(font, g):
    width = PROPORTIONAL.get(g, 20)
    if g == 0x20:
        return [[0] * 24 for _ in range(FX_ROWS)], width
    if g == 0x7F:
        box = [[0] * 24 for _ in range(FX_ROWS)]
        for y in range(FX_ROWS):
            for x in range(20):
                if y in (0, FX_ROWS - 1) or x in (0, 19):
                    box[y][x] = 1
        return box, 20
    code = INTERNATIONAL[g] if g < 0x20 else g
    src = font.cell(code, 10, 16, 20)
    if src is None:
        src = [[0] * 10 for _ in range(20)]
    cols = [x for x in range(10) if any(src[y][x] for y in range(20))]
    out = [[0] * 24 for _ in range(FX_ROWS)]
    if not cols:
        return out, width
    c0, c1 = cols[0], cols[-1]
    ink = 2 * (c1 - c0 + 1)
    room = width - 2
    target = min(ink, room)
    left = (width - target) // 2
    for o in range(FX_ROWS):
        if fx_source_row(o) is None:
            break
        s = src[fx_source_row(o)]
        for d in range(target):
            sx = c0 + (d * ink // target) // 2
            if s[sx]:
                out[o][left + d] = 1
    return out, width


def fx_italic(grid):
    """Slanted by up to 4 dots at the top; narrowed to 16 dots first so that the slant
    stays inside the 20 dots the plotters read."""
    out = [[0] * 24 for _ in range(FX_ROWS)]
    for y in range(FX_ROWS):
        shift = min(4, max(0, (BASELINE + 3 - y) // 5))
        for x in range(20):
            if grid[y][x]:
                out[y][(x * 16 + 10) // 20 + shift] = 1
    return out


# PitchPlotter source columns of each pattern (the tables of the rasteriser).
ELITE_DROP = [(0, 6, 10), (3, 9, 14), (6, 10, 17), (6, 7, 13, 14)]
CONDENSED_DROP = [(0, 3, 5, 7, 9, 12, 14, 17), (2, 4, 6, 8, 10, 12, 14, 17),
                  (1, 3, 5, 8, 10, 13, 15, 17), (0, 3, 6, 7, 10, 14, 17, 19)]
CELITE_KEEP = [tuple(range(0, 20, 2)), tuple(range(1, 20, 2)),
               (0, 2, 4, 6, 9, 11, 13, 15, 17, 19), (2, 4, 6, 8, 10, 12, 14, 16, 17, 19)]
DWCOND_TWICE = [(5, 9, 12, 19), (6, 10, 15, 19), (6, 13), (2, 12, 14, 19)]


def lost_dots(grid, kept):
    """Black dots in dropped columns whose row has no kept black neighbour."""
    lost = 0
    for row in grid:
        for x in range(20):
            if row[x] and x not in kept:
                if not ((x > 0 and (x - 1) in kept and row[x - 1]) or
                        (x < 19 and (x + 1) in kept and row[x + 1])):
                    lost += 1
    return lost


def best(scores):
    return min(range(4), key=lambda p: (scores[p], p))


def plotter_selector(grid):
    elite = best([lost_dots(grid, set(range(20)) - set(d)) for d in ELITE_DROP])
    cond = best([lost_dots(grid, set(range(20)) - set(d)) for d in CONDENSED_DROP])
    celite = best([lost_dots(grid, set(k)) for k in CELITE_KEEP])
    # Double-width condensed keeps every dot: widen the columns that carry the most ink.
    ink = [sum(row[x] for row in grid) for x in range(20)]
    dw = best([-sum(ink[x] for x in t) * 4 // len(t) for t in DWCOND_TWICE])
    return (elite << 6) | (cond << 4) | (celite << 2) | dw


def pack_rows(grid, first, rows, row_bytes):
    out = []
    for y in range(first, first + rows):
        bits = grid[y]
        if row_bytes == 3:
            word = sum(bits[x] << (15 - x) for x in range(16))
            out += [word & 0xFF, word >> 8, sum(bits[16 + x] << (7 - x) for x in range(8))]
        else:
            word = sum(bits[x] << (15 - x) for x in range(16))
            out += [word & 0xFF, word >> 8]
    return out


def index_and_bitmaps(grids, row_bytes):
    index, bitmaps = [], []
    for grid in grids:
        used = [y for y in range(len(grid)) if any(grid[y])]
        if not used:
            index += [0, 0, 0, 0]
            continue
        first, rows = used[0], used[-1] - used[0] + 1
        off = len(bitmaps)
        index += [rows, first, off & 0xFF, off >> 8]
        bitmaps += pack_rows(grid, first, rows, row_bytes)
    return index, bitmaps


def fx85_tables(font):
    grids, widths = [None] * 256, [0] * 256
    for g in range(0x80):
        grids[g], widths[g] = fx_upright(font, g)
        grids[g + 0x80] = fx_italic(grids[g])
        widths[g + 0x80] = ITALIC_WIDTH[widths[g]] if g != 0x7F else 20
    selectors = [plotter_selector(g) for g in grids]
    index, bitmaps = index_and_bitmaps(grids, 3)
    return index, bitmaps, widths, selectors

# ---------------------------------------------------------------- ASCII fonts

# CP437 0x00-0x1F and 0x7F as pictures; 0x80-0xFE through Python's codec.
CP437_LOW = [0x20, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB,
             0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C,
             0xB6, 0xA7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194,
             0x25B2, 0x25BC]


def cp437(code):
    if code < 0x20:
        return CP437_LOW[code]
    if code == 0x7F:
        return 0x2302
    if code == 0xFF:
        return 0x20
    return ord(bytes([code]).decode('cp437'))


def joins_cells(u):
    return 0x2500 <= u <= 0x259F


def text_font_glyph(font, code, src_w, src_h, ascent, cell_w, rows):
    """The grid of one code page 437 code, and whether the font lacked it."""
    u = cp437(code)
    grid = [[0] * 24 for _ in range(rows)]
    src = font.cell(u, src_w, ascent, src_h) if u != 0x20 else None
    if src is not None:
        for y in range(rows):
            for x in range(cell_w):
                if joins_cells(u):
                    # Lines and blocks run to the cell's edges so that they join.
                    sx, sy = x * src_w // cell_w, y * src_h // rows
                else:
                    pad_x, pad_y = (cell_w - 2 * src_w) // 2, (rows - src_h) // 2
                    sx, sy = (x - pad_x) // 2 if x >= pad_x else -1, y - pad_y
                if 0 <= sx < src_w and 0 <= sy < src_h and src[sy][sx]:
                    grid[y][x] = 1
    return grid, src is None and u != 0x20


def text_font(font, src_w, src_h, ascent, cell_w, rows, row_bytes):
    grids, missing = [], []
    for code in range(256):
        grid, lacking = text_font_glyph(font, code, src_w, src_h, ascent, cell_w, rows)
        if lacking:
            missing.append(code)
        grids.append(grid)
    index, bitmaps = index_and_bitmaps(grids, row_bytes)
    return index, bitmaps, missing


def qserve_font(grids, row_bytes):
    index, bitmaps = [], []
    for grid in grids:
        used = [y for y in range(len(grid)) if any(grid[y])]
        if not used:
            index += [0xF0, 0, 0]
            continue
        first, last = used[0], used[-1]
        off = len(bitmaps)
        index += [first << 4 | last, off & 0xFF, off >> 8]
        for y in range(first, last + 1):
            bits = grid[y][:row_bytes * 8] + [0] * max(0, row_bytes * 8 - len(grid[y]))
            for b in range(row_bytes):
                bitmaps.append(sum(bits[8 * b + x] << (7 - x) for x in range(8)))
    return index + bitmaps


def qserve_source(normal, small):
    n = [text_font_glyph(normal, c, 9, 15, 12, 20, 16)[0] for c in range(256)]
    s = [text_font_glyph(small, c, 6, 12, 10, 12, 12)[0] for c in range(256)]
    text = [
        '// Generated by tools/dotfont/dotfont.py from the X11 misc-fixed fonts 9x15 and 6x12',
        '// (public domain), the glyphs of the ASCII overlay. Do not edit: run the tool.',
        '#include "manager/fonts.h"',
        '',
        'namespace manager {',
        '',
        array('kNormalFont', 'uint8_t', qserve_font(n, 3)),
        array('kCompressedFont', 'uint8_t', qserve_font(s, 2)),
        'extern const size_t kNormalFontBytes = sizeof kNormalFont;',
        'extern const size_t kCompressedFontBytes = sizeof kCompressedFont;',
        '',
        '}  // namespace manager',
        '',
    ]
    return '\n'.join(text)


# ---------------------------------------------------------------- output


def array(name, ctype, values):
    lines = ['extern const %s %s[%d] = {' % (ctype, name, len(values))]
    for i in range(0, len(values), 16):
        lines.append('    ' + ', '.join('0x%02X' % v for v in values[i:i + 16]) + ',')
    lines.append('};')
    return '\n'.join(lines)


def sheet(fontdir, out):
    fx = Font(fontdir + '/10x20.pcf.gz')
    grids = [fx_upright(fx, g)[0] for g in range(0x80)]
    grids += [fx_italic(g) for g in grids]
    blocks = [(grids, 24, FX_ROWS)]
    for name, args in (('9x15', (9, 15, 12, 20, 16)), ('6x12', (6, 12, 10, 12, 12))):
        font = Font(fontdir + '/%s.pcf.gz' % name)
        src_w, src_h, ascent, cell_w, rows = args
        text = []
        for code in range(256):
            glyph, _ = text_font_glyph(font, code, src_w, src_h, ascent, cell_w, rows)
            text.append(glyph)
        blocks.append((text, cell_w + 4, rows + 2))
    width = max(16 * w for _, w, _ in blocks)
    lines = []
    for grids_, cw, ch in blocks:
        for r in range(len(grids_) // 16):
            for y in range(ch):
                bits = [0] * width
                for c in range(16):
                    g = grids_[r * 16 + c]
                    if y < len(g):
                        for x in range(min(cw, len(g[y]))):
                            bits[c * cw + x] = g[y][x]
                lines.append(bits)
    with open(out, 'wb') as f:
        f.write(b'P4\n%d %d\n' % (width, len(lines)))
        for bits in lines:
            row = bytearray((width + 7) // 8)
            for x, b in enumerate(bits):
                if b:
                    row[x >> 3] |= 0x80 >> (x & 7)
            f.write(bytes(row))
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == '--sheet':
        return sheet(argv[2], argv[3])
    check = len(argv) in (4, 5) and argv[1] == '--check'
    if check:
        argv = argv[1:]
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    fontdir, out = argv[1], argv[2]
    qserve_out = argv[3] if len(argv) == 4 else None
    if check and not os.path.exists(fontdir + '/10x20.pcf.gz'):
        print('misc-fixed fonts not found in %s: check skipped' % fontdir)
        return 77
    fx = Font(fontdir + '/10x20.pcf.gz')
    normal = Font(fontdir + '/9x15.pcf.gz')
    small = Font(fontdir + '/6x12.pcf.gz')
    index, bitmaps, widths, selectors = fx85_tables(fx)
    n_index, n_bitmaps, n_missing = text_font(normal, 9, 15, 12, 20, 16, 3)
    c_index, c_bitmaps, c_missing = text_font(small, 6, 12, 10, 12, 12, 2)
    text = [
        '// Generated by tools/dotfont/dotfont.py from the X11 misc-fixed fonts 10x20, 9x15 and',
        '// 6x12 (public domain). Do not edit: run the tool.',
        '#include "overlays/dotmatrix/fonts.h"',
        '',
        'namespace dotmatrix {',
        '',
        array('kFx85GlyphIndex', 'uint8_t', index),
        array('kFx85GlyphBitmaps', 'uint8_t', bitmaps),
        array('kFx85ProportionalWidth', 'uint8_t', widths),
        array('kFx85PlotterSelector', 'uint8_t', selectors),
        array('kNormalFontIndex', 'uint8_t', n_index),
        array('kNormalFontBitmaps', 'uint8_t', n_bitmaps),
        array('kCompressedFontIndex', 'uint8_t', c_index),
        array('kCompressedFontBitmaps', 'uint8_t', c_bitmaps),
        'extern const size_t kFx85GlyphBitmapBytes = sizeof kFx85GlyphBitmaps;',
        'extern const size_t kNormalFontBitmapBytes = sizeof kNormalFontBitmaps;',
        'extern const size_t kCompressedFontBitmapBytes = sizeof kCompressedFontBitmaps;',
        '',
        '}  // namespace dotmatrix',
        '',
    ]
    outputs = [(out, '\n'.join(text))]
    if qserve_out:
        outputs.append((qserve_out, qserve_source(normal, small)))
    if check:
        for path, source in outputs:
            if open(path).read() != source:
                print('%s differs from what the tool writes' % path)
                return 1
        return 0
    for path, source in outputs:
        with open(path, 'w') as f:
            f.write(source)
    if n_missing or c_missing:
        sys.stderr.write('codes without a glyph: normal %s, compressed %s\n' %
                         ([hex(c) for c in n_missing], [hex(c) for c in c_missing]))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
