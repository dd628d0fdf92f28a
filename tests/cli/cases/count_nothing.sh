# --count of a mailbox without messages prints 0 and reports "none" by its exit code.
printf 'no message here\n' >plain.txt
"$SIFTERLY_SPLIT" --quiet --count plain.txt
