# A result that cannot be written to stdout is a file error, not a success.
cp "$SAMPLE" sample.mbox
"$SIFTERLY_SPLIT" --count sample.mbox >/dev/full
