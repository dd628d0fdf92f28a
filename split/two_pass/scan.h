#pragma once

// Inside the core: the scan of an open mailbox, shared by aCountItems and the
// split job, which measures the size together with the mailbox's identity.

#include "files/system_calls.h"
#include "format/boundaries.h"
#include "split.h"

namespace sifterly {

// The scan reads a mailbox in blocks of this size, small enough for the copy
// and the search to meet in the processor's cache.
inline constexpr std::int64_t ScanBlockSize = 128 * 1024;

// Scans the first `size` bytes of the mailbox for the finder's boundaries.
// With `starts`, it empties that table first and fills it as ItemOffsets is
// filled: entries 1..n hold where each message's bytes begin (at its marker,
// or past its From_ line), entry n + 1 the size; and entries 1..n of `ends`,
// where given (entry 0 holds 0), where each message ends: before the empty
// line that precedes the next From_ line, or a final one. Both tables are
// left complete also when an error ends the scan; without `starts`, it only
// counts. `first`, if given, gets where the first message's marker or From_
// line begins (-1 for none).
std::int32_t scan(const Mailbox& mailbox, std::int64_t size, const BoundaryFinder& finder,
                  SplitProgress& progress, OffsetTable* starts, OffsetTable* ends = nullptr,
                  std::int64_t* first = nullptr);

} // namespace sifterly
