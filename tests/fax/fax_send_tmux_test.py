#!/usr/bin/env python3
"""A new user's first fax, in a terminal: PRTCONV turns a PCL letter into a DCX, then in FAX
(on a 50-row VGA with British dates) two individuals and a group are added to the
phonebook, and a send to one individual, the group and a typed number is composed with a
70-line text, a netpbm PCX, a three-page ImageMagick DCX and PRTCONV's DCX, a five-line
cover page and a new sender, scheduled for late in the day. The manager's queue is read back
with the independent reader: one group task, its pages those of `identify`, the group file
without the duplicate, and no TASK.TCF or TASK.GCF left behind.
Usage: fax_send_tmux_test.py TELVERINE WORKDIR"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def identify_pages(path):
    out = subprocess.run(['identify', path], capture_output=True, text=True).stdout
    return len([line for line in out.splitlines() if line.strip()])


def main():
    telverine, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    server = 'telverine-send-%d' % os.getpid()
    pinned = ['--root', work, '--date', '1993-06-01', '--time', '10:00:00']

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

    def keys(wait, *sent):
        wait_for(wait)
        for k in sent:
            tmux('send-keys', '-t', 'fax', *([k] if k in NAMED else ['-l', k]))
            time.sleep(0.15)

    # The documents: PRTCONV's from a PCL letter, and three made by outside tools.
    c = os.path.join(work, 'C')
    docs = os.path.join(c, 'DOCS')
    subprocess.run([telverine] + pinned + ['run', 'ECHO ready'], check=True, capture_output=True)
    os.makedirs(docs)
    with open(os.path.join(c, 'LETTER.PCL'), 'wb') as f:
        f.write(b'\x1bE\x1b(s1p12v0s0b4101THello from PRTCONV\r\n\x0c')
    r = subprocess.run([telverine] + pinned + ['run', 'PRTCONV LETTER.PCL /H'], capture_output=True)
    if r.returncode != 0 or not os.path.exists(os.path.join(c, 'LETTER.DCX')):
        sys.exit('PRTCONV LETTER.PCL /H: %d %r' % (r.returncode, r.stdout))
    shutil.move(os.path.join(c, 'LETTER.DCX'), os.path.join(docs, 'PRTCONV.DCX'))
    with open(os.path.join(docs, 'LETTER.TXT'), 'w', newline='\r\n') as f:
        f.write(''.join('Line %d of the letter\n' % i for i in range(1, 71)))
    subprocess.run('pbmmake -white 1728 200 | ppmtopcx > %s/NETPBM.PCX' % docs, shell=True, check=True,
                   stderr=subprocess.DEVNULL)
    # ImageMagick assembles the DCX from three one-bit netpbm pages (its own PCX writer keeps
    # eight bits a pixel for a page of one colour).
    for name, colour in (('P1', 'white'), ('P2', 'black'), ('P3', 'white')):
        subprocess.run('pbmmake -%s 1728 300 | ppmtopcx > %s/%s.PCX' % (colour, work, name), shell=True,
                       check=True, stderr=subprocess.DEVNULL)
    subprocess.run(['convert'] + [os.path.join(work, n + '.PCX') for n in ('P1', 'P2', 'P3')] +
                   ['DCX:' + os.path.join(docs, 'THREE.DCX')], check=True)
    pages = {'NETPBM.PCX': identify_pages(os.path.join(docs, 'NETPBM.PCX')),
             'THREE.DCX': identify_pages(os.path.join(docs, 'THREE.DCX')),
             'PRTCONV.DCX': identify_pages(os.path.join(docs, 'PRTCONV.DCX')),
             'LETTER.TXT': 2}
    if pages['THREE.DCX'] != 3:
        sys.exit('ImageMagick made %d pages' % pages['THREE.DCX'])

    command = "cd '%s' && '%s' %s --rows 50 --country 44; sleep 60" % (
        work, telverine, ' '.join(pinned))
    sockets = tempfile.mkdtemp(prefix='telverine-tmux-')  # the server's socket, gone at the end
    try:
        tmux('new-session', '-d', '-s', 'fax', '-x', '80', '-y', '50', command)
        keys('C:\\>', 'FAX', 'Enter')
        keys('Press any key to continue', ' ')
        # The phonebook: Ann (fax machine), Bob (file transfer), the group Team of both.
        keys(' Main Menu ', 'p')
        keys(' Phonebook Entry Menu ', 'a', 'Ann', 'Tab', '555-0101')
        keys('555-0101', 'F10')
        keys(' Ann ', 'a', 'Bob', 'Tab', '555-0102', 'Tab', 'Enter')
        keys('File transfer', 'Down', 'Enter')
        keys('Hardware type           File transfer', 'F10')
        keys(' Bob ', 'm', 'Team', 'Enter')
        keys('Group Name: Team', 'Enter', 'Down', 'Enter')
        keys('2. Bob', 'F10')
        keys(' Team ', 'Escape')
        # The send: Ann, Team and a typed number.
        keys(' Main Menu ', 's')
        keys(' Select Destinations ', 'Down', 'Enter', 'Up', 'Enter')
        keys('2. Team', 'p', 'Typed', 'Tab', '555-0199')
        keys('555-0199', 'F10')
        keys('Add this person to phonebook?', 'n')
        keys('3. Typed', 'F10')
        keys(' Select Files to Send ', 'c', 'C:\\DOCS', 'Enter')
        # .., LETTER.TXT, NETPBM.PCX, PRTCONV.DCX, THREE.DCX
        keys('THREE.DCX', 'Down', 'Enter', 'Down', 'Enter', 'Down', 'Enter', 'Down', 'Enter')
        keys('4. C:\\DOCS\\THREE.DCX', 'F10')
        keys(' Select Send Options ', 'w', '2359', 'Enter')
        keys('23:59', 'e')
        keys(' Edit Cover Page ', 'e', 'Dear all,', 'Enter', 'five', 'Enter', 'lines', 'Enter', 'of',
             'Enter', 'cover')
        keys('cover', 'F10')
        keys(' Edit Cover Page ', 'f', 'Zed Sender', 'Enter')
        keys('From: Zed Sender', 'F10')
        keys(' Select Send Options ', 's')
        keys(' Main Menu ', 'q')
        keys('C:\\>', 'EXIT', 'Enter')
    finally:
        tmux('kill-server', check=False)
        shutil.rmtree(sockets, ignore_errors=True)

    for left in ('TASK.TCF', 'TASK.GCF'):
        if os.path.exists(os.path.join(c, left)):
            sys.exit(left + ' was left behind')
    queue = os.path.join(c, 'FAX', 'QUEUE')
    tsk, gcf = glob.glob(os.path.join(queue, '*.TSK')), glob.glob(os.path.join(queue, '*.GCF'))
    if len(tsk) != 1 or len(gcf) != 1:
        sys.exit('queue: %s' % os.listdir(queue))
    out = subprocess.run([sys.executable, os.path.join(HERE, 'read_fax_files.py'), 'task', tsk[0], gcf[0]],
                         capture_output=True, text=True, check=True).stdout
    task = json.loads(out)
    cover = 'Dear all,\r\nfive\r\nlines\r\nof\r\ncover'
    problems = []
    if task['type'] != 4 or task['dest'] != '(Group)' or task['sender'] != 'Zed Sender':
        problems.append('header')
    if task['offset'] != 383 + len(cover) + 1 or task['cover'] != cover:
        problems.append('cover')
    records = [(r['path'], r['pages']) for r in task['records']]
    want = [('C:\\DOCS\\' + n, pages[n]) for n in ('LETTER.TXT', 'NETPBM.PCX', 'PRTCONV.DCX', 'THREE.DCX')]
    if records != want:
        problems.append('records %s, want %s' % (records, want))
    group = [(g['name'], g['phone']) for g in task['group']]
    if group != [('Ann', '555-0101'), ('Bob', '555-0102'), ('Typed', '555-0199')]:
        problems.append('group %s' % group)
    if problems:
        sys.exit('%s\n%s' % (problems, out))
    shutil.rmtree(work, ignore_errors=True)


NAMED = {'Enter', 'Tab', 'Escape', 'Down', 'Up', 'End', 'F10'}

if __name__ == '__main__':
    main()
