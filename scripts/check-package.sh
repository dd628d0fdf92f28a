#!/usr/bin/env bash
# Builds the Debian package from the release build, installs it with apt-get
# as a minimal system would (no Recommends), starts the installed window once
# in a virtual X server, splits the sample mailbox with the installed program
# (a plain file and a gzip stream), checks that the man pages render and the
# completion answers in an interactive bash, checks it with lintian, and
# removes the package again.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

fail() { echo "check-package: $*" >&2; exit 1; }

rm -f build/release/sifterly_*.deb
(cd build/release && cpack -G DEB >/dev/null)
deb=$(echo build/release/sifterly_*.deb)
[ -f "$deb" ] || fail "cpack made no package"
depends=$(dpkg-deb -f "$deb" Depends)
for library in zlib1g libisal2 libbz2 liblzma libzstd libarchive13; do
  grep -q "$library" <<<"$depends" || fail "the package's Depends lack $library: $depends"
done
grep -q qt6-qpa-plugins <<<"$depends" || fail "the package's Depends lack qt6-qpa-plugins: $depends"
grep -q libgmime-3.0-0 <<<"$depends" || fail "the package's Depends lack libgmime-3.0-0: $depends"

# Lintian as Debian's archive would run it: no error or warning, and no
# information either but the .comment sections that only dh_strip removes.
report=$(lintian --display-info --pedantic "$deb" 2>/dev/null || true)
tags=$(grep -E '^[EWI]: ' <<<"$report" | grep -v ' binary-has-unneeded-section .comment ' || true)
[ -z "$tags" ] || fail "lintian reports:
$tags"

DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "./$deb" >/dev/null
work=$(mktemp -d)
xvfb_pid=
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  "${sudo[@]}" apt-get remove -y -qq sifterly >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

[ "$(command -v sifterly-split)" = /usr/bin/sifterly-split ] || fail "sifterly-split is not on the PATH"
[ -x /usr/bin/sifterly ] || fail "sifterly is not installed"
[ -f /usr/share/doc/sifterly/copyright ] || fail "no /usr/share/doc/sifterly/copyright"

# The installed window starts and shows itself on a display of its own.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM= /usr/bin/sifterly >"$work/window.log" 2>&1 &
window_pid=$!
shown=0
for _ in $(seq 150); do
  if xdotool search --name "^Ostrelle Sifterly for MAC$" >/dev/null 2>&1; then shown=1; break; fi
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.1
done
[ "$shown" = 1 ] || fail "the installed window did not appear: $(cat "$work/window.log")"
kill -TERM "$window_pid"
status=0
wait "$window_pid" || status=$?
[ "$status" -eq 143 ] || fail "the installed window ended with status $status on SIGTERM, not 143"
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=
unset DISPLAY
out=$(sifterly-split sample/sample.mbox "$work/plain")
[ "$out" = "5 messages written to $work/plain" ] || fail "the installed sifterly-split said: $out"
gzip -c sample/sample.mbox | sifterly-split - "$work/piped" >/dev/null
diff -r "$work/plain" "$work/piped" || fail "the gzip stream split differently from the file"
[ "$(cat "$work"/plain/*-email.eml | wc -c)" -gt 0 ] || fail "the messages are empty"
# libarchive and GMime are loaded by their names at run time, as the
# package's Depends install them. (The sample begins with a preamble, as
# some members do.)
tar -cf "$work/sample.tar" -C sample sample.mbox
sifterly-split "$work/sample.tar" "$work/from-tar" >/dev/null \
  || fail "the installed sifterly-split could not read a tar archive"
diff -r "$work/plain" "$work/from-tar" || fail "the tar split differently from the file"
# GMime is loaded by its name at run time, as the package's Depends install it.
sifterly-split --index="$work/index.csv" --name='{n}-{subject}.eml' sample/sample.mbox \
  "$work/named" >/dev/null || fail "the installed sifterly-split could not read the headers"
[ "$(wc -l <"$work/index.csv")" -eq 6 ] || fail "the index of the sample has no 5 rows"
[ -f "$work/named/1-Minutes of Monday's meeting.eml" ] || fail "no file named from its subject"

for page in sifterly-split sifterly; do
  file=/usr/share/man/man1/$page.1.gz
  [ -f "$file" ] || fail "no man page $file"
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man -l $file warns: $warnings"
  MANWIDTH=80 man -l "$file" | grep -q "^NAME" || fail "man -l $file shows no NAME section"
done
MANWIDTH=80 man -l /usr/share/man/man1/sifterly-split.1.gz | grep -q "EXIT STATUS" \
  || fail "the sifterly-split man page has no EXIT STATUS"

completion=/usr/share/bash-completion/completions/sifterly-split
[ -f "$completion" ] || fail "no completion file"
python3 tests/cli/completion_test.py "$completion" >"$work/completion.log" \
  || fail "the installed completion: $(cat "$work/completion.log")"

"${sudo[@]}" apt-get remove -y -qq sifterly >/dev/null
[ ! -e /usr/bin/sifterly-split ] || fail "removing the package left /usr/bin/sifterly-split"
echo "check-package: $(basename "$deb") installs, splits, documents, completes and removes cleanly"
