#!/usr/bin/python3
"""Builds the demo disc: a real ISO 9660 tree written by xorriso, on a disc of
333000 sectors (the volume descriptor says so; the simulated drive reads the
sectors past the image as zeros), the profile of the drive that reads it and a
record of where its defects lie.

    build_demo.py OUT_DIR

writes OUT_DIR/demo.iso, OUT_DIR/demo.drive and OUT_DIR/demo_defects.txt.
Everything is deterministic: the same script gives the same disc.
"""
import os
import random
import re
import shutil
import struct
import subprocess
import sys

DISC_SECTORS = 333000          # a 74-minute disc: the speed test's size check passes
EPOCH = 813931200              # 1995-10-17 12:00 UTC, the disc's dates
SECTOR = 2048

# Files of the tree: (path, size in bytes, kind). Text files get readable text,
# the others pseudo-random bytes (so nothing compresses them away).
# BLANK.DAT (zeros) comes first on the disc and puts every other file past
# the sectors the speed and cache tests read (up to about sector 27000), so
# the defects in those files do not stop the tests. The image stays a sparse
# file: its zeros take no room on disk.
BLANK_BYTES = 32000 * SECTOR


def tree_files():
    files = [
        ("BLANK.DAT", BLANK_BYTES, "zeros"),
        ("README.TXT", 2300, "text"),
        ("COPYRIGH.TXT", 900, "text"),
        ("ABSTRACT.TXT", 1500, "text"),
        ("BIBLIO.TXT", 700, "text"),
    ]
    for i, name in enumerate(["INSTALL", "USAGE", "SCANNING", "TIMING", "DATABASE", "HISTORY", "FAQ", "LICENSE"]):
        files.append(("DOCS/%s.TXT" % name, 3000 + 1700 * i, "text"))
    # One directory of many entries: its records fill several sectors.
    for i in range(64):
        files.append(("DATA/FILE%03d.DAT" % i, 4096 + (i * 7919) % 36000, "binary"))
    media = [("VIDEO1.MPG", 1800000), ("VIDEO2.MPG", 1300000), ("AUDIO1.WAV", 900000),
             ("AUDIO2.WAV", 700000), ("PHOTOS.ZIP", 1100000), ("MAPS.BIN", 600000)]
    for name, size in media:
        files.append(("MEDIA/" + name, size, "binary"))
    deep = "ARCHIVES/YEAR1995/REPORTS1/QUARTER3/FINANCES/SUMMARY1/APPENDIX"
    parts = deep.split("/")
    for depth in range(1, len(parts) + 1):
        d = "/".join(parts[:depth])
        files.append((d + "/INDEX%02d.TXT" % depth, 1200 + 300 * depth, "text"))
    files.append((deep + "/LONGNAME.DAT", 400000, "binary"))
    files.append((deep + "/TABLES.DAT", 250000, "binary"))
    for i in range(12):
        files.append(("SAMPLES/SET%02d/SAMP%04d.DAT" % (i // 4, i), 20000 + 5000 * i, "binary"))
    files.append(("EMPTY.DAT", 0, "binary"))
    return files


TEXT = ("This file is part of the telvorn demo disc. It sits on an ISO 9660 "
        "volume that the simulated drive reads, with a few sectors that cannot "
        "be read and a few that need more than one attempt. BLANK.DAT holds "
        "only zeros: it keeps the other files clear of the sectors that the "
        "speed and cache tests read.\r\n")


def write_tree(root):
    rng = random.Random(1995)
    for path, size, kind in tree_files():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if kind == "zeros":
            with open(full, "wb") as f:
                f.truncate(size)
            continue
        if kind == "text":
            data = (("%s\r\n" % path.replace("/", "\\")) + TEXT * (size // len(TEXT) + 1)).encode()[:size]
        else:
            data = rng.randbytes(size)
        with open(full, "wb") as f:
            f.write(data)
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            os.utime(os.path.join(dirpath, n), (EPOCH, EPOCH))


def make_sparse(path):
    """Rewrites a file with holes where it holds whole blocks of zeros."""
    block = 65536
    tmp = path + ".sparse"
    with open(path, "rb") as src, open(tmp, "wb") as dst:
        while True:
            chunk = src.read(block)
            if not chunk:
                break
            if chunk.count(0) == len(chunk):
                dst.seek(len(chunk), 1)
            else:
                dst.write(chunk)
        dst.truncate()
    os.replace(tmp, path)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


FILE_IDS = ((702, "COPYRIGH.TXT;1"), (739, "ABSTRACT.TXT;1"), (776, "BIBLIO.TXT;1"))


def patch_descriptor(iso):
    """Makes every primary volume descriptor claim DISC_SECTORS sectors
    (ECMA-119 8.4.8, volume space size: both-endian 32-bit at offset 80) and
    name its copyright, abstract and bibliographic files as file identifiers
    (8.4.21-23, 37 bytes each at 702, 739, 776), which xorriso writes with
    the '.' turned into '_'."""
    with open(iso, "r+b") as f:
        lba = 16
        while True:
            f.seek(lba * SECTOR)
            d = f.read(SECTOR)
            if len(d) < SECTOR or d[1:6] != b"CD001":
                raise SystemExit("demo.iso: no volume descriptor terminator")
            if d[0] == 1:
                f.seek(lba * SECTOR + 80)
                f.write(struct.pack("<I", DISC_SECTORS) + struct.pack(">I", DISC_SECTORS))
                for offset, name in FILE_IDS:
                    f.seek(lba * SECTOR + offset)
                    f.write(name.ljust(37).encode())
            if d[0] == 255:
                break
            lba += 1


def file_extents(iso):
    """xorriso's own report of where each file's data lies."""
    out = run(["xorriso", "-indev", iso, "-find", "/", "-exec", "report_lba"])
    extents = {}
    for m in re.finditer(r"File data lba:\s*\d+\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*'([^']*)'", out):
        extents[m.group(4)] = (int(m.group(1)), int(m.group(2)), int(m.group(3)))
    return extents


def dos_path(iso_path):
    return iso_path.replace("/", "\\")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    tree = os.path.join(out, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    write_tree(tree)
    iso = os.path.join(out, "demo.iso")
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH))
    run(["xorriso", "-as", "mkisofs", "-quiet", "-iso-level", "1", "--sort-weight", "100", "/BLANK.DAT", "-o", iso,
         "-V", "TELVORN_DEMO", "-publisher", "TELVORN", "-copyright", "COPYRIGH.TXT",
         "-abstract", "ABSTRACT.TXT", "-biblio", "BIBLIO.TXT", tree], env=env)
    shutil.rmtree(tree)
    make_sparse(iso)
    image_sectors = os.path.getsize(iso) // SECTOR
    patch_descriptor(iso)
    ext = file_extents(iso)

    def inside(path, fraction, length=1):
        start, blocks, _ = ext[path]
        first = start + int((blocks - length) * fraction)
        return first, first + length - 1

    # Defects: (kind, first, last, failing reads). Unreadable runs in files,
    # one across the boundary of two files that lie end to end, weak sectors
    # in files, and one run on the blank part of the disc, in no file.
    defects = []
    a, b = inside("/MEDIA/VIDEO1.MPG", 0.4, 12)
    defects.append(("unreadable", a, b, 0))
    a, b = inside("/MEDIA/AUDIO2.WAV", 0.7, 1)
    defects.append(("unreadable", a, b, 0))
    a, b = inside("/ARCHIVES/YEAR1995/REPORTS1/QUARTER3/FINANCES/SUMMARY1/APPENDIX/LONGNAME.DAT", 0.5, 3)
    defects.append(("unreadable", a, b, 0))
    by_start = sorted((s, s + n, p) for p, (s, n, size) in ext.items() if n > 0)
    for (s1, e1, p1), (s2, e2, p2) in zip(by_start, by_start[1:]):
        if e1 == s2 and p1.startswith("/DATA/") and e1 - s1 >= 4 and e2 - s2 >= 4:
            defects.append(("unreadable", e1 - 2, e1 + 1, 0))
            break
    else:
        raise SystemExit("demo.iso: no two DATA files end to end")
    a, _ = inside("/DATA/FILE023.DAT", 0.5)
    defects.append(("weak", a, a, 1))
    a, _ = inside("/MEDIA/PHOTOS.ZIP", 0.25)
    defects.append(("weak", a, a, 3))
    a, _ = inside("/SAMPLES/SET01/SAMP0005.DAT", 0.5)
    defects.append(("weak", a, a, 2))
    defects.append(("unreadable", 250000, 250019, 0))
    defects.sort(key=lambda d: d[1])

    def files_of(first, last):
        return [dos_path(p) for p, (s, n, size) in sorted(ext.items()) if s <= last and first < s + n]

    with open(os.path.join(out, "demo_defects.txt"), "w") as f:
        f.write("# The demo disc's defects, one run per line: KIND FIRST LAST FAILING_READS FILE...\n"
                "# unreadable: every read of the sectors FIRST..LAST fails (FAILING_READS is -).\n"
                "# weak: each read fails FAILING_READS times, then one read succeeds, and over again.\n"
                "# FILE: the files whose data holds those sectors, as paths on the disc; - for none.\n"
                "# From xorriso's report_lba of demo.iso. image_sectors %d, disc_sectors %d.\n"
                % (image_sectors, DISC_SECTORS))
        for kind, first, last, k in defects:
            names = files_of(first, last) or ["-"]
            f.write("%s %d %d %s %s\n" % (kind, first, last, k if kind == "weak" else "-", " ".join(names)))

    unreadable = ", ".join("%d-%d" % (a, b) if a != b else str(a) for kind, a, b, k in defects if kind == "unreadable")
    weak = " ".join("%d:%d" % (a, k) for kind, a, b, k in defects if kind == "weak")
    with open(os.path.join(out, "demo.drive"), "w") as f:
        f.write("""# The demo drive: a 52x CAV drive with a 2 MB read-ahead cache, reading the
# demo disc (an ISO 9660 tree of %d sectors; the rest of the disc's %d
# sectors read as zeros). Its defects are listed in demo_defects.txt.
name = DEMO52X
image = demo.iso
sectors = %d
speed = 52
mode = CAV
full_stroke_ms = 140
settle_ms = 12
overhead_ms = 0.4
interface_kbps = 16384
cache_kb = 2048
error_ms = 120
unreadable = %s
weak = %s
clock = real
""" % (image_sectors, DISC_SECTORS, DISC_SECTORS, unreadable, weak))


if __name__ == "__main__":
    main()
