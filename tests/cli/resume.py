#!/usr/bin/env python3
"""A split run again after a kill -9 (fed through a FIFO up to a chosen
point, then killed once files of it stand) keeps every file that holds its
message as it stood (inode and time), replaces one damaged by hand, writes
the missing ones, and ends with the files of a split from nothing: for a
plain mbox, a gzip mailbox, a tar.gz export with a large member that is no
mail, standard input, and --once over copies (the same copy kept). The
index's digests of the files kept are those of their bytes.

usage: resume.py SIFTERLY_SPLIT
"""

import csv
import gzip
import hashlib
import os
import shutil
import signal
import subprocess

from mailtest import PROGRAM, check, files_of, in_temporary_folder, mbox, takeout, wait_for


def emls(directory):
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            if name.endswith('.eml'):
                path = os.path.join(root, name)
                info = os.stat(path)
                found[os.path.relpath(path, directory)] = (info.st_ino, info.st_mtime_ns)
    return found


def interrupted(source, fraction, target, options):
    """Feeds the first `fraction` of `source`'s bytes to a split through a
    FIFO and kills it (-9) once a file of it stands."""
    shutil.rmtree(target, ignore_errors=True)
    if os.path.exists('feed.fifo'):
        os.remove('feed.fifo')
    os.mkfifo('feed.fifo')
    process = subprocess.Popen([PROGRAM, '-q'] + options + ['feed.fifo', target],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    writer = os.open('feed.fifo', os.O_WRONLY)
    data = open(source, 'rb').read()
    os.write(writer, data[:int(len(data) * fraction)])
    wait_for(lambda: len(emls(target)) > 0, f'a file of {source}')
    process.send_signal(signal.SIGKILL)
    process.wait()
    os.close(writer)
    os.remove('feed.fifo')


def case(name, source, options=(), fraction=0.5, stdin=False):
    options = list(options)
    fresh = f'fresh-{name}'
    shutil.rmtree(fresh, ignore_errors=True)
    subprocess.run([PROGRAM, '-q'] + options + [source, fresh], check=True, capture_output=True)
    wanted = {n: d for n, d in files_of(fresh).items() if n.endswith('.eml')}

    target = f'out-{name}'
    interrupted(source, fraction, target, options)
    before = emls(target)
    check(0 < len(before) < len(wanted), f'{name}: {len(before)} of {len(wanted)} files stand')
    # One file damaged by hand, in place.
    damaged = sorted(before)[0]
    data = bytearray(open(os.path.join(target, damaged), 'rb').read())
    data[len(data) // 2] ^= 0x20
    open(os.path.join(target, damaged), 'r+b').write(data)
    before = emls(target)

    args = [PROGRAM, '-q', f'--index={target}.csv'] + options
    if stdin:
        result = subprocess.run(args + ['-', target], capture_output=True,
                                stdin=open(source, 'rb'))
    else:
        result = subprocess.run(args + [source, target], capture_output=True)
    check(result.returncode == 0, f'{name}: exit {result.returncode}: {result.stderr}')
    got = {n: d for n, d in files_of(target).items() if n.endswith('.eml')}
    check(got == wanted, f'{name}: {sorted(set(got) ^ set(wanted))} differ from a fresh split')
    after = emls(target)
    for file, identity in before.items():
        if file == damaged:
            check(after[file] != identity, f'{name}: the damaged {file} was not replaced')
        else:
            check(after.get(file) == identity, f'{name}: {file} was rewritten')
    kept = len(before) - 1
    note = (f'{kept} of the files stood there already with '
            + ('its message' if kept == 1 else 'their messages')).encode()
    check(kept == 0 or note in result.stderr, f'{name}: {result.stderr}')
    with open(f'{target}.csv', newline='', encoding='utf-8') as f:
        for row in csv.DictReader(f):
            if row['File']:
                digest = hashlib.sha256(open(os.path.join(target, row['File']), 'rb').read())
                check(row['SHA-256'] == digest.hexdigest(), f'{name}: digest of {row["File"]}')


def main():
    plain = mbox(300, 'plain', 4000, message_id=True)
    takeout(plain, mbox(50, 'other', 3000), 4 << 20)
    open('plain.mbox.gz', 'wb').write(gzip.compress(plain, 6))
    # Copies: each message twice, the second after all the firsts.
    copies = mbox(120, 'copy', 3000, message_id=True)
    open('copies.mbox', 'wb').write(copies + copies)

    for fraction in [0.25, 0.5, 0.9]:
        case(f'plain-{fraction}', 'plain.mbox', fraction=fraction)
        case(f'gzip-{fraction}', 'plain.mbox.gz', fraction=fraction)
    # Stopped inside the large member or after it.
    for fraction in [0.5, 0.95]:
        case(f'tgz-{fraction}', 'export.tgz', fraction=fraction)
    case('stdin', 'plain.mbox.gz', stdin=True)
    case('times', 'plain.mbox', ['--times'])
    case('once', 'copies.mbox', ['--once'], fraction=0.3)


in_temporary_folder('sifterly-resume-', main, 'all resumed')
