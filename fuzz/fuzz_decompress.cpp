// For any bytes behind a signature, what the split's reader decodes is what
// the format's own library decodes in one call: where the library gives the
// whole input's content, the reader gives the same bytes; where the reader
// gives bytes without an error, the library gives the same. gzip is read
// with each inflater of the build, and both must agree; bzip2 block by block
// on two threads, and on one as one libbz2 stream, alike.

#include "decode/stream_reader.h"
#include "files/file_error.h"
#include "fuzz_support.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_decompressBound
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fs = std::filesystem;
using namespace sifterly;
using namespace sifterly::fuzz;

namespace {

// Enough for what the small inputs of a fuzzer decode to; more is skipped.
constexpr std::size_t most_output = std::size_t{1} << 20;
constexpr std::uint64_t memory_limit = std::uint64_t{64} << 20;

// The library's one call over the whole input: its output, or none when it
// fails or leaves input over (another member, which one call does not read).
std::optional<std::string> one_call(Compression compression, const std::string& in)
{
    static std::string out;
    out.resize(most_output);
    switch (compression) {
    case Compression::gzip: {
        z_stream stream{};
        if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
            return std::nullopt;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        stream.avail_in = static_cast<uInt>(in.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = inflate(&stream, Z_FINISH);
        const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
        out.resize(stream.total_out);
        inflateEnd(&stream);
        return whole ? std::optional(out) : std::nullopt;
    }
    case Compression::bzip2: {
        bz_stream stream{};
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
            return std::nullopt;
        stream.next_in = const_cast<char*>(in.data());
        stream.avail_in = static_cast<unsigned int>(in.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<unsigned int>(out.size());
        const int result = BZ2_bzDecompress(&stream);
        const bool whole = result == BZ_STREAM_END && stream.avail_in == 0;
        out.resize(static_cast<std::size_t>(stream.next_out - out.data()));
        BZ2_bzDecompressEnd(&stream);
        return whole ? std::optional(out) : std::nullopt;
    }
    case Compression::xz: {
        std::uint64_t limit = memory_limit;
        std::size_t in_pos = 0;
        std::size_t out_pos = 0;
        if (lzma_stream_buffer_decode(
                &limit, 0, nullptr, reinterpret_cast<const std::uint8_t*>(in.data()), &in_pos,
                in.size(), reinterpret_cast<std::uint8_t*>(out.data()), &out_pos, out.size())
                != LZMA_OK
            || in_pos != in.size())
            return std::nullopt;
        out.resize(out_pos);
        return out;
    }
    case Compression::zstd: {
        ZSTD_DCtx* context = ZSTD_createDCtx();
        int window_log = ZSTD_WINDOWLOG_MIN;
        while ((std::uint64_t{1} << (window_log + 1)) <= memory_limit)
            ++window_log;
        ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, window_log);
        // The streaming call, as zstd -d makes it: the one-shot call writes a
        // block larger than the frame's window straight into a large enough
        // output, though the format forbids such a block and zstd -d refuses
        // it ("Destination buffer is too small").
        ZSTD_inBuffer input{in.data(), in.size(), 0};
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        std::size_t left = 0;
        for (;;) {
            const std::size_t in_before = input.pos;
            const std::size_t out_before = output.pos;
            left = ZSTD_decompressStream(context, &output, &input);
            if (ZSTD_isError(left) || (input.pos == input.size && left == 0)
                || (input.pos == in_before && output.pos == out_before))
                break;
        }
        ZSTD_freeDCtx(context);
        if (ZSTD_isError(left) || left != 0 || input.pos != input.size)
            return std::nullopt;
        out.resize(output.pos);
        return out;
    }
    default:
        return std::nullopt;
    }
}

struct Read {
    std::string bytes;
    std::string error;
};

// What the split's reader gives of the file, read to its end or its error.
Read through_the_reader(const fs::path& box, Compression compression,
                        std::optional<Inflater> inflater = {}, int threads = 0,
                        std::uint64_t limit = memory_limit)
{
    Read read;
    try {
        Mailbox mailbox(box.string());
        mailbox.decode_as({compression, limit, inflater, threads});
        StreamReader reader(mailbox);
        char buffer[4096];
        while (const std::size_t n = reader.read(buffer, sizeof buffer)) {
            read.bytes.append(buffer, n);
            if (read.bytes.size() > most_output)
                return {};
        }
    } catch (const FileError& error) {
        read.error = error.reason();
    }
    return read;
}

// The reason of an error without the words that the reader adds where
// nothing decoded before it (data that may not be compressed at all).
std::string without_not_decoded(const std::string& error)
{
    const std::size_t open = error.find(" (");
    if (!error.starts_with("it does not decode as ") || open == std::string::npos)
        return error;
    return error.substr(open + 2, error.rfind(')') - open - 2);
}

// The reason of a gzip error with the fault inside the deflate data named
// alike: each inflater finds such damage at its own point (zlib checks a
// Huffman code whole, ISA-L when a symbol meets its fault, or the CRC-32
// finds a byte decoded from it), and one may decode a few bytes the other
// does not, which changes how the reader words a fault at the very start.
std::string deflate_fault_alike(const std::string& reason)
{
    std::string error = without_not_decoded(reason);
    constexpr std::string_view check = "checksum mismatch";
    if (const std::size_t at = error.find(check); at != std::string::npos)
        error.replace(at, check.size(), "invalid deflate data");
    return error;
}

// The member whose deflate data one inflater found damaged and the other
// found cut short: zlib leaves the fault of an empty Huffman code to the
// symbols it decodes with it, and may meet the end of the data first, where
// ISA-L refuses the code itself. Both fail on the same member; none where
// the two errors are not such a pair.
std::optional<std::string> damaged_or_cut_member(const std::string& a, const std::string& b)
{
    constexpr std::string_view cut = "compressed data ends inside ";
    constexpr std::string_view damaged = "invalid deflate data in ";
    const auto member_after = [](const std::string& error, std::string_view words) {
        const std::size_t at = error.find(words);
        if (at == std::string::npos)
            return std::string();
        const std::string rest = error.substr(at + words.size());
        return rest.substr(0, rest.find_first_of(";)"));
    };
    for (const auto& [one, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        const std::string member = member_after(without_not_decoded(*one), damaged);
        if (!member.empty() && without_not_decoded(*other).starts_with(cut)
            && member_after(*other, cut) == member)
            return member;
    }
    return std::nullopt;
}

// Every inflater of the build reads the same gzip bytes alike: the same bytes
// up to where the first stops, and the same error.
void inflaters_agree(const fs::path& box)
{
    const Read first = through_the_reader(box, Compression::gzip, inflaters().front());
    for (const Inflater inflater : inflaters().subspan(1)) {
        const Read other = through_the_reader(box, Compression::gzip, inflater);
        if (first.bytes.size() > most_output || other.bytes.size() > most_output)
            continue;
        const std::size_t common = std::min(first.bytes.size(), other.bytes.size());
        const bool alike = first.error == other.error
            || (deflate_fault_alike(first.error) == deflate_fault_alike(other.error)
                && deflate_fault_alike(first.error).find("invalid deflate data")
                    != std::string::npos)
            || damaged_or_cut_member(first.error, other.error).has_value();
        if (!alike || first.bytes.compare(0, common, other.bytes, 0, common) != 0
            || (first.error.empty() && first.bytes != other.bytes))
            disagree("gzip: the inflaters differ: \"" + first.error + "\" after "
                     + std::to_string(first.bytes.size()) + " bytes, \"" + other.error + "\" after "
                     + std::to_string(other.bytes.size()));
    }
}

// bzip2 read block by block on two threads and as one stream on one thread:
// the same error and the same bytes, but for damaged data only up to where
// the first stops: how much of a block whose runs are damaged libbz2 gives
// before it finds out depends on the room it is given for output, for one
// stream decoder too, and with it whether the reader says that nothing
// decoded. The limit leaves room for blocks in flight.
void block_decoders_agree(const fs::path& box)
{
    constexpr std::uint64_t room = std::uint64_t{1} << 30;
    const Read parallel = through_the_reader(box, Compression::bzip2, {}, 2, room);
    const Read one = through_the_reader(box, Compression::bzip2, {}, 1, room);
    const std::size_t common = std::min(parallel.bytes.size(), one.bytes.size());
    const bool damaged = parallel.error.find("data damaged") != std::string::npos;
    if (without_not_decoded(parallel.error) != without_not_decoded(one.error)
        || (damaged ? parallel.bytes.compare(0, common, one.bytes, 0, common) != 0
                    : parallel.bytes != one.bytes))
        disagree("bzip2: blocks side by side give \"" + parallel.error + "\" after "
                 + std::to_string(parallel.bytes.size()) + " bytes, one stream \"" + one.error
                 + "\" after " + std::to_string(one.bytes.size()));
}

} // namespace

// The first byte chooses the format, the rest is the compressed data.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    constexpr Compression formats[]
        = {Compression::gzip, Compression::bzip2, Compression::xz, Compression::zstd};
    const Compression compression = formats[data[0] % 4];
    const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
    const fs::path box = scratch() / "box";
    write_file(box, in);

    const Read ours = through_the_reader(box, compression);
    if (ours.bytes.size() > most_output)
        return 0;
    const std::optional<std::string> theirs = one_call(compression, in);
    const std::string name(compression_name(compression));
    if (theirs && ours.error.empty() && *theirs != ours.bytes)
        disagree(name + ": the reader and the library decode different bytes");
    // The reader asks for more than one call can: a BGZF file's end block,
    // and an xz check of a kind that it can verify.
    if (theirs && !ours.error.empty() && ours.error.find("BGZF") == std::string::npos
        && ours.error.find("cannot be verified") == std::string::npos)
        disagree(name + ": the library decodes it, the reader says \"" + ours.error + "\"");
    if (theirs && !ours.error.empty() && theirs->size() < ours.bytes.size())
        disagree(name + ": the reader gave more than there is");
    if (compression == Compression::gzip)
        inflaters_agree(box);
    if (compression == Compression::bzip2)
        block_decoders_agree(box);
    return 0;
}
