// Ordinary mbox files: a message follows its From_ line (an envelope line
// with a date), and its file holds neither that line nor the empty line
// before the next one. Every case is
// split from a file (counted, then extracted) and from a pipe (in one pass),
// which must give the same files; where the mbox is well formed, they are
// also what Python's mailbox module gives.

#include "core_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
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

// Envelope lines as mailers write them.
#define FROM_A "From a@example.org Mon Jan  1 00:00:00 2024"
#define FROM_B "From b@example.org Tue Jan  2 00:00:00 2024"

const MboxCase mbox_cases[] = {
    {"two_messages",
     FROM_A "\nSubject: one\n\nbody one\n\n" FROM_B "\nSubject: two\n\nbody two\n",
     {"Subject: one\n\nbody one\n", "Subject: two\n\nbody two\n"},
     std::nullopt,
     true},
    {"final_empty_line_dropped",
     FROM_A "\nSubject: one\n\nx\n\n",
     {"Subject: one\n\nx\n"},
     std::nullopt,
     true},
    {"one_message_without_final_line_end",
     FROM_A "\nSubject: only\n\nx",
     {"Subject: only\n\nx"},
     std::nullopt,
     true},
    {"empty_messages", FROM_A "\n\n" FROM_B "\n", {"", ""}, std::nullopt, true},
    {"from_inside_lines",
     FROM_A "\nSubject: mail From me\n\nsent From home\n\n" FROM_B "\n\ny\n",
     {"Subject: mail From me\n\nsent From home\n", "\ny\n"},
     std::nullopt,
     true},
    {"quoted_from_lines_kept",
     FROM_A "\n>From start\n\n>From x\n>>From y\n>Fromage\n",
     {">From start\n\n>From x\n>>From y\n>Fromage\n"},
     std::nullopt,
     true},
    // git format-patch writes commit messages unquoted; Python's mailbox
    // splits at any "From " line, the envelope rule does not.
    {"from_paragraphs_without_a_date_stay_in_their_message",
     FROM_A "\nSubject: one\n\nFrom e509b5b8be (rust: support for Windows, 2025-10-15), we\n"
            "\nFrom here on\nFrom 10:00 to 12:00 2024\n\nFrom - Mon Jan  1 2024\n\n" FROM_B
            "\n\ny\n",
     {"Subject: one\n\nFrom e509b5b8be (rust: support for Windows, 2025-10-15), we\n"
      "\nFrom here on\nFrom 10:00 to 12:00 2024\n\nFrom - Mon Jan  1 2024\n",
      "\ny\n"}},
    // Old format-patch output, and a From_ line right after a MIME closing
    // boundary: the message before ends at the line end.
    {"from_line_right_after_a_line_of_text",
     FROM_A "\nSubject: one\n\n-- \n1.6.4.1\n" FROM_B "\nSubject: two\n\n--b--\n" FROM_A "\nz\n",
     {"Subject: one\n\n-- \n1.6.4.1\n", "Subject: two\n\n--b--\n", "z\n"},
     std::nullopt,
     true},
    {"marker_in_a_body_splits_nothing",
     FROM_A "\nSubject: Moving From Windows to Linux\n\nwhy\nFrom Windows 95 on\n\n" FROM_B
            "\n\ny\n",
     {"Subject: Moving From Windows to Linux\n\nwhy\nFrom Windows 95 on\n", "\ny\n"}},
    {"crlf_line_ends",
     FROM_A "\r\nSubject: one\r\n\r\nbody\r\n\r\n" FROM_B "\r\nSubject: two\r\n\r\nbody2\r\n\r\n",
     {"Subject: one\r\n\r\nbody\r\n", "Subject: two\r\n\r\nbody2\r\n"}},
    // git's own sample.mbox begins so.
    {"blank_lines_first",
     " \n\t\r\n\n" FROM_A "\nSubject: one\n\nx\n",
     {"Subject: one\n\nx\n"},
     std::nullopt,
     true},
    {"mboxrd_unquoted",
     FROM_A "\n>From start\n\n>From x\n>>From y\n>Fromage\na >From\n>\n\n" FROM_B "\n>>>From z",
     {"From start\n\nFrom x\n>From y\n>Fromage\na >From\n>\n", ">>From z"},
     Format::mboxrd},
    {"told_mbox_skips_what_comes_before_the_first_from_line",
     "preamble\nFrom not one\n\n" FROM_A "\n\nx\n",
     {"\nx\n"},
     Format::mbox},
    // Pipermail's obscured senders, and a quoted sender with a blank.
    {"pipermail_archive",
     "From barry at python.org  Fri Jan  3 12:00:00 2003\nSubject: one\n\nx\n\n"
     "From guido at python.org  Fri Jan  3 13:00:00 2003\nSubject: two\n\ny\n",
     {"Subject: one\n\nx\n", "Subject: two\n\ny\n"},
     std::nullopt,
     true},
    {"quoted_sender",
     "From \"john doe\"@example.com Mon Jan  1 00:00:00 2024\nSubject: one\n\nx\n",
     {"Subject: one\n\nx\n"},
     std::nullopt,
     true},
    // Whatever stands before the first From_ line belongs to no message: a
    // preamble, or a byte order mark right in front of it.
    {"preamble_before_the_first_from_line",
     "This is an archive.\nFrom here on, mail.\n\n" FROM_A "\nSubject: one\n\nx\n",
     {"Subject: one\n\nx\n"}},
    {"byte_order_mark",
     "\xEF\xBB\xBF" FROM_A "\nSubject: one\n\nx\n\n" FROM_B "\n\ny\n",
     {"Subject: one\n\nx\n", "\ny\n"}},
    // Loose From lines: a first line that begins with "From " without a
    // date tells that every "From " line after an empty line begins a
    // message (RFC 4155). Python splits at every "From " line; the rule
    // keeps a body's "From " that follows a line of text in its message.
    {"loose_from_lines",
     "From 1844347792267117879@xxx\nSubject: one\n\nx\nFrom me\n\n"
     "From 1844347839636459560@xxx\nSubject: two\n\ny\n",
     {"Subject: one\n\nx\nFrom me\n", "Subject: two\n\ny\n"}},
    // Mozilla's mail programs begin every message with "From -", not always
    // after an empty line (MimeKit's test mailboxes): there, each "From -"
    // begins one, and a body's unquoted "From Russia with love" after an
    // empty line does not (Python splits at both).
    {"mozilla_from_dash_lines",
     "From - Sat 23 Jan 2016 22:06:43 +0200\nSubject: one\n\nx\n\nFrom Russia with love\n"
     "From - \nSubject: two\n\ny\n",
     {"Subject: one\n\nx\n\nFrom Russia with love\n", "Subject: two\n\ny\n"}},
    {"mozilla_from_dash_lines_after_a_byte_order_mark",
     "\xEF\xBB\xBF"
     "From -\r\nSubject: one\r\n\r\nx\r\n\r\nFrom -\r\n\r\ny\r\n",
     {"Subject: one\r\n\r\nx\r\n", "\r\ny\r\n"}},
    {"told_mbox_without_from_lines_reads_loose_ones",
     "preamble\n\nFrom nobody\nSubject: one\n\nx\n\nFrom nobody\n\ny\n",
     {"Subject: one\n\nx\n", "\ny\n"},
     Format::mbox},
    // Classic Mac OS ends lines in "\r" alone: read as lines that end so,
    // the bytes unchanged. Python's mailbox reads lines that end in "\n"
    // and finds one message of all; the lines' own ends decide.
    {"classic_mac_line_ends",
     FROM_A "\rSubject: one\r\rbody one\r\r" FROM_B "\rSubject: two\r\rbody two\r\rFrom x\r",
     {"Subject: one\r\rbody one\r", "Subject: two\r\rbody two\r\rFrom x\r"}},
    {"classic_mac_line_ends_mboxrd",
     FROM_A "\rSubject: one\r\r>From here\r>>From there\rx>From\r",
     {"Subject: one\r\rFrom here\r>From there\rx>From\r"},
     Format::mboxrd},
    {"classic_mac_line_ends_loose",
     "From nobody\rSubject: one\r\rx\r\rFrom nobody\r\ry\r\r",
     {"Subject: one\r\rx\r", "\ry\r"},
     Format::mbox},
    {"told_marker_splits_an_mbox_at_the_marker",
     FROM_A "\nSubject: Moving From Windows to Linux\n\nx\n",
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
            facts_ = job.facts();
        } else {
            std::jthread writer;
            SplitJob job(fed_through_a_pipe(bytes, writer), told);
            n = job.split_in_one_pass(out_.string() + "/", progress);
            facts_ = job.facts();
        }
        std::vector<std::string> files;
        for (std::int64_t k = 1; k <= n; ++k)
            files.push_back(read_file(out_ / message_file_name(k)));
        EXPECT_FALSE(fs::exists(out_ / message_file_name(n + 1)));
        return files;
    }

    TempDir dir_;
    fs::path out_ = dir_ / "out";
    MailboxFacts facts_;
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

