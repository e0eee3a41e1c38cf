#!/usr/bin/env python3
"""Per-page time of PRTCONV's emulations against Ghostscript, measured in the same run.

For each kind of print file (raster PCL from Ghostscript's ljet3 device at 300 dpi, hand-written
PCL text in three typefaces, ESC/P from Ghostscript's epson device, plain text of 60 lines a
page) and each page count, a PostScript job of that many pages is made; PRTCONV converts the
print file made from it in a fresh simulated PC, and Ghostscript renders the same PostScript
to a 200-dpi pbmraw page. After a warm-up, each round runs both commands in turn for every
page count; a round's per-page time of each is its slope between the smallest and the largest
page count, and the ratio quoted is the median over the rounds of ours over Ghostscript's
(rounds keep a drifting machine speed out of the ratio).

usage: convbench.py --telverine BUILD/launcher/telverine [--runs 5]
                    [--pages 1,10,50] [--kinds raster,text,epson,ascii] [--work DIR] [--board]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

GS = ['gs', '-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sPAPERSIZE=letter', '-dFIXEDMEDIA']

WORDS = ('the quick brown fox jumps over a lazy dog while seven wise men quietly '
         'judge the boxing match and every harbour lamp glows amber through fog').split()


def sentence(seed, n):
    return ' '.join(WORDS[(seed * 7 + i * 3) % len(WORDS)] for i in range(n))


def ps_string(s):
    return '(' + s.replace('\\', '\\\\').replace('(', '\\(').replace(')', '\\)') + ')'


PS_HEAD = '%!PS-Adobe-3.0\n<< /PageSize [612 792] >> setpagedevice\n'


def graphic_page(p):
    """Text in several sizes, rules, boxes, a grey fill and curves."""
    out = ['/Helvetica-Bold findfont 28 scalefont setfont',
           '72 700 moveto (Conversion page %d) show' % (p + 1)]
    y = 664
    for i, (font, size) in enumerate((('Times-Roman', 18), ('Times-Roman', 12),
                                      ('Courier', 10), ('Helvetica', 8), ('Helvetica', 12))):
        out.append('/%s findfont %d scalefont setfont 72 %d moveto %s show'
                   % (font, size, y, ps_string(sentence(p + i, 9))))
        y -= size + 8
    out.append('/Helvetica findfont 48 scalefont setfont 72 520 moveto (Big 48) show')
    for w, yy in ((0.5, 500), (1, 486), (2, 472), (4, 458)):
        out.append('%g setlinewidth 72 %d moveto 468 0 rlineto stroke' % (w, yy))
    out.append('0.75 setlinewidth 260 300 moveto 400 430 lineto stroke')
    out.append('2 setlinewidth 72 120 150 150 rectstroke')
    out.append('0 setgray 260 120 120 150 rectfill')
    out.append('0.5 setgray 420 120 120 150 rectfill 0 setgray')
    out.append('newpath 150 360 60 0 360 arc fill')
    out.append('showpage')
    return '\n'.join(out) + '\n'


def text_lines(p, n):
    return [sentence(p * n + i, 11) for i in range(n)]


# The three typefaces of the text job: PCL typeface number, PostScript font.
FACES = ((4101, 'Times-Roman'), (4148, 'Helvetica'), (3, 'Courier'))
TEXT_LINES = 50


def text_page_ps(p):
    out = []
    for i, line in enumerate(text_lines(p, TEXT_LINES)):
        face = FACES[(i // 5) % 3][1]
        out.append('/%s findfont 12 scalefont setfont 54 %d moveto %s show'
                   % (face, 740 - i * 12, ps_string(line)))
    out.append('showpage')
    return '\n'.join(out) + '\n'


def text_page_pcl(p):
    out = []
    for i, line in enumerate(text_lines(p, TEXT_LINES)):
        face = FACES[(i // 5) % 3][0]
        pitch = 's0p10h' if face == 3 else 's1p'
        # 12 points a line: 1/720-inch rows from the top of the page.
        out.append('\x1b(8U\x1b(%s12v0s0b%dT\x1b&a540h%dV%s\r\n'
                   % (pitch, face, 720 + i * 120, line))
    return ''.join(out) + '\f'


ASCII_LINES = 60


def ascii_page_ps(p):
    out = ['/Courier findfont 10 scalefont setfont']
    for i, line in enumerate(text_lines(p, ASCII_LINES)):
        out.append('54 %d moveto %s show' % (750 - i * 12, ps_string(line)))
    out.append('showpage')
    return '\n'.join(out) + '\n'


def ascii_page_text(p):
    return '\r\n'.join(text_lines(p, ASCII_LINES)) + '\r\n\f'


def make_job(kind, pages, work):
    """The PostScript and the print file of `pages` pages: (ps path, file name, bytes, switch)."""
    ps = os.path.join(work, '%s-%d.ps' % (kind, pages))
    if kind in ('raster', 'epson'):
        body = ''.join(graphic_page(p) for p in range(pages))
    elif kind == 'text':
        body = ''.join(text_page_ps(p) for p in range(pages))
    else:
        body = ''.join(ascii_page_ps(p) for p in range(pages))
    with open(ps, 'w') as f:
        f.write(PS_HEAD + body)
    if kind == 'text':
        data = ('\x1bE' + ''.join(text_page_pcl(p) for p in range(pages))).encode('latin-1')
        return ps, 'IN.PCL', data, '/H'
    if kind == 'ascii':
        return ps, 'IN.TXT', ''.join(ascii_page_text(p) for p in range(pages)).encode(), '/A'
    prn = os.path.join(work, '%s-%d.prn' % (kind, pages))
    device = ['-sDEVICE=ljet3', '-r300'] if kind == 'raster' else ['-sDEVICE=epson', '-r240x72']
    subprocess.run(GS + device + ['-sOutputFile=' + prn, ps], check=True)
    with open(prn, 'rb') as f:
        data = f.read()
    return (ps, 'IN.PCL', data, '/H') if kind == 'raster' else (ps, 'IN.PRN', data, '/E')


def timed(cmd):
    """Wall and CPU (user + system) seconds of one run of `cmd`."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit('failed: %s' % ' '.join(cmd))
    return wall, usage.ru_utime + usage.ru_stime


