"""User scenarios of the built program in tmux at 80x25.

    tmux_scenarios.py TELVORN TMP DEMO_DRIVE SCENARIO

drives        two disc images: the home screen lists D and E with D active;
              Setup > Number CD-drive > Second makes E active on the next
              home screen and the disc information then shows the second disc
nodrive       no drive at all: the no-driver window, every menu item inert,
              Esc leaves
demo_info     the demo drive: General information on CD
demo_summary  the demo drive: Summary size of files on CD
demo_contents the demo drive: Create file of contents CD, and contents.lst
demo_speed    the demo drive: Speed of CD-drive
menu_scan     a small simulated disc with a bad run inside one file, on the
              virtual clock: Scanning CD-drive (and its file search), Table of
              error sectors, Table of files containing error sectors
menu_tests    a clean simulated drive of the demo disc, on the virtual clock:
              Efficiency of cache-memory, Total testing for data base, Table of
              characteristics CD-drives
demo_scan     the demo drive on the virtual clock: Scanning CD-drive at 80x25 with
              no pixel protocol (tmux): the end screen's panel labels and values
              read as text
demo_scan_axes the same at 120x50: the diagram's axis labels read as text
virtual_idle  the idle menu on the virtual clock: under 5 % of a core, and the
              status line's clock at the wall clock's time
first_click   one click on the bar opens its pull-down, over the first run's
              about box and on the home screen; no cursor shows
deep_path     a disc whose tree passes the path limit: Summary size ends in
              the error window, and the limit's reason stays readable under it
walk_reasons  discs a walk cannot read whole (an unusable volume, an
              unreadable directory sector answered Fail, a directory length
              past the volume, a damaged record): Summary size names the
              directory and the reason in its window; a root of 100,000
              files is counted whole

Expected values come from the disc images themselves (the volume descriptor
bytes, pycdlib's reading of the directory tree) and the drive profile."""
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_tmux import SKIP, Session, cell, field, machine_has_optical_drives, show  # noqa: E402

TELVORN, TMP, DEMO_DRIVE, SCENARIO = sys.argv[1:5]
DEMO_ISO = os.path.join(os.path.dirname(DEMO_DRIVE), "demo.iso")
SECTOR = 2048


def about_box(rows):
    return cell(rows, 22, 8) == "\u2552" and cell(rows, 27, 10, 7) == "telvorn"


def home_screen(rows):
    return cell(rows, 10, 6) == "\u2554" and cell(rows, 12, 9, 15) == "List CDD-ROMs :"


def check_home_screen(s, rows, letters, active):
    s.expect(cell(rows, 70, 12) == "\u255d", "system information frame to 70,12")
    s.expect(cell(rows, 12, 7, 15) == "Processor     :", "processor label at 12,7")
    s.expect(cell(rows, 12, 8, 16) == "Version MSCDEX: ", "version label at 12,8")
    s.expect(cell(rows, 46, 9, 18) == "Active disk drive:", "active drive label at 46,9")
    listed = cell(rows, 27, 9, 19)
    want = ", ".join(letters)
    s.expect(cell(rows, 30, 9, len(want)) == want and listed.strip() == want,
             "drive list %r from column 30 of row 9: %r" % (want, listed))
    for i, letter in enumerate(letters):
        s.expect(cell(rows, 30 + 3 * i, 9) == letter, "letter %s at column %d" % (letter, 30 + 3 * i))
    s.expect(cell(rows, 66, 9) == active and cell(rows, 65, 9) == " " and cell(rows, 67, 9) == " ",
             "active drive %s at column 66: %r" % (active, cell(rows, 62, 9, 8)))


def first_run(s, *drives):
    """The first start shows the about box and writes telvorn.cfg on leaving;
    from the second start on the home screen is what the user meets."""
    s.start_program(*drives)
    s.wait_for(about_box, "the about box")
    s.keys("Escape")
    s.wait_exit()
    s.expect(os.path.exists(s.cfg) and os.path.getsize(s.cfg) == 2049, "telvorn.cfg written to the settings folder")
    s.expect(not os.path.exists(os.path.join(s.bin, "telvorn.cfg")), "no telvorn.cfg beside the program")


def leave(s):
    s.keys("Escape")
    s.wait_exit()


def make_image(path, label):
    tree = path + ".tree"
    os.makedirs(tree)
    with open(os.path.join(tree, "%s.TXT" % label), "w") as f:
        f.write("disc %s\r\n" % label)
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-V", label, "-o", path, tree], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def pulldown_has(rows, text):
    return any(text in line for line in rows[2:])


