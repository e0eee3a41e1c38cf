#!/usr/bin/env python3
"""Black-box checks of DOTEMU and ASCII output with independent tools, run by CTest.

  external_checks.py ghostscript TELVERINE OVLDIR WORK
      Ghostscript's epson device prints a PostScript test page as FX-85 data; PRTCONV /E
      converts it; the page must match Ghostscript's own render of the page at the overlay's
      grid (201.25 x 192 dpi): the overlap (2|A and B| / (|A| + |B|) over ink pixels, after the
      best shift) is printed and must reach MIN_OVERLAP.
  external_checks.py ocr TELVERINE OVLDIR WORK
      A page of plain text through PRTCONV /A (and /C), read back by tesseract: the
      character error rate is printed and must stay below MAX_CER.
  external_checks.py identify TELVERINE OVLDIR WORK
      ImageMagick reads every page of a three-page DCX with the fax page size, and /P output
      as one PCX image.
"""
import os
import shutil
import subprocess
import sys

MIN_OVERLAP = 0.90
MAX_CER = 0.03

TEST_PAGE = b"""%!PS
/Helvetica-Bold findfont 28 scalefont setfont
72 700 moveto (Dot matrix test page) show
/Times-Roman findfont 14 scalefont setfont
72 660 moveto (The quick brown fox jumps over the lazy dog. 0123456789) show
4 setlinewidth
72 400 moveto 500 400 lineto stroke
100 450 moveto 150 0 rlineto 0 150 rlineto -150 0 rlineto closepath stroke
380 525 75 0 360 arc fill
72 100 moveto 250 300 lineto 450 100 lineto stroke
showpage
"""

LETTER = """Telverine fax letter test
Dear customer,
thank you for your order of March 12. The parts
you asked for are on their way: 4 valves, 12 seals
and one pump housing (model RX-200).
Please check the delivery against the list below.
Invoice number 58213, total amount 1,249.50
Kind regards, the shipping department
"""


def need(tool):
    if shutil.which(tool) is None:
        print('%s not found: check skipped' % tool)
        sys.exit(77)


def drive(work, telverine, ovldir, files, command):
    """A fresh drive C: with PRTCONV, the overlays and `files`; runs `command`."""
    shutil.rmtree(work, ignore_errors=True)
    c = os.path.join(work, 'C')
    os.makedirs(c)
    with open(os.path.join(c, 'PRTCONV.EXE'), 'wb') as f:
        f.write(b'MZ')
    for name in ('dotemu.ovl', 'ascii.ovl'):
        shutil.copy(os.path.join(ovldir, name), os.path.join(c, name.upper()))
    for name, data in files.items():
        with open(os.path.join(c, name), 'wb') as f:
            f.write(data)
    r = subprocess.run([telverine, '--root', work, 'run', command], capture_output=True)
    if r.returncode != 0:
        sys.exit('%s failed (%d): %s' % (command, r.returncode, r.stdout.decode('latin-1')))
    return c


def read_pbm(path):
    """Rows of a P4 file as integers (bit 1 = black), the leftmost pixel in the top bit."""
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    assert fields[0] == b'P4'
    w, h = int(fields[1]), int(fields[2])
    stride = (w + 7) // 8
    rows = [int.from_bytes(data[pos + y * stride:pos + (y + 1) * stride], 'big') >> (stride * 8 - w)
            for y in range(h)]
    return w, h, rows


def ink(rows):
    return sum(r.bit_count() for r in rows)


def ink_box(w, rows):
    """Left and top edge of the ink."""
    top = next(y for y, r in enumerate(rows) if r)
    left = min(w - r.bit_length() for r in rows if r)
    return left, top


def overlap(a, b, dx, dy):
    """Dice overlap of a with b shifted by (dx, dy) in the same width."""
    both = 0
    for y, ra in enumerate(a):
        yb = y - dy
        if 0 <= yb < len(b):
            rb = b[yb] >> dx if dx >= 0 else b[yb] << -dx
            both += (ra & rb).bit_count()
    return 2 * both / (ink(a) + ink(b))


def ghostscript(telverine, ovldir, work):
    # The epson device at 240 x 72 dpi (ESC * 3 bands, 24/216-inch feeds), and its
    # triple-pass form at 216 dpi down (feeds of 1/216 inch between passes).
    for device, resolution in (('epson', '240x72'), ('eps9high', '240x216')):
        ghostscript_page(telverine, ovldir, os.path.join(work, device), device, resolution)


