#include "bzip2_blocks.h"

#include "base/handoff.h"
#include "decoder_pieces.h"

#include <algorithm>
#include <array>
#include <bzlib.h>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace sifterly {

namespace {

// A bzip2 stream: "BZh" and the block size in 100 kB ('1' to '9'); blocks,
// each beginning with the block magic and its CRC-32; the end magic and the
// stream's combined CRC; padding to a byte. Blocks are not byte aligned.
constexpr std::uint64_t block_magic = 0x314159265359;
constexpr std::uint64_t end_magic = 0x177245385090;
constexpr std::uint64_t magic_mask = (std::uint64_t{1} << 48) - 1;
constexpr int magic_bits = 48;
constexpr int crc_bits = 32;
constexpr int header_bytes = 4;

// The most bits libbz2 reads of one block of `level` and the magic after it:
// at most one symbol of up to 20 bits for each of the block's bytes, and well
// under a million bits of tables, selectors and headers. A block that does
// not end within them is damaged.
std::int64_t most_block_bits(int level)
{
    return std::int64_t{level} * 100000 * 20 + (std::int64_t{1} << 20);
}

// The most memory one block in flight takes: its input twice (as read, and
// as the stream of its own that libbz2 decodes), libbz2's tables, and its
// output, which undoes runs of up to 259 bytes written as 5.
std::uint64_t block_memory(int level)
{
    const std::uint64_t block = std::uint64_t(level) * 100000;
    return 2 * static_cast<std::uint64_t>(most_block_bits(level) / 8) + 4 * block + 65536
        + block / 5 * 259 + 259;
}

// For each byte value, the bit offsets (0 to 7, bit s set) at which a magic
// that begins in the byte before puts this value in the byte after: the
// block magic's offsets in the low byte, the end magic's in the high one.
constexpr std::array<std::uint16_t, 256> magic_bytes = [] {
    std::array<std::uint16_t, 256> table{};
    for (int s = 0; s < 8; ++s) {
        table[(block_magic >> (32 + s)) & 0xff] |= static_cast<std::uint16_t>(1u << s);
        table[(end_magic >> (32 + s)) & 0xff] |= static_cast<std::uint16_t>(1u << (8 + s));
    }
    return table;
}();

std::uint32_t rotated(std::uint32_t crc)
{
    return (crc << 1) | (crc >> 31);
}

// Writes bits one by one; only for the few bits of a magic, a CRC or a
// small block.
void put_bits(std::vector<std::uint8_t>& bytes, std::int64_t at, std::uint64_t value, int count)
{
    for (int i = count - 1; i >= 0; --i, ++at) {
        const auto mask = static_cast<std::uint8_t>(0x80u >> (at % 8));
        if ((value >> i) & 1)
            bytes[static_cast<std::size_t>(at / 8)] |= mask;
        else
            bytes[static_cast<std::size_t>(at / 8)] &= static_cast<std::uint8_t>(~mask);
    }
}

int bit_at(const std::uint8_t* bytes, std::int64_t at)
{
    return (bytes[at / 8] >> (7 - at % 8)) & 1;
}

// A block of a few letters, put before a block that does not begin on a byte
// so that its bits keep their places in their bytes. Were they moved to a
// byte boundary instead, the last byte of a cut file would end in bits that
// are not in the file, which libbz2 would read as data.
struct AligningBlock {
    std::vector<std::uint8_t> bits; // one bit in each byte: few, and written rarely
    std::uint32_t crc = 0;
    std::size_t output = 0; // the letters it decodes to
};

// One for each length modulo 8; the entry for 0 is empty.
const std::array<AligningBlock, 8>& aligning_blocks()
{
    static const std::array<AligningBlock, 8> blocks = [] {
        std::array<AligningBlock, 8> found{};
        int missing = 7;
        for (std::size_t length = 1; missing > 0; ++length) {
            std::string letters;
            for (std::size_t i = 0; i < length; ++i)
                letters += static_cast<char>('a' + (i * 7 + length) % 26);
            std::array<char, 1024> stream{};
            unsigned int size = stream.size();
            if (BZ2_bzBuffToBuffCompress(stream.data(), &size, letters.data(),
                                         static_cast<unsigned int>(letters.size()), 1, 0, 0)
                != BZ_OK)
                throw std::bad_alloc();
            // The stream ends with the end magic, the CRC and under a byte of padding.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
            std::int64_t end = 8 * std::int64_t{size} - magic_bits - crc_bits;
            while (end > 0) {
                std::uint64_t word = 0;
                for (int i = 0; i < magic_bits; ++i)
                    word = (word << 1) | static_cast<std::uint64_t>(bit_at(bytes, end + i));
                if (word == end_magic)
                    break;
                --end;
            }
            AligningBlock& block = found[static_cast<std::size_t>((end - 32) % 8)];
            if ((end - 32) % 8 == 0 || !block.bits.empty())
                continue;
            for (std::int64_t at = 32; at < end; ++at)
                block.bits.push_back(static_cast<std::uint8_t>(bit_at(bytes, at)));
            for (int i = 0; i < crc_bits; ++i)
                block.crc = (block.crc << 1)
                    | static_cast<std::uint32_t>(block.bits[48 + static_cast<std::size_t>(i)]);
            block.output = letters.size();
            --missing;
        }
        return found;
    }();
    return blocks;
}

// The bits [from, to) of `input`, whose first byte holds bit `from`, as the
// blocks of a stream of `level` of their own: behind its header and an
// aligning block, and followed by an end magic where the block's `crc` is
// given.
struct AlignedStream {
    std::vector<std::uint8_t> bytes;
    std::int64_t start = 0; // the bit where `from` is
    const AligningBlock* aligning = nullptr;
};

AlignedStream aligned_stream(const std::uint8_t* input, std::int64_t from, std::int64_t to,
                             int level, const std::uint32_t* crc)
{
    AlignedStream stream;
    stream.aligning = &aligning_blocks()[static_cast<std::size_t>(from % 8)];
    const std::vector<std::uint8_t>& aligning = stream.aligning->bits;
    stream.start = header_bytes * 8 + static_cast<std::int64_t>(aligning.size());
    const std::int64_t end = stream.start + (to - from);
    std::vector<std::uint8_t>& bytes = stream.bytes;
    bytes.resize(static_cast<std::size_t>((end + (crc ? magic_bits + crc_bits : 0) + 7) / 8));
    bytes[0] = 'B';
    bytes[1] = 'Z';
    bytes[2] = 'h';
    bytes[3] = static_cast<std::uint8_t>('0' + level);
    // The block's bits keep their places in their bytes.
    std::memcpy(bytes.data() + stream.start / 8, input,
                static_cast<std::size_t>((to + 7) / 8 - from / 8));
    for (std::size_t i = 0; i < aligning.size(); ++i)
        put_bits(bytes, header_bytes * 8 + static_cast<std::int64_t>(i), aligning[i], 1);
    if (crc) {
        const std::uint32_t combined
            = aligning.empty() ? *crc : rotated(stream.aligning->crc) ^ *crc;
        put_bits(bytes, end, end_magic, magic_bits);
        put_bits(bytes, end + magic_bits, combined, crc_bits);
    }
    return stream;
}

// The most one call of libbz2 gives (see decode_alone).
constexpr std::size_t output_step = 64 * 1024;

// What libbz2 made of a stream that it was given whole.
struct Decoded {
    std::string bytes;
    int result = BZ_OK; // BZ_STREAM_END, BZ_OK (it wants more input) or an error
};

// Decodes the bits [from, to) of `input` as aligned_stream() puts them.
Decoded decode_alone(const std::uint8_t* input, std::int64_t from, std::int64_t to, int level,
                     const std::uint32_t* crc)
{
    AlignedStream stream = aligned_stream(input, from, to, level, crc);
    bz_stream state{};
    if (BZ2_bzDecompressInit(&state, 0, 0) != BZ_OK)
        throw std::bad_alloc();
    Decoded decoded;
    decoded.bytes.resize(std::size_t(level) * 100000 + 4096);
    std::size_t given = 0;
    state.next_in = reinterpret_cast<char*>(stream.bytes.data());
    state.avail_in = static_cast<unsigned int>(stream.bytes.size());
    for (;;) {
        if (given == decoded.bytes.size())
            decoded.bytes.resize(decoded.bytes.size() * 2);
        // libbz2 drops what a call gave when it finds damaged runs in it: a
        // call gives no more than a stream decoder's reader takes at once.
        state.next_out = decoded.bytes.data() + given;
        state.avail_out = static_cast<unsigned int>(
            std::min<std::size_t>(decoded.bytes.size() - given, output_step));
        decoded.result = BZ2_bzDecompress(&state);
        given = static_cast<std::size_t>(state.next_out - decoded.bytes.data());
        // With room left for output, BZ_OK means that it wants more input.
        if (decoded.result != BZ_OK || state.avail_out != 0)
            break;
    }
    // Padding bits after the combined CRC may be left in the last byte.
    if (decoded.result == BZ_STREAM_END && state.avail_in != 0)
        decoded.result = BZ_DATA_ERROR;
    BZ2_bzDecompressEnd(&state);
    decoded.bytes.resize(given);
    decoded.bytes.erase(0, std::min(stream.aligning->output, given));
    return decoded;
}

// Where the block that begins at bit `from` of `input` ends, at the latest:
// libbz2, fed a byte at a time, takes a byte only when it needs its bits, and
// gives the block's first byte once it has read the block's last bit. -1
// where the block does not decode within [from, to); `ran_out` tells whether
// more input could have helped.
std::int64_t block_end(const std::uint8_t* input, std::int64_t from, std::int64_t to, int level,
                       bool& ran_out)
{
    AlignedStream stream = aligned_stream(input, from, to, level, nullptr);
    bz_stream state{};
    if (BZ2_bzDecompressInit(&state, 0, 0) != BZ_OK)
        throw std::bad_alloc();
    std::array<char, 4096> sink;
    std::size_t given = 0;
    // The header and the aligning block whole, then a byte at a time.
    auto fed = static_cast<std::size_t>(stream.start / 8);
    state.next_in = reinterpret_cast<char*>(stream.bytes.data());
    state.avail_in = static_cast<unsigned int>(fed);
    std::int64_t end = -1;
    ran_out = false;
    for (;;) {
        state.next_out = sink.data();
        state.avail_out = sink.size();
        const int result = BZ2_bzDecompress(&state);
        given += static_cast<std::size_t>(state.next_out - sink.data());
        if (given > stream.aligning->output) {
            end = from + 8 * std::int64_t{state.total_in_lo32} - stream.start;
            break;
        }
        if (result != BZ_OK)
            break;
        if (state.avail_in == 0) {
            if (fed == stream.bytes.size()) {
                ran_out = true;
                break;
            }
            ++fed;
            state.avail_in = 1;
        }
    }
    BZ2_bzDecompressEnd(&state);
    return end;
}

// One block, from its magic to the next magic found after it, which is its
// end unless that magic lies inside its data.
struct Job {
    std::int64_t start = 0; // bits into the file
    std::int64_t end = 0;
    int level = 0;
    std::uint32_t crc = 0; // the block's own, as it is written
    std::vector<std::uint8_t> input; // the bytes that hold [start, end)
    Decoded decoded;
    std::exception_ptr failure;
    bool done = false;

