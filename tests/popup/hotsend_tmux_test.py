#!/usr/bin/env python3
"""HOTSEND as a user meets it in a terminal: the launcher inside tmux with QSERVE started by
AUTOEXEC.BAT and HOTSEND typed at the prompt; COPY to LPT1 pops the form up over the
prompt, To and Phone are typed and F10 pressed; at the job's end the conversion runs and the
fax lands in QSERVE's queue without a key; Alt+S at the prompt then shows the menu.
Usage: hotsend_tmux_test.py TELVERINE WORKDIR"""
import glob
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
    server = 'telverine-hotsend-%d' % os.getpid()
    ended = os.path.join(work, 'ended')

    def tmux(*args):
        return subprocess.run(['tmux', '-L', server] + list(args), capture_output=True,
                              text=True, env=dict(os.environ, TMUX_TMPDIR=sockets)).stdout

    def keys(*k):
        tmux('send-keys', '-t', 'pc', *k)

    def expect(text, seconds=60):
        limit = time.time() + seconds
        while True:
            shown = tmux('capture-pane', '-t', 'pc', '-p')
            if text in shown:
                return shown
            if time.time() > limit:
                sys.exit('%r never appeared; the terminal showed:\n%s' % (text, shown))
            time.sleep(0.2)

    sockets = tempfile.mkdtemp(prefix='telverine-tmux-')  # the server's socket, gone at the end
    try:
        tmux('new-session', '-d', '-s', 'pc', '-x', '80', '-y', '25',
             "cd '%s' && '%s' --date 1993-06-01 --time 10:00:00; echo $? > '%s'; sleep 60" %
             (work, telverine, ended))
        expect('Installed and Running')
        keys('HOTSEND /LPT1', 'Enter')
        expect('Your fax capture port is: LPT1')
        keys('COPY LETTER.TXT LPT1', 'Enter')
        # The first pop-up settles the emulation SETUP left open.
        expect('HOTSEND is setting the printer emulation mode')
        keys('Enter')
        form = expect('Capturing data on LPT1')
        if 'Kavor Fax Pop-up for your Telverine' not in form:
            sys.exit('no form:\n' + form)
        keys('Harbour Office', 'Tab', '555 1002', 'F10')
        expect('HOTSEND will now capture your print')
        keys('Enter')
        expect('conversion in progress')
        expect('Your faxmodem now has your fax')
        keys('Enter')
        expect('1 file(s) copied')
        queued = [open(f, 'rb').read() for pattern in ('*.TSK', '*.CVT', '*.LOG')
                  for f in glob.glob(os.path.join(work, 'C', 'FAX', 'QUEUE', pattern))]
        if not any(b'Kavor Telverine HOTSEND, Version 1.41' in q and b'Harbour Office' in q
                   for q in queued):
            sys.exit('the fax did not reach the queue')
        keys('M-s')
        expect('To prepare a new fax, press')
        keys('Escape')
        time.sleep(0.5)
        keys('EXIT', 'Enter')
        limit = time.time() + 20
        while not os.path.exists(ended) and time.time() < limit:
            time.sleep(0.2)
        if not os.path.exists(ended) or open(ended).read().strip() != '0':
            sys.exit('the launcher did not end with 0')
    finally:
        tmux('kill-server')
        shutil.rmtree(sockets, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
