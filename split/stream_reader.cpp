#include "stream_reader.h"

#include "file_error.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace sifterly {

namespace {

// What the decompressor takes from the file at a time.
constexpr std::size_t input_block = 256 * 1024;

// The reason given when the library has none of its own.
constexpr const char* damaged = "the compressed data is damaged or cut short";

} // namespace

StreamReader::StreamReader(const Mailbox& mailbox)
    : mailbox_(mailbox),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!wake_)
        throw FileError("cannot read", mailbox_.name(), errno);
}

StreamReader::~StreamReader()
{
    if (archive_)
        archive_read_free(archive_);
}

void StreamReader::cancel() noexcept
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void StreamReader::wait_for_input()
{
    pollfd watched[2] = {{mailbox_.fd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (retry_on_eintr([&] { return ::poll(watched, 2, -1); }) < 0)
        throw FileError("cannot read", mailbox_.name(), errno);
    if (watched[1].revents != 0)
        throw ReadCancelled();
}

bool StreamReader::stalled(std::chrono::milliseconds pause)
{
    if (!mailbox_.is_stream() || compression_ != Compression::none || head_served_ < head_.size())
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

ssize_t StreamReader::supply(struct archive*, void* self, const void** buffer)
{
    auto& reader = *static_cast<StreamReader*>(self);
    // The first bytes were taken to recognise the compression; they come first.
    if (reader.head_served_ < reader.head_.size()) {
        *buffer = reader.head_.data() + reader.head_served_;
        const std::size_t rest = reader.head_.size() - reader.head_served_;
        reader.head_served_ = reader.head_.size();
        return static_cast<ssize_t>(rest);
    }
    // No exception may pass through the library: it waits here until the
    // library has given up.
    try {
        *buffer = reader.input_.get();
        return static_cast<ssize_t>(reader.read_input(reader.input_.get(), input_block));
    } catch (...) {
        reader.input_error_ = std::current_exception();
        return ARCHIVE_FATAL;
    }
}

void StreamReader::fail(const char* fallback)
{
    if (input_error_)
        std::rethrow_exception(input_error_);
    const char* reason
        = archive_ && archive_error_string(archive_) ? archive_error_string(archive_) : fallback;
    throw FileError("cannot read", mailbox_.name(), reason);
}

void StreamReader::start()
{
    started_ = true;
    head_.resize(MagicLength);
    std::size_t got = 0;
    while (got < head_.size()) {
        const std::size_t n = read_input(head_.data() + got, head_.size() - got);
        if (n == 0)
            break;
        got += n;
    }
    head_.resize(got);
    compression_ = compression_of(head_);
    if (compression_ == Compression::none)
        return;

    // Only the format that the first bytes named: the library may otherwise
    // run an outside program for a format it was built without.
    archive_ = archive_read_new();
    if (!archive_)
        throw FileError("cannot read", mailbox_.name(), ENOMEM);
    switch (compression_) {
    case Compression::gzip:
        archive_read_support_filter_gzip(archive_);
        break;
    case Compression::bzip2:
        archive_read_support_filter_bzip2(archive_);
        break;
    case Compression::xz:
        archive_read_support_filter_xz(archive_);
        break;
    case Compression::zstd:
        archive_read_support_filter_zstd(archive_);
        break;
    case Compression::none:
        break;
    }
    // "raw": the decompressed bytes as they are; "empty": nothing at all.
    archive_read_support_format_raw(archive_);
    archive_read_support_format_empty(archive_);
    input_ = std::make_unique<char[]>(input_block);
    if (archive_read_open(archive_, this, nullptr, &StreamReader::supply, nullptr) != ARCHIVE_OK)
        fail(damaged);
    archive_entry* entry = nullptr;
    const int header = archive_read_next_header(archive_, &entry);
    if (header == ARCHIVE_EOF)
        archive_ended_ = true;
    else if (header != ARCHIVE_OK)
        fail(damaged);
}

std::size_t StreamReader::read(char* buffer, std::size_t size)
{
    if (!started_)
        start();
    if (compression_ == Compression::none) {
        if (head_served_ < head_.size()) {
            const std::size_t n = std::min(size, head_.size() - head_served_);
            std::copy_n(head_.data() + head_served_, n, buffer);
            head_served_ += n;
            return n;
        }
        return read_input(buffer, size);
    }
    if (archive_ended_)
        return 0;
    const la_ssize_t n = archive_read_data(archive_, buffer, size);
    if (n < 0)
        fail(damaged);
    return static_cast<std::size_t>(n);
}

} // namespace sifterly
