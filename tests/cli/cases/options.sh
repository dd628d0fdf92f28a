# The command line: help, version, the end of options, and every usage error
# (exit code 2, one line that names the problem and points at --help).
cp "$SAMPLE" ./-dash.mbox
transcript --help
transcript --version
transcript sample.mbox --version
transcript
transcript --quiet
transcript --frobnicate sample.mbox
transcript -qV
cmp -s <("$SIFTERLY_SPLIT" -h) <("$SIFTERLY_SPLIT" --help) || check_failed "-h is not --help"
transcript -V
transcript -x sample.mbox
transcript --count=yes sample.mbox
transcript --verify --count sample.mbox
transcript --verify --index=index.csv sample.mbox out
transcript a.mbox out extra
transcript ""
transcript sample.mbox ""
transcript -dash.mbox
transcript --count -- -dash.mbox
transcript -- -dash.mbox -dash.out
ls -- -dash.out
transcript --count --sync -- -dash.mbox
transcript --sync -- -dash.mbox synced
