#pragma once

// Inside the core: a deflated member of a zip file inflated by the gzip
// decoder the rest of the program uses (ISA-L where the build has it),
// rather than by the archive library's zlib.

#include "decoder.h"
#include "files/mailbox.h"

#include <cstdint>
#include <memory>
#include <string>

namespace sifterly {

class ZipMemberInflater {
public:
    // The member whose `packed` compressed bytes begin at `offset` of the
    // open file `fd`, and whose central directory gives `crc` and `size`.
    ZipMemberInflater(int fd, std::int64_t offset, std::uint64_t packed, std::uint32_t crc,
                      std::uint64_t size, const Decoding& decoding);

    // Up to `size` bytes of the member; 0 at its end, once its CRC-32 and
    // size matched over every byte. Throws DataError for damage, FileError
    // (with `name`) for a read that failed.
    std::size_t read(char* buffer, std::size_t size, const std::string& name);

    // The furthest byte of the file read so far.
    std::int64_t file_read() const noexcept { return next_; }

private:
    void take_input(const std::string& name);

    int fd_;
    std::int64_t next_; // of the compressed bytes still to read
    std::int64_t end_;
    std::uint64_t size_;
    std::uint64_t given_ = 0;
    // The compressed bytes are read between a gzip header and a trailer of
    // the directory's CRC-32 and size, which the decoder checks.
    std::string trailer_;
    int stage_ = 0; // 0 header, 1 data, 2 trailer, 3 ended
    std::unique_ptr<Decoder> decoder_;
    std::unique_ptr<std::uint8_t[]> input_;
    const std::uint8_t* in_ = nullptr;
    const std::uint8_t* in_end_ = nullptr;
    bool done_ = false;
};

} // namespace sifterly
