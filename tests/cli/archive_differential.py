#!/usr/bin/env python3
"""Archives as people make them, split from the file and from a pipe, against
each mailbox split alone.

Each archive is written by another program (GNU tar, bsdtar, Python's tarfile
and zipfile, Info-ZIP zip, 7z), with members of several MiB that are no mail
(random bytes, text of capitals) before, between and after the mailboxes. The
first mailbox's files go into the target, each later one's into a folder named
after its path; each must hold exactly what a split of that member alone
writes. Then a zip is damaged (a flipped signature, bytes after it, a cut, a
descriptor forged inside a stored member) and flipped or cut at each of its
bytes: a run either gives every message whole or fails.

usage: archive_differential.py SIFTERLY_SPLIT
"""

import io
import os
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unicodedata
import zipfile

from mailtest import PROGRAM, check, failures, files_of, mbox, run


def split_alone(path, out):
    result = run([path, out])
    assert result.returncode == 0, result.stderr
    return files_of(out)


def tool(*command):
    return shutil.which(command[0]) is not None


work = tempfile.mkdtemp()
os.chdir(work)
rng = random.Random(48)
os.makedirs('Takeout/Mail')
os.makedirs('Takeout/Drive')
mailboxes = {
    'Takeout/Mail/Inbox.mbox': mbox(6, 'inbox', 40000),
    'Takeout/Mail/Sent.mbox': mbox(4, 'sent', 70000),
    'Takeout/Mail/Lists.mbox': mbox(3, 'lists', 900),
}
others = {
    # Over a MiB, and in the range that one read of the library passes.
    'Takeout/Drive/photo.jpg': rng.randbytes(3 * 1024 * 1024 + 123),
    'Takeout/Drive/big.html': bytes(rng.choice(b'ABCDEFGHIJKLMNOPQRSTUVWXYZ \n')
                                    for _ in range(1_050_000)),
    'Takeout/Drive/notes.txt': b'a text\nFrom here on a line beginning with From\n' * 40000,
    'Takeout/Drive/empty': b'',
}
for name, data in {**mailboxes, **others}.items():
    open(name, 'wb').write(data)
alone = {name: split_alone(name, 'alone-' + name.replace('/', '_')) for name in mailboxes}

# Large members that are no mail before, between and after the mailboxes.
order = ['Takeout/Drive/photo.jpg', 'Takeout/Mail/Inbox.mbox', 'Takeout/Drive/big.html',
         'Takeout/Drive/empty', 'Takeout/Mail/Sent.mbox', 'Takeout/Drive/notes.txt',
         'Takeout/Mail/Lists.mbox', 'Takeout/Drive/photo.jpg']
order_unique = list(dict.fromkeys(order))


def python_tar(name, mode, format=tarfile.GNU_FORMAT):
    with tarfile.open(name, mode, format=format) as t:
        for member in order_unique:
            t.add(member)


def python_zip(name, method):
    with zipfile.ZipFile(name, 'w', method) as z:
        for member in order_unique:
            z.write(member)


class Unseekable(io.RawIOBase):
    """A file written to as to a pipe: zipfile then writes a data descriptor
    after each member."""

    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


def python_zip_streamed(name):
    with open(name, 'wb') as f, zipfile.ZipFile(Unseekable(f), 'w', zipfile.ZIP_DEFLATED) as z:
        for member in order_unique:
            with z.open(member, 'w') as w:
                w.write(open(member, 'rb').read())


makers = [
    ('gnu.tar', lambda n: subprocess.run(['tar', '-cf', n] + order_unique, check=True)),
    ('gnu.tgz', lambda n: subprocess.run(['tar', '-czf', n] + order_unique, check=True)),
    ('bsd.tar', lambda n: subprocess.run(['bsdtar', '-cf', n] + order_unique, check=True),
     'bsdtar'),
    ('bsd.zip', lambda n: subprocess.run(['bsdtar', '--format=zip', '-cf', n] + order_unique,
                                         check=True), 'bsdtar'),
    ('pax.tar.gz', lambda n: python_tar(n, 'w:gz', tarfile.PAX_FORMAT)),
    ('python.tar.xz', lambda n: python_tar(n, 'w:xz')),
    ('stored.zip', lambda n: python_zip(n, zipfile.ZIP_STORED)),
    ('deflated.zip', lambda n: python_zip(n, zipfile.ZIP_DEFLATED)),
    ('lzma.zip', lambda n: python_zip(n, zipfile.ZIP_LZMA)),
    ('streamed.zip', python_zip_streamed),
    ('infozip.zip', lambda n: subprocess.run(['zip', '-q', n] + order_unique, check=True), 'zip'),
    ('infozip-stored.zip', lambda n: subprocess.run(['zip', '-q', '-0', n] + order_unique,
                                                    check=True), 'zip'),
    ('7z.zip', lambda n: subprocess.run(['7z', 'a', '-tzip', '-bd', n] + order_unique,
                                        check=True, capture_output=True), '7z'),
    ('archive.7z', lambda n: subprocess.run(['7z', 'a', '-bd', n] + order_unique,
                                            check=True, capture_output=True), '7z'),
]


