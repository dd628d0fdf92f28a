# --count prints the number alone and writes nothing.
cp "$SAMPLE" sample.mbox
"$SIFTERLY_SPLIT" --count sample.mbox out
status=$?
ls
exit $status
