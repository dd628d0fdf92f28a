/*
 * Inflates one deflated zip member by handing the decoder a gzip stream put together from three
 * parts: a fixed header, the packed bytes from the file, and a trailer made from the directory's
 * CRC-32 and size. read() drives the decoder and calls take_input() when the input is used up;
 * each part moves stage_ on by one. A later read() goes on where the last one stopped, through
 * in_, next_ and given_.
 */
#include "zip_member.h"

#include "files/file_error.h"
#include "files/system_calls.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace sifterly {

namespace {

constexpr std::size_t input_size = 256 * 1024;

// A gzip member's header: deflate, no name, no time, no flags.
constexpr std::uint8_t gzip_header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};

} // namespace

// Both trailer numbers are stored lowest byte first: a crc of 0x01020304 gives the bytes 04 03 02
// 01, and a size of 0x100000005 gives 05 00 00 00.
ZipMemberInflater::ZipMemberInflater(int fd, std::int64_t offset, std::uint64_t packed,
                                     std::uint32_t crc, std::uint64_t size,
                                     const Decoding& decoding)
    : fd_(fd),
      next_(offset),
      end_(offset + static_cast<std::int64_t>(packed)),
      size_(size),
      decoder_(Decoder::make(Compression::gzip, decoding)),
      input_(std::make_unique<std::uint8_t[]>(input_size))
{
    // The trailer's length is the size modulo 2^32; the whole size is
    // counted here.
    for (std::uint64_t value : {std::uint64_t{crc}, size & 0xffffffff})
        for (int i = 0; i < 4; ++i, value >>= 8)
            trailer_ += static_cast<char>(value & 0xff);
}

void ZipMemberInflater::take_input(const std::string& name)
{
    std::size_t n = 0;
    if (stage_ == 0) {
        n = sizeof gzip_header;
        std::memcpy(input_.get(), gzip_header, n);
        stage_ = 1;
    } else if (stage_ == 1) {
        // Data comes in blocks of at most input_size: 600 KiB packed are read as 256, 256 and 88
        // KiB.
        const auto wanted
            = static_cast<std::size_t>(std::min<std::int64_t>(end_ - next_, input_size));
        const ssize_t got = pread_fully(fd_, input_.get(), wanted, next_);
        if (got < 0)
            throw FileError("cannot read", name, errno);
        if (static_cast<std::size_t>(got) < wanted)
            throw DataError(DataError::Kind::cut, "the file ends inside the member");
        next_ += got;
        n = wanted;
        // A member with no packed bytes also gets here, after a read of nothing.
        if (next_ == end_)
            stage_ = 2;
    } else if (stage_ == 2) {
        n = trailer_.size();
        std::memcpy(input_.get(), trailer_.data(), n);
        stage_ = 3;
    }
    in_ = input_.get();
    in_end_ = in_ + n;
}

std::size_t ZipMemberInflater::read(char* buffer, std::size_t size, const std::string& name)
{
    char* out = buffer;
    char* const end = buffer + size;
    while (!done_ && out == buffer) {
        if (in_ == in_end_ && decoder_->needs_input()) {
            if (stage_ == 3) {
                decoder_->finish();
                if (given_ != size_)
                    throw DataError(DataError::Kind::check_failed, "length mismatch");
                done_ = true;
                break;
            }
            take_input(name);
            continue;
        }
        decoder_->decode(in_, in_end_, out, end, stage_ == 3);
        // The loop goes round again only while nothing was put out, so no byte is counted twice.
        given_ += static_cast<std::uint64_t>(out - buffer);
        if (given_ > size_)
            throw DataError(DataError::Kind::check_failed, "length mismatch");
    }
    return static_cast<std::size_t>(out - buffer);
}

} // namespace sifterly
