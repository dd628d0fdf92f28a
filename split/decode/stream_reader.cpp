#include "stream_reader.h"

#include "base/handoff.h"
#include "files/file_error.h"

#include <algorithm>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace sifterly {

namespace {

// What the decoder takes from the file at a time.
constexpr std::size_t input_block = 256 * 1024;

} // namespace

StreamReader::StreamReader(const Mailbox& mailbox) : mailbox_(mailbox) {}

StreamReader::~StreamReader() = default;

void StreamReader::cancel() noexcept
{
    cancelled_.store(true, std::memory_order_relaxed);
}

void StreamReader::resume() noexcept
{
    cancelled_.store(false, std::memory_order_relaxed);
}

void StreamReader::wait_for_input()
{
    // A wait looks at cancel() every StopPoll: a descriptor to wake it by
    // would leave one fewer for the message files.
    for (;;) {
        if (cancelled_.load(std::memory_order_relaxed))
            throw ReadCancelled();
        pollfd watched{mailbox_.fd(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(StopPoll.count()));
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR)
            throw FileError("cannot read", mailbox_.name(), errno);
    }
}

bool StreamReader::stalled(std::chrono::milliseconds pause)
{
    if (!mailbox_.is_stream() || head_served_ < head_.size() || !peeked_.empty())
        return false;
    // A decoder still holding input, or output for it, goes on without waiting.
    if (decoder_ && (in_ < in_end_ || !decoder_->needs_input() || input_ended_))
        return false;
    pollfd watched{mailbox_.fd(), POLLIN, 0};
    // What this poll found ready, the next read need not wait for again.
    input_ready_ = ::poll(&watched, 1, static_cast<int>(pause.count())) > 0;
    return !input_ready_;
}

std::size_t StreamReader::read_input(char* buffer, std::size_t size)
{
    ssize_t n = 0;
    if (!mailbox_.is_stream()) {
        n = retry_on_eintr([&] { return ::pread(mailbox_.fd(), buffer, size, input_read_); });
    } else {
        // Waiting in poll, not in read, lets cancel() end the wait; it also
        // waits for a FIFO's first writer instead of reading an end.
        do {
            if (!std::exchange(input_ready_, false))
                wait_for_input();
            n = retry_on_eintr([&] { return ::read(mailbox_.fd(), buffer, size); });
        } while (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    if (n < 0)
        throw FileError("cannot read", mailbox_.name(), errno);
    input_read_ += n;
    return static_cast<std::size_t>(n);
}

void StreamReader::start()
{
    started_ = true;
    // Where the pipe cannot be widened, it is read in smaller pieces.
    if (mailbox_.is_stream())
        static_cast<void>(widen_pipe(mailbox_.fd()));
    head_.resize(MagicLength);
    std::size_t got = 0;
    while (got < head_.size()) {
        const std::size_t n = read_input(head_.data() + got, head_.size() - got);
        if (n == 0)
            break;
        got += n;
    }
    head_.resize(got);
    const Compression signature = compression_of(head_);
    compression_ = mailbox_.decoding().compression.value_or(signature);
    // A zip archive's members are compressed each on its own: the
    // archive reader takes its bytes as they are.
    if (compression_ == Compression::none || compression_ == Compression::zip)
        return;
    // Told a format that the first bytes are not: said before anything is
    // decoded, rather than as damage that it is not.
    if (compression_ != signature) {
        const std::string told(compression_name(compression_));
        throw FileError(
            "cannot read", mailbox_.name(),
            "it is not " + told + " data: "
                + (signature == Compression::none
                       ? "it does not begin as " + told + " data begins"
                       : "its first bytes are those of " + std::string(compression_name(signature)))
                + "; --compression=auto reads it as its first bytes tell");
    }
    // Its headers stand at its end, which a stream reaches only once all
    // else has gone by.
    if (compression_ == Compression::sevenzip)
        throw FileError("cannot read", mailbox_.name(),
                        "it is a 7z archive, which is read only from a file: save it as a file "
                        "and split that, or unpack it with \"7z x -oDIR FILE\" and split its "
                        "mailboxes one by one");
    if (!decompressed_here(compression_))
        throw NotDecompressedHere(mailbox_.name(), compression_);

    decoder_ = Decoder::make(compression_, mailbox_.decoding());
    input_ = std::make_unique<std::uint8_t[]>(input_block);
    // The first bytes, taken to recognise the compression, are decoded first.
    std::copy(head_.begin(), head_.end(), input_.get());
    in_ = input_.get();
    in_end_ = in_ + head_.size();
    input_ended_ = head_.size() < MagicLength;
    head_.clear();
}

void StreamReader::take_input()
{
    const std::size_t n = read_input(reinterpret_cast<char*>(input_.get()), input_block);
    in_ = input_.get();
    in_end_ = in_ + n;
    input_ended_ = n == 0;
}

std::size_t StreamReader::read_decoded(char* buffer, std::size_t size)
{
    char* out = buffer;
    char* const end = buffer + size;
    try {
        while (out < end) {
            if (in_ == in_end_ && decoder_->needs_input()) {
                if (input_ended_ && flushed_) {
                    decoder_->finish();
                    break;
                }
                if (!input_ended_) {
                    // What is decoded is handed on before waiting for more input.
                    if (out > buffer)
                        break;
                    take_input();
                    continue;
                }
            }
            decoder_->decode(in_, in_end_, out, end, input_ended_);
            if (input_ended_)
                flushed_ = decoder_->needs_input();
        }
    } catch (const DataError& error) {
        // The signature decides: data that does not decode behind it is not
        // taken for a plain mailbox, but the user can say it is one.
        const bool never_decoded
            = decoded_ == 0 && out == buffer && error.kind() == DataError::Kind::unreadable;
        // What was decoded before the damage is read first.
        failure_ = std::make_exception_ptr(FileError(
            "cannot read", mailbox_.name(),
            !never_decoded
                ? std::string(error.what())
                : (mailbox_.decoding().compression
                       ? "it does not decode as " + std::string(compression_name(compression_))
                       : "it begins like a " + std::string(compression_name(compression_))
                           + " file but does not decode as one")
                    + " (" + error.what() + "); --compression=none splits it as it is"));
        if (out == buffer)
            std::rethrow_exception(failure_);
    } catch (const std::bad_alloc&) {
        failure_ = std::make_exception_ptr(FileError("cannot read", mailbox_.name(), ENOMEM));
        if (out == buffer)
            std::rethrow_exception(failure_);
    }
    decoded_ += out - buffer;
    return static_cast<std::size_t>(out - buffer);
}

std::size_t StreamReader::read(char* buffer, std::size_t size)
{
    if (!peeked_.empty())
        return peeked_.give(buffer, size);
    peeked_.rethrow_failure();
    return read_content(buffer, size);
}

std::string_view StreamReader::peek(std::size_t size)
{
    return peeked_.peek(size,
                        [this](char* buffer, std::size_t n) { return read_content(buffer, n); });
}

std::size_t StreamReader::read_content(char* buffer, std::size_t size)
{
    if (!started_)
        start();
    if (failure_)
        std::rethrow_exception(failure_);
    if (decoder_)
        return read_decoded(buffer, size);
    if (head_served_ < head_.size()) {
        const std::size_t n = std::min(size, head_.size() - head_served_);
        std::copy_n(head_.data() + head_served_, n, buffer);
        head_served_ += n;
        return n;
    }
    return read_input(buffer, size);
}

} // namespace sifterly
