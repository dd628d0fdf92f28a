# Splitting a message file again into its own folder would cut the mailbox to
# length 0 before copying from it: refused, and the mailbox stays whole.
cp "$SAMPLE" sample.mbox
"$SIFTERLY_SPLIT" --quiet sample.mbox out
cp out/1-email.eml first.eml
status=0
"$SIFTERLY_SPLIT" out/1-email.eml out || status=$?
(cd out && "$SIFTERLY_SPLIT" 1-email.eml .) || status=$?
cmp -s out/1-email.eml first.eml || check_failed "out/1-email.eml changed"
exit $status
