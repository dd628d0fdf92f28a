# Under a low limit on open files the split holds fewer files open at once,
# in one pass (gzip) and in two (plain file), rather than failing.
for k in $(seq 1 200); do printf 'From Windows %d\n\nbody %d\n' "$k" "$k"; done >box
gzip -c box >box.gz
(ulimit -n 16 && "$SIFTERLY_SPLIT" box.gz gz-out && "$SIFTERLY_SPLIT" box plain-out)
status=$?
verify_split box gz-out
verify_split box plain-out
exit $status
