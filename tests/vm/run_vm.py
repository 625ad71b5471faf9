#!/usr/bin/python3
"""Boots a Linux guest in QEMU with one of our discs in an emulated optical
drive that fails on chosen sectors, runs the guest test program and GNU
ddrescue there, and checks what both found against the sectors we broke.

    run_vm.py --kind ide|scsi|scsi_debug|blk [--mode drive|media] --guest PROGRAM --work DIR [--timeout S]

Mode drive (the default): exit status 0 only when the guest passed every
check and ddrescue's mapfile, our bad sector table and the injected set are
the same sectors. Mode media: sectors that fail once (blkdebug once=on), clean
read speed of both read paths, and the disc ejected in the middle of a scan
and then changed through QEMU's monitor (HMP on a unix socket) when the guest
asks for it. Kind scsi_debug (no mode): the guest kernel's scsi_debug
target as a CD-ROM, sectors that fail once scanned on a SCSI stack that says
where a read failed. Kind blk (drive mode): the disc on a virtio-blk disk,
which takes no SCSI commands, read by the provider's direct-read fallback.
Anything else (a mismatch, a guest that hangs or dies, a missing
tool) fails with status 1.
"""
import argparse
import gzip
import lzma
import os
import random
import re
import shutil
import socket
import stat
import subprocess
import threading
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SECTOR = 2048

# CD sectors the emulated drive cannot read. Chosen around the scan's blocks
# of 50 sectors: one in the disc's first block, in the system area no walk
# reads (5: the IDE drive's sense names sector 0, which must not be blamed),
# a block's first sector (100), a lone sector (237), a pair across a block
# boundary (449, 450), a run of three (800..802), a block's last sector
# (1299) and one more lone sector (1777).
BAD_SECTORS = [5, 100, 237, 449, 450, 800, 801, 802, 1299, 1777]
SCAN_BLOCK = 50
# The guest's bad sector tables: its own block loop over the failed-block
# analysis, and the scan command, each with error reactions 1 and 16.
TABLES = ["blocks-r1", "blocks-r16", "run_scan-r1", "run_scan-r16"]

# Media mode: CD sectors that fail once, for the scan's block loop with blocks
# of 100 read at efficiency 70 (a piece of 64 sectors and one of 6): in the
# first piece (+20), in the second (+66), the second's first sector (+64) and
# the zone's last (+69). The first set is scanned with error reaction 1, the
# same places in the disc's second half with reaction 16.
ONCE_R1 = [420, 566, 664, 1069]
# The kernel's scsi_debug target as a CD-ROM (--kind scsi_debug): the same
# scan over sectors that fail once, all of them scanned with reaction 1 and
# again with 16. The target's Information field is the command's first LBA
# (raised to 4660 when lower) and its residual the whole transfer, so a
# failure is placed only where a command starts at the failing sector: the
# second piece's first sector (4764, 5064: +64) and a block's first (4800,
# 5900); and at 4660 itself (+60 in a first piece), where nothing arrives
# but the named sector is the failing one. The guest shows what the target
# says elsewhere (VM-SENSE probe).
SDEBUG_ONCE = [4660, 4764, 4800, 5064, 5900]
# Cli mode: the command-line program's scan. A whole block of 50 that never
# reads, where the scan with reaction 16 is stopped by SIGINT; the drive
# throttled to CLI_IOPS reads a second, so a disc taken out or changed
# meets the scan in its middle.
CLI_BAD = list(range(300, 350))
CLI_IOPS = 25
# An extra file makes the media disc large enough for timing clean reads.
MEDIA_EXTRA = ("DATA/LARGE.BIN", 8_000_000)

# What each drive type reports to INQUIRY; the guest checks that the device
# provider names the drive by it.
DRIVES = {
    # ATAPI on the IDE bus; QEMU's ATAPI INQUIRY answer is fixed. It fails a
    # broken read with ILLEGAL REQUEST.
    "ide": {"errno": 5, "vendor": "QEMU", "product": "QEMU DVD-ROM"},
    # SCSI CD on virtio-scsi; errno 61 (ENODATA) becomes MEDIUM ERROR,
    # "Unrecovered read error", as on a scratched disc.
    "scsi": {"errno": 61, "vendor": "TLVRN", "product": "VSCSI CD"},
    # No QEMU drive: the guest kernel's scsi_debug module with peripheral
    # type 5 (CD/DVD), 2048-byte sectors, on which sr attaches /dev/sr0.
    "scsi_debug": {"vendor": "TLVRN", "product": "SDEBUGCD"},
    # A virtio-blk disk holding the disc: no SCSI commands (SG_IO refused),
    # read by the provider's fallback; a broken read fails with EIO.
    "blk": {"errno": 5, "vendor": "none", "product": "none"},
}

