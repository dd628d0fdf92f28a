# Messages larger than a read or copy block, and markers across the block
# edges at 500000 and 1000000, come out byte for byte.
filler() { head -c "$1" /dev/zero | tr '\0' 'x'; }
{
  printf 'From Windows'
  filler 499982            # the next marker starts 6 bytes before 500000
  printf 'From Windows'
  filler 499993            # and this one 1 byte before 1000000
  printf 'From Windows'
  filler 700000
  printf 'From Windows'    # back to back
  printf 'From Windows'
  printf 'From Window'     # cut short by the end: no message
} >large.mbox
"$SIFTERLY_SPLIT" --quiet large.mbox out
status=$?
marker_offsets large.mbox | tr '\n' ' '
echo
ls out
verify_split large.mbox out
exit $status
