#!/usr/bin/env python3
"""Splits every mailbox of a folder of real mailboxes (written by other
programs) with sifterly-split and compares the result with other readers:

  split   Python's mailbox.mbox, git mailsplit and a port of mutt's From_
          rule (mutt's is_from): how many messages each finds, and whether
          the message files are the same bytes;
  index   Python's email parser (policy default) on each message file that
          sifterly-split wrote: Date, From, To, Cc, Subject and Message-ID
          against the index row.

It prints one line per mailbox and, at the end, each kind of difference with
how often it came up. Nothing is copied out of the folder.

usage: scripts/compare-realmail.py SIFTERLY_SPLIT [FOLDER] [--details]
  FOLDER defaults to ../shared/realmail beside the project, when it is there.
"""

import csv
import datetime
import email
import email.policy
import email.utils
import mailbox
import os
import re
import subprocess
import sys
import tempfile
from collections import Counter

MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"]
DAYS = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"]


def mutt_is_from(line):
    """mutt's is_from (muttlib/from.c), ported: "From ", an optional sender
    (quoted parts may hold blanks, pipermail's "user at host"), then weekday,
    month, day, time, up to two zones and a year."""
    if not line.startswith(b"From "):
        return False
    s = line[5:].decode("latin-1").rstrip("\r\n")

    def next_word(t):
        i = 0
        while i < len(t) and not t[i].isspace():
            i += 1
        while i < len(t) and t[i].isspace():
            i += 1
        return t[i:]

    s = s.lstrip()
    if not s:
        return False

    def is_day(t):
        return t[:3].lower() in DAYS and (len(t) == 3 or t[3].isspace())

    if not is_day(s):
        q = False
        p = 0
        while p < len(s) and (q or not s[p].isspace()):
            if s[p] == "\\":
                p += 1
                if p >= len(s):
                    return False
            elif s[p] == '"':
                q = not q
            p += 1
        if q or p >= len(s):
            return False
        if s[p:p + 4].lower() == " at ":
            nxt = s.find(" ", p + 4)
            if nxt < 0:
                return False
            p = nxt
        s = s[p + 1:].lstrip()
        if not s or not is_day(s):
            return False
    s = next_word(s)
    if not s:
        return False
    if is_day(s):
        s = next_word(s)
        if not s:
            return False
    if s[:3].lower() not in MONTHS:
        return False
    s = next_word(s)
    if not s or not re.match(r"\d+", s):
        return False
    s = next_word(s)
    if not s or not re.match(r"\d+:\d+", s):
        return False
    s = next_word(s)
    if not s:
        return False
    if s[0].isalpha() or s[0] in "+-":
        s = next_word(s)
        if not s:
            return False
        if s[0].isalpha():
            s = next_word(s)
            if not s:
                return False
    return re.match(r"\d+", s) is not None


