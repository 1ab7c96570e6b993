#!/usr/bin/env python3
"""Records real programs' output through a pseudo-terminal into the corpus.

    python3 tools/vtref/record.py [velk/plugins/terminal/internal/standin/testdata/corpus]

Each program runs in an 80x24 pseudo-terminal with TERM=xterm-256color and a
fixed environment; the keys of its script are typed with pauses, and every
byte it writes is kept as real_<name>.vt. The programs: `ls --color=always`
on a fixed tree, `git log --graph --color` of a small fixed repository,
`vim -u NONE` (editing, a split, :help), `less -R` over a coloured file and a
Python curses box. Recordings depend on the installed versions; they are
committed and the tests never run this.
"""

import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import time

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "velk", "plugins", "terminal", "internal", "standin",
    "testdata", "corpus")
ENV = {"TERM": "xterm-256color", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "HOME": "/nonexistent",
       "PATH": "/usr/bin:/bin", "COLUMNS": "80", "LINES": "24", "GIT_CONFIG_NOSYSTEM": "1",
       "LESS": "", "LESSHISTFILE": "-", "TZ": "UTC"}


def run(argv, keys, cwd, settle=0.4):
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execve(argv[0], argv, ENV)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    out = bytearray()

    def drain(seconds):
        end = time.time() + seconds
        while time.time() < end:
            r, _, _ = select.select([fd], [], [], 0.05)
            if r:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    return False
                if not data:
                    return False
                out.extend(data)
        return True

    drain(settle)
    for k in keys:
        os.write(fd, k.encode())
        if not drain(settle):
            break
    drain(settle)
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    return bytes(out)


CURSES_BOX = r'''
import curses
def main(s):
    curses.start_color(); curses.use_default_colors()
    curses.init_pair(1, curses.COLOR_YELLOW, curses.COLOR_BLUE)
    s.clear(); s.box()
    s.addstr(2, 4, "A curses box", curses.A_BOLD)
    s.addstr(4, 4, "coloured text", curses.color_pair(1))
    w = curses.newwin(6, 30, 10, 20); w.box(); w.addstr(2, 2, "inner window", curses.A_REVERSE)
    s.refresh(); w.refresh(); s.getch()
curses.wrapper(main)
'''


def main():
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp()
    try:
        tree = os.path.join(work, "tree")
        for d in ["src", "docs", "bin", "src/deep"]:
            os.makedirs(os.path.join(tree, d))
        for f, mode in [("README.md", 0o644), ("bin/run.sh", 0o755), ("src/main.c", 0o644), ("src/deep/x.h", 0o644),
                        ("docs/guide.txt", 0o644), ("archive.tar.gz", 0o644)]:
            p = os.path.join(tree, f)
            with open(p, "w") as fh:
                fh.write("x\n")
            os.chmod(p, mode)
        os.symlink("README.md", os.path.join(tree, "link"))
        recs = {"real_ls": run(["/bin/ls", "--color=always", "-la", "--time-style=+", "-R", "."], [], tree)}

        repo = os.path.join(work, "repo")
        os.makedirs(repo)
        git = ["/usr/bin/git", "-c", "user.name=T", "-c", "user.email=t@example.com"]
        genv = dict(ENV, GIT_AUTHOR_DATE="2026-01-01T00:00:00Z", GIT_COMMITTER_DATE="2026-01-01T00:00:00Z")
        subprocess.run(git + ["init", "-q", "-b", "main"], cwd=repo, env=genv, check=True)
        for i in range(6):
            if i == 2:
                subprocess.run(git + ["checkout", "-q", "-b", "side"], cwd=repo, env=genv, check=True)
            if i == 4:
                subprocess.run(git + ["checkout", "-q", "main"], cwd=repo, env=genv, check=True)
            name = "m.txt" if i >= 4 else "f.txt"
            with open(os.path.join(repo, name), "a") as fh:
                fh.write(f"{i}\n")
            subprocess.run(git + ["add", "."], cwd=repo, env=genv, check=True)
            subprocess.run(git + ["commit", "-q", "-m", f"commit {i}"], cwd=repo, env=genv, check=True)
        subprocess.run(git + ["merge", "-q", "--no-edit", "side"], cwd=repo, env=genv)
        recs["real_git_log"] = run(git + ["--no-pager", "log", "--graph", "--color=always", "--oneline", "--all"],
                                   [], repo)

        text = os.path.join(work, "colours.txt")
        with open(text, "w") as fh:
            for i in range(60):
                fh.write(f"\x1b[3{i % 8}mline {i}\x1b[0m with some text \x1b[1mbold\x1b[0m\n")
        recs["real_less"] = run(["/usr/bin/less", "-R", text], [" ", "b", "G", "g", "/line 4\r", "n", "q"], work)

        recs["real_vim"] = run(["/usr/bin/vim", "-u", "NONE", "-N", "-i", "NONE", "notes.txt"],
                               ["ihello vim\r", "second line\x1b", ":split\r", "ggdd", ":help\r", "\x1b:qa!\r"], work)
        recs["real_curses"] = run([sys.executable, "-c", CURSES_BOX], ["x"], work)
        for name, data in recs.items():
            with open(os.path.join(OUT, name + ".vt"), "wb") as fh:
                fh.write(data)
            print(name, len(data))
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