    bool decodes() const { return decoded.result == BZ_STREAM_END; }

    void run()
    {
        try {
            decoded = decode_alone(input.data(), start, end, level, &crc);
        } catch (...) {
            failure = std::current_exception();
        }
        input = {};
    }
};

class ParallelBzip2Decoder final : public Decoder {
public:
    // Throws std::system_error where a thread cannot be started; the
    // threads started before it are stopped and joined as they go.
    // At most `most_jobs` blocks in flight, which may take `memory_limit`.
    ParallelBzip2Decoder(int threads, std::size_t slots, std::size_t most_jobs,
                         std::uint64_t memory_limit)
        : slots_(slots),
          most_jobs_(most_jobs),
          memory_limit_(memory_limit),
          pieces_({"bzip2", "stream"})
    {
        for (int i = 0; i < threads; ++i)
            workers_.emplace_back([this](std::stop_token stop) { work(stop); });
    }

    void decode(const std::uint8_t*& in, const std::uint8_t* in_end, char*& out, char* out_end,
                bool input_ended) override
    {
        needs_input_ = false;
        for (;;) {
            give(out, out_end);
            if (out == out_end)
                return;
            if (failure_)
                std::rethrow_exception(failure_);
            if (raw_.size() - dead_bytes() < raw_budget())
                take(in, in_end);
            scan();
            dispatch();
            switch (advance(in == in_end && input_ended)) {
            case Progress::made:
                continue;
            case Progress::wants_input:
                if (in < in_end) {
                    take(in, in_end);
                    continue;
                }
                if (!input_ended) {
                    needs_input_ = true;
                    return;
                }
                [[fallthrough]];
            case Progress::finished:
                needs_input_ = true;
                return;
            case Progress::waiting:
                // Workers are busy: more input while it fits, else wait.
                if (in == in_end && !input_ended && raw_.size() - dead_bytes() < raw_budget()) {
                    needs_input_ = true;
                    return;
                }
                wait_for_head();
                continue;
            }
        }
    }

