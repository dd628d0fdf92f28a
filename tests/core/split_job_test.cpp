// The split job: one open mailbox from the count to the last message file,
// message files that never write through what already stands in the target,
// and a clean end when the mailbox changes, a write fails or the caller stops.

#include "core_test_support.h"
#include "files/index_file.h"
#include "files/message_files.h"
#include "files/system_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace sifterly::test {
namespace {

namespace fs = std::filesystem;

const std::string Marker(ItemMarker);

std::string message(int k, std::int64_t body = 40)
{
    return Marker + " " + std::to_string(k) + "\nSubject: message " + std::to_string(k) + "\n\n"
        + filler(body + k);
}

std::vector<std::string> messages(int n)
{
    std::vector<std::string> all;
    for (int k = 1; k <= n; ++k)
        all.push_back(message(k));
    return all;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string bytes = "a preamble that belongs to no message\n";
    for (const std::string& part : parts)
        bytes += part;
    return bytes;
}

// Every name in a directory, hidden ones too, sorted.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The two ways a message file is written: unnamed until complete where the
// file system allows it, or under a name where it does not.
enum class WritePath {
    unnamed,
    named
};

std::string path_name(WritePath path)
{
    return path == WritePath::unnamed ? "Unnamed" : "Named";
}

// Takes one way for the life of the object.
class TakenWritePath {
public:
    explicit TakenWritePath(WritePath path) { use_unnamed_files(path == WritePath::unnamed); }
    ~TakenWritePath() { use_unnamed_files(true); }
    TakenWritePath(const TakenWritePath&) = delete;
    TakenWritePath& operator=(const TakenWritePath&) = delete;
};

class SplitJobTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(out_); }

    fs::path write(const std::string& name, std::string_view bytes)
    {
        const fs::path path = dir_ / name;
        write_file(path, bytes);
        return path;
    }

    // Checks that out/ holds exactly messages 1..n of `expected` and the other
    // names given, nothing else (no temporary file in particular).
    void expect_messages(const std::vector<std::string>& expected, std::size_t n,
                         std::vector<std::string> others = {})
    {
        for (std::size_t k = 1; k <= n; ++k) {
            SCOPED_TRACE("message " + std::to_string(k));
            const fs::path file = out_ / message_file_name(static_cast<std::int64_t>(k));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
            EXPECT_TRUE(read_file(file) == expected[k - 1]) << "wrong bytes in " << file;
            others.push_back(file.filename().string());
        }
        std::sort(others.begin(), others.end());
        EXPECT_EQ(names_in(out_), others);
    }

    TempDir dir_;
    fs::path out_ = dir_ / "out";
    std::string prefix_ = out_.string() + "/";
};

// Few messages go through one writer, many through two (on two processors);
// either way message k is reported only once 1..k are all on disk.
class WriterCount : public SplitJobTest,
                    public ::testing::WithParamInterface<std::tuple<int, WritePath>> {};

TEST_P(WriterCount, WritesEveryMessageAndReportsThemInOrder)
{
    const int n = std::get<int>(GetParam());
    const TakenWritePath path(std::get<WritePath>(GetParam()));
    std::vector<std::string> expected;
    for (int k = 1; k <= n; ++k)
        expected.push_back(message(k, k % 7 == 0 ? 200000 : 40));
    const fs::path mailbox = write("mailbox", joined(expected));
    class CheckingProgress : public RecordingProgress {
    public:
        explicit CheckingProgress(fs::path out) : out_(std::move(out)) {}
        void written(std::int64_t message, std::int64_t total) override
        {
            RecordingProgress::written(message, total);
            for (std::int64_t k = 1; k <= message; ++k) {
                if (!fs::exists(out_ / message_file_name(k)))
                    ADD_FAILURE() << "message " << message << " reported before " << k;
            }
        }

    private:
        fs::path out_;
    } progress(out_);
    SplitJob job(mailbox.string());
    ASSERT_EQ(job.count(progress), n);

    EXPECT_EQ(job.extract(prefix_, progress), n);

    expect_messages(expected, static_cast<std::size_t>(n));
    std::vector<ProgressCall> writes;
    for (const ProgressCall& call : progress.calls()) {
        if (call.kind == ProgressCall::Kind::written)
            writes.push_back(call);
    }
    std::vector<ProgressCall> in_order;
    for (int k = 1; k <= n; ++k)
        in_order.push_back(written(k));
    EXPECT_EQ(writes, in_order);
}

