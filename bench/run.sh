#!/usr/bin/env bash
# Measures counting and extraction against what the system itself needs for
# the same work, on generated mailboxes, and checks the targets:
#   count      >= 1.00x the speed of `cat FILE >/dev/null`, faster than `grep -c -F`;
#              >= 1.50x cat's speed on the mixed, the small and the 2,000,000
#              message mailboxes (it reads what cat reads, on two processors)
#   extraction <= 0.90x the plain way (sifterly-plain-split: read the whole file,
#              then create and write each message file, one thread) on many
#              small messages, <= 0.60x on the large mixed mailbox, and
#              <= 1.30x (`cp FILE` into the same file system + creating as many
#              empty files)
#   again      splitting again into a directory that holds the same files
#              <= 1.50x a fresh split (200,000 small messages)
#   pipe       `cat FILE | sifterly-split - DIR` <= 1.05x the file path
#              (200,000 small messages)
#   peak RSS   <= 8 MiB + 8 bytes per message, also on 2,000,000 messages;
#              `sifterly-split --count` <= 8 MiB flat there (it keeps no table),
#              and on a terminal (`script -qc`) <= 1.05x the time of --quiet
#   one pass   splitting the compressed mailbox, against its decompressor to
#              /dev/null: gzip <= 1.15x `gzip -dc` and <= 0.75x `pigz -dc`,
#              zstd <= 1.00x `zstd -dc`, xz made with `xz -T0` (many blocks)
#              <= 1.10x `xz -T0 -dc`, bzip2 <= 1.00x `bzip2 -dc`; against the
#              fastest decoders: `--count` of the .gz <= 1.10x `igzip -dc`
#              (ISA-L), its split <= 1.10x the slower of `igzip -dc` and the
#              plain file's split, `--count` of the .bz2 <= 1.10x `lbzip2 -dc`;
#              `cat FILE | sifterly-split - DIR` <= 1.20x the file path; peak
#              RSS of a stream <= 16 MiB whatever its size
#   portable   the portable build (-DSIFTERLY_PORTABLE=ON: a hidden name and a
#              rename per file, a buffered copy) splitting the small mailbox
#              <= 1.50x the time of the default build
#   headers    `sifterly-split --index=FILE --times --name='{date}-{n}.eml'`
#              <= 1.30x the same split without them on the 200,000 small
#              messages, <= 1.10x on the mixed mailbox
#   archives   the mixed mailbox in a tar in gzip (Google Takeout's .tgz):
#              split <= 1.10x `tar -xzOf FILE | sifterly-split - DIR` and
#              <= 1.10x the split of the same mailbox as a .gz; in a zip
#              <= 1.10x `unzip -p FILE | sifterly-split - DIR`
#   mbox       the small mailbox's messages as an ordinary mbox (From_ lines,
#              an empty line between messages, body From_ lines quoted as
#              mboxrd quotes them): split <= 1.10x the time of the marker
#              mailbox, with --format=mboxrd <= 1.50x; --count >= 1.00x the
#              speed of `cat FILE >/dev/null`
# Every figure is the best of RUNS runs, all taken in this run of the script.
# Verdicts go by wall time; the CPU time (user + system) beside it tells how
# much of a wall time was waiting for a processor that others were using.
#
# usage: bench/run.sh [DATA_DIR]
#   DATA_DIR   where the mailboxes are made once and reused (default build/bench-data)
#   BUILD_DIR  build folder to use (default build/bench, configured here when new)
#   RUNS       runs per figure (default 3)
#   PARTS      which parts to measure (default "plain many one-pass mbox portable
#              headers labels archives")
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
data=$(mkdir -p "${1:-$repo/build/bench-data}" && cd "${1:-$repo/build/bench-data}" && pwd)
build=${BUILD_DIR:-$repo/build/bench}
runs=${RUNS:-3}
parts=" ${PARTS:-plain many one-pass mbox portable headers labels archives} "
marker='From Windows'

tmp=$(mktemp -d)
out="$data/extracted"
trap 'rm -rf "$tmp" "$out"' EXIT

die() {
  echo "bench: $*" >&2
  exit 1
}

[ -x /usr/bin/time ] || die "GNU time is missing (Debian package: time)"
for tool in gzip:gzip zstd:zstd xz:xz-utils bzip2:bzip2 pigz:pigz igzip:isal lbzip2:lbzip2 \
  python3:python3 zip:zip unzip:unzip tar:tar; do
  command -v "${tool%:*}" >/dev/null || die "${tool%:*} is missing (Debian package: ${tool#*:})"
done

# --- build ------------------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset release -B "$build" -DBUILD_TESTING=OFF -DSIFTERLY_BUILD_APP=OFF \
    >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log" >&2; die "cannot configure $build"; }
fi
targets=(sifterly-mkmbox sifterly-bench-core sifterly-plain-split)
have_cli=0
if cmake --build "$build" --target help 2>/dev/null | grep -q '^sifterly-split:'; then
  targets+=(sifterly-split)
  have_cli=1
