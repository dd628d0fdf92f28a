// Compressed mailboxes as they come in real life: several members, streams or
// frames one after another, and damage of every kind. A compressed mailbox
// either gives exactly the files of its plain mailbox, or ends in an error
// that says what failed, keeping only the messages that were complete before.

#include "core_test_support.h"
#include "decode/bzip2_blocks.h"
#include "decode/stream_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/resource.h>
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

// A tar archive that holds `bytes` as Takeout/Mail/All mail.mbox, as
// Python's tarfile writes it.
std::string tar_of(const std::string& bytes)
{
    return filtered("python3 -c 'import io, sys, tarfile\n"
                    "data = sys.stdin.buffer.read()\n"
                    "out = io.BytesIO()\n"
                    "with tarfile.open(fileobj=out, mode=\"w\") as tar:\n"
                    "    info = tarfile.TarInfo(\"Takeout/Mail/All mail.mbox\")\n"
                    "    info.size = len(data)\n"
                    "    tar.addfile(info, io.BytesIO(data))\n"
                    "sys.stdout.buffer.write(out.getvalue())'",
                    bytes);
}

// A zip archive that holds `bytes` as Takeout/Mail/All mail.mbox, deflated,
// as Python's zipfile writes it.
std::string zip_of(const std::string& bytes)
{
    return filtered("python3 -c 'import io, sys, zipfile\n"
                    "out = io.BytesIO()\n"
                    "with zipfile.ZipFile(out, \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                    "    z.writestr(\"Takeout/Mail/All mail.mbox\", sys.stdin.buffer.read())\n"
                    "sys.stdout.buffer.write(out.getvalue())'",
                    bytes);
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
    // A later member that begins as one and then fails its header is
    // damaged, as the first would be; only bytes that do not begin as a
    // member are something else after the last one.
    {"later_member_header_crc_wrong",
     [](const auto& m) {
         std::string member = gzip(joined(m, 3, 6));
         member[3] = static_cast<char>(member[3] | 0x02);
         return gzip(joined(m, 0, 3)) + member.substr(0, 10) + "\x12\x34" + member.substr(10);
     },
     "gzip data damaged: header crc mismatch in member 2", "gzip -dc"},
    {"later_member_with_a_reserved_flag",
     [](const auto& m) {
         std::string member = gzip(joined(m, 3, 6));
         member[3] = static_cast<char>(member[3] | 0x20);
         return gzip(joined(m, 0, 3)) + member;
     },
     "gzip data damaged: unknown header flags set in member 2", "gzip -dc"},
    // A file shorter than its signature, cut inside its header: compressed
    // data cut short, as from the signature's end on, never a plain mailbox.
    {"gzip_cut_to_two_bytes", [](const auto& m) { return gzip(all_six(m)).substr(0, 2); },
     "compressed data ends inside member 1", "true"},
    {"bzip2_cut_to_five_bytes",
     [](const auto& m) { return filtered("bzip2 -c", all_six(m)).substr(0, 5); },
     "compressed data ends inside stream 1", "true"},
    {"xz_cut_to_five_bytes",
     [](const auto& m) { return filtered("xz -c", all_six(m)).substr(0, 5); },
     "compressed data ends inside stream 1", "true"},
    {"zstd_cut_to_three_bytes",
     [](const auto& m) { return filtered("zstd -q -c", all_six(m)).substr(0, 3); },
     "compressed data ends inside frame 1", "true"},
    // What a bzip2 stream or a gzip member needs is refused as a dictionary
    // or window is.
    {"bzip2_over_the_memory_limit",
     [](const auto& m) { return filtered("bzip2 -9 -c", all_six(m)); },
     "it needs 4 MiB to decode, more than the limit of 100 KiB",
     "true",
     {},
     {std::nullopt, 100 << 10}},
    {"gzip_over_the_memory_limit",
     [](const auto& m) { return gzip(all_six(m)); },
     "to decode, more than the limit of 16 KiB",
     "true",
     {},
     {std::nullopt, 16 << 10}},
    // Archives, as mail exports come, are read as archives, never split as
    // raw bytes: a tar header would take the first message for bytes before
    // it, and its padding would end the last.
    {"tar_archive_in_gzip", [](const auto& m) { return gzip(tar_of(all_six(m))); }},
    {"tar_archive_in_xz", [](const auto& m) { return filtered("xz -c", tar_of(all_six(m))); }},
    {"zip_archive", [](const auto& m) { return zip_of(all_six(m)); }},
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
        const OffsetTable& starts = job.offsets();
        std::vector<std::string> files;
        for (std::int64_t k = 1; k <= n; ++k)
            files.push_back(
                content.substr(static_cast<std::size_t>(starts[static_cast<std::size_t>(k)]),
                               static_cast<std::size_t>(starts[static_cast<std::size_t>(k) + 1]
                                                        - starts[static_cast<std::size_t>(k)])));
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
    // A zip file's deflated members are inflated by the same inflaters.
    if (std::get<Inflater>(GetParam()) != inflaters().front() && !bytes.starts_with("\x1f\x8b")
        && !(bytes.starts_with("PK\x03\x04") && std::get<Carrier>(GetParam()) == Carrier::file))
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

// What the reader gives of a file, read to its end or its error.
struct ReadWhole {
    std::string bytes;
    std::string error;
};

ReadWhole read_whole(const fs::path& file, const Decoding& decoding)
{
    ReadWhole read;
    try {
        Mailbox mailbox(file.string());
        mailbox.decode_as(decoding);
        StreamReader reader(mailbox);
        char buffer[1000];
        while (const std::size_t n = reader.read(buffer, sizeof buffer))
            read.bytes.append(buffer, n);
    } catch (const FileError& error) {
        read.error = error.reason();
    }
    return read;
}

// zlib and ISA-L, given the same damaged gzip data, give the same bytes up
// to where the shorter stops and say the same of it: every bit position of a
// file of two members (a bit flipped there), every length it is cut to, a
// wrong CRC-32 in a trailer cut short, and a few bytes after the end.
TEST(Inflaters, SayTheSameOfTheSameDamage)
{
    if (inflaters().size() < 2)
        GTEST_SKIP() << "this build inflates with zlib alone";
    const auto messages = six_messages();
    const std::string good = gzip(all_six(messages)) + filtered("gzip -1 -c", messages[0]);
    const TempDir dir;
    const auto read_with = [&](Inflater inflater) {
        return read_whole(dir / "box", {Compression::gzip, default_memory_limit(), inflater});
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
    // A wrong CRC-32 in a trailer cut before its length.
    for (std::size_t cut = 1; cut < 4; ++cut) {
        std::string bytes = good.substr(0, good.size() - cut);
        bytes[good.size() - 8] ^= 1;
        variants.push_back(bytes);
    }
    // A few bytes after the last member: a byte that cannot begin a member
    // is data after the stream, the beginning of one a member cut short.
    for (const std::string tail : {".", "\x1f", "\x1f\x8b", "\x1f.", "\x1f\x8b\x07"})
        variants.push_back(good + tail);
    int failed = 0;
    for (const std::string& bytes : variants) {
        write_file(dir / "box", bytes);
        const ReadWhole zlib = read_with(Inflater::zlib);
        const ReadWhole isal = read_with(Inflater::isal);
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

constexpr std::uint64_t bzip2_block_magic = 0x314159265359;
constexpr std::uint64_t bzip2_end_magic = 0x177245385090;

// Where a 48-bit magic begins in `bytes`, at any bit offset.
std::vector<std::int64_t> magic_at(const std::string& bytes, std::uint64_t magic)
{
    std::vector<std::int64_t> found;
    std::uint64_t window = 0;
    for (std::int64_t bit = 0; bit < 8 * static_cast<std::int64_t>(bytes.size()); ++bit) {
        const unsigned byte = static_cast<unsigned char>(bytes[static_cast<std::size_t>(bit / 8)]);
        window = ((window << 1) | ((byte >> (7 - bit % 8)) & 1)) & ((std::uint64_t{1} << 48) - 1);
        if (bit >= 47 && window == magic)
            found.push_back(bit - 47);
    }
    return found;
}

// Words drawn at random: text that bzip2 packs about as tightly as mail.
std::string varied_text(std::size_t size)
{
    constexpr const char* words[]
        = {"mail", "From", "the",       "Subject:", "of", "message", "line",
           "and",  "\n",   "Received:", "2024",     "a",  "to",      "Re:"};
    std::uint32_t seed = 1;
    std::string text;
    while (text.size() < size) {
        seed = seed * 1664525 + 1013904223;
        text += words[(seed >> 16) % std::size(words)];
        text += ' ';
    }
    text.resize(size);
    return text;
}

// Bytes drawn from `alphabet`, each of them present and none twice in a row,
// so that bzip2 adds no run lengths: the table of the bytes a block uses then
// spells, in its bits, what the alphabet was chosen to spell.
std::string spelled_by(const std::string& alphabet, std::size_t size)
{
    std::string bytes = alphabet;
    std::uint32_t seed = 7;
    while (bytes.size() < size) {
        seed = seed * 1664525 + 1013904223;
        const char next = alphabet[(seed >> 16) % alphabet.size()];
        if (next != bytes.back())
            bytes += next;
    }
    return bytes;
}

// bzip2 decoded block by block on two threads gives what one libbz2 stream
// decoder gives: the same bytes and the same words, whole or damaged.
class Bzip2Blocks : public ::testing::Test {
protected:
    ReadWhole read(const std::string& bytes, int threads)
    {
        write_file(dir_ / "box", bytes);
        // A limit that leaves room for blocks in flight on any machine.
        return read_whole(dir_ / "box", {Compression::bzip2, std::uint64_t{1} << 30, {}, threads});
    }

    // Whether `bzip2 -dc` reads `bytes` without an error.
    bool bzip2_reads(const std::string& bytes)
    {
        write_file(dir_ / "tool", bytes);
        const std::string line = "bzip2 -dc <" + (dir_ / "tool").string() + " >/dev/null 2>&1";
        return std::system(line.c_str()) == 0;
    }

    // Both ways read `bytes` alike: the same error, and the same bytes, but
    // for damaged data only up to where the first stops (how much of a block
    // whose runs are damaged libbz2 gives depends on the room it has for
    // output). Returns the parallel reading.
    ReadWhole expect_alike(const std::string& bytes, const std::string& what)
    {
        const ReadWhole parallel = read(bytes, 2);
        const ReadWhole one = read(bytes, 1);
        EXPECT_EQ(parallel.error, one.error) << what;
        const std::size_t common = std::min(parallel.bytes.size(), one.bytes.size());
        const bool damaged = parallel.error.find("data damaged") != std::string::npos;
        EXPECT_TRUE(damaged ? parallel.bytes.compare(0, common, one.bytes, 0, common) == 0
                            : parallel.bytes == one.bytes)
            << what << ": " << parallel.bytes.size() << " bytes against " << one.bytes.size();
        return parallel;
    }

    const TempDir dir_;
};

TEST_F(Bzip2Blocks, ManyBlocksWholeCutAndFlipped)
{
    const std::string text = varied_text(450000);
    const std::string second = six_messages()[0];
    const std::string good = filtered("bzip2 -1 -c", text) + filtered("bzip2 -1 -c", second);
    const std::vector<std::int64_t> blocks = magic_at(good, bzip2_block_magic);
    const std::vector<std::int64_t> ends = magic_at(good, bzip2_end_magic);
    ASSERT_GE(blocks.size(), 6u); // five or more, and the second stream's
    ASSERT_EQ(ends.size(), 2u);

    const ReadWhole whole = expect_alike(good, "the whole file");
    EXPECT_EQ(whole.error, "");
    EXPECT_TRUE(whole.bytes == text + second);

    // The first stream ends with its combined CRC; damage before that is
    // damage to bzip2 -dc too (after it, bzip2 -dc ignores what does not
    // decode, where the reader holds to its rule that it is an error).
    const std::int64_t first_stream_bits = ends[0] + 80;
    struct Variant {
        std::string what;
        std::string bytes;
        std::int64_t damage_at; // bit
    };
    std::vector<Variant> variants;
    std::vector<std::int64_t> magics = blocks;
    magics.insert(magics.end(), ends.begin(), ends.end());
    for (const std::int64_t magic : magics) {
        const auto byte = static_cast<std::size_t>(magic / 8);
        for (std::size_t length = byte >= 2 ? byte - 2 : 0; length <= byte + 12; ++length)
            variants.push_back({"cut to " + std::to_string(length) + " bytes",
                                good.substr(0, length), 8 * static_cast<std::int64_t>(length)});
        for (const std::int64_t delta : {-1, 0, 20, 47, 48, 79, 80, 2000}) {
            const std::int64_t bit = magic + delta;
            if (bit < 32 || bit >= 8 * static_cast<std::int64_t>(good.size()))
                continue;
            std::string bytes = good;
            bytes[static_cast<std::size_t>(bit / 8)] ^= static_cast<char>(0x80 >> (bit % 8));
            variants.push_back({"bit " + std::to_string(bit) + " flipped", bytes, bit});
        }
    }
    for (std::size_t length = 0; length < good.size(); length += 4099)
        variants.push_back({"cut to " + std::to_string(length) + " bytes", good.substr(0, length),
                            8 * static_cast<std::int64_t>(length)});

    for (const Variant& variant : variants) {
        const ReadWhole parallel = expect_alike(variant.bytes, variant.what);
        if (variant.damage_at < first_stream_bits) {
            EXPECT_EQ(parallel.error.empty(), bzip2_reads(variant.bytes))
                << variant.what << ": " << parallel.error;
        }
    }
}

// Streams of one block each, as pbzip2 and lbzip2 -c of pieces write them,
// are decoded side by side across their seams: the same bytes and failures
// as one stream decoder, with the levels changing from stream to stream, a
// stream of no block among them, and damage at every seam.
TEST_F(Bzip2Blocks, StreamsOfOneBlockSideBySide)
{
    std::string good;
    std::string text;
    for (int k = 0; k < 12; ++k) {
        // One block of a level-9 stream holds more than a level-1 one may.
        const std::string piece = varied_text(k == 7 ? 300000 : 20000 + 3000 * k);
        good += filtered(k % 3 == 0 ? "bzip2 -1 -c" : "bzip2 -9 -c", piece);
        text += piece;
        if (k == 5)
            good += filtered("bzip2 -9 -c", ""); // a stream with no block
    }
    const std::vector<std::int64_t> ends = magic_at(good, bzip2_end_magic);
    ASSERT_EQ(ends.size(), 13u);
    const ReadWhole whole = expect_alike(good, "the whole file");
    EXPECT_EQ(whole.error, "");
    EXPECT_TRUE(whole.bytes == text);

    struct Variant {
        std::string what;
        std::string bytes;
    };
    std::vector<Variant> variants;
    for (const std::int64_t end : ends) {
        // The end magic, the stream's CRC, the next stream's header and the
        // magic of its first block.
        const auto seam = static_cast<std::size_t>(end / 8);
        for (std::size_t length = seam; length <= seam + 20 && length <= good.size(); ++length)
            variants.push_back(
                {"cut to " + std::to_string(length) + " bytes", good.substr(0, length)});
        for (const std::int64_t delta : {0, 47, 48, 79, 80, 90, 96, 120, 150}) {
            const std::int64_t bit = end + delta;
            if (bit >= 8 * static_cast<std::int64_t>(good.size()))
                continue;
            std::string bytes = good;
            bytes[static_cast<std::size_t>(bit / 8)] ^= static_cast<char>(0x80 >> (bit % 8));
            variants.push_back({"bit " + std::to_string(bit) + " flipped", bytes});
        }
    }
    variants.push_back({"trailing bytes", good + "not bzip2"});
    for (const Variant& variant : variants)
        expect_alike(variant.bytes, variant.what);
}

// Runs of one byte are written as their length in a block, which may then
// decode to many times a block's size.
TEST_F(Bzip2Blocks, BlocksOfLongRuns)
{
    std::string data;
    for (int run = 0; run < 40; ++run)
        data += std::string(std::size_t{100000} * (run % 7 + 1), static_cast<char>('a' + run % 26))
            + varied_text(3000);
    const std::string bytes = filtered("bzip2 -1 -c", data);
    const ReadWhole read = expect_alike(bytes, "long runs");
    EXPECT_EQ(read.error, "");
    EXPECT_TRUE(read.bytes == data);
    // Cut inside the magic after a block: the block is whole, and all of it is given.
    std::vector<std::int64_t> magics = magic_at(bytes, bzip2_block_magic);
    ASSERT_EQ(magic_at(bytes, bzip2_end_magic).size(), 1u);
    magics.push_back(magic_at(bytes, bzip2_end_magic)[0]);
    for (const std::int64_t magic : magics)
        for (const std::size_t more : {1, 3})
            expect_alike(bytes.substr(0, static_cast<std::size_t>(magic / 8) + more),
                         "long runs, cut in the magic at bit " + std::to_string(magic));
}

// A block's table of the bytes it uses is written as bits: 16 for the ranges
// of 16 byte values in use, then 16 for each range. Bytes chosen so that the
// table spells a magic put one inside the block's data, which the decoder
// must find out as no block's beginning (or a stream's end).
TEST_F(Bzip2Blocks, AMagicInsideABlockIsNoBoundary)
{
    struct Spelling {
        const char* name;
        std::uint64_t magic;
        std::string alphabet;
    };
    const std::vector<Spelling> spellings = {
        // 0x3141 (ranges 2, 3, 7, 9, 15 in use), 0x5926 (range 2), 0x5359 (range 3)
        {"block magic", bzip2_block_magic,
         "\x21\x23\x24\x27\x2a\x2d\x2e\x31\x33\x36\x37\x39\x3b\x3c\x3f\x70\x90\xf0"},
        // 0x1772 (ranges 3, 5, 6, 7, 9, 10, 11, 14 in use), 0x4538 (range 3), 0x5090 (range 5)
        {"end magic", bzip2_end_magic,
         "\x31\x35\x37\x3a\x3b\x3c\x51\x53\x58\x5b\x60\x70\x90\xa0\xb0\xe0"},
    };
    for (const Spelling& spelling : spellings) {
        const std::string data = spelled_by(spelling.alphabet, 250000);
        for (const char* command : {"bzip2 -9 -c", "bzip2 -1 -c"}) {
            const std::string what = std::string(spelling.name) + " spelled, " + command;
            const std::string bytes = filtered(command, data);
            const std::vector<std::int64_t> found = magic_at(bytes, spelling.magic);
            // One magic of each kind is real in a stream of one block.
            if (std::string_view(command) == "bzip2 -9 -c") {
                ASSERT_EQ(found.size(), 2u) << what;
            }
            const ReadWhole read = expect_alike(bytes, what);
            EXPECT_EQ(read.error, "") << what;
            EXPECT_TRUE(read.bytes == data) << what;
            for (const std::int64_t magic : found) {
                std::string flipped = bytes;
                flipped[static_cast<std::size_t>(magic / 8) + 2] ^= 0x10;
                expect_alike(flipped, what + ", flipped in a magic");
                expect_alike(bytes.substr(0, static_cast<std::size_t>(magic / 8) + 3),
                             what + ", cut in a magic");
            }
        }
    }
}

TEST(Bzip2BlocksDecoder, SideBySideOnlyWithTwoThreadsAndRoomForTwoBlocks)
{
    EXPECT_NE(make_parallel_bzip2_decoder(2, std::uint64_t{1} << 30), nullptr);
    EXPECT_EQ(make_parallel_bzip2_decoder(1, std::uint64_t{1} << 30), nullptr);
    EXPECT_EQ(make_parallel_bzip2_decoder(2, std::uint64_t{64} << 20), nullptr);
}

// A block magic followed by data in which no other magic comes: the block is
// damaged once it runs past the most a block can take, and the decoder has
// taken, and holds, no more input than that and the blocks in flight.
TEST(Bzip2BlocksDecoder, ABlockThatNeverEndsTakesBoundedInput)
{
    const std::unique_ptr<Decoder> decoder = make_parallel_bzip2_decoder(2, std::uint64_t{1} << 30);
    ASSERT_NE(decoder, nullptr);
    std::string piece(64 * 1024, '\0');
    std::uint32_t seed = 1;
    const auto refill = [&] {
        for (char& c : piece) {
            seed = seed * 1664525 + 1013904223;
            c = static_cast<char>(seed >> 24);
        }
    };
    std::string out(64 * 1024, '\0');
    const std::string header = "BZh9\x31\x41\x59\x26\x53\x59";
    std::int64_t taken = 0;
    constexpr std::int64_t offered_at_most = std::int64_t{256} << 20;
    std::string error;
    try {
        for (bool first = true; taken < offered_at_most; first = false) {
            refill();
            const std::string input = first ? header + piece : piece;
            const auto* in = reinterpret_cast<const std::uint8_t*>(input.data());
            const auto* const in_end = in + input.size();
            char* at = out.data();
            decoder->decode(in, in_end, at, out.data() + out.size(), false);
            taken += in - reinterpret_cast<const std::uint8_t*>(input.data());
        }
    } catch (const DataError& damaged) {
        error = damaged.what();
    }
    EXPECT_NE(error.find("bzip2 data damaged"), std::string::npos) << error;
    // A level 9 block takes at most 2.4 MB; four in flight and the next.
    EXPECT_LT(taken, std::int64_t{16} << 20);
}

// The decoder reads several blocks ahead to decode them side by side; what
// it says the output stands for follows the output, block by block, not the
// input read ahead (a window's bar would run ahead of the messages written).
TEST(Bzip2BlocksDecoder, InputBehindTheOutputFollowsTheOutput)
{
    const std::unique_ptr<Decoder> decoder = make_parallel_bzip2_decoder(2, std::uint64_t{1} << 30);
    ASSERT_NE(decoder, nullptr);
    // Bytes that do not compress: the compressed bytes keep pace with them.
    std::string plain(std::size_t{4} << 20, '\0');
    std::uint32_t seed = 7;
    for (char& c : plain) {
        seed = seed * 1664525 + 1013904223;
        c = static_cast<char>(seed >> 24);
    }
    const std::string packed = filtered("bzip2 -1 -c", plain);
    ASSERT_GT(packed.size(), plain.size());
    // A level 1 block holds 100 kB, and takes a little more compressed.
    constexpr std::int64_t block = 110'000;
    const auto* in = reinterpret_cast<const std::uint8_t*>(packed.data());
    const auto* const in_end = in + packed.size();
    std::string out(64 * 1024, '\0');
    std::int64_t given = 0;
    while (given < static_cast<std::int64_t>(plain.size())) {
        char* at = out.data();
        decoder->decode(in, in_end, at, out.data() + out.size(), true);
        ASSERT_GT(at, out.data());
        given += at - out.data();
        const std::int64_t behind = decoder->input_behind_output();
        ASSERT_LE(behind, given + 2 * block) << "after " << given << " bytes given";
        ASSERT_GE(behind, given - 2 * block) << "after " << given << " bytes given";
    }
    EXPECT_EQ(given, static_cast<std::int64_t>(plain.size()));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Asks for a parallel decoder with room for one thread's stack and not for a
// second's: 0 where it falls back to one stream decoder.
int decoder_without_room_for_threads()
{
    rlimit stack{};
    ::getrlimit(RLIMIT_STACK, &stack);
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const std::uint64_t used = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t thread_stack
        = stack.rlim_cur == RLIM_INFINITY ? std::uint64_t{8} << 20 : stack.rlim_cur;
    const rlimit room{used + thread_stack + thread_stack / 2,
                      used + thread_stack + thread_stack / 2};
    ::setrlimit(RLIMIT_AS, &room);
    return make_parallel_bzip2_decoder(8, std::uint64_t{1} << 30) == nullptr ? 0 : 1;
}
#endif

// Where a thread cannot be started, the decoder falls back to one stream
// decoder rather than ending the process.
TEST(Bzip2BlocksDecoder, ThreadsThatCannotStartLeaveOneStreamDecoder)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit leaves";
#else
    EXPECT_EXIT(std::exit(decoder_without_room_for_threads()), ::testing::ExitedWithCode(0), "");
#endif
}

// A plain tar archive is split as the mailbox it holds, counted from a file
// or split from a pipe, with nothing of its headers or padding in a message.
TEST(CompressedFile, TarArchiveIsSplitAsItsMailbox)
{
    const TempDir dir;
    const auto messages = six_messages();
    const std::string tar = tar_of(all_six(messages));
    write_file(dir / "takeout.tar", tar);
    RecordingProgress progress;
    SplitJob file((dir / "takeout.tar").string());
    EXPECT_TRUE(file.one_pass());
    EXPECT_EQ(file.count(progress), 6);
    ASSERT_TRUE(file.facts().archive);
    EXPECT_EQ(file.facts().archive->mailboxes.at(0).path, "Takeout/Mail/All mail.mbox");
    EXPECT_EQ(file.facts().archive->mailboxes.at(0).messages, 6);
    std::jthread writer;
    SplitJob pipe(fed_through_a_pipe(tar, writer));
    EXPECT_EQ(pipe.split_in_one_pass((dir / "out").string() + "/", progress), 6);
    for (std::size_t k = 1; k <= 6; ++k)
        EXPECT_EQ(read_file(dir / "out" / message_file_name(static_cast<std::int64_t>(k))),
                  messages[k - 1])
            << k;
}

// Every record a count or a split gives.
struct Records final : MessageRecorder {
    std::vector<MessageRecord> all;
    void record(const MessageRecord& message) noexcept override { all.push_back(message); }
};

// A message of a mailbox inside an archive, read back from the archive's
// start as its record names it, is the file a split writes of it; past a
// large member that is no mail, and in the second mailbox too.
TEST(CompressedFile, AMessageOfAnArchiveIsReadBackAsItsRecordNamesIt)
{
    const TempDir dir;
    const auto messages = six_messages();
    std::filesystem::create_directories(dir / "src/Mail");
    write_file(dir / "src/Mail/Inbox.mbox", all_six(messages));
    write_file(dir / "src/Mail/Sent.mbox", messages[2] + messages[4]);
    write_file(dir / "src/photo.jpg", patterned(3 << 20));
    // GNU tar gives the members in the order named.
    ASSERT_EQ(std::system(("tar czf " + (dir / "mail.tgz").string() + " -C "
                           + (dir / "src").string() + " Mail/Inbox.mbox photo.jpg Mail/Sent.mbox")
                              .c_str()),
              0);
    Records records;
    SplitJob job((dir / "mail.tgz").string());
    job.set_plan({.recorder = &records});
    RecordingProgress progress;
    EXPECT_EQ(job.split_in_one_pass((dir / "out").string() + "/", progress), 8);
    ASSERT_EQ(records.all.size(), 8u);
    for (const MessageRecord& record : records.all) {
        SCOPED_TRACE(record.mailbox + " " + record.name);
        EXPECT_EQ(job.bytes_at(record.mailbox, record.offset, record.size, record.size),
                  read_file(dir / "out" / record.name));
    }
    EXPECT_EQ(records.all.back().mailbox, (dir / "mail.tgz").string() + ": Mail/Sent.mbox");
    EXPECT_THROW(job.bytes_at((dir / "mail.tgz").string() + ": photo.jpg", 0, 10, 10), FileError);
    EXPECT_THROW(
        job.bytes_at(records.all.back().mailbox, records.all.back().offset, 1 << 20, 1 << 20),
        FileError);
}

// A compressed mailbox's messages read on from one to the next, forwards,
// backwards (each earlier one from the start again) and after a stop, are
// the split's files.
TEST(CompressedFile, MessagesReadOneAfterAnother)
{
    const TempDir dir;
    const auto messages = six_messages();
    write_file(dir / "box.gz", gzip(all_six(messages)));
    Records records;
    SplitJob job((dir / "box.gz").string());
    job.set_plan({.recorder = &records});
    RecordingProgress progress;
    ASSERT_EQ(job.count_only(progress), 6);
    ASSERT_EQ(records.all.size(), 6u);
    SequentialBytes reading(job);
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ(reading.at(records.all[k].offset, records.all[k].size, 1 << 20), messages[k])
            << k;
    for (std::size_t k = 6; k-- > 0;)
        EXPECT_EQ(reading.at(records.all[k].offset, records.all[k].size, 1 << 20), messages[k])
            << k;
    // The first bytes only, then the rest of the mailbox on from there.
    EXPECT_EQ(reading.at(records.all[1].offset, records.all[1].size, 5), messages[1].substr(0, 5));
    EXPECT_EQ(reading.at(records.all[2].offset, records.all[2].size, 1 << 20), messages[2]);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(reading.at(records.all[5].offset, records.all[5].size, 1 << 20, stop.get_token()),
                 Stopped);
    EXPECT_EQ(reading.at(records.all[4].offset, records.all[4].size, 1 << 20), messages[4]);
    EXPECT_THROW(reading.at(records.all[5].offset, records.all[5].size + 1, 1 << 20), FileError);
}

// A stop while the next member of an archive is awaited from a pipe ends the
// split there: the first mailbox's files stay, and nothing of the second is
// begun. The stop is asked once the first mailbox's last file is written,
// while the pipe holds only half of the second member's header.
TEST(CompressedFile, StopBetweenTheMailboxesOfAnArchive)
{
    class StopAfter final : public SplitProgress {
    public:
        void written(std::int64_t message, std::int64_t) override { last = message; }
        bool stop_requested() override { return last >= 6; }
        std::int64_t last = 0;
    };
    const TempDir dir;
    const auto messages = six_messages();
    const std::string first = all_six(messages);
    const std::string tar
        = filtered("python3 -c 'import io, sys, tarfile\n"
                   "out = io.BytesIO()\n"
                   "with tarfile.open(fileobj=out, mode=\"w\") as tar:\n"
                   "    for name in (\"Inbox.mbox\", \"Sent.mbox\"):\n"
                   "        data = sys.stdin.buffer.read() if name == \"Inbox.mbox\" else b\"\"\n"
                   "        info = tarfile.TarInfo(name)\n"
                   "        info.size = len(data)\n"
                   "        tar.addfile(info, io.BytesIO(data))\n"
                   "sys.stdout.buffer.write(out.getvalue())'",
                   first);
    const std::size_t second_header = 512 + (first.size() + 511) / 512 * 512;
    int write_end = -1;
    SplitJob job(reading_a_pipe(write_end));
    const std::string sent = tar.substr(0, second_header + 256);
    ASSERT_EQ(::write(write_end, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    StopAfter progress;
    try {
        job.split_in_one_pass((dir / "out").string() + "/", progress);
        ADD_FAILURE() << "no stop";
    } catch (const Stopped& stopped) {
        EXPECT_EQ(stopped.written(), 6);
        EXPECT_EQ(stopped.total(), -1);
    }
    ::close(write_end);
    std::size_t present = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "out"))
        ++present;
    EXPECT_EQ(present, 6u);
    for (std::size_t k = 1; k <= 6; ++k)
        EXPECT_EQ(read_file(dir / "out" / message_file_name(static_cast<std::int64_t>(k))),
                  messages[k - 1])
            << k;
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
