#!/usr/bin/env python3
"""The diskettes against Debian's unzip: every archive passes `unzip -t`, every member is the
build's file byte for byte, each diskette stays within its capacity, and a smaller capacity
deals the same files to more diskettes.

Usage: mkdisks_test.py MKDISKS FAXDIR WORK CAPACITY
"""
import os
import shutil
import subprocess
import sys


def check_set(out, faxdir, capacity):
    disks = sorted(d for d in os.listdir(out) if d.startswith("DISK"))
    seen = {}
    for d in disks:
        folder = os.path.join(out, d)
        used = sum((os.path.getsize(os.path.join(folder, f)) + 511) // 512 * 512 for f in os.listdir(folder))
        assert used <= capacity, (d, used)
        n = int(d[4:])
        assert open(os.path.join(folder, "DISK%d.ID" % n)).read().strip() == "TELVERINE FAX DISKETTE %d" % n
        zips = [f for f in os.listdir(folder) if f.endswith(".ZIP")]
        assert len(zips) == 1, zips
        archive = os.path.join(folder, zips[0])
        subprocess.run(["unzip", "-tq", archive], check=True, stdout=subprocess.DEVNULL)
        names = subprocess.run(["unzip", "-Z1", archive], check=True, capture_output=True, text=True).stdout.split()
        for name in names:
            seen[name] = subprocess.run(["unzip", "-p", archive, name], check=True, capture_output=True).stdout
    files = {}
    for root, _, fs in os.walk(faxdir):
        for f in fs:
            files[f.upper()] = open(os.path.join(root, f), "rb").read()
    library = seen.pop("LIBRARY.FIL")
    assert library == open(os.path.join(out, "DISK1", "LIBRARY.FIL"), "rb").read()
    assert sorted(seen) == sorted(files), set(seen) ^ set(files)
    for name, data in files.items():
        assert seen[name] == data, name
    for unpacked in ("SETUP.EXE", "PRINTERS.DAT"):
        assert open(os.path.join(out, "DISK1", unpacked), "rb").read() == files[unpacked]
    return len(disks)


def main(mkdisks, faxdir, work, capacity):
    capacity = int(capacity)
    if shutil.which("unzip") is None:
        print("unzip is not installed")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    counts = []
    # The build's diskettes, then half as large (a sanitizer build's are large throughout).
    for size in (capacity, capacity // 2):
        out = os.path.join(work, str(size))
        subprocess.run([mkdisks, "--capacity", str(size), "FAX", faxdir, out, "SETUP.EXE", "PRINTERS.DAT"],
                       check=True, stdout=subprocess.DEVNULL)
        counts.append(check_set(out, faxdir, size))
    assert counts[1] > counts[0] or capacity > 1457664, counts
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
