# Nothing found in the way a mailbox was told to be read: the line says what
# reads it instead. An mbox read at the marker, a marker mailbox read as an
# mbox, and gzip data split as it is; each exits 1 and writes nothing.
printf 'From a@example.org Mon Jan  1 00:00:00 2024\nSubject: one\n\nx\n' >box.mbox
printf 'From Windows 1\nSubject: one\n\nx\n' >marker.txt
gzip -c box.mbox >box.mbox.gz
"$SIFTERLY_SPLIT" --format=marker --count box.mbox
echo "exit $?"
"$SIFTERLY_SPLIT" --format=mboxrd --count marker.txt
echo "exit $?"
"$SIFTERLY_SPLIT" --compression=none box.mbox.gz out
echo "exit $?"
ls
