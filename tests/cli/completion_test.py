#!/usr/bin/env python3
"""Completes sifterly-split command lines in a real interactive bash.

Usage: completion_test.py COMPLETION_FILE

Each case types a line with TABs into `bash -i` on a pseudo-terminal, as a
user would, and runs it: sifterly-split is a shell function there that
prints the words it was given, so what the completion put on the line is
what comes back. Exits 77 (skipped) where bash-completion is not installed.
"""

import os
import pty
import select
import sys
import tempfile
import time

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"

# (typed, the words the command receives). "\t" is a TAB press.
CASES = [
    # The "=" forms, whole and abbreviated as getopt_long reads them.
    ("--format=mboxr\t", ["--format=mboxrd"]),
    ("--fo=mboxr\t", ["--fo=mboxrd"]),
    ("--compression=z\t", ["--compression=zstd"]),
    ("--comp=bz\t", ["--comp=bzip2"]),
    ("--index=sub/ind\t", ["--index=sub/index.csv"]),
    # An option name completes to its "=" with no blank after it.
    ("--fo\tmbox", ["--format=mbox"]),
    ("--compr\tgzip", ["--compression=gzip"]),
    # The space forms.
    ("--format mboxr\t", ["--format", "mboxrd"]),
    ("--comp x\t", ["--comp", "xz"]),
    # "--co" is --count or --compression: no values are offered for it.
    ("--co=z\t", ["--co=z"]),
    # A value in the same word takes no word after it: the mailbox, then a
    # directory, come next.
    ("--format=mbox box\t", ["--format=mbox", "box.mbox"]),
    ("--format mbox box\t", ["--format", "mbox", "box.mbox"]),
    ("--fo=mbox box.mbox o\t", ["--fo=mbox", "box.mbox", "out/"]),
    ("--na={n}.eml box.mbox o\t", ["--na={n}.eml", "box.mbox", "out/"]),
]

RC = r"""
PS1='$ '
PS2='> '
bind 'set bell-style none'
bind 'set show-all-if-ambiguous off'
source {bash_completion}
source {completion}
sifterly-split() {{ printf 'WORD<%s>\n' "$@"; echo DONE; }}
echo READY
"""


def read_until(fd, wanted, timeout=10.0):
    data = b""
    end = time.monotonic() + timeout
    while wanted not in data:
        left = end - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"waited for {wanted!r}, got {data!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                raise EOFError(f"bash ended; got {data!r}")
            data += chunk
    return data


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    completion = os.path.abspath(sys.argv[1])
    if not os.path.exists(BASH_COMPLETION):
        print(f"skipped: no {BASH_COMPLETION}")
        return 77

    failures = []
    with tempfile.TemporaryDirectory() as work:
        os.mkdir(os.path.join(work, "sub"))
        os.mkdir(os.path.join(work, "out"))
        for name in ("sub/index.csv", "box.mbox"):
            open(os.path.join(work, name), "w").close()
        rc = os.path.join(work, "rc")
        with open(rc, "w") as f:
            f.write(RC.format(bash_completion=BASH_COMPLETION, completion=completion))

        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(work)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "dumb",
                   "HOME": work, "LANG": "C.UTF-8", "INPUTRC": "/dev/null"}
            os.execvpe("bash", ["bash", "--noprofile", "--rcfile", rc, "-i"], env)
        try:
            read_until(fd, b"READY")
            for typed, expected in CASES:
                # Readline takes what is typed in order: each TAB completes
                # the line as it stands when the TAB is read.
                os.write(fd, ("sifterly-split " + typed + "\r").encode())
                output = read_until(fd, b"DONE\r\n").decode(errors="replace")
                words = [line[len("WORD<"):-1] for line in output.replace("\r", "").split("\n")
                         if line.startswith("WORD<") and line.endswith(">")]
                if words != expected:
                    failures.append(f"{typed!r}: the command got {words}, expected {expected}")
        finally:
            os.write(fd, b"exit\r")
            os.close(fd)
            os.waitpid(pid, 0)

    for failure in failures:
        print("FAIL", failure)
    print(f"{len(CASES) - len(failures)} of {len(CASES)} completions as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
