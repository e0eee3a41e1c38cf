#!/usr/bin/python3
"""A file sent with lrzsz between two launchers on one exchange, each board's modem on a pty:
with factory settings and \\V1 both report CONNECT 14400/REL-LAPM-COMP, `sz` on A and `rz` on
B move a file of mixed text and binary, and it arrives byte for byte; again with the line's
octet errors switched on at both boards (the file still exact, frames sent again reported in
the status file); again with \\N2%C1 at both (CONNECT 14400/REL-MNP-COMP); a factory board
calling one set to \\N0 falls back to normal mode (CONNECT 14400 at both); H0 at one end gives
NO CARRIER at the other. The clocks run faster than the wall clock (--clock-rate).
On the clean line one link taking far longer than the other fails as a stall.
Usage: pty_transfer_test.py TELVERINE WORKDIR [KILOBYTES]   (default 128; TELVERINE_CLOCK_RATE
sets the clock rate, default 20)"""
import hashlib
import os
import random
import select
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from modem_pty import Port, exchange_pair, expect  # noqa: E402

RATE = os.environ.get('TELVERINE_CLOCK_RATE', '20')  # virtual seconds to the wall-clock second
ERRORS = '300'     # octets per million with a flipped bit, on the noisy runs
BAUD = 38400       # faster than the compressed line, so that the line is what limits


def mixed(n, seed):
    """Words and line ends with runs of random octets among them."""
    rng = random.Random(seed)
    words = [b'error ', b'control ', b'makes ', b'a noisy ', b'line ', b'exact. ', b'\r\n']
    out = bytearray()
    while len(out) < n:
        if rng.random() < 0.2:
            out += bytes(rng.randrange(256) for _ in range(64))
        else:
            out += rng.choice(words)
    return bytes(out[:n])


def call(a, b, setup_a, setup_b, connect):
    expect('B', b.command(b'AT' + setup_b + b'S0=1'), b'OK\r\n')
    expect('A', a.command(b'AT' + setup_a), b'OK\r\n')
    a.write(b'ATDT5551002\r')
    got_a = a.read_until((connect, b'NO CARRIER', b'BUSY'), 60)
    expect('A', got_a, connect)
    expect('B', b.read_until((connect, b'NO CARRIER'), 30), connect)


def hang_up(a, b, what):
    """The escape and H0 at A, NO CARRIER at B; a call that ended by itself fails the test."""
    before = a.quiet(0.5)
    if b'NO CARRIER' in before:
        raise SystemExit('%s: the call ended by itself (A: %r, B: %r)' % (what, before[-60:], b.quiet(0.5)[-60:]))
    a.write(b'+++')
    expect('escape (after %r)' % before[-40:], a.read_until((b'OK\r\n',), 5), b'OK\r\n')
    expect('H0', a.command(b'ATH0', seconds=10), b'OK\r\n')
    expect('B after H0', b.read_until((b'NO CARRIER\r\n',), 20), b'NO CARRIER\r\n')
    return True


class Feed:
    """A pipe filled from a pty by a thread, for sz's standard input. sz ends by writing "OO"
    and at once flushing its input's terminal; on a pty that flush can throw the "OO" away
    before the board has read it, and rz then waits for it through three 10-s time-outs.
    With its input on a pipe sz's terminal calls miss the pty (its output still goes there)."""

    def __init__(self, tty):
        self.read_end, self._write_end = os.pipe()
        self._tty, self._stop = tty, False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop:
            if select.select([self._tty], [], [], 0.05)[0]:
                data = os.read(self._tty, 4096)
                try:
                    if not data or os.write(self._write_end, data) != len(data):
                        return
                except BrokenPipeError:
                    return

    def close(self):
        if not self._stop:
            self._stop = True
            self._thread.join()
            os.close(self._write_end)


