#!/usr/bin/env bash
# Checks a man page against its program's --help: every option --help lists
# stands in the SYNOPSIS (its long or its short form) and in OPTIONS, and
# the SYNOPSIS names no option that --help lacks.
# Usage: man_synopsis.sh PROGRAM MAN_PAGE_SOURCE
set -euo pipefail
program=$1 page=$2

help=$(QT_QPA_PLATFORM=offscreen "$program" --help)
# The troff source as text: "\-" is "-", fonts and breaks are dropped.
text() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/^\.[A-Z][A-Z]* *//'; }
synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$page" | text)
options=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | text)

failures=0
fail() { echo "$page: $*" >&2; failures=$((failures + 1)); }
has() { grep -qE -- "(^|[^-a-z])$2([^-a-z]|\$)" <<<"$1"; }

# The option lines of --help: "  -c, --count  ..." or "  --index=FILE  ...".
while IFS='|' read -r short long; do
  if ! has "$synopsis" "$long" && { [ -z "$short" ] || ! has "$synopsis" "$short"; }; then
    fail "the SYNOPSIS lacks ${short:+$short or }$long"
  fi
  has "$options" "$long" || fail "OPTIONS does not describe $long"
done < <(sed -nE 's/^ +(-[a-zA-Z]), (--[a-z][a-z-]*).*/\1|\2/p; s/^ +(--[a-z][a-z-]*).*/|\1/p' <<<"$help")

for option in $(grep -oE -- '(^|[[ |])--?[a-zA-Z][a-zA-Z-]*' <<<"$synopsis" | tr -d '[ |' | sort -u); do
  has "$help" "$option" || fail "the SYNOPSIS names $option, which --help does not list"
done
[ "$failures" -eq 0 ] || exit 1
echo "$page: the SYNOPSIS and OPTIONS match --help"
