# An existing target directory is used as it is: message files already there
# are replaced (also when longer than the new message), other files stay.
cp "$SAMPLE" sample.mbox
mkdir out
head -c 5000 /dev/zero >out/1-email.eml
echo keep >out/notes.txt
"$SIFTERLY_SPLIT" sample.mbox out/
status=$?
ls out
cat out/notes.txt
verify_split sample.mbox out
exit $status
