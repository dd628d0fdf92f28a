#!/usr/bin/env bash
# Measures counting and extraction against what the system itself needs for
# the same work, on three generated mailboxes, and checks the targets:
#   count      >= 0.80x the speed of `cat FILE >/dev/null`, faster than `grep -c -F`
#   extraction <= 1.30x (`cp FILE` into the same file system + creating as many empty files)
#   peak RSS   <= 8 MiB + 8 bytes per message
#
# usage: bench/run.sh [DATA_DIR]
#   DATA_DIR   where the mailboxes are made once and reused (default build/bench-data)
#   BUILD_DIR  build folder to use (default build/bench, configured here when new)
#   RUNS       runs per figure; the best one counts (default 3)
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
data=$(mkdir -p "${1:-$repo/build/bench-data}" && cd "${1:-$repo/build/bench-data}" && pwd)
build=${BUILD_DIR:-$repo/build/bench}
runs=${RUNS:-3}
marker='From Windows'

tmp=$(mktemp -d)
out="$data/extracted"
trap 'rm -rf "$tmp" "$out"' EXIT

die() {
  echo "bench: $*" >&2
  exit 1
}

[ -x /usr/bin/time ] || die "GNU time is missing (Debian package: time)"

# --- build ------------------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset release -B "$build" -DBUILD_TESTING=OFF -DSIFTERLY_BUILD_APP=OFF \
    >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log" >&2; die "cannot configure $build"; }
fi
targets=(sifterly-mkmbox sifterly-bench-core)
have_cli=0
if cmake --build "$build" --target help 2>/dev/null | grep -q '^sifterly-split:'; then
  targets+=(sifterly-split)
  have_cli=1
fi
cmake --build "$build" --target "${targets[@]}" >"$tmp/build.log" 2>&1 \
  || { cat "$tmp/build.log" >&2; die "cannot build ${targets[*]} in $build"; }
mkmbox="$build/bench/sifterly-mkmbox"
core="$build/bench/sifterly-bench-core"
cli="$build/cli/sifterly-split"
if [ "$have_cli" = 1 ] && [ ! -x "$cli" ]; then die "built sifterly-split but found no $cli"; fi

# --- mailboxes --------------------------------------------------------------
# Each mailbox is kept with the number of messages its generator reported.
for kind in mixed small no-marker; do
  if [ ! -s "$data/$kind.mbox" ] || [ ! -s "$data/$kind.count" ]; then
    echo "making $data/$kind.mbox ..."
    "$mkmbox" "$kind" "$data/$kind.mbox" >"$tmp/count"
    mv "$tmp/count" "$data/$kind.count"
  fi
done

# --- measuring --------------------------------------------------------------
# measure STDOUT ALLOWED_STATUS COMMAND...: runs COMMAND once; sets `elapsed`
# (wall seconds) and `rss` (peak resident KiB). grep gets a real file as
# stdout: given /dev/null it stops at the first match.
measure() {
  local stdout=$1 allowed=$2 status=0 start end
  shift 2
  start=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$tmp/rss" "$@" >"$stdout" 2>"$tmp/stderr" || status=$?
  end=$EPOCHREALTIME
  if [ "$status" -gt "$allowed" ]; then
    cat "$tmp/stderr" >&2
    die "failed with status $status: $*"
  fi
  elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
  rss=$(tail -n 1 "$tmp/rss")
}

# Keeps the smallest time of a figure and the largest RSS, and lists every run.
declare -A best peak all
record() {
  local key=$1
  all[$key]="${all[$key]:-}${all[$key]:+ }$(printf '%.3f' "$elapsed")"
  if [ -z "${best[$key]:-}" ] || awk -v a="$elapsed" -v b="${best[$key]}" 'BEGIN { exit !(a < b) }'; then
    best[$key]=$elapsed
  fi
  if [ -z "${peak[$key]:-}" ] || [ "$rss" -gt "${peak[$key]}" ]; then
    peak[$key]=$rss
  fi
}

fresh_output_dir() {
  rm -rf "$out"
  mkdir "$out"
  sync
}

