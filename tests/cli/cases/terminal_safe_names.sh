# Names are shown with their control characters escaped, so that a file name
# cannot drive the terminal: "\e", "\n", "\t", "\r", "\xHH" for a byte that is
# not UTF-8, or "?" for the others.
cp "$SAMPLE" sample.mbox
"$SIFTERLY_SPLIT" $'evil\e]0;owned\a\t.mbox' out 2>&1 | cat -v
"$SIFTERLY_SPLIT" --quiet sample.mbox $'out\nnext\r' | cat -v
# A C1 control (U+009B, CSI) and the lone byte 0x9b, which 8-bit terminals
# also take for CSI; a well-formed "é" stays as it is.
"$SIFTERLY_SPLIT" $'csi\xc2\x9b31m\x9b2J\xc3\xa9.mbox' out 2>&1
# Characters that change how a line reads without being seen (U+202E turns
# "gpj.mbox" around, U+200B hides) are shown by their code.
"$SIFTERLY_SPLIT" $'x\u202Egpj.mbox' out 2>&1
"$SIFTERLY_SPLIT" $'a\u200Bb\u2028.mbox' out 2>&1
