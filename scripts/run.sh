#!/usr/bin/env bash
# Starts the window that "make run" built (preset programs). Without a
# display it says so in one line and names the command-line splitter; that is
# the whole answer of "make run" there, so it ends without an error that make
# would repeat.
set -euo pipefail
cd "$(dirname "$0")/.."

app=build/programs/app/sifterly
cli=build/programs/cli/sifterly-split

if [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "$@"
fi
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  echo "sifterly: no display available${DISPLAY:+ at $DISPLAY}; split from the command line instead: $cli MAILBOX [TARGET_DIR] (try: $cli sample/sample.mbox)" >&2
  exit 0
fi
exec "$app" "$@"
