"""The launcher with its board's serial port on a pty, as a communications program meets it:
`Machine` starts `telverine --modem-pty` at the PC's prompt (under a terminal of its own, whose
screen is read and dropped), and `Port` talks to the modem through pyserial the way a terminal
script does: one command, then wait for its result. `exchange_pair` runs two launchers on one
exchange for a call between them."""
import contextlib
import os
import pty
import select
import shutil
import signal
import tempfile
import threading
import time

import serial


class Machine:
    def __init__(self, telverine, root, link, number, exchange=None, options=()):
        self.link = link
        os.makedirs(root, exist_ok=True)
        args = [telverine, '--root', root, '--no-autoexec', '--date', '1993-06-01',
                '--number', number, '--modem-pty', link] + list(options)
        if exchange:
            args += ['--exchange', exchange]
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(telverine, args)
        self.screen = b''
        self._stop = False
        self._reader = threading.Thread(target=self._read_screen, daemon=True)
        self._reader.start()
        deadline = time.time() + 30
        while not os.path.islink(link):
            if time.time() > deadline or self.ended():
                with contextlib.suppress(ProcessLookupError, ChildProcessError):
                    os.kill(self.pid, signal.SIGKILL)
                    os.waitpid(self.pid, 0)
                raise SystemExit('%s: no pty link appeared; screen %r' % (link, self.screen[-300:]))
            time.sleep(0.05)

    def _read_screen(self):
        while not self._stop:
            r, _, _ = select.select([self.fd], [], [], 0.1)
            if r:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    return
                if not data:
                    return
                self.screen = (self.screen + data)[-4096:]

    def ended(self):
        pid, _ = os.waitpid(self.pid, os.WNOHANG)
        return pid != 0

    def status(self):
        """The modem-status lines as the bridge publishes them, as a dict."""
        with open(self.link + '.status') as f:
            return dict(kv.split('=') for kv in f.read().split())

    def stop(self):
        """Ends the launcher as a user would (SIGTERM); it must leave no pty link or status file
        behind."""
        self._stop = True
        try:
            os.kill(self.pid, signal.SIGTERM)
            os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(self.fd)
        left = [p for p in (self.link, self.link + '.status', self.link + '.status.new') if os.path.lexists(p)]
        if left:
            raise SystemExit('the launcher left %s behind' % ', '.join(left))


def expect(what, got, want):
    if want not in got:
        raise SystemExit('%s: %r lacks %r' % (what, got, want))


@contextlib.contextmanager
def links_folder():
    """A folder of the run's own for pty links and sockets (their paths must stay short, so it
    sits directly in the temporary folder), removed however the body ends."""
    folder = tempfile.mkdtemp(prefix='tv')
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@contextlib.contextmanager
def exchange_pair(telverine, work, options=()):
    """Launchers A (5551001) and B (5551002) on one exchange, with their pty links and the
    exchange's socket in a links folder; yields (A, B) and stops both however the body ends.
    B starts first: it serves the exchange."""
    started, left = [], []
    with links_folder() as links:
        try:
            for side, number in (('b', '5551002'), ('a', '5551001')):
                link = os.path.join(links, side + '.tty')
                started.append(Machine(telverine, os.path.join(work, side), link, number,
                                       os.path.join(links, 'x.sock'), options))
            yield started[1], started[0]
        finally:
            for machine in reversed(started):
                try:
                    machine.stop()
                except SystemExit as e:
                    left.append(str(e))
    if left:
        raise SystemExit('; '.join(left))


class Port:
    def __init__(self, link, baud=19200):
        self.serial = serial.Serial(link, baudrate=baud, timeout=0.05)

    def ready(self, seconds=30):
        """Types AT until the modem answers (the board's firmware starts as the PC boots)."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            if self.command(b'AT', seconds=0.5).endswith(b'OK\r\n'):
                self.quiet(0.3)
                return self
        raise SystemExit('the modem never answered AT')

    def write(self, data):
        self.serial.write(data)

    def read_until(self, ends, seconds):
        """What arrives until it ends with one of `ends` (or contains it), or `seconds` pass."""
        got, deadline = b'', time.time() + seconds
        while time.time() < deadline:
            got += self.serial.read(self.serial.in_waiting or 1)
            if any(e in got for e in ends):
                break
        return got

    def command(self, line, ends=(b'OK\r\n', b'ERROR\r\n'), seconds=5):
        self.write(line + b'\r')
        return self.read_until(ends, seconds)

    def quiet(self, seconds):
        """Reads whatever comes for `seconds` of silence from this side."""
        got, deadline = b'', time.time() + seconds
        while time.time() < deadline:
            got += self.serial.read(self.serial.in_waiting or 1)
        return got

    def close(self):
        self.serial.close()
