#pragma once

// The index of a split: one CSV row per message file, in message order.

#include "split.h"
#include "unique_fd.h"

#include <string>

namespace sifterly {

// One row of the index (RFC 4180: fields quoted where they hold a comma, a
// quote or a line break; CRLF at the end), and the row that names the columns.
std::string index_row(const MessageRecord& message);
void append_index_row(std::string& row, const MessageRecord& message);
std::string index_heading();

// Writes the index to `path`, or to standard output for "-". A file is
// written without a name (or under a hidden one beside its own where the
// file system has no unnamed files) and put in place as a whole by finish(),
// replacing what stood there; destroyed before, it leaves nothing.
class IndexFile final : public MessageRecorder {
public:
    // Throws FileError when the file cannot be begun, and before anything is
    // written when its name is the mailbox's or that of a message file of
    // the split: one that `names` makes after `prefix`.
    // "-" writes to `standard_output`.
    IndexFile(const std::string& path, const Mailbox& mailbox, const std::string& prefix,
              const NameTemplate& names, int standard_output = 1);
    IndexFile(const IndexFile&) = delete;
    IndexFile& operator=(const IndexFile&) = delete;
    ~IndexFile() override;

    void record(const MessageRecord& message) noexcept override;

    // Writes what is left and puts the file under its name, flushed to the
    // disk first when `flush` says so. Throws FileError, also for a write
    // that failed before.
    void finish(bool flush = false);

private:
    void write_out() noexcept;

    std::string path_;
    bool standard_output_ = false;
    int standard_output_fd_;
    UniqueFd directory_;
    std::string name_;
    UniqueFd fd_;
    std::string temporary_; // the hidden name, where the file has one
    std::string buffer_;
    int error_ = 0; // of the first write that failed
    bool done_ = false;
};

} // namespace sifterly
