/*
 * Builds the message of a failed file operation from its parts and keeps those parts; an errno
 * value is first turned into text.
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

FileError::FileError(std::string operation, std::string path, int errno_value)
    : FileError(std::move(operation), std::move(path),
                std::generic_category().message(errno_value))
{
}

// The base class is initialised before the members, so describe reads the strings before they are
// moved from.
FileError::FileError(std::string operation, std::string path, std::string reason)
    : std::runtime_error(describe(operation, path, reason)),
      operation_(std::move(operation)),
      path_(std::move(path)),
      reason_(std::move(reason))
{
}

} // namespace sifterly
