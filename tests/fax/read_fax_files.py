#!/usr/bin/env python3
"""An independent reader of the files FAX writes, from their published layouts.

  read_fax_files.py task FILE.TSK [GROUP.GCF]   -> the task header, cover text, file records
  read_fax_files.py phonebook FILE.PB            -> the header and every record

Prints one JSON object.
"""
import json
import struct
import sys


def text(b, at, width):
    return b[at:at + width].split(b"\0", 1)[0].decode("cp437")


def task(path, group=None):
    b = open(path, "rb").read()
    out = {
        "type": b[0],
        "transfer": b[1],
        "files": struct.unpack_from("<h", b, 8)[0],
        "offset": struct.unpack_from("<H", b, 10)[0],
        "phone": text(b, 12, 47),
        "dest": text(b, 239, 32),
        "sender": text(b, 271, 32),
        "cover_flag": b[137],
    }
    out["cover"] = text(b, 383, out["offset"] - 383) if b[137] else ""
    recs = []
    at = out["offset"]
    for _ in range(max(1, out["files"])):
        r = b[at:at + 128]
        recs.append({"type": r[0], "text_size": r[1],
                     "pages": struct.unpack_from("<H", r, 13)[0], "path": text(r, 15, 80)})
        at += 128
    out["records"] = recs
    if group:
        g = open(group, "rb").read()
        out["group"] = [{"transfer": g[i], "phone": text(g, i + 3, 47), "name": text(g, i + 50, 32)}
                        for i in range(0, len(g) - 127, 128)]
    return out


def phonebook(path):
    b = open(path, "rb").read()
    count, dead, labels = struct.unpack_from("<HHH", b, 4)
    names = [text(b, 10 + 15 * i, 15) for i in range(labels)]
    records = {}
    for rid in range(1000):
        off = struct.unpack_from("<I", b, 160 + 4 * rid)[0]
        if not off:
            continue
        rec_id, links, length, kind, hw = struct.unpack_from("<HHHBB", b, off)
        at = off + 87
        fields = []
        if kind == 1:
            for _ in range(labels):
                end = b.index(b"\0", at)
                fields.append(b[at:end].decode("cp437"))
                at = end + 1
        ids = list(struct.unpack_from("<%dH" % links, b, at))
        records[rid] = {"id": rec_id, "kind": kind, "hardware": hw, "offset": off, "length": length,
                        "name": text(b, off + 8, 32), "phone": text(b, off + 40, 46),
                        "fields": fields, "links": ids}
    idx_path = path[:path.rfind(".")] + ".IDX"
    try:
        ib = open(idx_path, "rb").read()
        index = list(struct.unpack_from("<%dH" % (len(ib) // 2), ib, 0))
    except OSError:
        index = None
    return {"count": count, "dead": dead, "labels": names, "records": records, "index": index,
            "size": len(b)}


if __name__ == "__main__":
    kind = sys.argv[1]
    result = task(*sys.argv[2:]) if kind == "task" else phonebook(sys.argv[2])
    print(json.dumps(result, sort_keys=True))