# The guest's modules in load order (dependencies first); what the kernel has
# built in is skipped.
MODULES = ["scsi_common", "scsi_mod", "cdrom", "sr_mod", "sg", "libata", "ata_piix",
           "virtio_scsi", "virtio_pci", "isofs"]
# scsi_debug's checksum library wants a crct10dif algorithm loaded first;
# init.sh loads scsi_debug itself last, with its parameters.
SDEBUG_MODULES = MODULES + ["crct10dif_generic", "crc_t10dif", "scsi_debug"]
BLK_MODULES = MODULES + ["virtio_blk"]


def fail(msg):
    print(f"run_vm: FAIL: {msg}", flush=True)
    sys.exit(1)


# ---------------------------------------------------------------- the disc --

def disc_tree():
    """The fixture disc's files: (path, bytes). Directories follow from the
    paths; EMPTY/ is added on its own. Contents are seeded, so every build
    writes the same disc."""
    rnd = random.Random(8)
    blob = rnd.randbytes
    text = b"".join(b"Line %05d of the fixture disc of the drive test in a virtual machine.\r\n" % i
                    for i in range(3000))
    return [
        ("README.TXT", text[:1500]),
        ("ZERO.DAT", b""),
        ("DATA/BIG.BIN", blob(4_000_000)),
        ("DATA/SMALL.BIN", blob(10_000)),
        ("DATA/DEEP/NOTE.TXT", text[:300]),
        ("DATA/DEEP/LEVEL2/LEAF.TXT", text[:5000]),
        ("DOCS/MANUAL.TXT", text[:200_000]),
    ]


def make_disc(work, name="disc.iso", label="TLVRN_VM", extra=None):
    """Writes the fixture disc with xorriso (an independent ISO 9660 writer)
    and the tree it must list as: 'D path' and 'F path size' lines."""
    src = os.path.join(work, "disc-src")
    shutil.rmtree(src, ignore_errors=True)
    files = disc_tree()
    if extra:
        files.append((extra[0], random.Random(9).randbytes(extra[1])))
    dirs = {"EMPTY"}
    for path, data in files:
        full = os.path.join(src, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        parts = path.split("/")[:-1]
        dirs.update("/".join(parts[:i + 1]) for i in range(len(parts)))
    os.makedirs(os.path.join(src, "EMPTY"), exist_ok=True)
    iso = os.path.join(work, name)
    run(["xorriso", "-as", "mkisofs", "-quiet", "-V", label, "-o", iso, src])
    size = os.path.getsize(iso)
    if size % SECTOR:
        fail(f"{iso} is not a whole number of sectors")
    sectors = size // SECTOR
    scanned = sectors // SCAN_BLOCK * SCAN_BLOCK
    if max(BAD_SECTORS) >= scanned:
        fail(f"disc of {sectors} sectors is too small for the injected sectors")
    tree = [f"D {d}" for d in dirs] + [f"F {p} {len(d)}" for p, d in files]
    with open(os.path.join(work, "tree.txt"), "w") as f:
        f.write("\n".join(sorted(tree, key=lambda l: l[2:])) + "\n")
    return iso, sectors


def blkdebug_rules(work, errno, sectors=BAD_SECTORS, once=False):
    """One rule per bad CD sector; blkdebug counts 512-byte sectors and fails
    every request that covers the given one (with once, only the first)."""
    path = os.path.join(work, "blkdebug.conf")
    flag = "on" if once else "off"
    with open(path, "w") as f:
        for s in sectors:
            f.write(f'[inject-error]\nevent = "read_aio"\nerrno = "{errno}"\nsector = "{4 * s}"\nonce = "{flag}"\n\n')
    return path


def once_sectors(sectors):
    """ONCE_R1 and the same places in the disc's second half (as the guest
    splits it: whole blocks of 100)."""
    half = sectors // 2 // 100 * 100
    return ONCE_R1 + [s + half for s in ONCE_R1]


# ---------------------------------------------------------- the initramfs --

def run(cmd, **kw):
    try:
        return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, **kw).stdout
    except FileNotFoundError:
        fail(f"{cmd[0]} is not installed (see packages-test.txt)")
    except subprocess.CalledProcessError as e:
        fail(f"{' '.join(cmd)} failed:\n{e.stdout}")


