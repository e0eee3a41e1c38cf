#!/usr/bin/python3
"""A communications program on the board's modem through a pty: pyserial types AT commands and
reads the answers the way a terminal script does (one command, then wait for its result)."""
import os
import subprocess
import sys
import tempfile
import time

import serial


def command(port, line, end=(b"OK\r\n", b"ERROR\r\n"), seconds=5):
    port.write(line + b"\r")
    got, deadline = b"", time.time() + seconds
    while time.time() < deadline and not got.endswith(end):
        got += port.read(port.in_waiting or 1)
    return got


def main():
    link = os.path.join(tempfile.mkdtemp(), "ttyTV0")
    proc = subprocess.Popen([sys.argv[1], link, "60", "modem"], stdout=subprocess.PIPE)
    try:
        deadline = time.time() + 10
        while not os.path.islink(link):
            if time.time() > deadline or proc.poll() is not None:
                raise SystemExit("no pty link appeared")
            time.sleep(0.05)
        port = serial.Serial(link, baudrate=19200, timeout=0.2)
        time.sleep(0.3)
        checks = [
            (b"AT", b"AT\r\r\nOK\r\n"),
            (b"ATI3", b"ATI3\r\r\nDOWNLOAD.MDB-3.00\r\n\r\nOK\r\n"),
            (b"ATS7=45S7?", b"ATS7=45S7?\r\r\n045\r\n\r\nOK\r\n"),
            (b"ATX6", b"ATX6\r\r\nERROR\r\n"),
            (b"ATE0V0", b"ATE0V0\r0\r"),
        ]
        for line, want in checks:
            end = (b"\r0\r",) if b"V0" in line else (b"OK\r\n", b"ERROR\r\n")
            got = command(port, line, end)
            if got != want:
                raise SystemExit("%r answered %r, expected %r" % (line, got, want))
        got = command(port, b"ATV1&V", seconds=10)
        if b"\r\nB1 E0 L2 M1 T Q0 V1 X4 Y0 &C1 &D2 &G0 &L0 &P0 &Q0 &R0 &S0 &X0 &Y0\r\n" not in got:
            raise SystemExit("&V: %r" % got)
        if b"S07:045" not in got:
            raise SystemExit("&V lacks S7: %r" % got)
        port.close()
        if proc.wait(timeout=10) != 0:
            raise SystemExit("the board did not see the port closed")
        print("AT commands through the pty: results, S-registers and &V as a program reads them")
        return 0
    finally:
        if proc.poll() is None:
            proc.kill()


if __name__ == "__main__":
    sys.exit(main())
