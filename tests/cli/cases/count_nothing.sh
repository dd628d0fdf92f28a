# --count of a mailbox without messages prints 0, says so in one line and
# reports "none" by its exit code.
printf 'no message here\n' >plain.txt
"$SIFTERLY_SPLIT" --quiet --count plain.txt
