# Helpers for the golden cases. A failed check prints a line starting with
# "CHECK FAILED" on stderr, which the comparison with the expected stderr shows.

check_failed() { echo "CHECK FAILED: $*" >&2; }

# Prints the file offsets of every "From Windows" in a file, found by grep, not
# by the program under test.
marker_offsets() {
  LC_ALL=C grep -a -b -o 'From Windows' "$1" | cut -d: -f1
}

# Checks that DIR holds the messages of MAILBOX byte for byte: file k holds the
# bytes from the k-th marker up to the next one (the last up to the end), no
# file follows the last message, and the files joined give back the mailbox
# from its first marker on.
verify_split() {
  local mailbox=$1 dir=$2
  local -a starts
  mapfile -t starts < <(marker_offsets "$mailbox")
  local count=${#starts[@]}
  starts+=("$(stat -c %s "$mailbox")")

  local k from to
  local -a files=()
  for ((k = 1; k <= count; k++)); do
    from=${starts[k - 1]} to=${starts[k]}
    files+=("$dir/$k-email.eml")
    if ! cmp -s <(tail -c +$((from + 1)) "$mailbox" | head -c $((to - from))) "$dir/$k-email.eml"; then
      check_failed "$dir/$k-email.eml is not bytes $from to $to of $mailbox"
    fi
  done
  [ -e "$dir/$((count + 1))-email.eml" ] && check_failed "$dir/$((count + 1))-email.eml exists"
  if ! cmp -s <(cat "${files[@]}") <(tail -c +$((starts[0] + 1)) "$mailbox"); then
    check_failed "the files in $dir do not join back to $mailbox"
  fi
}

# Runs the program and shows the run as a transcript on stdout: the command,
# what it wrote on each stream and its exit code. For tables of short runs.
transcript() {
  local out err status
  out=$(mktemp) err=$(mktemp)
  "$SIFTERLY_SPLIT" "$@" >"$out" 2>"$err"
  status=$?
  printf '$ sifterly-split'
  [ $# -eq 0 ] || printf ' %q' "$@"
  echo
  sed 's/^/stdout: /' "$out"
  sed 's/^/stderr: /' "$err"
  echo "exit: $status"
  echo
  rm -f "$out" "$err"
}