INSTANTIATE_TEST_SUITE_P(Messages, WriterCount,
                         ::testing::Combine(::testing::Values(4, 700),
                                            ::testing::Values(WritePath::unnamed,
                                                              WritePath::named)),
                         [](const auto& info) {
                             return std::to_string(std::get<int>(info.param)) + "Messages"
                                 + path_name(std::get<WritePath>(info.param));
                         });

// A process killed at any moment of a two-writer extraction leaves the names
// 1..k, each holding its whole message, and no other message name: a name
// appears only once its file is complete, and only after the names before it.
TEST_F(SplitJobTest, KilledAnywhereLeavesOnlyCompleteMessagesInOrder)
{
    std::vector<std::string> expected;
    for (int k = 1; k <= 3000; ++k)
        expected.push_back(message(k, k % 100 == 0 ? 300000 : 2000));
    const fs::path mailbox = write("mailbox", joined(expected));
    std::mt19937 random(20261216);
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fs::remove_all(out_);
        fs::create_directory(out_);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RecordingProgress progress;
            SplitJob job(mailbox.string());
            // Every other run writes an index beside the target too.
            std::optional<IndexFile> index;
            if (run % 2 == 1) {
                index.emplace((dir_ / "index.csv").string(), job.mailbox(), prefix_,
                              NameTemplate());
                job.set_plan({NameTemplate(), false, &*index, {}});
            }
            job.count(progress);
            job.extract(prefix_, progress);
            if (index)
                index->finish();
            ::_exit(0);
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 150000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Unnamed files leave nothing behind; a build without them leaves the
        // hidden temporary names of the files it was writing (the next run
        // removes them), never a short file under a message's name.
        std::vector<std::string> hidden;
        for (const std::string& name : names_in(out_)) {
            if (name.starts_with("."))
                hidden.push_back(name);
        }
        if (unnamed_files_built_in()) {
            EXPECT_TRUE(hidden.empty());
        }
        for (const std::string& name : hidden) {
            EXPECT_TRUE(name.find("-email.eml.") != std::string::npos) << name;
        }
        expect_messages(expected, names_in(out_).size() - hidden.size(), hidden);
        // The index is there whole or not at all; its hidden temporary, where
        // files have names from the start, goes with the next index.
        std::vector<std::string> beside;
        for (const std::string& name : names_in(dir_.path()))
            if (name.starts_with(".index.csv."))
                beside.push_back(name);
        if (unnamed_files_built_in()) {
            EXPECT_TRUE(beside.empty());
        }
        if (fs::exists(dir_ / "index.csv")) {
            EXPECT_TRUE(read_file(dir_ / "index.csv").starts_with(index_heading()));
        }
        if (!beside.empty()) {
            // Begun and given up, the next index leaves nothing either (a
            // forked child drew the same hidden names as this process).
            {
                const IndexFile next((dir_ / "index.csv").string(), Mailbox(mailbox.string()),
                                     prefix_, NameTemplate());
            }
            for (const std::string& name : beside)
                EXPECT_FALSE(fs::exists(dir_ / name)) << name;
        }
    }
}