def expected_layout():
    """What a split of the archive writes: the first mailbox in the target,
    each later one in the folder of its path."""
    layout = {}
    first = True
    for member in order_unique:
        if member not in mailboxes:
            continue
        prefix = '' if first else member + '/'
        first = False
        for name, data in alone[member].items():
            layout[prefix + name] = data
    return layout


expected = expected_layout()
for maker in makers:
    name, make = maker[0], maker[1]
    if len(maker) > 2 and not tool(maker[2]):
        print('skipped (no ' + maker[2] + '):', name)
        continue
    make(name)
    for way in ('file', 'pipe'):
        if name.endswith('.7z') and way == 'pipe':
            # Its headers stand at its end: from a pipe it is refused, with
            # advice that keeps its members apart.
            with open(name, 'rb') as f:
                result = run(['-', f'out-{name}-pipe'], stdin=f)
            check(result.returncode != 0 and b'7z x -oDIR FILE' in result.stderr
                  and not os.path.exists(f'out-{name}-pipe'),
                  f'{name} from a pipe: exit {result.returncode}: {result.stderr.decode()}')
            continue
        out = f'out-{name}-{way}'
        if way == 'file':
            result = run([name, out])
        else:
            with open(name, 'rb') as f:
                result = run(['-', out], stdin=f)
        check(result.returncode == 0,
              f'{name} from a {way}: exit {result.returncode}: {result.stderr.decode()}')
        got = files_of(out) if os.path.isdir(out) else {}
        check(got == expected,
              f'{name} from a {way}: {sorted(set(got) ^ set(expected)) or "bytes differ"}')
    print(name, 'agrees with each mailbox split alone, from the file and from a pipe')

# Damage to a zip: each is a failure, from the file and from a pipe.
base = open('deflated.zip', 'rb').read()
second = base.find(b'PK\x03\x04', 1)
directory = base.find(b'PK\x01\x02')
damaged = {
    'flipped-signature.zip': base[:second] + b'PK\x03\x05' + base[second + 4:],
    'appended.zip': base + b'some bytes after the archive\n',
    'cut-in-directory.zip': base[:directory + 30],
    'cut-in-end-record.zip': base[:-5],
}


def runs_of(name):
    yield 'file', run([name, 'out-' + name])
    with open(name, 'rb') as f:
        yield 'pipe', run(['-', 'out-pipe-' + name], stdin=f)


for name, data in damaged.items():
    open(name, 'wb').write(data)
    for way, result in runs_of(name):
        check(result.returncode != 0, f'{name} from a {way} gave exit 0')
print('a damaged zip fails, from the file and from a pipe')

# Bytes after a 7z file's archive, which 7z t warns of, are a failure too;
# the messages before them are whole.
if tool('7z'):
    open('appended.7z', 'wb').write(open('archive.7z', 'rb').read() + b'bytes after it\n')
    result = run(['appended.7z', 'out-appended.7z'])
    check(result.returncode == 3 and b'15 bytes follow the end of its 7z archive' in result.stderr,
          f'bytes after a 7z archive: exit {result.returncode}, {result.stderr!r}')
    print('bytes after a 7z archive fail')

# Two archives one after the other through a pipe: both are read.
with zipfile.ZipFile('second.zip', 'w') as z:
    z.write('Takeout/Mail/Lists.mbox', 'Other/Lists.mbox')
with open('two.zip', 'wb') as f:
    f.write(base + open('second.zip', 'rb').read())
for way, result in runs_of('two.zip'):
    out = ('out-' if way == 'file' else 'out-pipe-') + 'two.zip'
    got = files_of(out) if os.path.isdir(out) else {}
    check(result.returncode == 0 and all(got.get('Other/Lists.mbox/' + n) == d
                                         for n, d in alone['Takeout/Mail/Lists.mbox'].items()),
          f'two zips from a {way}: exit {result.returncode}, {result.stderr.decode()}')
print('two zips one after the other are both read')

