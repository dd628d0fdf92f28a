#!/usr/bin/env python3
"""Collections as people keep them, split in one run, against each mailbox
split alone.

Each collection is a folder or a list of files as mail programs and exports
leave them: two Takeout parts (a .tgz by GNU tar, a .zip by Python's
zipfile), a Thunderbird tree (.sbd folders, .msf files, an empty "Unsent
Messages", a Mozilla "From -" mailbox and a CR-only one), an Apple Mail
export with a bundle in a bundle, a folder of compressed mailboxes, a loop of
links, a Maildir inside. Large files that are no mail stand among them. Each
mailbox's folder of the target must hold exactly what a split of that
mailbox alone writes, and nothing else may be written. Python's mailbox
module reads the plain mailboxes as an independent count. Then a run is
stopped at a chosen place inside a collection (SIGTERM and kill -9 while a
FIFO of it waits for more) and, with root, fills a small disk: whole files
only, and the index lists exactly the files that stay.

usage: collection_differential.py SIFTERLY_SPLIT
"""

import csv
import mailbox
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import zipfile

from mailtest import PROGRAM, check, failures, files_of, mbox, run, wait_for


def write(path, data):
    os.makedirs(os.path.dirname(path) or '.', exist_ok=True)
    open(path, 'wb').write(data)


def split_alone(path):
    out = tempfile.mkdtemp(dir='.', prefix='alone-')
    shutil.rmtree(out)
    result = run([path, out])
    assert result.returncode == 0, (path, result.stderr)
    return files_of(out)


def compare(case, target, expected, stderr):
    """`expected` maps each mailbox split to its folder of `target`: the
    folder holds what the mailbox alone gives, and the target nothing more."""
    written = files_of(target)
    wanted = {}
    for source, folder in expected.items():
        for name, data in split_alone(source).items():
            wanted[os.path.normpath(os.path.join(folder, name))] = data
    missing = sorted(set(wanted) - set(written))
    extra = sorted(set(written) - set(wanted))
    check(not missing, f'{case}: files missing: {missing[:5]}')
    check(not extra, f'{case}: files not expected: {extra[:5]}')
    differ = [name for name in wanted if name in written and written[name] != wanted[name]]
    check(not differ, f'{case}: files that differ from the mailbox split alone: {differ[:5]}')
    for source, folder in expected.items():
        check(f'"{source}": ' in stderr, f'{case}: no note for {source}')


work = tempfile.mkdtemp()
os.chdir(work)
rng = random.Random(50)
noise = rng.randbytes(3 * 1024 * 1024 + 17)

# Two Takeout parts: the mailboxes are spread over them, with a large photo.
write('src/Takeout/Mail/Inbox.mbox', mbox(5, 'inbox', 30000))
write('src/Takeout/Mail/Sent.mbox', mbox(3, 'sent', 50000))
write('src/Takeout/Drive/photo.jpg', noise)
subprocess.run(['tar', '-czf', 'takeout-001.tgz', '-C', 'src', 'Takeout/Drive/photo.jpg',
                'Takeout/Mail/Inbox.mbox'], check=True)
