#!/usr/bin/python3
"""Reads what a board put on the line and checks it on its own terms, without the firmware's
code: the MNP byte framer's frames (CRC-16 ARC by crcmod), the HDLC frames of the synchronous
framers (the X.25 FCS by crcmod), and the detection patterns.

Usage: line_bytes_check.py KIND DUMP [EXPECTED]
  DUMP: one octet a line, "VV FF" in hex (value, the line's octet flags).
  KIND: mnp-bits   octets are a synchronous bit stream, least significant bit first, carrying
                   start-stop characters (10 bits each, any alignment);
        mnp-chars  octets are the characters themselves (the pump frames them);
        hdlc       octets of HDLC frames, the FCS last, frame ends flagged;
        detect     the bit stream's characters and the runs of ones between them.
  EXPECTED: a file of frames, one a line in hex (mnp-*, hdlc); without it the frames are
            only checked.
Prints what it found; exits 1 when a frame fails its check or differs from EXPECTED.
"""
import sys

import crcmod.predefined

SYN, DLE, STX, ETX = 0x16, 0x10, 0x02, 0x03
FRAME_END, IN_FRAME = 0x01, 0x08  # the line's octet flags


def read_dump(path):
    out = []
    with open(path) as f:
        for line in f:
            v, fl = line.split()
            out.append((int(v, 16), int(fl, 16)))
    return out


def bits_of(octets):
    for v in octets:
        for i in range(8):
            yield (v >> i) & 1


def uart_decode(octets):
    """Characters and the idle ones before each: a list of (ones_before, char)."""
    out, ones, bits = [], 0, list(bits_of(octets))
    i = 0
    while i < len(bits):
        if bits[i] == 1:
            ones += 1
            i += 1
            continue
        if i + 9 >= len(bits):
            break
        ch = 0
        for b in range(8):
            ch |= bits[i + 1 + b] << b
        if bits[i + 9] != 1:
            raise SystemExit("framing error at bit %d" % i)
        out.append((ones, ch))
        ones = 0
        i += 10
    return out


def mnp_frames(chars):
    """Frames of SYN DLE STX data DLE ETX crc-lo crc-hi, with DLE doubled in the data."""
    crc16 = crcmod.predefined.mkCrcFun("crc-16")  # CRC-16 ARC: A001h reflected, initial 0
    frames, i = [], 0
    while i + 2 < len(chars):
        if chars[i:i + 3] != [SYN, DLE, STX]:
            i += 1
            continue
        i += 3
        data = []
        while i + 1 < len(chars):
            c = chars[i]
            if c == DLE and chars[i + 1] == DLE:
                data.append(DLE)
                i += 2
            elif c == DLE and chars[i + 1] == ETX:
                i += 2
                break
            else:
                data.append(c)
                i += 1
        crc = chars[i] | chars[i + 1] << 8
        i += 2
        want = crc16(bytes(data + [ETX]))
        if crc != want:
            raise SystemExit("MNP frame %s: CRC %04X, crcmod says %04X" % (bytes(data).hex(), crc, want))
        frames.append(bytes(data))
    return frames


def hdlc_frames(dump):
    fcs16 = crcmod.predefined.mkCrcFun("x-25")
    frames, cur = [], []
    for v, fl in dump:
        if not fl & IN_FRAME:
            continue  # idle flags between frames
        cur.append(v)
        if fl & FRAME_END:
            body, fcs = bytes(cur[:-2]), cur[-2] | cur[-1] << 8
            if fcs16(body) != fcs:
                raise SystemExit("HDLC frame %s: FCS %04X, crcmod says %04X" % (body.hex(), fcs, fcs16(body)))
            frames.append(body)
            cur = []
    return frames


def main():
    kind, dump = sys.argv[1], read_dump(sys.argv[2])
    expected = None
    if len(sys.argv) > 3:
        with open(sys.argv[3]) as f:
            expected = [bytes.fromhex(l.strip()) for l in f if l.strip()]
    octets = [v for v, _ in dump]
    if kind == "detect":
        for ones, ch in uart_decode(octets):
            print("%d %02X" % (ones, ch))
        return 0
    if kind == "mnp-bits":
        frames = mnp_frames([c for _, c in uart_decode(octets)])
    elif kind == "mnp-chars":
        frames = mnp_frames(octets)
    else:
        frames = hdlc_frames(dump)
    for fr in frames:
        print(fr.hex())
    if expected is not None and frames != expected:
        print("frames differ from the expected ones (%d found, %d expected)" % (len(frames), len(expected)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
