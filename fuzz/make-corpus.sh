#!/usr/bin/env bash
# Makes the seed corpus from small mailboxes: for fuzz_split_paths, each
# mailbox behind a byte that chooses the format and whether names come from
# the headers; for fuzz_decompress, each
# compressed with the formats' own tools behind a byte that chooses the
# decoder. Run it again after changing the mailboxes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
split="$here/corpus/split_paths" decompress="$here/corpus/decompress"
rm -rf "$split" "$decompress"
mkdir -p "$split" "$decompress"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'preamble\nFrom Windows 1\nSubject: one\n\nbody\nFrom Windows 2\n\nFrom Windows in a body\n' >"$work/marker"
printf 'From a@example.org Mon Jan  1 00:00:00 2024\nSubject: one\n\n>From quoted\nFrom here on\n\nFrom b@example.org Wed Feb  9 22:02 MET 2000\r\nSubject: two\r\n\r\nx\r\n\r\n' >"$work/mbox"
printf ' \n\t\r\n\nFrom - Mon Jan 01 00:00:00 +0000 2024\n\n-- \n1.6.4.1\nFrom c Tue Jan  2 00:00:00 2024 remote from host\n>>From z\n' >"$work/mbox-odd"
printf 'From a@example.org Mon Jan  1 00:00:00 2024\nFrom: =?UTF-8?B?SsO2cmc=?= <j@example.org>\nSubject: =?ISO-8859-1?Q?Gr=FC=DFe?=\n ../x\nDate: Tue, 2 Jan 2024 10:00:00 +0100\n\nbody\n\nFrom b@example.org Wed Jan  3 00:00:00 2024\nDate: soon\nSubject: \x01.,"\n\n' >"$work/headers"

# Classic Mac OS mailboxes end their lines in CR alone.
tr '\n' '\r' <"$work/mbox" >"$work/mbox-cr"

for box in marker mbox mbox-odd headers mbox-cr; do
  for format in 0 1 2 3 4 5 6 7; do
    { printf "\\x0$format"; cat "$work/$box"; } >"$split/$box-$format"
  done
done
# Behind a preamble longer than the bytes that tell the kind.
for box in marker mbox mbox-cr; do
  { printf '\x08'; cat "$work/$box"; } >"$split/$box-preamble"
  { printf '\x0a'; cat "$work/$box"; } >"$split/$box-preamble-told"
done
# Only some messages chosen: by number, and by number and subject.
for box in marker mbox headers; do
  { printf '\x10'; cat "$work/$box"; } >"$split/$box-chosen"
  { printf '\x14'; cat "$work/$box"; } >"$split/$box-chosen-headers"
done
# Carried through the pipe as the one file of a tar archive.
for box in mbox headers mbox-cr; do
  { printf '\x20'; cat "$work/$box"; } >"$split/$box-in-tar"
  { printf '\x26'; cat "$work/$box"; } >"$split/$box-in-tar-headers"
done

compress() { # SELECTOR NAME COMMAND...
  local selector=$1 name=$2
  shift 2
  for box in marker mbox; do
    { printf "\\x0$selector"; "$@" <"$work/$box"; } >"$decompress/$name-$box"
  done
}
compress 0 gzip gzip -c
compress 1 bzip2 bzip2 -c
compress 2 xz xz -c
compress 3 zstd zstd -q --check -c
for box in marker mbox; do
  { printf '\x00'; gzip -c <"$work/$box"; gzip -c <"$work/$box"; } >"$decompress/gzip-members-$box"
  { printf '\x03'; printf '\x50\x2a\x4d\x18\x02\x00\x00\x00ok'; zstd -q -c <"$work/$box"; } >"$decompress/zstd-skippable-$box"
done
# A gzip member whose code-length code is empty, cut before zlib decodes a
# symbol with it: ISA-L calls it damaged, zlib cut short.
printf %s AB+LCABE9SJrAAMFAAAAcyvKz70AACPgoIbUjVrKz70AAAAAAAAAvgA= | base64 -d \
  >"$decompress/gzip-empty-code-lengths-cut"
# A block magic and then bytes in which no other magic comes.
{ printf '\x01BZh9\x31\x41\x59\x26\x53\x59'; cat "$work/headers" "$work/mbox" "$work/marker" | head -c 6000 | tr 'a-z' 'n-za-m'; } >"$decompress/bzip2-lone-magic"
# bzip2 of several blocks, decoded side by side, and a block whose table of
# the bytes it uses spells the block magic inside its data.
{ printf '\x01'; yes "$(cat "$work/marker")" | head -c 250000 | bzip2 -1 -c; } >"$decompress/bzip2-blocks"
# Streams of one block each, as parallel compressors write them, of two
# levels: decoded side by side across the streams' seams.
{ printf '\x01'; for level in 1 9 1; do head -c 3000 "$work/mbox" | bzip2 -$level -c; done; } \
  >"$decompress/bzip2-streams"
{ printf '\x01'; python3 -c '
import random, sys
alphabet = bytes([0x21, 0x23, 0x24, 0x27, 0x2a, 0x2d, 0x2e, 0x31, 0x33, 0x36, 0x37, 0x39, 0x3b, 0x3c, 0x3f, 0x70, 0x90, 0xf0])
random.seed(1)
data = bytearray(alphabet)
while len(data) < 8000:
    b = random.choice(alphabet)
    if b != data[-1]:
        data.append(b)
sys.stdout.buffer.write(bytes(data))' | bzip2 -9 -c; } >"$decompress/bzip2-magic-inside"

# Archives: a kind and transport byte, a member count, a byte for each member
# (a mailbox, or a filler of a chosen size), then the mailboxes' bytes.
archives="$here/corpus/archives"
rm -rf "$archives"
mkdir -p "$archives"
for kind in 0 1 2 3 4 5 6 7; do
  # A filler past a MiB, a mailbox, a filler within one read, a mailbox, a
  # filler of noise.
  { printf "\\x0$kind\\x04\\x0e\\x01\\x08\\x01\\x1a"; cat "$work/mbox" "$work/headers"; } >"$archives/layout-$kind"
  # Empty and one-byte members between two mailboxes.
  { printf "\\x0$kind\\x03\\x01\\x00\\x02\\x01"; cat "$work/marker" "$work/marker"; } >"$archives/small-$kind"
done