# A stored member whose content holds a data descriptor that fits the bytes
# before it: from the file, the central directory's size holds; from a pipe,
# the member is read whole or the run fails.
head = mbox(2, 'forged', 300)
import binascii
import struct
forged = head + b'PK\x07\x08' + struct.pack('<III', binascii.crc32(head), len(head), len(head)) \
    + mbox(2, 'after', 300)
open('forged.mbox', 'wb').write(forged)
forged_alone = split_alone('forged.mbox', 'alone-forged')


with open('forged.zip', 'wb') as f, zipfile.ZipFile(Unseekable(f), 'w', zipfile.ZIP_STORED) as z:
    with z.open('forged.mbox', 'w') as w:
        w.write(forged)
for way, result in runs_of('forged.zip'):
    out = ('out-' if way == 'file' else 'out-pipe-') + 'forged.zip'
    whole = os.path.isdir(out) and files_of(out) == forged_alone
    if way == 'file':
        check(result.returncode == 0 and whole, 'the forged descriptor cut the member of a file')
    else:
        check(result.returncode != 0 or whole, 'the forged descriptor cut the member of a pipe')
print('a descriptor inside a stored member does not cut it')

# Members whose folders would meet on a file system that ignores case and how
# characters are composed (macOS's, Windows'), or be taken for the files and
# folders a split writes beside them: each gets a folder of its own, and
# every file stays.
clashing = ['Inbox', 'Sent', 'sent', 'SENT', '1-email.eml', '2-EMAIL.EML', 'index.csv', 'labels/Work', 'a',
            'a/1-email.eml', 'Straße', 'STRASSE', 'Ünï', 'ünï', 'Caf\u00e9', 'Cafe\u0301']
with tarfile.open('clashing.tar', 'w') as t:
    for number, name in enumerate(clashing):
        data = mbox(2, f'clash{number}', 100)
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
result = run(['clashing.tar', 'out-clashing'])
got = files_of('out-clashing')
folders = {os.path.dirname(path) for path in got}
check(result.returncode == 0 and len(got) == 2 * len(clashing)
      and len({unicodedata.normalize('NFD', folder).casefold() for folder in folders})
      == len(clashing),
      f'clashing members: exit {result.returncode}, {len(got)} files in {sorted(folders)}')
for path, data in got.items():
    check(b'Subject: clash' in data, f'{path} is no message')
print('members whose folders would meet get folders of their own:', ' '.join(sorted(folders)))

# A tar whose first entry is a folder named "From ..." is an archive, not a
# mailbox: the tar's signature is looked for before a From_ line.
os.makedirs('From old laptop', exist_ok=True)
shutil.copy('Takeout/Mail/Lists.mbox', 'From old laptop/Lists.mbox')
subprocess.run(['tar', '-cf', 'from-folder.tar', 'From old laptop'], check=True)
for way, result in runs_of('from-folder.tar'):
    out = ('out-' if way == 'file' else 'out-pipe-') + 'from-folder.tar'
    check(result.returncode == 0 and os.path.isdir(out)
          and files_of(out) == alone['Takeout/Mail/Lists.mbox'],
          f'a tar whose first entry begins "From " from a {way}: {result.stderr.decode()}')
print('a tar whose first entry is named "From ..." is read as a tar')

# A member that cannot be read here beside a mailbox: encrypted (Info-ZIP's
# -P), or compressed with Deflate64 (7z's -mm=Deflate64). It is named in a
# note, and the mailbox is split.
unreadable = []
if tool('zip'):
    subprocess.run(['zip', '-q', '-P', 'secret', 'encrypted.zip', 'Takeout/Drive/big.html'],
                   check=True)
    subprocess.run(['zip', '-q', 'encrypted.zip', 'Takeout/Mail/Lists.mbox'], check=True)
    unreadable.append(('encrypted.zip', b'is not read: it is encrypted'))
if tool('7z'):
    subprocess.run(['7z', 'a', '-tzip', '-mm=Deflate64', '-bd', 'deflate64.zip',
                    'Takeout/Drive/big.html'], check=True, capture_output=True)
    subprocess.run(['zip', '-q', 'deflate64.zip', 'Takeout/Mail/Lists.mbox'], check=True)
    unreadable.append(('deflate64.zip', b'is not read: it uses Deflate64, which is not read here'))
for name, note in unreadable:
    for way, result in runs_of(name):
        out = ('out-' if way == 'file' else 'out-pipe-') + name
        check(result.returncode == 0 and note in result.stderr and os.path.isdir(out)
              and files_of(out) == alone['Takeout/Mail/Lists.mbox'],
              f'{name} from a {way}: exit {result.returncode}: {result.stderr.decode()}')
