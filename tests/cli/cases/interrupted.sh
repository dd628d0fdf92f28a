# SIGINT, SIGTERM and SIGHUP during a long extraction stop it at a message
# boundary: one line says how many messages were written, the exit code is
# 128 + the signal's number, and every file written is complete.
set -m # a background job of a script would otherwise ignore SIGINT
awk 'BEGIN { for (i = 1; i <= 100000; i++) printf "From Windows %d\nSubject: %d\n\nbody %d\n", i, i, i }' >big.mbox
for signal in INT TERM HUP; do
  rm -rf out
  "$SIFTERLY_SPLIT" big.mbox out 2>err.txt &
  pid=$!
  for _ in $(seq 1 3000); do [ -e out/1000-email.eml ] && break; sleep 0.01; done
  kill -s "$signal" "$pid"
  wait "$pid"
  echo "SIG$signal: exit $?"
  sed -E 's/: [0-9]+ of /: N of /' err.txt
  written=$(sed -nE 's/.*: ([0-9]+) of .*/\1/p' err.txt)
  [ "$(ls -A out | wc -l)" = "$written" ] || check_failed "out holds $(ls -A out | wc -l) files, not $written"
  bytes=$(seq -f 'out/%g-email.eml' 1 "$written" | xargs cat | wc -c)
  cmp -s <(seq -f 'out/%g-email.eml' 1 "$written" | xargs cat) <(head -c "$bytes" big.mbox) \
    || check_failed "the files written do not join back to the start of big.mbox"
  [ "$(tail -c +$((bytes + 1)) big.mbox | head -c 12)" = "From Windows" ] \
    || check_failed "message $written is cut short"
done

# A signal while an index FIFO waits for its reader ends the run the same way.
mkfifo index.fifo
"$SIFTERLY_SPLIT" --index=index.fifo "$SAMPLE" fifo-out 2>err.txt &
pid=$!
# The mailbox is opened before the index: then the wait for a reader has come.
for _ in $(seq 1 3000); do
  ls -l "/proc/$pid/fd" 2>/dev/null | grep -q "$(basename "$SAMPLE")" && break
  sleep 0.01
done
kill -s TERM "$pid"
wait "$pid"
echo "SIGTERM while the index waits: exit $?"
cat err.txt