fi
cmake --build "$build" --target "${targets[@]}" >"$tmp/build.log" 2>&1 \
  || { cat "$tmp/build.log" >&2; die "cannot build ${targets[*]} in $build"; }
mkmbox="$build/bench/sifterly-mkmbox"
core="$build/bench/sifterly-bench-core"
plain="$build/bench/sifterly-plain-split"
cli="$build/cli/sifterly-split"
if [ "$have_cli" = 1 ] && [ ! -x "$cli" ]; then die "built sifterly-split but found no $cli"; fi

# --- mailboxes --------------------------------------------------------------
# Each mailbox is kept with the number of messages its generator reported.
# many.mbox: 2,000,000 messages in 1 GiB, for peak memory.
make_mailbox() { # make_mailbox NAME KIND [MKMBOX OPTION...]
  local name=$1 kind=$2
  shift 2
  if [ ! -s "$data/$name.mbox" ] || [ ! -s "$data/$name.count" ]; then
    echo "making $data/$name.mbox ..."
    "$mkmbox" "$kind" "$data/$name.mbox" "$@" >"$tmp/count"
    mv "$tmp/count" "$data/$name.count"
  fi
}
make_mailbox mixed mixed
make_mailbox small small
make_mailbox no-marker no-marker
make_mailbox many small --size $((1 << 30)) --messages 2000000
# small-mbox.mbox: the messages of small.mbox as an ordinary mbox.
if [ ! -s "$data/small-mbox.mbox" ] || [ ! -s "$data/small-mbox.count" ]; then
  echo "making $data/small-mbox.mbox ..."
  python3 - "$data/small.mbox" "$tmp/mbox" <<'PYTHON'
import re, sys
data = open(sys.argv[1], 'rb').read()
starts = [m.start() for m in re.finditer(b'From Windows', data)] + [len(data)]
with open(sys.argv[2], 'wb') as out:
    for start, end in zip(starts, starts[1:]):
        message = data[start:end]
        if not message.endswith(b'\n'):
            message += b'\r\n'
        out.write(b'From bench@example.org Mon Jan  1 00:00:00 2024\r\n')
        out.write(re.sub(rb'(?<=\n)(>*From )', rb'>\1', message))
        out.write(b'\r\n')
PYTHON
  mv "$tmp/mbox" "$data/small-mbox.mbox"
  cp "$data/small.count" "$data/small-mbox.count"
fi
# labels.mbox: small-mbox.mbox as Google Takeout writes it, each message with
# one to three Gmail labels of fifteen.
if [ ! -s "$data/labels.mbox" ] || [ ! -s "$data/labels.count" ]; then
  echo "making $data/labels.mbox ..."
  python3 - "$data/small-mbox.mbox" "$tmp/mbox" <<'PYTHON'
import random, sys
random.seed(1)
labels = [b'Inbox', b'Important', b'Sent', b'Archived', b'Work/Projects', b'Work/Reports',
          b'"Tax, 2024"', b'Travel', b'Family', b'Category Updates', b'Category Promotions',
          b'Opened', b'Unread', b'Starred', b'Receipts']
with open(sys.argv[1], 'rb') as box, open(sys.argv[2], 'wb') as out:
    for line in box:
        out.write(line)
        if line.startswith(b'From bench@example.org '):
            out.write(b'X-Gmail-Labels: ' + b','.join(random.sample(labels, random.randint(1, 3)))
                      + b'\r\n')
PYTHON
  mv "$tmp/mbox" "$data/labels.mbox"
  cp "$data/small.count" "$data/labels.count"
fi

# --- measuring --------------------------------------------------------------
calc() { awk "BEGIN { $1 }"; }

# CPU seconds (user + system) of this shell's finished children, from the
# output of `times` saved in a file (a subshell would see children of its own).
children_cpu() {
  awk 'NR == 2 {
    for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] }
    printf "%.4f", s }' "$1"
}

# measure STDOUT ALLOWED_STATUS COMMAND...: runs COMMAND once and sets `wall`,
# `cpu` (seconds) and `rss` (peak resident KiB). grep gets a real file as
# stdout: given /dev/null it stops at the first match.
measure() {
  local stdout=$1 allowed=$2 status=0 start end
  shift 2
  times >"$tmp/times.before"
  start=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$tmp/rss" "$@" >"$stdout" 2>"$tmp/stderr" || status=$?
  end=$EPOCHREALTIME
  times >"$tmp/times.after"
  if [ "$status" -gt "$allowed" ]; then
    cat "$tmp/stderr" >&2
    die "failed with status $status: $*"
  fi
  wall=$(calc "printf \"%.4f\", $end - $start")
  cpu=$(calc "printf \"%.4f\", $(children_cpu "$tmp/times.after") - $(children_cpu "$tmp/times.before")")
  rss=$(tail -n 1 "$tmp/rss")
}

