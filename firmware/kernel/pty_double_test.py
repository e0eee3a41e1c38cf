#!/usr/bin/python3
"""The serial-port emulation from a Linux program: pyserial on the board's pty, a test double
as the modem part. Command-mode bytes come back through the command rings; in data mode
1,000 bytes written while the double reads none are held off by CTS and all come back once
it reads; DCD follows DTR as the firmware sees it, and closing the port drops DTR."""
import os
import subprocess
import sys
import tempfile
import time

import serial


def status(link):
    try:
        with open(link + ".status") as f:
            return dict(kv.split("=") for kv in f.read().split())
    except (OSError, ValueError):
        return {}


def wait_status(link, want, seconds=5):
    deadline = time.time() + seconds
    while time.time() < deadline:
        s = status(link)
        if all(s.get(k) == v for k, v in want.items()):
            return s
        time.sleep(0.02)
    raise SystemExit("status never showed %r: %r" % (want, status(link)))


def expect(port, data):
    got = port.read(len(data))
    if got != data:
        raise SystemExit("expected %r, got %r" % (data, got))


def run(program, link):
    proc = subprocess.Popen([program, link, "60"], stdout=subprocess.PIPE)
    try:
        deadline = time.time() + 10
        while not os.path.islink(link):
            if time.time() > deadline or proc.poll() is not None:
                raise SystemExit("no pty link appeared")
            time.sleep(0.05)
        port = serial.Serial(link, baudrate=115200, timeout=10)
        wait_status(link, {"DTR": "1", "DCD": "1", "CTS": "1"})
        port.write(b"AT\r")
        expect(port, b"AT\r")
        port.write(b"DATA\r")
        expect(port, b"DATA\r")
        data = bytes((i * 7 + 1) & 0xFF for i in range(1000))
        port.write(data)
        wait_status(link, {"CTS": "0"}, seconds=2)  # held off while the double reads none
        expect(port, data)
        wait_status(link, {"CTS": "1"})
        port.close()
        wait_status(link, {"DTR": "0", "DCD": "0"})
        if proc.wait(timeout=10) != 0:
            raise SystemExit("the board did not see the port closed")
        print("pty double: command echo, 1000 bytes held and delivered, DTR drop on close")
        return 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    # The link and its status file live in a folder of this run's own, gone when it ends.
    with tempfile.TemporaryDirectory(prefix="telverine-pty-double-") as folder:
        return run(sys.argv[1], os.path.join(folder, "ttyTV0"))


if __name__ == "__main__":
    sys.exit(main())
