#pragma once

// Inside the core: the extraction loop of the split job, on one or two
// writer threads.

#include "files/message_output.h"

namespace sifterly {

// Where the messages lie in the mailbox: message k begins at starts[k] and
// ends where the next begins or, in an mbox, at ends[k].
struct MessageLayout {
    MailboxKind kind;
    const OffsetTable* starts = nullptr;
    const OffsetTable* ends = nullptr;
};

// Writes the chosen messages of 1..total of the layout into `target`, named
// name_prefix and the plan's name for message k (shown with prefix in front
// instead), and returns how many files it wrote. With two
// writers, a second thread writes messages too; the messages are still
// reported to `progress` in order, on the caller's thread, message k only
// once 1..k are all on disk.
//
// The files get their names in message order, so at any moment the names
// present are 1..m, each complete. On a failure at message k the files of
// messages 1..k-1 are complete and stay, and the failure is thrown; on a
// stop, Stopped is thrown with the files complete so far (with a total of
// -1 where the plan chooses messages). Either way,
// later messages already written never get their names.
//
// The names come from `plan`, as do the files' times; its recorder is told of
// each file as it gets its name.
std::int64_t extract_messages(const Mailbox& mailbox, const TargetDirectory& target,
                              const std::string& prefix, const std::string& name_prefix,
                              std::int64_t total, const MessageLayout& layout,
                              const MessagePlan& plan, int writers, SplitProgress& progress);

// The headers of the message [start, end) of a mailbox file read twice; for
// an mbox, with the date of the From_ line right before `start`. A short
// message is read whole on the way: then `whole`, where given, shows its
// bytes until the thread's next call, and is empty otherwise. Throws
// FileError.
MessageHeaders headers_at(const Mailbox& mailbox, const MailboxKind& kind, std::int64_t start,
                          std::int64_t end, std::string_view* whole = nullptr);

// One writer for a few messages; two where the process may use two
// processors and there is enough to write for a second thread to pay.
int writers_for(std::int64_t messages, std::int64_t bytes);

} // namespace sifterly
