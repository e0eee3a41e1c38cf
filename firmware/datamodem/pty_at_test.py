#!/usr/bin/python3
"""A communications program on the board's modem through the launcher's pty: pyserial types AT
commands and reads the answers; a profile stored with &W is there again after the launcher
was stopped and started on the same folder.
Usage: pty_at_test.py TELVERINE WORKDIR"""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from modem_pty import Machine, Port, links_folder  # noqa: E402


def check(port, line, want):
    got = port.command(line, (want,)) + port.quiet(0.2)
    if got != want:
        raise SystemExit('%r answered %r, expected %r' % (line, got, want))


def run(telverine, work, link):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    root = os.path.join(work, 'pc')
    machine = Machine(telverine, root, link, '5551001')
    try:
        port = Port(link).ready()
        check(port, b'AT', b'AT\r\r\nOK\r\n')
        for n, text in enumerate([b'149', b'000', b'OK', b'DOWNLOAD.MDB-3.00', b'007040C004000']):
            check(port, b'ATI%d' % n, b'ATI%d\r\r\n%s\r\n\r\nOK\r\n' % (n, text))
        check(port, b'ATS7=45S7?', b'ATS7=45S7?\r\r\n045\r\n\r\nOK\r\n')
        check(port, b'ATX6', b'ATX6\r\r\nERROR\r\n')
        port.write(b'At\r')
        if port.quiet(0.5) != b'At':
            raise SystemExit('"At" was answered')
        got = port.command(b'AT&V', seconds=10)
        if b'\r\nB1 E1 L2 M1 T Q0 V1 X4 Y0 &C1 &D2 &G0 &L0 &P0 &Q0 &R0 &S0 &X0 &Y0\r\n' not in got:
            raise SystemExit('&V: %r' % got)
        check(port, b'ATS0=3&W0', b'ATS0=3&W0\r\r\nOK\r\n')
        port.close()
    finally:
        machine.stop()
    if os.path.lexists(link):
        raise SystemExit('the launcher left its pty link behind')
    # The profile is in the board's store beside the drive folders: a new run recalls it.
    machine = Machine(telverine, root, link, '5551001')
    try:
        port = Port(link).ready()
        check(port, b'ATS0?', b'ATS0?\r\r\n003\r\n\r\nOK\r\n')
        port.close()
    finally:
        machine.stop()
    shutil.rmtree(work, ignore_errors=True)
    print('AT commands through the launcher\'s pty: results, S-registers, &V, and a stored profile '
          'across a restart')
    return 0


def main():
    with links_folder() as links:
        return run(sys.argv[1], sys.argv[2], os.path.join(links, 'at.tty'))


if __name__ == '__main__':
    sys.exit(main())
