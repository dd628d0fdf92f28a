#pragma once

// Inside the core: a mailbox read once, front to back, decompressed on the way
// when its first bytes are those of gzip, bzip2, xz or zstd.

#include "mailbox.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

struct archive;

namespace sifterly {

// Thrown by a read that cancel() ended.
struct ReadCancelled {};

class StreamReader {
public:
    // Reads `mailbox`: a regular file with positioned reads from its start,
    // leaving the descriptor's position alone; a stream as it comes.
    explicit StreamReader(const Mailbox& mailbox);
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // Up to `size` bytes of the mailbox's content, decompressed; 0 at its
    // end. Throws FileError naming the mailbox, with the decompressor's
    // reason for damaged or truncated data.
    std::size_t read(char* buffer, std::size_t size);

    // The bytes taken from the file so far: compressed ones for a compressed file.
    std::int64_t input_read() const noexcept { return input_read_; }

    // Whether a plain stream has sent nothing more for `pause`, which the next
    // read would wait for. False for a file or a compressed stream.
    bool stalled(std::chrono::milliseconds pause);

    // Known after the first read.
    Compression compression() const noexcept { return compression_; }

    // Makes a read that waits for a stream, now or later, throw ReadCancelled.
    // The one call that is safe from another thread.
    void cancel() noexcept;

private:
    void start();
    std::size_t read_input(char* buffer, std::size_t size);
    void wait_for_input();
    [[noreturn]] void fail(const char* fallback);
    static ssize_t supply(struct archive*, void* self, const void** buffer);

    const Mailbox& mailbox_;
    UniqueFd wake_;
    bool started_ = false;
    Compression compression_ = Compression::none;
    std::string head_;
    std::size_t head_served_ = 0;
    std::int64_t input_read_ = 0;
    bool input_ready_ = false;
    struct archive* archive_ = nullptr;
    bool archive_ended_ = false;
    std::unique_ptr<char[]> input_;
    std::exception_ptr input_error_;
};

} // namespace sifterly