def transfer(work, name, data, link_a, link_b):
    """sz on A's pty, rz on B's; the seconds it took."""
    src, dst = os.path.join(work, 'send'), os.path.join(work, 'receive-' + name)
    os.makedirs(src, exist_ok=True)
    os.makedirs(dst)
    with open(os.path.join(src, name), 'wb') as f:
        f.write(data)
    start = time.time()
    with open(link_a, 'r+b', buffering=0) as ta, open(link_b, 'r+b', buffering=0) as tb:
        rz = subprocess.Popen(['rz', '-b', '-y'], stdin=tb, stdout=tb, stderr=subprocess.PIPE, cwd=dst)
        feed = Feed(ta.fileno())
        sz = subprocess.Popen(['sz', '-b', name], stdin=feed.read_end, stdout=ta, stderr=subprocess.PIPE, cwd=src)
        os.close(feed.read_end)
        try:
            sz_err = sz.communicate(timeout=240)[1]
            feed.close()  # what comes after sz is not its
            rz_err = rz.communicate(timeout=60)[1]
        except subprocess.TimeoutExpired:
            sz.kill()
            rz.kill()
            raise SystemExit('%s: the transfer did not end' % name)
        finally:
            feed.close()
    if sz.returncode or rz.returncode:
        raise SystemExit('%s: sz %d, rz %d\n%s\n%s' % (name, sz.returncode, rz.returncode, sz_err, rz_err))
    with open(os.path.join(dst, name), 'rb') as f:
        got = f.read()
    if hashlib.sha256(got).digest() != hashlib.sha256(data).digest():
        raise SystemExit('%s: %d bytes arrived for %d, not the same' % (name, len(got), len(data)))
    return time.time() - start


def resent(machine):
    return int(machine.status().get('RESENT', '0'))


def main():
    telverine, work = sys.argv[1], sys.argv[2]
    size = int(sys.argv[3]) * 1024 if len(sys.argv) > 3 else 128 * 1024
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    data = mixed(size, 1)
    report = []
    clean = {}  # seconds by link kind
    for noisy in (False, True):
        options = ['--clock-rate', RATE] + (['--line-errors', ERRORS] if noisy else [])
        with exchange_pair(telverine, work, options) as (ma, mb):
            a, b = Port(ma.link, BAUD).ready(), Port(mb.link, BAUD).ready()
            runs = [(b'\\V1\\N3', b'\\V1\\N3', b'CONNECT 14400/REL-LAPM-COMP\r\n', 'lapm')]
            if not noisy:
                runs.append((b'\\V1\\N2%C1', b'\\V1\\N2%C1', b'CONNECT 14400/REL-MNP-COMP\r\n', 'mnp'))
            for setup_a, setup_b, connect, kind in runs:
                name = '%s-%s.bin' % (kind, 'noisy' if noisy else 'clean')
                call(a, b, setup_a, setup_b, connect)
                seconds = transfer(work, name, data, ma.link, mb.link)
                if not noisy:
                    clean[kind] = seconds
                    if len(clean) == 2 and max(clean.values()) > 3 * min(clean.values()) + 10:
                        raise SystemExit('a stall on the clean line: LAPM in %.1f s, MNP in %.1f s'
                                         % (clean['lapm'], clean['mnp']))
                count = resent(ma) + resent(mb)
                if noisy and count == 0:
                    raise SystemExit('%s: a noisy line, yet no frame was sent again' % name)
                report.append('%s in %.1f s, %d frames sent again' % (name, seconds, count))
                hang_up(a, b, name)
            if not noisy:
                call(a, b, b'\\V1\\N3', b'\\V1\\N0', b'CONNECT 14400\r\n')
                hang_up(a, b, 'the call in normal mode')
            a.close()
            b.close()
    shutil.rmtree(work, ignore_errors=True)
    print('lrzsz through two boards, %d KB each time: %s; a factory board falls back to normal '
          'mode with one set to \\N0' % (size // 1024, '; '.join(report)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
