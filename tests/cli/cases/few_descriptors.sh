# Under a low limit on open files the split holds fewer files open at once
# rather than failing: a plain file (two passes), a compressed one and a pipe
# (one pass) alike (fewest_descriptors goes down to one file at a time).
for k in $(seq 1 200); do printf 'From Windows %d\n\nbody %d\n' "$k" "$k"; done >box
gzip -c box >box.gz
status=0
for limit in 16 8; do
  (
    # Only the standard descriptors stay open, whatever the test runner left.
    for fd in $(ls /proc/$BASHPID/fd); do
      [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
    done
    ulimit -n $limit && "$SIFTERLY_SPLIT" box.gz gz-$limit && "$SIFTERLY_SPLIT" box plain-$limit \
      && "$SIFTERLY_SPLIT" - pipe-$limit <box
  ) || status=$?
  for kind in gz plain pipe; do verify_split box $kind-$limit; done
done
# Label folders too: a few are held open, however many labels there are.
for k in $(seq 1 300); do
  printf 'From a@example.org Mon Jan  1 00:00:00 2024\nX-Gmail-Labels: Label %d,Inbox\n\nbody %d\n\n' "$k" "$k"
done >labelled
(
  for fd in $(ls /proc/$BASHPID/fd); do
    [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
  done
  ulimit -n 16 && "$SIFTERLY_SPLIT" --labels labelled labelled-16 2>&1
) || status=$?
[ "$(ls labelled-16/labels | wc -l)" -eq 301 ] || check_failed "not every label has its folder"
exit $status
