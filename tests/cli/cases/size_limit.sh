# A file-size limit makes the message that exceeds it a file error naming it,
# instead of killing the splitter: no short file remains, and an older file
# of that name stays as it was.
{
  printf 'From Windows 1\nshort\n'
  printf 'From Windows 2\n'
  head -c 10000 /dev/zero | tr '\0' 'x'
  printf 'From Windows 3\nshort\n'
} >box.mbox
mkdir out
echo "an older message" >out/2-email.eml
(ulimit -f 4; "$SIFTERLY_SPLIT" box.mbox out)
status=$?
ls -A out
cat out/2-email.eml
exit $status
