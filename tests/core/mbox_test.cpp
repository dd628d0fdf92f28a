// Ordinary mbox files: a message follows its From_ line, and its file holds
// neither that line nor the empty line before the next one. Every case is
// split from a file (counted, then extracted) and from a pipe (in one pass),
// which must give the same files; where the mbox is well formed, they are
// also what Python's mailbox module gives.

#include "core_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sifterly::test {
namespace {

namespace fs = std::filesystem;

struct MboxCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> files;
    std::optional<Format> told = std::nullopt;
    // Well formed: Python's mailbox.mbox splits it the same way.
    bool python = false;
};

void PrintTo(const MboxCase& c, std::ostream* out)
{
    *out << c.name;
}

const MboxCase mbox_cases[] = {
    {"two_messages",
     "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: one\n\nbody one\n\n"
     "From b@example.org Tue Jan  2 00:00:00 2024\nSubject: two\n\nbody two\n",
     {"Subject: one\n\nbody one\n", "Subject: two\n\nbody two\n"},
     std::nullopt,
     true},
    {"final_empty_line_dropped",
     "From a\nSubject: one\n\nx\n\n",
     {"Subject: one\n\nx\n"},
     std::nullopt,
     true},
    {"one_message_without_final_line_end",
     "From a\nSubject: only\n\nx",
     {"Subject: only\n\nx"},
     std::nullopt,
     true},
    {"empty_messages", "From a\n\nFrom b\n", {"", ""}, std::nullopt, true},
    {"from_inside_lines",
     "From a\nSubject: mail From me\n\nsent From home\n\nFrom b\n\ny\n",
     {"Subject: mail From me\n\nsent From home\n", "\ny\n"},
     std::nullopt,
     true},
    {"quoted_from_lines_kept",
     "From a\n>From start\n\n>From x\n>>From y\n>Fromage\n",
     {">From start\n\n>From x\n>>From y\n>Fromage\n"},
     std::nullopt,
     true},
    {"from_line_without_empty_line_before_stays_in_its_message",
     "From a\nSubject: one\n\nsee below\nFrom here on\n\nFrom b\n\ny\n",
     {"Subject: one\n\nsee below\nFrom here on\n", "\ny\n"}},
    {"marker_in_a_body_splits_nothing",
     "From a\nSubject: Moving From Windows to Linux\n\nwhy\nFrom Windows 95 on\n\nFrom b\n\ny\n",
     {"Subject: Moving From Windows to Linux\n\nwhy\nFrom Windows 95 on\n", "\ny\n"}},
    {"crlf_line_ends",
     "From a\r\nSubject: one\r\n\r\nbody\r\n\r\nFrom b\r\nSubject: two\r\n\r\nbody2\r\n\r\n",
     {"Subject: one\r\n\r\nbody\r\n", "Subject: two\r\n\r\nbody2\r\n"}},
    {"mboxrd_unquoted",
     "From a\n>From start\n\n>From x\n>>From y\n>Fromage\na >From\n>\n\nFrom b\n>>>From z",
     {"From start\n\nFrom x\n>From y\n>Fromage\na >From\n>\n", ">>From z"},
     Format::mboxrd},
    {"told_mbox_skips_what_comes_before_the_first_from_line",
     "preamble\nFrom not one\n\nFrom a\n\nx\n",
     {"\nx\n"},
     Format::mbox},
    {"told_marker_splits_an_mbox_at_the_marker",
     "From a\nSubject: Moving From Windows to Linux\n\nx\n",
     {"From Windows to Linux\n\nx\n"},
     Format::marker},
};

enum class Carrier {
    file,
    pipe
};

// Splits mailboxes as the carrier says.
class MboxSplit {
protected:
    virtual Carrier carrier() const = 0;

    // Splits `bytes` as the carrier says and returns the files written.
    std::vector<std::string> split(const std::string& bytes, std::optional<Format> told)
    {
        write_file(dir_ / "box", bytes);
        RecordingProgress progress;
        std::int64_t n = 0;
        if (carrier() == Carrier::file) {
            SplitJob job((dir_ / "box").string(), told);
            n = job.count(progress);
            ensure_directory(out_.string());
            job.extract(out_.string() + "/", progress);
        } else {
            std::jthread writer;
            SplitJob job(fed_through_a_pipe(bytes, writer), told);
            n = job.split_in_one_pass(out_.string() + "/", progress);
        }
        std::vector<std::string> files;
        for (std::int64_t k = 1; k <= n; ++k)
            files.push_back(read_file(out_ / message_file_name(k)));
        EXPECT_FALSE(fs::exists(out_ / message_file_name(n + 1)));
        return files;
    }

    TempDir dir_;
    fs::path out_ = dir_ / "out";
};

class Mbox : public MboxSplit, public ::testing::TestWithParam<std::tuple<MboxCase, Carrier>> {
protected:
    Carrier carrier() const override { return std::get<Carrier>(GetParam()); }
};

