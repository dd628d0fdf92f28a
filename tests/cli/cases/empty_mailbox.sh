# An empty file is a mailbox without messages, not a failure of the scan.
: >empty.mbox
"$SIFTERLY_SPLIT" empty.mbox
status=$?
ls
exit $status
