#include "decoder.h"

#include "bzip2_blocks.h"
#include "gzip_members.h"
#ifdef SIFTERLY_HAVE_ISAL
#include "isal_gzip.h"
#endif
#include "files/system_calls.h"

#include <algorithm>
#include <array>
#include <bzlib.h>
#include <climits>
#include <cstdlib>
#include <lzma.h>
#include <new>
#include <string>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameHeader, ZSTD_FRAMEHEADERSIZE_MAX
#include <zstd.h>
#include <zstd_errors.h>

namespace sifterly {

namespace {

class ZlibGzipDecoder final : public GzipMembers {
public:
    explicit ZlibGzipDecoder(std::uint64_t memory_limit) : GzipMembers(memory_limit)
    {
        // 16 + window bits: gzip members only, trailer (CRC-32 and length) checked.
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    ~ZlibGzipDecoder() override { inflateEnd(&stream_); }

private:
    void begin_piece() override
    {
        GzipMembers::begin_piece();
        header_ = {};
        header_.extra = extra_.data();
        header_.extra_max = static_cast<uInt>(extra_.size());
        if (inflateReset(&stream_) != Z_OK || inflateGetHeader(&stream_, &header_) != Z_OK)
            throw std::bad_alloc();
    }

    void end_piece() override
    {
        if (header_.done == 1 && header_.extra != Z_NULL)
            header_read(extra_.data(), std::min<std::size_t>(header_.extra_len, extra_.size()));
        GzipMembers::end_piece();
    }

    Step decode_step(const std::uint8_t*& in, const std::uint8_t* in_end, char*& out, char* out_end,
                     bool) override
    {
        if (header_.done != 1)
            judge_first_bytes(in, in_end);
        stream_.next_in = const_cast<Bytef*>(in);
        stream_.avail_in = clamped(static_cast<std::size_t>(in_end - in));
        stream_.next_out = reinterpret_cast<Bytef*>(out);
        stream_.avail_out = clamped(static_cast<std::size_t>(out_end - out));
        const int result = inflate(&stream_, Z_NO_FLUSH);
        in = stream_.next_in;
        gave(static_cast<std::size_t>(reinterpret_cast<char*>(stream_.next_out) - out));
        out = reinterpret_cast<char*>(stream_.next_out);
        switch (result) {
        case Z_STREAM_END:
            return Step::piece_ended;
        case Z_OK:
            return Step::going;
        case Z_BUF_ERROR:
            return Step::stuck;
        case Z_DATA_ERROR:
            fail();
        case Z_MEM_ERROR:
            throw std::bad_alloc();
        default:
            pieces_.damaged("zlib error " + std::to_string(result));
        }
    }

    [[noreturn]] void fail() const
    {
        const std::string reason = stream_.msg ? stream_.msg : "invalid data";
        if (header_.done != 1)
            bad_header(reason);
        if (reason == "incorrect data check")
            pieces_.damaged("checksum mismatch", DataError::Kind::check_failed);
        if (reason == "incorrect length check")
            pieces_.damaged("length mismatch", DataError::Kind::check_failed);
        // zlib and ISA-L tell apart different faults of the deflate data;
        // the words are the same for both.
        pieces_.damaged(invalid_deflate_data);
    }

    z_stream stream_{};
    gz_header header_{};
    std::array<Bytef, 64> extra_{};
};

} // namespace

std::uint64_t gzip_memory()
{
    // zlib's window of 32 KiB and about 7 KiB of its own.
    constexpr std::uint64_t zlib = sizeof(ZlibGzipDecoder) + (32 + 7) * 1024;
#ifdef SIFTERLY_HAVE_ISAL
    return std::max<std::uint64_t>(zlib, isal_gzip_memory());
#else
    return zlib;
#endif
}

namespace {

// What libbz2 takes to decode a stream of blocks of `level` hundred kB:
// 100 kB and four bytes for each byte of a block.
std::uint64_t bzip2_stream_memory(int level)
{
    return 100'000 + 4 * std::uint64_t(level) * 100'000;
}

class Bzip2Decoder final : public PieceDecoder {
public:
    explicit Bzip2Decoder(std::uint64_t memory_limit)
        : PieceDecoder({"bzip2", "stream"}),
          memory_limit_(memory_limit)
    {
    }
    ~Bzip2Decoder() override
    {
        if (pieces_.open())
            BZ2_bzDecompressEnd(&stream_);
    }

private:
    void begin_piece() override
    {
        stream_ = {};
        header_seen_ = 0;
        if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK)
            throw std::bad_alloc();
    }
    void end_piece() override { BZ2_bzDecompressEnd(&stream_); }

