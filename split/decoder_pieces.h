#pragma once

// Inside the decoders: what every format counts of the pieces (gzip members,
// bzip2 and xz streams, zstd frames) that follow one another in a file, and
// the words each failure is told in.

#include "decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sifterly {

// What each format calls the pieces that follow one another in a file.
struct Naming {
    const char* format; // "gzip"
    const char* piece; // "member"
};

// Keeps what every decoder counts: the pieces begun, whether one is open,
// where it began in the input, and how much input was taken.
class Pieces {
public:
    explicit Pieces(Naming naming) : naming_(naming) {}

    bool open() const noexcept { return open_; }
    std::int64_t number() const noexcept { return count_; }
    std::int64_t taken() const noexcept { return taken_; }

    void begin()
    {
        open_ = true;
        ++count_;
        start_ = taken_;
    }
    void end() { open_ = false; }
    void take(std::size_t bytes) { taken_ += static_cast<std::int64_t>(bytes); }

    // The data of the open piece failed a check, or does not decode. The
    // check comes after the data it covers, which has been given out already.
    [[noreturn]] void damaged(const std::string& what,
                              DataError::Kind kind = DataError::Kind::unreadable) const
    {
        throw DataError(kind,
                        std::string(naming_.format) + " data damaged: " + what + " in "
                            + naming_.piece + " " + std::to_string(count_)
                            + "; the messages from that " + naming_.piece
                            + " on may hold the damage");
    }

    // The open piece does not even begin like one: what follows the last
    // complete piece is something else.
    [[noreturn]] void not_a_piece() const { trailing(start_); }

    // Something that is not a member at all follows the last complete one.
    [[noreturn]] static void trailing(std::int64_t at)
    {
        throw DataError(DataError::Kind::trailing,
                        "unexpected data after the compressed stream at byte "
                            + std::to_string(at));
    }

    void finish() const
    {
        if (open_)
            throw DataError(DataError::Kind::cut,
                            std::string("compressed data ends inside ") + naming_.piece + " "
                                + std::to_string(count_));
    }

private:
    Naming naming_;
    bool open_ = false;
    std::int64_t count_ = 0;
    std::int64_t start_ = 0;
    std::int64_t taken_ = 0;
};

} // namespace sifterly
