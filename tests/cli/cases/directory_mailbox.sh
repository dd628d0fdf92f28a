# A folder given as the mailbox is walked for the mailboxes in it; one that
# holds none is "nothing found", naming it, and leaves no target behind.
mkdir box.mbox
"$SIFTERLY_SPLIT" box.mbox out
status=$?
ls
exit $status
