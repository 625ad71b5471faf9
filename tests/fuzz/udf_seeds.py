# Seeds for fuzz_udf: UDF images written now (genisoimage -udf with its ISO
# 9660 descriptors blanked; mkudffs for a hard disc and a DVD-RAM),
# each folded into the fuzz target's window of 64 sectors: for every place
# in it, the sector of the image there that holds a UDF descriptor or a
# volume recognition entry, those from the anchor on first (the anchor, the
# file set and the first file entries), then the ones before it (the
# descriptor sequence). A sparable partition's packets do not fold so.
import os, subprocess, sys, tempfile

def tagged(s):
    if s[1:6] in (b'BEA01', b'NSR02', b'NSR03', b'TEA01'):
        return True
    if s[:16] == bytes(16):
        return False
    return (sum(s[0:4]) + sum(s[5:16])) & 255 == s[4] and s[0] | s[1] << 8 != 0

def fold(image, out):
    d = open(image, 'rb').read()
    view = bytearray(64 * 2048)
    for place in range(64):
        order = sorted(range(place, len(d) // 2048, 64), key=lambda s: (not 256 <= s < 320, s))
        for s in order:
            sector = d[s * 2048:(s + 1) * 2048]
            if tagged(sector):
                view[place * 2048:(place + 1) * 2048] = sector
                break
    open(out, 'wb').write(bytes(view))

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
work = tempfile.mkdtemp()
src = os.path.join(work, 'src')
os.makedirs(os.path.join(src, 'A long folder name', 'inner'))
open(os.path.join(src, 'A long folder name', 'inner', 'a file of a long name.txt'), 'w').write('x')
open(os.path.join(src, 'top.txt'), 'w').write('y')
g = os.path.join(work, 'g.iso')
subprocess.run(['genisoimage', '-quiet', '-udf', '-o', g, src], check=True)
with open(g, 'r+b') as f:
    f.seek(16 * 2048)
    f.write(bytes(2 * 2048))
fold(g, os.path.join(out, 'genisoimage_udf'))
for media in ('hd', 'dvdram'):
    m = os.path.join(work, media + '.img')
    with open(m, 'wb') as f:
        f.truncate(16 << 20)
    subprocess.run(['mkudffs', '--media-type=' + media, '-b', '2048', m], check=True, stdout=subprocess.DEVNULL)
    fold(m, os.path.join(out, 'mkudffs_' + media))
print(sorted(os.listdir(out)))
