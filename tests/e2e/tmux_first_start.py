"""First start of the built program in tmux at 80x25: the about box appears
at its place, Esc ends the program, the shell's screen comes back and
telvorn.cfg holds 2049 bytes."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

TELVORN, TMP = sys.argv[1], sys.argv[2]
if not shutil.which("tmux"):
    print("tmux is not installed")
    sys.exit(77)

work = tempfile.mkdtemp(prefix="e2e_", dir=TMP)
# A copy outside its build tree runs as an installed program: telvorn.cfg goes
# to the user's settings folder, here under a home of its own.
home = os.path.join(work, "home")
os.makedirs(home)
env = dict(os.environ, LC_ALL="C.UTF-8", TERM="xterm-256color", HOME=home)
for xdg in ("XDG_CONFIG_HOME", "XDG_DATA_HOME"):
    env.pop(xdg, None)
program = os.path.join(work, "telvorn")
shutil.copy2(TELVORN, program)
socket = "telvorn-e2e-%d" % os.getpid()


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-u", "-L", socket] + list(args), env=env, check=check,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True).stdout


def screen():
    return tmux("capture-pane", "-p", "-t", "e2e").split("\n")


def wait_for(test, what, limit=15.0):
    end = time.time() + limit
    while time.time() < end:
        rows = screen()
        if test(rows):
            return rows
        time.sleep(0.1)
    print("timed out waiting for " + what + "; the screen:\n" + "\n".join(screen()))
    sys.exit(1)


def cell(rows, col, row, count=1):
    line = rows[row] if row < len(rows) else ""
    return line[col:col + count]


failures = []


def expect(cond, what):
    if not cond:
        failures.append(what)


try:
    tmux("-f", "/dev/null", "new-session", "-d", "-s", "e2e", "-x", "80", "-y", "25",
         "bash --norc --noprofile")
    tmux("set-option", "-t", "e2e", "status", "off")
    tmux("send-keys", "-t", "e2e", "cd %s && echo SHELL-SCREEN-MARKER" % work, "Enter")
    wait_for(lambda r: any(l.startswith("SHELL-SCREEN-MARKER") for l in r), "the shell")
    tmux("send-keys", "-t", "e2e", "./telvorn; echo EXIT=$?", "Enter")

    rows = wait_for(lambda r: len(r) > 16 and cell(r, 22, 8) == "\u2552", "the about box")
    # The frame over columns 22..58 and rows 8..18, FRAME_MIXED.
    expect(cell(rows, 58, 8) == "\u2555", "top-right corner at 58,8")
    expect(cell(rows, 22, 18) == "\u2558", "bottom-left corner at 22,18")
    expect(cell(rows, 58, 18) == "\u255b", "bottom-right corner at 58,18")
    expect(cell(rows, 23, 8, 35) == "\u2550" * 35, "top edge")
    expect(cell(rows, 22, 12) == "\u2502", "left side")
    # Title line at column 27 of row 10, the button at column 38 of row 16.
    expect(cell(rows, 27, 10, 7) == "telvorn", "title at 27,10: %r" % cell(rows, 27, 10, 31))
    expect(cell(rows, 38, 16, 4) == " Ok ", "button at 38,16: %r" % cell(rows, 36, 16, 8))
    # Desktop shade around it, status line above.
    expect(cell(rows, 0, 2) == "\u2591" and cell(rows, 79, 24) == "\u2591", "desktop shade")
    expect(cell(rows, 21, 12) == "\u2591", "shade left of the box")

    for _ in range(6):
        if any(l.startswith("EXIT=") for l in screen()):
            break
        tmux("send-keys", "-t", "e2e", "Escape")
        time.sleep(0.4)
    rows = wait_for(lambda r: any(l.startswith("EXIT=") for l in r), "the end of the program")
    expect("EXIT=0" in rows, "exit status 0: %r" % [l for l in rows if l.startswith("EXIT=")])
    expect(any(l.startswith("SHELL-SCREEN-MARKER") for l in rows), "the shell's screen is back")
    expect(not any("\u2591" in l for l in rows), "no program cells left on the shell's screen")
    cfg = os.path.join(home, ".config", "telvorn", "telvorn.cfg")
    expect(os.path.exists(cfg) and os.path.getsize(cfg) == 2049, "telvorn.cfg of 2049 bytes")
    expect(not os.path.exists(os.path.join(work, "telvorn.cfg")), "no telvorn.cfg beside the program")
    if os.path.exists(cfg):
        data = open(cfg, "rb").read()
        expect(data[24:26] == b"\x64\x00", "64h 00h at offset 24")
finally:
    tmux("kill-server", check=False)
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print("FAILED:\n  " + "\n  ".join(failures))
    sys.exit(1)
print("ok")
