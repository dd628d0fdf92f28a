// Gmail labels as folders: where a label's files go, and what a split with
// them leaves on disk on each path a mailbox takes.

#include "core_test_support.h"
#include "files/label_folders.h"
#include "files/message_files.h"
#include "split.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sys/stat.h>

namespace sifterly::test {
namespace {

namespace fs = std::filesystem;

TEST(LabelFolders, AreMadeSafeAndStayInside)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"Inbox", {"Inbox"}},
        {"Work/Projects/2024", {"Work", "Projects", "2024"}},
        {"a//b/", {"a", "b"}},
        {"/", {}},
        {"../../etc", {"_.", "_.", "etc"}},
        {".hidden", {"_hidden"}},
        {"..", {"_."}},
        {"tab\there", {"tab_here"}},
        {"\xe2\x80\xae"
         "fdp.exe",
         {"_fdp.exe"}}, // U+202E turns the name around
        {"Caf\xc3\xa9", {"Caf\xc3\xa9"}},
        {std::string(300, 'x'), {std::string(MaxNameLength, 'x')}},
    };
    for (const auto& [label, folders] : cases)
        EXPECT_EQ(label_folders(label), folders) << label;
}

// 80 messages (two writers on the file path): labels nested, quoted,
// hostile, repeated, and none.
std::string labelled()
{
    std::string mailbox;
    for (int k = 1; k <= 80; ++k) {
        mailbox += "From x@example.org Mon Jan  1 00:00:00 2024\n";
        if (k % 5 == 1)
            mailbox += "X-Gmail-Labels: Inbox,Work/Projects\n";
        else if (k % 5 == 2)
            mailbox += "X-Gmail-Labels: \"Tax, 2024\",Inbox\n";
        else if (k % 5 == 3)
            mailbox += "X-Gmail-Labels: ../../outside,.hidden\n";
        else if (k % 5 == 4)
            mailbox += "X-Gmail-Labels: =?UTF-8?Q?Caf=C3=A9?=\n";
        mailbox
            += "Subject: message " + std::to_string(k) + "\n\nbody " + std::to_string(k) + "\n\n";
    }
    return mailbox;
}

// The files under labels/ of what a split with labels should leave, each
// with the message it holds.
std::map<std::string, int> expected_label_files()
{
    std::map<std::string, int> files;
    for (int k = 1; k <= 80; ++k) {
        const std::string name = message_file_name(k);
        const auto in
            = [&](const std::string& folder) { files["labels/" + folder + "/" + name] = k; };
        if (k % 5 == 1) {
            in("Inbox");
            in("Work/Projects");
        } else if (k % 5 == 2) {
            in("Tax, 2024");
            in("Inbox");
        } else if (k % 5 == 3) {
            in("_./_./outside");
            in("_hidden");
        } else if (k % 5 == 4) {
            in("Caf\xc3\xa9");
        }
    }
    return files;
}

std::set<std::string> files_under(const fs::path& directory)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(directory))
        if (!entry.is_directory())
            files.insert(fs::relative(entry.path(), directory).string());
    return files;
}

ino_t inode(const fs::path& file)
{
    struct stat info {};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
    return info.st_ino;
}

// Labels that differ only in case or composition would share one folder
// where case is ignored (FAT, exFAT, macOS): each gets its own.
TEST(LabelFolders, AreApartWhereCaseIsIgnored)
{
    TempDir dir;
    const std::vector<std::string> labels{"Work", "work/Deep", "WORK", "Caf\xc3\xa9",
                                          "Cafe\xcc\x81"};
    std::string mailbox;
    for (const std::string& label : labels)
        mailbox += "From x@example.org Mon Jan  1 00:00:00 2024\nX-Gmail-Labels: " + label
            + "\nSubject: m\n\nbody\n\n";
    write_file(dir / "mail.mbox", mailbox);
    SplitJob job(std::string(dir / "mail.mbox"));
    MessagePlan plan;
    plan.labels = true;
    job.set_plan(plan);
    RecordingProgress progress;
    ASSERT_EQ(job.count(progress), 5);
    ensure_directory((dir / "out").string());
    EXPECT_EQ(job.extract((dir / "out").string() + "/", progress), 5);
    std::set<std::string> in_labels;
    for (const std::string& file : files_under(dir / "out"))
        if (file.starts_with("labels/"))
            in_labels.insert(file);
    EXPECT_EQ(in_labels,
              (std::set<std::string>{"labels/Work/1-email.eml", "labels/work~2/Deep/2-email.eml",
                                     "labels/WORK~3/3-email.eml", "labels/Caf\xc3\xa9/4-email.eml",
                                     "labels/Cafe\xcc\x81~2/5-email.eml"}));
}

enum class Path {
    file,
    pipe,
    gzip
};

class SplitLabels : public testing::TestWithParam<std::tuple<Path, bool>> {
protected:
    void SetUp() override
    {
        write_file(dir_ / "mail.mbox", labelled());
        ASSERT_EQ(std::system(("gzip -k " + (dir_ / "mail.mbox").string()).c_str()), 0);
        use_hard_links(links());
    }
    void TearDown() override { use_hard_links(true); }

    bool links() const { return std::get<bool>(GetParam()); }