    Step decode_step(const std::uint8_t*& in, const std::uint8_t* in_end, char*& out, char* out_end,
                     bool) override
    {
        // The header's fourth byte tells the block size, and so the memory
        // that libbz2 takes for the stream.
        constexpr int level_at = 3;
        for (const std::uint8_t* p = in; p < in_end && header_seen_ <= level_at;
             ++p, ++header_seen_)
            if (header_seen_ == level_at && *p >= '1' && *p <= '9'
                && bzip2_stream_memory(*p - '0') > memory_limit_)
                over_memory_limit(mebibytes(bzip2_stream_memory(*p - '0')), memory_limit_);
        stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
        stream_.avail_in = clamped(static_cast<std::size_t>(in_end - in));
        stream_.next_out = out;
        stream_.avail_out = clamped(static_cast<std::size_t>(out_end - out));
        // Checks every block's CRC and the stream's combined one.
        const int result = BZ2_bzDecompress(&stream_);
        in = reinterpret_cast<const std::uint8_t*>(stream_.next_in);
        out = stream_.next_out;
        switch (result) {
        case BZ_STREAM_END:
            return Step::piece_ended;
        case BZ_OK:
            return Step::going;
        case BZ_DATA_ERROR_MAGIC:
            if (pieces_.number() > 1)
                pieces_.not_a_piece();
            [[fallthrough]];
        case BZ_DATA_ERROR:
            pieces_.damaged(bzip2_damage);
        case BZ_MEM_ERROR:
            throw std::bad_alloc();
        default:
            pieces_.damaged("bzip2 library error " + std::to_string(result));
        }
    }

    bz_stream stream_{};
    std::uint64_t memory_limit_;
    int header_seen_ = 0;
};

class XzDecoder final : public PieceDecoder {
public:
    XzDecoder(std::uint64_t memory_limit, int threads)
        : PieceDecoder({"xz", "stream"}),
          memory_limit_(memory_limit),
          threads_(threads)
    {
    }
    ~XzDecoder() override { lzma_end(&stream_); }

    void finish() const override
    {
        PieceDecoder::finish();
        if (padding_ % 4 != 0)
            Pieces::trailing(pieces_.taken() - padding_);
    }

private:
    bool next_piece_begins(const std::uint8_t*& in, const std::uint8_t* in_end) override
    {
        // Streams may be followed by zero bytes, four at a time.
        while (in < in_end && *in == 0) {
            ++in;
            pieces_.take(1);
            ++padding_;
        }
        if (in == in_end)
            return false;
        if (padding_ % 4 != 0)
            Pieces::trailing(pieces_.taken() - padding_);
        return true;
    }

    void begin_piece() override
    {
        lzma_mt options{};
        // Threads decode the blocks of a file made by a threaded encoder; a
        // file of one block takes one.
        options.threads = static_cast<std::uint32_t>(std::max(1, threads_));
        options.flags = LZMA_TELL_UNSUPPORTED_CHECK;
        // As the xz tool does: threads only while they fit in a quarter of
        // the memory; a stream that needs more than the limit is refused.
        options.memlimit_threading = std::max<std::uint64_t>(lzma_physmem() / 4, 1);
        options.memlimit_stop = memory_limit_;
        padding_ = 0;
        head_size_ = 0;
        const lzma_ret result = lzma_stream_decoder_mt(&stream_, &options);
        if (result == LZMA_MEM_ERROR)
            throw std::bad_alloc();
        if (result != LZMA_OK)
            throw DataError(DataError::Kind::unreadable,
                            "cannot start the xz decoder: error " + std::to_string(result));
    }

