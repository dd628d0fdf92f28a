#pragma once

// Inside the core: what becomes of each message once its bytes are known,
// the same for every writer and for a count with a record: its name, its
// file's time, its record, and its file put under its name.

#include "message_files.h"
#include "records.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sifterly {

// A message whose bytes are all written (in a count: measured), waiting for
// its turn to get its name.
struct DoneMessage {
    std::optional<MessageFile> file = std::nullopt; // none in a count
    std::optional<MessageRecord> record = std::nullopt; // where the plan records messages
    std::vector<std::string> labels = {}; // where the plan keeps label folders
    // Where the plan writes each message once: its key, once read.
    std::optional<MessageKey> key = std::nullopt;
    bool keyed = false;
};

// The plan applied to the messages of one target: every writer asks it for
// a message's name and time, hands it each message done, and has it commit
// them in message order.
class MessageOutput {
public:
    // The names begin with `name_prefix` inside the target directory.
    MessageOutput(const MessagePlan& plan, std::string name_prefix)
        : plan_(plan),
          name_prefix_(std::move(name_prefix))
    {
    }

    bool reads_headers() const { return plan_.reads_headers(); }

    // Whether each file's bytes are read again: for its key, to write it
    // once, or its digest, to record it.
    bool reads_back() const { return plan_.once != nullptr || plan_.recorder != nullptr; }

    // A file's key and digest are read as its turn to be named comes, rather
    // than when it is done: on the thread that names files, where that is
    // not the one that reads the mailbox.
    void key_at_commit() noexcept { keys_at_commit_ = true; }

    // Whether message k may be chosen, before its headers are read.
    bool takes_number(std::int64_t k) const { return plan_.selection.takes_number(k); }
    // Whether message k is chosen; `headers` where reads_headers().
    bool takes(std::int64_t k, const MessageHeaders* headers) const
    {
        return plan_.selection.takes(k, headers);
    }

    // The name of message k's file in the target directory; `headers` only
    // where reads_headers().
    std::string name(std::int64_t k, const MessageHeaders* headers) const
    {
        return plan_.names.name(k, headers, name_prefix_);
    }

    // The modification time that message k's file gets, if any.
    std::optional<std::int64_t> time(const MessageHeaders* headers) const
    {
        return plan_.times && headers ? headers->file_date() : std::nullopt;
    }

    // Message k, named `name`, begun at `start` of the (decompressed)
    // mailbox, `size` bytes as written, is done: its file (none in a count)
    // gets its time, and the record is made where the plan keeps one. The
    // file's key (where the plan writes each message once) and digest (where
    // it records messages) are read from `bytes`, where the caller has the
    // bytes the file was written from, else from the file read again.
    // Throws FileError.
    DoneMessage done(std::int64_t k, std::string name, std::optional<MessageFile> file,
                     std::int64_t start, std::int64_t size, std::optional<MessageHeaders> headers,
                     std::optional<std::string_view> bytes = std::nullopt) const;

    // In a count, message k, chosen, begun at `start`, `size` bytes as a split
    // would write it, is told to the recorder where the plan has one, under
    // the name a split gives it. Called in message order.
    void counted(std::int64_t k, std::int64_t start, std::int64_t size, MessageHeaders headers);

    // Puts the message's file under its name, tells the recorder and gives
    // the file its labels' names. Called in message order, from one thread
    // at a time. Throws as MessageFile::commit; the recorder is told only of
    // a file that stays. Where the plan writes each message once, a message
    // the same as one written before is not: the recorder is told of the
    // file that holds it, which gets its labels.
    void commit(DoneMessage& message);

    // How many files got their names so far.
    std::int64_t written() const { return written_.load(std::memory_order_acquire); }

private:
    // The key and digest of the message's file, where the plan wants them
    // and they were not read yet.
    void read_back(DoneMessage& message, std::optional<std::string_view> bytes) const;

    const MessagePlan& plan_;
    const std::string name_prefix_;
    bool keys_at_commit_ = false;
    std::atomic<std::int64_t> written_{0};
};

} // namespace sifterly
