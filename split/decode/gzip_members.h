#pragma once

// Inside the gzip decoders: what zlib's inflater and ISA-L's share.

#include "decoder_pieces.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sifterly {

// The deflate data of a gzip member does not decode.
inline constexpr const char* invalid_deflate_data = "invalid deflate data";

// What an inflater takes, the same figure for both so that both refuse the
// same limits.
std::uint64_t gzip_memory();

// What both inflaters share: gzip members one after another, and the end
// block of BGZF files.
class GzipMembers : public PieceDecoder {
public:
    // A BGZF file (bgzip, samtools) is a series of complete gzip members, so
    // one cut between two of them still reads as gzip; it ends with an empty
    // member of its own, whose absence shows the cut.
    void finish() const override
    {
        PieceDecoder::finish();
        if (bgzf_ && !(last_was_bgzf_ && member_output_ == 0))
            throw DataError(DataError::Kind::cut,
                            "compressed data ends after member " + std::to_string(pieces_.number())
                                + " without the end-of-file block that BGZF files end with");
    }

protected:
    explicit GzipMembers(std::uint64_t memory_limit)
        : PieceDecoder({"gzip", "member"}),
          memory_limit_(memory_limit)
    {
    }

    // The member's header has been read whole, its extra field (if any) in
    // [extra, extra + length).
    void header_read(const std::uint8_t* extra, std::size_t length)
    {
        header_has_bgzf_ = false;
        for (std::size_t at = 0; extra && at + 4 <= length;) {
            const std::size_t field = extra[at + 2] | (std::size_t{extra[at + 3]} << 8);
            if (extra[at] == 'B' && extra[at + 1] == 'C')
                header_has_bgzf_ = true;
            at += 4 + field;
        }
    }

    void begin_piece() override
    {
        if (gzip_memory() > memory_limit_)
            over_memory_limit(mebibytes(gzip_memory()), memory_limit_);
        header_has_bgzf_ = false;
        member_output_ = 0;
        header_seen_ = 0;
    }

    void end_piece() override
    {
        last_was_bgzf_ = header_has_bgzf_;
        if (pieces_.number() == 1)
            bgzf_ = last_was_bgzf_;
    }

    // Judges a member's first four bytes one by one as they are offered, so
    // that a byte after the last member that cannot begin one is told as
    // data after the stream, not as a member cut short (zlib waits for two).
    void judge_first_bytes(const std::uint8_t* in, const std::uint8_t* in_end)
    {
        constexpr std::uint8_t id[] = {0x1f, 0x8b};
        constexpr std::uint8_t deflate = 8;
        constexpr std::uint8_t reserved_flags = 0xe0;
        for (; in < in_end && header_seen_ < 4; ++in, ++header_seen_) {
            if (header_seen_ < 2 && *in != id[header_seen_])
                bad_header("incorrect header check");
            if (header_seen_ == 2 && *in != deflate)
                bad_header("unknown compression method");
            if (header_seen_ == 3 && (*in & reserved_flags) != 0)
                bad_header("unknown header flags set");
        }
    }

    void gave(std::size_t bytes) { member_output_ += static_cast<std::int64_t>(bytes); }

    // The header of a member could not be read: only the first member was
    // recognised by its signature, so a later one is not a member at all.
    [[noreturn]] void bad_header(const std::string& reason) const
    {
        // A later member that begins as one does (its magic and method) and
        // then fails its header is damaged, as the first would be.
        if (pieces_.number() > 1
            && (reason == "incorrect header check" || reason == "unknown compression method"))
            pieces_.not_a_piece();
        pieces_.damaged(reason);
    }

private:
    std::uint64_t memory_limit_;
    bool header_has_bgzf_ = false;
    std::int64_t member_output_ = 0;
    int header_seen_ = 0;
    bool bgzf_ = false;
    bool last_was_bgzf_ = false;
};

} // namespace sifterly
