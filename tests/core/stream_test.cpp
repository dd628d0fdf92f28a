// Mailboxes read once, front to back: pipes and compressed files go through
// the same split as plain files and give the same message files, byte for
// byte, also where a marker lies across two blocks of the reader.

#include "core_test_support.h"
#include "decode/stream_reader.h"
#include "one_pass/stream_split.h"
#include "two_pass/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sifterly::test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t MiB = std::int64_t{1} << 20;

// About 3 MiB of messages, with markers that end, begin and straddle the
// edges of the reader's 1 MiB blocks, and a preamble that belongs to no message.
std::vector<std::string> messages_across_block_edges()
{
    std::vector<std::int64_t> starts{40, 41, 700};
    for (const std::int64_t edge : {MiB, 2 * MiB})
        for (const std::int64_t before : {12, 11, 6, 1, 0})
            starts.push_back(edge - before);
    starts.push_back(2 * MiB + 30);
    const std::int64_t size = 3 * MiB + 17;
    std::vector<std::string> parts;
    const std::string bytes = patterned(size);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::int64_t end = k + 1 < starts.size() ? starts[k + 1] : size;
        parts.push_back(
            std::string(ItemMarker)
            + bytes.substr(static_cast<std::size_t>(starts[k]) + ItemMarker.size(),
                           static_cast<std::size_t>(end - starts[k]) - ItemMarker.size()));
    }
    parts.insert(parts.begin(), filler(40));
    return parts;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string all;
    for (const std::string& part : parts)
        all += part;
    return all;
}

struct SourceCase {
    const char* name;
    const char* compressor; // a command that compresses standard input, or nullptr
    bool pipe;
    std::int64_t cut = 0; // bytes taken off the end of the compressed data
};

void PrintTo(const SourceCase& source, std::ostream* out)
{
    *out << source.name;
}

class Sources : public ::testing::TestWithParam<SourceCase> {
protected:
    // The mailbox as the case stores it: compressed or not, in a file or
    // coming through a pipe that another thread writes.
    Mailbox open(const std::string& content)
    {
        const SourceCase& source = GetParam();
        const fs::path plain = dir_ / "box";
        write_file(plain, content);
        fs::path stored = plain;
        if (source.compressor) {
            stored = dir_ / "box.compressed";
            const std::string command
                = std::string(source.compressor) + " <" + plain.string() + " >" + stored.string();
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("cannot run " + command);
            if (source.cut > 0)
                fs::resize_file(stored, fs::file_size(stored) - source.cut);
        }
        if (!source.pipe)
            return Mailbox(stored.string(), Mailbox::Accepts::streams_too);
        return fed_through_a_pipe(read_file(stored), writer_);
    }

    void expect_files(const std::vector<std::string>& parts, std::size_t n)
    {
        for (std::size_t k = 1; k <= n; ++k)
            EXPECT_TRUE(read_file(out_ / message_file_name(static_cast<std::int64_t>(k)))
                        == parts[k])
                << "message " << k;
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(out_))
            names.push_back(entry.path());
        EXPECT_EQ(names.size(), n) << "a file beyond the messages, or a temporary one";
    }

    TempDir dir_;
    fs::path out_ = dir_ / "out";
    std::jthread writer_;
};

