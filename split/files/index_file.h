#pragma once

// The index of a split: one CSV row per message file, in message order.

#include "file_error.h"
#include "mailbox.h"
#include "records.h"
#include "unique_fd.h"

#include <functional>
#include <string>

namespace sifterly {

// One row of the index (RFC 4180: fields quoted where they hold a comma, a
// quote or a line break; CRLF at the end), and the row that names the columns.
// The file that holds a message not written again is shown from `target`,
// the directory the names are in; `mailbox` is the mailbox of a record that
// names none.
std::string index_row(const MessageRecord& message);
void append_index_row(std::string& row, const MessageRecord& message, std::string_view target = {},
                      std::string_view mailbox = {});
std::string index_heading();

// Writes the index to `path`, or to standard output for "-". A FIFO or a
// character device (a terminal, /dev/null, a process substitution) is
// written into as it is. A file is written without a name (or under a
// hidden one beside its own where the file system has no unnamed files) and
// put in place as a whole by finish(), replacing what stood there; a link is
// followed to the file it names, which is replaced in its own directory.
// Destroyed before finish(), it leaves nothing.
class IndexFile final : public MessageRecorder {
public:
    // Throws FileError when the file cannot be begun, and before anything is
    // written when its name is the mailbox's or that of a message file of
    // the split (one that `names` makes after `prefix`), or when it names a
    // directory, a socket or a block device. "-" writes to
    // `standard_output`, as is a name of its own file (/dev/stdout). A FIFO
    // without a reader is waited for until one comes, or Stopped once
    // `stop_requested` says so. Removes the hidden temporaries of the file's
    // name that a killed run left beside it.
    IndexFile(const std::string& path, const Mailbox& mailbox, const std::string& prefix,
              const NameTemplate& names, int standard_output = 1,
              const std::function<bool()>& stop_requested = {});
    // The index of several mailboxes, each checked with check_apart_from
    // before it is read.
    IndexFile(const std::string& path, const std::string& prefix, const NameTemplate& names,
              int standard_output = 1, const std::function<bool()>& stop_requested = {});
    IndexFile(const IndexFile&) = delete;
    IndexFile& operator=(const IndexFile&) = delete;
    ~IndexFile() override;

    void record(const MessageRecord& message) noexcept override;

    // Throws FileError where the file to be replaced is `mailbox`.
    void check_apart_from(const Mailbox& mailbox) const;

    // Whether the rows go to standard output: "-", or a name of the file,
    // pipe or terminal that it is, which is then written as "-" is.
    bool on_standard_output() const;

    // Writes what is left and puts the file under its name, flushed to the
    // disk first when `flush` says so. Throws FileError, also for a write
    // that failed before.
    void finish(bool flush = false);

private:
    IndexFile(const std::string& path, const Mailbox* mailbox, const std::string& prefix,
              const NameTemplate& names, int standard_output,
              const std::function<bool()>& stop_requested);
    void write_out() noexcept;
    // Keeps room in the file ahead of the rows written.
    void reserve() noexcept;

    std::string path_;
    std::string target_; // ends in "/", or is empty
    std::string mailbox_; // where one was given
    bool standard_output_ = false;
    int standard_output_fd_;
    UniqueFd directory_;
    std::string name_;
    UniqueFd fd_;
    UniqueFd stream_; // a FIFO or a character device, written into
    std::string temporary_; // the hidden name, where the file has one
    std::string buffer_;
    int error_ = 0; // of the last write, where it failed
    int lost_ = 0; // why rows were given up, where they were
    off_t written_ = 0; // to the file
    off_t reserved_ = 0; // room the file has
    bool done_ = false;
};

} // namespace sifterly
