# --count (or -c) prints the number alone and writes nothing; given a target
# directory as well, it says that it would write nothing there.
cp "$SAMPLE" sample.mbox
transcript --count sample.mbox
transcript -c sample.mbox out
gzip -c sample.mbox >sample.mbox.gz
transcript -cq sample.mbox.gz
ls