# Per figure: the best wall and CPU times, the largest RSS, every wall time.
declare -A wall_best cpu_best peak runs_of
record() {
  local key=$1
  runs_of[$key]="${runs_of[$key]:-}${runs_of[$key]:+ }$(printf '%.3f' "$wall")"
  if [ -z "${wall_best[$key]:-}" ] || calc "exit !($wall < ${wall_best[$key]})"; then
    wall_best[$key]=$wall
  fi
  if [ -z "${cpu_best[$key]:-}" ] || calc "exit !($cpu < ${cpu_best[$key]})"; then
    cpu_best[$key]=$cpu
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

# timed KEY COMMAND...: one run, recorded under KEY.
timed() {
  local key=$1
  shift
  measure /dev/null 0 "$@"
  record "$key"
}

# counted KEY WHO ALLOWED_STATUS COMMAND...: one count of $file, recorded and
# checked against $n.
counted() {
  local key=$1 who=$2 allowed=$3
  shift 3
  measure "$tmp/count.out" "$allowed" "$@"
  record "$key"
  check_count "$who" "$file" "$n"
}

# written KEY WHO CHECK COMMAND...: one run into a fresh $out, recorded; with
# CHECK 1, $out must then hold every message of $file.
written() {
  local key=$1 who=$2 check=$3
  shift 3
  fresh_output_dir
  written_again "$key" "$who" "$check" "$@"
}

# written_again KEY WHO CHECK COMMAND...: the same into $out as it is, which
# holds the files of an earlier run: a split run again.
written_again() {
  local key=$1 who=$2 check=$3
  shift 3
  measure /dev/null 0 "$@"
  record "$key"
  if [ "$check" = 1 ]; then check_output "$who" "$file" "$n"; fi
}

# Checks that an extraction wrote every message and all the mailbox's bytes.
check_output() {
  local who=$1 file=$2 n=$3 files bytes
  files=$(find "$out" -maxdepth 1 -type f -name '*-email.eml' | wc -l)
  bytes=$(find "$out" -maxdepth 1 -type f -name '*-email.eml' -printf '%s\n' \
    | awk '{ s += $1 } END { print s + 0 }')
  [ "$files" -eq "$n" ] || die "$who wrote $files message files, expected $n"
  [ "$bytes" -eq "$(stat -c %s "$file")" ] \
    || die "$who wrote $bytes bytes, the mailbox has $(stat -c %s "$file")"
}

# Checks that an extraction wrote the number of message files expected.
check_files() { # check_files WHO EXPECTED
  local files
  files=$(find "$out" -maxdepth 1 -type f -name '*-email.eml' | wc -l)
  [ "$files" -eq "$2" ] || die "$1 wrote $files message files, expected $2"
}

check_count() { # check_count WHO FILE EXPECTED
  local got
  got=$(cat "$tmp/count.out")
  [ "$got" = "$3" ] || die "$1 counted $got messages in $2, expected $3"
}

# --- report -----------------------------------------------------------------
pass=0
miss=0
verdict() { # verdict CONDITION: sets `result` to PASS or MISS and counts it
  if calc "exit !($1)"; then
    pass=$((pass + 1))
    result=PASS
  else
    miss=$((miss + 1))
    result=MISS
  fi
}

mib() { calc "printf \"%.1f\", $1 / 1024"; }

figure() { # figure LABEL KEY [NOTE]
  printf '  %-36s %8.3f %8.3f   %s%s\n' "$1" "${wall_best[$2]}" "${cpu_best[$2]}" \
    "${runs_of[$2]}" "${3:+   $3}"
}

# ratio_line LABEL RATIO CPU_RATIO CONDITION: one target's line with its verdict.
ratio_line() {
  verdict "$4"
  printf '  %-46s %6.2fx %6.2fx   %s\n' "$1" "$2" "$3" "$result"
}

# speed_target LABEL KEY BASE_KEY CONDITION: the speed of KEY relative to
# BASE_KEY (base time / time), checked with CONDITION on `ratio`.
speed_target() {
  local ratio cpu_ratio
  ratio=$(calc "print ${wall_best[$3]} / ${wall_best[$2]}")
  cpu_ratio=$(calc "print ${cpu_best[$3]} / ${cpu_best[$2]}")
  ratio_line "$1" "$ratio" "$cpu_ratio" "${4//ratio/$ratio}"
}

# plain_target LABEL KEY LIMIT: time of KEY over the plain way's.
plain_target() {
  local ratio cpu_ratio
  ratio=$(calc "print ${wall_best[$2]} / ${wall_best[plain]}")
  cpu_ratio=$(calc "print ${cpu_best[$2]} / ${cpu_best[plain]}")
  ratio_line "$1" "$ratio" "$cpu_ratio" "$ratio <= $3"
}

# extract_target LABEL KEY: time of KEY over cp + create empty files.
extract_target() {
  local ratio cpu_ratio
  ratio=$(calc "print ${wall_best[$2]} / (${wall_best[cp]} + ${wall_best[create]})")
  cpu_ratio=$(calc "print ${cpu_best[$2]} / (${cpu_best[cp]} + ${cpu_best[create]})")
  ratio_line "$1" "$ratio" "$cpu_ratio" "$ratio <= 1.30"
}

# The count's speed against cat on two processors: it reads what cat reads.
count_speed_goal() {
  speed_target "count (core): >= 1.50x cat speed" core_count cat "ratio >= 1.50"
  if [ "$have_cli" = 1 ]; then
    speed_target "sifterly-split --count: >= 1.50x cat speed" cli_count cat "ratio >= 1.50"
  fi
}

rss_target() { # rss_target LABEL KEY
  verdict "${peak[$2]} <= $limit"
  printf '  %-46s %7s MiB        %s\n' "$1" "$(mib "${peak[$2]}")" "$result"
}

cpu_model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
fs=$(findmnt -n -o FSTYPE -T "$data" 2>/dev/null || stat -f -c %T "$data")
echo "Sifterly bench: best of $runs runs each, page cache warm, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  $cpu_model, $(nproc) cores; data $data ($fs); build $build"
if [ "$have_cli" = 0 ]; then echo "  sifterly-split is not built yet: measuring the core alone"; fi

for kind in mixed small no-marker; do
  [[ $parts == *" plain "* ]] || break
  file="$data/$kind.mbox"
  n=$(cat "$data/$kind.count")
  size=$(stat -c %s "$file")
  limit=$(calc "print 8 * 1024 + 8 * $n / 1024")
  wall_best=() cpu_best=() peak=() runs_of=()
  cat "$file" >/dev/null

