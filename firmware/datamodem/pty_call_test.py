#!/usr/bin/python3
"""Two launchers on one exchange, each with its board's modem on a pty, as two communications
programs use them: B answers on the first ring, A dials B's number, both report CONNECT 14400
with DCD; 4 KB typed on each side arrive at the other in order; the escape gives OK with the
call held, O resumes it, H0 hangs up and B reports NO CARRIER; a second call ends when A's
program closes its port (&D2).
Usage: pty_call_test.py TELVERINE WORKDIR"""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from modem_pty import Port, exchange_pair, expect  # noqa: E402


def call(a, b, mb):
    """A dials B; returns when both report the connection."""
    a.write(b'ATDT5551002\r')
    ring_seen = False
    got_b, deadline = b'', time.time() + 40
    while b'CONNECT' not in got_b and time.time() < deadline:
        got_b += b.read_until((b'CONNECT 14400\r\n',), 0.2)
        ring_seen = ring_seen or mb.status()['RI'] == '1'
    expect('B', got_b, b'\r\nRING\r\n')
    expect('B', got_b, b'\r\nCONNECT 14400\r\n')
    got_a = a.read_until((b'CONNECT 14400\r\n', b'NO CARRIER'), 20)
    expect('A', got_a, b'\r\nCONNECT 14400\r\n')
    return ring_seen


def exchange_data(a, b):
    # Every octet value but the escape character, flow-control characters included.
    to_b = bytes((i * 7 + 1) % 256 for i in range(4096)).replace(b'+', b'-')
    to_a = bytes((i * 13 + 5) % 256 for i in range(4096)).replace(b'+', b'-')
    a.write(to_b)
    b.write(to_a)
    got_a, got_b, deadline = b'', b'', time.time() + 30
    while (len(got_a) < len(to_a) or len(got_b) < len(to_b)) and time.time() < deadline:
        got_a += a.serial.read(a.serial.in_waiting or 1)
        got_b += b.serial.read(b.serial.in_waiting or 1)
    if got_b != to_b or got_a != to_a:
        raise SystemExit('data: A got %d of %d (in order: %s), B got %d of %d (in order: %s)' %
                         (len(got_a), len(to_a), got_a == to_a[:len(got_a)],
                          len(got_b), len(to_b), got_b == to_b[:len(got_b)]))


def main():
    telverine, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with exchange_pair(telverine, work) as (ma, mb):
        a, b = Port(ma.link).ready(), Port(mb.link).ready()
        expect('B', b.command(b'AT\\N0S0=1'), b'OK\r\n')
        expect('A', a.command(b'AT\\N0'), b'OK\r\n')
        if not call(a, b, mb):
            raise SystemExit('B\'s status never showed RI')
        time.sleep(0.5)
        if ma.status()['DCD'] != '1' or mb.status()['DCD'] != '1':
            raise SystemExit('DCD: A %s, B %s' % (ma.status(), mb.status()))
        exchange_data(a, b)
        a.quiet(1.1)
        a.write(b'+++')
        expect('escape', a.read_until((b'OK\r\n',), 3), b'\r\nOK\r\n')
        expect('O', a.command(b'ATO0', (b'CONNECT 14400\r\n',)), b'CONNECT 14400\r\n')
        a.write(b'back online')
        expect('after O', b.read_until((b'back online',), 5), b'back online')
        a.quiet(1.1)
        a.write(b'+++')
        expect('escape', a.read_until((b'OK\r\n',), 3), b'\r\nOK\r\n')
        expect('H0', a.command(b'ATH0'), b'ATH0\r\r\nOK\r\n')
        expect('B after H0', b.read_until((b'NO CARRIER\r\n',), 10), b'\r\nNO CARRIER\r\n')
        # Again; then A's program closes its port: DTR drops and the call ends.
        call(a, b, mb)
        a.close()
        expect('B after the close', b.read_until((b'NO CARRIER\r\n',), 10), b'\r\nNO CARRIER\r\n')
        b.close()
    shutil.rmtree(work, ignore_errors=True)
    print('two launchers on one exchange: a data call with RING, CONNECT 14400 and DCD, 4 KB each '
          'way in order, the escape, O, H0 and NO CARRIER, and a call ended by closing the port')
    return 0


if __name__ == '__main__':
    sys.exit(main())
