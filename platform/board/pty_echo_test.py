#!/usr/bin/env python3
"""The pty bridge from outside: pyserial opens the board's port, every byte comes back."""
import os
import subprocess
import sys
import tempfile
import time

import serial


def run(program, link):
    proc = subprocess.Popen([program, link, "30"], stdout=subprocess.PIPE)
    try:
        deadline = time.time() + 10
        while not os.path.islink(link):
            if time.time() > deadline or proc.poll() is not None:
                print("no pty link appeared")
                return 1
            time.sleep(0.05)
        port = serial.Serial(link, baudrate=9600, timeout=5)
        status = link + ".status"
        deadline = time.time() + 5
        line = ""
        while time.time() < deadline:
            if os.path.exists(status):
                with open(status) as f:
                    line = f.read().strip()
                if line.endswith("DTR=1"):
                    break
            time.sleep(0.02)
        if line != "CTS=1 DSR=1 RI=0 DCD=0 DTR=1":
            print("status line: %r" % line)
            return 1
        data = bytes(range(256)) + b"AT\r" + bytes([0xC1, 0xD4])
        echoed = b""
        for i in range(0, len(data), 16):
            chunk = data[i:i + 16]
            port.write(chunk)
            got = port.read(len(chunk))
            echoed += got
            if len(got) != len(chunk):
                break
        port.close()
        if echoed != data:
            print("echo differs: sent %d bytes, got %d" % (len(data), len(echoed)))
            return 1
        if proc.wait(timeout=10) != 0:
            print("bridge did not see the port closed")
            return 1
        return 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    # The link and its status file live in a folder of this run's own, gone when it ends.
    with tempfile.TemporaryDirectory(prefix="telverine-pty-echo-") as folder:
        return run(sys.argv[1], os.path.join(folder, "ttyTV0"))


if __name__ == "__main__":
    sys.exit(main())