  for ((r = 1; r <= runs; r++)); do
    timed cat cat "$file"
    measure "$tmp/grep.out" 1 grep -c -F "$marker" "$file"
    record grep
    counted core_count core 0 "$core" count "$file"
    if [ "$have_cli" = 1 ]; then
      counted cli_count sifterly-split 1 "$cli" --count --quiet "$file"
    fi
  done

  if [ "$n" -gt 0 ]; then
    for ((r = 1; r <= runs; r++)); do
      first=$([ "$r" = 1 ] && echo 1 || echo 0)
      written cp - 0 cp "$file" "$out/copy.mbox"
      written create - 0 "$core" create-empty "$n" "$out"
      written sized - 0 "$core" create-sized "$file" "$out"
      written plain "the plain way" "$first" "$plain" "$file" "$out"
      written core_extract core "$first" "$core" extract "$file" "$out"
      if [ "$wall" = "${wall_best[core_extract]}" ]; then phases=$(cat "$tmp/stderr"); fi
      if [ "$have_cli" = 1 ]; then
        written cli_extract sifterly-split "$first" "$cli" --quiet "$file" "$out"
        if [ "$kind" = small ]; then
          written_again cli_again "sifterly-split (again)" "$first" "$cli" --quiet "$file" "$out"
          written cli_pipe "sifterly-split (pipe)" "$first" \
            sh -c 'cat "$1" | "$2" --quiet - "$3"' sh "$file" "$cli" "$out"
        fi
      fi
    done
    rm -rf "$out"
    sync
  fi

  echo
  printf '%s: %s MiB, %d messages\n' "$kind.mbox" "$(mib "$((size / 1024))")" "$n"
  printf '  %-36s %8s %8s   %s\n' "figure" "wall s" "cpu s" "every run, wall s"
  figure "cat FILE >/dev/null" cat
  figure "grep -c -F '$marker' FILE" grep
  figure "count (core)" core_count
  if [ "$have_cli" = 1 ]; then figure "sifterly-split --count" cli_count; fi
  if [ "$n" -gt 0 ]; then
    figure "cp FILE (same file system)" cp
    figure "create $n empty files" create
    figure "count + write sizes from memory" sized
    figure "the plain way (sifterly-plain-split)" plain
    figure "extract (core: count + write)" core_extract "$phases"
    if [ "$have_cli" = 1 ]; then figure "sifterly-split (count + write)" cli_extract; fi
    if [ "$have_cli" = 1 ] && [ "$kind" = small ]; then
      figure "sifterly-split again, same files" cli_again
      figure "cat FILE | sifterly-split - DIR" cli_pipe
    fi
  fi

