/*
 * Composes the errors of a split. File failures share one message pattern and differ in operation
 * and reason, while a stop is a plain runtime_error with its counts.
 */
#include "file_error.h"

#include <system_error>
#include <utility>

namespace sifterly {

namespace {

std::string describe(const std::string& operation, const std::string& path,
                     const std::string& reason)
{
    return operation + " \"" + path + "\": " + reason;
}

} // namespace

// Delegates with the errno text as reason, so the message is put together in one place.
FileError::FileError(std::string operation, std::string path, int errno_value)
    : FileError(std::move(operation), std::move(path), std::generic_category().message(errno_value))
{
}

// The message must be built before the moves below empty the parameters; base before members
// ensures that.
FileError::FileError(std::string operation, std::string path, std::string reason)
    : std::runtime_error(describe(operation, path, reason)),
      operation_(std::move(operation)),
      path_(std::move(path)),
      reason_(std::move(reason))
{
}

MailboxChanged::MailboxChanged(std::string mailbox, std::string reason)
    : FileError("cannot split", std::move(mailbox), std::move(reason))
{
}

// The path kept is the message file's, not the mailbox's, though both are the same file here.
MailboxInTarget::MailboxInTarget(std::string message_file)
    : FileError("cannot create", std::move(message_file), "it is the mailbox being split")
{
}

// The name becomes a std::string so that + can join it to the literals.
NotDecompressedHere::NotDecompressedHere(std::string mailbox, Compression compression)
    : FileError("cannot read", std::move(mailbox),
                "it is compressed with " + std::string(compression_name(compression))
                    + ", which is not decompressed here"),
      compression_(compression)
{
}

Stopped::Stopped(std::int64_t written, std::int64_t total)
    : std::runtime_error("stopped after " + std::to_string(written) + " of " + std::to_string(total)
                         + " messages"),
      written_(written),
      total_(total)
{
}

} // namespace sifterly