def split_at(data, is_boundary):
    """Messages between lines that is_boundary accepts, without those lines
    and without the one empty line before the next boundary (or at the
    end): the convention every reader here is compared in."""
    lines = data.splitlines(keepends=True)
    starts = []
    offset = 0
    for i, line in enumerate(lines):
        if is_boundary(line, lines[i - 1] if i > 0 else None):
            starts.append((offset, offset + len(line)))
        offset += len(line)
    messages = []
    for k, (at, body) in enumerate(starts):
        end = starts[k + 1][0] if k + 1 < len(starts) else len(data)
        message = data[body:end]
        for blank in (b"\n\n", b"\r\n\r\n"):
            if message.endswith(blank):
                message = message[: -len(blank) // 2]
                break
        if message in (b"\n", b"\r\n"):
            message = b""
        messages.append(message)
    return messages


def python_split(path):
    box = mailbox.mbox(path, create=False)
    return [box.get_bytes(key) for key in box.keys()]


def mailsplit(path, work):
    out = os.path.join(work, "mailsplit")
    os.mkdir(out)
    result = subprocess.run(["git", "mailsplit", "--keep-cr", "-o" + out, path],
                            capture_output=True)
    if result.returncode != 0:
        return None
    messages = []
    for name in sorted(os.listdir(out)):
        with open(os.path.join(out, name), "rb") as f:
            message = f.read()
        # mailsplit keeps the From_ line, and the empty line before the next.
        if message.startswith(b"From "):
            message = message[message.find(b"\n") + 1:] if b"\n" in message else b""
        for blank in (b"\n\n", b"\r\n\r\n"):
            if message.endswith(blank):
                message = message[: -len(blank) // 2]
                break
        messages.append(message)
    return messages


def sifterly_split(program, path, work):
    out = os.path.join(work, "out")
    index = os.path.join(work, "index.csv")
    result = subprocess.run([program, "-q", "--index=" + index, path, out],
                            capture_output=True)
    messages = []
    rows = []
    if os.path.exists(index):
        with open(index, newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        for row in rows:
            with open(os.path.join(out, row["File"]), "rb") as f:
                messages.append(f.read())
    return result, messages, rows


def python_fields(message):
    parsed = email.message_from_bytes(message, policy=email.policy.default)
    fields = {}
    for name in ("From", "To", "Cc", "Subject", "Message-ID"):
        try:
            value = parsed[name]
            fields[name] = "" if value is None else str(value)
        except Exception as error:  # a header Python itself cannot read
            fields[name] = "<python: %s>" % type(error).__name__
    try:
        value = parsed["Date"]
        when = getattr(value, "datetime", None) if value is not None else None
        if when is None:
            fields["Date"] = ""
        else:
            if when.tzinfo is None:
                when = when.replace(tzinfo=datetime.timezone.utc)
            fields["Date"] = when.astimezone(datetime.timezone.utc).strftime(
                "%Y-%m-%dT%H:%M:%SZ")
    except Exception as error:
        fields["Date"] = "<python: %s>" % type(error).__name__
    return fields


def main():
    args = [a for a in sys.argv[1:] if a != "--details"]
    details = "--details" in sys.argv
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(args[0])
    here = os.path.dirname(os.path.abspath(__file__))
    folder = args[1] if len(args) > 1 else os.path.join(here, "..", "..", "shared", "realmail")
    if not os.path.isdir(folder):
        print("compare-realmail: no folder %s: nothing to compare" % folder)
        return 0
    names = sorted(n for n in os.listdir(folder)
                   if n != "SOURCES.txt" and os.path.isfile(os.path.join(folder, n)))
    split_agree = Counter()
    kinds = Counter()
    examples = {}
    rows_total = 0
    rows_agree = 0
    field_kinds = Counter()
    field_examples = {}
    for name in names:
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            data = f.read()
        with tempfile.TemporaryDirectory() as work:
            result, ours, rows = sifterly_split(program, path, work)
            readers = {
                "python": python_split(path),
                "mailsplit": mailsplit(path, work),
                "mutt": split_at(data, lambda line, before: mutt_is_from(line)),
            }
            line = "%-45s exit %d, %3d messages" % (name, result.returncode, len(ours))
            for reader, theirs in readers.items():
                if theirs is None:
                    line += "; %s failed" % reader
                    continue
                same = theirs == ours
                split_agree[reader, same] += 1
                line += "; %s %d%s" % (reader, len(theirs), "" if same else " (differs)")
                if not same:
                    kind = "%s finds %s" % (reader, "more" if len(theirs) > len(ours)
                                            else "fewer" if len(theirs) < len(ours)
                                            else "the same number, other bytes")
                    kinds[kind] += 1
                    examples.setdefault(kind, name)
            print(line)
            for row, message in zip(rows, ours):
                rows_total += 1
                theirs = python_fields(message)
                differing = [f for f in theirs if theirs[f] != row[f]]
                if not differing:
                    rows_agree += 1
                for field in differing:
                    field_kinds[field] += 1
                    field_examples.setdefault(field, []).append(
                        (name, row["Number"], row[field], theirs[field]))
    print()
    print("split: %d mailboxes" % len(names))
    for reader in ("python", "mailsplit", "mutt"):
        print("  %-9s the same files in %d, other files in %d" % (
            reader, split_agree[reader, True], split_agree[reader, False]))
    for kind, count in kinds.most_common():
        print("  %-50s %3d (such as %s)" % (kind, count, examples[kind]))
    print("index: %d rows, %d agree with Python's email in every field" % (rows_total, rows_agree))
    for field, count in field_kinds.most_common():
        print("  %-10s differs in %d rows" % (field, count))
        for name, number, ours, theirs in field_examples[field][: 50 if details else 3]:
            print("      %s #%s: ours %r, Python %r" % (name, number, ours[:90], theirs[:90]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
