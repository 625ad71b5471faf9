#!/usr/bin/env python3
"""Seed inputs for the file-reader fuzz targets, one folder per target:

    file_seeds.py OUT_DIR   ->  OUT_DIR/{drive_profile,cue_sheet,nrg_image,drive_file,settings_file}/
"""
import os
import struct
import sys

out = sys.argv[1]


def put(target, name, data):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


put("drive_profile", "every_key.drive", """# every key once
name = SEED24X
image = seed.iso
sectors = 300000
speed = 24
mode = CLV
full_stroke_ms = 180
settle_ms = 15
overhead_ms = 0.8
interface_kbps = 8192
cache_kb = 512
error_ms = 90
unreadable = 100-120, 5000, 299990-299999
weak = 77:2 4000:1
clock = real
""")
put("drive_profile", "blank.drive", "speed = 8\nmode = CLV\nsectors = 1000\nclock = virtual\n")

put("cue_sheet", "mode1.cue", 'FILE "sheet.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n')
put("cue_sheet", "two_tracks.cue", 'FILE "sheet.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
    '  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:20\n')
put("cue_sheet", "cooked.cue", 'REM a comment\nFILE "sheet.bin" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n')


def nrg(v55, sectors=4):
    data = b"".join(bytes([s]) * 2048 for s in range(sectors))
    first = len(data)
    if v55:
        data += b"ETN2" + struct.pack(">IQQIIQ", 32, 0, sectors * 2048, 0, 0, 0)
    else:
        data += b"ETNF" + struct.pack(">IIIIII", 20, 0, sectors * 2048, 0, 0, 0)
    data += b"END!" + struct.pack(">I", 0)
    data += b"NER5" + struct.pack(">Q", first) if v55 else b"NERO" + struct.pack(">I", first)
    return data


put("nrg_image", "v50.nrg", nrg(False))
put("nrg_image", "v55.nrg", nrg(True))


def record(name, rate, seek, full, middle, third):
    speeds = struct.pack("<96H", *[(rate + 37 * i) & 0xFFFF for i in range(96)])
    return name.encode().ljust(32, b"\0") + struct.pack("<5H", rate, seek, full, middle, third) + speeds


put("drive_file", "two.lst", record("DEMO52X", 3400, 90, 140, 80, 70) + record("SLOW 4X", 600, 200, 300, 180, 150))
put("drive_file", "past_280.lst", b"".join(record("M%03d" % i, 1000 + i, 90, 140, 80, 70) for i in range(283)))
put("drive_file", "one_and_a_bit.lst", record("Z" * 32, 1, 2, 3, 4, 5) + b"\x01\x02\x03")

cfg = bytearray(2049)
cfg[0:20] = bytes(range(0x10, 0x24))
cfg[23] = 2
struct.pack_into("<hhhBhh", cfg, 24, 100, 100, 1, 1, 0, 4)
entries = b""
for kind, text in ((3, b"MODEL ONE"), (3, b"MODEL TWO"), (5, b"D:\\DIR")):
    entries += bytes([kind, len(text) + 2]) + text
struct.pack_into("<h", cfg, 47, len(entries))
cfg[49:49 + len(entries)] = entries
put("settings_file", "telvorn.cfg", bytes(cfg))
put("settings_file", "short.cfg", bytes(cfg[:60]))
