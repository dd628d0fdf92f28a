# A gzip mailbox whose checksum does not match: the error line says what
# failed and that the files already written may hold the damage; the messages
# complete before the end stay, the last one (never confirmed) goes; exit 3.
gzip -c "$SAMPLE" >box.gz
size=$(stat -c %s box.gz)
# The member's CRC-32 is the 4 bytes before its last 4.
printf '\x00' | dd of=box.gz bs=1 seek=$((size - 8)) conv=notrunc status=none
"$SIFTERLY_SPLIT" box.gz out
status=$?
ls out
exit $status
