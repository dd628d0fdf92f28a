# Target directories that cannot be used or made: each run fails with exit
# code 3 and one line naming the directory, and leaves what was there alone.
cp "$SAMPLE" sample.mbox
echo "a file" >out
transcript sample.mbox out
transcript sample.mbox out/
cp "$SAMPLE" file.mbox
touch file.mbox.extracted
transcript file.mbox
transcript sample.mbox missing/out
transcript sample.mbox out/sub
cat out
ls
