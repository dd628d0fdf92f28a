# A file without the marker (lower case, one byte different, cut short at the
# end) has no message: one error line, exit code 1, no directory made.
printf 'from windows\nFrom Windowz\nFrom_Windows\nFrom Window' >plain.txt
"$SIFTERLY_SPLIT" plain.txt out
status=$?
ls
exit $status
