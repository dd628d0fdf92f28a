#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace sifterly {

// Owns one open file descriptor and closes it exactly once.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { close(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Closes now. Returns 0, or the errno of a failed close: for a file that
    // was written, close may report an error that the file system deferred.
    int close() noexcept;

private:
    int fd_ = -1;
};

// Calls `call` again while it fails with EINTR. Every system call of the core
// goes through this, except close: on Linux the descriptor is released even
// when close reports EINTR, so a second close could hit another thread's file.
template <typename Call>
auto retry_on_eintr(Call call)
{
    auto result = call();
    while (result < 0 && errno == EINTR)
        result = call();
    return result;
}

// Opens `path` as a directory (links followed), to look names up in it and
// list it; invalid, with errno set, when it cannot be.
UniqueFd open_directory(const std::string& path);

// Calls `each` with the name of every entry of the open directory
// `directory`, "." and ".." too, without moving the caller's descriptor.
// Returns 0, or the errno of what failed; what `each` throws passes through.
int list_directory(int directory, const std::function<void(const char* name)>& each);

// Writes all of data[0, size) to `fd`. Returns 0, or the errno of what
// failed (ENOSPC for a write that wrote nothing).
int write_all(int fd, const char* data, std::size_t size);

// Reads up to `wanted` bytes at `offset`, going on after short reads until the
// end of the file. Returns the bytes read (fewer only at the end), or -1 with
// errno set.
ssize_t pread_fully(int fd, void* into, std::size_t wanted, off_t offset);

} // namespace sifterly