def scenario_drives(s):
    images = os.path.join(s.work, "images")
    os.makedirs(images)
    a, b = os.path.join(images, "a.iso"), os.path.join(images, "b.iso")
    make_image(a, "DISC_A")
    make_image(b, "DISC_B")
    s.start_shell()
    first_run(s, a, b)

    s.start_program(a, b)
    rows = s.wait_for(home_screen, "the home screen")
    print("home screen, two drives, first selected:\n" + show(rows))
    check_home_screen(s, rows, ["D", "E"], "D")

    s.keys("Right", "Right", "Right", "Enter")
    s.wait_for(lambda r: pulldown_has(r, " Number CD-drive "), "the Setup menu")
    s.keys("Enter")
    rows = s.wait_for(lambda r: pulldown_has(r, " Second "), "the drive number menu")
    marks = {name: next((l[l.index(name):].split("[")[1][:1] for l in rows[2:] if name in l), None)
             for name in (" First ", " Second ")}
    s.expect(marks == {" First ": "+", " Second ": "-"}, "First marked, Second not, at start: %r" % marks)
    s.keys("Down", "Enter")
    rows = s.wait_for(lambda r: any(" Second " in l and "[+]" in l for l in r), "Second marked")
    s.expect(any(" First " in l and "[-]" in l for l in rows), "First no longer marked")
    s.keys("Escape", "Escape")
    s.wait_for(lambda r: not pulldown_has(r, " Number CD-drive "), "the Setup menu to close")
    rows = s.screen()
    s.expect(cell(rows, 66, 9) == "D", "the home screen is not redrawn by the Setup menu alone")

    # Scanning > Table of error sectors is followed by the home screen.
    s.keys("Left", "Enter")
    s.wait_for(lambda r: pulldown_has(r, " Table of error sectors "), "the Scanning menu")
    s.keys("Down", "Enter")
    rows = s.wait_for(lambda r: home_screen(r) and cell(r, 66, 9) != "D" and not pulldown_has(r, "error sectors"),
                      "the home screen after the table of error sectors")
    print("home screen after Setup > Number CD-drive > Second:\n" + show(rows))
    check_home_screen(s, rows, ["D", "E"], "E")

    # The commands now read the second disc.
    s.keys("Left", "Left", "Enter", "Enter")
    rows = s.wait_for(lambda r: cell(r, 28, 6, 26) == "Information about CD-drive" and field(r, 36, 16) != "",
                      "the disc information")
    s.expect(field(rows, 36, 9) == "DISC_B", "label of the second disc: %r" % field(rows, 36, 9))
    leave(s)


def scenario_nodrive(s):
    s.start_shell()
    first_run(s)
    s.start_program()
    rows = s.wait_for(lambda r: cell(r, 6, 8) == "\u2552", "the no-driver window")
    print("home screen, no drive:\n" + show(rows))
    s.expect(cell(rows, 74, 8) == "\u2555" and cell(rows, 6, 12) == "\u2558" and cell(rows, 74, 12) == "\u255b",
             "no-driver frame 6,8 to 74,12")
    text = "File MSCDEX.EXE is't found, Access to CDD is impossible."
    s.expect(cell(rows, 8, 10, len(text)) == text, "no-driver text at 8,10: %r" % cell(rows, 8, 10, 60))
    s.expect(not any("Processor" in l for l in rows), "no system information window")
    s.expect(cell(rows, 5, 10) == "\u2591" and cell(rows, 0, 2) == "\u2591", "desktop around the window")
    before = rows[2:]
    # Enter on each bar item, Down and Enter inside, hot keys: nothing opens.
    s.keys("Enter", "Down", "Enter", "s", "g",
           "Right", "Enter", "Down", "Enter", "t",
           "Right", "Enter", "c",
           "Right", "Enter", "u", "n", "Left", pause=0.3)
    rows = s.screen()
    changed = [i + 2 for i, (x, y) in enumerate(zip(before, rows[2:])) if x != y]
    s.expect(not changed, "the screen below the bar changed on rows %s:\n%s" % (changed, show(rows)))
    # One Esc ends the program: no pull-down was left open to close first.
    s.keys("Escape")
    s.wait_exit(limit=8.0)


def click(s, col, row):
    """A press and its release in one write, as a quick click arrives (SGR
    mouse reports, 1-based)."""
    s.tmux("send-keys", "-t", "e2e", "-l", "\x1b[<0;%d;%dM\x1b[<0;%d;%dm" % (col + 1, row + 1, col + 1, row + 1))


def scanning_pulldown(rows):
    return cell(rows, 23, 3, 17) == "Scanning CD-drive"


def cursor_shown(s):
    return s.tmux("display-message", "-p", "-t", "e2e", "#{cursor_flag}").strip() == "1"


def scenario_first_click(s):
    """The first click after start opens the pull-down under it, over the
    about box of the first run and on the home screen; no cursor shows."""
    s.start_shell()
    for what, ready in (("the about box", about_box), ("the home screen", home_screen)):
        s.start_program(DEMO_DRIVE)
        s.wait_for(ready, what)
        time.sleep(0.3)
        s.expect(not cursor_shown(s), "no cursor on " + what)
        click(s, 23, 1)  # " S~canning " spans columns 21..30 of the bar
        rows = s.wait_for(scanning_pulldown, "the Scanning pull-down after one click on " + what, limit=5.0)
        s.expect(not cursor_shown(s), "no cursor over the pull-down on " + what)
        s.keys("Escape", "Escape")
        s.wait_exit()


