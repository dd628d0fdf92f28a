#include "isal_gzip.h"

#include "gzip_members.h"

#include <algorithm>
#include <array>
#include <isa-l/igzip_lib.h>
#include <string>

namespace sifterly {

namespace {

// ISA-L's inflate, half again as fast as zlib's. It reads the header and
// checks the trailer's CRC-32 and length itself; the rest of what zlib
// checks (reserved flags) and zlib's words for each failure are kept here,
// so that both say the same of the same damage.
class IsalGzipDecoder final : public GzipMembers {
public:
    explicit IsalGzipDecoder(std::uint64_t memory_limit)
        : GzipMembers(memory_limit),
          extra_(std::make_unique<std::uint8_t[]>(extra_size))
    {
    }

    // The longest extra field a header can hold.
    static constexpr std::size_t extra_size = 0xffff;

private:
    void begin_piece() override
    {
        GzipMembers::begin_piece();
        isal_inflate_init(&state_);
        // The deflate data and its trailer; the header is read before it.
        state_.crc_flag = ISAL_GZIP_NO_HDR_VER;
        isal_gzip_header_init(&header_);
        header_.extra = extra_.get();
        header_.extra_buf_len = extra_size;
        in_header_ = true;
    }

    Step decode_step(const std::uint8_t*& in, const std::uint8_t* in_end, char*& out, char* out_end,
                     bool input_ended) override
    {
        state_.next_in = const_cast<std::uint8_t*>(in);
        state_.avail_in = clamped(static_cast<std::size_t>(in_end - in));
        if (in_header_) {
            judge_first_bytes(in, in_end);
            const int result = isal_read_gzip_header(&state_, &header_);
            in = state_.next_in;
            if (result == ISAL_END_INPUT)
                return Step::stuck;
            if (result != ISAL_DECOMP_OK)
                bad_header(result == ISAL_INVALID_WRAPPER          ? "incorrect header check"
                               : result == ISAL_UNSUPPORTED_METHOD ? "unknown compression method"
                               : result == ISAL_INCORRECT_CHECKSUM ? "header crc mismatch"
                                                                   : "invalid header");
            header_read(header_.extra, header_.extra_len);
            in_header_ = false;
            return Step::going;
        }
        const std::uint8_t* const taken_from = in;
        state_.next_out = reinterpret_cast<std::uint8_t*>(out);
        state_.avail_out = clamped(static_cast<std::size_t>(out_end - out));
        const int result = isal_inflate(&state_);
        in = state_.next_in;
        keep_last_bytes(taken_from, in);
        const char* const given_from = out;
        out = reinterpret_cast<char*>(state_.next_out);
        gave(static_cast<std::size_t>(out - given_from));
        switch (result) {
        case ISAL_DECOMP_OK:
            break;
        case ISAL_INCORRECT_CHECKSUM:
            // The trailer was the last 8 bytes taken: its CRC-32, then its length.
            pieces_.damaged(trailer_crc(0) != state_.crc ? "checksum mismatch" : "length mismatch",
                            DataError::Kind::check_failed);
        case ISAL_INVALID_LOOKBACK:
        case ISAL_INVALID_SYMBOL:
        case ISAL_INVALID_BLOCK:
            pieces_.damaged(invalid_deflate_data);
        default:
            pieces_.damaged("ISA-L error " + std::to_string(result));
        }
        if (state_.block_state == ISAL_BLOCK_FINISH)
            return Step::piece_ended;
        if (input_ended && in == in_end && state_.block_state == ISAL_CHECKSUM_CHECK)
            check_cut_trailer();
        return in == taken_from && out == given_from ? Step::stuck : Step::going;
    }

    // The input ended inside the trailer. ISA-L waits for the whole trailer;
    // zlib checks the CRC-32 as soon as it has it, so a cut after a wrong one
    // is told as the wrong one. What a copy of the state still takes tells
    // how much of the trailer came: ISA-L takes the trailer and no more.
    void check_cut_trailer() const
    {
        const auto probe = std::make_unique<inflate_state>(state_);
        std::array<std::uint8_t, 8> filler{};
        std::array<std::uint8_t, 64> scratch{};
        probe->next_in = filler.data();
        probe->avail_in = filler.size();
        probe->next_out = scratch.data();
        probe->avail_out = scratch.size();
        isal_inflate(probe.get());
        // The filler is as long as a trailer: what the copy leaves of it came.
        const std::size_t came = probe->avail_in;
        if (came >= 4 && trailer_crc(last_.size() - came) != state_.crc)
            pieces_.damaged("checksum mismatch", DataError::Kind::check_failed);
    }

    // The last 8 bytes of the input taken, in order.
    void keep_last_bytes(const std::uint8_t* from, const std::uint8_t* to)
    {
        if (to - from >= static_cast<std::ptrdiff_t>(last_.size())) {
            std::copy(to - last_.size(), to, last_.begin());
            return;
        }
        const auto n = static_cast<std::size_t>(to - from);
        std::copy(last_.begin() + static_cast<std::ptrdiff_t>(n), last_.end(), last_.begin());
        std::copy(from, to, last_.end() - static_cast<std::ptrdiff_t>(n));
    }

    // The CRC-32 of the trailer whose first byte is last_[at].
    std::uint32_t trailer_crc(std::size_t at) const
    {
        return std::uint32_t{last_[at]} | std::uint32_t{last_[at + 1]} << 8
            | std::uint32_t{last_[at + 2]} << 16 | std::uint32_t{last_[at + 3]} << 24;
    }

    inflate_state state_{};
    isal_gzip_header header_{};
    std::unique_ptr<std::uint8_t[]> extra_;
    bool in_header_ = true;
    std::array<std::uint8_t, 8> last_{};
};

} // namespace

std::unique_ptr<Decoder> make_isal_gzip_decoder(std::uint64_t memory_limit)
{
    return std::make_unique<IsalGzipDecoder>(memory_limit);
}

std::uint64_t isal_gzip_memory()
{
    return sizeof(IsalGzipDecoder) + IsalGzipDecoder::extra_size;
}

} // namespace sifterly
