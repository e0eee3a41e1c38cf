#!/usr/bin/env python3
"""At the prompt, Ctrl-Alt-Del boots the PC again: AUTOEXEC.BAT runs a second time, and the
launcher goes on until EXIT. Usage: reboot_test.py TESTBENCH WORKDIR"""
import os
import select
import shutil
import subprocess
import sys
import time


def main():
    testbench, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, 'C'))
    with open(os.path.join(work, 'C', 'AUTOEXEC.BAT'), 'w') as f:
        f.write('ECHO boot>>C:\\BOOTS.TXT\r\n')
    boots = os.path.join(work, 'C', 'BOOTS.TXT')
    master, slave = os.openpty()
    p = subprocess.Popen([testbench, '--root', work, '--date', '1993-06-01'],
                         stdin=slave, stdout=slave, stderr=subprocess.PIPE, close_fds=True)
    os.close(slave)

    def drain(seconds):
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                try:
                    os.read(master, 65536)
                except OSError:
                    return

    def count():
        try:
            with open(boots) as f:
                return f.read().count('boot')
        except FileNotFoundError:
            return 0

    def wait_for(n):
        end = time.time() + 20
        while count() < n and time.time() < end and p.poll() is None:
            drain(0.1)
        return count() >= n

    if not wait_for(1):
        p.kill()
        sys.exit('the first boot never ran AUTOEXEC.BAT (%s)' % p.communicate()[1])
    drain(0.5)
    os.write(master, b'\x1b[3;7~')  # Ctrl-Alt-Del as xterm sends it
    if not wait_for(2):
        p.kill()
        sys.exit('Ctrl-Alt-Del did not boot the PC again (%d boots)' % count())
    drain(0.5)
    os.write(master, b'EXIT\r')
    end = time.time() + 20
    while p.poll() is None and time.time() < end:
        drain(0.1)
    if p.poll() is None:
        p.kill()
        sys.exit('EXIT did not end the launcher')
    if p.returncode != 0 or count() != 2:
        sys.exit('exit status %s after %d boots' % (p.returncode, count()))
    shutil.rmtree(work, ignore_errors=True)


main()
