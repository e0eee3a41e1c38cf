#!/usr/bin/env python3
"""FAX as a user meets it in a terminal: the launcher in a fresh folder inside tmux, "FAX"
typed at the prompt, the version screen and the main menu, F1 and Esc, Quit back to a
cleared screen and a working prompt, EXIT ending the launcher; FAX.CFG changed at most in
FAX's three fields.
Usage: fax_tmux_test.py TELVERINE WORKDIR"""
import os
import shutil
import subprocess
import sys
import tempfile
import time


def main():
    telverine, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    server = 'telverine-fax-%d' % os.getpid()
    marker = os.path.join(work, 'ended')

    def tmux(*args, check=True):
        return subprocess.run(['tmux', '-L', server] + list(args), check=check,
                              capture_output=True, text=True,
                              env=dict(os.environ, TMUX_TMPDIR=sockets)).stdout

    def screen():
        return tmux('capture-pane', '-t', 'fax', '-p')

    def wait_for(text, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            s = screen()
            if text in s:
                return s
            time.sleep(0.2)
        sys.exit('never saw %r; the screen was:\n%s' % (text, screen()))

    command = "cd '%s' && '%s' --date 1993-06-01 --time 10:00:00; echo $? > '%s'; sleep 60" % (
        work, telverine, marker)
    sockets = tempfile.mkdtemp(prefix='telverine-tmux-')  # the server's socket, gone at the end
    try:
        tmux('new-session', '-d', '-s', 'fax', '-x', '80', '-y', '25', command)
        wait_for('C:\\>')
        cfg_path = os.path.join(work, 'C', 'FAX', 'FAX.CFG')
        before = open(cfg_path, 'rb').read() if os.path.exists(cfg_path) else None
        tmux('send-keys', '-t', 'fax', 'FAX', 'Enter')
        wait_for('Press any key to continue')
        menu = wait_for(' Main Menu ')
        bar = menu.splitlines()[1]
        for column, label in ((2, 'Send'), (9, 'Receive'), (74, 'Quit')):
            if bar[column:column + len(label)] != label:
                sys.exit('bar: %r' % bar)
        tmux('send-keys', '-t', 'fax', 'F1')
        wait_for('MAIN MENU')
        tmux('send-keys', '-t', 'fax', 'Escape')
        time.sleep(0.5)
        if 'MAIN MENU' in screen():
            sys.exit('Esc left the help open:\n' + screen())
        tmux('send-keys', '-t', 'fax', 'q')
        end = wait_for('C:\\>')
        if 'Main Menu' in end or any(line.strip() not in ('', 'C:\\>') for line in end.splitlines()):
            sys.exit('the screen was not cleared:\n' + end)
        after = open(cfg_path, 'rb').read()
        if before is not None:
            if len(after) != len(before):
                sys.exit('FAX.CFG changed size: %d to %d' % (len(before), len(after)))
            changed = [i for i in range(len(after)) if after[i] != before[i]]
            if any(i not in (191, 192, 481, 482, 197) for i in changed):
                sys.exit('FAX.CFG changed at %s' % changed)
        tmux('send-keys', '-t', 'fax', 'ECHO alive', 'Enter')
        wait_for('alive\n')
        tmux('send-keys', '-t', 'fax', 'EXIT', 'Enter')
        deadline = time.time() + 20
        while not os.path.exists(marker) and time.time() < deadline:
            time.sleep(0.2)
        if not os.path.exists(marker) or open(marker).read().strip() != '0':
            sys.exit('the launcher did not end with 0')
    finally:
        tmux('kill-server', check=False)
        shutil.rmtree(sockets, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
