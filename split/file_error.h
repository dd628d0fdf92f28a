#pragma once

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

} // namespace sifterly
