"""The built program in tmux at 80x25: a private tmux server, a shell in an
isolated directory, screen captures and checks gathered into one verdict."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


class Session:
    """One tmux server of its own (-L), one window (80x25 unless asked) running bash.

    The program is copied into work/bin, out of its build tree, so it runs as
    an installed program: telvorn.cfg and cdd.lst go to the XDG folders under
    HOME at work/home (self.cfg is the settings file); the shell runs in
    work/run, so files the program writes to its current directory are told
    apart from its own."""

    def __init__(self, telvorn, tmp):
        if not shutil.which("tmux"):
            print("tmux is not installed")
            sys.exit(SKIP)
        self.work = tempfile.mkdtemp(prefix="e2e_", dir=tmp)
        self.bin = os.path.join(self.work, "bin")
        self.run = os.path.join(self.work, "run")
        home = os.path.join(self.work, "home")
        for d in (self.bin, self.run, home):
            os.makedirs(d)
        self.program = os.path.join(self.bin, "telvorn")
        shutil.copy2(telvorn, self.program)
        self.env = dict(os.environ, LC_ALL="C.UTF-8", TERM="xterm-256color", HOME=home)
        for name in ("TMUX", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            self.env.pop(name, None)
        self.cfg = os.path.join(home, ".config", "telvorn", "telvorn.cfg")
        self.socket = "telvorn-e2e-%d" % os.getpid()
        self.failures = []
        self.runs = 0

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-u", "-L", self.socket] + list(args), env=self.env, check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True).stdout

    def start_shell(self, cols=80, rows=25):
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "e2e", "-x", str(cols), "-y", str(rows),
                  "bash --norc --noprofile")
        self.tmux("set-option", "-t", "e2e", "status", "off")
        self.tmux("send-keys", "-t", "e2e", "cd %s && echo SHELL-READY" % self.run, "Enter")
        self.wait_for(lambda r: any(l.startswith("SHELL-READY") for l in r), "the shell")

    def start_program(self, *args):
        """Clears the shell's screen and starts the program; its exit status
        comes back as a line EXIT<n>=<status>."""
        self.runs += 1
        words = " ".join("'%s'" % a for a in args)
        self.tmux("send-keys", "-t", "e2e", "clear; %s %s; echo EXIT%d=$?" % (self.program, words, self.runs),
                  "Enter")

    def exit_line(self, rows):
        tag = "EXIT%d=" % self.runs
        return next((l for l in rows if l.startswith(tag)), None)

    def wait_exit(self, limit=10.0):
        rows = self.wait_for(lambda r: self.exit_line(r) is not None, "the end of the program", limit)
        line = self.exit_line(rows)
        self.expect(line == "EXIT%d=0" % self.runs, "exit status 0: %r" % line)
        return rows

    def keys(self, *keys, pause=0.25):
        for k in keys:
            self.tmux("send-keys", "-t", "e2e", k)
            time.sleep(pause)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "e2e").split("\n")

    def wait_for(self, test, what, limit=15.0):
        end = time.time() + limit
        while time.time() < end:
            rows = self.screen()
            if test(rows):
                return rows
            time.sleep(0.1)
        self.fail_now("timed out waiting for " + what + "; the screen:\n" + "\n".join(self.screen()))

    def expect(self, cond, what):
        if not cond:
            self.failures.append(what)
        return cond

    def fail_now(self, what):
        self.failures.append(what)
        self.finish()

    def finish(self):
        self.tmux("kill-server", check=False)
        shutil.rmtree(self.work, ignore_errors=True)
        if self.failures:
            print("FAILED:\n  " + "\n  ".join(self.failures))
            sys.exit(1)
        print("ok")
        sys.exit(0)


def cell(rows, col, row, count=1):
    line = rows[row] if row < len(rows) else ""
    return line[col:col + count]


def field(rows, col, row):
    """The text from col up to the window's right frame (column 70 or the
    first frame character), without trailing blanks."""
    text = cell(rows, col, row, 80)
    for frame in "\u2502\u2551":
        if frame in text:
            text = text[:text.index(frame)]
    return text.rstrip()


def show(rows, first=0, last=24):
    return "\n".join("%2d|%s" % (i, rows[i]) for i in range(first, min(last + 1, len(rows))))


def machine_has_optical_drives():
    return bool(glob.glob("/dev/sr[0-9]*"))