    bool needs_input() const override { return needs_input_; }
    void finish() const override { pieces_.finish(); }
    // The blocks ahead are decoded from input read ahead: the output given
    // stands for the input up to the start of the block it is giving, or
    // to its end once that is given whole.
    std::int64_t input_behind_output() const override
    {
        return (given_ < output_.size() ? output_from_ : head_) / 8;
    }

private:
    enum class Progress {
        made,
        wants_input, // nothing more without more input
        waiting, // for the block at the head
        finished, // everything given, or given up
    };

    // --- input ---------------------------------------------------------------

    std::int64_t raw_end() const { return raw_base_ + static_cast<std::int64_t>(raw_.size()); }
    std::int64_t available_bits() const { return raw_end() * 8; }

    // Bytes before the head that no one needs any more.
    std::size_t dead_bytes() const
    {
        const std::int64_t needed = in_stream_ ? head_ / 8 : next_stream_;
        return static_cast<std::size_t>(std::clamp<std::int64_t>(
            needed - raw_base_, 0, static_cast<std::int64_t>(raw_.size())));
    }

    // Enough input for the blocks in flight and the one after them.
    std::size_t raw_budget() const
    {
        return (slots_ + 1) * static_cast<std::size_t>(most_block_bits(9) / 8);
    }

    void take(const std::uint8_t*& in, const std::uint8_t* in_end)
    {
        const std::size_t dead = dead_bytes();
        if (dead > (std::size_t{1} << 20) && dead > raw_.size() / 2) {
            raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(dead));
            raw_base_ += static_cast<std::int64_t>(dead);
        }
        raw_.insert(raw_.end(), in, in_end);
        in = in_end;
    }

