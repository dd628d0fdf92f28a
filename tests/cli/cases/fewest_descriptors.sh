# Down to one message file at a time: 6 descriptors (the three standard
# ones, the mailbox, the target directory and one file) do for a plain file,
# a compressed one and a pipe alike.
if [ -n "${ASAN_OPTIONS:-}" ]; then
  # The sanitizers' own checks (UBSan's probe of an object's memory) need
  # descriptors of their own.
  echo "the sanitizers need more descriptors than the split" >&2
  exit 77
fi
for k in $(seq 1 200); do printf 'From Windows %d\n\nbody %d\n' "$k" "$k"; done >box
gzip -c box >box.gz
status=0
(
  for fd in $(ls /proc/$BASHPID/fd); do
    [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
  done
  ulimit -n 6 && "$SIFTERLY_SPLIT" box.gz gz && "$SIFTERLY_SPLIT" box plain \
    && "$SIFTERLY_SPLIT" - pipe <box
) || status=$?
for kind in gz plain pipe; do verify_split box $kind; done
exit $status
