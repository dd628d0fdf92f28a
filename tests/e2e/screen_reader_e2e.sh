#!/usr/bin/env bash
# Runs screen_reader.py against the built window in a virtual X server with
# a session bus of its own, on which the accessibility bus starts as it does
# on a desktop. Then checks the files that the window wrote, byte for byte.
#
# Usage: screen_reader_e2e.sh PATH/TO/sifterly
set -euo pipefail

app=$1
here=$(cd "$(dirname "$0")" && pwd)
# The Debian package of the AT-SPI bindings is for the system's Python.
python=/usr/bin/python3

for tool in Xvfb xdpyinfo dbus-run-session cmp; do
  if ! command -v "$tool" >/dev/null; then
    echo "screen_reader_e2e: $tool is not installed (scripts/install-deps.sh installs it)" >&2
    exit 77
  fi
done
if ! "$python" -c 'import pyatspi' 2>/dev/null; then
  echo "screen_reader_e2e: python3-pyatspi is not installed (scripts/install-deps.sh installs it)" >&2
  exit 77
fi

e2e_name=screen_reader_e2e
# shellcheck source=tests/e2e/xvfb.sh
. "$here/xvfb.sh"
start_xvfb

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export XDG_CONFIG_HOME="$work/config"
# Qt offers its accessibility tree whenever the bus is there, as a desktop
# with a screen reader turned on would have it.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

messages=("From Windows 1
Subject: one

first
" "From Windows 2
Subject: two

second
" "From Windows 3
Subject: three

third
")
printf '%s' "${messages[@]}" >"$work/box.mbx"

# One session bus for the program and the reader; it ends with them.
dbus-run-session -- bash -c '
  "$1" >"$2/app.log" 2>&1 &
  app_pid=$!
  status=0
  "$3" "$4" "$2/box.mbx" "$2/out/" "$2/missing.mbx" "$2/chosen/" || status=$?
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  exit "$status"
' screen-reader "$app" "$work" "$python" "$here/screen_reader.py" 2>"$work/bus.log" \
  || fail "the window did not read as it should$(grep -v '^dbus-daemon' "$work/bus.log" | sed 's/^/\n  /')"

for k in 1 2 3; do
  cmp -s <(printf '%s' "${messages[k - 1]}") "$work/out/$k-email.eml" \
    || fail "$k-email.eml is not message $k"
done
[ "$(ls -A "$work/out" | wc -l)" -eq 3 ] || fail "the target holds more than the three files: $(ls -A "$work/out")"
cmp -s <(printf '%s' "${messages[2]}") "$work/chosen/3-email.eml" \
  || fail "the chosen message's file is not message 3"
[ "$(ls -A "$work/chosen")" = 3-email.eml ] || fail "the chosen target holds $(ls -A "$work/chosen")"
echo "screen_reader_e2e: passed"
