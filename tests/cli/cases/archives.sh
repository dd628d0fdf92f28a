# Archives as mail exports come: tar (plain, gzip, xz), zip, each from a file
# and through a pipe, written by tar, zip and Python's tarfile. Every mailbox
# inside is split where the summary says, and each file holds what Python's
# mailbox module reads of that member (by the mbox rule both follow: a From_
# line begins a message, the empty line before it ends the one before).
command -v zip >/dev/null || { echo "zip is not installed" >&2; exit 77; }
python3 - <<'PYTHON'
import os
def mbox(count, tag):
    return ''.join(f'From {tag}{k}@example.org Mon Jan  1 10:00:0{k % 10} 2024\n'
                   f'From: {tag}{k}@example.org\nSubject: {tag} {k}\n'
                   f'X-Gmail-Labels: Inbox,{tag}\n\n'
                   f'body {k}\n>From here\n\n' for k in range(1, count + 1))
os.makedirs('Takeout/Mail', exist_ok=True)
open('Takeout/Mail/All mail Including Spam and Trash.mbox', 'w').write(mbox(5, 'all'))
open('Takeout/Mail/Sent.mbox', 'w').write(mbox(3, 'sent'))
open('Takeout/archive_browser.html', 'w').write('<html></html>\n')
open('Takeout/one.eml', 'w').write('From: a@example.org\nSubject: alone\n\nnot a mailbox\n')
PYTHON
tar cf one.tar 'Takeout/Mail/All mail Including Spam and Trash.mbox' Takeout/archive_browser.html
gzip -c one.tar > one.tgz
tar cf several.tar --sort=name Takeout
xz -c several.tar > several.tar.xz
find Takeout | sort | zip -q several.zip -@
# Names that would lead out of the target, or hide a folder.
python3 - <<'PYTHON'
import io, tarfile
data = open('Takeout/Mail/Sent.mbox', 'rb').read()
with tarfile.open('hostile.tar', 'w', format=tarfile.GNU_FORMAT) as tar:
    for name in ['first.mbox', '../../evil.mbox', '.hidden/x.mbox', 'first.mbox']:
        info = tarfile.TarInfo(name)
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
PYTHON
for archive in one.tar one.tgz several.tar several.tar.xz several.zip hostile.tar; do
  transcript "$archive" "out-$archive"
done
transcript - out-pipe-zip < several.zip
transcript - out-pipe-tgz < <(gzip -c several.tar)
transcript -c several.tar.xz
# Each mailbox's label folders beside its files.
transcript --labels several.tar out-labels
find out-labels -path '*labels*' -type d | sort
transcript --index=index.csv several.zip out-index
cut -d, -f1-3 index.csv | tr -d '\r'
find out-hostile.tar out-several.zip | sort
python3 - <<'PYTHON'
import io, mailbox, os, tarfile, tempfile, zipfile
def members(archive):
    if archive.endswith('.zip'):
        with zipfile.ZipFile(archive) as z:
            return [(n, z.read(n)) for n in z.namelist() if not n.endswith('/')]
    with tarfile.open(archive) as t:
        return [(m.name, t.extractfile(m).read()) for m in t.getmembers() if m.isfile()]
def folder(name):
    return '/'.join('_' + p[1:] if p.startswith('.') else p for p in name.split('/') if p)
for archive, out in [('one.tar', 'out-one.tar'), ('one.tgz', 'out-one.tgz'),
                     ('several.tar', 'out-several.tar'), ('several.tar.xz', 'out-several.tar.xz'),
                     ('several.zip', 'out-several.zip'), ('several.zip', 'out-pipe-zip'),
                     ('several.tar', 'out-pipe-tgz'), ('hostile.tar', 'out-hostile.tar')]:
    checked, used = 0, set()
    boxes = [(n, d) for n, d in members(archive) if d.startswith(b'From ')]
    for index, (name, data) in enumerate(boxes):
        where = out if index == 0 else os.path.join(out, folder(name))
        base, n = where, 2
        while index > 0 and where in used:
            where, n = f'{base}~{n}', n + 1
        used.add(where)
        with tempfile.NamedTemporaryFile() as f:
            f.write(data)
            f.flush()
            box = mailbox.mbox(f.name)
            for k in range(len(box)):
                got = open(os.path.join(where, f'{k + 1}-email.eml'), 'rb').read()
                if got != box.get_bytes(k):
                    print('CHECK FAILED:', where, k + 1, 'differs from Python\'s reading')
                checked += 1
            if os.path.exists(os.path.join(where, f'{len(box) + 1}-email.eml')):
                print('CHECK FAILED:', where, 'has a file too many')
    print(archive, '->', out + ':', checked, 'files agree with Python\'s mailbox')
PYTHON
# Damage: a tar cut inside its second mailbox (in a whole gzip), a tar header
# that does not add up, a zip member whose CRC does not match. Each fails;
# the files of the mailboxes before stay, and so do the messages of the
# damaged member that were complete before the damage (the zip's error says
# that they may hold it, as its CRC covers the whole member); none is short.
head -c "$(grep -a -b -o 'body 2' several.tar | sed -n 2p | cut -d: -f1)" several.tar | gzip -c > cut.tgz
transcript cut.tgz out-cut
ls out-cut | sort -n | tr '\n' ' '; echo
"$SIFTERLY_SPLIT" -q Takeout/Mail/Sent.mbox sent-alone >/dev/null
for file in out-cut/Takeout/Mail/Sent.mbox/*; do
  cmp -s "$file" "sent-alone/${file##*/}" || check_failed "$file is not that message whole"
done
python3 - <<'PYTHON'
data = bytearray(open('several.tar', 'rb').read())
second = data.find(b'Takeout/Mail/Sent.mbox')
data[second] ^= 1
open('bad-header.tar', 'wb').write(data)
import zipfile
with zipfile.ZipFile('stored.zip', 'w', zipfile.ZIP_STORED) as z:
    z.write('Takeout/Mail/Sent.mbox')
data = bytearray(open('stored.zip', 'rb').read())
data[data.find(b'body 3')] ^= 1
open('bad-crc.zip', 'wb').write(data)
PYTHON
transcript bad-header.tar out-bad-header
transcript bad-crc.zip out-bad-crc
for file in out-bad-crc/*; do
  cmp -s "$file" "sent-alone/${file##*/}" || check_failed "$file is not that message whole"
done
# An archive without a mailbox.
tar cf nothing.tar Takeout/archive_browser.html Takeout/one.eml
transcript nothing.tar out-nothing
# A mailbox that begins after a preamble is split as the same file is; a
# text that only has a line beginning "From " after its first is no mailbox.
{ printf 'Archived by the list server.\n\n'; cat Takeout/Mail/Sent.mbox; } > preamble.mbox
printf 'Notes\nFrom time to time we meet.\n' > notes.txt
tar cf preamble.tar preamble.mbox notes.txt
transcript preamble.tar out-preamble
transcript preamble.mbox out-preamble-file
diff -r out-preamble out-preamble-file && echo "the member's files are the file's"