// A run killed while it renamed a file over an older one leaves that file's
// hidden temporary name; the next run into the directory removes such names,
// whatever names that run gave (another --name), regular files only, and
// nothing that only looks like one.
TEST_F(SplitJobTest, TemporaryFilesOfAKilledRunAreRemoved)
{
    const auto expected = messages(3);
    const fs::path mailbox = write("mailbox", joined(expected));
    // Left by a run killed an hour ago.
    const auto left = [](const fs::path& path, const std::string& bytes) {
        write_file(path, bytes);
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
    };
    left(out_ / temporary_name("2-email.eml"), "half a message");
    left(out_ / temporary_name("17-email.eml"), "");
    left(out_ / temporary_name("2024-01-01_100000-00002-Minutes.eml"), "half a message");
    // Made by this process (an index being written where there are no
    // unnamed files): in use, it stays.
    const std::string own = temporary_name("index.csv");
    write_file(out_ / own, "rows so far");
    const std::string link = temporary_name("1-email.eml");
    const std::string directory = temporary_name("3-email.eml");
    fs::create_symlink(mailbox, out_ / link);
    fs::create_directory(out_ / directory);
    // Of the pattern, but not of its check letters: another program's.
    std::string unchecked = temporary_name("2-email.eml");
    unchecked.back() = unchecked.back() == 'a' ? 'b' : 'a';
    const std::vector<std::string> others
        = {link,     ".2-email.eml.ABCDEFGH", ".2-email.eml.abc", directory,
           ".notes", "2-email.eml.k3x9q0ab",  unchecked,          own};
    for (const std::string& name :
         {std::string(".2-email.eml.ABCDEFGH"), std::string(".2-email.eml.abc"),
          std::string(".notes"), std::string("2-email.eml.k3x9q0ab"), unchecked})
        write_file(out_ / name, "not ours");
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "file");
        RecordingProgress progress;
        if (stream) {
            left(out_ / temporary_name("3-email.eml"), "");
            std::jthread writer;
            SplitJob job(fed_through_a_pipe(joined(expected), writer));
            job.split_in_one_pass(prefix_, progress);
        } else {
            SplitJob job(mailbox.string());
            job.count(progress);
            job.extract(prefix_, progress);
        }
        expect_messages(expected, 3, others);
    }
    EXPECT_EQ(read_file(mailbox), joined(expected));
}

// A create that fails in either writer ends the job: the messages before it
// stay, and nothing after it remains, whichever writer got there first.
TEST_F(SplitJobTest, FailureInOneWriterLeavesTheMessagesBeforeItAndNothingAfter)
{
    const auto expected = messages(700);
    const fs::path mailbox = write("mailbox", joined(expected));
    fs::create_directory(out_ / "350-email.eml");
    RecordingProgress progress;
    SplitJob job(mailbox.string());
    ASSERT_EQ(job.count(progress), 700);

    try {
        job.extract(prefix_, progress);
        FAIL() << "a directory was written over";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path(), prefix_ + "350-email.eml");
    }
    expect_messages(expected, 349, {"350-email.eml"});
}

// The same from a pipe, where a second thread names the files of small
// messages: the failure may come early, late, or at a long message that is
// named on the caller's thread.
TEST_F(SplitJobTest, FailureInAStreamLeavesTheMessagesBeforeItAndNothingAfter)
{
    auto expected = messages(700);
    expected[399] += std::string(3 << 20, 'x');
    const std::string bytes = joined(expected);
    for (const int blocked : {1, 2, 17, 350, 383, 400, 700}) {
        SCOPED_TRACE("message " + std::to_string(blocked) + " blocked");
        fs::remove_all(out_);
        fs::create_directory(out_);
        const std::string name = message_file_name(blocked);
        fs::create_directory(out_ / name);
        std::jthread writer;
        SplitJob job(fed_through_a_pipe(bytes, writer));
        RecordingProgress progress;
        try {
            job.split_in_one_pass(prefix_, progress);
            ADD_FAILURE() << "a directory was written over";
        } catch (const FileError& error) {
            EXPECT_EQ(error.path(), prefix_ + name);
        }
        expect_messages(expected, static_cast<std::size_t>(blocked - 1), {name});
    }
}

