# --index, --times and --name: the index of the sample as a file, on standard
# output and for a count; names made from the headers; file times from the
# Date headers; and what the options refuse. Python's csv module reads the
# index back, and each row's offset and size give back its file's bytes.
cp "$SAMPLE" sample.mbox
transcript --index=index.csv --times --name='{n:2} {date} {subject}.eml' sample.mbox out
cat index.csv | tr -d '\r'
ls out
# The undated message keeps the time it was written.
TZ=UTC ls -l --time-style=+%FT%T out | awk 'NR > 1 { print ($6 ~ /^2025/ ? $6 : "time of writing") }'
python3 - index.csv sample.mbox out <<'PYTHON'
import csv, os, sys
rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))
data = open(sys.argv[2], 'rb').read()
for row in rows[1:]:
    offset, size = int(row[2]), int(row[3])
    if data[offset:offset + size] != open(os.path.join(sys.argv[3], row[1]), 'rb').read():
        print('CHECK FAILED: row', row[0], 'is not its file', file=sys.stderr)
print(len(rows) - 1, 'rows of', len(rows[0]), 'fields')
PYTHON
# On standard output the rows stand alone; the summary goes to stderr.
transcript -q --index=- sample.mbox out2 | tr -d '\r'
transcript -c --index=- --name='{n}-{from}.eml' sample.mbox | tr -d '\r'
ls
# The index never takes the mailbox's or a message file's name.
transcript --index=sample.mbox sample.mbox out3
transcript --index=out3/2-email.eml sample.mbox out3
transcript --name='{subject}.eml' sample.mbox out3
transcript --name='{n}/{subject}' sample.mbox out3
transcript -c --times sample.mbox
# Against an independent reader: a mailbox that Python's email package wrote
# (encoded words in UTF-8 and Japanese, a display name with a comma, a long
# subject folded into encoded words with a blank after the last one), read
# back by its parser. They agree on every field; the blank that ends the long
# subject stays, as RFC 5322 keeps it in an unstructured field.
python3 - <<'PYTHON'
import email.policy, mailbox
from email.message import EmailMessage
box = mailbox.mbox('python.mbox', create=True)
subjects = ['Grüße aus Köln', 'テスト メール', 'plain, with "quotes"', 'Ünïcödé ' * 12]
senders = ['Jörg Müller <j@example.de>', 'ana@example.org', '"Berg, Tom" <tom@example.net>',
           '山田 <y@example.jp>']
for i, (subject, sender) in enumerate(zip(subjects, senders)):
    message = EmailMessage(policy=email.policy.SMTP)
    message['From'] = sender
    message['To'] = 'Ana <ana@example.org>'
    message['Subject'] = subject
    message['Date'] = 'Mon, 0%d Jan 2024 10:00:00 +0100' % (i + 1)
    message.set_content('body %d\n' % i)
    box.add(mailbox.mboxMessage(message))
box.flush()
PYTHON
"$SIFTERLY_SPLIT" -c --index=python.csv python.mbox 2>/dev/null
python3 - python.csv python.mbox <<'PYTHON'
import csv, datetime, email, email.policy, mailbox, sys
rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))[1:]
box = mailbox.mbox(sys.argv[2], factory=lambda f: email.message_from_binary_file(
    f, policy=email.policy.default))
messages = list(box)
if len(rows) != len(messages):
    print('CHECK FAILED:', len(rows), 'rows for', len(messages), 'messages', file=sys.stderr)
for row, message in zip(rows, messages):
    date = message['Date'].datetime.astimezone(datetime.timezone.utc)
    for field, ours, theirs in (('Date', row[4], date.strftime('%Y-%m-%dT%H:%M:%SZ')),
                                ('From', row[5], str(message['From'])),
                                ('To', row[6], str(message['To'])),
                                ('Subject', row[8], str(message['Subject']))):
        if ours != theirs:
            print('CHECK FAILED: message', row[0], field, repr(ours), 'but Python reads',
                  repr(theirs), file=sys.stderr)
print(len(rows), "rows agree with Python's email on Date, From, To and Subject")
PYTHON