def program_pid(s):
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % pid) == s.program:
                    return int(pid)
            except OSError:
                pass
    return None


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def scenario_virtual_idle(s):
    """On the virtual clock the idle menu sleeps as on the real one, and the
    status line's clock keeps the wall clock's time."""
    s.start_shell()
    first_run(s, DEMO_DRIVE)
    s.start_program("--clock=virtual", DEMO_DRIVE)
    s.wait_for(home_screen, "the home screen")
    pid = program_pid(s)
    if not s.expect(pid is not None, "the program's process"):
        return
    time.sleep(0.5)
    used, seconds = cpu_seconds(pid), 3.0
    time.sleep(seconds)
    share = (cpu_seconds(pid) - used) / seconds
    print("idle CPU on the virtual clock: %.1f %% of a core" % (share * 100))
    s.expect(share < 0.05, "idle on the virtual clock uses %.0f %% of a core" % (share * 100))
    clock = s.screen()[0].rstrip()[-5:]
    now = time.localtime()
    shown = [time.localtime(time.time() + d) for d in (-60, 0)]
    s.expect(clock.replace(" ", ":") in ["%02d:%02d" % (t.tm_hour, t.tm_min) for t in shown],
             "status-line clock %r at %02d:%02d" % (clock, now.tm_hour, now.tm_min))
    leave(s)


def demo_descriptor():
    with open(DEMO_ISO, "rb") as f:
        f.seek(16 * SECTOR)
        d = f.read(SECTOR)
    if d[1:6] != b"CD001":
        raise SystemExit("demo.iso: no volume descriptor at sector 16")
    return {
        "label": d[40:71].decode("ascii").rstrip(),
        "sectors": struct.unpack_from("<I", d, 80)[0],
        "block": struct.unpack_from("<H", d, 128)[0],
        "date": "%s-%s-%s" % (d[819:821].decode(), d[817:819].decode(), d[813:817].decode()),
    }


def demo_tree():
    """(dos name, first sector, length) of every file in directory-record
    order, and the number of directories below the root."""
    import pycdlib
    iso = pycdlib.PyCdlib()
    iso.open(DEMO_ISO)
    files, dirs = [], [0]

    def walk(path, dos):
        for child in iso.list_children(iso_path=path):
            name = child.file_identifier().decode("ascii")
            if child.is_dot() or child.is_dotdot() or name.startswith("."):
                continue
            if child.is_dir():
                walk(path.rstrip("/") + "/" + name, dos + name + "\\")
                dirs[0] += 1
            else:
                files.append((dos + name.split(";")[0], child.extent_location(), child.get_data_length()))

    walk("/", "D:\\")
    iso.close()
    return files, dirs[0]


