#include "unique_fd.h"

#include <unistd.h>

namespace sifterly {

int UniqueFd::close() noexcept
{
    if (fd_ < 0)
        return 0;
    const int result = ::close(std::exchange(fd_, -1));
    // Don't retry close in case of EINTR: the descriptor is gone already.
    return result == 0 || errno == EINTR ? 0 : errno;
}

} // namespace sifterly