def ghostscript_page(telverine, ovldir, work, device, resolution):
    need('gs')
    need('convert')
    os.makedirs(work, exist_ok=True)
    ps = os.path.join(work, 'page.ps')
    with open(ps, 'wb') as f:
        f.write(TEST_PAGE)
    prn = os.path.join(work, 'report.prn')
    gs = ['gs', '-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sPAPERSIZE=letter', '-dFIXEDMEDIA']
    subprocess.run(gs + ['-sDEVICE=' + device, '-r' + resolution, '-sOutputFile=' + prn, ps],
                   check=True)
    c = drive(os.path.join(work, 'pc'), telverine, ovldir,
              {'REPORT.PRN': open(prn, 'rb').read()}, 'PRTCONV REPORT.PRN /E')
    ours = os.path.join(work, 'ours.pbm')
    # The fax files say 1 = white; ImageMagick shows the set bits black, hence the negation.
    subprocess.run(['convert', os.path.join(c, 'REPORT.DCX') + '[0]', '-negate', ours],
                   check=True)
    theirs = os.path.join(work, 'theirs.pbm')
    subprocess.run(gs + ['-sDEVICE=pbmraw', '-r201.25x192', '-sOutputFile=' + theirs, ps],
                   check=True)
    wa, ha, a = read_pbm(ours)
    wb, hb, b = read_pbm(theirs)
    if (wa, ha) != (1728, 2112):
        sys.exit('page size %dx%d' % (wa, ha))
    # Same width for the shifts: pad Ghostscript's narrower page on the right.
    b = [r << (wa - wb) for r in b] if wb < wa else [r >> (wb - wa) for r in b]
    (ax, ay), (bx, by) = ink_box(wa, a), ink_box(wa, b)
    dx0, dy0 = ax - bx, ay - by
    best = max((overlap(a, b, dx0 + i, dy0 + j), dx0 + i, dy0 + j)
               for i in range(-3, 4) for j in range(-3, 4))
    print('ghostscript %s %s page: overlap %.3f at shift (%d, %d) dots; ink %d vs %d'
          % (device, resolution, best[0], best[1], best[2], ink(a), ink(b)))
    if best[0] < MIN_OVERLAP:
        sys.exit('overlap below %.2f' % MIN_OVERLAP)


def edit_distance(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def normalise(text):
    return '\n'.join(' '.join(line.split()) for line in text.splitlines() if line.strip())


def ocr(telverine, ovldir, work):
    need('tesseract')
    need('convert')
    for option, name in (('/A', 'normal'), ('/C', 'compressed')):
        c = drive(os.path.join(work, name), telverine, ovldir,
                  {'LETTER.TXT': LETTER.replace('\n', '\r\n').encode('ascii')},
                  'PRTCONV LETTER.TXT ' + option)
        png = os.path.join(work, name + '.png')
        # The top of the page, where the letter is; 200 dpi tells tesseract the scale.
        subprocess.run(['convert', os.path.join(c, 'LETTER.DCX') + '[0]', '-negate',
                        '-crop', '1728x700+0+0', '-density', '200', png], check=True)
        r = subprocess.run(['tesseract', png, 'stdout', '--psm', '6'], capture_output=True,
                           check=True)
        got = normalise(r.stdout.decode('utf-8', 'replace'))
        want = normalise(LETTER)
        cer = edit_distance(got, want) / len(want)
        print('tesseract, %s text: character error rate %.4f (%d characters)'
              % (name, cer, len(want)))
        if cer > MAX_CER:
            print(got)
            sys.exit('character error rate above %.2f' % MAX_CER)


def identify(telverine, ovldir, work):
    need('identify')
    text = b'page one\f page two\f page three\r\n'
    c = drive(os.path.join(work, 'dcx'), telverine, ovldir, {'PAGES.TXT': text},
              'PRTCONV PAGES.TXT /A')
    r = subprocess.run(['identify', '-format', '%wx%h\n', os.path.join(c, 'PAGES.DCX')],
                       capture_output=True, check=True)
    sizes = r.stdout.decode().split()
    print('identify DCX:', sizes)
    if sizes != ['1728x2112'] * 3:
        sys.exit('DCX pages %s' % sizes)
    c = drive(os.path.join(work, 'pcx'), telverine, ovldir, {'PAGES.TXT': text},
              'PRTCONV PAGES.TXT /A /P')
    r = subprocess.run(['identify', '-format', '%m %wx%h\n', os.path.join(c, 'PAGES.PCX')],
                       capture_output=True, check=True)
    print('identify PCX:', r.stdout.decode().strip())
    if r.stdout.decode().split() != ['PCX', '1728x6336']:
        sys.exit('PCX image %s' % r.stdout.decode())


if __name__ == '__main__':
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    {'ghostscript': ghostscript, 'ocr': ocr, 'identify': identify}[sys.argv[1]](*sys.argv[2:])
