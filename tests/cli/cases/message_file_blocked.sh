# A message file that cannot be created stops the run with a file error and
# no summary; the messages before it were written.
cp "$SAMPLE" sample.mbox
mkdir -p out/3-email.eml
"$SIFTERLY_SPLIT" sample.mbox out
status=$?
ls out
exit $status
