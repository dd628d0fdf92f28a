// Compressed mailboxes as they come in real life: several members, streams or
// frames one after another, and damage of every kind. A compressed mailbox
// either gives exactly the files of its plain mailbox, or ends in an error
// that says what failed, keeping only the messages that were complete before.

#include "core_test_support.h"
#include "stream_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sifterly::test {
namespace {

namespace fs = std::filesystem;

// Six messages of a few KiB each, with text that compresses as mail does.
std::vector<std::string> six_messages()
{
    std::vector<std::string> messages;
    for (int k = 1; k <= 6; ++k) {
        std::string message = std::string(ItemMarker) + " " + std::to_string(k) + "\n\n";
        for (int line = 0; line < 60 * k; ++line)
            message += "line " + std::to_string(line) + " of message " + std::to_string(k) + "\n";
        messages.push_back(message);
    }
    return messages;
}

std::string joined(const std::vector<std::string>& messages, std::size_t from, std::size_t to)
{
    std::string all;
    for (std::size_t k = from; k < to; ++k)
        all += messages[k];
    return all;
}

// Runs `command` with `input` on its standard input and returns its output.
std::string filtered(const std::string& command, const std::string& input)
{
    const TempDir dir;
    write_file(dir / "in", input);
    const std::string line
        = command + " <" + (dir / "in").string() + " >" + (dir / "out").string() + " 2>/dev/null";
    // A decompressor that reports the damage exits non-zero; its output still counts.
    [[maybe_unused]] const int status = std::system(line.c_str());
    return read_file(dir / "out");
}

std::string flipped(std::string bytes, std::size_t from_end)
{
    bytes[bytes.size() - from_end] ^= 0x01;
    return bytes;
}

// A zstd frame that decoders skip: magic, length, payload.
std::string skippable_frame(const std::string& payload)
{
    std::string frame = "\x50\x2a\x4d\x18";
    for (int i = 0; i < 4; ++i)
        frame += static_cast<char>((payload.size() >> (8 * i)) & 0xff);
    return frame + payload;
}

// A gzip member whose header carries the extra field of BGZF ("BC").
std::string bgzf_member(const std::string& gzip_member)
{
    std::string member = gzip_member;
    member[3] = static_cast<char>(member[3] | 0x04);
    return member.substr(0, 10) + std::string("\x06\0BC\x02\0\0\0", 8) + member.substr(10);
}

// The empty member that every BGZF file ends with.
const std::string
    bgzf_end("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0\x1b\0\x03\0\0\0\0\0\0\0\0\0", 28);

// Options that the user gave.
struct Told {
    std::optional<Compression> compression;
    std::uint64_t memory_limit = default_memory_limit();
};

struct CompressedCase {
    const char* name;
    std::function<std::string(const std::vector<std::string>&)> make;
    // Empty: the files are those of the plain content `plain` gives.
    const char* error = "";
    // A command that decompresses the case the way the format's own tool does;
    // the messages complete in what it gives are the ones that must stay.
    const char* decompressor = nullptr;
    std::function<std::string(const std::vector<std::string>&)> plain = {};
    Told told = {};
};

void PrintTo(const CompressedCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string gzip(const std::string& bytes)
{
    return filtered("gzip -c", bytes);
}

std::string all_six(const std::vector<std::string>& m)
{
    return joined(m, 0, 6);
}

const CompressedCase compressed_cases[] = {
    {"gzip_members",
     [](const auto& m) {
         return gzip(joined(m, 0, 2)) + gzip(joined(m, 2, 3)) + gzip(joined(m, 3, 6));
     }},
    {"bzip2_streams",
     [](const auto& m) {
         return filtered("bzip2 -c", joined(m, 0, 4)) + filtered("bzip2 -c", joined(m, 4, 6));
     }},
    {"xz_streams_with_padding",
     [](const auto& m) {
         return filtered("xz -c", joined(m, 0, 1)) + std::string(8, '\0')
             + filtered("xz -c", joined(m, 1, 6));
     }},
    {"xz_blocks_on_threads",
     [](const auto& m) { return filtered("xz -T2 --block-size=2KiB -c", all_six(m)); }},
    {"zstd_frames_and_a_skippable_one",
     [](const auto& m) {
         return filtered("zstd -q --check -c", joined(m, 0, 3)) + skippable_frame("not mail")
             + filtered("zstd -q -c", joined(m, 3, 6));
     }},
    // pzstd and seekable zstd begin with a skippable frame.
    {"zstd_beginning_with_a_skippable_frame",
     [](const auto& m) {
         return skippable_frame("pzstd") + filtered("zstd -q -c", joined(m, 0, 2))
             + filtered("zstd -q -c", joined(m, 2, 6));
     }},
    {"bgzf_members_and_their_end",
     [](const auto& m) {
         return bgzf_member(gzip(joined(m, 0, 2))) + bgzf_member(gzip(joined(m, 2, 6))) + bgzf_end;
     }},
    // Cut between two members, a BGZF file still reads as gzip: its missing
    // end block tells.
    {"bgzf_cut_between_members",
     [](const auto& m) {
         return bgzf_member(gzip(joined(m, 0, 2))) + bgzf_member(gzip(joined(m, 2, 6)));
     },
     "compressed data ends after member 2 without the end-of-file block that BGZF files end "
     "with",
     "gzip -dc"},
    // The signature decides: what does not decode behind it is an error, not
    // a plain mailbox, unless the user says so.
    {"plain_with_a_bzip2_signature", [](const auto& m) { return "BZh91AY&SY" + all_six(m); },
     "it begins like a bzip2 file but does not decode as one (bzip2 data damaged: a checksum "
     "does not match or a block is corrupt in stream 1; the messages from that stream on may "
     "hold the damage); --compression=none splits it as it is",
     "true"},
    {"plain_with_a_zstd_signature_told_none",
     [](const auto& m) { return "\x28\xb5\x2f\xfd" + all_six(m); },
     "",
     nullptr,
     [](const auto& m) { return "\x28\xb5\x2f\xfd" + all_six(m); },
     {Compression::none}},
    // The marker in a gzip header's file name, the data damaged.
    {"gzip_named_like_a_marker_damaged",
     [](const auto& m) {
         std::string member = gzip(all_six(m));
         member[3] = static_cast<char>(member[3] | 0x08);
         member = member.substr(0, 10) + std::string("From Windows 2019.box\0", 22)
             + member.substr(10);
         member[32] = static_cast<char>(member[32] | 0x06); // a reserved block type
         return member;
     },
     "it begins like a gzip file but does not decode as one", "true"},
    {"gzip_stored_blocks_with_a_reserved_flag",
     [](const auto& m) {
         std::string member = filtered("pigz -0 -c", all_six(m));
         member[3] = static_cast<char>(member[3] | 0x20);
         return member;
     },
     "it begins like a gzip file but does not decode as one", "true"},
    // Told a format that the first bytes are not: said as such, not as damage.
    {"told_gzip_but_plain",
     all_six,
     "it is not gzip data: it does not begin as gzip data begins; --compression=auto reads it",
     "true",
     {},
     {Compression::gzip}},
    {"told_bzip2_but_gzip",
     [](const auto& m) { return gzip(all_six(m)); },
     "it is not bzip2 data: its first bytes are those of gzip",
     "true",
     {},
     {Compression::bzip2}},
    {"lz4_signature", [](const auto& m) { return std::string("\x04\x22\x4d\x18") + all_six(m); },
     "it is compressed with lz4, which is not decompressed here", "true"},
    {"lz4_signature_told_none",
     [](const auto& m) { return std::string("\x04\x22\x4d\x18") + all_six(m); },
     "",
     nullptr,
     [](const auto& m) { return std::string("\x04\x22\x4d\x18") + all_six(m); },
     {Compression::none}},
    // What the stream's dictionary needs, from its headers; the limit exactly
    // as given.
    {"xz_over_the_memory_limit",
     [](const auto& m) { return filtered("xz -c", all_six(m)); },
     "it needs 9 MiB to decode, more than the limit of 256 KiB; --memory=SIZE sets another limit",
     "true",
     {},
     {std::nullopt, 256 << 10}},
    {"xz_over_a_limit_in_bytes",
     [](const auto& m) { return filtered("xz -c", all_six(m)); },
     "it needs 9 MiB to decode, more than the limit of 512 bytes",
     "true",
     {},
     {std::nullopt, 512}},
    {"zstd_window_over_the_memory_limit",
     [](const auto& m) { return filtered("zstd -q --long=24 -c", all_six(m)); },
     "it needs a window of 16 MiB to decode, more than the limit of 8 MiB",
     "true",
     {},
     {std::nullopt, 8 << 20}},
    // The library checks a declared size only for a frame it gets whole.
    {"zstd_content_size_wrong",
     [](const auto& m) {
         std::string frame = filtered(
             "zstd -q -c --stream-size=" + std::to_string(all_six(m).size()), all_six(m));
         frame[6] = static_cast<char>(frame[6] + 1);
         return frame;
     },
     "zstd data damaged", "zstd -q -dc"},
    {"gzip_checksum_wrong", [](const auto& m) { return flipped(gzip(all_six(m)), 8); },
     "gzip data damaged: checksum mismatch in member 1; the messages from that member on may "
     "hold the damage",
     "gzip -dc"},
    {"gzip_length_wrong",
     [](const auto& m) { return gzip(joined(m, 0, 2)) + flipped(gzip(joined(m, 2, 6)), 2); },
     "gzip data damaged: length mismatch in member 2", "gzip -dc"},
    {"zstd_checksum_wrong",
     [](const auto& m) { return flipped(filtered("zstd -q --check -c", all_six(m)), 1); },
     "zstd data damaged: checksum mismatch in frame 1", "zstd -q -dc"},
    // Too small to give a byte before the damage: still damage, not a plain
    // mailbox, since no marker shows.
    {"small_zstd_damaged_in_its_first_block",
     [](const auto& m) {
         std::string bytes = filtered("zstd -q -c", all_six(m));
         bytes[bytes.size() / 2] ^= 0x10;
         return bytes;
     },
     "zstd data damaged", "zstd -q -dc"},
    {"cut_in_a_later_member_header",
     [](const auto& m) { return gzip(joined(m, 0, 3)) + gzip(joined(m, 3, 6)).substr(0, 5); },
     "compressed data ends inside member 2", "gzip -dc"},
    {"cut_in_a_member_data",
     [](const auto& m) {
         const std::string second = gzip(joined(m, 3, 6));
         return gzip(joined(m, 0, 3)) + second.substr(0, second.size() / 2);
     },
     "compressed data ends inside member 2", "gzip -dc"},
    {"cut_in_a_bzip2_stream",
     [](const auto& m) {
         const std::string all = filtered("bzip2 -c", all_six(m));
         return all.substr(0, all.size() - 20);
     },
     "compressed data ends inside stream 1", "bzip2 -dc"},
    {"bytes_after_the_last_member", [](const auto& m) { return gzip(all_six(m)) + "garbage\n"; },
     "unexpected data after the compressed stream at byte", "gzip -dc"},
    {"plain_mailbox_beginning_with_a_gzip_member",
     [](const auto& m) { return gzip(m[0]) + joined(m, 1, 6); },
     "unexpected data after the compressed stream at byte", "gzip -dc"},
};

// How the bytes arrive; what is kept after a failure must not depend on it.
enum class Carrier {
    file,
    pipe,
    slow_pipe, // in pieces of 1000 bytes with pauses between them
};

// Each case with every inflater of the build: both must give the same files
// and say the same of the same damage.
class Compressed : public ::testing::TestWithParam<std::tuple<CompressedCase, Carrier, Inflater>> {
protected:
    Mailbox open(const std::string& bytes)
    {
        write_file(dir_ / "box", bytes);
        const Told& told = std::get<CompressedCase>(GetParam()).told;
        const Carrier carrier = std::get<Carrier>(GetParam());
        Mailbox mailbox = carrier == Carrier::file
            ? Mailbox((dir_ / "box").string(), Mailbox::Accepts::streams_too)
            : carrier == Carrier::pipe
            ? fed_through_a_pipe(bytes, writer_)
            : fed_through_a_pipe(bytes, writer_, 1000, std::chrono::milliseconds(1));
        mailbox.decode_as({told.compression, told.memory_limit, std::get<Inflater>(GetParam())});
        return mailbox;
    }

    // The plain split of `content`: what every file must hold.
    std::vector<std::string> expected_files(const std::string& content)
    {
        const TempDir dir;
        write_file(dir / "plain", content);
        Mailbox plain((dir / "plain").string());
        plain.decode_as({Compression::none, default_memory_limit()});
        SplitJob job(std::move(plain));
        RecordingProgress progress;
        const std::int64_t n = job.count(progress);
        std::vector<std::string> files;
        for (std::int64_t k = 1; k <= n; ++k)
            files.push_back(content.substr(
                static_cast<std::size_t>(ItemOffsets[static_cast<std::size_t>(k)]),
                static_cast<std::size_t>(ItemOffsets[static_cast<std::size_t>(k) + 1]
                                         - ItemOffsets[static_cast<std::size_t>(k)])));
        return files;
    }

    void expect_files(const std::vector<std::string>& files)
    {
        for (std::size_t k = 1; k <= files.size(); ++k)
            EXPECT_TRUE(read_file(out_ / message_file_name(static_cast<std::int64_t>(k)))
                        == files[k - 1])
                << "message " << k;
        std::size_t present = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out_))
            ++present;
        EXPECT_EQ(present, files.size()) << "a file beyond the complete messages";
    }