# Checks that an extraction wrote every message and all the mailbox's bytes.
check_output() {
  local who=$1 file=$2 n=$3 files bytes
  files=$(find "$out" -maxdepth 1 -type f -name '*-email.eml' | wc -l)
  bytes=$(find "$out" -maxdepth 1 -type f -name '*-email.eml' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  [ "$files" -eq "$n" ] || die "$who wrote $files message files, expected $n"
  [ "$bytes" -eq "$(stat -c %s "$file")" ] || die "$who wrote $bytes bytes, the mailbox has $(stat -c %s "$file")"
}

pass=0
miss=0
verdict() { # verdict OK: prints PASS or MISS and counts it
  if [ "$1" = 1 ]; then
    pass=$((pass + 1))
    printf 'PASS'
  else
    miss=$((miss + 1))
    printf 'MISS'
  fi
}

calc() { awk "BEGIN { $1 }"; }
mib() { calc "printf \"%.1f\", $1 / 1024"; }

rss_line() { # rss_line KEY LIMIT_KIB
  local ok
  ok=$(calc "print (${peak[$1]} <= $2) ? 1 : 0")
  printf 'peak RSS %5s MiB  ' "$(mib "${peak[$1]}")"
  verdict "$ok"
}

count_line() { # count_line LABEL KEY
  local label=$1 key=$2 t=${best[$2]} cat_t=${best[cat]} grep_t=${best[grep]} vs_cat vs_grep
  vs_cat=$(calc "printf \"%.2f\", $cat_t / $t")
  vs_grep=$(calc "printf \"%.2f\", $grep_t / $t")
  printf '  %-30s %7.3f s   %sx cat speed ' "$label" "$t" "$vs_cat"
  verdict "$(calc "print ($vs_cat >= 0.80) ? 1 : 0")"
  printf '   %sx grep speed ' "$vs_grep"
  verdict "$(calc "print ($t < $grep_t) ? 1 : 0")"
  printf '   '
  rss_line "$key" "$limit"
  printf '   [%s]\n' "${all[$key]}"
}

extract_line() { # extract_line LABEL KEY NOTE
  local t=${best[$2]} ratio
  ratio=$(calc "printf \"%.2f\", $t / $baseline")
  printf '  %-30s %7.3f s   %sx baseline ' "$1" "$t" "$ratio"
  verdict "$(calc "print ($ratio <= 1.30) ? 1 : 0")"
  printf '   '
  rss_line "$2" "$limit"
  printf '   [%s]\n' "${all[$2]}"
  printf '  %-30s %7s     %sx count + write sizes from RAM%s\n' "" "" \
    "$(calc "printf \"%.2f\", $t / ${best[sized]}")" "${3:+; $3}"
}

plain_line() { # plain_line LABEL KEY
  printf '  %-30s %7.3f s   [%s]\n' "$1" "${best[$2]}" "${all[$2]}"
}

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "Sifterly bench: best of $runs runs, page cache warm"
echo "  $cpu, $(nproc) cores; data $data ($(findmnt -n -o FSTYPE -T "$data" 2>/dev/null || stat -f -c %T "$data")); build $build"
echo "  targets: count >= 0.80x cat speed and faster than grep -c -F;" \
  "extraction <= 1.30x (cp + create empty files); peak RSS <= 8 MiB + 8 B/message"
[ "$have_cli" = 1 ] || echo "  sifterly-split is not built yet: measuring the core alone"

for kind in mixed small no-marker; do
  file="$data/$kind.mbox"
  n=$(cat "$data/$kind.count")
  size=$(stat -c %s "$file")
  limit=$(calc "print 8 * 1024 + 8 * $n / 1024")
  best=() peak=() all=()
  cat "$file" >/dev/null

  for ((r = 1; r <= runs; r++)); do
    measure /dev/null 0 cat "$file"
    record cat
    measure "$tmp/grep.out" 1 grep -c -F "$marker" "$file"
    record grep
    measure "$tmp/count.out" 0 "$core" count "$file"
    record core_count
    [ "$(cat "$tmp/count.out")" = "$n" ] || die "core counted $(cat "$tmp/count.out") in $file, expected $n"
    if [ "$have_cli" = 1 ]; then
      measure "$tmp/count.out" 1 "$cli" --count --quiet "$file"
      record cli_count
      [ "$(cat "$tmp/count.out")" = "$n" ] || die "sifterly-split counted $(cat "$tmp/count.out") in $file, expected $n"
    fi
  done

  if [ "$n" -gt 0 ]; then
    for ((r = 1; r <= runs; r++)); do
      fresh_output_dir
      measure /dev/null 0 cp "$file" "$out/copy.mbox"
      record cp
      fresh_output_dir
      measure /dev/null 0 "$core" create-empty "$n" "$out"
      record create
      fresh_output_dir
      measure /dev/null 0 "$core" create-sized "$file" "$out"
      record sized
      fresh_output_dir
      measure "$tmp/extract.out" 0 "$core" extract "$file" "$out"
      record core_extract
      if [ "$elapsed" = "${best[core_extract]}" ]; then phases=$(cat "$tmp/stderr"); fi
      if [ "$r" = 1 ]; then check_output core "$file" "$n"; fi
      if [ "$have_cli" = 1 ]; then
        fresh_output_dir
        measure "$tmp/extract.out" 0 "$cli" --quiet "$file" "$out"
        record cli_extract
        if [ "$r" = 1 ]; then check_output sifterly-split "$file" "$n"; fi
      fi
    done
    rm -rf "$out"
    sync
  fi

  echo
  printf '%s: %s MiB, %d messages; RSS limit %s MiB\n' "$kind.mbox" "$(mib "$((size / 1024))")" "$n" "$(mib "$limit")"
  plain_line "cat FILE >/dev/null" cat
  plain_line "grep -c -F '$marker' FILE" grep
  count_line "count (core)" core_count
  if [ "$have_cli" = 1 ]; then count_line "sifterly-split --count" cli_count; fi
  if [ "$n" -gt 0 ]; then
    baseline=$(calc "printf \"%.4f\", ${best[cp]} + ${best[create]}")
    plain_line "cp FILE (same file system)" cp
    plain_line "create $n empty files" create
    printf '  %-30s %7.3f s\n' "baseline: cp + create" "$baseline"
    plain_line "count + write sizes from RAM" sized
    extract_line "extract (core: count + write)" core_extract "$phases"
    if [ "$have_cli" = 1 ]; then extract_line "sifterly-split (count + write)" cli_extract; fi
  else
    echo "  no messages: nothing to extract"
  fi
done

echo
echo "targets: $pass PASS, $miss MISS"