class MboxFrom : public MboxSplit, public ::testing::TestWithParam<Carrier> {
protected:
    Carrier carrier() const override { return GetParam(); }
};

std::string carrier_name(const ::testing::TestParamInfo<Carrier>& info)
{
    return info.param == Carrier::file ? "file" : "pipe";
}

TEST_P(Mbox, SplitsAtFromLines)
{
    const MboxCase& c = std::get<MboxCase>(GetParam());
    EXPECT_EQ(split(c.bytes, c.told), c.files);
}

INSTANTIATE_TEST_SUITE_P(Cases, Mbox,
                         ::testing::Combine(::testing::ValuesIn(mbox_cases),
                                            ::testing::Values(Carrier::file, Carrier::pipe)),
                         [](const auto& info) {
                             return std::string(std::get<MboxCase>(info.param).name)
                                 + (std::get<Carrier>(info.param) == Carrier::file ? "_file"
                                                                                   : "_pipe");
                         });

// The files Python's mailbox module makes of the mbox at `path`.
std::vector<std::string> python_split(const fs::path& path)
{
    const TempDir dir;
    const std::string script
        = "import mailbox, sys\n"
          "box = mailbox.mbox(sys.argv[1], create=False)\n"
          "for i, key in enumerate(box.keys()):\n"
          "    open('%s/%d' % (sys.argv[2], i + 1), 'wb').write(box.get_bytes(key))\n";
    write_file(dir / "split.py", script);
    const std::string command = "python3 " + (dir / "split.py").string() + " " + path.string() + " "
        + dir.path().string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> files;
    for (int k = 1; fs::exists(dir / std::to_string(k)); ++k)
        files.push_back(read_file(dir / std::to_string(k)));
    return files;
}

TEST(MboxReference, WellFormedCasesAreWhatPythonGives)
{
    for (const MboxCase& c : mbox_cases) {
        if (!c.python)
            continue;
        const TempDir dir;
        write_file(dir / "box", c.bytes);
        EXPECT_EQ(python_split(dir / "box"), c.files) << c.name;
    }
}

// A mailbox whose From_ line, or the empty line before it, lies across the
// scanner's block boundary and the stream's, at every offset around them.
TEST_P(MboxFrom, LinesAcrossReadBoundaries)
{
    const std::string from_line = "From someone@example.org Mon Jan  1 00:00:00 2024\r\n";
    for (const std::size_t boundary : {std::size_t{128} << 10, std::size_t{1} << 20}) {
        for (std::size_t shift = 0; shift < from_line.size() + 8; shift += 3) {
            const std::string first = "Subject: one\r\n\r\n"
                + std::string(boundary - 16 - from_line.size() - 2 - shift, 'a') + "\r\n";
            const std::string second = "Subject: two\r\n\r\nb\r\n";
            const std::string bytes
                = from_line + first + "\r\n" + from_line + second + "\r\n" + from_line + "\r\n";
            fs::remove_all(out_);
            // Compared as a whole, not printed: the first message is long.
            EXPECT_TRUE(split(bytes, std::nullopt) == (std::vector<std::string>{first, second, ""}))
                << "boundary " << boundary << ", shift " << shift;
        }
    }
}

TEST_P(MboxFrom, FormatToldByTheFirstLine)
{
    const struct {
        std::string bytes;
        std::int64_t messages;
    } cases[] = {
        {"From a\n\nMoving From Windows\n\nFrom b\n\nx\n", 2},
        {"From Windows 1\n\nFrom b\n\nFrom Windows 2\n", 2},
        {"Subject: no From_ line first\n\nFrom a\n\nx\n", 0},
        {"From", 0},
    };
    for (const auto& c : cases) {
        fs::remove_all(out_);
        EXPECT_EQ(static_cast<std::int64_t>(split(c.bytes, std::nullopt).size()), c.messages)
            << c.bytes;
    }
}

INSTANTIATE_TEST_SUITE_P(Carriers, MboxFrom, ::testing::Values(Carrier::file, Carrier::pipe),
                         carrier_name);

TEST(FromUnquoter, SameOutputWhereverTheInputIsCut)
{
    const std::string input
        = ">From a\n>>From b\n>Fro\n>>>\nx>From\n>From\n>F\n>From c\n>>>From d\n>";
    const std::string expected
        = "From a\n>From b\n>Fro\n>>>\nx>From\n>From\n>F\nFrom c\n>>From d\n>";
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
        for (std::size_t cut2 = cut; cut2 <= input.size(); cut2 += 5) {
            std::string output;
            const auto keep
                = [&](const char* data, std::size_t size) { output.append(data, size); };
            FromUnquoter unquoter;
            unquoter.feed(input.data(), cut, keep);
            unquoter.feed(input.data() + cut, cut2 - cut, keep);
            unquoter.feed(input.data() + cut2, input.size() - cut2, keep);
            unquoter.finish(keep);
            EXPECT_EQ(output, expected) << "cut at " << cut << " and " << cut2;
        }
    }
}

} // namespace
} // namespace sifterly::test
