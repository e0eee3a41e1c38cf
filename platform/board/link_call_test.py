# Two processes share one exchange through a Unix socket: the answering board's process
# serves it, the caller's joins; the caller dials by DTMF and the answerer must take the V.29
# counting sequence in order at 1200 bytes per virtual second. Then the same with the caller
# serving (started first), so both roles of the socket are exercised.
import os
import stat
import subprocess
import sys
import tempfile
import time

peer = sys.argv[1]


def run(first, second):
    with tempfile.TemporaryDirectory(prefix="telverine-link-") as d:
        sock = os.path.join(d, "exchange")
        a = subprocess.Popen([peer, sock, first], stdout=subprocess.PIPE, text=True)
        mode = None
        for _ in range(500):  # until the first one serves: bound, made private, listening
            if os.path.exists(sock):
                mode = stat.S_IMODE(os.stat(sock).st_mode)
                if mode == 0o600:
                    break
            time.sleep(0.01)
        time.sleep(0.05)  # the mode is set between bind and listen
        assert mode == 0o600, oct(mode)
        b = subprocess.Popen([peer, sock, second], stdout=subprocess.PIPE, text=True)
        outs = {}
        for name, p in ((first, a), (second, b)):
            out, _ = p.communicate(timeout=120)
            outs[name] = (p.returncode, out.strip())
        print(first, "first:", outs)
        for name, (rc, out) in outs.items():
            assert rc == 0, (name, rc, out)


run("answer", "call")
run("call", "answer")