print('a member that cannot be read here is named, and the mailbox beside it split')

# --format applies to every member: to whether it is a mailbox, and to how
# it is split, as it does to the member split alone.
open('marker.txt', 'wb').write(b'Some preamble\nFrom Windows 1\nSubject: a\n\nbody\n'
                               b'From Windows 2\nSubject: b\n\nbody\n')
open('both.mbox', 'wb').write(b'From a@b Thu Jan  1 00:00:00 2004\nSubject: x\n\n'
                              b'From Windows text\n\nFrom a@b Thu Jan  1 00:00:00 2004\n'
                              b'Subject: y\n\nb\n')
subprocess.run(['tar', '-cf', 'formats.tar', 'marker.txt', 'both.mbox'], check=True)
for told, members in (('mbox', ['both.mbox']), ('marker', ['marker.txt', 'both.mbox'])):
    wanted = {}
    for number, member in enumerate(members):
        result = run([f'--format={told}', member, f'alone-{told}-{member}'])
        for name, data in files_of(f'alone-{told}-{member}').items():
            wanted[(member + '/' if number else '') + name] = data
    result = run([f'--format={told}', 'formats.tar', f'out-formats-{told}'])
    check(result.returncode == 0 and files_of(f'out-formats-{told}') == wanted,
          f'--format={told} on an archive: exit {result.returncode}, {result.stderr.decode()}')
print('--format applies to every member as to that member alone')

# A zip member's UTF-8 name (flag bit 11, as Python's zipfile and most
# Windows tools write it) names its folder, whatever the locale.
with zipfile.ZipFile('utf8.zip', 'w') as z:
    z.write('Takeout/Mail/Lists.mbox', 'first.mbox')
    z.write('Takeout/Mail/Lists.mbox', 'Posteingang/Entw\u00fcrfe.mbox')
for way, result in runs_of('utf8.zip'):
    out = ('out-' if way == 'file' else 'out-pipe-') + 'utf8.zip'
    check(result.returncode == 0
          and os.path.isdir(os.path.join(out, 'Posteingang/Entw\u00fcrfe.mbox')),
          f'a UTF-8 zip name from a {way}: {result.stderr.decode()}')
print('a zip member\'s UTF-8 name names its folder')

# A member name that is not UTF-8 (Latin-1, as an old tar writes it) is
# shown escaped in the index, whose File column is UTF-8.
with tarfile.open('latin1.tar', 'w', format=tarfile.GNU_FORMAT, encoding='latin-1') as t:
    for name in ('first.mbox', 'caf\xe9.mbox'):
        data = mbox(1, 'latin', 100)
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
result = run(['--index=latin1.csv', 'latin1.tar', 'out-latin1'])
index = open('latin1.csv', 'rb').read() if os.path.exists('latin1.csv') else b''
check(result.returncode == 0 and b'\r\n1,caf\\xe9.mbox/1-email.eml,' in index,
      f'a Latin-1 member name in the index: {index!r}')
print('a member name that is not UTF-8 is escaped in the index')

