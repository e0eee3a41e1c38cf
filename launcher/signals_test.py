#!/usr/bin/env python3
"""A launcher killed by SIGTERM, SIGINT or SIGHUP removes what it made: the --modem-pty link,
its .status file and the socket of the exchange it serves; and dies of that signal.
Usage: signals_test.py TESTBENCH WORKDIR"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def check(testbench, work, links, sig):
    pty = os.path.join(links, '%d.tty' % sig)
    sock = os.path.join(links, '%d.sock' % sig)
    made = [pty, pty + '.status', sock]
    p = subprocess.Popen([testbench, '--root', work, '--date', '1993-06-01', '--modem-pty', pty,
                          '--exchange', sock, 'run', 'WAIT 60'],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.time() + 20
    while not all(os.path.lexists(m) for m in made) and time.time() < deadline and p.poll() is None:
        time.sleep(0.05)
    if not all(os.path.lexists(m) for m in made):
        p.kill()
        out, err = p.communicate()
        sys.exit('%s: never made %s (rc %s, %s)' % (sig.name, made, p.returncode, err))
    p.send_signal(sig)
    try:
        p.wait(timeout=20)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        sys.exit('%s: the launcher did not end' % sig.name)
    left = [m for m in made if os.path.lexists(m)]
    if left:
        sys.exit('%s left %s behind' % (sig.name, left))
    if p.returncode != -sig:
        sys.exit('%s: exit status %s' % (sig.name, p.returncode))


def main():
    testbench, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, 'C', 'FAX'))
    with open(os.path.join(work, 'C', 'CONFIG.SYS'), 'w') as f:
        f.write('DEVICE=C:\\FAX\\TELVERIN.SYS\r\n')
    for name in ('FAX/TELVERIN.SYS', 'WAIT.EXE'):
        with open(os.path.join(work, 'C', name), 'w') as f:
            f.write('MZ')
    # Unix socket paths are short: keep them in a folder of this run's own in /tmp, removed at
    # the end whatever happened (a launcher killed by SIGKILL leaves its files).
    links = tempfile.mkdtemp(prefix='telverine-sig-', dir='/tmp')
    try:
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            check(testbench, work, links, sig)
    finally:
        shutil.rmtree(links, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)


main()
