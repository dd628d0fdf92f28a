#!/usr/bin/env bash
# Drives the real file dialogs of chooser_probe in a private X server: types a
# path into the dialog's name field with xdotool, confirms with Return (or
# cancels with Escape), and compares what the Browse command put into the
# boxes and the log. Screenshots of the open dialogs go to the given folder.
# Usage: e2e_dialogs.sh <chooser_probe> <screenshot folder>
set -euo pipefail

probe=$1
shots=$2
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
mkdir -p "$shots"

work=$(mktemp -d)
xvfb_pid=
probe_pid=
cleanup() {
  [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd picks a free display, so parallel runs do not collide.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

# Only ASCII is typed: xdotool types a character missing from the keymap by
# remapping a spare key for a moment, and a busy program may read the key
# after the mapping was restored. tst_dialogs gives the real chooser a
# non-ASCII directory.
mkdir -p "$work/Mail" "$work/Out"
printf 'From Windows\n' >"$work/Mail/Inbox.mbx"

failures=0

# run_case <name> <source|target> <dialog title> <steps: "type:<text>" or "key:<keys>">...
# then the expected stdout on the case's stdin.
run_case() {
  local name=$1 mode=$2 title=$3
  shift 3
  local expected
  expected=$(cat)
  "$probe" "$mode" >"$work/out" 2>"$work/err" &
  probe_pid=$!

  local window
  window=$(timeout 20 xdotool search --sync --onlyvisible --name "^$title\$" | head -n 1) || true
  if [ -z "$window" ]; then
    echo "FAIL $name: no dialog titled '$title' appeared"
    cat "$work/err"
    failures=$((failures + 1))
    kill "$probe_pid" 2>/dev/null || true
    probe_pid=
    return
  fi
  # The dialog lists its folder in the background; a listing that arrives
  # while the path is typed can select entries and rewrite the name field.
  sleep 1
  # Without a window manager nothing gives the dialog the keyboard focus.
  xdotool windowfocus --sync "$window"
  for step in "$@"; do
    case $step in
      type:*) xdotool type --delay 60 "${step#type:}" ;;
      key:*)
        # The screenshot shows the dialog as the user leaves it.
        sleep 0.3
        import -window root "$shots/dialog-$name.png"
        # shellcheck disable=SC2086 # several keys, one word each
        xdotool key --delay 200 ${step#key:}
        ;;
    esac
  done

  for _ in $(seq 100); do kill -0 "$probe_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$probe_pid" 2>/dev/null; then
    echo "FAIL $name: the dialog stayed open"
    kill "$probe_pid" 2>/dev/null || true
    wait "$probe_pid" 2>/dev/null || true
    probe_pid=
    failures=$((failures + 1))
    return
  fi
  local status=0
  wait "$probe_pid" || status=$?
  probe_pid=
  if [ "$status" -ne 0 ] || [ "$(cat "$work/out")" != "$expected" ]; then
    echo "FAIL $name (exit $status): expected"
    printf '%s\n' "$expected"
    echo "got"
    cat "$work/out"
    cat "$work/err"
    failures=$((failures + 1))
  else
    echo "PASS $name"
  fi
}

run_case source-confirmed source Open "type:$work/Mail/Inbox.mbx" key:Return <<EOT
log: Mailbox File Selected:
log: $work/Mail/Inbox.mbx
sourceChanged
source: $work/Mail/Inbox.mbx
target: $work/Mail/Inbox.mbx.extracted/
EOT

# The first Escape closes the name field's completion list, the second the dialog.
run_case source-cancelled source Open "type:$work/Mail/Inbox.mbx" "key:Escape Escape" <<EOT
sourceChanged
source: 
target: 
EOT

run_case target-confirmed target "Select Target Directory" "type:$work/Out" key:Return <<EOT
log: Target Directory Selected:
log: $work/Out/
source: 
target: $work/Out/
EOT

run_case target-cancelled target "Select Target Directory" key:Escape <<EOT
log: 
source: 
target: 
EOT

[ "$failures" -eq 0 ]
