#pragma once

// Inside the core: the scan of an open mailbox, shared by aCountItems and the
// split job, which measures the size together with the mailbox's identity.

#include "split.h"
#include "system_calls.h"

namespace sifterly {

// The scan reads a mailbox in blocks of this size, small enough for the copy
// and the search to meet in the processor's cache.
inline constexpr std::int64_t ScanBlockSize = 128 * 1024;

// Throws std::invalid_argument unless the marker has 1 to MaxMarkerLength characters.
void check_marker(std::string_view marker);

// Whether a scan fills ItemOffsets, or only counts.
enum class KeepOffsets {
    yes,
    no
};

// Scans the first `size` bytes of the mailbox for the marker. Keeping the
// offsets, it empties ItemOffsets first and leaves the table complete, also
// when an error ends the scan; otherwise the table is left alone. `first`,
// if given, gets where the first message's marker begins (-1 for none).
std::int32_t scan_mailbox(const Mailbox& mailbox, std::int64_t size, std::string_view marker,
                          SplitProgress& progress, KeepOffsets keep = KeepOffsets::yes,
                          std::int64_t* first = nullptr);

// Scans the first `size` bytes of an ordinary mbox. Keeping the offsets,
// entries 1..n of ItemOffsets hold where each message's bytes begin, past its
// From_ line, and entries 1..n of `ends` (entry 0 holds 0) where they end:
// before the empty line that precedes the next From_ line (or a final one),
// or where that line begins when no empty line stands before it.
// `first`, if given, gets where the first From_ line begins (-1 for none).
std::int32_t scan_mbox(const Mailbox& mailbox, std::int64_t size, SplitProgress& progress,
                       KeepOffsets keep, OffsetTable& ends, std::int64_t* first = nullptr);

} // namespace sifterly
