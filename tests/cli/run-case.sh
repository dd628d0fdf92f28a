#!/usr/bin/env bash
# Runs one golden case of sifterly-split and compares what the case printed on
# stdout and stderr, and its exit code, with NAME.stdout, NAME.stderr and
# NAME.exit beside the case. The case runs in a fresh temporary directory, whose
# path is shown as @TMP@ in the comparison.
#
# usage: run-case.sh PROGRAM SAMPLE_MAILBOX CASES_DIR NAME
set -uo pipefail

program=$1 sample=$2 cases=$3 name=$4
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/run"

(
  cd "$work/run" || exit 99
  export SIFTERLY_SPLIT=$program SAMPLE=$sample
  # shellcheck source=lib.sh
  source "$here/lib.sh"
  source "$cases/$name.sh"
) >"$work/stdout" 2>"$work/stderr"
status=$?

[ "$status" -eq 77 ] && { echo "skipped: $(cat "$work/stderr")"; exit 77; }

placeholder() { sed "s|$work/run|@TMP@|g" "$1"; }

failed=0
for stream in stdout stderr; do
  if ! diff -u --label "expected $name.$stream" --label "actual $name.$stream" \
      "$cases/$name.$stream" <(placeholder "$work/$stream"); then
    failed=1
  fi
done
expected_status=$(cat "$cases/$name.exit")
if [ "$status" -ne "$expected_status" ]; then
  echo "exit code: expected $expected_status, got $status"
  failed=1
fi
exit $failed