  printf '  %-46s %7s %7s\n' "target" "wall" "cpu"
  speed_target "count (core): >= 1.00x cat speed" core_count cat "ratio >= 1.00"
  speed_target "count (core): faster than grep -c -F" core_count grep "ratio > 1"
  if [ "$have_cli" = 1 ]; then
    speed_target "sifterly-split --count: >= 1.00x cat speed" cli_count cat "ratio >= 1.00"
    speed_target "sifterly-split --count: faster than grep" cli_count grep "ratio > 1"
  fi
  if [ "$kind" != no-marker ]; then count_speed_goal; fi
  if [ "$n" -gt 0 ]; then
    plain_limit=$([ "$kind" = small ] && echo 0.90 || echo 0.60)
    plain_target "extract (core): <= ${plain_limit}x the plain way" core_extract "$plain_limit"
    if [ "$have_cli" = 1 ]; then
      plain_target "sifterly-split: <= ${plain_limit}x the plain way" cli_extract "$plain_limit"
    fi
    extract_target "extract (core): <= 1.30x cp + create" core_extract
    if [ "$have_cli" = 1 ]; then
      extract_target "sifterly-split: <= 1.30x cp + create" cli_extract
    fi
    if [ "$have_cli" = 1 ] && [ "$kind" = small ]; then
      speed_target "split again: time <= 1.50x a fresh split" cli_extract cli_again "ratio <= 1.50"
      speed_target "pipe: time <= 1.05x the file path" cli_extract cli_pipe "ratio <= 1.05"
    fi
  fi
  echo "  peak RSS, limit $(mib "$limit") MiB (8 MiB + 8 B x $n):"
  rss_target "  count (core)" core_count
  if [ "$n" -gt 0 ]; then rss_target "  extract (core)" core_extract; fi
  if [ "$have_cli" = 1 ]; then
    rss_target "  sifterly-split --count" cli_count
    if [ "$n" -gt 0 ]; then rss_target "  sifterly-split" cli_extract; fi
  fi
done

# --- peak memory on 2,000,000 messages -----------------------------------------
# The counts run RUNS times, for their speed against cat; the extraction once:
# memory does not vary from run to run, and writing two million files takes a
# while.
if [[ $parts == *" many "* ]]; then
file="$data/many.mbox"
n=$(cat "$data/many.count")
limit=$(calc "print 8 * 1024 + 8 * $n / 1024")
wall_best=() cpu_best=() peak=() runs_of=()
cat "$file" >/dev/null
for ((r = 1; r <= runs; r++)); do
  timed cat cat "$file"
  counted core_count core 0 "$core" count "$file"
  if [ "$have_cli" = 1 ]; then
    counted cli_count sifterly-split 0 "$cli" --count --quiet "$file"
  fi
done
written core_extract core 1 "$core" extract "$file" "$out"
if [ "$have_cli" = 1 ]; then
  written cli_extract sifterly-split 1 "$cli" --quiet "$file" "$out"
  # On a terminal (script gives it one) the progress line is drawn; it must
  # cost next to nothing. Both through script, so only the line differs.
  if command -v script >/dev/null; then
    for ((r = 1; r <= runs; r++)); do
      timed cli_count_quiet_pty script -qc "$cli --count --quiet $file" /dev/null
      timed cli_count_pty script -qc "$cli --count $file" /dev/null
    done
  fi
fi
rm -rf "$out"
sync

echo
printf '%s: %s MiB, %d messages\n' "many.mbox" "$(mib "$(($(stat -c %s "$file") / 1024))")" "$n"
printf '  %-36s %8s %8s   %s\n' "figure" "wall s" "cpu s" "every run, wall s"
figure "cat FILE >/dev/null" cat
figure "count (core)" core_count
if [ "$have_cli" = 1 ]; then figure "sifterly-split --count" cli_count; fi
printf '  %-46s %7s %7s\n' "target" "wall" "cpu"
count_speed_goal
echo "  peak RSS, limit $(mib "$limit") MiB (8 MiB + 8 B x $n):"
rss_target "  count (core)" core_count
rss_target "  extract (core)" core_extract
if [ "$have_cli" = 1 ]; then
  rss_target "  sifterly-split" cli_extract
  limit=$((8 * 1024))
  echo "  peak RSS of a count, which keeps no table, limit 8.0 MiB flat:"
  rss_target "  sifterly-split --count" cli_count
  if [ -n "${wall_best[cli_count_pty]:-}" ]; then
    figure "script -qc 'sifterly-split -c -q FILE'" cli_count_quiet_pty
    figure "script -qc 'sifterly-split -c FILE'" cli_count_pty
    speed_target "-c on a terminal: time <= 1.05x -c -q" cli_count_quiet_pty cli_count_pty \
      "ratio <= 1.05"
  fi
fi
fi

# --- one pass: compressed files and pipes ---------------------------------------
if [ "$have_cli" = 1 ] && [[ $parts == *" one-pass "* ]]; then
  file="$data/mixed.mbox"
  n=$(cat "$data/mixed.count")
  # The xz file is made as `xz -T0` makes it: in blocks that threads decode.
  for tool in "gzip -c":gz "zstd -c":zst "xz -T0 -c":xz "bzip2 -c":bz2; do
    if [ ! -s "$file.${tool#*:}" ]; then
      echo "making $file.${tool#*:} ..."
      ${tool%:*} -q "$file" >"$tmp/compressed" && mv "$tmp/compressed" "$file.${tool#*:}"
    fi
  done
  wall_best=() cpu_best=() peak=() runs_of=()
  cat "$file" "$file.gz" "$file.zst" "$file.xz" "$file.bz2" >/dev/null
  for ((r = 1; r <= runs; r++)); do
    first=$([ "$r" = 1 ] && echo 1 || echo 0)
    for tool in gzip:gz pigz:gz igzip:gz zstd:zst "xz -T0":xz bzip2:bz2 lbzip2:bz2; do
      command=${tool%:*}
      timed "un${command%% *}" $command -dc "$file.${tool#*:}"
    done
    for tool in gzip:gz bzip2:bz2; do
      counted "cli_count_${tool%:*}" "sifterly-split -c (${tool%:*})" 0 \
        "$cli" --count --quiet "$file.${tool#*:}"
    done
    for tool in gzip:gz zstd:zst xz:xz bzip2:bz2; do
      written "cli_${tool%:*}" "sifterly-split (${tool%:*})" "$first" \
        "$cli" --quiet "$file.${tool#*:}" "$out"
    done
    written cli_extract sifterly-split 0 "$cli" --quiet "$file" "$out"
    written cli_pipe "sifterly-split (pipe)" "$first" \
      sh -c 'cat "$1" | "$2" --quiet - "$3"' sh "$file" "$cli" "$out"
  done
  rm -rf "$out"
  sync

