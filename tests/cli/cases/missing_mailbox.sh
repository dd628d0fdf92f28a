# A mailbox that does not exist: a file error naming it, and no directory made.
"$SIFTERLY_SPLIT" missing.mbox out
status=$?
ls
exit $status