def prepare(kind, pages, args, work):
    """The two commands for a job of `pages` pages, checked once (the warm-up)."""
    ps, name, data, switch = make_job(kind, pages, work)
    root = os.path.join(work, '%s-%d-pc' % (kind, pages))
    shutil.rmtree(root, ignore_errors=True)
    # A new machine folder is installed at its first start, as a user's would be.
    timed([args.telverine, '--root', root, '--no-autoexec', 'run', 'VER'])
    with open(os.path.join(root, 'C', name), 'wb') as f:
        f.write(data)
    # Without a CONFIG.SYS the launcher puts the board in; the emulation alone is measured
    # unless --board asks for it.
    with open(os.path.join(root, 'C', 'CONFIG.SYS'), 'w') as f:
        f.write('DEVICE=C:\\FAX\\TELVERIN.SYS\r\n' if args.board else '')
    ours = [args.telverine, '--root', root, '--no-autoexec', 'run',
            'C:\\FAX\\PRTCONV %s %s' % (switch, name)]
    theirs = GS + ['-sDEVICE=pbmraw', '-r200', '-sOutputFile=' + os.path.join(work, 'gs.pbm'), ps]
    timed(ours), timed(theirs)
    if not os.path.exists(os.path.join(root, 'C', name.split('.')[0] + '.DCX')):
        sys.exit('%s %d: no DCX' % (kind, pages))
    return ours, theirs


def measure(kind, pages, args, work):
    """Per page count the runs of both, in turn; each round runs every page count once."""
    cmds = {n: prepare(kind, n, args, work) for n in pages}
    runs = {n: ([], []) for n in pages}
    for _ in range(args.runs):
        for n in pages:
            runs[n][0].append(timed(cmds[n][0]))
            runs[n][1].append(timed(cmds[n][1]))
    return runs


def report(args, pages, work):
    print('cpu = user + system seconds, wall = elapsed seconds; medians of %d rounds'
          % args.runs)
    print('%-7s %5s %10s %10s %10s %10s %9s' % ('kind', 'pages', 'ours cpu', 'gs cpu',
                                                 'ours wall', 'gs wall', 'cpu A/B'))
    for kind in args.kinds.split(','):
        runs = measure(kind, pages, args, work)
        med = lambda rs, i: statistics.median(r[i] for r in rs)
        for n in pages:
            a, b = runs[n]
            ratio = statistics.median(x[1] / y[1] for x, y in zip(a, b))
            print('%-7s %5d %10.3f %10.3f %10.3f %10.3f %9.2f'
                  % (kind, n, med(a, 1), med(b, 1), med(a, 0), med(b, 0), ratio), flush=True)
        lo, hi = min(pages), max(pages)
        if hi > lo:
            # Per page: the slope between the fewest and the most pages, round by round.
            slope = lambda who, r, i: (runs[hi][who][r][i] - runs[lo][who][r][i]) / (hi - lo)
            for i, what in ((1, 'cpu'), (0, 'wall')):
                ours = [slope(0, r, i) for r in range(args.runs)]
                gs = [slope(1, r, i) for r in range(args.runs)]
                ratios = [x / y for x, y in zip(ours, gs) if y > 0]
                print('%-7s per page %-4s: ours %.4f s, gs %.4f s (medians); ratio %.2f '
                      '(median of rounds, %.2f to %.2f)'
                      % (kind, what, statistics.median(ours), statistics.median(gs),
                         statistics.median(ratios), min(ratios), max(ratios)), flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--telverine', required=True)
    ap.add_argument('--runs', type=int, default=5)
    ap.add_argument('--pages', default='1,10,50')
    ap.add_argument('--kinds', default='raster,text,epson,ascii')
    ap.add_argument('--work')
    ap.add_argument('--board', action='store_true', help='the board in CONFIG.SYS')
    args = ap.parse_args()
    pages = [int(n) for n in args.pages.split(',')]
    work = args.work or tempfile.mkdtemp(prefix='convbench-')
    os.makedirs(work, exist_ok=True)
    try:
        report(args, pages, work)
    finally:
        # A made-up work folder goes also when a run fails.
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
