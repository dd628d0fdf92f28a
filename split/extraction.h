#pragma once

// Inside the core: the extraction loop of the split job, on one or two
// writer threads.

#include "message_files.h"

namespace sifterly {

// Where the messages lie in the mailbox: message k begins at ItemOffsets[k]
// and ends where the next begins or, in an mbox, at ends[k].
struct MessageLayout {
    Format format = Format::marker;
    const OffsetTable* ends = nullptr;
};

// Writes messages 1..total of ItemOffsets into `target`, named name_prefix,
// k and "-email.eml" (shown with prefix in front of k instead). With two
// writers, a second thread writes messages too; the messages are still
// reported to `progress` in order, on the caller's thread, message k only
// once 1..k are all on disk.
//
// The files get their names in message order, so at any moment the names
// present are 1..m, each complete. On a failure at message k the files of
// messages 1..k-1 are complete and stay, and the failure is thrown; on a
// stop, Stopped is thrown with the messages complete so far. Either way,
// later messages already written never get their names.
void extract_messages(const Mailbox& mailbox, const TargetDirectory& target,
                      const std::string& prefix, const std::string& name_prefix, std::int64_t total,
                      const MessageLayout& layout, int writers, SplitProgress& progress);

// One writer for a few messages; two where the process may use two
// processors and there is enough to write for a second thread to pay.
int writers_for(std::int64_t messages, std::int64_t bytes);

} // namespace sifterly
