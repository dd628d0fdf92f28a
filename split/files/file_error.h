#pragma once

#include "mailbox.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sifterly {

// A failure of a file operation that a user can cause. The message names the
// operation, the file and the system's reason, ready to be shown as it is:
//   cannot open "/home/ana/Inbox.mbx": No such file or directory
class FileError : public std::runtime_error {
public:
    FileError(std::string operation, std::string path, int errno_value);
    FileError(std::string operation, std::string path, std::string reason);

    const std::string& operation() const noexcept { return operation_; }
    const std::string& path() const noexcept { return path_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string operation_;
    std::string path_;
    std::string reason_;
};

// The mailbox is no longer the file that was counted: replaced, rewritten,
// grown or shortened. Its offsets would cut the messages in the wrong places.
class MailboxChanged : public FileError {
public:
    explicit MailboxChanged(std::string mailbox,
                            std::string reason = "it changed after it was counted");
};

// A message file of the target would be the mailbox itself, so writing it
// would destroy the mailbox. Raised before anything is written.
class MailboxInTarget : public FileError {
public:
    explicit MailboxInTarget(std::string message_file);
};

// The mailbox is compressed with a format that is not decompressed here:
// said before anything is read, so each front end can say what to do.
class NotDecompressedHere : public FileError {
public:
    NotDecompressedHere(std::string mailbox, Compression compression);

    Compression compression() const noexcept { return compression_; }

private:
    Compression compression_;
};

// The caller asked the job to stop; `written` of `total` messages are
// complete on disk, and no file was left short.
class Stopped : public std::runtime_error {
public:
    Stopped(std::int64_t written, std::int64_t total);

    std::int64_t written() const noexcept { return written_; }
    std::int64_t total() const noexcept { return total_; }

private:
    std::int64_t written_;
    std::int64_t total_;
};

} // namespace sifterly
