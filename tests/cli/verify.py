#!/usr/bin/env python3
"""--verify against the split it checks, on every way in: a plain mbox, a
marker mailbox, messages longer than what is compared at once, mboxrd
(whose files are unquoted), standard input, each
compressor, a tar.gz and a zip with a large member that is no mail, and a
folder of mailboxes. A whole split verifies (exit 0) and is left exactly as
it was; a changed byte, a missing file, a longer file and an extra .eml
file are each named and end in exit 4, without a file or folder changed;
a missing target is an error that makes nothing.

usage: verify.py SIFTERLY_SPLIT
"""

import bz2
import gzip
import hashlib
import lzma
import os
import shutil
import subprocess
import zipfile

from mailtest import PROGRAM, check, in_temporary_folder, mbox, takeout


def state(directory):
    """What a run could change: every entry below `directory`, its inode,
    time and bytes."""
    found = {}
    for root, dirs, names in os.walk(directory):
        for name in dirs + names:
            path = os.path.join(root, name)
            info = os.lstat(path)
            digest = (hashlib.sha256(open(path, 'rb').read()).hexdigest()
                      if os.path.isfile(path) else None)
            found[os.path.relpath(path, directory)] = (info.st_ino, info.st_mtime_ns, digest)
    return found


def verify(args, stdin=None):
    return subprocess.run([PROGRAM, '-q', '--verify'] + args, capture_output=True,
                          stdin=open(stdin, 'rb') if stdin else None)


