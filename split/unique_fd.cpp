/*
 * Closes an owned descriptor once and reads a byte range at an offset, leaving the file position
 * alone; failures come back as an errno value or as -1.
 */
#include "unique_fd.h"

#include <unistd.h>

namespace sifterly {

int UniqueFd::close() noexcept
{
    // A negative `fd_` means nothing is held, so a repeated close() returns 0.
    if (fd_ < 0)
        return 0;
    const int result = ::close(std::exchange(fd_, -1));
    // Don't retry close in case of EINTR: the descriptor is gone already.
    return result == 0 || errno == EINTR ? 0 : errno;
}

ssize_t pread_fully(int fd, void* into, std::size_t wanted, off_t offset)
{
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t n = retry_on_eintr([&] {
            return ::pread(fd, static_cast<char*>(into) + got, wanted - got, offset + got);
        });
        if (n < 0)
            return -1;
        // End of file: the result is then less than `wanted`, possibly 0, and not an error.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

} // namespace sifterly