    const std::uint8_t* at_byte(std::int64_t byte) const
    {
        return raw_.data() + (byte - raw_base_);
    }

    // `count` (up to 56) bits from bit `at` on, which must be there.
    std::uint64_t bits(std::int64_t at, int count) const
    {
        std::uint64_t word = 0;
        const std::int64_t first = at / 8;
        const std::int64_t last = (at + count - 1) / 8;
        for (std::int64_t byte = first; byte <= last; ++byte)
            word = (word << 8) | *at_byte(byte);
        const int extra = static_cast<int>((last + 1) * 8 - (at + count));
        return (word >> extra) & ((std::uint64_t{1} << count) - 1);
    }

    // Finds every magic that begins in a byte whose next six have arrived.
    void scan()
    {
        scanned_ = std::max(scanned_, raw_base_);
        for (; scanned_ + 7 <= raw_end(); ++scanned_) {
            const std::uint16_t offsets = magic_bytes[*at_byte(scanned_ + 1)];
            if (offsets == 0)
                continue;
            std::uint64_t word = 0;
            for (int i = 0; i < 8; ++i)
                word = (word << 8) | (scanned_ + i < raw_end() ? *at_byte(scanned_ + i) : 0);
            for (int s = 0; s < 8; ++s) {
                const std::uint64_t found = (word >> (16 - s)) & magic_mask;
                if ((offsets >> s) & 1 && found == block_magic)
                    candidates_.push_back(scanned_ * 8 + s);
                else if ((offsets >> (8 + s)) & 1 && found == end_magic)
                    candidates_.push_back(scanned_ * 8 + s);
            }
        }
    }