  echo
  printf 'one pass, %s: %s MiB, %d messages\n' "mixed.mbox" "$(mib "$(($(stat -c %s "$file") / 1024))")" "$n"
  printf '  %-36s %8s %8s   %s\n' "figure" "wall s" "cpu s" "every run, wall s"
  figure "gzip -dc FILE.gz >/dev/null" ungzip
  figure "pigz -dc FILE.gz >/dev/null" unpigz
  figure "igzip -dc FILE.gz >/dev/null" unigzip
  figure "sifterly-split -c FILE.gz" cli_count_gzip
  figure "sifterly-split FILE.gz DIR" cli_gzip
  figure "zstd -dc FILE.zst >/dev/null" unzstd
  figure "sifterly-split FILE.zst DIR" cli_zstd
  figure "xz -T0 -dc FILE.xz >/dev/null" unxz
  figure "sifterly-split FILE.xz DIR" cli_xz
  figure "bzip2 -dc FILE.bz2 >/dev/null" unbzip2
  figure "lbzip2 -dc FILE.bz2 >/dev/null" unlbzip2
  figure "sifterly-split -c FILE.bz2" cli_count_bzip2
  figure "sifterly-split FILE.bz2 DIR" cli_bzip2
  figure "sifterly-split FILE DIR" cli_extract
  figure "cat FILE | sifterly-split - DIR" cli_pipe
  printf '  %-46s %7s %7s\n' "target" "wall" "cpu"
  speed_target "gzip split: time <= 1.15x gzip -dc" ungzip cli_gzip "ratio <= 1.15"
  speed_target "gzip split: time <= 0.75x pigz -dc" unpigz cli_gzip "ratio <= 0.75"
  speed_target "zstd split: time <= 1.00x zstd -dc" unzstd cli_zstd "ratio <= 1.00"
  speed_target "xz split: time <= 1.10x xz -T0 -dc" unxz cli_xz "ratio <= 1.10"
  speed_target "bzip2 split: time <= 1.00x bzip2 -dc" unbzip2 cli_bzip2 "ratio <= 1.00"
  speed_target "gzip count: time <= 1.10x igzip -dc" unigzip cli_count_gzip "ratio <= 1.10"
  # A split of the .gz can go no faster than the slower of its two halves.
  larger() { calc "a = $1; b = $2; print (a > b ? a : b)"; }
  wall_best[gzip_floor]=$(larger "${wall_best[unigzip]}" "${wall_best[cli_extract]}")
  cpu_best[gzip_floor]=$(larger "${cpu_best[unigzip]}" "${cpu_best[cli_extract]}")
  speed_target "gzip split: <= 1.10x max(igzip -dc, file path)" gzip_floor cli_gzip "ratio <= 1.10"
  speed_target "bzip2 count: time <= 1.10x lbzip2 -dc" unlbzip2 cli_count_bzip2 "ratio <= 1.10"
  speed_target "pipe: time <= 1.20x the file path" cli_extract cli_pipe "ratio <= 1.20"

