#!/usr/bin/env python3
"""--bag against a BagIt validator of this test's own, written from RFC 8493
alone (apart from the code that writes the bag): a mailbox, a compressed
one, a tar.gz export with a large member that is no mail, a folder of
mailboxes with -t, with the index and label folders in the payload. A kill
-9 in the middle leaves no valid bag (no bagit.txt, or one that fails), also
where a bag stood before; the run again completes it. --verify --bag finds a
payload file changed, one added and a manifest line gone.

usage: bag.py SIFTERLY_SPLIT
"""

import gzip
import hashlib
import os
import re
import shutil
import signal
import subprocess

from mailtest import PROGRAM, check, in_temporary_folder, mbox, takeout, wait_for


def sha256(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            digest.update(block)
    return digest.hexdigest()


def tag_lines(path):
    """The label: value pairs of a tag file (RFC 8493 2.2.2: a line that
    begins with whitespace goes on with the value before)."""
    pairs = []
    for line in open(path, encoding='utf-8').read().splitlines():
        if line[:1] in (' ', '\t') and pairs:
            pairs[-1] = (pairs[-1][0], pairs[-1][1] + ' ' + line.strip())
        else:
            label, _, value = line.partition(':')
            pairs.append((label, value.strip()))
    return pairs


def manifest(path):
    """path -> digest of a manifest (RFC 8493 2.1.3), paths percent-decoded."""
    entries = {}
    for line in open(path, encoding='utf-8').read().splitlines():
        digest, path_part = re.split(r'[ \t]+', line, maxsplit=1)
        name = path_part.replace('%0A', '\n').replace('%0D', '\r').replace('%25', '%')
        entries[name] = digest.lower()
    return entries


def validate(bag):
    """The problems of `bag` as RFC 8493 has it; empty when valid."""
    problems = []
    declaration = os.path.join(bag, 'bagit.txt')
    if not os.path.isfile(declaration):
        return ['no bagit.txt']
    pairs = dict(tag_lines(declaration))
    if not re.fullmatch(r'\d+\.\d+', pairs.get('BagIt-Version', '')):
        problems.append(f'bagit.txt: BagIt-Version {pairs.get("BagIt-Version")}')
    if pairs.get('Tag-File-Character-Encoding') is None:
        problems.append('bagit.txt: no Tag-File-Character-Encoding')
    manifests = [n for n in os.listdir(bag) if re.fullmatch(r'manifest-\w+\.txt', n)]
    if not manifests:
        problems.append('no payload manifest')
    payload = set()
    for root, dirs, names in os.walk(os.path.join(bag, 'data')):
        for name in names:
            payload.add(os.path.relpath(os.path.join(root, name), bag))
    octets = sum(os.path.getsize(os.path.join(bag, p)) for p in payload)
    for name in manifests:
        algorithm = name[len('manifest-'):-len('.txt')]
        entries = manifest(os.path.join(bag, name))
        # Every payload file in every manifest, and nothing else (3, 2.1.3).
        for path in payload - set(entries):
            problems.append(f'{path}: not in {name}')
        for path in set(entries) - payload:
            problems.append(f'{path}: in {name}, missing')
        for path in payload & set(entries):
            digest = hashlib.new(algorithm, open(os.path.join(bag, path), 'rb').read())
            if digest.hexdigest() != entries[path]:
                problems.append(f'{path}: digest differs')
    for name in [n for n in os.listdir(bag) if re.fullmatch(r'tagmanifest-\w+\.txt', n)]:
        algorithm = name[len('tagmanifest-'):-len('.txt')]
        for path, digest in manifest(os.path.join(bag, name)).items():
            full = os.path.join(bag, path)
            if not os.path.isfile(full):
                problems.append(f'{path}: in {name}, missing')
            elif hashlib.new(algorithm, open(full, 'rb').read()).hexdigest() != digest:
                problems.append(f'{path}: tag digest differs')
    info = os.path.join(bag, 'bag-info.txt')
    if os.path.isfile(info):
        for label, value in tag_lines(info):
            if label == 'Payload-Oxum' and value != f'{octets}.{len(payload)}':
                problems.append(f'Payload-Oxum {value} for {octets}.{len(payload)}')
            if label == 'Bagging-Date' and not re.fullmatch(r'\d{4}-\d\d-\d\d', value):
                problems.append(f'Bagging-Date {value}')
    return problems


def info_of(bag):
    return tag_lines(os.path.join(bag, 'bag-info.txt'))


def bag_case(name, args, bag, payload, sources):
    shutil.rmtree(bag, ignore_errors=True)
    result = subprocess.run([PROGRAM, '-q', '--bag'] + args, capture_output=True)
    check(result.returncode == 0, f'{name}: exit {result.returncode}: {result.stderr}')
    problems = validate(bag)
    check(problems == [], f'{name}: {problems[:5]}')
    files = {os.path.relpath(os.path.join(r, n), os.path.join(bag, 'data'))
             for r, _, ns in os.walk(os.path.join(bag, 'data')) for n in ns}
    check(payload <= files, f'{name}: {sorted(payload - files)[:5]} not in data/')
    info = info_of(bag)
    for source in sources:
        check(('Source-Mailbox', source) in info, f'{name}: {source} not in {info}')
        check(('Source-Mailbox-SHA-256', sha256(source)) in info, f'{name}: digest of {source}')
        check(('Source-Mailbox-Size', str(os.path.getsize(source))) in info,
              f'{name}: size of {source}')
    check(('Source-Organization', 'Archives of Example') in info, f'{name}: {info}')
    result = subprocess.run([PROGRAM, '-q', '--verify', '--bag'] + args, capture_output=True)
    check(result.returncode == 0, f'{name}: verify: exit {result.returncode}: {result.stdout} '
          f'{result.stderr}')


def main():
    labelled = mbox(60, 'plain', 2500, message_id=True).replace(
        b'\nSubject:', b'\nX-Gmail-Labels: Inbox,Work/Projects\nSubject:')
    takeout(labelled, mbox(20, 'other', 2000), 3 << 20)
    open('plain.mbox.gz', 'wb').write(gzip.compress(labelled))
    org = ['--source-organization=Archives of Example']
    emls = {f'{k}-email.eml' for k in range(1, 61)}

    bag_case('mailbox', org + ['--index=plain-bag/data/index.csv', '--labels', 'plain.mbox',
                               'plain-bag'], 'plain-bag',
             emls | {'index.csv', 'labels/Work/Projects/1-email.eml'}, ['plain.mbox'])
    bag_case('gzip', org + ['plain.mbox.gz', 'gz-bag'], 'gz-bag', emls, ['plain.mbox.gz'])
    bag_case('tar.gz', org + ['export.tgz', 'tgz-bag'], 'tgz-bag',
             emls | {'Takeout/Mail/Sent.mbox/20-email.eml'}, ['export.tgz'])
    bag_case('-t', org + ['-t', 't-bag', 'plain.mbox', 'other.mbox'], 't-bag',
             {'plain/1-email.eml', 'other/20-email.eml'}, ['plain.mbox', 'other.mbox'])

    # --verify --bag: a file changed, one added, a manifest line gone.
    with open('gz-bag/data/5-email.eml', 'ab') as f:
        f.write(b'\n')
    shutil.copy('gz-bag/data/6-email.eml', 'gz-bag/data/extra.txt')
    lines = open('gz-bag/manifest-sha256.txt').read().splitlines()
    gone = next(l for l in lines if l.endswith('data/7-email.eml'))
    open('gz-bag/manifest-sha256.txt', 'w').write(
        '\n'.join(l for l in lines if l != gone) + '\n')
    result = subprocess.run([PROGRAM, '-q', '--verify', '--bag', 'plain.mbox.gz', 'gz-bag'],
                            capture_output=True)
    out = result.stdout.decode()
    check(result.returncode == 4, f'verify a damaged bag: exit {result.returncode}')
    for wanted in ['gz-bag/data/5-email.eml: differs',
                   "gz-bag/data/5-email.eml: its SHA-256 differs from the manifest's",
                   'gz-bag/data/extra.txt: not in the manifest',
                   'gz-bag/data/7-email.eml: not in the manifest',
                   'gz-bag/manifest-sha256.txt: its SHA-256 differs from the manifest',
                   'Payload-Oxum']:
        check(wanted in out, f'verify a damaged bag: {wanted!r} not in {out!r}')
    check(validate('gz-bag') != [], 'the damaged bag validates')

    # Killed in the middle, into a fresh folder and over a bag that stood:
    # no valid bag, and the run again makes one.
    for before in [False, True]:
        shutil.rmtree('kill-bag', ignore_errors=True)
        if before:
            subprocess.run([PROGRAM, '-q', '--bag', 'plain.mbox', 'kill-bag'], check=True,
                           capture_output=True)
            os.remove('kill-bag/data/30-email.eml')
        if os.path.exists('feed.fifo'):
            os.remove('feed.fifo')
        os.mkfifo('feed.fifo')
        process = subprocess.Popen([PROGRAM, '-q', '--bag', 'feed.fifo', 'kill-bag'],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        writer = os.open('feed.fifo', os.O_WRONLY)
        os.write(writer, labelled[:len(labelled) // 2])
        # Begun: the tag files that stood are gone, the data/ folder stands.
        wait_for(lambda: not os.path.exists('kill-bag/bagit.txt')
                 and os.path.isdir('kill-bag/data'), 'the bag begun')
        process.send_signal(signal.SIGKILL)
        process.wait()
        os.close(writer)
        problems = validate('kill-bag')
        check(problems != [], f'killed (a bag before: {before}): the bag validates')
        result = subprocess.run([PROGRAM, '-q', '--bag', 'plain.mbox', 'kill-bag'],
                                capture_output=True)
        check(result.returncode == 0 and validate('kill-bag') == [],
              f'run again (a bag before: {before}): {result.stderr} {validate("kill-bag")[:3]}')


in_temporary_folder('sifterly-bag-', main, 'all bags valid')
