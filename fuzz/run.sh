#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz", clang) and runs each for SECONDS
# (default 30) over its seed corpus; a finding stops it with the input saved
# in build/fuzz/findings/ and exit status 1.
#
# usage: fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

findings=build/fuzz/findings
mkdir -p "$findings"
for target in fuzz_split_paths:4096 fuzz_decompress:8192 fuzz_archives:4096 \
  fuzz_message_key:140000; do
  name=${target%:*} max_len=${target#*:}
  corpus=${name#fuzz_}
  # New inputs go to a scratch corpus; the seeds in the repository stay as they are.
  work=$(mktemp -d)
  echo "fuzz: $name for ${seconds}s"
  if ! "build/fuzz/fuzz/$name" -max_total_time="$seconds" -max_len="$max_len" \
      -artifact_prefix="$findings/$name-" -print_final_stats=1 \
      "$work" "fuzz/corpus/$corpus" >"$findings/$name.log" 2>&1; then
    tail -n 40 "$findings/$name.log"
    rm -rf "$work"
    echo "fuzz: $name found a fault; the input is in $findings/" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$findings/$name.log" || true
  rm -rf "$work"
done
