# A disk that fills up ends the split with one line, which says how many
# messages were written, and the index lists exactly the files that stay,
# from a file and in one pass alike. The small file system is a tmpfs in a
# mount namespace of the case's own, which nothing outlives.
if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null; then
  echo "needs root and unshare for a file system of its own" >&2
  exit 77
fi
for k in $(seq 1 100); do printf 'From Windows %d\n\n%030000d\n' "$k" 0; done >box
gzip -c box >box.gz
mkdir small
for mailbox in box box.gz; do
  unshare -m bash -c '
    mount -t tmpfs -o size=1m tmpfs small || exit 77
    "$0" --index=small/index.csv "$1" small/out 2>error.txt
    echo "$1: exit $?"
    written=$(ls small/out | wc -l)
    rows=$(($(wc -l <small/index.csv) - 1))
    # How far a run gets before the disk is full depends on its threads.
    echo "$1: $(wc -l <error.txt) line: $(sed -E "s/[0-9]+-email/K-email/; s/; ([0-9]+ messages? written to small\/out|no messages written)\$/; WRITTEN/" error.txt)"
    said="$written messages\? written to small/out"
    [ "$written" = 0 ] && said="no messages written"
    grep -q "; $said\$" error.txt && echo "$1: the line counts the files"
    [ "$rows" = "$written" ] && echo "$1: the index lists the files that stay"
  ' "$SIFTERLY_SPLIT" "$mailbox"
done