TEST_P(Sources, SplitWritesEveryMessageExactly)
{
    const auto parts = messages_across_block_edges();
    const std::string content = joined(parts);
    const auto total = static_cast<std::int64_t>(parts.size() - 1);
    SplitJob job(open(content));
    const SourceCase& source = GetParam();
    ASSERT_EQ(job.one_pass(), source.pipe || source.compressor);
    RecordingProgress progress;
    if (source.cut > 0) {
        EXPECT_THROW(job.split_in_one_pass(out_.string() + "/", progress), FileError);
        // The messages before the damage stay, and only they.
        const auto complete = static_cast<std::size_t>(std::count_if(
            progress.calls().begin(), progress.calls().end(),
            [](const ProgressCall& call) { return call.kind == ProgressCall::Kind::written; }));
        EXPECT_LT(complete, parts.size() - 1);
        expect_files(parts, complete);
    } else if (source.pipe) {
        EXPECT_EQ(job.split_in_one_pass(out_.string() + "/", progress), total);
        expect_files(parts, parts.size() - 1);
    } else {
        // The window's way: a count, then the extraction; offsets are those of
        // the decompressed bytes, whatever the file holds.
        ASSERT_EQ(job.count(progress), total);
        EXPECT_EQ(job.offsets()[1], static_cast<std::int64_t>(parts[0].size()));
        EXPECT_EQ(job.offsets().back(), static_cast<std::int64_t>(content.size()));
        fs::create_directory(out_);
        EXPECT_EQ(job.extract(out_.string() + "/", progress), total);
        expect_files(parts, parts.size() - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Sources,
    ::testing::Values(SourceCase{"file", nullptr, false}, SourceCase{"pipe", nullptr, true},
                      SourceCase{"gzip", "gzip -c", false},
                      SourceCase{"gzip_pipe", "gzip -c", true},
                      SourceCase{"bzip2", "bzip2 -1 -c", false},
                      SourceCase{"xz", "xz -0 -c", false}, SourceCase{"zstd", "zstd -q -c", false},
                      SourceCase{"zstd_pipe", "zstd -q -c", true},
                      SourceCase{"gzip_cut_short", "gzip -c", false, 20000},
                      SourceCase{"gzip_cut_short_pipe", "gzip -c", true, 20000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamTest, CompressionIsToldByContentNotName)
{
    EXPECT_EQ(compression_of("\x1f\x8b\x08\0\0\0\0\0\0\x03"), Compression::gzip);
    EXPECT_EQ(compression_of("BZh91AY&SY"), Compression::bzip2);
    EXPECT_EQ(compression_of(std::string_view("\xfd"
                                              "7zXZ\0\0\x04",
                                              8)),
              Compression::xz);
    EXPECT_EQ(compression_of("\x28\xb5\x2f\xfd\x24\x00"), Compression::zstd);
    // Mailboxes that merely begin like one.
    EXPECT_EQ(compression_of("BZh9 From Windows"), Compression::none);
    EXPECT_EQ(compression_of("From Windows"), Compression::none);
    EXPECT_EQ(compression_of(""), Compression::none);
}

TEST(StreamTest, StopEndsAWaitForAStreamThatSendsNothing)
{
    TempDir dir;
    int write_end = -1;
    SplitJob job(reading_a_pipe(write_end));
    RecordingProgress progress;
    progress.stop = true;
    try {
        job.split_in_one_pass((dir / "out").string() + "/", progress);
        ADD_FAILURE() << "no stop";
    } catch (const Stopped& stopped) {
        EXPECT_EQ(stopped.written(), 0);
        EXPECT_EQ(stopped.total(), -1);
    }
    ::close(write_end);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// A pipe is read in reads as large as it holds: the reader asks it to hold
// 1 MiB (as much as an unprivileged process may ask for by default), where
// a pipe holds 64 KiB unless asked.
TEST(StreamTest, APipeIsWidenedForFewerReads)
{
#if defined(F_GETPIPE_SZ)
    int write_end = -1;
    const Mailbox mailbox = reading_a_pipe(write_end);
    const std::string bytes = std::string(ItemMarker) + "\nx\n";
    ASSERT_EQ(::write(write_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(write_end);
    StreamReader reader(mailbox);
    std::string read;
    char buffer[64];
    while (const std::size_t n = reader.read(buffer, sizeof buffer))
        read.append(buffer, n);
    EXPECT_EQ(read, bytes);
    // An unprivileged process may ask for no more than pipe-max-size.
    const std::string most = read_file("/proc/sys/fs/pipe-max-size");
    if (::geteuid() != 0 && std::stol(most) < (1 << 20))
        GTEST_SKIP() << "pipes may hold " << most << " bytes here";
    EXPECT_EQ(::fcntl(mailbox.fd(), F_GETPIPE_SZ), 1 << 20);
#else
    GTEST_SKIP() << "this system does not tell a pipe's size";
#endif
}

TEST(StreamTest, MessagesOfASlowStreamAreWrittenAsTheyCome)
{
    TempDir dir;
    int write_end = -1;
    SplitJob job(reading_a_pipe(write_end));
    const std::string first = std::string(ItemMarker) + " 1\n\nbody\n";
    const std::string second = std::string(ItemMarker) + " 2\n\nbody\n";
    const fs::path first_file = dir / "out" / message_file_name(1);
    bool first_written_before_the_end = false;
    std::jthread writer([&, fd = write_end] {
        const std::string sent = first + second.substr(0, 14);
        if (::write(fd, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size()))
            return;
        // The stream stays open and silent until message 1 is on disk.
        for (int i = 0; i < 500 && !fs::exists(first_file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        first_written_before_the_end = fs::exists(first_file);
        const std::string rest = second.substr(14);
        [[maybe_unused]] const ssize_t n = ::write(fd, rest.data(), rest.size());
        ::close(fd);
    });
    RecordingProgress progress;
    EXPECT_EQ(job.split_in_one_pass((dir / "out").string() + "/", progress), 2);
    writer.join();
    EXPECT_TRUE(first_written_before_the_end);
    EXPECT_EQ(read_file(first_file), first);
    EXPECT_EQ(read_file(dir / "out" / message_file_name(2)), second);
}

// Where each message's bytes begin (ItemOffsets) and, in an mbox, where each
// ends, as a count records them.
struct Recorded {
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> ends;
    std::int64_t first = -1;

    bool operator==(const Recorded&) const = default;
};

void PrintTo(const Recorded& recorded, std::ostream* out)
{
    *out << "starts";
    for (const std::int64_t s : recorded.starts)
        *out << ' ' << s;
    *out << ", ends";
    for (const std::int64_t e : recorded.ends)
        *out << ' ' << e;
    *out << ", first " << recorded.first;
}

// The two-pass scan of a plain file.
Recorded scanned(const fs::path& path, Format format)
{
    const Mailbox mailbox(path.string());
    SplitProgress silent;
    OffsetTable ends;
    Recorded recorded;
    const BoundaryFinder finder(format);
    OffsetTable starts;
    scan(mailbox, mailbox.identity().size, finder, silent, &starts,
         finder.from_lines() ? &ends : nullptr, &recorded.first);
    recorded.starts = starts.to_vector();
    recorded.ends = ends.to_vector();
    return recorded;
}

// The one-pass count of a file or a stream.
Recorded streamed(const Mailbox& mailbox, Format format)
{
    SplitProgress silent;
    OffsetTable starts;
    OffsetTable ends;
    StreamReader reader(mailbox);
    const Counted counted
        = stream_count({mailbox, reader, mailbox.name()}, format, silent, &starts, &ends);
    return {starts.to_vector(), ends.to_vector(), counted.facts.first};
}

struct CountCase {
    const char* name;
    std::string bytes;
    Format format;
};

// A From_ line that goes on for `rest` bytes after its date.
std::string from_line(std::size_t rest)
{
    return "From s@example.org Mon Jan  1 00:00:00 2024 remote from " + std::string(rest, 'h');
}

std::vector<CountCase> count_cases()
{
    const std::string a = "From a@example.org Mon Jan  1 00:00:00 2024\n";
    const std::string b = "From b@example.org Tue Jan  2 00:00:00 2024\n";
    std::vector<CountCase> cases{
        {"two_mbox_messages", a + "Subject: one\n\nbody\n\n" + b + "Subject: two\n\nx\n",
         Format::mbox},
        {"marker_with_preamble",
         "preamble\n" + std::string(ItemMarker) + " 1\nx\n" + std::string(ItemMarker) + " 2\n",
         Format::marker},
        {"from_line_at_the_end", a + "x\n\n" + b.substr(0, b.size() - 1), Format::mboxrd},
        {"crlf_and_text_before_from_lines", a + "x\r\n\r\n" + b + "y\n" + a + "\n" + b + "\n",
         Format::mbox},
    };
    // From_ lines that begin across the stream's 1 MiB blocks, one whose
    // window the block does not hold whole, and one that the block decides
    // but that goes on past it, longer than its window.
    std::string edges = a;
    for (const auto& [before, rest] :
         {std::pair<std::size_t, std::size_t>{1, 0}, {3, 0}, {600, 1200}, {1100, 1500}}) {
        const std::size_t edge = (edges.size() / MiB + 1) * MiB;
        edges += std::string(edge - edges.size() - before - 2, 'x') + "\n\n";
        edges += from_line(rest) + "\nbody\n";
    }
    cases.push_back({"from_lines_across_block_edges", edges, Format::mbox});
    // From_ lines longer than the scan looks ahead, across the edges of its
    // blocks and of its reads (read on two threads): one that ends in the
    // next block, one longer than a block, one longer than a whole read, so
    // that the read after it holds no line end at all.
    std::string long_lines = a;
    for (const auto& [edge, rest] : {std::pair<std::int64_t, std::size_t>{2 * ScanBlockSize, 1500},
                                     {ChunkSize, 1500},
                                     {2 * ChunkSize + ScanBlockSize, 300'000},
                                     {4 * ChunkSize, 700'000},
                                     {6 * ChunkSize, 1500}}) {
        const auto at = static_cast<std::size_t>(edge) - 600;
        long_lines += std::string(at - long_lines.size() - 2, 'x') + "\n\n";
        long_lines += from_line(rest) + "\nbody\n";
    }
    long_lines += "\n" + from_line(800'000);
    cases.push_back({"long_from_lines_across_scan_reads", long_lines, Format::mbox});
    return cases;
}

TEST(StreamTest, CountRecordsTheSameOffsetsFromAFileAPipeAndACompressedFile)
{
    for (const CountCase& c : count_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "box", c.bytes);
        ASSERT_EQ(
            std::system(
                ("gzip -c <" + (dir / "box").string() + " >" + (dir / "box.gz").string()).c_str()),
            0);
        const Recorded file = scanned(dir / "box", c.format);
        ASSERT_GE(file.starts.size(), 3u);
        std::jthread writer;
        EXPECT_EQ(streamed(fed_through_a_pipe(c.bytes, writer, 4093), c.format), file) << "pipe";
        EXPECT_EQ(streamed(Mailbox((dir / "box.gz").string()), c.format), file) << "gzip";
        // The window's way for a compressed file: the split job's count.
        SplitJob job((dir / "box.gz").string(), c.format);
        SplitProgress silent;
        job.count(silent);
        EXPECT_EQ(job.offsets().to_vector(), file.starts) << "split job";
    }
}

TEST(StreamTest, TwoMessagesOfAnMboxBeginAfterTheirFromLines)
{
    const CountCase c = count_cases()[0];
    TempDir dir;
    write_file(dir / "box", c.bytes);
    // Where each message's bytes begin, where each ends (before the empty
    // line), and where the first From_ line begins.
    EXPECT_EQ(scanned(dir / "box", c.format), (Recorded{{0, 44, 108, 124}, {0, 63, 124}, 0}));
}

} // namespace
} // namespace sifterly::test