TEST_F(SplitJobTest, NamesWithoutAFinalDelimiterLieBesideTheDirectory)
{
    const auto expected = messages(2);
    const fs::path mailbox = write("mailbox", joined(expected));
    RecordingProgress progress;
    SplitJob job(mailbox.string());
    ASSERT_EQ(job.count(progress), 2);

    job.extract((dir_ / "box").string(), progress);

    EXPECT_EQ(read_file(dir_ / "box1-email.eml"), expected[0]);
    EXPECT_EQ(read_file(dir_ / "box2-email.eml"), expected[1]);
}

// What may stand under a message's name before the split, and what must
// hold afterwards: the message file is right and whatever the name led to is
// untouched.
struct HostileCase {
    std::string name;
    std::function<void(const fs::path& name, const fs::path& outside, const fs::path& mailbox)>
        prepare;
};

void PrintTo(const HostileCase& hostile, std::ostream* out)
{
    *out << hostile.name;
}

class HostileTarget : public SplitJobTest,
                      public ::testing::WithParamInterface<std::tuple<HostileCase, WritePath>> {};

TEST_P(HostileTarget, IsReplacedAndWhatItLedToStays)
{
    const TakenWritePath path(std::get<WritePath>(GetParam()));
    const auto expected = messages(3);
    const std::string mailbox_bytes = joined(expected);
    const fs::path mailbox = write("mailbox", mailbox_bytes);
    const std::string outside_bytes = "a file of someone else's\n" + patterned(3000);
    const fs::path outside = write("outside", outside_bytes);
    std::get<HostileCase>(GetParam()).prepare(out_ / "2-email.eml", outside, mailbox);
    RecordingProgress progress;
    SplitJob job(mailbox.string());
    ASSERT_EQ(job.count(progress), 3);

    job.extract(prefix_, progress);

    expect_messages(expected, 3);
    EXPECT_TRUE(read_file(outside) == outside_bytes) << "the outside file changed";
    EXPECT_TRUE(read_file(mailbox) == mailbox_bytes) << "the mailbox changed";
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileTarget,
    ::testing::Combine(
        ::testing::Values(
            HostileCase{"SymlinkToAnOutsideFile",
                        [](const fs::path& name, const fs::path& outside, const fs::path&) {
                            fs::create_symlink(outside, name);
                        }},
            HostileCase{"HardLinkToAnOutsideFile",
                        [](const fs::path& name, const fs::path& outside, const fs::path&) {
                            fs::create_hard_link(outside, name);
                        }},
            HostileCase{"SymlinkToTheMailbox",
                        [](const fs::path& name, const fs::path&, const fs::path& mailbox) {
                            fs::create_symlink(mailbox, name);
                        }},
            HostileCase{"DanglingSymlink",
                        [](const fs::path& name, const fs::path& outside, const fs::path&) {
                            fs::create_symlink(outside.string() + ".missing", name);
                        }},
            HostileCase{"Fifo",
                        [](const fs::path& name, const fs::path&,
                           const fs::path&) { ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0); }},
            HostileCase{"LongerFile",
                        [](const fs::path& name, const fs::path&,
                           const fs::path&) { write_file(name, patterned(2 * ChunkSize + 3)); }}),
        ::testing::Values(WritePath::unnamed, WritePath::named)),
    [](const auto& info) {
        return std::get<HostileCase>(info.param).name + path_name(std::get<WritePath>(info.param));
    });

