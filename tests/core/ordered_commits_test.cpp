#include "files/ordered_commits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sifterly {
namespace {

// Keeps the numbers of the messages committed, in the order they came.
class Committed final : public MessageRecorder {
public:
    void record(const MessageRecord& message) noexcept override
    {
        const std::lock_guard lock(mutex_);
        numbers_.push_back(message.number);
    }
    std::vector<std::int64_t> numbers()
    {
        const std::lock_guard lock(mutex_);
        return numbers_;
    }

private:
    std::mutex mutex_;
    std::vector<std::int64_t> numbers_;
};

DoneMessage recorded(std::int64_t k)
{
    return DoneMessage{std::nullopt, MessageRecord{k, std::to_string(k), 0, 0, {}}, {}};
}

// Both ways of committing, on the writers' threads and on a thread of its
// own, follow the same rules.
class OrderedCommitsTest : public testing::TestWithParam<bool> {
protected:
    Committed committed_;
    MessagePlan plan_{.recorder = &committed_};
    MessageOutput output_{plan_, ""};
};

INSTANTIATE_TEST_SUITE_P(Ways, OrderedCommitsTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "OwnThread" : "Writers"; });

std::vector<std::int64_t> claim(OrderedCommits& commits, int n)
{
    std::vector<std::int64_t> numbers;
    for (int i = 0; i < n; ++i)
        numbers.push_back(commits.claim().value());
    return numbers;
}

// Messages handed in out of order are committed in order, each once its
// predecessors are; one not chosen takes its turn and nothing else.
TEST_P(OrderedCommitsTest, CommitsInMessageOrder)
{
    OrderedCommits commits(output_, OrderedCommits::most_ahead, 100, GetParam());
    EXPECT_EQ(claim(commits, 5), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    commits.hand_in(3, recorded(3));
    commits.hand_in(2, DoneMessage{});
    commits.hand_in(5, recorded(5));
    EXPECT_EQ(commits.complete(), 0);
    commits.hand_in(1, recorded(1));
    commits.hand_in(4, recorded(4));
    commits.finish();
    EXPECT_EQ(committed_.numbers(), (std::vector<std::int64_t>{1, 3, 4, 5}));
    EXPECT_EQ(commits.complete(), 5);
}

// A stop keeps the messages handed in, in order, after the last committed
// one, and nothing after the first gap; no number is given any more.
TEST_P(OrderedCommitsTest, StopKeepsWhatIsWholeInOrder)
{
    OrderedCommits commits(output_, OrderedCommits::most_ahead, 100, GetParam());
    claim(commits, 4);
    commits.hand_in(1, recorded(1));
    commits.hand_in(2, recorded(2));
    commits.hand_in(4, recorded(4));
    commits.stop();
    EXPECT_FALSE(commits.claim());
    EXPECT_TRUE(commits.beyond(3));
    commits.hand_in(3, recorded(3));
    commits.finish();
    EXPECT_EQ(committed_.numbers(), (std::vector<std::int64_t>{1, 2}));
}

// A failure ends the commits at its message; the earliest one is thrown,
// whichever came first.
TEST_P(OrderedCommitsTest, FailureEndsAtTheEarliestFailedMessage)
{
    OrderedCommits commits(output_, OrderedCommits::most_ahead, 100, GetParam());
    claim(commits, 4);
    commits.hand_in(1, recorded(1));
    commits.fail(3, std::make_exception_ptr(std::runtime_error("third")));
    commits.fail(2, std::make_exception_ptr(std::runtime_error("second")));
    commits.hand_in(4, recorded(4));
    EXPECT_FALSE(commits.claim());
    try {
        commits.finish();
        FAIL() << "no failure thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "second");
    }
    EXPECT_EQ(committed_.numbers(), std::vector<std::int64_t>{1});
}

// No number is given past the window until the messages before it are
// committed, nor from the limit on.
TEST_P(OrderedCommitsTest, ClaimsStayWithinTheWindowAndTheLimit)
{
    OrderedCommits commits(output_, 2, 4, GetParam());
    claim(commits, 2);
    std::atomic<bool> claimed = false;
    std::jthread third([&] {
        EXPECT_EQ(commits.claim(), 3);
        claimed = true;
    });
    commits.hand_in(2, recorded(2));
    EXPECT_FALSE(claimed);
    commits.hand_in(1, recorded(1));
    third.join();
    EXPECT_TRUE(claimed);
    commits.hand_in(3, recorded(3));
    EXPECT_FALSE(commits.claim());
    commits.finish();
    EXPECT_EQ(committed_.numbers(), (std::vector<std::int64_t>{1, 2, 3}));
}

} // namespace
} // namespace sifterly