  # The stream's memory: blocks of a fixed size, no table of offsets.
  file="$data/many.mbox"
  n=$(cat "$data/many.count")
  limit=$((16 * 1024))
  wall_best=() cpu_best=() peak=() runs_of=()
  written cli_pipe "sifterly-split (pipe)" 1 \
    sh -c 'cat "$1" | "$2" --quiet - "$3"' sh "$file" "$cli" "$out"
  counted cli_pipe_count "sifterly-split (pipe)" 0 \
    sh -c 'cat "$1" | "$2" --count --quiet -' sh "$file" "$cli"
  rm -rf "$out"
  sync
  echo "  peak RSS of a stream of $n messages, limit $(mib "$limit") MiB whatever its size:"
  rss_target "  cat many.mbox | sifterly-split - DIR" cli_pipe
  rss_target "  cat many.mbox | sifterly-split -c -" cli_pipe_count
fi

echo
# --- ordinary mbox ------------------------------------------------------------
if [ "$have_cli" = 1 ] && [[ $parts == *" mbox "* ]]; then
  file="$data/small.mbox"
  mbox="$data/small-mbox.mbox"
  n=$(cat "$data/small.count")
  wall_best=() cpu_best=() peak=() runs_of=()
  cat "$file" "$mbox" >/dev/null
  for ((r = 1; r <= runs; r++)); do
    first=$([ "$r" = 1 ] && echo 1 || echo 0)
    timed cat cat "$mbox"
    file=$mbox counted cli_count sifterly-split 0 "$cli" --count --quiet "$mbox"
    written cli_extract sifterly-split 0 "$cli" --quiet "$file" "$out"
    written cli_mbox "sifterly-split (mbox)" 0 "$cli" --quiet "$mbox" "$out"
    if [ "$first" = 1 ]; then check_files "sifterly-split (mbox)" "$n"; fi
    written cli_mboxrd "sifterly-split (mboxrd)" 0 "$cli" --quiet --format=mboxrd "$mbox" "$out"
    if [ "$first" = 1 ]; then check_files "sifterly-split (mboxrd)" "$n"; fi
  done
  rm -rf "$out"
  sync

