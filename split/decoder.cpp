/*
 * Decodes gzip, bzip2, xz or zstd data behind one Decoder interface, each format through its own
 * library. A file may hold several compressed pieces back to back, so decode() loops: it opens a
 * piece when none is open, offers the library the input and output that are left, moves the
 * caller's pointers by what was used, and closes the piece at its end. It returns when the output
 * is full or when more input is needed, which needs_input() then tells. After the last input the
 * caller runs finish(), which throws if a piece is still open. Pieces holds the count and byte
 * positions that the error messages are made from.
 */
#include "decoder.h"

#include "scan.h"

#include <algorithm>
#include <bzlib.h>
#include <climits>
#include <lzma.h>
#include <new>
#include <string>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace sifterly {

namespace {

// The libraries count their buffers in unsigned int.
unsigned int clamped(std::size_t size)
{
    // A larger buffer is offered only in part. The caller's pointers move by what the library
    // used, not by what was there, so the rest is offered by a later call.
    return static_cast<unsigned int>(std::min<std::size_t>(size, UINT_MAX));
}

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
    // Runs over the whole input and is not reset between pieces, so it serves as a byte offset in
    // the file.
    std::int64_t taken() const noexcept { return taken_; }

    // Has to run before any byte of the piece is taken, or start_ would point inside it. After a
    // first member of 100 bytes, the second gets number 2 and start 100.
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
        // A failed CRC in the second gzip member reads "gzip data damaged: checksum mismatch in
        // member 2; the messages from that member on may hold the damage".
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
        // The offset counts compressed bytes from 0: "at byte 100" means that 100 bytes come
        // before the unexpected data.
        throw DataError(DataError::Kind::trailing,
                        "unexpected data after the compressed stream at byte "
                            + std::to_string(at));
    }

    void finish() const
    {
        // Input that ended before any piece began passes, since none is open.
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

// One z_stream serves all members: the constructor sets it up, and each new member only resets it.
class GzipDecoder final : public Decoder {
public:
    GzipDecoder()
    {
        // 16 + window bits: gzip members only, trailer (CRC-32 and length) checked.
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    ~GzipDecoder() override { inflateEnd(&stream_); }

    void decode(const std::uint8_t*& in, const std::uint8_t* in_end, char*& out, char* out_end,
                bool) override
    {
        // Stays false when the output fills up, because zlib may then hold decoded bytes that come
        // out without new input.
        needs_input_ = false;
        while (out < out_end) {
            if (!pieces_.open()) {
                // A member is begun only once there is a byte for it. Otherwise a file ending
                // right behind a member would leave an empty one open, and finish() would report a
                // cut.
                if (in == in_end) {
                    needs_input_ = true;
                    return;
                }
                pieces_.begin();
                header_ = {};
                // The order matters: inflateReset makes zlib forget the header structure, so it
                // has to be handed over again afterwards. Its done field later tells fail()
                // whether this member's header was read whole.
                if (inflateReset(&stream_) != Z_OK || inflateGetHeader(&stream_, &header_) != Z_OK)
                    throw std::bad_alloc();
            }
            stream_.next_in = const_cast<Bytef*>(in);
            stream_.avail_in = clamped(static_cast<std::size_t>(in_end - in));
            stream_.next_out = reinterpret_cast<Bytef*>(out);
            stream_.avail_out = clamped(static_cast<std::size_t>(out_end - out));
            const unsigned int offered = stream_.avail_in;
            const int result = inflate(&stream_, Z_NO_FLUSH);
            // zlib counts avail_in down, so the difference is what it took. Count and pointer move
            // before the result is judged, so they agree even when an error is thrown.
            pieces_.take(offered - stream_.avail_in);
            in += offered - stream_.avail_in;
            out = reinterpret_cast<char*>(stream_.next_out);
            // The trailer has been checked by now. Input that is left belongs to a next member,
            // which the loop begins at once, so one call can decode many small members.
            if (result == Z_STREAM_END) {
                pieces_.end();
                continue;
            }
            if (result == Z_DATA_ERROR)
                fail();
            if (result == Z_MEM_ERROR)
                throw std::bad_alloc();
            // Z_BUF_ERROR only means that no progress was possible, as when a member is open and
            // no input is left. The test below then asks for more.
            if (result != Z_OK && result != Z_BUF_ERROR)
                pieces_.damaged("zlib error " + std::to_string(result));
            // Free output space shows that zlib had nothing more to give. With the output full
            // this is skipped even if all input was taken.
            if (stream_.avail_in == 0 && out < out_end) {
                needs_input_ = true;
                return;
            }
        }
    }

    bool needs_input() const override { return needs_input_; }
    void finish() const override { pieces_.finish(); }

private:
    [[noreturn]] void fail() const
    {
        const std::string reason = stream_.msg ? stream_.msg : "invalid data";
        // Only the first member was recognised by its signature; a later one
        // whose header does not read is not a member at all.
        if (pieces_.number() > 1 && header_.done != 1)
            pieces_.not_a_piece();
        // Z_DATA_ERROR covers both a failed trailer and data that does not decode, so zlib's
        // message tells them apart. The trailer failures are marked check_failed, the others keep
        // the default kind, unreadable.
        if (reason == "incorrect data check")
            pieces_.damaged("checksum mismatch", DataError::Kind::check_failed);
        if (reason == "incorrect length check")
            pieces_.damaged("length mismatch", DataError::Kind::check_failed);
        pieces_.damaged(reason);
    }

    // The null allocator fields have zlib use its default ones.
    z_stream stream_{};
    gz_header header_{};
    Pieces pieces_{{"gzip", "member"}};
    bool needs_input_ = true;
};

// The bzip2 library has no reset, so its state is made anew for each stream and released at its
// end. An open piece means that this state exists.
class Bzip2Decoder final : public Decoder {
public:
    ~Bzip2Decoder() override
    {
        if (pieces_.open())
            BZ2_bzDecompressEnd(&stream_);
    }

    void decode(const std::uint8_t*& in, const std::uint8_t* in_end, char*& out, char* out_end,
                bool) override
    {
        needs_input_ = false;
        while (out < out_end) {
            if (!pieces_.open()) {
                if (in == in_end) {
                    needs_input_ = true;
                    return;
                }
                stream_ = {};
                if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK)
                    throw std::bad_alloc();
                // Comes after the initialisation has succeeded, because the destructor releases
                // the state whenever a piece is open.
                pieces_.begin();
            }
            stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
            stream_.avail_in = clamped(static_cast<std::size_t>(in_end - in));
            stream_.next_out = out;
            stream_.avail_out = clamped(static_cast<std::size_t>(out_end - out));
            const unsigned int offered = stream_.avail_in;
            // Checks every block's CRC and the stream's combined one.
            const int result = BZ2_bzDecompress(&stream_);
            pieces_.take(offered - stream_.avail_in);
            in += offered - stream_.avail_in;
            out = stream_.next_out;
            if (result == BZ_STREAM_END) {
                // Release and end() belong together: with the piece left open, the destructor
                // would release the state again.
                BZ2_bzDecompressEnd(&stream_);
                pieces_.end();
                continue;
            }
            // A wrong signature behind a complete stream is other data; in the first stream it is
            // told as damage below.
            if (result == BZ_DATA_ERROR_MAGIC && pieces_.number() > 1)
                pieces_.not_a_piece();
            if (result == BZ_DATA_ERROR || result == BZ_DATA_ERROR_MAGIC)
                pieces_.damaged("a checksum does not match or a block is corrupt");
            if (result == BZ_MEM_ERROR)
                throw std::bad_alloc();
            if (result != BZ_OK)
                pieces_.damaged("bzip2 library error " + std::to_string(result));
            // A stream cut short gives BZ_OK with all input used. The piece stays open, which
            // finish() then reports.
            if (stream_.avail_in == 0 && out < out_end) {
                needs_input_ = true;
                return;
            }
        }
    }

    bool needs_input() const override { return needs_input_; }
    void finish() const override { pieces_.finish(); }

private:
    bz_stream stream_{};
    Pieces pieces_{{"bzip2", "stream"}};
    bool needs_input_ = true;
};

class XzDecoder final : public Decoder {
public:
    // Also valid when start() never ran. Once is enough for many streams, as liblzma reuses or
    // frees the old state when a stream is initialised again.
    ~XzDecoder() override { lzma_end(&stream_); }

    void decode(const std::uint8_t*& in, const std::uint8_t* in_end, char*& out, char* out_end,
                bool input_ended) override
    {
        needs_input_ = false;
        while (out < out_end) {
            if (!pieces_.open()) {
                // Streams may be followed by zero bytes, four at a time.
                while (in < in_end && *in == 0) {
                    ++in;
                    pieces_.take(1);
                    // Counted across calls, since the padding may be split between two blocks of
                    // input; start() sets it back to 0.
                    ++padding_;
                }
                if (in == in_end) {
                    needs_input_ = true;
                    return;
                }
                // With six zero bytes behind a stream that ends at byte 1000, taken() is 1006, and
                // 1006 - 6 names byte 1000, where the padding begins.
                if (padding_ % 4 != 0)
                    Pieces::trailing(pieces_.taken() - padding_);
                start();
            }
            stream_.next_in = in;
            // liblzma counts in size_t, so nothing is clamped here.
            stream_.avail_in = static_cast<std::size_t>(in_end - in);
            stream_.next_out = reinterpret_cast<std::uint8_t*>(out);
            stream_.avail_out = static_cast<std::size_t>(out_end - out);
            const std::size_t offered = stream_.avail_in;
            // Finishing at the end of the input has a threaded decoder give
            // out all it decoded before it reports a cut.
            const lzma_ret result = lzma_code(&stream_, input_ended ? LZMA_FINISH : LZMA_RUN);
            pieces_.take(offered - stream_.avail_in);
            in += offered - stream_.avail_in;
            out = reinterpret_cast<char*>(stream_.next_out);
            switch (result) {
            case LZMA_STREAM_END:
                pieces_.end();
                continue;
            case LZMA_OK:
                break;
            case LZMA_BUF_ERROR:
                // No progress without more input: a cut, once the input has ended.
                needs_input_ = true;
                return;
            case LZMA_FORMAT_ERROR:
                if (pieces_.number() > 1)
                    pieces_.not_a_piece();
                // damaged() does not return, so no case runs into the next one.
                pieces_.damaged("not an xz stream");
            case LZMA_DATA_ERROR:
                pieces_.damaged("a check does not match or the data is corrupt");
            // Reported because start() sets LZMA_TELL_UNSUPPORTED_CHECK; without that flag the
            // data would be decoded with its check left unverified.
            case LZMA_UNSUPPORTED_CHECK:
                pieces_.damaged("its integrity check is of a kind that cannot be verified");
            case LZMA_OPTIONS_ERROR:
                pieces_.damaged("it uses options that are not supported");
            case LZMA_MEMLIMIT_ERROR:
                pieces_.damaged("it needs more memory than allowed");
            case LZMA_MEM_ERROR:
                throw std::bad_alloc();
            default:
                pieces_.damaged("xz library error " + std::to_string(result));
            }
            if (stream_.avail_in == 0 && out < out_end) {
                needs_input_ = true;
                return;
            }
        }
    }

    bool needs_input() const override { return needs_input_; }

    // decode() judges the padding only when another byte follows it, so padding at the very end of
    // the file is judged here.
    void finish() const override
    {
        pieces_.finish();
        if (padding_ % 4 != 0)
            Pieces::trailing(pieces_.taken() - padding_);
    }

private:
    void start()
    {
        // The fields not set below stay zero, among them the timeout, which has lzma_code wait
        // without a time limit.
        lzma_mt options{};
        // Threads decode the blocks of a file made by a threaded encoder; a
        // file of one block takes one.
        options.threads = static_cast<std::uint32_t>(std::max(1, usable_processors()));
        options.flags = LZMA_TELL_UNSUPPORTED_CHECK;
        // As the xz tool does: threads only while they fit in a quarter of
        // the memory, and never a limit that stops decoding.
        options.memlimit_threading = std::max<std::uint64_t>(lzma_physmem() / 4, 1);
        options.memlimit_stop = UINT64_MAX;
        padding_ = 0;
        const lzma_ret result = lzma_stream_decoder_mt(&stream_, &options);
        if (result == LZMA_MEM_ERROR)
            throw std::bad_alloc();
        if (result != LZMA_OK)
            throw DataError(DataError::Kind::unreadable,
                            "cannot start the xz decoder: error " + std::to_string(result));
        // Comes last, so that a failed initialisation neither counts nor opens a piece.
        pieces_.begin();
    }

    lzma_stream stream_ = LZMA_STREAM_INIT;
    Pieces pieces_{{"xz", "stream"}};
    std::int64_t padding_ = 0;
    bool needs_input_ = true;
};

// One ZSTD_DStream serves all frames: after a frame has ended, the next call begins another
// without a reset.
class ZstdDecoder final : public Decoder {
public:
    ZstdDecoder() : stream_(ZSTD_createDStream())
    {
        if (!stream_)
            throw std::bad_alloc();
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }

    void decode(const std::uint8_t*& in, const std::uint8_t* in_end, char*& out, char* out_end,
                bool) override
    {
        needs_input_ = false;
        while (out < out_end) {
            if (!pieces_.open()) {
                if (in == in_end) {
                    needs_input_ = true;
                    return;
                }
                pieces_.begin();
            }
            // Both positions start at 0 in each round, so afterwards they are the bytes that this
            // one call took and gave.
            ZSTD_inBuffer input{in, static_cast<std::size_t>(in_end - in), 0};
            ZSTD_outBuffer output{out, static_cast<std::size_t>(out_end - out), 0};
            // Checks the content checksum of every frame that carries one,
            // and skips skippable frames.
            const std::size_t result = ZSTD_decompressStream(stream_, &output, &input);
            pieces_.take(input.pos);
            in += input.pos;
            out += output.pos;
            if (ZSTD_isError(result))
                fail(result);
            // 0 means that the frame is decoded and given out whole. Any other value that is not
            // an error is only a hint of how much input to offer next.
            if (result == 0) {
                pieces_.end();
                continue;
            }
            if (input.pos == input.size && output.pos < output.size) {
                needs_input_ = true;
                return;
            }
        }
    }

    bool needs_input() const override { return needs_input_; }
    void finish() const override { pieces_.finish(); }

private:
    [[noreturn]] void fail(std::size_t result) const
    {
        switch (ZSTD_getErrorCode(result)) {
        // An unknown signature behind a complete frame is other data; in the first frame it is
        // told below as damage, in zstd's words.
        case ZSTD_error_prefix_unknown:
            if (pieces_.number() > 1)
                pieces_.not_a_piece();
            break;
        case ZSTD_error_checksum_wrong:
            pieces_.damaged("checksum mismatch", DataError::Kind::check_failed);
        case ZSTD_error_memory_allocation:
            throw std::bad_alloc();
        default:
            break;
        }
        pieces_.damaged(ZSTD_getErrorName(result));
    }

    // Owned by this object: made in the constructor, freed in the destructor.
    ZSTD_DStream* stream_;
    Pieces pieces_{{"zstd", "frame"}};
    bool needs_input_ = true;
};

} // namespace

std::unique_ptr<Decoder> Decoder::make(Compression compression)
{
    switch (compression) {
    case Compression::gzip:
        return std::make_unique<GzipDecoder>();
    case Compression::bzip2:
        return std::make_unique<Bzip2Decoder>();
    case Compression::xz:
        return std::make_unique<XzDecoder>();
    case Compression::zstd:
        return std::make_unique<ZstdDecoder>();
    case Compression::none:
        break;
    }
    // Reached for Compression::none and any value without a case above, so the caller has to test
    // for null before decoding.
    return nullptr;
}

} // namespace sifterly
