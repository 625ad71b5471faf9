#!/bin/bash
# Seed discs for cdfs_fuzz: small trees written by xorriso, genisoimage and
# pycdlib (Joliet, Rock Ridge, long names, a hidden file, a deep tree, a
# directory of several sectors), and one High Sierra disc. Each seed is the
# disc from sector 16 on, cut to 64 KiB, as the fuzz target reads its input.
set -euo pipefail
out=${1:?usage: cdfs_seeds.sh OUTPUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

src=$work/src
mkdir -p "$src/DOCS" "$src/MANY"
printf 'readme' > "$src/README.TXT"
printf 'x' > "$src/LONG_FILE_NAME_NUMBER_ONE.TEXT"
printf 'x' > "$src/a+b=c.txt"
printf 'hidden' > "$src/HIDDEN.TXT"
printf 'manual' > "$src/DOCS/MANUAL.DOC"
for i in $(seq 1 60); do printf 'f' > "$src/MANY/F$i.DAT"; done
mkdir -p "$src/D1/D2/D3/D4/D5/D6/D7/D8/D9"
printf 'deep' > "$src/D1/D2/D3/D4/D5/D6/D7/D8/D9/DEEP.TXT"

seed() {  # image name
  dd if="$1" of="$out/$2" bs=2048 skip=16 count=32 status=none
}
xorriso -as mkisofs -quiet -R -J -o "$work/x1.iso" "$src" 2>/dev/null && seed "$work/x1.iso" xorriso_rr_joliet
xorriso -as mkisofs -quiet -iso-level 3 -o "$work/x3.iso" "$src" 2>/dev/null && seed "$work/x3.iso" xorriso_level3
genisoimage -quiet -R -J -hidden HIDDEN.TXT -o "$work/g1.iso" "$src" 2>/dev/null && seed "$work/g1.iso" genisoimage_rr
genisoimage -quiet -l -allow-lowercase -relaxed-filenames -D -o "$work/g2.iso" "$src" 2>/dev/null &&
  seed "$work/g2.iso" genisoimage_relaxed
/usr/bin/python3 "$here/../fixtures/cdfs_pycdlib.py" write "$work/p3.iso" 3 && seed "$work/p3.iso" pycdlib_level3

# High Sierra: descriptor at 16, terminator at 17, root at 18, DOCS at 19.
/usr/bin/python3 - "$out/high_sierra" <<'PY'
import struct, sys
def both32(v): return struct.pack('<I', v) + struct.pack('>I', v)
def both16(v): return struct.pack('<H', v) + struct.pack('>H', v)
def rec(extent, size, flags, name):
    body = bytes([0]) + both32(extent) + both32(size) + bytes([95, 10, 17, 0, 0, 0]) + \
        bytes([flags, 0, 0, 0]) + both16(1) + bytes([len(name)]) + name
    if (len(body) + 1) % 2: body += b'\0'
    return bytes([len(body) + 1]) + body
disc = bytearray(24 * 2048)
def sector(lba): return 2048 * lba
pvd = bytearray(2048)
pvd[0:8] = both32(16); pvd[8] = 1; pvd[9:14] = b'CDROM'; pvd[14] = 1
pvd[88:96] = both32(24); pvd[136:140] = both16(2048)
pvd[180:214] = rec(18, 2048, 2, b'\0')
pvd[726:758] = b'COPYRIGH.TXT;1'.ljust(32); pvd[758:790] = b'ABSTRACT.TXT;1'.ljust(32)
disc[sector(16):sector(17)] = pvd
term = bytearray(2048); term[0:8] = both32(17); term[8] = 255; term[9:14] = b'CDROM'; term[14] = 1
disc[sector(17):sector(18)] = term
root = rec(18, 2048, 2, b'\0') + rec(18, 2048, 2, b'\1') + rec(19, 2048, 2, b'DOCS') + \
    rec(20, 6, 0, b'README.TXT;1') + rec(21, 3, 1, b'HIDDEN.TXT;1')
disc[sector(18):sector(18) + len(root)] = root
docs = rec(19, 2048, 2, b'\0') + rec(18, 2048, 2, b'\1') + rec(22, 6, 0, b'MANUAL.DOC;1')
disc[sector(19):sector(19) + len(docs)] = docs
open(sys.argv[1], 'wb').write(disc[sector(16):])
PY
ls -l "$out"
