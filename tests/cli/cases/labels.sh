# --labels: a mailbox as Google Takeout exports it, with X-Gmail-Labels
# (nested, quoted, encoded, hostile, none). Each label folder holds the files
# of its messages as second names of the numbered files, and what Python's
# mailbox and email modules read of the labels agrees with the folders. What
# the option refuses, and a link where a label's folder belongs.
python3 - <<'PYTHON'
labels = ['Inbox,Important', 'Work/Projects,"Tax, 2024"', '=?UTF-8?Q?Re=C3=A7us?=,Inbox',
          '../../outside,.hidden', None, 'Inbox']
with open('takeout.mbox', 'w', encoding='utf-8', newline='\n') as box:
    for k, label in enumerate(labels, 1):
        box.write(f'From 17{k}@xxx Mon Jan 0{k} 10:00:00 +0000 2024\n')
        if label:
            box.write(f'X-Gmail-Labels: {label}\n')
        box.write(f'Subject: message {k}\nDate: Mon, {k} Jan 2024 10:00:00 +0000\n\nbody {k}\n\n')
PYTHON
transcript --labels --index=index.csv takeout.mbox out
find out | sort
cut -d, -f1,2,11- index.csv | tr -d '\r'
python3 - takeout.mbox out <<'PYTHON'
import csv, email.header, mailbox, os, sys
expected = set()
for k, message in enumerate(mailbox.mbox(sys.argv[1]), 1):
    value = message.get('X-Gmail-Labels')
    if not value:
        continue
    for label in next(csv.reader([value], skipinitialspace=True)):
        label = str(email.header.make_header(email.header.decode_header(label)))
        parts = [('_' + part[1:]) if part.startswith('.') else part
                 for part in label.split('/') if part]
        expected.add(os.path.join('labels', *parts, f'{k}-email.eml'))
found = set()
for root, dirs, files in os.walk(os.path.join(sys.argv[2], 'labels')):
    for name in files:
        path = os.path.join(root, name)
        found.add(os.path.relpath(path, sys.argv[2]))
        numbered = os.path.join(sys.argv[2], name)
        if not os.path.samefile(path, numbered):
            print('CHECK FAILED:', path, 'is not', numbered, file=sys.stderr)
if found != expected:
    print('CHECK FAILED: label files', sorted(found ^ expected), file=sys.stderr)
print(len(found), 'label files agree with Python\'s reading of the labels')
PYTHON
transcript -c --labels takeout.mbox
# A message without labels anywhere: the note says no folder was made.
head -n 5 takeout.mbox | sed '/X-Gmail-Labels/d' > plain.mbox
transcript --labels plain.mbox plain
mkdir elsewhere out2 && mkdir out2/labels && ln -s ../../elsewhere out2/labels/Inbox
transcript --labels takeout.mbox out2
ls elsewhere out2