  echo
  printf 'ordinary mbox, %s: %s MiB, %d messages\n' "small-mbox.mbox" \
    "$(mib "$(($(stat -c %s "$mbox") / 1024))")" "$n"
  printf '  %-36s %8s %8s   %s\n' "figure" "wall s" "cpu s" "every run, wall s"
  figure "cat FILE >/dev/null" cat
  figure "sifterly-split --count" cli_count
  figure "sifterly-split small.mbox DIR" cli_extract
  figure "sifterly-split small-mbox.mbox DIR" cli_mbox
  figure "... --format=mboxrd" cli_mboxrd
  printf '  %-46s %7s %7s\n' "target" "wall" "cpu"
  speed_target "mbox count: >= 1.00x cat speed" cli_count cat "ratio >= 1.00"
  speed_target "mbox split: time <= 1.10x the marker split" cli_extract cli_mbox "ratio <= 1.10"
  speed_target "mboxrd split: time <= 1.50x the marker split" cli_extract cli_mboxrd \
    "ratio <= 1.50"
fi

# --- names, times and the index from the headers --------------------------------
if [ "$have_cli" = 1 ] && [[ $parts == *" headers "* ]]; then
  echo
  printf 'names, times and the index from the headers\n'
  printf '  %-36s %8s %8s   %s\n' "figure" "wall s" "cpu s" "every run, wall s"
  for kind in small mixed; do
    file="$data/$kind.mbox"
    n=$(cat "$data/$kind.count")
    wall_best=() cpu_best=() peak=() runs_of=()
    cat "$file" >/dev/null
    for ((r = 0; r < runs; r++)); do
      written "split_$kind" "sifterly-split" 1 "$cli" --quiet "$file" "$out"
      rm -f "$tmp/index.csv"
      fresh_output_dir
      measure /dev/null 0 "$cli" --quiet --index="$tmp/index.csv" --times \
        --name='{date}-{n}.eml' "$file" "$out"
      record "headers_$kind"
      rows=$(($(wc -l <"$tmp/index.csv") - 1))
      [ "$rows" -eq "$n" ] || die "the index of $kind.mbox has $rows rows, expected $n"
    done
    figure "sifterly-split $kind.mbox DIR" "split_$kind"
    figure "... --index --times --name" "headers_$kind"
    limit=$([ "$kind" = small ] && echo 1.30 || echo 1.10)
    speed_target "$kind: time <= ${limit}x the split without" "split_$kind" "headers_$kind" \
      "ratio <= $limit"
  done
  rm -rf "$out"
  sync
fi

# --- Gmail labels as folders ----------------------------------------------------
# Every file also linked under each of its labels, against the same split that
# reads the headers for an index.
if [ "$have_cli" = 1 ] && [[ $parts == *" labels "* ]]; then
  file="$data/labels.mbox"
  n=$(cat "$data/labels.count")
  wall_best=() cpu_best=() peak=() runs_of=()
  cat "$file" >/dev/null
  for ((r = 0; r < runs; r++)); do
    fresh_output_dir
    measure /dev/null 0 "$cli" --quiet --index="$tmp/index.csv" "$file" "$out"
    record index_only
    fresh_output_dir
    measure /dev/null 0 "$cli" --quiet --index="$tmp/index.csv" --labels "$file" "$out"
    record with_labels
    [ -d "$out/labels/Inbox" ] || die "--labels made no folder labels/Inbox"
  done
  echo
  printf 'Gmail labels, %s: %d messages\n' "labels.mbox" "$n"
  printf '  %-36s %8s %8s   %s\n' "figure" "wall s" "cpu s" "every run, wall s"
  figure "sifterly-split --index" index_only
  figure "sifterly-split --index --labels" with_labels
  printf '  %-46s %7s %7s\n' "target" "wall" "cpu"
  speed_target "labels: time <= 1.20x the split without" index_only with_labels "ratio <= 1.20"
  rm -rf "$out"
  sync
fi

# --- archives --------------------------------------------------------------------
# The mixed mailbox as Google Takeout sends one (a tar in gzip) and as a zip,
# against the archive's own tool piped into a split, and against the .gz.
if [ "$have_cli" = 1 ] && [[ $parts == *" archives "* ]]; then
  file="$data/mixed.mbox"
  n=$(cat "$data/mixed.count")
  archives="$data/archives"
  if [ ! -s "$archives/mixed.zip" ]; then
    echo "making $archives/mixed.tgz, .mbox.gz and .zip ..."
    rm -rf "$archives"
    mkdir -p "$archives"
    tar -cf - -C "$data" mixed.mbox | gzip -c >"$archives/mixed.tgz"
    gzip -c "$file" >"$archives/mixed.mbox.gz"
    (cd "$data" && zip -q "$archives/mixed.zip" mixed.mbox)
  fi
  wall_best=() cpu_best=() peak=() runs_of=()
  cat "$archives"/* >/dev/null
  for ((r = 0; r < runs; r++)); do
    written tgz sifterly-split 1 "$cli" --quiet "$archives/mixed.tgz" "$out"
    written tar_pipe "tar | sifterly-split" 1 \
      sh -c 'tar -xzOf "$1" | "$2" --quiet - "$3"' sh "$archives/mixed.tgz" "$cli" "$out"
    written gz sifterly-split 1 "$cli" --quiet "$archives/mixed.mbox.gz" "$out"
    written zip sifterly-split 1 "$cli" --quiet "$archives/mixed.zip" "$out"
    written unzip_pipe "unzip | sifterly-split" 1 \
      sh -c 'unzip -p "$1" | "$2" --quiet - "$3"' sh "$archives/mixed.zip" "$cli" "$out"
  done
  echo
  printf 'archives, %s: %d messages\n' "mixed.mbox" "$n"
  printf '  %-36s %8s %8s   %s\n' "figure" "wall s" "cpu s" "every run, wall s"
  figure "sifterly-split FILE.tgz" tgz
  figure "tar -xzOf FILE.tgz | sifterly-split -" tar_pipe
  figure "sifterly-split FILE.gz" gz
  figure "sifterly-split FILE.zip" zip
  figure "unzip -p FILE.zip | sifterly-split -" unzip_pipe
  printf '  %-46s %7s %7s\n' "target" "wall" "cpu"
  speed_target "tgz: time <= 1.10x tar -xzOf | split" tar_pipe tgz "ratio <= 1.10"
  speed_target "tgz: time <= 1.10x the .gz" gz tgz "ratio <= 1.10"
  speed_target "zip: time <= 1.10x unzip -p | split" unzip_pipe zip "ratio <= 1.10"
  rm -rf "$out"
  sync
fi

# --- the portable build ---------------------------------------------------------
if [ "$have_cli" = 1 ] && [[ $parts == *" portable "* ]]; then
  portable_build=${build}-portable
  if [ ! -f "$portable_build/CMakeCache.txt" ]; then
    cmake --preset release -B "$portable_build" -DBUILD_TESTING=OFF -DSIFTERLY_BUILD_APP=OFF \
      -DSIFTERLY_BUILD_BENCH=OFF -DSIFTERLY_PORTABLE=ON >"$tmp/build.log" 2>&1 \
      || { cat "$tmp/build.log" >&2; die "cannot configure $portable_build"; }
  fi
  cmake --build "$portable_build" --target sifterly-split >"$tmp/build.log" 2>&1 \
    || { cat "$tmp/build.log" >&2; die "cannot build sifterly-split in $portable_build"; }
  file="$data/small.mbox"
  n=$(cat "$data/small.count")
  cat "$file" >/dev/null
  for ((r = 0; r < runs; r++)); do
    written cli_default "sifterly-split (default)" 1 "$cli" --quiet "$file" "$out"
    written cli_portable "sifterly-split (portable)" 1 "$portable_build/cli/sifterly-split" \
      --quiet "$file" "$out"
  done
  echo
  printf 'portable build, %s: %s MiB, %d messages\n' "small.mbox" \
    "$(mib "$(($(stat -c %s "$file") / 1024))")" "$n"
  printf '  %-36s %8s %8s   %s\n' "figure" "wall s" "cpu s" "every run, wall s"
  figure "sifterly-split (default build)" cli_default
  figure "sifterly-split (portable build)" cli_portable
  printf '  %-46s %7s %7s\n' "target" "wall" "cpu"
  speed_target "portable split: time <= 1.50x the default" cli_default cli_portable \
    "ratio <= 1.50"
fi

echo
echo "targets: $pass PASS, $miss MISS"