def scenario_demo_info(s):
    want = demo_descriptor()
    s.start_shell()
    s.start_program(DEMO_DRIVE)
    s.wait_for(about_box, "the about box")
    s.keys("Enter", "Enter")
    rows = s.wait_for(lambda r: cell(r, 28, 6, 26) == "Information about CD-drive" and field(r, 36, 16) != "",
                      "the disc information")
    print("General information on CD:\n" + show(rows, 5, 21))
    s.expect(cell(rows, 10, 6) == "\u2552" and cell(rows, 70, 20) == "\u255b", "window 10,6 to 70,20")
    table = [
        (8, "Format of disk        : ", "ISO-9660"),
        (9, "Label of volume       : ", want["label"]),
        (10, "Date of creation      : ", want["date"]),
        (11, "Copyrights            : ", "COPYRIGH.TXT;1"),
        (12, "Abstract name         : ", "ABSTRACT.TXT;1"),
        (13, "Bibliographic name    : ", "BIBLIO.TXT;1"),
        (14, "Size of sector, bytes : ", str(want["block"])),
        (15, "Quantity of sectors   : ", str(want["sectors"])),
        (16, "Size of disk, Kb      : ", str(want["sectors"] * want["block"] // 1024)),
    ]
    for row, label, value in table:
        s.expect(cell(rows, 12, row, 24) == label, "label at 12,%d: %r" % (row, cell(rows, 12, row, 24)))
        s.expect(field(rows, 36, row) == value, "row %d: %r, want %r" % (row, field(rows, 36, row), value))
    s.expect(want["label"] == "TELVORN_DEMO" and want["sectors"] == 333000, "the demo disc is the one built")
    leave(s)


def scenario_demo_summary(s):
    files, dirs = demo_tree()
    s.start_shell()
    s.start_program(DEMO_DRIVE)
    s.wait_for(about_box, "the about box")
    s.keys("Enter", "Down", "Enter")
    table = [
        (8, "Current directory      : ", "D:\\"),
        (9, "Whole of directories   : ", str(dirs)),
        (10, "Whole of files         : ", str(len(files))),
        (11, "Summary size, byte     : ", str(sum(f[2] for f in files))),
    ]
    # The window is updated while the walk runs: wait for its final state,
    # back at the root, not just for the last file counted.
    rows = s.wait_for(lambda r: all(field(r, 37, row) == value for row, _, value in table),
                      "the summary with %d files" % len(files), limit=60.0)
    print("Summary size of files on CD:\n" + show(rows, 5, 14))
    for row, label, value in table:
        s.expect(cell(rows, 12, row, 25) == label, "label at 12,%d: %r" % (row, cell(rows, 12, row, 25)))
        s.expect(field(rows, 37, row) == value, "row %d: %r, want %r" % (row, field(rows, 37, row), value))
    s.expect(cell(rows, 10, 6) == "\u2552" and cell(rows, 70, 13) == "\u255b", "window 10,6 to 70,13")
    leave(s)


def scenario_demo_contents(s):
    files, _ = demo_tree()
    s.start_shell()
    s.start_program(DEMO_DRIVE)
    s.wait_for(about_box, "the about box")
    s.keys("Enter", "Down", "Down", "Enter")
    saved = "Information is saved in file:contents.lst"
    rows = s.wait_for(lambda r: cell(r, 12, 8, len(saved)) == saved, "the saved message", limit=90.0)
    print("Create file of contents CD:\n" + show(rows, 5, 12))
    s.expect(cell(rows, 10, 6) == "\u2552" and cell(rows, 70, 11) == "\u255b", "window 10,6 to 70,11")
    s.expect(field(rows, 12, 9) == "" and field(rows, 12, 10) == "", "rows 9 and 10 cleared")
    leave(s)

    path = os.path.join(s.run, "contents.lst")
    s.expect(not os.path.exists(os.path.join(s.bin, "contents.lst")), "no contents.lst beside the program")
    if not s.expect(os.path.exists(path), "contents.lst in the working directory"):
        return
    data = open(path, "rb").read()
    header = b"Full name of file".ljust(50) + b"Sector".ljust(13) + b"Length".ljust(15) + b"\r\n"
    s.expect(data[:80] == header, "header line: %r" % data[:80])
    s.expect(data.endswith(b"\r\n"), "the file ends with CR LF")
    lines = data[80:].split(b"\r\n")[:-1]
    s.expect(len(lines) == len(files), "%d file lines, want %d" % (len(lines), len(files)))
    for line, (name, sector, length) in zip(lines, files):
        if len(name) < 50:
            want = name.ljust(50) + str(sector).ljust(13) + str(length).ljust(15)
            s.expect(line == want.encode(), "line %r, want %r" % (line, want))
        else:
            parts = line.split()
            s.expect(parts == [name.encode(), str(sector).encode(), str(length).encode()],
                     "long-name line %r, want %s %d %d" % (line, name, sector, length))


def scenario_demo_speed(s):
    profile = dict(l.split("=", 1) for l in open(DEMO_DRIVE).read().splitlines() if "=" in l and not l.startswith("#"))
    profile = {k.strip(): v.strip() for k, v in profile.items()}
    speed, full_stroke = int(profile["speed"]), float(profile["full_stroke_ms"])
    settle = float(profile["settle_ms"])
    s.start_shell()
    s.start_program(DEMO_DRIVE)
    s.wait_for(about_box, "the about box")
    s.keys("Right", "Enter", "Enter")
    rows = s.wait_for(lambda r: field(r, 44, 11).lstrip("-").isdigit(), "the average seek time", limit=90.0)
    print("Speed of CD-drive:\n" + show(rows, 5, 13))
    s.expect(cell(rows, 10, 6) == "\u2552" and cell(rows, 70, 12) == "\u255b", "window 10,6 to 70,12")
    labels = ["Transfer Rate, Kb/Sec         : ", "Full Access Time to CD, ms    : ",
              "Access Time to middle CD, ms  : ", "Access Time to third CD, ms   : ",
              "Average seek time, ms         : "]
    values = []
    for row, label in zip(range(7, 12), labels):
        s.expect(cell(rows, 12, row, 32) == label, "label at 12,%d: %r" % (row, cell(rows, 12, row, 32)))
        text = field(rows, 44, row)
        if s.expect(text.isdigit(), "row %d holds a number: %r" % (row, text)):
            values.append(int(text))
    if len(values) != 5:
        return
    rate, full, middle, third, seek = values
    # A 52x CAV drive reaches 52 x 150 KB/s only at the outer edge; the test
    # reads near the inner edge, where it runs at well under half of that.
    s.expect(speed * 150 * 0.2 <= rate <= speed * 150, "transfer rate %d KB/s for %dx CAV" % (rate, speed))
    # Seeks take the settle time plus a share of the full stroke; the real
    # clock may add a little.
    slack = 150
    s.expect(full_stroke * 0.6 <= full <= full_stroke + slack, "full access %d ms, full stroke %g" % (full, full_stroke))
    for name, t in (("middle", middle), ("third", third), ("average seek", seek)):
        s.expect(settle * 0.5 <= t <= full_stroke + slack, "%s access %d ms" % (name, t))
    s.expect(third < full, "a third of the disc (%d ms) is reached sooner than all of it (%d ms)" % (third, full))
    leave(s)


def menu_bar(rows):
    return cell(rows, 0, 1, 37) == " Statistics  Testing  Scanning  Setup"


def quick_drive(s, name, image, sectors, unreadable=None):
    """A simulated drive fast enough for the long commands: with --clock=virtual
    its modelled time costs no real time."""
    lines = ["name = %s" % name, "image = %s" % image] + (["sectors = %d" % sectors] if sectors else []) + [
             "speed = 100", "mode = CLV",
             "full_stroke_ms = 30", "settle_ms = 8", "overhead_ms = 0.2", "interface_kbps = 65536",
             "cache_kb = 256", "error_ms = 20", "clock = real"]
    if unreadable:
        lines.append("unreadable = %d-%d" % unreadable)
    path = os.path.join(s.work, name.lower() + ".drive")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def files_table(rows, name):
    return cell(rows, 14, 4, 53) == "Table of files, containing error sectors. Press 'ESC'" and \
        field(rows, 12, 5) == name


def scenario_menu_scan(s):
    images = os.path.join(s.work, "images")
    tree = os.path.join(images, "tree")
    os.makedirs(os.path.join(tree, "DOCS"))
    with open(os.path.join(tree, "DOCS", "BIG.DAT"), "wb") as f:
        f.write(bytes(range(256)) * 800)  # 100 sectors
    with open(os.path.join(tree, "README.TXT"), "w") as f:
        f.write("small\r\n")
    image = os.path.join(images, "scan.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-V", "SCANDISC", "-o", image, tree], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    import pycdlib
    iso = pycdlib.PyCdlib()
    iso.open(image)
    big = iso.get_record(iso_path="/DOCS/BIG.DAT;1").extent_location()
    iso.close()
    bad = (big + 20, big + 22)
    drive = quick_drive(s, "SCANSIM", image, 0, bad)
    s.start_shell()
    first_run(s, drive)
    s.start_program("--clock=virtual", drive)
    s.wait_for(home_screen, "the home screen")

    # Scanning CD-drive: the scan finds the run and its file search (on by
    # default) shows the one file that holds it.
    s.keys("M-c", "n")
    # First the verdict under the end message; its key starts the search.
    verdict = "Verdict: damaged (1 fatal, 0 non-fatal runs,"
    rows = s.wait_for(lambda r: any(verdict in l for l in r) and any("Press any key" in l for l in r),
                      "the verdict at the end of the scan", limit=60.0)
    s.keys("Space")
    rows = s.wait_for(lambda r: files_table(r, "D:\\DOCS\\BIG.DAT"), "the files found by the scan", limit=60.0)
    print("after Scanning CD-drive:\n" + show(rows, 3, 8))
    s.expect(field(rows, 12, 6) == "", "only one file holds the bad run: %r" % field(rows, 12, 6))
    s.keys("Escape")
    s.wait_for(lambda r: home_screen(r) and menu_bar(r), "the home screen after the scan's file table")

    # Table of error sectors: the run the scan found, then the home screen.
    s.keys("M-c", "b")
    rows = s.wait_for(lambda r: cell(r, 30, 2, 20) == "Table of bad sectors", "the table of error sectors")
    print("Table of error sectors:\n" + show(rows, 2, 7))
    line = cell(rows, 21, 5, 38).replace("\u2502", " ").split()
    s.expect(line == [str(bad[0]), "3", "F"], "the run %d-%d in the table: %r" % (bad[0], bad[1], line))
    s.expect(field(rows, 22, 6) == "", "one run only: %r" % cell(rows, 21, 6, 38))
    s.keys("Escape")
    s.wait_for(lambda r: home_screen(r) and not any("bad sectors" in l for l in r), "the home screen after the table")

    # Table of files containing error sectors: the file search on its own,
    # which writes files.lst again.
    listing = os.path.join(s.run, "files.lst")
    s.expect(os.path.exists(listing), "the scan's file search wrote files.lst in the working directory")
    if os.path.exists(listing):
        os.remove(listing)
    s.keys("M-c", "l")
    rows = s.wait_for(lambda r: files_table(r, "D:\\DOCS\\BIG.DAT"), "the table of files")
    s.keys("Escape")
    s.wait_for(lambda r: home_screen(r) and not files_table(r, "D:\\DOCS\\BIG.DAT"), "the home screen after the files")
    s.expect(os.path.exists(listing) and b"BIG.DAT" in open(listing, "rb").read(),
             "files.lst written again and naming BIG.DAT")
    leave(s)


def scenario_menu_tests(s):
    drive = quick_drive(s, "TESTSIM", DEMO_ISO, 333000)
    model = "E2E MODEL 17"
    s.start_shell()
    first_run(s, drive)
    s.start_program("--clock=virtual", drive)
    s.wait_for(home_screen, "the home screen")

    # Efficiency of cache-memory: the graph replaces the whole text screen;
    # a key after the test ends brings the home screen back.
    s.keys("M-t", "e")
    s.wait_for(lambda r: not menu_bar(r), "the cache graph", limit=20.0)
    rows = s.screen()
    for _ in range(60):
        s.keys("Space", pause=0.5)
        rows = s.screen()
        if home_screen(rows) and menu_bar(rows):
            break
    s.expect(home_screen(rows) and menu_bar(rows), "the home screen after the cache test:\n" + show(rows))

    # Total testing for data base: the model name, the measurements, the
    # cache graph, then the table of characteristics with the new record.
    s.keys("M-t", "o")
    s.wait_for(lambda r: any("Name of model" in l for l in r), "the model name dialog")
    s.tmux("send-keys", "-t", "e2e", "-l", model)
    s.keys("Enter")
    header = "Name of CD-drive"
    rows = s.wait_for(lambda r: cell(r, 0, 2, len(header)) == header and any(l.startswith(model) for l in r),
                      "the table of characteristics with the new record", limit=60.0)
    print("after Total testing for data base:\n" + show(rows, 0, 8))
    record = next(l for l in rows if l.startswith(model)).replace("\u2502", " ").split()[len(model.split()):]
    s.expect(len(record) == 5 and all(v.isdigit() and int(v) > 0 for v in record),
             "five measured values in the record: %r" % record)
    s.keys("Escape")
    s.wait_for(lambda r: cell(r, 0, 2, len(header)) != header, "the table to close")
    stored = [os.path.join(d, f) for d, _, names in os.walk(s.work) for f in names if f == "cdd.lst"]
    s.expect(any(model.encode() in open(p, "rb").read() for p in stored), "the record stored in cdd.lst: %r" % stored)

    # Table of characteristics CD-drives: the stored record, read back.
    s.keys("M-t", "b")
    rows = s.wait_for(lambda r: cell(r, 0, 2, len(header)) == header, "the table of characteristics")
    s.expect(any(l.startswith(model) for l in rows), "the table lists the stored record:\n" + show(rows, 0, 8))
    s.keys("Escape")
    s.wait_for(lambda r: cell(r, 0, 2, len(header)) != header and menu_bar(r), "the table to close")
    leave(s)


def demo_profile():
    profile = dict(l.split("=", 1) for l in open(DEMO_DRIVE).read().splitlines() if "=" in l and not l.startswith("#"))
    return {k.strip(): v.strip() for k, v in profile.items()}


def panel_value(rows, label):
    """The text after a panel label (up to the next run of two blanks)."""
    for line in rows:
        at = line.find(label)
        if at >= 0:
            return line[at + len(label):].split("  ")[0].strip()
    return None


def start_scan(s, cols, rows):
    s.start_shell(cols, rows)
    s.start_program(DEMO_DRIVE)
    s.wait_for(about_box, "the about box")
    s.keys("Right", "Right", "Enter", "Enter")


def stop_scan(s):
    """Esc and Y end the scan, then back to the text screen."""
    s.keys("Escape")
    s.wait_for(lambda r: any("Do you want to finish? (Y/N)" in l for l in r), "the question")
    s.keys("y")
    # The end message and the verdict wait for a key; with damaged sectors
    # found, their files are searched and listed next (Esc closes the list).
    table = "Table of files, containing error sectors"
    rows = s.wait_for(lambda r: any("Press any key" in l for l in r), "the end of the scan", 90.0)
    s.expect(any("Verdict: " in l for l in rows), "the verdict under the end message:\n" + show(rows))
    s.keys("Escape")
    rows = s.wait_for(lambda r: any(table in l for l in r) or menu_bar(r), "the file table or the text screen", 90.0)
    if any(table in l for l in rows):
        s.keys("Escape")
    s.wait_for(lambda r: len(r) > 1 and "Statistics  Testing  Scanning  Setup" in r[1] and not any("Speed," in l for l in r),
               "the text screen again")


def scenario_demo_scan(s):
    """The whole scan on the virtual clock: the end screen keeps the panel's
    values, read as text."""
    sectors = int(demo_profile()["sectors"])
    s.start_shell(80, 25)
    first_run(s, DEMO_DRIVE)
    s.start_program("--clock=virtual", DEMO_DRIVE)
    s.wait_for(home_screen, "the home screen")
    s.keys("M-c", "n")
    rows = s.wait_for(lambda r: any("Press any key" in l for l in r) and panel_value(r, "Current sector :"),
                      "the end of the scan", 90.0)
    print("The end of the scan at 80x25:\n" + show(rows, 0, 24))
    total = panel_value(rows, "Total sectors  :")
    s.expect(total == str(sectors), "Total sectors %r, want %d" % (total, sectors))
    current = panel_value(rows, "Current sector :")
    s.expect(current == str(sectors), "Current sector %r: the scan read to the disc's end, %d" % (current, sectors))
    fatal = panel_value(rows, "Fatal errors   :")
    s.expect(fatal is not None and fatal.isdigit() and int(fatal) >= 1,
             "Fatal errors %r: the demo's unreadable runs counted" % fatal)
    for label in ("Estimated time :", "Elapsed time   :", "Average speed  :", "NonFatal errors:"):
        s.expect(any(label in l for l in rows), "label %r on the screen" % label)
    s.expect(any("Verdict: damaged" in l for l in rows), "the verdict under the end message")
    # Lines 10 pixels apart keep their order on rows of their own.
    order = [next((i for i, l in enumerate(rows) if l.startswith(t)), -1)
             for t in ("Total sectors", "Current sector", "Average speed", "Common speed")]
    s.expect(order == sorted(order) and len(set(order)) == 4 and -1 not in order, "panel rows in order: %r" % order)
    # The end message's key, then the files it found.
    s.keys("Escape")
    table = "Table of files, containing error sectors"
    rows = s.wait_for(lambda r: any(table in l for l in r), "the files with error sectors", 90.0)
    s.keys("Escape")
    s.wait_for(lambda r: home_screen(r) and menu_bar(r), "the home screen again")
    leave(s)


def scenario_demo_scan_axes(s):
    start_scan(s, 120, 50)
    rows = s.wait_for(lambda r: (panel_value(r, "Current sector :") or "x").isdigit()
                      and int(panel_value(r, "Current sector :")) > 3000, "the scan under way", 60.0)
    print("The scan screen at 120x50:\n" + show(rows, 0, 49))
    text = "\n".join(rows)
    for word in ("Speed,", "kb/sec", "Sector"):
        s.expect(word in text, "axis word %r" % word)
    # The sector labels: 0 and the multiples of the column scale, in order.
    scale = (sectors_of_demo() // 10000) * 1000 + 1000
    xrow = next((l for l in rows if "Sector" in l), "")
    want = [str(i * scale) for i in range(9)]
    got = [w for w in xrow.replace("Sector", " ").split() if w.isdigit()]
    s.expect(got == want, "sector labels %r, want %r" % (got, want))
    # The rate labels at the right: 14 of them, one grid row of KB/s apart,
    # highest on top.
    rates = []
    for l in rows:
        tail = l.rstrip().split(" ")[-1] if l.strip() else ""
        digits = "".join(ch for ch in tail[-6:] if ch.isdigit())
        if digits and l.rstrip().endswith(digits) and "Sector" not in l and ":" not in l:
            rates.append(int(digits))
    step = rates[-1] if rates else 0
    s.expect(len(rates) == 14 and rates == [step * i for i in range(14, 0, -1)],
             "rate labels %r: 14 multiples of the row scale, top down" % rates)
    s.expect(step >= 400, "the row scale %d KB/s holds a 52x drive" % step)
    stop_scan(s)
    leave(s)


def scenario_deep_path(s):
    tree = os.path.join(s.work, "deep.tree")
    path = tree
    for i in range(1, 121):
        path = os.path.join(path, "DIR%05d" % i)
    os.makedirs(path)
    with open(os.path.join(path, "F.TXT"), "w") as f:
        f.write("deep\r\n")
    image = os.path.join(s.work, "deep.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-o", image, tree], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s.start_shell()
    s.start_program(image)
    s.wait_for(about_box, "the about box")
    s.keys("Enter", "Down", "Enter")
    rows = s.wait_for(lambda r: pulldown_has(r, "File is't found") and pulldown_has(r, "Path over 1024 characters: "),
                      "the error window with the path limit's reason", limit=60.0)
    print("Summary size past the path limit:\n" + show(rows, 6, 18))
    leave(s)


def iso_records(img, extent, size):
    """(offset in the directory, record bytes) of each record of a directory."""
    data = img[extent * SECTOR:extent * SECTOR + size]
    at = 0
    while at < len(data):
        n = data[at]
        if n == 0:
            at = (at // SECTOR + 1) * SECTOR
            continue
        yield at, data[at:at + n]
        at += n


def iso_entry(img, extent, size, name):
    """(offset of its record, its extent, its length) of `name` in a directory."""
    for at, r in iso_records(img, extent, size):
        if r[33:33 + r[32]].split(b";")[0] == name.encode():
            return at, struct.unpack_from("<I", r, 2)[0], struct.unpack_from("<I", r, 10)[0]
    raise SystemExit("no %s in the directory at %d" % (name, extent))


def summary_of(s, drive, answer_fail=False, limit=30.0):
    """Summary size of files on CD on `drive`; with answer_fail the
    critical-error question is waited for, shown and answered Fail."""
    if os.path.exists(s.cfg):
        os.remove(s.cfg)  # the about box every time
    s.start_program(drive)
    s.wait_for(about_box, "the about box")
    s.keys("Enter", "Down", "Enter")
    if answer_fail:
        rows = s.wait_for(lambda r: cell(r, 0, 0, 15) == "Critical error." and "Fail (F)?" in r[1],
                          "the critical-error question")
        print("The question over the walk:\n" + show(rows, 0, 14))
        s.expect(cell(rows, 12, 8, 25) == "Current directory      : ", "the Summary window under the question")
        s.keys("f")


def scenario_walk_reasons(s):
    tree = os.path.join(s.work, "walk.tree")
    os.makedirs(os.path.join(tree, "DIR", "SUB"))
    for name, size in (("A.TXT", 10), ("DIR/B.DAT", 3000), ("DIR/D.TXT", 20), ("DIR/SUB/C.TXT", 30)):
        with open(os.path.join(tree, name), "wb") as f:
            f.write(b"x" * size)
    good = os.path.join(s.work, "good.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-o", good, tree], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(good, "rb") as f:
        img = bytearray(f.read())
    pvd = 16 * SECTOR
    root, root_size = struct.unpack_from("<I", img, pvd + 158)[0], struct.unpack_from("<I", img, pvd + 166)[0]
    dir_at, dir_extent, dir_size = iso_entry(img, root, root_size, "DIR")
    b_at = iso_entry(img, dir_extent, dir_size, "B.DAT")[0]
    sub_extent = iso_entry(img, dir_extent, dir_size, "SUB")[1]

    def variant(name, patches):
        out = bytearray(img)
        for at, data in patches:
            out[at:at + len(data)] = data
        path = os.path.join(s.work, name)
        with open(path, "wb") as f:
            f.write(out)
        return path

    dir_record = root * SECTOR + dir_at
    hole = os.path.join(s.work, "hole.drive")
    with open(hole, "w") as f:
        f.write("name = HOLE\nimage = %s\nunreadable = %d\n" % (good, sub_extent))
    cases = [
        ("an unusable volume", variant("block.iso", [(pvd + 128, b"\x00\x10\x10\x00")]), False,
         "Block size is not 512, 1024 or 2048"),
        ("an unreadable directory sector", hole, True, "D:\\DIR\\SUB: Sector %d cannot be read" % sub_extent),
        ("a length past the volume", variant("long.iso", [(dir_record + 10, b"\x00\x00\x00\x7f\x7f\x00\x00\x00")]),
         False, "D:\\DIR: Length runs past the volume's end"),
        ("a damaged record", variant("damaged.iso", [(dir_extent * SECTOR + b_at + 32, b"\x00")]), False,
         "D:\\DIR: Damaged directory record at byte %d" % b_at),
    ]
    s.start_shell()
    for what, drive, answer_fail, reason in cases:
        summary_of(s, drive, answer_fail)
        rows = s.wait_for(lambda r: cell(r, 12, 12, len(reason)) == reason,
                          "%s: %r on row 12 of the Summary window" % (what, reason))
        print("Summary size, %s:\n" % what + show(rows, 5, 14))
        s.expect(cell(rows, 10, 6) == "\u2552" and cell(rows, 70, 13) == "\u255b", "%s: the window 10,6 to 70,13" % what)
        leave(s)

    # 100,000 files in the root, all counted: xorriso takes them in reverse
    # order (in order it spends minutes on them).
    huge = os.path.join(s.work, "huge")
    os.makedirs(huge)
    names = ["%06d a file with a long name.txt" % i for i in range(100000)]
    for n in names:
        open(os.path.join(huge, n), "w").close()
    plist = os.path.join(s.work, "huge.list")
    with open(plist, "w") as f:
        f.write("".join("/%s=%s/%s\n" % (n, huge, n) for n in reversed(names)))
    huge_iso = os.path.join(s.work, "huge.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-graft-points", "-path-list", plist, "-o", huge_iso],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    summary_of(s, huge_iso)
    rows = s.wait_for(lambda r: field(r, 37, 10) == "100000" and field(r, 37, 8) == "D:\\",
                      "100000 files counted", limit=60.0)
    print("Summary size, 100,000 files in the root:\n" + show(rows, 5, 14))
    s.expect(field(rows, 37, 9) == "0" and cell(rows, 12, 12, 40).strip() == "", "no directories, no reason")
    leave(s)


def sectors_of_demo():
    return int(demo_profile()["sectors"])


SCENARIOS = {
    "drives": scenario_drives,
    "nodrive": scenario_nodrive,
    "demo_info": scenario_demo_info,
    "demo_summary": scenario_demo_summary,
    "demo_contents": scenario_demo_contents,
    "demo_speed": scenario_demo_speed,
    "menu_scan": scenario_menu_scan,
    "menu_tests": scenario_menu_tests,
    "demo_scan": scenario_demo_scan,
    "demo_scan_axes": scenario_demo_scan_axes,
    "first_click": scenario_first_click,
    "virtual_idle": scenario_virtual_idle,
    "deep_path": scenario_deep_path,
    "walk_reasons": scenario_walk_reasons,
}

if SCENARIO == "nodrive" and machine_has_optical_drives():
    print("this machine has optical drives: the program would use them")
    sys.exit(SKIP)
session = Session(TELVORN, TMP)
try:
    SCENARIOS[SCENARIO](session)
except SystemExit:
    raise
except Exception as e:  # a broken fixture, not a finding about the program
    session.failures.append("%s: %s" % (type(e).__name__, e))
session.finish()
