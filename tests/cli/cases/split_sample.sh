# The main path: every message of the sample lands in its own file, byte for byte.
cp "$SAMPLE" sample.mbox
"$SIFTERLY_SPLIT" sample.mbox out
status=$?
ls out
verify_split sample.mbox out
exit $status
