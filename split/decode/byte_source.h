#pragma once

// Inside the core: what the one-pass split reads a mailbox from, front to
// back: the mailbox itself, decompressed on the way, or one mailbox inside an
// archive.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace sifterly {

// Thrown by a read that cancel() ended.
struct ReadCancelled {};

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Up to `size` bytes; 0 at the end. Throws FileError naming the mailbox
    // for a failure, once everything before it has been read.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;

    // The bytes taken from the file so far (compressed ones for a compressed
    // file), for progress.
    virtual std::int64_t input_read() const noexcept = 0;

    // Whether a stream has sent nothing more for `pause`, which the next read
    // would wait for, and everything it sent has been read.
    virtual bool stalled(std::chrono::milliseconds pause) = 0;

    // Makes a read that waits for a stream, now or later, throw
    // ReadCancelled. The one call that is safe from another thread.
    virtual void cancel() noexcept = 0;
};

// Bytes read ahead to look at (a peek), given again by the next reads, and
// a failure met while reading ahead, thrown once they are given.
class PeekedBytes {
public:
    bool empty() const noexcept { return served_ == bytes_.size(); }

    // Throws the failure that ended a peek, if one did.
    void rethrow_failure() const
    {
        if (failure_)
            std::rethrow_exception(failure_);
    }

    // Gives up to `size` of the bytes kept; 0 where none are left.
    std::size_t give(char* buffer, std::size_t size) noexcept
    {
        const std::size_t n = std::min(size, bytes_.size() - served_);
        std::copy_n(bytes_.data() + served_, n, buffer);
        served_ += n;
        return n;
    }

    // The first `size` bytes that the reads give next, taking more from
    // `read_more` (0 at the end) where fewer are kept: fewer where it ends,
    // or fails (what it gave before the failure is given first).
    template <typename ReadMore>
    std::string_view peek(std::size_t size, ReadMore&& read_more)
    {
        bytes_.erase(0, served_);
        served_ = 0;
        std::size_t got = bytes_.size();
        bytes_.resize(std::max(size, got));
        if (!failure_)
            try {
                for (std::size_t n = 1; n > 0 && got < size; got += n)
                    n = read_more(bytes_.data() + got, size - got);
            } catch (...) {
                failure_ = std::current_exception();
            }
        bytes_.resize(got);
        return std::string_view(bytes_).substr(0, size);
    }

private:
    std::string bytes_;
    std::size_t served_ = 0;
    std::exception_ptr failure_;
};

} // namespace sifterly
