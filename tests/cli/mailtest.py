"""What the command line's Python tests share: the program under test, the
failures so far, mailboxes made up for a test, and the files a split wrote."""

import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

PROGRAM = os.path.abspath(sys.argv[1])
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print('FAILED:', what)


def mbox(count, tag, size, envelope=None, line_end='\n', message_id=False):
    """An mbox of `count` messages of about `size` bytes each, from `envelope`
    (the From_ line's sender), with a Message-ID each where asked."""
    out = []
    for k in range(1, count + 1):
        body = ''.join(f'{tag} line {k}.{i}\n' for i in range(size // 16))
        sender = envelope or f'{tag}@example.org'
        mid = f'Message-ID: <{tag}.{k}@example.org>\n' if message_id else ''
        text = (f'From {sender} Mon Jan  5 10:00:{k % 60:02d} 2026\n'
                f'From: {tag}@example.org\n{mid}Subject: {tag} {k}\n\n{body}\n')
        out.append(text.replace('\n', line_end))
    return ''.join(out).encode()


def takeout(all_mail, sent, noise_size):
    """Writes export.tgz as Google Takeout gives it: the mailbox `all_mail`,
    a member of `noise_size` random bytes that is no mail, and a second
    mailbox `sent`; the files stay beside it as plain.mbox, noise.bin and
    other.mbox."""
    open('plain.mbox', 'wb').write(all_mail)
    open('noise.bin', 'wb').write(os.urandom(noise_size))
    open('other.mbox', 'wb').write(sent)
    with tarfile.open('export.tgz', 'w:gz') as tar:
        tar.add('plain.mbox', 'Takeout/Mail/All mail.mbox')
        tar.add('noise.bin', 'Takeout/Drive/photo.bin')
        tar.add('other.mbox', 'Takeout/Mail/Sent.mbox')


def run(args, **kwargs):
    return subprocess.run([PROGRAM, '-q'] + args, capture_output=True, **kwargs)


def files_of(directory):
    """Every file below `directory`, by its path from it."""
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            found[os.path.relpath(path, directory)] = open(path, 'rb').read()
    return found


def wait_for(predicate, what):
    """Polls `predicate` for up to a minute: the states a test waits for are
    its own doing (bytes fed to a FIFO), only their time is the machine's."""
    for _ in range(6000):
        if predicate():
            return True
        time.sleep(0.01)
    check(False, f'timed out waiting for {what}')
    return False


def in_temporary_folder(prefix, body, passed):
    """Runs `body` in a folder of its own, removed after; exits 1 after any
    failure, else says `passed`."""
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        os.chdir(work)
        body()
    finally:
        os.chdir('/')
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f'{len(failures)} failed')
        sys.exit(1)
    print(passed)