// A mailbox whose From_ lines (with and without an empty line before them),
// and a "From " line that is body text, lie across the scanner's block
// boundary and the stream's, at every offset around them.
TEST_P(MboxFrom, LinesAcrossReadBoundaries)
{
    const std::string from_line = "From someone@example.org Mon Jan  1 00:00:00 2024\r\n";
    const std::string text = "From here on, a paragraph\r\n";
    for (const std::size_t boundary : {std::size_t{128} << 10, std::size_t{1} << 20}) {
        for (std::size_t shift = 0; shift < from_line.size() + 8; shift += 3) {
            const std::string first = "Subject: one\r\n\r\n"
                + std::string(boundary - 16 - from_line.size() - 2 - shift, 'a') + "\r\n";
            const std::string second = text + "Subject: two\r\n\r\nb\r\n";
            const std::string third
                = "Subject: three\r\n\r\n" + std::string(boundary - 40, 'c') + "\r\n" + text;
            const std::string bytes = from_line + first + "\r\n" + from_line + second + from_line
                + third + from_line + "\r\n";
            fs::remove_all(out_);
            // Compared as a whole, not printed: the messages are long.
            EXPECT_TRUE(split(bytes, std::nullopt)
                        == (std::vector<std::string>{first, second, third, ""}))
                << "boundary " << boundary << ", shift " << shift;
        }
    }
}

