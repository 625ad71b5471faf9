"""Golden screens in a real terminal: the built program in tmux at 80x25 on
the virtual clock and the demo drive (without its cache), driven through the real menus to one
menu item or graph screen, and the whole pane compared with its checked-in
capture (tests/golden/expected/tmux/NAME.txt). A changed screen fails with
the rows that differ; with TELVORN_GOLDEN_UPDATE=1 the capture is written
anew (tests/golden/update.sh).

    tmux_golden.py TELVORN DEMO_DRIVE CASE

What differs from one run or clone to the next is masked: the status line's
clock, the temporary folder's random part and the demo disc's fingerprint."""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_tmux import Session  # noqa: E402

TELVORN, DEMO_DRIVE, CASE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
EXPECTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "expected", "tmux")

# Keys as tmux names them; a letter is an item's highlighted letter.
TOTAL = ["M-t", "o", "Enter", "Escape"]  # a record in cdd.lst first
CASES = {
    "about_box": None,
    "home": [],
    "menu_statistics": ["M-a"],
    "menu_testing": ["M-t"],
    "menu_scanning": ["M-c"],
    "menu_setup": ["M-u"],
    "statistics_general_information": ["M-a", "g"],
    "statistics_summary_size": ["M-a", "s"],
    "statistics_create_contents": ["M-a", "r"],
    "testing_speed": ["M-t", "p"],
    "testing_cache": ["M-t", "e"],
    "testing_total_name": ["M-t", "o"],
    "testing_total_table": ["M-t", "o", "Enter"],
    "testing_table": ["M-t", "b"],
    "testing_schedule": TOTAL + ["M-t", "h"],
    "testing_schedule_panel": TOTAL + ["M-t", "h", "F3"],
    "testing_schedule_help": TOTAL + ["M-t", "h", "F1"],
    "scanning_scan_end": ["M-c", "n"],
    "scanning_error_table_before_a_scan": ["M-c", "b"],
    "scanning_error_files_before_a_scan": ["M-c", "l"],
    "scanning_scan_files_found": ["M-c", "n", "Enter"],
    "scanning_error_table": ["M-c", "n", "Enter", "Escape", "M-c", "b"],
    "scanning_error_files": ["M-c", "n", "Enter", "Escape", "M-c", "l"],
    "setup_drive_number": ["M-u", "Enter"],
    "setup_scan_efficiency": ["M-u", "Down", "Enter"],
    "setup_block_size": ["M-u"] + ["Down"] * 2 + ["Enter"],
    "setup_error_reaction": ["M-u"] + ["Down"] * 3 + ["Enter"],
    "setup_search_after_scan": ["M-u"] + ["Down"] * 4 + ["Enter"],
    "setup_stop_after_errors": ["M-u"] + ["Down"] * 5 + ["Enter"],
    "setup_cache_quality": ["M-u"] + ["Down"] * 6 + ["Enter"],
}

SETTLED_S = 1.0   # a screen unchanged this long is what the key led to
LIMIT_S = 60.0    # the longest a key may keep the screen changing


def settle(s):
    """The pane once it has stopped changing (a scan or a test has ended)."""
    end = time.time() + LIMIT_S
    last, since = None, time.time()
    while time.time() < end:
        rows = masked(s)
        if rows != last:
            last, since = rows, time.time()
        elif time.time() - since >= SETTLED_S:
            return rows
        time.sleep(0.1)
    s.fail_now("the screen kept changing for %d s after the keys:\n%s" % (LIMIT_S, "\n".join(last or [])))


def masked(s):
    rows = s.screen()[:25]
    if rows and rows[0].startswith(" Telvorn - "):  # the status line's date and clock
        rows[0] = rows[0][:60] + "#" * max(0, len(rows[0]) - 60)
    text = "\n".join(rows).replace(s.work, "/tmp/e2e_XXXXXXXX")
    text = re.sub(r"(Fingerprint +: )[0-9a-f]{16}", r"\1################", text)
    return text.split("\n")


def diff(want, got):
    out = []
    for i in range(max(len(want), len(got))):
        a = want[i] if i < len(want) else "(none)"
        b = got[i] if i < len(got) else "(none)"
        if a != b:
            out.append("  row %2d expected: %s\n  row %2d actual:   %s" % (i, a, i, b))
    return "\n".join(out)


def drive_without_read_ahead(folder):
    """The demo drive without a cache: while telvorn waits for a key the
    virtual clock moves on by the time waited, and a drive with a cache would
    read ahead meanwhile, so that what a test measures next would hang on how
    long the keys took to come. Its image by its full path."""
    lines = []
    for line in open(DEMO_DRIVE).read().splitlines():
        key = line.split("=", 1)[0].strip()
        if key == "cache_kb":
            line = "cache_kb = 0"
        elif key == "image":
            line = "image = " + os.path.join(os.path.dirname(DEMO_DRIVE), line.split("=", 1)[1].strip())
        lines.append(line)
    path = os.path.join(folder, "demo.drive")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


# A folder of one length wherever the tree is (a window is as wide as a path).
s = Session(TELVORN, "/tmp")
try:
    DEMO_DRIVE = drive_without_read_ahead(s.work)
    s.start_shell(80, 25)
    keys = CASES[CASE]
    if keys is not None:
        # The first run writes telvorn.cfg behind the about box.
        s.start_program("--clock=virtual", DEMO_DRIVE)
        settle(s)
        s.keys("Escape")
        s.wait_exit()
        s.tmux("send-keys", "-t", "e2e", "clear", "Enter")
    s.start_program("--clock=virtual", DEMO_DRIVE)
    settle(s)
    for k in keys or []:
        s.keys(k, pause=0)
        settle(s)
    got = settle(s)
    path = os.path.join(EXPECTED, CASE + ".txt")
    if os.environ.get("TELVORN_GOLDEN_UPDATE") == "1":
        os.makedirs(EXPECTED, exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(got) + "\n")
        print("wrote " + path)
    elif not os.path.exists(path):
        s.failures.append("no capture %s (tests/golden/update.sh writes it)" % path)
    else:
        with open(path, encoding="utf-8") as f:
            want = f.read().split("\n")[:-1]
        if want != got:
            s.failures.append("%s differs from %s:\n%s" % (CASE, path, diff(want, got)))
except SystemExit:
    raise
except Exception as e:  # a broken fixture, not a finding about the program
    s.failures.append("%s: %s" % (type(e).__name__, e))
# The program saves its settings as the terminal goes: gone before the folder is.
s.tmux("kill-server", check=False)
end = time.time() + 10
while time.time() < end and subprocess.run(["pgrep", "-f", s.program], stdout=subprocess.DEVNULL).returncode == 0:
    time.sleep(0.05)
s.finish()