    TempDir dir_;
    fs::path out_ = dir_ / "out";
    std::jthread writer_;
};

TEST_P(Compressed, GivesThePlainFilesOrSaysWhatFailed)
{
    const CompressedCase& c = std::get<CompressedCase>(GetParam());
    const auto messages = six_messages();
    const std::string bytes = c.make(messages);
    if (std::get<Inflater>(GetParam()) != inflaters().front() && !bytes.starts_with("\x1f\x8b"))
        GTEST_SKIP() << "not gzip data: the inflater is not used";
    SplitJob job(open(bytes));
    RecordingProgress progress;
    if (*c.error == '\0') {
        const std::vector<std::string> files
            = expected_files(c.plain ? c.plain(messages) : all_six(messages));
        if (job.one_pass()) {
            EXPECT_EQ(job.split_in_one_pass(out_.string() + "/", progress),
                      static_cast<std::int64_t>(files.size()));
        } else {
            EXPECT_EQ(job.count(progress), static_cast<std::int32_t>(files.size()));
            ensure_directory(out_.string());
            job.extract(out_.string() + "/", progress);
        }
        expect_files(files);
        return;
    }
    try {
        job.split_in_one_pass(out_.string() + "/", progress);
        ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
        EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
    }
    // What the format's own tool decodes before the damage, less the last
    // message, whose end never came.
    std::vector<std::string> files = expected_files(filtered(c.decompressor, bytes));
    if (!files.empty())
        files.pop_back();
    if (!files.empty() || fs::exists(out_))
        expect_files(files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Compressed,
    ::testing::Combine(::testing::ValuesIn(compressed_cases),
                       ::testing::Values(Carrier::file, Carrier::pipe, Carrier::slow_pipe),
                       ::testing::ValuesIn(inflaters().begin(), inflaters().end())),
    [](const auto& info) {
        const Carrier carrier = std::get<Carrier>(info.param);
        return std::string(std::get<CompressedCase>(info.param).name)
            + (carrier == Carrier::file       ? "_file"
                   : carrier == Carrier::pipe ? "_pipe"
                                              : "_slow_pipe")
            + (std::get<Inflater>(info.param) == Inflater::zlib ? "_zlib" : "_isal");
    });

// Formats that are not decompressed here are named before anything is
// written, with the command of their own tool that reads them.
TEST(CompressedFile, FormatsNotDecompressedHereAreNamed)
{
    const struct {
        std::string signature;
        Compression compression;
        const char* to_file;
        const char* to_pipe;
    } cases[] = {
        {"\x04\x22\x4d\x18", Compression::lz4, "lz4 -d", "lz4 -dc"},
        {"\x02\x21\x4c\x18", Compression::lz4, "lz4 -d", "lz4 -dc"},
        {"LZIP\x01", Compression::lzip, "lzip -d", "lzip -dc"},
        {std::string("\x89LZO\0\r\n\x1a\n", 9), Compression::lzop, "lzop -d", "lzop -dc"},
        {"\x1f\x9d\x90", Compression::compress, "uncompress", "uncompress -c"},
        {"PK\x03\x04", Compression::zip, "unzip", "unzip -p"},
        {"7z\xbc\xaf\x27\x1c", Compression::sevenzip, "7z x", "7z x -so"},
    };
    const TempDir dir;
    for (const auto& c : cases) {
        write_file(dir / "box", c.signature + all_six(six_messages()));
        SplitJob job((dir / "box").string());
        RecordingProgress progress;
        try {
            job.split_in_one_pass((dir / "out").string() + "/", progress);
            ADD_FAILURE() << "no error for " << c.to_file;
        } catch (const NotDecompressedHere& error) {
            EXPECT_EQ(error.compression(), c.compression);
            EXPECT_EQ(error.reason(),
                      "it is compressed with " + std::string(compression_name(c.compression))
                          + ", which is not decompressed here");
        }
        EXPECT_EQ(decompress_command(c.compression, false), c.to_file);
        EXPECT_EQ(decompress_command(c.compression, true), c.to_pipe);
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// zlib and ISA-L, given the same damaged gzip data, give the same bytes up
// to where the shorter stops and say the same of it: every bit position of a
// file of two members (a bit flipped there), and every length it is cut to.
TEST(Inflaters, SayTheSameOfTheSameDamage)
{
    if (inflaters().size() < 2)
        GTEST_SKIP() << "this build inflates with zlib alone";
    const auto messages = six_messages();
    const std::string good = gzip(all_six(messages)) + filtered("gzip -1 -c", messages[0]);
    const TempDir dir;
    struct Read {
        std::string bytes;
        std::string error;
    };
    const auto read_with = [&](Inflater inflater) {
        Read read;
        try {
            Mailbox mailbox((dir / "box").string());
            mailbox.decode_as({Compression::gzip, default_memory_limit(), inflater});
            StreamReader reader(mailbox);
            char buffer[1000];
            while (const std::size_t n = reader.read(buffer, sizeof buffer))
                read.bytes.append(buffer, n);
        } catch (const FileError& error) {
            read.error = error.reason();
        }
        return read;
    };
    // Damage inside the deflate data is found by each library at its own
    // point: zlib checks each Huffman code whole when it reads it, ISA-L when
    // a symbol meets the fault, and a few bytes one of them decodes may be
    // found out by the member's CRC-32 instead. Both must blame the same
    // member; the reader words a fault with nothing decoded before it as one
    // that may not be gzip at all.
    const auto same_deflate_fault = [](const std::string& a, const std::string& b) {
        const auto inner = [](const std::string& error) {
            const std::size_t open = error.find(" (");
            std::string reason = error.starts_with("it does not decode as gzip (")
                ? error.substr(open + 2, error.rfind(')') - open - 2)
                : error;
            const std::size_t check = reason.find("checksum mismatch");
            if (check != std::string::npos)
                reason.replace(check, std::string_view("checksum mismatch").size(),
                               "invalid deflate data");
            return reason;
        };
        return inner(a) == inner(b) && inner(a).find("invalid deflate data") != std::string::npos;
    };
    std::vector<std::string> variants;
    for (std::size_t at = 2; at < good.size(); ++at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (at % 8)));
        variants.push_back(bytes);
        variants.push_back(good.substr(0, at));
    }
    int failed = 0;
    for (const std::string& bytes : variants) {
        write_file(dir / "box", bytes);
        const Read zlib = read_with(Inflater::zlib);
        const Read isal = read_with(Inflater::isal);
        const std::size_t common = std::min(zlib.bytes.size(), isal.bytes.size());
        const bool same = (zlib.error == isal.error || same_deflate_fault(zlib.error, isal.error))
            && zlib.bytes.compare(0, common, isal.bytes, 0, common) == 0
            && (!zlib.error.empty() || zlib.bytes == isal.bytes);
        if (!same && ++failed <= 5)
            ADD_FAILURE() << "for " << bytes.size() << " bytes: zlib gave " << zlib.bytes.size()
                          << " bytes and \"" << zlib.error << "\"; ISA-L gave " << isal.bytes.size()
                          << " bytes and \"" << isal.error << "\"";
    }
    EXPECT_EQ(failed, 0) << "of " << variants.size() << " damaged files";
}

TEST(CompressedFile, ChangedWhileItIsReadIsAnError)
{
    const TempDir dir;
    const auto messages = six_messages();
    write_file(dir / "box.gz", gzip(all_six(messages)));
    SplitJob job((dir / "box.gz").string());
    // Another member appended after the file was opened.
    write_file(dir / "box.gz", gzip(all_six(messages)) + gzip(messages[0]));
    RecordingProgress progress;
    try {
        job.split_in_one_pass((dir / "out").string() + "/", progress);
        ADD_FAILURE() << "no error";
    } catch (const MailboxChanged& error) {
        EXPECT_STREQ(
            error.what(),
            ("cannot split \"" + (dir / "box.gz").string() + "\": it changed while it was read")
                .c_str());
    }
}

} // namespace
} // namespace sifterly::test
