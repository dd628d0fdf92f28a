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