def find_kernel():
    """The newest /boot/vmlinuz-* whose modules are installed."""
    found = []
    for name in os.listdir("/boot"):
        if name.startswith("vmlinuz-"):
            ver = name[len("vmlinuz-"):]
            if os.path.exists(f"/lib/modules/{ver}/modules.dep"):
                found.append(ver)
    if not found:
        fail("no kernel with modules in /boot (install linux-image-amd64)")
    ver = sorted(found, key=lambda v: [int(x) if x.isdigit() else x for x in re.split(r"[.-]", v)])[-1]
    return ver, f"/boot/vmlinuz-{ver}"


def module_files(ver, modules=MODULES):
    """(name, path) of the modules and their dependencies, in load order."""
    base = f"/lib/modules/{ver}"
    deps, paths = {}, {}
    with open(f"{base}/modules.dep") as f:
        for line in f:
            mod, _, rest = line.partition(":")
            name = re.sub(r"\.ko(\.\w+)?$", "", os.path.basename(mod)).replace("-", "_")
            paths[name] = os.path.join(base, mod)
            deps[name] = [re.sub(r"\.ko(\.\w+)?$", "", os.path.basename(d)).replace("-", "_")
                          for d in rest.split()]
    builtin = set()
    if os.path.exists(f"{base}/modules.builtin"):
        with open(f"{base}/modules.builtin") as f:
            builtin = {re.sub(r"\.ko$", "", os.path.basename(l.strip())).replace("-", "_") for l in f}
    order = []
    def add(name):
        if name in order or name in builtin:
            return
        if name not in paths:
            fail(f"kernel {ver} has no module {name}")
        for d in deps[name]:
            add(d)
        order.append(name)
    for m in modules:
        add(m)
    return [(m, paths[m]) for m in order]


def module_bytes(path):
    if path.endswith(".xz"):
        return lzma.decompress(open(path, "rb").read())
    if path.endswith(".zst"):
        return subprocess.run(["zstd", "-dc", path], check=True, stdout=subprocess.PIPE).stdout
    if path.endswith(".gz"):
        return gzip.decompress(open(path, "rb").read())
    return open(path, "rb").read()


