# A directory given as the mailbox is a file error that names it.
mkdir box.mbox
"$SIFTERLY_SPLIT" box.mbox out
status=$?
ls
exit $status
