// Choosing messages: the texts that say which, and a split, a count and an
// index of only the chosen ones, the same on each path a mailbox takes.

#include "core_test_support.h"
#include "split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

namespace sifterly::test {
namespace {

namespace fs = std::filesystem;

TEST(Selection, ReadsListsAndDatesAsWritten)
{
    // The numbers in each list are ascending, so back() is the largest. "5-6,1-2,6-8" shows that
    // ranges may come out of order and overlap: 6 is named twice but chosen once. "40-" has no
    // end, and its list stops at 50 only because the probe below does.
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> lists{
        {"7", {7}},
        {"1-3,10", {1, 2, 3, 10}},
        {"40-", {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50}},
        {"5-6,1-2,6-8", {1, 2, 5, 6, 7, 8}},
        {"2-3,4-5", {2, 3, 4, 5}},
    };
    for (const auto& [text, chosen] : lists) {
        Selection selection;
        selection.set_numbers(message_list(text));
        for (std::int64_t k = 1; k <= 50; ++k)
            EXPECT_EQ(selection.takes_number(k), std::ranges::count(chosen, k) == 1)
                << text << " " << k;
        if (chosen.back() < 50) {
            EXPECT_EQ(selection.numbers_within(50), static_cast<std::int64_t>(chosen.size()))
                << text;
        }
    }
    // The last text has twenty digits, more than a signed 64-bit number can hold, and must be
    // refused rather than wrapped.
    for (const char* bad :
         {"", "0", "3-1", "a", "1,,2", "-5", "1-2-3", " 1", "99999999999999999999"})
        EXPECT_THROW(message_list(bad), BadSelection) << bad;

    const std::int64_t day = 1706659200; // 2024-01-31T00:00:00Z
    EXPECT_EQ(date_given("2024-01-31", false), day);
    EXPECT_EQ(date_given("2024-01-31", true), day + 86400);
    // With true, the result is the first second after the unit that was written: the next midnight
    // for a bare day, the next minute here, so 12:30 gives 12:31. That makes it usable as an
    // exclusive bound.
    EXPECT_EQ(date_given("2024-01-31T12:30", true), day + 12 * 3600 + 31 * 60);
    EXPECT_EQ(date_given("2024-01-31 12:30:05Z", false), day + 12 * 3600 + 30 * 60 + 5);
    EXPECT_EQ(date_given("1969-12-31", false), -86400);
    for (const char* bad : {"2024-02-30", "2024-1-31", "31.01.2024", "2024-01-31T25:00",
                            "2024-01-31T12", "2024-01-31T12:30:5", "yesterday"})
        EXPECT_THROW(date_given(bad, false), BadSelection) << bad;

    // The last Σ of a word folds to σ too, not to the final form ς, so a letter matches wherever
    // it stands.
    EXPECT_EQ(folded("ÉMILE Zoë ΣΑΣ"), "émile zoë σασ");
    // Bytes that are no character stay as they are.
    EXPECT_EQ(folded("A\xC3(\xFF"), "a\xC3(\xFF");
}

// 70 messages, enough for the file path's second writer: from Ann, Bob
// or Émile in turn, a subject that says FIX every fourth, dated one day
// apart from 2024-01-01 except message 7, which has no Date.
std::string seventy()
{
    std::string mailbox;
    for (int k = 1; k <= 70; ++k) {
        // Every separator line carries the same date, so only the Date header tells the messages
        // apart in time.
        mailbox += "From x@example.org Mon Jan  1 00:00:00 2024\n";
        const char* names[] = {"Ann <a@example.org>", "Bob <b@example.org>",
                               "=?UTF-8?Q?=C3=89mile?= <e@example.org>"};
        // The index is k % 3, so message 1 is from Bob, 2 from Émile and 3 from Ann. Émile's name
        // is in encoded form and must be decoded before a search can find it.
        mailbox += "From: " + std::string(names[k % 3]) + "\n";
        mailbox += "Subject: change " + std::to_string(k) + (k % 4 == 0 ? " fix" : "") + "\n";
        // The day starts again at 1 after each 28 messages: 28 is 28 Jan, 29 is 1 Feb, 56 is 28
        // Feb and 57 is 1 Mar. The date cases below rely on these borders.
        if (k != 7)
            mailbox += "Date: " + std::to_string((k - 1) % 28 + 1) + " "
                + (k <= 28       ? "Jan"
                       : k <= 56 ? "Feb"
                                 : "Mar")
                + " 2024 10:00:00 +0000\n";
        mailbox += "\nbody " + std::to_string(k) + "\n\n";
    }
    return mailbox;
}

// The predicate `chosen` states the expected answer from k alone, independently of the Selection
// that `choose` fills in.
struct SelectionCase {
    const char* name;
    std::function<void(Selection&)> choose;
    std::function<bool(int)> chosen;
};

// "until" asks for the end of 5 January, so message 5, sent at 10:00 that day, is in and message 6
// is out.
const SelectionCase selection_cases[] = {
    {"numbers", [](Selection& s) { s.set_numbers(message_list("2-3,10,64-")); },
     [](int k) { return k == 2 || k == 3 || k == 10 || k >= 64; }},
    {"since", [](Selection& s) { s.since = date_given("2024-03-01", false); },
     [](int k) { return k > 56; }},
    {"until", [](Selection& s) { s.before = date_given("2024-01-05", true); },
     [](int k) { return k <= 5; }},
    {"from_any_case", [](Selection& s) { s.set_from("éMILE"); }, [](int k) { return k % 3 == 2; }},
    {"subject_and_numbers",
     [](Selection& s) {
         // Both conditions must hold: every fourth message up to 20 leaves 4, 8, 12, 16 and 20.
         // The subjects have "fix" in lower case.
         s.set_subject("FIX");
         s.set_numbers(message_list("1-20"));
     },
     [](int k) { return k % 4 == 0 && k <= 20; }},
    {"undated_left_out",
     [](Selection& s) {
         s.set_numbers(message_list("6-8"));
         // Zero is 1970, earlier than every Date here, so this bound drops only message 7, which
         // has none. The date on its separator line does not stand in.
         s.since = 0;
     },
     [](int k) { return k == 6 || k == 8; }},
    {"none", [](Selection& s) { s.set_subject("no such subject"); }, [](int) { return false; }},
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const SelectionCase& c, std::ostream* out)
{
    *out << c.name;
}

// Keeps the numbers in the order of the calls, so comparing them with an ascending list also
// checks the order.
class Records final : public MessageRecorder {
public:
    void record(const MessageRecord& message) noexcept override
    {
        numbers.push_back(message.number);
    }
    std::vector<std::int64_t> numbers;
};

// case_name() uses these values as indexes into its own list of names; keep the two in the same
// order.
enum class Path {
    file,
    pipe,
    gzip
};

class SplitChosen : public testing::TestWithParam<std::tuple<SelectionCase, Path>> {
protected:
    // The file and gzip paths need the mailbox files that the test writes first; the pipe path
    // feeds the bytes from writer_.
    SplitJob job()
    {
        switch (std::get<Path>(GetParam())) {
        case Path::file:
            return SplitJob(std::string(dir_ / "mail.mbox"));
        case Path::pipe:
            return SplitJob(fed_through_a_pipe(seventy(), writer_, 300));
        case Path::gzip:
            return SplitJob(std::string(dir_ / "mail.mbox.gz"));
        }
        return SplitJob(std::string());
    }
    std::int64_t split(SplitJob& job, const fs::path& out)
    {
        RecordingProgress progress;
        // File names are appended directly to the prefix, so the slash is what puts them inside
        // the directory.
        const std::string prefix = out.string() + "/";
        if (job.one_pass())
            return job.split_in_one_pass(prefix, progress);
        job.count(progress);
        ensure_directory(out.string());
        return job.extract(prefix, progress);
    }