    Step decode_step(const std::uint8_t*& in, const std::uint8_t* in_end, char*& out, char* out_end,
                     bool input_ended) override
    {
        stream_.next_in = in;
        stream_.avail_in = static_cast<std::size_t>(in_end - in);
        stream_.next_out = reinterpret_cast<std::uint8_t*>(out);
        stream_.avail_out = static_cast<std::size_t>(out_end - out);
        // Finishing at the end of the input has a threaded decoder give out
        // all it decoded before it reports a cut.
        const lzma_ret result = lzma_code(&stream_, input_ended ? LZMA_FINISH : LZMA_RUN);
        const std::size_t kept
            = std::min(static_cast<std::size_t>(stream_.next_in - in), head_.size() - head_size_);
        std::copy_n(in, kept, head_.data() + head_size_);
        head_size_ += kept;
        in = stream_.next_in;
        out = reinterpret_cast<char*>(stream_.next_out);
        switch (result) {
        case LZMA_STREAM_END:
            return Step::piece_ended;
        case LZMA_OK:
            return Step::going;
        case LZMA_BUF_ERROR:
            return Step::stuck;
        case LZMA_FORMAT_ERROR:
            if (pieces_.number() > 1)
                pieces_.not_a_piece();
            pieces_.damaged("not an xz stream");
        case LZMA_DATA_ERROR:
            pieces_.damaged("a check does not match or the data is corrupt");
        case LZMA_UNSUPPORTED_CHECK:
            pieces_.damaged("its integrity check is of a kind that cannot be verified");
        case LZMA_OPTIONS_ERROR:
            pieces_.damaged("it uses options that are not supported");
        case LZMA_MEMLIMIT_ERROR: {
            // The threaded decoder tells what it has, not what the data needs.
            const std::uint64_t needed = memory_needed();
            over_memory_limit(needed > 0 ? mebibytes(needed) : "more memory", memory_limit_);
        }
        case LZMA_MEM_ERROR:
            throw std::bad_alloc();
        default:
            pieces_.damaged("xz library error " + std::to_string(result));
        }
    }

    // The memory that the stream's filters need to decode, as its header and
    // its first block's header tell; 0 where they do not.
    std::uint64_t memory_needed() const
    {
        lzma_stream_flags flags{};
        if (head_size_ <= LZMA_STREAM_HEADER_SIZE
            || lzma_stream_header_decode(&flags, head_.data()) != LZMA_OK)
            return 0;
        const std::uint8_t* header = head_.data() + LZMA_STREAM_HEADER_SIZE;
        std::array<lzma_filter, LZMA_FILTERS_MAX + 1> filters{};
        lzma_block block{};
        block.check = flags.check;
        block.filters = filters.data();
        block.header_size = lzma_block_header_size_decode(header[0]);
        if (header[0] == 0 || head_size_ < LZMA_STREAM_HEADER_SIZE + block.header_size
            || lzma_block_header_decode(&block, nullptr, header) != LZMA_OK)
            return 0;
        const std::uint64_t needed = lzma_raw_decoder_memusage(filters.data());
        for (lzma_filter& filter : filters) {
            if (filter.id == LZMA_VLI_UNKNOWN)
                break;
            std::free(filter.options);
        }
        return needed == UINT64_MAX ? 0 : needed;
    }

    lzma_stream stream_ = LZMA_STREAM_INIT;
    std::uint64_t memory_limit_;
    int threads_;
    std::int64_t padding_ = 0;
    // The first bytes of the stream: its header and its first block's.
    std::array<std::uint8_t, LZMA_STREAM_HEADER_SIZE + LZMA_BLOCK_HEADER_SIZE_MAX> head_{};
    std::size_t head_size_ = 0;
};

class ZstdDecoder final : public PieceDecoder {
public:
    explicit ZstdDecoder(std::uint64_t memory_limit)
        : PieceDecoder({"zstd", "frame"}),
          stream_(ZSTD_createDStream()),
          memory_limit_(memory_limit)
    {
        if (!stream_)
            throw std::bad_alloc();
        // The window is what a frame's decoding needs: the largest that fits
        // in the limit.
        int window_log = ZSTD_WINDOWLOG_MIN;
        while (window_log < ZSTD_WINDOWLOG_MAX
               && (std::uint64_t{1} << (window_log + 1)) <= memory_limit)
            ++window_log;
        if (ZSTD_isError(ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, window_log)))
            throw std::bad_alloc();
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }

private:
    // A new frame starts by itself where the last one ended.
    void begin_piece() override
    {
        header_size_ = 0;
        frame_output_ = 0;
    }

