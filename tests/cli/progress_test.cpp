#include "progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace std::chrono_literals;
using sifterly::cli::TerminalProgress;

// A terminal kept in memory, with a clock that moves only when told.
class TerminalProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        terminal_ = open_memstream(&buffer_, &length_);
        ASSERT_NE(terminal_, nullptr);
    }
    void TearDown() override
    {
        std::fclose(terminal_);
        std::free(buffer_);
    }

    TerminalProgress make_progress()
    {
        return TerminalProgress(terminal_, [this] { return now_; });
    }

    std::string shown()
    {
        std::fflush(terminal_);
        return std::string(buffer_, length_);
    }

    std::chrono::steady_clock::time_point now_{};

private:
    std::FILE* terminal_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t length_ = 0;
};

TEST_F(TerminalProgressTest, ShowsBytesScannedMessagesFoundAndPercentage)
{
    auto progress = make_progress();
    progress.scan_started(3 * 1024 * 1024);
    progress.found(1);
    now_ += 100ms;
    progress.reading(1536 * 1024);
    EXPECT_EQ(shown(),
              "\r\033[KScanning: 0 B of 3.0 MiB (0%), 1 message found"
              "\r\033[KScanning: 1.5 MiB of 3.0 MiB (50%), 1 message found");
}

TEST_F(TerminalProgressTest, ShowsMessagesWritten)
{
    auto progress = make_progress();
    progress.written(1, 3);
    EXPECT_EQ(shown(), "\r\033[KWriting: 1 of 3 messages (33%)");
}

// A split in one pass knows the bytes read, and the size only of a file.
TEST_F(TerminalProgressTest, ShowsBytesReadAndMessagesWrittenInOnePass)
{
    auto progress = make_progress();
    progress.streamed(2 * 1024 * 1024, -1);
    now_ += 100ms;
    progress.written(7, 0);
    now_ += 100ms;
    progress.streamed(1024 * 1024, 4 * 1024 * 1024);
    now_ += 100ms;
    progress.scan_started(-1);
    progress.found(2);
    EXPECT_EQ(shown(),
              "\r\033[KSplitting: 2.0 MiB read, 0 messages written"
              "\r\033[KSplitting: 2.0 MiB read, 7 messages written"
              "\r\033[KSplitting: 1.0 MiB of 4.0 MiB (25%) read, 7 messages written"
              "\r\033[KScanning: 1.0 MiB read, 2 messages found");
}

// The first message of a pipe may be written before any byte count is
// reported: the line shows what is known, and no size that is not.
TEST_F(TerminalProgressTest, FirstFrameOfOnePassShowsNoSizeItDoesNotKnow)
{
    auto progress = make_progress();
    progress.written(1, 0);
    EXPECT_EQ(shown(), "\r\033[KSplitting: 0 B read, 1 message written");
}

// With the clock standing still, a million matches draw the line once.
TEST_F(TerminalProgressTest, AMillionMatchesWithinOneIntervalDrawOnce)
{
    auto progress = make_progress();
    progress.scan_started(1 << 30);
    for (int n = 1; n <= 1000000; ++n)
        progress.found(n);
    EXPECT_EQ(shown(), "\r\033[KScanning: 0 B of 1.0 GiB (0%), 1 message found");
}

TEST_F(TerminalProgressTest, EmptyFileIsComplete)
{
    auto progress = make_progress();
    progress.scan_started(0);
    progress.reading(0);
    EXPECT_EQ(shown(), "\r\033[KScanning: 0 B of 0 B (100%), 0 messages found");
}

// A scan reports after every match; the terminal must not be redrawn each time.
TEST_F(TerminalProgressTest, RedrawsAtMostTenTimesASecond)
{
    auto progress = make_progress();
    progress.scan_started(100);
    progress.reading(0);
    const std::string first = shown();

    for (int match = 1; match <= 1000; ++match) {
        progress.found(match);
        now_ += 99us;
    }
    EXPECT_EQ(shown(), first) << "redrawn before 100 ms had passed";

    now_ += 1ms;
    progress.reading(0);
    EXPECT_EQ(shown(), first + "\r\033[KScanning: 0 B of 100 B (0%), 1000 messages found");
}

TEST_F(TerminalProgressTest, ClearErasesTheLineOnlyWhenOneIsShown)
{
    auto progress = make_progress();
    progress.clear();
    EXPECT_EQ(shown(), "");

    progress.written(3, 3);
    progress.clear();
    EXPECT_EQ(shown(), "\r\033[KWriting: 3 of 3 messages (100%)\r\033[K");

    // After a clear the next line appears at once, whatever the clock says.
    progress.written(3, 3);
    EXPECT_EQ(shown(),
              "\r\033[KWriting: 3 of 3 messages (100%)\r\033[K"
              "\r\033[KWriting: 3 of 3 messages (100%)");
}

TEST(FormatBytes, PicksTheUnit)
{
    using sifterly::cli::format_bytes;
    EXPECT_EQ(format_bytes(0), "0 B");
    EXPECT_EQ(format_bytes(1023), "1023 B");
    EXPECT_EQ(format_bytes(1024), "1.0 KiB");
    EXPECT_EQ(format_bytes(500000), "488.3 KiB");
    EXPECT_EQ(format_bytes(std::int64_t{1} << 30), "1.0 GiB");
    EXPECT_EQ(format_bytes(std::int64_t{5} << 40), "5.0 TiB");
}

} // namespace