def shared_libraries(program):
    """The shared objects a dynamically linked program loads (none for a
    static one), as host paths."""
    out = subprocess.run(["ldd", program], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    libs = []
    for line in out.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            libs.append(m.group(1))
    return libs


class Cpio:
    """A newc archive written by hand: no host file ownership or device nodes
    leak in, and nothing needs root."""
    def __init__(self):
        self.out = bytearray()
        self.ino = 1
        self.seen = set()

    def _entry(self, name, mode, data=b""):
        hdr = "070701" + "".join(f"{v:08x}" for v in (
            self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0))
        self.ino += 1
        self.out += hdr.encode() + name.encode() + b"\0"
        self.out += b"\0" * (-len(self.out) % 4)
        self.out += data
        self.out += b"\0" * (-len(self.out) % 4)

    def dir(self, name):
        parts = name.strip("/").split("/")
        for i in range(len(parts)):
            d = "/".join(parts[:i + 1])
            if d and d not in self.seen:
                self.seen.add(d)
                self._entry(d, stat.S_IFDIR | 0o755)

    def file(self, name, data, mode=0o644):
        name = name.strip("/")
        self.dir(os.path.dirname(name))
        self.seen.add(name)
        self._entry(name, stat.S_IFREG | mode, data)

    def symlink(self, name, target):
        name = name.strip("/")
        self.dir(os.path.dirname(name))
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return gzip.compress(bytes(self.out), compresslevel=1)


def make_initramfs(work, ver, guest, iso, iso2=None, modules=MODULES, program=None):
    busybox = shutil.which("busybox") or fail("busybox is not installed (busybox-static)")
    if shared_libraries(busybox):
        fail(f"{busybox} is not statically linked (install busybox-static)")
    ddrescue = shutil.which("ddrescue") or fail("ddrescue is not installed (gddrescue)")
    c = Cpio()
    for d in ("dev", "proc", "sys", "tmp", "mnt", "bin", "lib/modules"):
        c.dir(d)
    c.file("bin/busybox", open(busybox, "rb").read(), 0o755)
    applets = subprocess.run([busybox, "--list"], stdout=subprocess.PIPE, text=True).stdout.split()
    for a in applets:
        if a != "busybox":  # a link of busybox to itself would loop
            c.symlink(f"bin/{a}", "busybox")
    names = []
    for name, path in module_files(ver, modules):
        c.file(f"lib/modules/{name}.ko", module_bytes(path))
        names.append(name)
    c.file("lib/modules/order", ("\n".join(names) + "\n").encode())
    # ddrescue, and the guest program when it is not static (sanitizer builds),
    # with the shared objects they load at the paths they are loaded from.
    libs = set()
    programs = [(ddrescue, "bin/ddrescue"), (guest, "bin/telvorn_vm_guest")]
    if program:
        programs.append((program, "bin/telvorn"))
    for prog, dest in programs:
        c.file(dest, open(prog, "rb").read(), 0o755)
        libs.update(shared_libraries(prog))
    for lib in sorted(libs):
        c.file(lib, open(os.path.realpath(lib), "rb").read(), 0o755)
    c.file("init", open(os.path.join(HERE, "init.sh"), "rb").read(), 0o755)
    c.file("disc.iso", open(iso, "rb").read())
    if iso2:
        c.file("disc2.iso", open(iso2, "rb").read())
    c.file("tree.txt", open(os.path.join(work, "tree.txt"), "rb").read())
    path = os.path.join(work, "initramfs.cpio.gz")
    with open(path, "wb") as f:
        f.write(c.finish())
    return path


# ------------------------------------------------------------ the machine --

class Monitor:
    """QEMU's human monitor on a unix socket: commands sent when the guest
    asks, and everything the monitor answers kept in monitor.log."""
    def __init__(self, path, log_path):
        self.path, self.sock = path, None
        self.log = open(log_path, "w")

    def send(self, command):
        if self.sock is None:
            for _ in range(100):
                try:
                    self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    self.sock.connect(self.path)
                    break
                except OSError:
                    self.sock = None
                    time.sleep(0.05)
            if self.sock is None:
                fail(f"cannot connect to the monitor at {self.path}")
            threading.Thread(target=self._read, daemon=True).start()
        print(f"run_vm: monitor <- {command}", flush=True)
        self.log.write(f"<- {command}\n")
        self.sock.sendall(command.encode() + b"\n")

    def _read(self):
        # The monitor echoes what it is sent one key at a time, with cursor
        # moves; only its own lines of text are kept.
        pending = ""
        while True:
            try:
                data = self.sock.recv(4096)
            except OSError:
                return
            if not data:
                return
            pending += data.decode(errors="replace")
            *done, pending = pending.split("\n")
            for line in done:
                if "\x1b" not in line:
                    self.log.write(line.rstrip("\r") + "\n")
            self.log.flush()


def boot(work, kind, kernel, initramfs, rules, iso, timeout, mode="drive", once=(), iso2=None, discs=()):
    d = DRIVES[kind]
    drive = f"file=blkdebug:{rules}:{iso},format=raw,media=cdrom,readonly=on"
    if kind == "scsi_debug":
        devices = []
    elif kind == "blk":
        devices = ["-drive", f"file=blkdebug:{rules}:{iso},format=raw,readonly=on,if=virtio"]
    elif kind == "ide":
        devices = ["-drive", drive + ",if=ide,index=0,id=cd0"]
    else:
        devices = ["-drive", drive + ",if=none,id=cd0",
                   "-device", "virtio-scsi-pci,id=vscsi",
                   "-device", f"scsi-cd,bus=vscsi.0,drive=cd0,vendor={d['vendor']},product={d['product']}"]
    if mode == "cli":
        devices[1] += f",throttling.iops-read={CLI_IOPS}"
    bad = ",".join(map(str, BAD_SECTORS))
    append = (f"console=ttyS0 loglevel=3 panic=-1 telvorn.kind={kind} telvorn.bad={bad} "
              f"telvorn.block={SCAN_BLOCK} telvorn.vendor={d['vendor']} "
              f"telvorn.product={d['product'].replace(' ', '_')} telvorn.mode={mode} "
              f"telvorn.once={','.join(map(str, once)) or 'none'} "
              f"telvorn.size_mb={-(-os.path.getsize(iso) // (1 << 20))}")
    monitor_path = os.path.join(work, "monitor.sock")
    if os.path.exists(monitor_path):
        os.unlink(monitor_path)
    cmd = ["qemu-system-x86_64", "-accel", "tcg", "-nodefaults", "-display", "none",
           "-serial", "stdio", "-no-reboot", "-m", "512", "-smp", "1",
           "-monitor", f"unix:{monitor_path},server=on,wait=off",
           "-kernel", kernel, "-initrd", initramfs, "-append", append] + devices
    monitor = Monitor(monitor_path, os.path.join(work, "monitor.log"))
    print("run_vm: " + " ".join(cmd), flush=True)
    log_path = os.path.join(work, "serial.log")
    start = time.monotonic()
    lines = []
    with open(log_path, "w") as log:
        try:
            p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, text=True, errors="replace")
        except FileNotFoundError:
            fail("qemu-system-x86_64 is not installed (qemu-system-x86)")
        # The guest prints as it goes; a watchdog kills a guest that hangs.
        timer = threading.Timer(timeout, p.kill)
        timer.start()
        try:
            for line in p.stdout:
                line = line.rstrip("\r\n")
                lines.append(line)
                log.write(line + "\n")
                print("guest| " + line, flush=True)
                # The guest waits, polling its drive, until the monitor acted.
                if line == "VM-EJECT-NOW":
                    monitor.send("eject -f cd0")
                elif line == "VM-CHANGE-NOW":
                    monitor.send(f"change cd0 {iso2} raw")
                elif line == "VM-INSERT-NOW":
                    monitor.send(f"change cd0 {iso} raw")
                elif line.startswith("VM-CHANGE-NOW "):  # station mode: disc N of discs
                    monitor.send(f"change cd0 {discs[int(line.split()[1]) - 1]} raw")
            p.wait()
        finally:
            hung = not timer.is_alive()
            timer.cancel()
    took = time.monotonic() - start
    if hung:
        fail(f"the guest did not finish within {timeout} s (serial log: {log_path})")
    print(f"run_vm: qemu exited with {p.returncode} after {took:.1f} s", flush=True)
    return lines, took