    void end_piece() override
    {
        // The library checks a declared size only when it decodes a frame
        // in one call; here every frame is checked.
        ZSTD_frameHeader header{};
        if (ZSTD_getFrameHeader(&header, header_.data(), header_size_) == 0
            && header.frameType == ZSTD_frame && header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN
            && header.frameContentSize != frame_output_)
            pieces_.damaged("its content is not of the size its header declares",
                            DataError::Kind::check_failed);
    }

    Step decode_step(const std::uint8_t*& in, const std::uint8_t* in_end, char*& out, char* out_end,
                     bool) override
    {
        // The first byte of a frame goes alone: given a whole frame at once,
        // the library decodes it in one call and gives nothing of it when a
        // check fails, so what is kept would depend on how the bytes arrive.
        const std::uint8_t* const end = header_size_ == 0 ? std::min(in_end, in + 1) : in_end;
        ZSTD_inBuffer input{in, static_cast<std::size_t>(end - in), 0};
        ZSTD_outBuffer output{out, static_cast<std::size_t>(out_end - out), 0};
        // The header's bytes as given: a call that fails takes none of them.
        const std::size_t given
            = std::min(static_cast<std::size_t>(end - in), header_.size() - header_size_);
        std::copy_n(in, given, header_.data() + header_size_);
        // Checks the content checksum of every frame that carries one, and
        // skips skippable frames.
        const std::size_t result = ZSTD_decompressStream(stream_, &output, &input);
        in += input.pos;
        out += output.pos;
        frame_output_ += output.pos;
        if (ZSTD_isError(result))
            fail(result, header_size_ + given);
        header_size_ += std::min(input.pos, given);
        return result == 0 ? Step::piece_ended : Step::going;
    }

    [[noreturn]] void fail(std::size_t result, std::size_t header_size) const
    {
        switch (ZSTD_getErrorCode(result)) {
        case ZSTD_error_prefix_unknown:
            if (pieces_.number() > 1)
                pieces_.not_a_piece();
            break;
        case ZSTD_error_checksum_wrong:
            pieces_.damaged("checksum mismatch", DataError::Kind::check_failed);
        case ZSTD_error_frameParameter_windowTooLarge: {
            ZSTD_frameHeader header{};
            if (ZSTD_getFrameHeader(&header, header_.data(), header_size) == 0)
                over_memory_limit("a window of " + mebibytes(header.windowSize), memory_limit_);
            over_memory_limit("a larger window", memory_limit_);
        }
        case ZSTD_error_memory_allocation:
            throw std::bad_alloc();
        default:
            break;
        }
        pieces_.damaged(ZSTD_getErrorName(result));
    }

    ZSTD_DStream* stream_;
    std::uint64_t memory_limit_;
    // The frame's first bytes, which hold its header.
    std::array<std::uint8_t, ZSTD_FRAMEHEADERSIZE_MAX> header_{};
    std::size_t header_size_ = 0;
    std::uint64_t frame_output_ = 0;
};

} // namespace

std::span<const Inflater> inflaters()
{
#ifdef SIFTERLY_HAVE_ISAL
    static constexpr Inflater built[] = {Inflater::isal, Inflater::zlib};
#else
    static constexpr Inflater built[] = {Inflater::zlib};
#endif
    return built;
}

std::unique_ptr<Decoder> Decoder::make(Compression compression, const Decoding& decoding)
{
    const std::uint64_t memory_limit = decoding.memory_limit;
    const int threads = decoding.threads > 0 ? decoding.threads : usable_processors();
    switch (compression) {
    case Compression::gzip:
#ifdef SIFTERLY_HAVE_ISAL
        if (decoding.inflater.value_or(inflaters().front()) == Inflater::isal)
            return make_isal_gzip_decoder(memory_limit);
#endif
        return std::make_unique<ZlibGzipDecoder>(memory_limit);
    case Compression::bzip2:
        if (auto parallel = make_parallel_bzip2_decoder(threads, memory_limit))
            return parallel;
        return std::make_unique<Bzip2Decoder>(memory_limit);
    case Compression::xz:
        return std::make_unique<XzDecoder>(memory_limit, threads);
    case Compression::zstd:
        return std::make_unique<ZstdDecoder>(memory_limit);
    default:
        break;
    }
    return nullptr;
}

} // namespace sifterly
