/*
 * Gives descriptors a single owner and builds whole operations from system calls that may be
 * interrupted or stop short. Failures come back as errno values, except in open_directory and
 * pread_fully, which leave the error in errno.
 */
#include "unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace sifterly {

int UniqueFd::close() noexcept
{
    if (fd_ < 0)
        return 0;
    // The member becomes -1 before the call, so a second close, or the destructor, does nothing.
    const int result = ::close(std::exchange(fd_, -1));
    // Don't retry close in case of EINTR: the descriptor is gone already.
    return result == 0 || errno == EINTR ? 0 : errno;
}

UniqueFd open_directory(const std::string& path)
{
    return UniqueFd(
        retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

int list_directory(int directory, const std::function<void(const char* name)>& each)
{
    // A listing reads through a descriptor of its own, which closedir closes.
    const int listing_fd = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (listing_fd < 0)
        return errno;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), ::closedir);
    // A failed fdopendir leaves the descriptor with this function, and errno is saved because
    // close may overwrite it.
    if (!listing) {
        const int error = errno;
        ::close(listing_fd);
        return error;
    }
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (!entry)
            return errno;
        each(entry->d_name);
    }
}

int write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = retry_on_eintr([&] { return ::write(fd, data, size); });
        if (n < 0)
            return errno;
        // Without this, a write that makes no progress would loop forever.
        if (n == 0)
            return ENOSPC;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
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
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

} // namespace sifterly
