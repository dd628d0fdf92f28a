# Names are shown with their control characters escaped, so that a file name
# cannot drive the terminal: "\e", "\n", "\t", "\r", or "?" for the others.
cp "$SAMPLE" sample.mbox
"$SIFTERLY_SPLIT" $'evil\e]0;owned\a\t.mbox' out 2>&1 | cat -v
"$SIFTERLY_SPLIT" --quiet sample.mbox $'out\nnext\r' | cat -v
