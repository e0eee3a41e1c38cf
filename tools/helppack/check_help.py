#!/usr/bin/env python3
"""Reads FAX's packed help files as a stranger would, from the file format alone: an index of
205 entries (topic id int16, offset uint32, little-endian; -2 a further page of the topic
before), then pages of lines ending in a line feed. Checks every used entry's page and that
every topic FAX can ask for has a page in both models."""
import struct
import sys

ENTRIES, LINES, WIDTH = 205, 14, 52
WANTED = {"MA.HLP": range(32), "MAHELP.HLP": [0], "MAKEYS.HLP": [0], "MAERR.HLP": range(167)}


def check(path, wanted):
    data = open(path, "rb").read()
    assert len(data) >= ENTRIES * 6, f"{path}: shorter than its index"
    entries = [struct.unpack_from("<hI", data, i * 6) for i in range(ENTRIES)]
    topics = set()
    previous_used = False
    for i, (topic, offset) in enumerate(entries):
        if topic == -1:
            previous_used = False
            continue
        assert topic == -2 or 0 <= topic < ENTRIES, f"{path}: entry {i} topic {topic}"
        assert topic != -2 or previous_used, f"{path}: entry {i} continues nothing"
        assert ENTRIES * 6 <= offset < len(data), f"{path}: entry {i} offset {offset}"
        page = data[offset:].split(b"\n")[:LINES]
        assert len(page) == LINES, f"{path}: entry {i} page cut short"
        for line in page:
            assert len(line) <= WIDTH, f"{path}: entry {i} line of {len(line)}"
        if topic >= 0:
            topics.add(topic)
        previous_used = True
    missing = [t for t in wanted if t not in topics]
    assert not missing, f"{path}: no page for topics {missing}"


def main():
    folder = sys.argv[1]
    for name, wanted in WANTED.items():
        for prefix in ("", "C1"):
            check(f"{folder}/{prefix}{name}", wanted)
    print("help files ok")


if __name__ == "__main__":
    main()
