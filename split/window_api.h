#pragma once

// The window's own interface to the core, as its form calls it: the count
// into one shared table, and the copy of one message's byte range. The
// command line and the split job do not use it.

#include "files/mailbox.h"
#include "files/records.h"
#include "format/offset_table.h"

#include <cstdint>
#include <string>

// The table of the last scan: entry 0 holds 0, entries 1..n the offsets of
// the n messages' first bytes in ascending order, entry n + 1 the file size.
// Message k is the range [ItemOffsets[k], ItemOffsets[k + 1]). Empty before the
// first scan and emptied at the start of every scan.
extern sifterly::OffsetTable ItemOffsets;

// Scans file_name for every occurrence of marker (1 to MaxMarkerLength
// characters, each taken as its low 8 bits), rebuilds ItemOffsets and returns
// the number of occurrences. Throws sifterly::FileError when the file cannot be
// opened, is not a regular file or cannot be read; ItemOffsets has been emptied
// by then, and after a failed read it holds the offsets found so far followed
// by the file size.
std::int32_t aCountItems(std::string file_name, std::string marker,
                         sifterly::SplitProgress& progress);
std::int32_t aCountItems(std::string file_name, std::string marker);
// The same scan of a mailbox already open, whose size is taken now.
std::int32_t aCountItems(const sifterly::Mailbox& mailbox, std::string marker,
                         sifterly::SplitProgress& progress);

// Copies the bytes [start, end) of source into target; an end before the start
// makes an empty target. The source is opened first, so a missing source
// leaves no target. An existing target is replaced as a whole, never written
// into, and a link there is replaced rather than followed. Throws
// sifterly::FileError naming the file and the reason when the source cannot be
// opened or read (also when it ends before `end`), or the target cannot be
// created or written; no partial target remains then. Sets text to the empty
// text once both files are closed.
void ExtractEML(std::string source, std::string target, std::string& text, std::int64_t start,
                std::int64_t end);
