# Without TARGET_DIR the messages go to MAILBOX.extracted/ beside the mailbox,
# for a path with a directory, an absolute path and a bare file name.
mkdir mail
cp "$SAMPLE" mail/inbox.mbox
cp "$SAMPLE" bare.mbox
cp "$SAMPLE" absolute.mbox
status=0
"$SIFTERLY_SPLIT" mail/inbox.mbox || status=$?
"$SIFTERLY_SPLIT" "$PWD/absolute.mbox" || status=$?
"$SIFTERLY_SPLIT" bare.mbox || status=$?
verify_split mail/inbox.mbox mail/inbox.mbox.extracted
verify_split absolute.mbox absolute.mbox.extracted
verify_split bare.mbox bare.mbox.extracted
exit $status
