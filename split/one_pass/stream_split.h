#pragma once

// Inside the core: one pass over a mailbox read front to back, for streams
// and compressed files. Memory stays the same whatever the mailbox's size.

#include "decode/byte_source.h"
#include "split.h"

namespace sifterly {

// What a one-pass split reads: the mailbox file or stream opened, and the
// bytes of the mailbox read from it (decompressed, or one mailbox of an
// archive), named `name`.
struct OnePassInput {
    const Mailbox& mailbox;
    ByteSource& source;
    const std::string& name;
};

// Both read the mailbox in `format` or, without one, in the format its first
// bytes tell.

// Counts the messages. Reports scan_started with the file's size (-1 for a
// stream), reading with the bytes taken from the file, found, and scan_ended.
// With `table`, fills it as a scan fills ItemOffsets, and for an mbox
// `ends` as a scan fills the ends of its messages, in decompressed bytes.
// Where the plan has a recorder, tells it of each chosen message under the
// name the plan gives it after `name_prefix`. Returns the number of messages
// chosen, and the facts with the number found.
struct Counted {
    std::int64_t chosen = 0;
    MailboxFacts facts;
};
Counted stream_count(const OnePassInput& input, std::optional<Format> format,
                     SplitProgress& progress, OffsetTable* table, OffsetTable* ends,
                     const MessagePlan& plan = {}, const std::string& name_prefix = {});

// Writes every chosen message as soon as its end is found, to `prefix` and
// the plan's name for it; the directory of the prefix is created at the first message
// when missing. Reports streamed after every block and written(k, total)
// after every file; `total` is the number of files expected, or 0 when
// unknown. Returns the number of files written, and the facts of the
// mailbox and its files.
// A failure or stop removes the message being written; the complete ones
// stay. Throws FileError or Stopped (with a total of -1 when unknown).
struct Extracted {
    std::int64_t written = 0;
    MailboxFacts facts;
};
Extracted stream_extract(const OnePassInput& input, std::optional<Format> format,
                         const std::string& prefix, std::int64_t total, const MessagePlan& plan,
                         SplitProgress& progress);

} // namespace sifterly
