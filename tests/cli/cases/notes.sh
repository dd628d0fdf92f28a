# Notes say only what is so: a date the file system cannot hold (ext4 keeps
# times up to 2446; where the file system keeps it, no note), and files of an
# earlier split left, counted by the names the template makes, {n}{n} too.
printf 'From Windows 1\nDate: Fri, 31 Dec 9999 23:00:00 +0000\nSubject: far\n\nx\nFrom Windows 2\nDate: Mon, 1 Jan 2024 00:00:00 +0000\n\ny\n' >far.mbox
gzip -c far.mbox >far.mbox.gz
for mailbox in far.mbox far.mbox.gz; do
  "$SIFTERLY_SPLIT" --times "$mailbox" "out-$mailbox" 2>err.txt || check_failed "$mailbox: exit $?"
  if [ "$(stat -c %Y "out-$mailbox/1-email.eml")" = 253402297200 ]; then
    [ -s err.txt ] && check_failed "$mailbox: a note of a date that was kept: $(cat err.txt)"
  else
    grep -qx "sifterly-split: note: the file system cannot hold the date of 1 message (such as \"out-$mailbox/1-email.eml\": 9999-12-31T23:00:00Z): it gave it the nearest time it can" err.txt \
      || check_failed "$mailbox: no note of the date the file system changed: $(cat err.txt)"
  fi
  [ "$(stat -c %Y "out-$mailbox/2-email.eml")" = 1704067200 ] || check_failed "$mailbox: message 2's time"
done
cp "$SAMPLE" sample.mbox
transcript --name='{n}{n}' sample.mbox twice
printf 'From Windows 1\n\nx\n' >one.mbox
transcript --name='{n}{n}' one.mbox twice