    // The first magic found after bit `after`, or -1 where none is known.
    std::int64_t next_candidate(std::int64_t after) const
    {
        const auto found = std::upper_bound(candidates_.begin(), candidates_.end(), after);
        return found == candidates_.end() ? -1 : *found;
    }

    // --- blocks in flight ----------------------------------------------------

    // The block after the last in flight (or at the head), of the stream
    // that follows where that block ends a stream: the bit where it begins
    // and its stream's level; none where it is not known yet.
    std::optional<std::pair<std::int64_t, int>> next_block() const
    {
        if (jobs_.empty())
            return std::pair(head_, level_);
        const Job& last = *jobs_.back();
        const std::int64_t end = last.end;
        if (end + magic_bits + crc_bits > available_bits())
            return std::nullopt;
        if (bits(end, magic_bits) != end_magic)
            return std::pair(end, last.level);
        // Streams one after another, as parallel compressors write them:
        // the next stream's header, then its first block.
        const std::int64_t header = (end + magic_bits + crc_bits + 7) / 8;
        if (header + header_bytes > raw_end() || *at_byte(header) != 'B'
            || *at_byte(header + 1) != 'Z' || *at_byte(header + 2) != 'h')
            return std::nullopt;
        const int level = *at_byte(header + 3) - '0';
        if (level < 1 || level > 9)
            return std::nullopt;
        return std::pair((header + header_bytes) * 8, level);
    }

    void dispatch()
    {
        if (!in_stream_)
            return;
        while (jobs_.size() < most_jobs_) {
            const std::optional<std::pair<std::int64_t, int>> next = next_block();
            if (!next)
                return;
            const auto [from, level] = *next;
            if (!room_for(level))
                return;
            if (from + magic_bits + crc_bits > available_bits()
                || bits(from, magic_bits) != block_magic)
                return;
            const std::int64_t end = next_candidate(from + magic_bits - 1);
            if (end < 0)
                return;
            auto job = std::make_shared<Job>();
            job->start = from;
            job->end = end;
            job->level = level;
            job->crc = static_cast<std::uint32_t>(bits(from + magic_bits, crc_bits));
            job->input.assign(at_byte(from / 8), at_byte((end + 7) / 8));
            jobs_.push_back(job);
            handoff_.change([&] { queue_.push_back(job); });
        }
    }

    // Whether a block of `level` may be put in flight: the blocks not yet
    // decoded may each take the most a block takes, those decoded what
    // they hold, until handed on.
    bool room_for(int level)
    {
        std::uint64_t held = block_memory(level);
        const Handoff::Lock lock = handoff_.lock();
        for (const std::shared_ptr<Job>& job : jobs_)
            held += job->done ? job->decoded.bytes.capacity() : block_memory(job->level);
        return held <= memory_limit_;
    }