    TempDir dir_;
    // Declared after dir_, so it is destroyed, and thereby joined, before the directory object
    // goes.
    std::jthread writer_;
};

// Each chosen message is written under the name and with the bytes that a
// whole split gives it; no other file is written. A count gives their number
// and an index lists them, from a file and from a pipe.
TEST_P(SplitChosen, WritesCountsAndListsOnlyTheChosen)
{
    const auto& [c, path] = GetParam();
    write_file(dir_ / "mail.mbox", seventy());
    // -k keeps mail.mbox, which the whole split and the file path still read.
    ASSERT_EQ(std::system(("gzip -k " + (dir_ / "mail.mbox").string()).c_str()), 0);
    SplitJob whole(std::string(dir_ / "mail.mbox"));
    ASSERT_EQ(split(whole, dir_ / "whole"), 70);

    std::vector<std::int64_t> expected;
    for (int k = 1; k <= 70; ++k)
        if (c.chosen(k))
            expected.push_back(k);
    // Each job gets a fresh plan. The plan holds only a pointer to the recorder, which must
    // therefore outlive the job.
    const auto plan = [&](Records* records) {
        MessagePlan plan;
        c.choose(plan.selection);
        plan.recorder = records;
        return plan;
    };

    Records written;
    SplitJob chosen = job();
    chosen.set_plan(plan(&written));
    EXPECT_EQ(split(chosen, dir_ / "out"), static_cast<std::int64_t>(expected.size()));
    // The facts cover the whole mailbox, however few messages are chosen.
    EXPECT_EQ(chosen.facts().messages, 70);
    EXPECT_EQ(written.numbers, expected);
    std::set<std::string> names;
    // When nothing is chosen there may be no directory at all; the empty set of names is then the
    // right result.
    if (fs::exists(dir_ / "out"))
        for (const auto& entry : fs::directory_iterator(dir_ / "out"))
            names.insert(entry.path().filename());
    std::set<std::string> expected_names;
    for (const std::int64_t k : expected)
        expected_names.insert(message_file_name(k));
    EXPECT_EQ(names, expected_names);
    for (const std::string& name : names)
        EXPECT_EQ(read_file(dir_ / "out" / name), read_file(dir_ / "whole" / name)) << name;
    // Assigning an empty thread joins the one that fed the pipe, before job() starts another.
    writer_ = {};

    // The count must be the same with and without a recorder. The list is cleared first because
    // the split above filled it.
    for (Records* records : {static_cast<Records*>(nullptr), &written}) {
        written.numbers.clear();
        SplitJob counting = job();
        counting.set_plan(plan(records));
        RecordingProgress progress;
        EXPECT_EQ(counting.count_only(progress), static_cast<std::int64_t>(expected.size()));
        if (records) {
            EXPECT_EQ(records->numbers, expected);
        }
        writer_ = {};
    }
}

using ChosenCase = std::tuple<SelectionCase, Path>;

// Gives names such as "since_pipe"; GoogleTest needs them unique and made of letters, digits and
// underscores.
std::string case_name(const testing::TestParamInfo<ChosenCase>& info)
{
    const char* paths[] = {"file", "pipe", "gzip"};
    return std::string(std::get<SelectionCase>(info.param).name) + "_"
        + paths[static_cast<int>(std::get<Path>(info.param))];
}

// Seven selections on three paths make 21 tests.
INSTANTIATE_TEST_SUITE_P(Cases, SplitChosen,
                         testing::Combine(testing::ValuesIn(selection_cases),
                                          testing::Values(Path::file, Path::pipe, Path::gzip)),
                         case_name);

} // namespace
} // namespace sifterly::test
