#pragma once

#include "unique_fd.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>

struct stat;

namespace sifterly {

// What tells one state of a file from another: which file it is, and its
// size, modification and change times. A file rewritten in place at the same
// size still gets a new change time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity of(const struct stat& info);
    bool same_file(const struct stat& info) const;
    bool operator==(const FileIdentity& other) const;
};

// The mailbox, opened once for reading and kept open. Only a regular file
// qualifies: the splitter reads it twice and needs its size up front, which a
// pipe, a device or a /proc file cannot give.
class Mailbox {
public:
    // Throws FileError naming the file when it cannot be opened or is not a
    // regular file. Never blocks: a FIFO is opened without waiting for a writer.
    explicit Mailbox(std::string name);

    const std::string& name() const noexcept { return name_; }
    int fd() const noexcept { return fd_.get(); }

    // The file as it is now. Throws FileError.
    FileIdentity identity() const;

    // Whether `path` names this very file now (links followed).
    bool is_named_by(const std::string& path) const;

private:
    std::string name_;
    UniqueFd fd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace sifterly