# A tar from a pipe that pauses: the messages complete before the pause are
# on disk while it lasts (waited for here as long as a loaded machine may need,
# never timed), as for a plain pipe.
import time
for kind in ('tar', 'zip'):
    buffer = io.BytesIO()
    if kind == 'tar':
        with tarfile.open(fileobj=buffer, mode='w') as t:
            t.add('Takeout/Drive/big.html')
            t.add('Takeout/Mail/Inbox.mbox')
    else:
        with zipfile.ZipFile(buffer, 'w', zipfile.ZIP_DEFLATED) as z:
            z.write('Takeout/Drive/big.html')
            z.write('Takeout/Mail/Inbox.mbox')
    data = buffer.getvalue()
    inbox = mailboxes['Takeout/Mail/Inbox.mbox']
    if kind == 'tar':
        pause = data.find(inbox) + inbox.find(b'From inbox', inbox.find(b'Subject: inbox 3')) + 20
    else:
        pause = data.find(b'PK\x03\x04', 1) + (len(data) - data.find(b'PK\x03\x04', 1)) // 2
    out = f'out-paused-{kind}'
    program = subprocess.Popen([PROGRAM, '-q', '-', out], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    program.stdin.write(data[:pause])
    program.stdin.flush()
    first = os.path.join(out, '1-email.eml')
    for _ in range(6000):
        if os.path.exists(first) or program.poll() is not None:
            break
        time.sleep(0.01)
    check(os.path.exists(first), f'a paused {kind} pipe held back its complete messages')
    program.stdin.write(data[pause:])
    program.stdin.close()
    check(program.wait() == 0 and files_of(out) == alone['Takeout/Mail/Inbox.mbox'],
          f'a paused {kind} pipe: {program.stderr.read().decode()}')
print('a tar or zip from a pipe that pauses has its complete messages on disk meanwhile')

# Real mailboxes that other programs wrote, where they stand beside the
# project (../shared/realmail), in a tgz and a zip with a large member that
# is no mail before and between them: each mailbox's folder holds what it
# split alone writes.
realmail = os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../../shared/realmail')
if os.path.isdir(realmail):
    names = sorted(n for n in os.listdir(realmail) if n != 'SOURCES.txt')
    os.makedirs('real', exist_ok=True)
    members = []
    for number, name in enumerate(names):
        if number % 20 == 0:
            shutil.copy('Takeout/Drive/photo.jpg', f'real/photo{number}.jpg')
            members.append(f'photo{number}.jpg')
        shutil.copy(os.path.join(realmail, name), os.path.join('real', name))
        members.append(name)
    subprocess.run(['tar', '-czf', 'real.tgz', '-C', 'real'] + members, check=True)
    with zipfile.ZipFile('real.zip', 'w', zipfile.ZIP_DEFLATED) as z:
        for member in members:
            z.write(os.path.join('real', member), member)
    split_alone_real = {}
    for name in names:
        result = run([os.path.join('real', name), 'alone-real-' + name])
        if result.returncode == 0:
            split_alone_real[name] = files_of('alone-real-' + name)
    for archive in ('real.tgz', 'real.zip'):
        for way, result in runs_of(archive):
            out = ('out-' if way == 'file' else 'out-pipe-') + archive
            check(result.returncode == 0, f'{archive} from a {way}: {result.stderr.decode()}')
            got = files_of(out) if os.path.isdir(out) else {}
            root = {path: data for path, data in got.items() if '/' not in path}
            in_root = [name for name, files in split_alone_real.items()
                       if files == root and not os.path.isdir(os.path.join(out, name))]
            check(len(in_root) == 1, f'{archive} from a {way}: the target holds no mailbox whole')
            for name, files in split_alone_real.items():
                if in_root and name == in_root[0]:
                    continue
                folder = {path[len(name) + 1:]: data for path, data in got.items()
                          if path.startswith(name + '/')}
                check(folder == files, f'{archive} from a {way}: {name} differs from it alone')
    print(len(split_alone_real), 'real mailboxes in a tgz and a zip agree with each split alone')
else:
    print('skipped: no real mailboxes beside the project')

# Every byte of a small zip of two mailboxes flipped, and the zip cut at every
# length: exit 0 only where every file holds a message whole. A flip may turn
# a name into another, or a mailbox into a member of another kind, which the
# notes then name; no file holds other bytes.
small = {'a.mbox': mbox(2, 'a', 120), 'b.mbox': mbox(2, 'b', 120)}
for name, data in small.items():
    open(name, 'wb').write(data)
with zipfile.ZipFile('small.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for name in small:
        z.write(name)
messages = set()
for name in small:
    messages.update(split_alone(name, 'alone-small-' + name).values())
zip_bytes = open('small.zip', 'rb').read()
variants = [zip_bytes[:n] for n in range(len(zip_bytes))]
variants += [zip_bytes[:i] + bytes([zip_bytes[i] ^ 0x10]) + zip_bytes[i + 1:]
             for i in range(len(zip_bytes))]
wrong = 0
for i, variant in enumerate(variants):
    open('variant.zip', 'wb').write(variant)
    for way in ('file', 'pipe'):
        out = f'out-variant-{way}'
        shutil.rmtree(out, ignore_errors=True)
        if way == 'file':
            result = run(['variant.zip', out])
        else:
            result = run(['-', out], stdin=open('variant.zip', 'rb'))
        if result.returncode != 0:
            continue
        got = list(files_of(out).values()) if os.path.isdir(out) else []
        told = b'no mailbox' in result.stderr or b'not read' in result.stderr
        if any(data not in messages for data in got) or (len(got) != len(messages) and not told):
            wrong += 1
            if wrong <= 5:
                check(False, f'variant {i} of small.zip from a {way}: exit 0 with '
                             f'{len(got)} files: {result.stderr.decode()}')
check(wrong == 0, f'{wrong} flipped or cut zips gave exit 0 without every message whole')
print(f'{len(variants)} cut or flipped zips: each gives every message whole or fails')

shutil.rmtree(work)
print(f'{len(failures)} failed' if failures else 'all agree')
sys.exit(1 if failures else 0)