    // Splits with labels (or without) into `out`; throws as the split does.
    std::int64_t split(const fs::path& out, bool labels = true)
    {
        std::jthread writer;
        SplitJob job = [&] {
            switch (std::get<Path>(GetParam())) {
            case Path::file:
                return SplitJob(std::string(dir_ / "mail.mbox"));
            case Path::pipe:
                return SplitJob(fed_through_a_pipe(labelled(), writer, 500));
            case Path::gzip:
                break;
            }
            return SplitJob(std::string(dir_ / "mail.mbox.gz"));
        }();
        MessagePlan plan;
        plan.labels = labels;
        plan.times = true;
        job.set_plan(plan);
        RecordingProgress progress;
        const std::string prefix = out.string() + "/";
        ensure_directory(out.string());
        std::int64_t written = 0;
        if (job.one_pass()) {
            written = job.split_in_one_pass(prefix, progress);
        } else {
            job.count(progress);
            written = job.extract(prefix, progress);
        }
        folders_ = job.facts().files.label_folders;
        return written;
    }

    // Every labelled message is under each of its labels' folders, as a
    // second name of its file (or a copy of it, with its time), and nothing
    // else is there or outside the target.
    void expect_label_folders(const fs::path& out)
    {
        std::set<std::string> expected{"mail.mbox", "mail.mbox.gz"};
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            if (entry.path() != out) {
                EXPECT_TRUE(expected.contains(entry.path().filename().string())) << entry.path();
            }
        }
        std::set<std::string> files;
        for (int k = 1; k <= 80; ++k)
            files.insert(message_file_name(k));
        for (const auto& [file, k] : expected_label_files())
            files.insert(file);
        EXPECT_EQ(files_under(out), files);
        for (const auto& [file, k] : expected_label_files()) {
            const fs::path numbered = out / message_file_name(k);
            EXPECT_EQ(read_file(out / file), read_file(numbered)) << file;
            EXPECT_EQ(inode(out / file) == inode(numbered), links()) << file;
            EXPECT_EQ(fs::last_write_time(out / file), fs::last_write_time(numbered)) << file;
        }
        EXPECT_EQ(folders_, 6);
    }

    TempDir dir_;
    std::int64_t folders_ = 0;
};

TEST_P(SplitLabels, PutsEachFileUnderItsLabelsAndNothingElse)
{
    EXPECT_EQ(split(dir_ / "out"), 80);
    expect_label_folders(dir_ / "out");
    // Run again: the same, with nothing hidden left over.
    EXPECT_EQ(split(dir_ / "out"), 80);
    expect_label_folders(dir_ / "out");
}

// What stands under a label folder's name is replaced, never written into:
// a second name of a file of the user's keeps its bytes. The hidden name
// that a run killed between a link and its rename leaves goes.
TEST_P(SplitLabels, ReplacesWhatStoodThereWithoutWritingIntoIt)
{
    write_file(dir_ / "mine.txt", "the user's own");
    fs::create_directories(dir_ / "out/labels/Inbox");
    fs::create_hard_link(dir_ / "mine.txt", dir_ / "out/labels/Inbox" / message_file_name(1));
    const fs::path left = dir_ / "out/labels/Inbox" / temporary_name(message_file_name(2));
    write_file(left, "left by a kill");
    EXPECT_EQ(split(dir_ / "out"), 80);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(read_file(dir_ / "mine.txt"), "the user's own");
    EXPECT_EQ(read_file(dir_ / "out/labels/Inbox" / message_file_name(1)),
              read_file(dir_ / "out" / message_file_name(1)));
}

// The hidden names that a kill leaves in label folders, at any depth, go
// with the next run into the target, with labels or without; a file of the
// user's there stays.
TEST_P(SplitLabels, LeftoversGoWithTheNextRunAlsoWithoutLabels)
{
    for (const bool labels : {true, false}) {
        fs::create_directories(dir_ / "out/labels/Work/Deep");
        const std::vector<fs::path> left{
            dir_ / "out/labels/Work" / temporary_name(message_file_name(3)),
            dir_ / "out/labels/Work/Deep" / temporary_name(message_file_name(4))};
        for (const fs::path& file : left)
            write_file(file, "left by a kill");
        write_file(dir_ / "out/labels/Work/notes.txt", "the user's own");
        EXPECT_EQ(split(dir_ / "out", labels), 80);
        for (const fs::path& file : left)
            EXPECT_FALSE(fs::exists(file)) << file << (labels ? " with labels" : " without");
        EXPECT_EQ(read_file(dir_ / "out/labels/Work/notes.txt"), "the user's own");
    }
}

// A link where a label's folder belongs could lead out of the target: it
// is refused, and nothing is written where it points.
TEST_P(SplitLabels, RefusesALinkWhereAFolderBelongs)
{
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directories(dir_ / "out/labels");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "out/labels/Inbox");
    try {
        split(dir_ / "out");
        ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path(), (dir_ / "out/labels/Inbox").string());
        EXPECT_EQ(error.reason(), "a link stands where the folder belongs");
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

std::string case_name(const testing::TestParamInfo<std::tuple<Path, bool>>& info)
{
    const char* paths[] = {"file", "pipe", "gzip"};
    return std::string(paths[static_cast<int>(std::get<Path>(info.param))])
        + (std::get<bool>(info.param) ? "_links" : "_copies");
}

INSTANTIATE_TEST_SUITE_P(Paths, SplitLabels,
                         testing::Combine(testing::Values(Path::file, Path::pipe, Path::gzip),
                                          testing::Bool()),
                         case_name);

} // namespace
} // namespace sifterly::test
