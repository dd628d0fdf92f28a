# A mailbox that can only be read once, front to back: standard input ("-"),
# a FIFO, a /proc file, and compressed data arriving on a pipe. Each is split
# in one pass; a cut-short compressed stream keeps the messages that were
# complete and says how many.
cp "$SAMPLE" sample.mbox
gzip -c sample.mbox >sample.mbox.gz

cat sample.mbox | "$SIFTERLY_SPLIT" - piped
echo "pipe: exit $?"
verify_split sample.mbox piped

gzip -dc sample.mbox.gz | "$SIFTERLY_SPLIT" --count -
zstd -q -c sample.mbox | "$SIFTERLY_SPLIT" - unzstd
echo "zstd on a pipe: exit $?"
verify_split sample.mbox unzstd

mkfifo box.fifo
cat sample.mbox.gz >box.fifo &
"$SIFTERLY_SPLIT" box.fifo fifo
echo "gzip through a FIFO: exit $?"
verify_split sample.mbox fifo

transcript /proc/self/status proc
transcript -
transcript --count - out
transcript /

# All but the last 100 bytes of a gzip mailbox of 100000 messages: the messages
# before the cut are written whole, the one being written is removed.
awk 'BEGIN { for (i = 1; i <= 100000; i++) printf "From Windows %d\n\nbody %d\n", i, i }' >big.mbox
gzip -c big.mbox | head -c -100 | "$SIFTERLY_SPLIT" - cut 2>err.txt
echo "cut short: exit $?"
sed -E 's/; [0-9]+ messages/; N messages/' err.txt
written=$(ls cut | wc -l)
grep -q "; $written messages written to cut" err.txt || check_failed "the line does not say $written messages"
[ "$written" -gt 50000 ] && [ "$written" -lt 100000 ] || check_failed "cut holds $written files"
cmp -s <(seq -f 'cut/%g-email.eml' 1 "$written" | xargs cat) <(head -c "$(find cut -type f -exec cat {} + | wc -c)" big.mbox) \
  || check_failed "the files written do not join back to the start of big.mbox"
[ -e "cut/$((written + 1))-email.eml" ] && check_failed "a file follows the last message"
rm err.txt
ls -A
