#include "range_copier.h"

#include "file_error.h"
#include "records.h"
#include "system_calls.h"

#include <algorithm>
#include <cstring>

namespace sifterly {

namespace {

constexpr const char* source_ended
    = "the file ended before the message did (it changed after it was counted)";

// The kernel copies a long message in blocks of this size, so that a request
// to stop is seen within one block.
constexpr std::int64_t kernel_copy_block = std::int64_t{64} << 20;

void write_fully(int fd, const char* data, std::size_t size, const std::string& path)
{
    if (const int error = write_all(fd, data, size); error != 0)
        throw FileError("cannot write", path, error);
}

} // namespace

RangeCopier::RangeCopier(const Mailbox& mailbox, Format format, char line_end)
    : mailbox_(mailbox),
      body_(format, line_end)
{
}

template <typename Take>
bool RangeCopier::read_range(std::int64_t offset, std::int64_t length, const GiveUp& give_up,
                             Take&& take)
{
    if (!buffer_)
        buffer_ = std::make_unique<char[]>(static_cast<std::size_t>(ChunkSize));
    while (length > 0) {
        const ssize_t n = retry_on_eintr([&] {
            return ::pread(mailbox_.fd(), buffer_.get(),
                           static_cast<std::size_t>(std::min(length, ChunkSize)), offset);
        });
        if (n < 0)
            throw FileError("cannot read", mailbox_.name(), errno);
        if (n == 0)
            throw FileError("cannot read", mailbox_.name(), source_ended);
        offset += n;
        length -= n;
        take(buffer_.get(), static_cast<std::size_t>(n));
        if (length > 0 && give_up && give_up())
            return false;
    }
    return true;
}

bool RangeCopier::copy(int target_fd, const std::string& target, std::int64_t offset,
                       std::int64_t length, const GiveUp& give_up)
{
    copied_ = 0;
    body_.restart();
    // copy_file_range moves the bytes inside the kernel; where it does not
    // apply (another file system) or stops short, the buffered copy takes over
    // and tells a short source from a failed write. Bytes to rewrite have to
    // pass through the buffer.
    while (length > 0 && kernel_copy_works_ && !rewrites()) {
        const ssize_t n
            = copy_in_kernel(mailbox_.fd(), offset, target_fd,
                             static_cast<std::size_t>(std::min(length, kernel_copy_block)));
        if (n <= 0) {
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP))
                kernel_copy_works_ = false;
            break;
        }
        offset += n;
        length -= n;
        copied_ += n;
        if (length > 0 && give_up())
            return false;
    }
    if (length <= 0)
        return true;
    return feed(offset, length, give_up, [&](const char* data, std::size_t size) {
        write_fully(target_fd, data, size, target);
    });
}

bool RangeCopier::copy_to(const Write& write, std::int64_t offset, std::int64_t length,
                          const GiveUp& give_up)
{
    copied_ = 0;
    body_.restart();
    return feed(offset, length, give_up, write);
}

bool RangeCopier::feed(std::int64_t offset, std::int64_t length, const GiveUp& give_up,
                       const Write& write)
{
    // Unquoted pieces are gathered, to be written a buffer at a time.
    const auto keep = [this](const char* data, std::size_t size) { unquoted_.append(data, size); };
    const bool complete = read_range(offset, length, give_up, [&](const char* data, std::size_t n) {
        if (!rewrites()) {
            body_.feed(data, n, write);
            return;
        }
        unquoted_.clear();
        body_.feed(data, n, keep);
        write(unquoted_.data(), unquoted_.size());
    });
    unquoted_.clear();
    // What was held back to see where the last line goes ends the message.
    copied_ += body_.finish(keep);
    if (complete)
        write(unquoted_.data(), unquoted_.size());
    return complete;
}

std::int64_t RangeCopier::copied_size(std::int64_t start, std::int64_t end)
{
    if (!rewrites())
        return end - start;
    const auto nothing = [](const char*, std::size_t) {};
    body_.restart();
    read_range(start, end - start, {},
               [&](const char* data, std::size_t n) { body_.feed(data, n, nothing); });
    return body_.finish(nothing);
}

bool RangeCopier::holds(int file_fd, std::int64_t offset, std::int64_t length)
{
    if (!buffer_)
        buffer_ = std::make_unique<char[]>(static_cast<std::size_t>(ChunkSize));
    if (!compared_)
        compared_ = std::make_unique<char[]>(static_cast<std::size_t>(ChunkSize));
    for (std::int64_t done = 0; done < length;) {
        const std::int64_t n = std::min(length - done, ChunkSize);
        const auto size = static_cast<std::size_t>(n);
        if (pread_fully(mailbox_.fd(), buffer_.get(), size, offset + done) != n
            || pread_fully(file_fd, compared_.get(), size, done) != n
            || std::memcmp(buffer_.get(), compared_.get(), size) != 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace sifterly