// A split run again into the same directory leaves a file that already holds
// its message alone, compared byte for byte; one that differs, or that another
// name also reaches, is replaced as usual.
TEST_F(SplitJobTest, SplitAgainKeepsFilesThatHoldTheirMessageAlready)
{
    const auto expected = messages(200);
    const fs::path mailbox = write("mailbox", joined(expected));
    RecordingProgress progress;
    SplitJob job(mailbox.string());
    ASSERT_EQ(job.count(progress), 200);
    job.extract(prefix_, progress);
    const auto inode = [&](int k) {
        struct stat info {};
        ::stat((out_ / message_file_name(k)).c_str(), &info);
        return info.st_ino;
    };
    std::vector<ino_t> before;
    for (int k = 1; k <= 200; ++k)
        before.push_back(inode(k));
    // Same size, one byte different.
    std::string changed = expected[99];
    changed.back() ^= 1;
    write_file(out_ / message_file_name(100), changed);
    const fs::path outside = write("outside", expected[149]);
    fs::remove(out_ / message_file_name(150));
    fs::create_hard_link(outside, out_ / message_file_name(150));

    job.extract(prefix_, progress);

    expect_messages(expected, 200);
    for (int k = 1; k <= 200; ++k) {
        if (k != 100 && k != 150) {
            EXPECT_EQ(inode(k), before[static_cast<std::size_t>(k) - 1]) << "message " << k;
        }
    }
    EXPECT_EQ(fs::hard_link_count(outside), 1u) << "the hard link was kept";
    EXPECT_EQ(read_file(outside), expected[149]);
}

TEST_F(SplitJobTest, DirectoryInTheWayIsAnErrorNamingIt)
{
    const auto expected = messages(3);
    const fs::path mailbox = write("mailbox", joined(expected));
    fs::create_directory(out_ / "2-email.eml");
    RecordingProgress progress;
    SplitJob job(mailbox.string());
    ASSERT_EQ(job.count(progress), 3);

    try {
        job.extract(prefix_, progress);
        FAIL() << "a directory was written over";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path(), prefix_ + "2-email.eml");
        EXPECT_EQ(error.reason(), "Is a directory");
    }
    expect_messages(expected, 1, {"2-email.eml"});
}

// A file-size limit makes writes fail without ending the process, as a full
// disk would. For the duration of one test.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// The old file stays whole until its replacement is complete, so a failed
// write leaves it as it was; a fresh name that fails leaves no file.
TEST_F(SplitJobTest, FailedWriteKeepsTheOldFileWholeAndLeavesNoPartialFile)
{
    std::vector<std::string> expected{message(1), message(2, 3 * ChunkSize), message(3)};
    const fs::path mailbox = write("mailbox", joined(expected));
    const fs::path outside = write("outside", "old content\n");
    fs::create_hard_link(outside, out_ / "2-email.eml");
    RecordingProgress progress;
    SplitJob job(mailbox.string());
    ASSERT_EQ(job.count(progress), 3);

    {
        const FileSizeLimit limit(ChunkSize);
        try {
            job.extract(prefix_, progress);
            FAIL() << "a write past the size limit succeeded";
        } catch (const FileError& error) {
            EXPECT_EQ(error.path(), prefix_ + "2-email.eml");
            EXPECT_EQ(error.reason(), "File too large");
        }
    }
    expect_messages(expected, 1, {"2-email.eml"});
    EXPECT_EQ(read_file(out_ / "2-email.eml"), "old content\n");
    EXPECT_EQ(read_file(outside), "old content\n");

    fs::remove(out_ / "2-email.eml");
    {
        const FileSizeLimit limit(ChunkSize);
        EXPECT_THROW(job.extract(prefix_, progress), FileError);
    }
    expect_messages(expected, 1);
}

// Where the mailbox itself would be a message file: refused before anything
// is written, however the mailbox and the target are reached.
struct SelfCase {
    std::string name;
    std::string mailbox; // the path given, under the test's directory
    std::string target; // the target prefix, under the test's directory
};

void PrintTo(const SelfCase& self, std::ostream* out)
{
    *out << self.name;
}

class MailboxInItsOwnTarget : public SplitJobTest,
                              public ::testing::WithParamInterface<SelfCase> {};

