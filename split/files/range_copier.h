#pragma once

// Inside the core: the copy of a message's byte range of the mailbox into
// its file.

#include "format/mbox.h"
#include "mailbox.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sifterly {

// Asked between the blocks of a long message: true gives the message up.
using GiveUp = std::function<bool()>;

// Copies byte ranges of the mailbox into open files: inside the kernel where
// it can, through a buffer otherwise. The ranges of an mboxrd mailbox are
// whole messages, whose quoted From_ lines are unquoted on the way.
class RangeCopier {
public:
    explicit RangeCopier(const Mailbox& mailbox, Format format = Format::marker,
                         char line_end = '\n');

    const Mailbox& mailbox() const noexcept { return mailbox_; }

    // Whether a copy differs from the range it was copied from.
    bool rewrites() const noexcept { return body_.rewrites(); }

    // Copies [offset, offset + length) of the mailbox to the end of `target_fd`
    // (shown as `target`). Returns false when `give_up` said so between two
    // blocks. Throws FileError for a failed read or write, and when the
    // mailbox ends before the range does.
    bool copy(int target_fd, const std::string& target, std::int64_t offset, std::int64_t length,
              const GiveUp& give_up);

    // The same copy given to `write` a buffer at a time, through the buffer.
    using Write = std::function<void(const char*, std::size_t)>;
    bool copy_to(const Write& write, std::int64_t offset, std::int64_t length,
                 const GiveUp& give_up);

    // How many bytes the last copy wrote.
    std::int64_t copied() const noexcept { return copied_; }

    // How many bytes a copy of [start, end) writes. Throws FileError.
    std::int64_t copied_size(std::int64_t start, std::int64_t end);

    // Whether the `length` bytes from the start of `file_fd` are those of the
    // mailbox from `offset`, and the file has no more. False also when either
    // cannot be read.
    bool holds(int file_fd, std::int64_t offset, std::int64_t length);

private:
    // The buffered part of a copy begun; adds to copied().
    bool feed(std::int64_t offset, std::int64_t length, const GiveUp& give_up, const Write& write);

    // Reads [offset, offset + length) a buffer at a time into `take`, until
    // `give_up` says so between two buffers (then false).
    template <typename Take>
    bool read_range(std::int64_t offset, std::int64_t length, const GiveUp& give_up, Take&& take);

    const Mailbox& mailbox_;
    MessageBytes body_;
    std::int64_t copied_ = 0;
    bool kernel_copy_works_ = true;
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<char[]> compared_;
    std::string unquoted_;
};

} // namespace sifterly
