#!/usr/bin/env bash
# Uses the built window like a person would, in a virtual X server: types a
# mailbox path and a target into the boxes, presses Return, clicks "Count
# Items" and "Extract", and checks the message files byte for byte. Then a
# large mailbox is extracted and Ctrl+Q is pressed, or SIGTERM sent, while
# the extraction works: the program stops at a message boundary and leaves
# messages 1..k, each whole, and nothing else.
# Then options set in an earlier run (the settings file) name the files from
# their headers and write an index, and the Options dialog opens and closes.
# Screenshots of the window go to the folder given as the second argument.
#
# Usage: window_e2e.sh PATH/TO/sifterly SCREENSHOT_DIR
set -euo pipefail

app=$1
shots=$2

for tool in Xvfb xdotool xdpyinfo import awk cmp; do
  if ! command -v "$tool" >/dev/null; then
    echo "window_e2e: $tool is not installed (scripts/install-deps.sh installs it)" >&2
    exit 77
  fi
done

e2e_name=window_e2e
# shellcheck source=tests/e2e/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
# The program is started several times: -noreset keeps the server from
# resetting when one run ends, which under load could refuse the next one's
# connection.
start_xvfb -noreset

mkdir -p "$shots"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The options live in the run's own settings, never the user's.
export XDG_CONFIG_HOME="$work/config"

start_app() { # [MAILBOX]: given on the command line
  "$app" "$@" >"$work/app.log" 2>&1 &
  app_pid=$!
  wait_for 150 xdotool search --name "^Ostrelle Sifterly for MAC$" >/dev/null \
    || fail "the window did not appear"
  sleep 0.5
}

shot() {
  import -window root -crop 555x417+0+0 "$shots/$1"
}
# A dialog whole, wherever it stands: shot_window TITLE FILE.
shot_window() {
  import -window "$(xdotool search --name "$1" | head -1)" "$shots/$2"
}

# With no window manager the window's content sits at 0,0, so the places of
# the controls in the form are screen coordinates.
click() {
  xdotool mousemove "$1" "$2" click 1
  sleep 0.2
}
type_into() { # x y text: replaces the box's text
  click "$1" "$2"
  xdotool key ctrl+a
  xdotool type --delay 5 "$3"
}
EDIT1="200 103"
EDIT2="200 143"
COUNT="506 183"
EXTRACT="505 222"
ABOUT="505 11"
MESSAGES="345 11"
OPTIONS="425 11"
OK="280 251"

# --- a small mailbox, checked file by file -----------------------------------
mkdir "$work/expected"
message() {
  printf 'From Windows %d\r\nSubject: message %d\r\n\r\nLine one of %d\r\nFrom windows, not a marker\r\n' "$1" "$1" "$1"
}
for k in 1 2 3; do
  message "$k" >"$work/expected/$k-email.eml"
done
cat "$work/expected/1-email.eml" "$work/expected/2-email.eml" "$work/expected/3-email.eml" >"$work/Inbox.mbx"

start_app
shot window-start.png
click $ABOUT
shot window-about.png
click $OK

type_into $EDIT1 "$work/Inbox.mbx"
xdotool key Return
type_into $EDIT2 "$work/out/"
click $COUNT
click $EXTRACT

wait_for 100 test -f "$work/out/3-email.eml" || fail "no message files were written"
sleep 0.5
shot window-extracted.png
for k in 1 2 3; do
  cmp "$work/expected/$k-email.eml" "$work/out/$k-email.eml" || fail "message $k differs"
done
[ "$(ls "$work/out" | wc -l)" -eq 3 ] || fail "unexpected files in the target: $(ls "$work/out")"

# --- Ctrl+Q, then SIGTERM, while a large extraction works ---------------------
messages=200000
awk -v n="$messages" 'BEGIN {
  for (k = 1; k <= n; k++)
    printf "From Windows %d\r\nSubject: message %d\r\n\r\nbody of message %d\r\n", k, k, k
}' >"$work/Large.mbx"

# Checks that DIR holds messages 1..k of Large.mbx, each whole, with
# 0 < k < $messages, and nothing else; prints k.
check_stopped_extraction() {
  local dir=$1 k
  k=$(ls -A "$dir" | wc -l)
  [ "$k" -gt 0 ] && [ "$k" -lt "$messages" ] || fail "$dir holds $k files after the stop"
  (cd "$dir" && seq 1 "$k" | sed 's/$/-email.eml/' | xargs cat) \
    | cmp - <(awk -v n="$k" '{ printf "%s\n", $0 } /^body of message/ { if (++m == n) exit }' \
      "$work/Large.mbx") >/dev/null || fail "the files in $dir are not messages 1..$k, each whole"
  echo "$k"
}

# expect_end STATUS WHAT: the program ends, with STATUS, soon after WHAT.
expect_end() {
  local status=0
  wait_for 600 sh -c "! kill -0 $app_pid 2>/dev/null" \
    || fail "the program did not end within a minute of $2"
  wait "$app_pid" || status=$?
  app_pid=
  [ "$status" -eq "$1" ] || fail "the program ended with status $status after $2, not $1"
}

type_into $EDIT1 "$work/Large.mbx"
xdotool key Return
type_into $EDIT2 "$work/large/"
click $COUNT
# Input made while the count works waits for it: this click then extracts.
xdotool mousemove $EXTRACT click 1
wait_for 600 test -e "$work/large/1000-email.eml" || fail "the extraction did not start"
# Still at work: the buttons dimmed and the ring turning.
shot window-busy.png || true
xdotool key ctrl+q
expect_end 0 "Ctrl+Q"
check_stopped_extraction "$work/large" >/dev/null

