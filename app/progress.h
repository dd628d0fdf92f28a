#pragma once

#include "split.h"

#include <QElapsedTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

class QLabel;
class QProgressBar;

// Shows `number` in one of the form's two numbers, and gives a screen reader
// what it counts with it ("Items Found: 45"), from the label's description.
void showNumber(QLabel* label, std::int64_t number);

// Runs the event-loop turn of a long command (repaint, busy indicator, the
// requests to stop) at most once per interval. A repaint costs about as much as scanning
// a megabyte, so one per match or per message would make the window far
// slower than the work it shows.
class RepaintPacer {
public:
    // `show` writes the numbers gathered so far into the controls.
    explicit RepaintPacer(std::function<void()> show,
                          std::chrono::milliseconds interval = std::chrono::milliseconds(20));

    // Shows and turns on the first call and then whenever the interval has passed.
    void turn()
    {
        if (clock_.isValid() && clock_.elapsed() < interval_.count())
            return;
        finish();
    }
    // Shows and turns once the interval has passed since the last turn; never
    // the first, which stays with the first event shown.
    void pace()
    {
        if (clock_.isValid())
            turn();
    }
    // Shows and turns now; every command calls it before it ends.
    void finish();

private:
    std::function<void()> show_;
    std::chrono::milliseconds interval_;
    QElapsedTimer clock_;
};

// QProgressBar counts in int: larger values are shifted right far enough to fit.
class BarScale {
public:
    explicit BarScale(std::int64_t maximum = 0);
    int operator()(std::int64_t value) const;

private:
    int shift_ = 0;
};

// What the window shows of a scan: the bar follows the read position and the
// count label the number of messages found. The scanner's events only store
// numbers; the pacer puts them on screen, before reads and after matches.
class ScanDisplay final : public sifterly::SplitProgress {
public:
    ScanDisplay(QProgressBar* bar, QLabel* count);

    void scan_started(std::int64_t size) override;
    void reading(std::int64_t offset) override
    {
        value_ = offset;
        pacer_.turn();
    }
    void found(std::int32_t count) override
    {
        count_ = count;
        pacer_.turn();
    }
    void scan_ended(std::int64_t size) override { value_ = size; }
    // The job asks often: a turn now and then lets a request to stop in.
    bool stop_requested() override
    {
        pacer_.pace();
        return stop_ && stop_();
    }
    void finish() { pacer_.finish(); }

    // Where the job learns that the user asked it to stop.
    void setStop(std::function<bool()> stop) { stop_ = std::move(stop); }
    std::int32_t found() const { return count_; }

private:
    void show();

    std::function<bool()> stop_;
    QProgressBar* bar_;
    QLabel* count_label_;
    BarScale scale_;
    std::int64_t value_ = -1;
    std::int32_t count_ = 0;
    std::int32_t shown_count_ = 0;
    RepaintPacer pacer_;
};

// What the window shows of an extraction: the number of the message last
// written and the bar at that number plus one; for a mailbox read in one pass
// (a compressed one), the bar follows the bytes read from the file instead.
class ExtractDisplay final : public sifterly::SplitProgress {
public:
    ExtractDisplay(QProgressBar* bar, QLabel* written, std::int64_t maximum);

    void written(std::int64_t message, std::int64_t /*total*/) override
    {
        written_ = message;
        pacer_.turn();
    }
    void streamed(std::int64_t read, std::int64_t size) override;
    bool stop_requested() override
    {
        pacer_.pace();
        return stop_ && stop_();
    }
    void finish() { pacer_.finish(); }

    void setStop(std::function<bool()> stop) { stop_ = std::move(stop); }

private:
    void show();

    std::function<bool()> stop_;
    QProgressBar* bar_;
    QLabel* written_label_;
    BarScale scale_;
    std::int64_t written_ = 0;
    std::int64_t shown_ = 0;
    // Bytes read, once the extraction reports them; -1 before.
    std::int64_t read_ = -1;
    RepaintPacer pacer_;
};