# ------------------------------------------------------------ the verdict --

def runs_of(sectors):
    """Consecutive sectors as (first, count) runs."""
    runs = []
    for s in sorted(sectors):
        if runs and runs[-1][0] + runs[-1][1] == s:
            runs[-1][1] += 1
        else:
            runs.append([s, 1])
    return [tuple(r) for r in runs]


def between(lines, begin, end):
    try:
        i = lines.index(begin)
        j = lines.index(end, i)
    except ValueError:
        return None
    return lines[i + 1:j]


def mapfile_areas(text, sectors):
    """ddrescue's mapfile as (first sector, count, status) areas, checked to
    cover the whole disc in sector units."""
    areas = []
    status_line = True
    for line in text:
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        f = line.split()
        if status_line:  # current_pos current_status [current_pass]
            status_line = False
            continue
        pos, size, st = int(f[0], 0), int(f[1], 0), f[2]
        if pos % SECTOR or size % SECTOR:
            fail(f"mapfile area {line!r} is not in whole sectors")
        areas.append((pos // SECTOR, size // SECTOR, st))
    covered = sum(a[1] for a in areas)
    if covered != sectors:
        fail(f"mapfile covers {covered} sectors, the disc has {sectors}")
    return areas


def guest_problems(lines):
    """What the guest itself reports as wrong, or did not reach."""
    problems = []
    if "VM-DONE" not in lines:
        problems.append("the guest did not reach its end (VM-DONE missing)")
    problems += [l for l in lines if l.startswith("VM-CHECK FAIL")]
    if "VM-GUEST PASS" not in lines:
        problems.append("the guest program did not report VM-GUEST PASS")
    return problems


def finish(problems, what):
    if problems:
        print()
        for p in problems:
            print(f"run_vm: FAIL: {p}")
        sys.exit(1)
    print(f"run_vm: PASS ({what})")


def verdict(kind, lines, sectors, took):
    problems = guest_problems(lines)

    injected = runs_of(BAD_SECTORS)
    # Busybox dd (buffered) must fail on the first injected sector and read a
    # sector far from all of them: blkdebug injects where we asked.
    text = "\n".join(lines)
    dd = {m.group(1): m.group(2) for m in re.finditer(r"^VM-DD (\d+) (\w+)$", text, re.M)}
    if dd.get(str(BAD_SECTORS[0])) != "fail" or dd.get("10") != "ok":
        problems.append(f"busybox dd did not see the injection as expected: {dd}")

    # Each scan's table: the documented block loop (blocks-rN) and the scan
    # command itself (run_scan-rN), error reactions 1 and 16.
    tables = {}
    for l in lines:
        m = re.match(r"^VM-TABLE (\S+) (\d+) (\d+) ([FS])$", l)
        if m:
            tables.setdefault(m.group(1), []).append((int(m.group(2)), int(m.group(3)), m.group(4)))
    for label in TABLES:
        got = [(f, q) for f, q, _ in tables.get(label, [])]
        if got != injected:
            problems.append(f"bad sector table of {label}: {got}, injected {injected}")
        if any(t != "F" for _, _, t in tables.get(label, [])):
            problems.append(f"{label}: runs not marked fatal, though no injected sector ever reads")

    mapfile = between(lines, "VM-BEGIN-MAPFILE", "VM-END-MAPFILE")
    ddrescue_bad = []
    if mapfile is None:
        problems.append("no ddrescue mapfile in the guest's output")
    else:
        areas = mapfile_areas(mapfile, sectors)
        unfinished = [a for a in areas if a[2] not in "+-"]
        if unfinished:
            problems.append(f"ddrescue left areas unfinished: {unfinished}")
        ddrescue_bad = [(f, n) for f, n, st in areas if st == "-"]
        if ddrescue_bad != injected:
            problems.append(f"ddrescue's bad areas {ddrescue_bad} differ from the injected {injected}")

    timings = dict(re.findall(r"^VM-TIME (\S+) (\S+)$", text, re.M))
    print()
    print(f"=== {kind}: disc of {sectors} sectors, {len(BAD_SECTORS)} injected: {BAD_SECTORS} ===")
    for l in lines:
        if l.startswith(("VM-DRIVE ", "VM-DD ", "VM-INFO ", "VM-DDRESCUE ")):
            print(l[3:])
    columns = [("injected", injected)] + [(label, [(f, q) for f, q, _ in tables.get(label, [])])
                                          for label in TABLES] + [("ddrescue", ddrescue_bad)]
    print(" | ".join(f"{name:>12}" for name, _ in columns))
    for i in range(max(len(c) for _, c in columns)):
        print(" | ".join(f"{(f'{c[i][0]}+{c[i][1]}' if i < len(c) else ''):>12}" for _, c in columns))
    print("(first sector+count of each run)")
    for k, v in timings.items():
        print(f"time {k}: {v} s")
    print(f"time whole run (boot to power-off): {took:.1f} s")
    finish(problems, kind)


def verdict_media(kind, lines, took):
    problems = guest_problems(lines)
    print()
    print(f"=== {kind}, media: sectors failing once, clean reads, eject and change ===")
    for l in lines:
        if l.startswith(("VM-INFO ", "VM-SENSE ", "VM-ONCE ", "VM-UNPLACED ", "VM-SPEED ", "VM-EJECT ", "VM-NODISC ", "VM-CHANGE ",
                         "VM-TIME ")):
            print(l[3:])
    print(f"time whole run (boot to power-off): {took:.1f} s")
    finish(problems, f"{kind}, media")


def verdict_station(kind, lines, took):
    """Three discs, each seen, read and ejected in turn: their labels in order."""
    problems = guest_problems(lines)
    seen = [l.split()[2] for l in lines if l.startswith("VM-STATION ")]
    if seen != ["TLVRN_S1", "TLVRN_S2", "TLVRN_S3"]:
        problems.append(f"discs seen {seen}, not TLVRN_S1, TLVRN_S2, TLVRN_S3 in turn")
    print()
    print(f"=== {kind}, station: three discs waited for, read and ejected ===")
    for l in lines:
        if l.startswith("VM-STATION "):
            print(l[3:])
    print(f"time whole run (boot to power-off): {took:.1f} s")
    finish(problems, f"{kind}, station")


def verdict_watch(kind, lines, took):
    """`telvorn watch /dev/sr0` over three discs the monitor put in: three
    lines in turn, each disc good, a report and a mapfile each, the three in
    the catalog, exit status 3 after Ctrl-C."""
    problems = guest_problems(lines)
    print()
    print(f"=== {kind}, watch: the station over three disc changes ===")
    for l in lines:
        if l.startswith("VM-WATCH"):
            print(l[3:])
    out = [l[len("VM-WATCH-OUT "):] for l in lines if l.startswith("VM-WATCH-OUT ")]
    labels = [l.split()[1] if len(l.split()) > 1 else "" for l in out]
    if labels != ["TLVRN_S1", "TLVRN_S2", "TLVRN_S3"]:
        problems.append(f"station lines {out}, not TLVRN_S1, TLVRN_S2, TLVRN_S3 in turn")
    if any("  good  0 bad runs" not in l for l in out):
        problems.append(f"a disc not scanned good: {out}")
    if "VM-WATCH exit 3" not in lines:
        problems.append("not exit status 3 after Ctrl-C")
    if "VM-WATCH-REPORTS 3 json 3 map" not in lines:
        problems.append("not a report and a mapfile of each disc")
    catalog = [l for l in lines if l.startswith("VM-WATCH-CATALOG ")]
    if not catalog or sorted(catalog[0].split()[1:]) != ['"label":"TLVRN_S1"', '"label":"TLVRN_S2"', '"label":"TLVRN_S3"']:
        problems.append(f"the catalog holds {catalog}, not the three discs")
    print(f"time whole run (boot to power-off): {took:.1f} s")
    finish(problems, f"{kind}, watch")


def verdict_scsi_debug(lines, took):
    """The guest's checks, and on this side each scan's table against the
    injected sectors: fatal runs with reaction 1, non-fatal with 16. A
    sector whose failure the drive named where what arrived disagrees (the
    sectors before it not delivered) is not blamed: it lies in an unplaced
    run instead."""
    problems = guest_problems(lines)
    print()
    print(f"=== scsi_debug as a CD-ROM: sectors failing once {SDEBUG_ONCE} ===")
    tables, unplaced = {}, {}
    for l in lines:
        if l.startswith(("VM-INFO ", "VM-SENSE ", "VM-ONCE ", "VM-UNPLACED ", "VM-TIME ")):
            print(l[3:])
        m = re.match(r"^VM-ONCE (scsi_debug-r\d+) injected \S+, \d+ failed blocks, table:(.*); failing reads(.*)$", l)
        if m:
            tables[m.group(1)] = (m.group(2).split(), m.group(3).split())
        m = re.match(r"^VM-UNPLACED (scsi_debug-r\d+):(.*)$", l)
        if m:
            unplaced[m.group(1)] = [tuple(int(x) for x in r.split("+")) for r in m.group(2).split() if r != "none"]
    for reaction, kind in ((1, "F"), (16, "S")):
        label = f"scsi_debug-r{reaction}"
        runs = unplaced.get(label, [])
        want = [f"{s}+1{kind}" for s in SDEBUG_ONCE if not any(f <= s < f + q for f, q in runs)]
        got, reads = tables.get(label, (None, None))
        if got != want:
            problems.append(f"{label}: table {got}, injected {want}")
        if reads != [f"{s}:1" for s in SDEBUG_ONCE]:
            problems.append(f"{label}: failing reads per sector {reads}, one each expected")
    print(f"time whole run (boot to power-off): {took:.1f} s")
    finish(problems, "scsi_debug")


def map_areas(lines, name):
    """One mapfile the guest printed (VM-CLI-MAP NAME lines) as (first
    sector, count, status) areas, the status line left out."""
    areas = []
    for l in lines:
        m = re.match(rf"^VM-CLI-MAP {name} (0x[0-9A-Fa-f]+)\s+(0x[0-9A-Fa-f]+)\s+(\S)$", l)
        if m:
            areas.append((int(m.group(1), 16) // SECTOR, int(m.group(2), 16) // SECTOR, m.group(3)))
    return areas


def verdict_cli(kind, lines, sectors, took):
    """The command-line scans: stopped by SIGINT in the middle of a block
    that never reads (reaction 16), and ended by a disc taken out and by a
    disc changed. Each keeps what it read, leaves the rest untried ('?',
    never '-'), and no scan but the last, whole one is kept in a history."""
    problems = guest_problems(lines)
    print()
    print(f"=== {kind}, cli: the command line's scan, SIGINT, eject and change ===")
    for l in lines:
        if l.startswith(("VM-CLI", "VM-TIME ")):
            print(l[3:])
    exits = {n: (int(rc), float(t))
             for n, rc, t in re.findall(r"^VM-CLI (\S+) exit (\d+) after (\S+) s$", "\n".join(lines), re.M)}
    for name, status in (("int", 3), ("eject", 2), ("swap", 2), ("whole", 0)):
        rc, t = exits.get(name, (None, None))
        if rc != status:
            problems.append(f"{name}: exit status {rc}, {status} expected")
    if exits.get("int", (0, 99))[1] > 2.0:
        problems.append(f"int: {exits['int'][1]} s from SIGINT to exit, more than 2 s")
    for name in ("int", "eject", "swap"):
        areas = map_areas(lines, name)
        if sum(n for _, n, _ in areas) != sectors:
            problems.append(f"{name}: the mapfile covers {sum(n for _, n, _ in areas)} sectors, not the disc's {sectors}")
            continue
        good = [a for a in areas if a[2] == "+"]
        if not good or good[0][0] != 0 or len(good) != 1:
            problems.append(f"{name}: what was read is not one area from sector 0: {areas}")
            continue
        reached = good[0][1]
        bad = [a for a in areas if a[2] == "-"]
        if name == "int":
            # Stopped inside the block that never reads: read up to it, some
            # of it given up after 16 reads, the rest untried.
            if reached != CLI_BAD[0] or any(f < CLI_BAD[0] or f + n > CLI_BAD[-1] + 1 for f, n, _ in bad):
                problems.append(f"int: not stopped inside the failing block {CLI_BAD[0]}..{CLI_BAD[-1]}: {areas}")
        elif bad or reached >= sectors:
            problems.append(f"{name}: the scan did not end where the disc went, or blamed sectors: {areas}")
        if areas[-1][2] != "?":
            problems.append(f"{name}: the disc's end is not left untried: {areas}")
        # The report claims no sector past the first one left untried.
        untried = next(f for f, _, st in areas if st == "?")
        m = re.search(rf"^VM-CLI-OUT {name} Scanned +sectors 0 to (\d+) ", "\n".join(lines), re.M)
        if not m or int(m.group(1)) + 1 != untried:
            problems.append(f"{name}: the report's scanned sectors end at {m and m.group(1)}, the first untried is {untried}")
    kept = dict(re.findall(r"^VM-CLI-HISTORY (\S+) (\d+) records?$", "\n".join(lines), re.M))
    if kept != {"before-whole": "0", "after-whole": "1"}:
        problems.append(f"history: no record of the cut scans and one of the whole scan expected, found {kept}")
    print(f"time whole run (boot to power-off): {took:.1f} s")
    finish(problems, f"{kind}, cli")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kind", choices=sorted(DRIVES), required=True)
    ap.add_argument("--mode", choices=["drive", "media", "cli", "station", "watch"], default="drive")  # kind blk: drive only
    ap.add_argument("--program", help="the telvorn program (mode cli)")
    ap.add_argument("--guest", required=True, help="the guest test program")
    ap.add_argument("--work", required=True, help="a directory of this run's files")
    ap.add_argument("--timeout", type=float, default=200, help="seconds before a hung guest is killed")
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    if not os.path.exists(a.guest):
        fail(f"no guest program at {a.guest}")
    ver, kernel = find_kernel()
    if not os.access(kernel, os.R_OK):
        fail(f"{kernel} is not readable by this user")
    if a.kind == "scsi_debug":
        iso, sectors = make_disc(a.work, extra=MEDIA_EXTRA)
        if max(SDEBUG_ONCE) >= sectors // 100 * 100:
            fail(f"disc of {sectors} sectors is too small for {SDEBUG_ONCE}")
        initramfs = make_initramfs(a.work, ver, a.guest, iso, modules=SDEBUG_MODULES)
        lines, took = boot(a.work, a.kind, kernel, initramfs, None, iso, a.timeout, "scsi_debug", SDEBUG_ONCE)
        verdict_scsi_debug(lines, took)
        return
    if a.mode == "cli":
        iso, sectors = make_disc(a.work, extra=MEDIA_EXTRA)
        iso2, _ = make_disc(a.work, "disc2.iso", "TLVRN_NEW")
        initramfs = make_initramfs(a.work, ver, a.guest, iso, iso2, program=a.program)
        rules = blkdebug_rules(a.work, DRIVES[a.kind]["errno"], CLI_BAD)
        lines, took = boot(a.work, a.kind, kernel, initramfs, rules, iso, a.timeout, "cli", iso2=iso2)
        verdict_cli(a.kind, lines, sectors, took)
        return
    if a.mode == "watch":
        discs = [make_disc(a.work, f"station{n}.iso", f"TLVRN_S{n}")[0] for n in (1, 2, 3)]
        initramfs = make_initramfs(a.work, ver, a.guest, discs[0], program=a.program)
        rules = blkdebug_rules(a.work, DRIVES[a.kind]["errno"], ())
        lines, took = boot(a.work, a.kind, kernel, initramfs, rules, discs[0], a.timeout, "watch", discs=discs)
        verdict_watch(a.kind, lines, took)
        return
    if a.mode == "station":
        discs = [make_disc(a.work, f"station{n}.iso", f"TLVRN_S{n}")[0] for n in (1, 2, 3)]
        initramfs = make_initramfs(a.work, ver, a.guest, discs[0])
        rules = blkdebug_rules(a.work, DRIVES[a.kind]["errno"], ())
        lines, took = boot(a.work, a.kind, kernel, initramfs, rules, discs[0], a.timeout, "station", discs=discs)
        verdict_station(a.kind, lines, took)
        return
    if a.mode == "media":
        # The second disc last: tree.txt is then the tree the changed disc must list.
        iso, sectors = make_disc(a.work, extra=MEDIA_EXTRA)
        iso2, _ = make_disc(a.work, "disc2.iso", "TLVRN_NEW")
        once = once_sectors(sectors)
        initramfs = make_initramfs(a.work, ver, a.guest, iso, iso2)
        rules = blkdebug_rules(a.work, DRIVES[a.kind]["errno"], once, once=True)
        lines, took = boot(a.work, a.kind, kernel, initramfs, rules, iso, a.timeout, "media", once, iso2)
        verdict_media(a.kind, lines, took)
        return
    iso, sectors = make_disc(a.work)
    initramfs = make_initramfs(a.work, ver, a.guest, iso, modules=BLK_MODULES if a.kind == "blk" else MODULES)
    rules = blkdebug_rules(a.work, DRIVES[a.kind]["errno"])
    lines, took = boot(a.work, a.kind, kernel, initramfs, rules, iso, a.timeout)
    verdict(a.kind, lines, sectors, took)


if __name__ == "__main__":
    main()