with zipfile.ZipFile('takeout-002.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.write('src/Takeout/Mail/Sent.mbox', 'Takeout/Mail/Sent.mbox')
    z.write('src/Takeout/Drive/photo.jpg', 'Takeout/Drive/photo-2.jpg')
    z.write('src/Takeout/Mail/Inbox.mbox', 'Takeout/Mail/Archived.mbox')
result = run(['-t', 'out-takeout', 'takeout-001.tgz', 'takeout-002.zip'])
check(result.returncode == 0, f'takeout: exit {result.returncode}: {result.stderr}')
compare('takeout', 'out-takeout',
        {'takeout-001.tgz': 'takeout-001', 'takeout-002.zip': 'takeout-002'},
        result.stderr.decode())
check(b'13 messages in 3 mailboxes written to out-takeout' in result.stdout,
      f'takeout: summary {result.stdout}')

# A Thunderbird profile's Local Folders.
tb = 'Local Folders'
write(f'{tb}/Inbox', mbox(4, 'tb-inbox', 2000, envelope='-'))
write(f'{tb}/Inbox.msf', b'// <!-- <mdb:mork:z v="1.4"/> -->\n' + noise[:200000])
write(f'{tb}/Inbox.sbd/Work', mbox(3, 'tb-work', 3000, line_end='\r'))
write(f'{tb}/Inbox.sbd/Work.msf', b'// <!-- <mdb:mork:z v="1.4"/> -->\n')
write(f'{tb}/Inbox.sbd/Work.sbd/2026', mbox(2, 'tb-2026', 900))
write(f'{tb}/Trash', mbox(2, 'tb-trash', 700))
write(f'{tb}/Unsent Messages', b'')
write(f'{tb}/panacea.dat', noise)
write(f'{tb}/msgFilterRules.dat', b'version="9"\nlogging="no"\n')
result = run([tb, 'out-tb'])
check(result.returncode == 0, f'thunderbird: exit {result.returncode}: {result.stderr}')
stderr = result.stderr.decode()
compare('thunderbird', 'out-tb',
        {f'{tb}/Inbox': 'Inbox', f'{tb}/Inbox.sbd/Work': 'Inbox/Work',
         f'{tb}/Inbox.sbd/Work.sbd/2026': 'Inbox/Work/2026', f'{tb}/Trash': 'Trash'},
        stderr)
check('Inbox.msf' in stderr and 'panacea.dat' in stderr and 'Unsent Messages' in stderr,
      f'thunderbird: the files passed over are not named: {stderr}')
# Python's mbox reader splits at every "From " line: the plain mailboxes'
# bodies hold none. It cannot read the CR-only one, whose lines it never ends.
for source, folder in [(f'{tb}/Inbox', 'Inbox'), (f'{tb}/Trash', 'Trash')]:
    count = len(mailbox.mbox(source, create=False))
    files = [n for n in os.listdir(os.path.join('out-tb', folder)) if n.endswith('.eml')]
    check(count == len(files), f'thunderbird: {source}: python reads {count}, {len(files)} files')

# An Apple Mail export: a bundle in a bundle, with the files a bundle holds.
write('Export/Work.mbox/mbox', mbox(3, 'apple-work', 4000))
write('Export/Work.mbox/Info.plist', b'<?xml version="1.0"?>\n<plist/>\n')
write('Export/Work.mbox/table_of_contents', noise[:5000])
write('Export/Work.mbox/Projects.mbox/mbox', mbox(2, 'apple-projects', 4000))
write('Export/Inbox.mbox/mbox', mbox(2, 'apple-inbox', 600))
result = run(['-t', 'out-apple', 'Export'])
check(result.returncode == 0, f'apple: exit {result.returncode}: {result.stderr}')
compare('apple', 'out-apple',
        {'Export/Inbox.mbox': 'Export/Inbox', 'Export/Work.mbox': 'Export/Work',
         'Export/Work.mbox/Projects.mbox': 'Export/Work/Projects'},
        result.stderr.decode())
check(b'Info.plist' not in result.stderr, f'apple: a bundle file named: {result.stderr}')

# A folder of compressed mailboxes, and compressed data that is no mail.
years = {'2019.mbox.gz': ['gzip'], '2020.mbox.bz2': ['bzip2'], '2021.mbox.xz': ['xz'],
         '2022.mbox.zst': ['zstd', '-q']}
for k, (name, compressor) in enumerate(years.items()):
    data = mbox(3 + k, f'year{k}', 20000)
    write(f'years/{name}', subprocess.run(compressor + ['-c'], input=data,
                                          capture_output=True, check=True).stdout)
write('years/photos.tar.gz', subprocess.run(['gzip', '-c'], input=noise, capture_output=True,
                                            check=True).stdout)
result = run(['-t', 'out-years', 'years'])
stderr = result.stderr.decode()
check(result.returncode == 0, f'years: exit {result.returncode}: {stderr}')
compare('years', 'out-years', {f'years/{name}': 'years/' + name.split('.')[0] for name in years},
        stderr)
check('photos.tar.gz' in stderr, f'years: compressed data that is no mail is not named: {stderr}')

# Links: one back up (a loop), one out of the folder, one to a mailbox
# inside, which is split once, under its own path.
write('linked/a/box', mbox(2, 'linked', 800))
os.symlink('..', 'linked/a/up')
os.symlink(os.path.abspath('Export/Inbox.mbox'), 'linked/outside')
os.symlink('a/box', 'linked/again')
result = run(['linked', 'out-linked'])
stderr = result.stderr.decode()
check(result.returncode == 0, f'links: exit {result.returncode}: {stderr}')
compare('links', 'out-linked', {'linked/a/box': 'a/box'}, stderr)
check('3 links are not followed' in stderr, f'links: {stderr}')

# A Maildir inside a folder of mailboxes is named and passed over.
write('mixed/box.mbox', mbox(2, 'mixed', 800))
write('mixed/Maildir/cur/1700000000.1.host:2,S', b'From: a@example.org\n\nhi\n')
os.makedirs('mixed/Maildir/new')
os.makedirs('mixed/Maildir/tmp')
result = run(['mixed', 'out-mixed'])
stderr = result.stderr.decode()
check(result.returncode == 0, f'maildir: exit {result.returncode}: {stderr}')
compare('maildir', 'out-mixed', {'mixed/box.mbox': 'box'}, stderr)
check('Maildir folder is passed over' in stderr and 'mixed/Maildir' in stderr,
      f'maildir: {stderr}')

# Refused before anything is written: a target inside the folder split.
result = run(['mixed', 'mixed/out'])
check(result.returncode == 3 and not os.path.exists('mixed/out'),
      f'target inside: exit {result.returncode}: {result.stderr}')



# --once: copies of a message in two mailboxes (Inbox and All mail, as a
# Takeout holds them, with other labels and a Status line) and within one are
# written once; messages without a Message-ID, and equal IDs with other
# bodies, are all written. The rule is read again here on its own: the ID and
# the bytes after the first empty line.
def message(k, labels, extra='', body=None, mid=True):
    head = f'From x@example.org Mon Jan  5 10:00:{k % 60:02d} 2026\n'
    fields = (f'Message-ID: <m{k}@example.org>\n' if mid else '') + \
        f'X-Gmail-Labels: {labels}\n{extra}Subject: m{k}\n\n'
    return head + fields + (body or f'text of message {k}\nline two\n') + '\n'


inbox = ''.join([message(1, 'Inbox'), message(2, 'Inbox'), message(3, 'Inbox', mid=False),
                 message(4, 'Inbox'), message(1, 'Inbox,Important')])
all_mail = ''.join([message(2, 'Work', extra='Status: RO\n'), message(3, 'Work', mid=False),
                    message(4, 'Work', body='another text with the same ID\n'),
                    message(5, 'Work'), message(1, 'Archived')])
write('once/Inbox.mbox', inbox.encode())
write('once/All mail.mbox.gz', subprocess.run(['gzip', '-c'], input=all_mail.encode(),
                                              capture_output=True, check=True).stdout)


def key(data):
    head, _, body = data.partition(b'\n\n')
    for line in head.split(b'\n'):
        if line.lower().startswith(b'message-id:'):
            return (line[11:].strip(), body)
    return None


plain = run(['once', 'out-plain'])
check(plain.returncode == 0, f'once: the split without it: {plain.stderr}')
result = run(['--once', '--labels', '--index=out-once/index.csv', 'once', 'out-once'])
stderr = result.stderr.decode()
check(result.returncode == 0, f'once: exit {result.returncode}: {stderr}')
everything = {n: d for n, d in files_of('out-plain').items() if '/labels/' not in n}
kept = {n: d for n, d in files_of('out-once').items()
        if '/labels/' not in n and n != 'index.csv'}
first = {}
# The walk goes by the names' bytes: "All mail.mbox.gz" first.
for name in sorted(everything, key=lambda n: (not n.startswith('All mail'),
                                              int(n.split('/')[-1].split('-')[0]))):
    k = key(everything[name])
    if k is None or k not in first:
        if k:
            first[k] = name
        check(kept.get(name) == everything[name], f'once: {name} is not written as alone')
    else:
        check(name not in kept, f'once: {name}, a copy of {first[k]}, is written again')
check(set(kept) <= set(everything), f'once: files not expected: {set(kept) - set(everything)}')
check(len(everything) - len(kept) == 3, f'once: {len(everything) - len(kept)} not written again')
rows = open('out-once/index.csv', encoding='utf-8').read().splitlines()[1:]
check(len(rows) == len(everything), f'once: the index has {len(rows)} rows, not one for each')
for row in csv.reader(rows):
    number, name, mailbox_name, held_in = row[0], row[1], row[11], row[12]
    if name:
        check(held_in == name, f'once: {name} is held in {held_in}')
    else:
        check(held_in in kept and mailbox_name.startswith('once/'),
              f'once: a row of {mailbox_name} held in {held_in!r}')
labels = {n for n in files_of('out-once') if '/labels/' in n}
# Message 1 is kept as All mail's 5th; its copies in Inbox bring their labels.
for label in ['Archived', 'Inbox', 'Important']:
    check(f'All mail/labels/{label}/5-email.eml' in labels,
          f'once: the label {label} did not reach All mail/5-email.eml: {sorted(labels)}')
check('3 messages were not written again' in stderr, f'once: {stderr}')

# Stopped inside a collection, where a FIFO of it waits for more: the
# mailbox before is whole, the FIFO's complete messages stay, the one after
# is not begun. A TERM puts the index in place listing exactly what stays;
# a kill -9 leaves no index and no short or hidden file.
first = mbox(3, 'first', 5000)
fed = mbox(4, 'fed', 5000)
write('stop/a.mbox', first)
write('stop/z.mbox', mbox(2, 'last', 5000))
for how in [signal.SIGTERM, signal.SIGKILL]:
    shutil.rmtree('out-stop', ignore_errors=True)
    for name in ['stop/fifo', 'stop/fifo-fed']:
        if os.path.exists(name):
            os.remove(name)
    os.mkfifo('stop/fifo')
    process = subprocess.Popen([PROGRAM, '-q', '--index=out-stop/index.csv', '-t', 'out-stop',
                                'stop/a.mbox', 'stop/fifo', 'stop/z.mbox'],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    writer = os.open('stop/fifo', os.O_WRONLY)
    # Three messages whole and the fourth begun: the third is then complete.
    cut = fed.index(b'\n', fed.index(b'Subject: fed 4')) + 1
    os.write(writer, fed[:cut])
    wait_for(lambda: os.path.exists('out-stop/fifo/3-email.eml'), 'three messages of the FIFO')
    process.send_signal(how)
    process.wait()
    os.close(writer)
    name = signal.Signals(how).name
    check(process.returncode == (128 + how if how == signal.SIGTERM else -how),
          f'{name}: exit {process.returncode}')
    write('stop/fifo-fed', fed[:cut])
    written = files_of('out-stop')
    index = written.pop('index.csv', None)
    # Where the system has no unnamed files, a kill may leave a hidden
    # temporary (".NAME." and 8 letters), which the next run removes.
    hidden = [n for n in written if re.search(r'(^|/)\.[^/]+\.[A-Za-z0-9]{8}$', n)]
    for name in hidden:
        del written[name]
    alone_first = {f'a/{n}': d for n, d in split_alone('stop/a.mbox').items()}
    alone_fed = split_alone('stop/fifo-fed')
    whole = {f'fifo/{n}': d for n, d in alone_fed.items() if n != '4-email.eml'}
    check(written == {**alone_first, **whole},
          f'{name}: files after the stop: {sorted(written)}')
    if how == signal.SIGTERM:
        rows = index.decode().splitlines()[1:] if index else []
        listed = sorted(row.split(',')[1] for row in rows)
        check(listed == sorted(written), f'{name}: the index lists {listed}')
        check(b'stopped by SIGTERM: 6 messages written to out-stop' in process.stderr.read(),
              f'{name}: the line does not count the files')
    else:
        check(index is None, f'{name}: an index was left')
        if hidden:
            again = run(['--index=out-stop/index.csv', '-t', 'out-stop', 'stop/a.mbox'])
            check(again.returncode == 0, f'{name}: the run after: {again.stderr}')
            left = [n for n in files_of('out-stop') if n in hidden]
            check(not left, f'{name}: the next run left the hidden temporaries {left}')

# A disk that fills up in the middle of a collection: one line that counts
# the files, and the index lists exactly those that stay.
if os.getuid() == 0 and subprocess.run(['unshare', '-m', 'true']).returncode == 0:
    os.makedirs('full/small')
    for k in range(3):
        write(f'full/src/box{k}', mbox(20, f'full{k}', 20000))
    script = '''
        mount -t tmpfs -o size=1m tmpfs full/small || exit 77
        "$0" -q --index=full/small/index.csv -t full/small/out full/src/box0 full/src/box1 \\
            full/src/box2 2>full/error.txt
        echo $? >full/exit
        find full/small -type f | sort >full/files
        cp full/small/index.csv full/index.csv
        find full/small/out -type f -name '*.eml' -exec cat {} + | wc -c >full/bytes
    '''
    subprocess.run(['unshare', '-m', 'bash', '-c', script, PROGRAM], check=True)
    error = open('full/error.txt').read()
    files = [f for f in open('full/files').read().split() if f.endswith('.eml')]
    rows = open('full/index.csv').read().splitlines()[1:]
    check(open('full/exit').read().strip() == '3', f'full disk: exit {open("full/exit").read()}')
    # The notes of the mailboxes done, then the one line of the failure.
    last = error.splitlines()[-1]
    check(last.endswith(f'; {len(files)} messages written to full/small/out')
          and all(line.startswith('sifterly-split: note: ') for line in error.splitlines()[:-1]),
          f'full disk: {error!r} for {len(files)} files')
    check(len(rows) == len(files), f'full disk: {len(rows)} rows for {len(files)} files')
else:
    print('full disk: skipped, needs root and unshare')

shutil.rmtree(work)
if failures:
    sys.exit(1)
print('collections: every mailbox as it splits alone')