TEST_P(MboxFrom, FormatToldByTheFirstLineThatIsNotBlank)
{
    const struct {
        std::string bytes;
        std::int64_t messages;
        std::int64_t first;
    } cases[] = {
        {FROM_A "\n\nMoving From Windows\n\n" FROM_B "\n\nx\n", 2, 0},
        {"From Windows 1\n\n" FROM_B "\n\nFrom Windows 2\n", 2, 0},
        // After a preamble, the first From_ line tells.
        {"Subject: no From_ line first\n\n" FROM_A "\n\nx\n", 1, 30},
        {"From", 0, -1},
        {" \n\t\r\n\n" FROM_A "\nx\n", 1, 6},
        // A first line that begins with "From " without a date tells an mbox
        // read at its loose From lines.
        {"\n\nFrom e509 (rust: support for Windows, 2025-10-15), we\n\nFrom Windows 1\n", 2, 2},
        {"\n \n", 0, -1},
    };
    for (const auto& c : cases) {
        fs::remove_all(out_);
        EXPECT_EQ(static_cast<std::int64_t>(split(c.bytes, std::nullopt).size()), c.messages)
            << c.bytes;
        EXPECT_EQ(facts_.first, c.first) << c.bytes;
    }
}

// A preamble longer than the bytes that tell the kind decides nothing: the
// first marker or From_ line after it does, wherever it stands, told or not,
// also where it begins just before the head's end.
TEST_P(MboxFrom, PreambleLongerThanTheHeadDecidesNothing)
{
    std::string lines;
    for (int i = 0; i < 600'000; ++i)
        lines += "x\n";
    const std::string two
        = FROM_A "\nSubject: one\n\nMoving From Windows\n\n" FROM_B "\nSubject: two\n\nx\n";
    const std::string near_end(KindHeadLength - 20, 'x');
    const struct {
        std::string bytes;
        std::optional<Format> told;
        std::int64_t messages;
        Format format;
    } cases[] = {
        {lines + two, Format::mbox, 2, Format::mbox},
        {lines + two, std::nullopt, 2, Format::mbox},
        {lines + "From Windows 1\n\nFrom Windows 2\n", std::nullopt, 2, Format::marker},
        {near_end + "\n" + two, std::nullopt, 2, Format::mbox},
        {lines, std::nullopt, 0, Format::marker},
    };
    for (const auto& c : cases) {
        fs::remove_all(out_);
        EXPECT_EQ(static_cast<std::int64_t>(split(c.bytes, c.told).size()), c.messages)
            << c.bytes.size();
        EXPECT_EQ(facts_.kind.format, c.format) << c.bytes.size();
        EXPECT_FALSE(facts_.kind.loose()) << c.bytes.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Carriers, MboxFrom, ::testing::Values(Carrier::file, Carrier::pipe),
                         carrier_name);

// A stream that pauses inside its first lines: the format is told only once
// the first line that is not blank is whole, however the bytes arrive.
TEST(MboxStream, FormatToldOnlyOnceTheFirstLineIsWhole)
{
    const TempDir dir;
    int write_end = -1;
    SplitJob job(reading_a_pipe(write_end));
    std::jthread writer([fd = write_end] {
        for (const std::string_view piece :
             {"\n \r\n", "From a@example.org Mon Jan  1 00:", "00:00 2024\nSubject: one\n\nx\n"}) {
            EXPECT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        ::close(fd);
    });
    RecordingProgress progress;
    EXPECT_EQ(job.split_in_one_pass((dir / "out").string() + "/", progress), 1);
    EXPECT_EQ(job.facts().kind.format, Format::mbox);
    EXPECT_EQ(job.facts().first, 4);
    EXPECT_EQ(read_file(dir / "out" / message_file_name(1)), "Subject: one\n\nx\n");
}

// Runs a shell command in `dir`; false when it fails.
bool run_in(const fs::path& dir, const std::string& command)
{
    const std::string line = "cd '" + dir.string() + "' && " + command;
    return std::system(line.c_str()) == 0;
}

// git's own reader, as an independent reference: `git format-patch` writes
// commit messages unquoted, so a "From " paragraph must not split a patch,
// and git mailsplit reads From_ lines as whole envelope lines. Its files
// hold the From_ line and the empty line before the next one, which ours
// leave out.
class GitMailbox : public ::testing::TestWithParam<Carrier> {
protected:
    void SetUp() override
    {
        const std::string git = "GIT_CONFIG_NOSYSTEM=1 HOME='" + dir_.path().string()
            + "' GIT_AUTHOR_DATE='2024-01-01T00:00:00Z' GIT_COMMITTER_DATE='2024-01-01T00:00:00Z'"
              " git -c user.name=Test -c user.email=test@example.org";
        git_ = git;
        ASSERT_TRUE(run_in(dir_.path(), git + " init -q repo"));
        const char* messages[] = {
            "Support for Windows\n\nFrom e509b5b8be (rust: support for Windows, 2025-10-15), we "
            "check\nthe path first.\n\nFrom now on it works.\n",
            "Quote a mail\n\n>From the old days\n>>From older days\nFrom here\n",
            "Third\n\nFrom Mon Jan  1 00:00:00 2024 on, nothing changes.\n",
        };
        int n = 0;
        for (const char* message : messages) {
            write_file(dir_ / "message", message);
            write_file(dir_ / "repo" / "file", std::string(static_cast<std::size_t>(++n), 'x'));
            ASSERT_TRUE(
                run_in(dir_ / "repo", git_ + " add file && " + git_ + " commit -q -F ../message"));
        }
    }

    // The files git mailsplit makes of `box`, without their From_ lines and
    // the empty line at their end.
    std::vector<std::string> mailsplit(const fs::path& box, const std::string& options)
    {
        const fs::path out = dir_ / "mailsplit";
        fs::create_directory(out);
        EXPECT_TRUE(run_in(dir_.path(),
                           git_ + " mailsplit --keep-cr " + options + " -o'" + out.string() + "' '"
                               + box.string() + "' >/dev/null"));
        std::vector<std::string> files;
        for (int k = 1;; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "%04d", k);
            if (!fs::exists(out / name))
                break;
            std::string file = read_file(out / name);
            file.erase(0, file.find('\n') + 1);
            EXPECT_TRUE(file.ends_with("\n\n"));
            file.pop_back();
            files.push_back(file);
        }
        return files;
    }

    std::vector<std::string> ours(const fs::path& box, std::optional<Format> told)
    {
        const fs::path out = dir_ / "ours";
        fs::remove_all(out);
        RecordingProgress progress;
        std::int64_t n = 0;
        if (GetParam() == Carrier::file) {
            SplitJob job(box.string(), told);
            n = job.count(progress);
            ensure_directory(out.string());
            job.extract(out.string() + "/", progress);
        } else {
            std::jthread writer;
            SplitJob job(fed_through_a_pipe(read_file(box), writer), told);
            n = job.split_in_one_pass(out.string() + "/", progress);
        }
        std::vector<std::string> files;
        for (std::int64_t k = 1; k <= n; ++k)
            files.push_back(read_file(out / message_file_name(k)));
        return files;
    }

    TempDir dir_;
    std::string git_;
};

TEST_P(GitMailbox, FormatPatchSplitsAsGitMailsplitSplitsIt)
{
    ASSERT_TRUE(run_in(dir_ / "repo", git_ + " format-patch -q --stdout --root >../box"));
    const std::vector<std::string> files = ours(dir_ / "box", std::nullopt);
    EXPECT_EQ(files.size(), 3u);
    // git takes any "From " line with a time and a year for a From_ line,
    // also one without a sender; the envelope begins with its sender, so the
    // third commit's paragraph is body text, and git's two files are one.
    std::vector<std::string> expected = mailsplit(dir_ / "box", "");
    ASSERT_EQ(expected.size(), 4u);
    expected[2] += "\nFrom Mon Jan  1 00:00:00 2024 on, nothing changes.\n" + expected[3];
    expected.pop_back();
    EXPECT_EQ(files, expected);
}

TEST_P(GitMailbox, MboxrdRoundTrips)
{
    ASSERT_TRUE(
        run_in(dir_ / "repo", git_ + " format-patch -q --stdout --pretty=mboxrd --root >../box"));
    const std::vector<std::string> files = ours(dir_ / "box", Format::mboxrd);
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(files, mailsplit(dir_ / "box", "--mboxrd"));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_NE(files[1].find("\n>From the old days\n>>From older days\nFrom here\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Carriers, GitMailbox, ::testing::Values(Carrier::file, Carrier::pipe),
                         carrier_name);

TEST(FromLine, IsTheWholeEnvelopeLine)
{
    const auto sender
        = [](std::size_t n) { return "From " + std::string(n, 'x') + " Mon Jan  1 00:00:00 2024"; };
    const struct {
        std::string line;
        bool from_line;
    } cases[] = {
        {"From a@example.org Mon Jan  1 00:00:00 2024", true},
        {"From MAILER-DAEMON Wed Feb  9 22:02 MET 2000", true}, // no seconds, a zone
        {"From 1234567890@xxx Mon Jan 01 00:00:00 +0000 2024", true}, // Google's export
        {"From user Wed Feb  9 22:02:01 2000 remote from host", true}, // UUCP
        {"From - Thu Dec 17 09:15:00 2026", true},
        {"From 0123abcd Mon Sep 17 00:00:00 2001\r", true}, // format-patch, CRLF
        {"From x MONDAY JANUARY 1 0:00 MET DST 99", true},
        {sender(990), true},
        {sender(1000), false}, // the date lies beyond the window
        {"From e509b5b8be (rust: support for Windows, 2025-10-15), we check", false},
        {"From here on", false},
        {"From  Mon Jan  1 00:00:00 2024", false}, // no sender
        {"From a Mon Jan  1 2024", false}, // no time
        {"From a Mon Jan  1 00:00:00", false}, // no year
        {"From a Mon Jan  1 00:00:00 +0000", false},
        {"From a Mon Jan  1 00:00:00 2024x", false},
        {"From a Jan Mon  1 00:00:00 2024", false},
        {"From a Mon Jan  1 0:0 2024", false},
        {"From a Mon Jan 123 00:00:00 2024", false},
        // Pipermail archives obscure the sender; a quoted one may hold blanks.
        {"From barry at python.org  Fri Jan  3 12:00:00 2003", true},
        {"From barry AT python.org Fri Jan  3 12:00:00 2003", true},
        {"From \"john doe\"@example.com Mon Jan  1 00:00:00 2024", true},
        {"From \"a \\\" b\"@example.com Mon Jan  1 00:00:00 2024", true},
        {"From \"john doe@example.com Mon Jan  1 00:00:00 2024", false}, // the quote never ends
        {"From barry at  Fri Jan  3 12:00:00 2003", true}, // no host: as mutt reads it
        {"From barry at python.org and more Fri Jan  3 12:00:00 2003", false},
        {"from a Mon Jan  1 00:00:00 2024", false},
        {">From a Mon Jan  1 00:00:00 2024", false},
        {"From Windows", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_from_line(from_line_window(c.line.data(), c.line.size())), c.from_line)
            << c.line;
}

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
