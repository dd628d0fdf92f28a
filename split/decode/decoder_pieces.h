#pragma once

// Inside the decoders: what every format counts of the pieces (gzip members,
// bzip2 and xz streams, zstd frames) that follow one another in a file, the
// words each failure is told in, and the loop that decodes them.

#include "decoder.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sifterly {

// The libraries count their buffers in unsigned int.
inline unsigned int clamped(std::size_t size)
{
    return static_cast<unsigned int>(std::min<std::size_t>(size, UINT_MAX));
}

// A size in KiB below 1 MiB, in MiB from there on, rounded up.
std::string mebibytes(std::uint64_t bytes);

// The data needs more memory than the decoder may take.
[[noreturn]] void over_memory_limit(const std::string& needs, std::uint64_t limit);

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

// The loop that every format shares: pieces begin where the last one ended,
// and the library of the format decodes each in steps.
class PieceDecoder : public Decoder {
public:
    void decode(const std::uint8_t*& in, const std::uint8_t* in_end, char*& out, char* out_end,
                bool input_ended) final
    {
        needs_input_ = false;
        while (out < out_end) {
            if (!pieces_.open()) {
                if (!next_piece_begins(in, in_end)) {
                    needs_input_ = true;
                    return;
                }
                begin_piece();
                pieces_.begin();
            }
            const std::uint8_t* const before = in;
            const Step step = decode_step(in, in_end, out, out_end, input_ended);
            pieces_.take(static_cast<std::size_t>(in - before));
            if (step == Step::piece_ended) {
                end_piece();
                pieces_.end();
                continue;
            }
            if (step == Step::stuck || (in == in_end && out < out_end)) {
                needs_input_ = true;
                return;
            }
        }
    }

    bool needs_input() const final { return needs_input_; }
    void finish() const override { pieces_.finish(); }
    // The libraries hold at most a block of input before they give its bytes.
    std::int64_t input_behind_output() const final { return pieces_.taken(); }

protected:
    explicit PieceDecoder(Naming naming) : pieces_(naming) {}

    enum class Step {
        going,
        piece_ended,
        stuck, // no progress without more input
    };

    // Whether input is there for the next piece; may skip what lies between.
    virtual bool next_piece_begins(const std::uint8_t*& in, const std::uint8_t* in_end)
    {
        return in < in_end;
    }
    virtual void begin_piece() = 0;
    virtual void end_piece() {}
    // One call of the library. Moves `in` and `out` on past what it took and
    // gave, also before it throws.
    virtual Step decode_step(const std::uint8_t*& in, const std::uint8_t* in_end, char*& out,
                             char* out_end, bool input_ended)
        = 0;

    Pieces pieces_;

private:
    bool needs_input_ = true;
};

} // namespace sifterly