start_app "$work/Large.mbx"
click $COUNT
click $EXTRACT
wait_for 600 test -e "$work/Large.mbx.extracted/1000-email.eml" || fail "the extraction did not start"
kill -TERM "$app_pid"
expect_end 143 SIGTERM
check_stopped_extraction "$work/Large.mbx.extracted" >/dev/null

# --- a gzip mailbox named on the command line ---------------------------------
gzip -c "$work/Inbox.mbx" >"$work/Inbox.mbx.gz"
start_app "$work/Inbox.mbx.gz"
# The source box and the proposed target are filled as by Browse.
click $COUNT
click $EXTRACT
wait_for 100 test -f "$work/Inbox.mbx.gz.extracted/3-email.eml" \
  || fail "the gzip mailbox given on the command line was not split into the proposed target"
sleep 0.5
shot window-gzip.png
for k in 1 2 3; do
  cmp "$work/expected/$k-email.eml" "$work/Inbox.mbx.gz.extracted/$k-email.eml" \
    || fail "message $k of the gzip mailbox differs"
done
xdotool key ctrl+q
wait_for 100 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end after Ctrl+Q"
app_pid=

# --- options set in an earlier run: names from the headers, an index ---------
mkdir -p "$XDG_CONFIG_HOME/sifterly"
printf '[General]\nnames=dated\nindex=true\ntimes=true\n' >"$XDG_CONFIG_HOME/sifterly/sifterly.conf"
printf 'From Windows 1\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nSubject: Minutes\r\n\r\nx\r\n' >"$work/Dated.mbx"
printf 'From Windows 2\r\nDate: Tue, 2 Jan 2024 11:00:00 +0000\r\nSubject: Plans\r\n\r\ny\r\n' >>"$work/Dated.mbx"
start_app "$work/Dated.mbx"
# The dialog opens over the window and shows the first message's name.
click $OPTIONS
wait_for 50 xdotool search --name "^Options$" >/dev/null || fail "the Options dialog did not open"
sleep 0.3
shot_window "^Options$" window-options.png
xdotool key Escape
sleep 0.3
click $COUNT
click $EXTRACT
wait_for 100 test -f "$work/Dated.mbx.extracted/index.csv" || fail "no index with the options set"
[ "$(ls "$work/Dated.mbx.extracted")" = "$(printf '2024-01-01_100000_1_Minutes.eml\n2024-01-02_110000_2_Plans.eml\nindex.csv')" ] \
  || fail "the options did not name the files: $(ls "$work/Dated.mbx.extracted")"
[ "$(stat -c %Y "$work/Dated.mbx.extracted/2024-01-02_110000_2_Plans.eml")" = 1704193200 ] \
  || fail "the options did not give the files their dates"
grep -q '^2,2024-01-02_110000_2_Plans.eml,' "$work/Dated.mbx.extracted/index.csv" \
  || fail "the index does not list the files"
xdotool key ctrl+q
wait_for 100 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end after Ctrl+Q"
app_pid=

# --- a MIME message listed and shown as a person reads it --------------------
{
  printf 'From Windows 1\r\nFrom: =?utf-8?q?J=C3=BCrgen_M=C3=BCller?= <j@example.org>\r\n'
  printf 'To: Ana <ana@example.org>\r\nSubject: =?utf-8?b?R3LDvMOfZQ==?=\r\n'
  printf 'Date: Tue, 4 Mar 2025 10:00:00 +0100\r\nMIME-Version: 1.0\r\n'
  printf 'Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n'
  printf 'Content-Type: text/html; charset=utf-8\r\n\r\n'
  printf '<p>Hallo Ana,</p><p>der <b>Bericht</b> liegt bei.</p><img src="http://127.0.0.1:9/t.png">\r\n'
  printf -- '--b\r\nContent-Type: application/pdf\r\n'
  printf 'Content-Disposition: attachment; filename="Bericht.pdf"\r\n'
  printf 'Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJSVFT0YK\r\n--b--\r\n'
} >"$work/Mime.mbx"
start_app "$work/Mime.mbx"
click $COUNT
click $MESSAGES
wait_for 50 xdotool search --name "^Messages$" >/dev/null || fail "Messages… did not open"
sleep 0.5
shot_window "^Messages$" window-messages.png
# From the search field to the list, onto its first row, and opened.
xdotool key Tab Tab Down Return
wait_for 50 xdotool search --name "^Message 1$" >/dev/null || fail "the message's view did not open"
sleep 0.5
shot_window "^Message 1$" window-message.png
xdotool key Escape
sleep 0.2
xdotool key Escape
wait_for 50 sh -c '! xdotool search --name "^Messages$" >/dev/null' || fail "Escape did not close Messages…"
# Without a window manager the window takes the keyboard back at a click.
click 30 165
xdotool key ctrl+q
wait_for 100 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end after Ctrl+Q"
app_pid=

# --- no display: one line of the program's own, and a failure status ----------
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$app" >"$work/app.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "without a display the program ended with status $status"
[ "$(wc -l <"$work/app.log")" -eq 1 ] && grep -q '^sifterly: cannot open a window: ' "$work/app.log" \
  || fail "without a display the program did not say so in one line"

echo "window_e2e: passed; screenshots in $shots"
