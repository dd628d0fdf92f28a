#pragma once

// Inside the core: a mailbox read once, front to back, decompressed on the way
// when its first bytes are those of gzip, bzip2, xz or zstd.

#include "byte_source.h"
#include "decoder.h"
#include "files/mailbox.h"
#include "files/system_calls.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace sifterly {

class StreamReader final : public ByteSource {
public:
    // Reads `mailbox`: a regular file with positioned reads from its start,
    // leaving the descriptor's position alone; a stream as it comes.
    explicit StreamReader(const Mailbox& mailbox);
    ~StreamReader() override;
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // Up to `size` bytes of the mailbox's content, decompressed as its
    // signature or the Decoding says; 0 at its end. Throws FileError naming
    // the mailbox, saying what failed for damaged or truncated data, once
    // everything decoded before the damage has been read, and for a format
    // that is not decompressed here, before anything is read.
    std::size_t read(char* buffer, std::size_t size) override;

    // The first `size` bytes that read() gives next, fewer where the content
    // ends or fails before; read() gives them again, then throws the failure.
    std::string_view peek(std::size_t size);

    // The bytes of the file behind what was read so far: for a compressed
    // file, the compressed bytes that it was decoded from, which a decoder
    // that reads ahead has read past.
    std::int64_t input_read() const noexcept override
    {
        return decoder_ ? decoder_->input_behind_output() : input_read_;
    }

    // Whether a stream has sent nothing more for `pause`, which the next read
    // would wait for, and everything it sent has been read. False for a file.
    bool stalled(std::chrono::milliseconds pause) override;

    // Known after the first read.
    Compression compression() const noexcept { return compression_; }

    void cancel() noexcept override;
    // Undoes cancel(), for a reader read on after the thread that read it
    // has ended (the next mailbox of an archive).
    void resume() noexcept;

private:
    void start();
    std::size_t read_content(char* buffer, std::size_t size);
    std::size_t read_input(char* buffer, std::size_t size);
    void wait_for_input();
    std::size_t read_decoded(char* buffer, std::size_t size);
    void take_input();

    const Mailbox& mailbox_;
    std::atomic<bool> cancelled_{false};
    bool started_ = false;
    Compression compression_ = Compression::none;
    // Bytes already taken from the input that a plain read gives first.
    std::string head_;
    std::size_t head_served_ = 0;
    // Content already given to peek(), which read() gives first.
    PeekedBytes peeked_;
    std::int64_t input_read_ = 0;
    bool input_ready_ = false;

    std::unique_ptr<Decoder> decoder_;
    std::unique_ptr<std::uint8_t[]> input_;
    const std::uint8_t* in_ = nullptr;
    const std::uint8_t* in_end_ = nullptr;
    bool input_ended_ = false;
    bool flushed_ = false; // the decoder was told of the end and gave all it had
    std::int64_t decoded_ = 0;
    std::exception_ptr failure_;
};

} // namespace sifterly