def case(name, args, target, damage_in, stdin=None):
    """Splits with `args` (then `target`), verifies, then damages three
    files of the folder `damage_in` of the target and adds a fourth."""
    shutil.rmtree(target, ignore_errors=True)
    split = subprocess.run([PROGRAM, '-q'] + args + [target], capture_output=True,
                           stdin=open(stdin, 'rb') if stdin else None)
    check(split.returncode == 0, f'{name}: split: exit {split.returncode}: {split.stderr}')
    before = state(target)
    result = verify(args + [target], stdin)
    check(result.returncode == 0 and result.stdout.decode().endswith(f'verified in {target}\n'),
          f'{name}: a whole split: exit {result.returncode}: {result.stdout[-200:]} '
          f'{result.stderr}')
    check(state(target) == before, f'{name}: a verification changed the target')

    folder = os.path.join(target, damage_in)
    changed = os.path.join(folder, '2-email.eml')
    data = bytearray(open(changed, 'rb').read())
    data[len(data) // 2] ^= 0x01
    open(changed, 'wb').write(data)
    longer = os.path.join(folder, '3-email.eml')
    open(longer, 'ab').write(b'\n')
    missing = os.path.join(folder, '4-email.eml')
    os.remove(missing)
    extra = os.path.join(folder, '999-email.eml')
    shutil.copy(os.path.join(folder, '1-email.eml'), extra)
    before = state(target)
    result = verify(args + [target], stdin)
    lines = sorted(result.stdout.decode().splitlines())
    wanted = sorted([f'{changed}: differs', f'{longer}: differs', f'{missing}: missing',
                     f"{extra}: no message's file"])
    check(result.returncode == 4, f'{name}: damaged: exit {result.returncode}: {result.stderr}')
    check(lines == wanted, f'{name}: damaged: {lines} for {wanted}')
    check(b'1 missing, 2 different, 1 file no message' in result.stderr,
          f'{name}: damaged: {result.stderr}')
    check(state(target) == before, f'{name}: a verification changed the damaged target')


def main():
    plain = mbox(40, 'plain', 3000)
    open('plain.mbox', 'wb').write(plain)
    open('marker.mbx', 'wb').write(b''.join(
        b'From Windows %d\r\nSubject: m%d\r\n\r\nbody %d\r\n' % (k, k, k) for k in range(40)))
    open('quoted.mbox', 'wb').write(plain.replace(b'\nplain line', b'\n>From plain line'))
    open('plain.mbox.gz', 'wb').write(gzip.compress(plain))
    open('plain.mbox.bz2', 'wb').write(bz2.compress(plain))
    open('plain.mbox.xz', 'wb').write(lzma.compress(plain))
    have_zstd = shutil.which('zstd') is not None
    if have_zstd:
        subprocess.run(['zstd', '-q', '-f', 'plain.mbox'], check=True)
    # Archives as exports come: a mailbox, a large member that is no
    # mail, a second mailbox in a folder of its own.
    takeout(open('plain.mbox', 'rb').read(), mbox(12, 'other', 2000), 3 << 20)
    with zipfile.ZipFile('export.zip', 'w', zipfile.ZIP_DEFLATED) as z:
        z.write('plain.mbox', 'Mail/Inbox.mbox')
        z.write('noise.bin', 'Drive/photo.bin')
        z.write('other.mbox', 'Mail/Sent.mbox')
    os.makedirs('tree/Inbox.sbd')
    shutil.copy('plain.mbox', 'tree/Inbox')
    shutil.copy('other.mbox', 'tree/Inbox.sbd/Work')
    shutil.copy('plain.mbox.gz', 'tree/2019.mbox.gz')

    case('plain', ['plain.mbox'], 'out-plain', '')
    # Messages longer than a stretch of a file read ahead to compare.
    open('long.mbox', 'wb').write(mbox(6, 'long', 700000))
    open('long.mbox.gz', 'wb').write(gzip.compress(open('long.mbox', 'rb').read(), 1))
    case('long messages', ['long.mbox'], 'out-long', '')
    case('long messages, gzip', ['long.mbox.gz'], 'out-long-gz', '')
    case('marker', ['marker.mbx'], 'out-marker', '')
    case('mboxrd', ['--format=mboxrd', 'quoted.mbox'], 'out-quoted', '')
    case('standard input', ['-'], 'out-stdin', '', stdin='plain.mbox.gz')
    for ext in ['gz', 'bz2', 'xz'] + (['zst'] if have_zstd else []):
        case(ext, [f'plain.mbox.{ext}'], f'out-{ext}', '')
    case('tar.gz', ['export.tgz'], 'out-tgz', 'Takeout/Mail/Sent.mbox')
    case('zip', ['export.zip'], 'out-zip', '')
    case('folder', ['tree'], 'out-tree', 'Inbox/Work')
    # Several mailboxes, each in a folder of the target.
    shutil.rmtree('out-t', ignore_errors=True)
    subprocess.run([PROGRAM, '-q', '-t', 'out-t', 'plain.mbox', 'other.mbox'], check=True)
    result = verify(['-t', 'out-t', 'plain.mbox', 'other.mbox'])
    check(result.returncode == 0, f'-t: exit {result.returncode}: {result.stderr}')
    os.remove('out-t/other/5-email.eml')
    result = verify(['-t', 'out-t', 'plain.mbox', 'other.mbox'])
    check(result.returncode == 4 and result.stdout == b'out-t/other/5-email.eml: missing\n',
          f'-t, one missing: exit {result.returncode}: {result.stdout} {result.stderr}')

    # Only the messages chosen are checked, under the names they get.
    result = verify(['--messages=5-7', 'plain.mbox', 'out-plain'])
    check(result.returncode == 0 and result.stdout.startswith(b'3 messages verified'),
          f'--messages: exit {result.returncode}: {result.stdout} {result.stderr}')

    # No target: nothing to compare, and nothing is made.
    result = verify(['plain.mbox', 'absent'])
    check(result.returncode == 3 and b'cannot verify in "absent/"' in result.stderr
          and not os.path.exists('absent'),
          f'no target: exit {result.returncode}: {result.stderr}')
    for option in ['--index=x.csv', '--labels', '--once']:
        result = verify([option, 'plain.mbox', 'out-plain'])
        check(result.returncode == 2, f'{option}: exit {result.returncode}: {result.stderr}')


in_temporary_folder('sifterly-verify-', main, 'all verified')