    void work(std::stop_token stop)
    {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                Handoff::Lock lock = handoff_.lock();
                if (!handoff_.wait(lock, stop, [this] { return !queue_.empty(); }))
                    return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            job->run();
            handoff_.change([&] { job->done = true; });
        }
    }

    void wait_for_head()
    {
        Handoff::Lock lock = handoff_.lock();
        handoff_.wait(lock, [this] { return jobs_.front()->done; });
    }

    bool head_done()
    {
        const Handoff::Lock lock = handoff_.lock();
        return jobs_.front()->done;
    }

    // Drops what was decoded ahead from a place that turned out not to be a
    // block of this stream.
    void forget_before(std::int64_t bit)
    {
        while (!jobs_.empty() && jobs_.front()->start < bit) {
            const Handoff::Lock lock = handoff_.lock();
            if (jobs_.front()->done)
                jobs_.pop_front();
            else
                break;
        }
        while (!candidates_.empty() && candidates_.front() < bit)
            candidates_.pop_front();
    }

    // --- the head: where the next block or stream begins -----------------------

    Progress advance(bool input_ended)
    {
        if (gave_up_)
            return Progress::finished;
        if (!in_stream_)
            return begin_stream(input_ended);
        forget_before(head_);
        if (head_ + magic_bits > available_bits())
            return input_ended ? last_try(input_ended) : Progress::wants_input;
        const std::uint64_t magic = bits(head_, magic_bits);
        if (magic == end_magic)
            return end_stream(input_ended);
        if (magic != block_magic)
            return last_try(input_ended);
        // The block's end is not found yet. A block that has not ended
        // within the most bits a block can take is damage: no more input is
        // taken for it.
        if (jobs_.empty())
            return input_ended || head_ + most_block_bits(level_) + magic_bits <= available_bits()
                ? last_try(input_ended)
                : Progress::wants_input;
        if (jobs_.front()->start != head_ || jobs_.front()->level != level_) {
            // Decoded ahead from a magic that was not where a block begins,
            // or as a stream that turned out to be another.
            if (!head_done())
                return Progress::waiting;
            jobs_.pop_front();
            return Progress::made;
        }
        if (!head_done())
            return Progress::waiting;
        const std::shared_ptr<Job> job = jobs_.front();
        if (job->failure)
            std::rethrow_exception(job->failure);
        if (job->decodes()) {
            jobs_.pop_front();
            accept(job->end, job->crc, std::move(job->decoded.bytes));
            return Progress::made;
        }
        return merge(input_ended);
    }

    // The block's bits up to a magic inside its data did not decode: the
    // block goes on to a later magic, or is damaged. Where libbz2 finds its
    // end, the magic there (within the last byte it took) is tried.
    Progress merge(bool input_ended)
    {
        const std::int64_t reach = std::min(head_ + most_block_bits(level_), available_bits());
        bool ran_out = false;
        const std::int64_t latest = block_end(at_byte(head_ / 8), head_, reach, level_, ran_out);
        if (latest < 0)
            return ran_out && !input_ended && reach < head_ + most_block_bits(level_)
                ? Progress::wants_input
                : last_try(input_ended);
        if (latest + magic_bits > available_bits() && !input_ended)
            return Progress::wants_input;
        const std::uint32_t crc = static_cast<std::uint32_t>(bits(head_ + magic_bits, crc_bits));
        for (std::int64_t end = latest; end > latest - 8 && end > head_; --end) {
            if (end + magic_bits > available_bits())
                continue;
            const std::uint64_t magic = bits(end, magic_bits);
            if (magic != block_magic && magic != end_magic)
                continue;
            Decoded decoded = decode_range(head_, end, &crc);
            if (decoded.result == BZ_STREAM_END) {
                accept(end, crc, std::move(decoded.bytes));
                return Progress::made;
            }
        }
        return last_try(input_ended);
    }

    void accept(std::int64_t end, std::uint32_t crc, std::string bytes)
    {
        combined_ = rotated(combined_) ^ crc;
        output_from_ = head_;
        head_ = end;
        output_ = std::move(bytes);
        given_ = 0;
        forget_before(head_);
    }

    // What libbz2 makes of the real bits from the head on, as far as a block
    // can reach: no block ends where one was looked for, so this is damage
    // or a cut, told as libbz2 tells it after the bytes it decoded.
    Progress last_try(bool input_ended)
    {
        const std::int64_t reach = head_ + most_block_bits(level_);
        const std::int64_t end = std::min(reach, available_bits());
        Decoded decoded = decode_range(head_, end, nullptr);
        if (decoded.result == BZ_OK && end < reach && !input_ended)
            return Progress::wants_input;
        output_from_ = head_;
        output_ = std::move(decoded.bytes);
        given_ = 0;
        if (decoded.result != BZ_OK || end == reach)
            fail_after_output();
        // Else the input ended inside a block: finish() tells of the cut.
        gave_up_ = true;
        return Progress::made;
    }

    Decoded decode_range(std::int64_t from, std::int64_t to, const std::uint32_t* crc) const
    {
        return decode_alone(at_byte(from / 8), from, to, level_, crc);
    }

    void fail_after_output()
    {
        try {
            pieces_.damaged(bzip2_damage);
        } catch (...) {
            failure_ = std::current_exception();
        }
        gave_up_ = true;
    }

    Progress begin_stream(bool input_ended)
    {
        if (raw_end() == next_stream_)
            return input_ended ? Progress::finished : Progress::wants_input;
        if (!header_begun_) {
            pieces_.take(static_cast<std::size_t>(next_stream_ - pieces_.taken()));
            pieces_.begin();
            header_begun_ = true;
        }
        // Judged byte by byte as libbz2 does: a cut header is a cut stream.
        constexpr std::array<char, 3> signature{'B', 'Z', 'h'};
        const auto present
            = static_cast<int>(std::min<std::int64_t>(raw_end() - next_stream_, header_bytes));
        for (int i = 0; i < present; ++i) {
            const auto byte = static_cast<char>(*at_byte(next_stream_ + i));
            const bool fits = i < 3 ? byte == signature[static_cast<std::size_t>(i)]
                                    : byte >= '1' && byte <= '9';
            if (!fits) {
                if (pieces_.number() > 1)
                    pieces_.not_a_piece();
                pieces_.damaged(bzip2_damage);
            }
        }
        if (present < header_bytes) {
            if (!input_ended)
                return Progress::wants_input;
            gave_up_ = true;
            return Progress::finished;
        }
        level_ = *at_byte(next_stream_ + 3) - '0';
        in_stream_ = true;
        header_begun_ = false;
        head_ = (next_stream_ + header_bytes) * 8;
        combined_ = 0;
        forget_before(head_);
        return Progress::made;
    }

    Progress end_stream(bool input_ended)
    {
        if (head_ + magic_bits + crc_bits > available_bits())
            return input_ended ? Progress::finished : Progress::wants_input;
        if (bits(head_ + magic_bits, crc_bits) != combined_)
            pieces_.damaged(bzip2_damage);
        pieces_.end();
        in_stream_ = false;
        next_stream_ = (head_ + magic_bits + crc_bits + 7) / 8;
        forget_before(next_stream_ * 8);
        return Progress::made;
    }

    // --- output --------------------------------------------------------------

    void give(char*& out, char* out_end)
    {
        const std::size_t n
            = std::min(output_.size() - given_, static_cast<std::size_t>(out_end - out));
        std::memcpy(out, output_.data() + given_, n);
        out += n;
        given_ += n;
    }

    const std::size_t slots_; // blocks of the most memory that the limit leaves room for
    const std::size_t most_jobs_;
    const std::uint64_t memory_limit_;
    Pieces pieces_;
    bool needs_input_ = true;

    std::vector<std::uint8_t> raw_; // the input from byte raw_base_ on
    std::int64_t raw_base_ = 0;
    std::int64_t scanned_ = 0; // bytes in which magics were looked for
    std::deque<std::int64_t> candidates_; // bits where a magic begins

    bool in_stream_ = false;
    bool header_begun_ = false;
    std::int64_t next_stream_ = 0; // byte where the next stream begins
    int level_ = 9;
    std::int64_t head_ = 0; // bit where the next block or the end magic begins
    std::uint32_t combined_ = 0;
    bool gave_up_ = false;
    std::exception_ptr failure_; // thrown once the output before it is given

    std::string output_;
    std::int64_t output_from_ = 0; // the bit where output_'s block begins
    std::size_t given_ = 0;

    std::deque<std::shared_ptr<Job>> jobs_; // in the order of the file
    Handoff handoff_;
    std::deque<std::shared_ptr<Job>> queue_; // not yet begun
    // Last: stopped and joined first, while what they use is still there.
    std::vector<std::jthread> workers_;
};

} // namespace

std::unique_ptr<Decoder> make_parallel_bzip2_decoder(int threads, std::uint64_t memory_limit)
{
    // Two blocks in flight for each thread keep them all busy where blocks
    // take the same time; four where they do not, which decoded blocks
    // waiting for the one before them take no more memory than they hold.
    const std::uint64_t slots = std::min<std::uint64_t>(
        2 * static_cast<std::uint64_t>(std::max(threads, 0)), memory_limit / block_memory(9));
    if (threads < 2 || slots < 2)
        return nullptr;
    try {
        return std::make_unique<ParallelBzip2Decoder>(threads, static_cast<std::size_t>(slots),
                                                      4 * static_cast<std::size_t>(threads),
                                                      memory_limit);
    } catch (const std::system_error&) {
        // No threads to be had: one stream decoder does the same on this one.
        return nullptr;
    }
}

} // namespace sifterly