TEST_P(MailboxInItsOwnTarget, IsRefusedBeforeWritingAnything)
{
    const auto expected = messages(3);
    const std::string bytes = joined(expected);
    write_file(out_ / "3-email.eml", bytes);
    fs::create_symlink(out_ / "3-email.eml", dir_ / "link-to-mailbox");
    fs::create_directory_symlink(out_, dir_ / "link-to-out");
    fs::create_directory(dir_ / "elsewhere");
    fs::create_hard_link(out_ / "3-email.eml", dir_ / "elsewhere" / "hard-link");
    const SelfCase& self = GetParam();
    RecordingProgress progress;
    SplitJob job((dir_ / self.mailbox).string());
    ASSERT_EQ(job.count(progress), 3);

    EXPECT_THROW(job.extract((dir_ / self.target).string(), progress), MailboxInTarget);

    EXPECT_EQ(names_in(out_), std::vector<std::string>{"3-email.eml"});
    EXPECT_TRUE(read_file(out_ / "3-email.eml") == bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MailboxInItsOwnTarget,
    ::testing::Values(SelfCase{"Direct", "out/3-email.eml", "out/"},
                      SelfCase{"MailboxThroughASymlink", "link-to-mailbox", "out/"},
                      SelfCase{"TargetThroughASymlink", "out/3-email.eml", "link-to-out/"},
                      SelfCase{"MailboxThroughAHardLink", "elsewhere/hard-link", "out/"}),
    [](const ::testing::TestParamInfo<SelfCase>& info) { return info.param.name; });

// Any change to the mailbox between the count and the extraction stops it
// before its first message.
struct ChangeCase {
    std::string name;
    std::function<void(const fs::path& mailbox, const std::string& bytes)> change;
};

void PrintTo(const ChangeCase& change, std::ostream* out)
{
    *out << change.name;
}

class ChangedMailbox : public SplitJobTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedMailbox, StopsTheExtractionBeforeItsFirstMessage)
{
    const std::string bytes = joined(messages(3));
    const fs::path mailbox = write("mailbox", bytes);
    RecordingProgress progress;
    SplitJob job(mailbox.string());
    ASSERT_EQ(job.count(progress), 3);
    ASSERT_TRUE(job.unchanged());

    GetParam().change(mailbox, bytes);

