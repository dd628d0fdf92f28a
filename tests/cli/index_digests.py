#!/usr/bin/env python3
"""The index's SHA-256 of each file against sha256sum's, on every path: a
plain file (messages short and longer than what is read whole), mboxrd (whose
files are unquoted), standard input, gzip, a tar.gz, a folder of mailboxes,
and --once (a copy not written again has the digest of its own bytes).

usage: index_digests.py SIFTERLY_SPLIT
"""

import csv
import gzip
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

from mailtest import PROGRAM, check, failures


def mbox(count, tag, size):
    out = []
    for k in range(1, count + 1):
        body = ''.join(f'>From {tag} line {k}.{i}\n' if i % 7 == 0 else f'{tag} line {k}.{i}\n'
                       for i in range(size // 16))
        out.append(f'From {tag}@example.org Mon Jan  5 10:00:{k % 60:02d} 2026\n'
                   f'Message-ID: <{tag}{k % 3}@example.org>\nSubject: {tag} {k}\n\n{body}\n')
    return ''.join(out).encode()


def rows_of(index):
    with open(index, newline='', encoding='utf-8') as f:
        return list(csv.DictReader(f))


def sha256sum(paths):
    """The digests as sha256sum prints them, by path."""
    if not paths:
        return {}
    out = subprocess.run(['sha256sum', '--'] + paths, capture_output=True, check=True).stdout
    return {line[66:]: line[:64] for line in out.decode().splitlines()}


def case(name, args, target, stdin=None):
    shutil.rmtree(target, ignore_errors=True)
    result = subprocess.run([PROGRAM, '-q', f'--index={target}.csv'] + args, capture_output=True,
                            stdin=stdin)
    check(result.returncode == 0, f'{name}: exit {result.returncode}: {result.stderr}')
    rows = rows_of(f'{target}.csv')
    files = [os.path.join(target, row['File']) for row in rows if row['File']]
    sums = sha256sum(files)
    check(len(files) > 0, f'{name}: no files')
    for row in rows:
        if row['File']:
            path = os.path.join(target, row['File'])
            check(row['SHA-256'] == sums[path], f'{name}: {path}: {row["SHA-256"]} for {sums[path]}')
        else:
            check(len(row['SHA-256']) == 64, f'{name}: a copy not written has no digest: {row}')


work = tempfile.mkdtemp()
os.chdir(work)
# Messages of about 1 KiB and of 300 KiB, longer than what is read whole.
box = mbox(4, 'short', 1000) + mbox(2, 'long', 300_000)
open('box.mbox', 'wb').write(box)
open('box.mbox.gz', 'wb').write(gzip.compress(box))
os.makedirs('folder/sub')
open('folder/a.mbox', 'wb').write(mbox(3, 'a', 2000))
open('folder/sub/b.mbox', 'wb').write(gzip.compress(mbox(2, 'b', 400_000)))
with tarfile.open('box.tgz', 'w:gz') as t:
    t.add('box.mbox', 'Takeout/Mail/box.mbox')
    t.add('folder/a.mbox', 'Takeout/Mail/a.mbox')

case('plain', ['box.mbox', 'out-plain'], 'out-plain')
case('mboxrd', ['--format=mboxrd', 'box.mbox', 'out-rd'], 'out-rd')
with open('box.mbox', 'rb') as stdin:
    case('standard input', ['-', 'out-pipe'], 'out-pipe', stdin)
case('gzip', ['box.mbox.gz', 'out-gz'], 'out-gz')
case('tar.gz', ['box.tgz', 'out-tgz'], 'out-tgz')
case('folder', ['folder', 'out-folder'], 'out-folder')
case('once', ['--once', '-t', 'out-once', 'box.mbox', 'box.mbox.gz'], 'out-once')

shutil.rmtree(work)
if failures:
    sys.exit(1)
print('index digests: each as sha256sum reads its file')
