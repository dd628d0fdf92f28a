# What both end-to-end runs share, sourced by each: a work folder removed at
# the end, with the program and the X server they started; fail; wait_for;
# and start_xvfb, which starts a virtual X server and exports DISPLAY.
# The sourcing script sets e2e_name first.

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "$e2e_name: $*" >&2
  [ -f "$work/app.log" ] && sed 's/^/  sifterly: /' "$work/app.log" >&2
  exit 1
}

# Wait until a command succeeds, at most $1 tenths of a second.
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Xvfb picks a free display itself and writes its number to fd 3; the
# arguments go to Xvfb.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp "$@" 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_for 100 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
  wait_for 50 xdpyinfo >/dev/null 2>&1 || fail "display $DISPLAY does not answer"
}
