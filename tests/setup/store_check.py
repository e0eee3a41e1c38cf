#!/usr/bin/python3
"""The board's store file after SETUP moved the board: words 0 and 1 hold the codes
bit-reversed, byte 7Fh is the 8-bit sum of bytes 08h-7Eh. Usage: store_check.py FILE IO IRQ"""
import sys

nv = open(sys.argv[1], "rb").read()
io_code, irq_code = int(sys.argv[2]), int(sys.argv[3])
word = lambda w: nv[2 * w] | nv[2 * w + 1] << 8
reverse = lambda v: int(f"{v:016b}"[::-1], 2)
assert len(nv) == 256, len(nv)
fax = reverse(word(1)) & 0xFF
assert fax & 7 == irq_code and (fax >> 3) & 15 == io_code, hex(fax)
assert reverse(word(0)) & 0xFF == 0xFF, hex(word(0))
assert nv[0x7F] == sum(nv[0x08:0x7F]) & 0xFF, (nv[0x7F], sum(nv[0x08:0x7F]) & 0xFF)