    EXPECT_FALSE(job.unchanged());
    EXPECT_THROW(job.extract(prefix_, progress), MailboxChanged);
    EXPECT_TRUE(names_in(out_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedMailbox,
    ::testing::Values(ChangeCase{"ReplacedUnderItsName",
                                 [](const fs::path& mailbox, const std::string& bytes) {
                                     const fs::path copy = mailbox.string() + ".copy";
                                     write_file(copy, bytes);
                                     fs::rename(copy, mailbox);
                                 }},
                      ChangeCase{"Grew",
                                 [](const fs::path& mailbox, const std::string& bytes) {
                                     write_file(mailbox, bytes + message(4));
                                 }},
                      ChangeCase{"Shrank",
                                 [](const fs::path& mailbox, const std::string& bytes) {
                                     fs::resize_file(mailbox, bytes.size() - 1);
                                 }},
                      // Same size, and the modification time put back: the change time still moves.
                      ChangeCase{"RewrittenAtTheSameSize",
                                 [](const fs::path& mailbox, const std::string& bytes) {
                                     const auto modified = fs::last_write_time(mailbox);
                                     std::string other = bytes;
                                     other[other.size() / 2] ^= 1;
                                     write_file(mailbox, other);
                                     fs::last_write_time(mailbox, modified);
                                 }}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

// A message appended while the files are written: they all hold what was
// counted, and the job says that the mailbox moved on.
TEST_F(SplitJobTest, ChangeDuringTheExtractionIsReportedAfterTheLastMessage)
{
    const auto expected = messages(3);
    const fs::path mailbox = write("mailbox", joined(expected));
    class Appending : public RecordingProgress {
    public:
        explicit Appending(fs::path mailbox) : mailbox_(std::move(mailbox)) {}
        void written(std::int64_t message, std::int64_t total) override
        {
            RecordingProgress::written(message, total);
            if (message == 1)
                write_file(mailbox_, read_file(mailbox_) + test::message(4));
        }

    private:
        fs::path mailbox_;
    } progress(mailbox);
    SplitJob job(mailbox.string());
    ASSERT_EQ(job.count(progress), 3);

    EXPECT_THROW(job.extract(prefix_, progress), MailboxChanged);
    expect_messages(expected, 3);
}

// Asked to stop, the job ends at a message boundary with what it wrote: the
// messages 1..m it reports, and no others.
TEST_F(SplitJobTest, StopEndsAtAMessageBoundary)
{
    const auto expected = messages(700);
    const fs::path mailbox = write("mailbox", joined(expected));
    class StopAfterTwo : public RecordingProgress {
        void written(std::int64_t message, std::int64_t total) override
        {
            RecordingProgress::written(message, total);
            stop = stop || message == 2;
        }
    } progress;
    SplitJob job(mailbox.string());
    ASSERT_EQ(job.count(progress), 700);

    std::int64_t written = 0;
    try {
        job.extract(prefix_, progress);
        FAIL() << "the job did not stop";
    } catch (const Stopped& stopped) {
        written = stopped.written();
        EXPECT_EQ(stopped.total(), 700);
    }
    EXPECT_GE(written, 2);
    EXPECT_LT(written, 700);
    expect_messages(expected, static_cast<std::size_t>(written));
}

// A stop inside a message longer than one copy block removes the file being
// written: a new one entirely, an old one's replacement, leaving the old one.
TEST_F(SplitJobTest, StopInsideALongMessageLeavesNoShortFile)
{
    const std::int64_t size = std::int64_t{150} << 20;
    const fs::path mailbox = dir_ / "mailbox";
    write_file(mailbox, Marker);
    fs::resize_file(mailbox, static_cast<std::uintmax_t>(size));
    // Lets the count and the first message start, then asks to stop.
    class StopWithinTheMessage : public RecordingProgress {
    public:
        bool stop_requested() override { return counted && ++asked_ > 1; }
        bool counted = false;

    private:
        int asked_ = 0;
    };
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "new file");
        if (existing)
            write_file(out_ / "1-email.eml", "old message\n");
        StopWithinTheMessage progress;
        SplitJob job(mailbox.string());
        ASSERT_EQ(job.count(progress), 1);
        progress.counted = true;

        EXPECT_THROW(job.extract(prefix_, progress), Stopped);

        if (existing) {
            EXPECT_EQ(names_in(out_), std::vector<std::string>{"1-email.eml"});
            EXPECT_EQ(read_file(out_ / "1-email.eml"), "old message\n");
        } else {
            EXPECT_TRUE(names_in(out_).empty());
        }
    }
}

// Each job keeps where its own mailbox's messages begin: two jobs that count
// and extract side by side on two threads of one process each write their
// own mailbox's messages.
TEST_F(SplitJobTest, TwoJobsOnTwoThreadsKeepTheirOwnOffsets)
{
    const auto few = messages(40);
    const auto all = messages(300);
    const std::vector<std::string> many(all.begin() + 100, all.end());
    const fs::path first = write("first", joined(few));
    const fs::path second = write("second", joined(many));
    const auto rounds = [&](const fs::path& mailbox, const std::vector<std::string>& expected,
                            const std::string& target) {
        for (int round = 0; round < 20; ++round) {
            const fs::path out = dir_ / (target + std::to_string(round));
            fs::create_directory(out);
            SplitProgress silent;
            SplitJob job(mailbox.string());
            EXPECT_EQ(job.count(silent), static_cast<std::int32_t>(expected.size()));
            job.extract(out.string() + "/", silent);
            for (std::size_t k = 1; k <= expected.size(); ++k)
                EXPECT_EQ(read_file(out / message_file_name(static_cast<std::int64_t>(k))),
                          expected[k - 1])
                    << target << " round " << round << ", message " << k;
            fs::remove_all(out);
        }
    };
    std::jthread other([&] { rounds(second, many, "second"); });
    rounds(first, few, "first");
}

// Apple Mail exports a mailbox as a folder NAME.mbox that holds the file
// "mbox": the folder is read as that file. Other folders and files that are
// no mailbox are named for what they are.
TEST_F(SplitJobTest, MailExportsAndWhatIsNoMailbox)
{
    const auto expected = messages(3);
    fs::create_directories(dir_ / "Inbox.mbox");
    write_file(dir_ / "Inbox.mbox" / "mbox", joined(expected));
    write_file(dir_ / "Inbox.mbox" / "table_of_contents", "");
    EXPECT_TRUE(is_mailbox_bundle((dir_ / "Inbox.mbox").string()));
    RecordingProgress progress;
    SplitJob job((dir_ / "Inbox.mbox").string());
    ASSERT_EQ(job.count(progress), 3);
    job.extract(prefix_, progress);
    expect_messages(expected, 3);

    for (const char* sub : {"cur", "new", "tmp"})
        fs::create_directories(dir_ / "Maildir" / sub);
    write_file(dir_ / "mail.pst", std::string("!BDN\0\0\0\0", 8) + std::string(600, 'x'));
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {
        {"Maildir", "it is a Maildir folder"},
        {"Maildir/cur", "Is a directory"},
        {"mail.pst", "it is an Outlook data file (PST)"},
    };
    for (const auto& r : refused) {
        try {
            SplitJob other((dir_ / r.name).string());
            other.count(progress);
            ADD_FAILURE() << r.name << " was read";
        } catch (const FileError& error) {
            EXPECT_NE(error.reason().find(r.reason), std::string::npos) << error.what();
        }
    }
    EXPECT_FALSE(is_mailbox_bundle((dir_ / "Maildir").string()));
}

TEST_F(SplitJobTest, StopDuringTheCountLeavesAWholeTable)
{
    const fs::path mailbox = write("mailbox", joined(messages(3)));
    RecordingProgress progress;
    progress.stop = true;
    SplitJob job(mailbox.string());

    EXPECT_THROW(job.count(progress), Stopped);

    EXPECT_EQ(job.offsets(), table_of({}, static_cast<std::int64_t>(fs::file_size(mailbox))));
    EXPECT_FALSE(job.unchanged());
}

// Only a regular file can be split; anything else is refused at once, without
// waiting for a writer or reading an endless device.
struct SpecialCase {
    std::string name;
    std::function<std::optional<fs::path>(const fs::path& dir)> make;
    std::string reason;
};

void PrintTo(const SpecialCase& special, std::ostream* out)
{
    *out << special.name;
}

class SpecialMailbox : public SplitJobTest, public ::testing::WithParamInterface<SpecialCase> {};

TEST_P(SpecialMailbox, IsRefusedWithAReason)
{
    const SpecialCase& special = GetParam();
    const std::optional<fs::path> path = special.make(dir_.path());
    if (!path)
        GTEST_SKIP() << "this system has no such file";

    try {
        SplitJob job(path->string());
        FAIL() << *path << " was opened as a mailbox";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path(), path->string());
        EXPECT_EQ(error.reason(), special.reason);
    }
}

std::optional<fs::path> existing(const fs::path& path)
{
    return fs::exists(path) ? std::optional(path) : std::nullopt;
}

INSTANTIATE_TEST_SUITE_P(
    Files, SpecialMailbox,
    ::testing::Values(SpecialCase{"Fifo",
                                  [](const fs::path& dir) -> std::optional<fs::path> {
                                      const fs::path fifo = dir / "fifo";
                                      if (::mkfifo(fifo.c_str(), 0644) != 0)
                                          return std::nullopt;
                                      return fifo;
                                  },
                                  "it is a pipe (FIFO), not a regular file"},
                      SpecialCase{"Device", [](const fs::path&) { return existing("/dev/zero"); },
                                  "it is a device, not a regular file"},
                      SpecialCase{"ProcFile",
                                  [](const fs::path&) { return existing("/proc/self/status"); },
                                  "it is a /proc or /sys file, not a regular file"},
                      SpecialCase{"Directory",
                                  [](const fs::path& dir) { return std::optional(dir); },
                                  "Is a directory"}),
    [](const ::testing::TestParamInfo<SpecialCase>& info) { return info.param.name; });

} // namespace
} // namespace sifterly::test
