/*
 * Draws a running scan or extraction on a progress bar and a number label. Events from the job
 * store plain numbers, and the pacer calls back into show() to draw them. Numbers that arrive
 * between turns wait for a later turn or the closing finish().
 */
#include "progress.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

RepaintPacer::RepaintPacer(std::function<void()> show, std::chrono::milliseconds interval)
    : show_(std::move(show)),
      interval_(interval)
{
}

void RepaintPacer::finish()
{
    show_();
    // The window holds input back while a command works (clicks act on the
    // state it leaves), all but the requests to stop.
    QCoreApplication::processEvents();
    // Restarted after the events are handled, so a slow repaint does not use up the next interval.
    clock_.start();
}

BarScale::BarScale(std::int64_t maximum)
{
    // A maximum of 3,000,000,000 exceeds int, so one shift makes it 1,500,000,000.
    while ((maximum >> shift_) > std::numeric_limits<int>::max())
        ++shift_;
}

void showNumber(QLabel* label, std::int64_t number)
{
    const QString text = QString::number(number);
    label->setText(text);
    label->setAccessibleName(label->accessibleDescription() + QStringLiteral(": ") + text);
}

int BarScale::operator()(std::int64_t value) const
{
    return static_cast<int>(value >> shift_);
}

ScanDisplay::ScanDisplay(QProgressBar* bar, QLabel* count)
    : bar_(bar),
      count_label_(count),
      pacer_([this] { show(); })
{
}

void ScanDisplay::scan_started(std::int64_t size)
{
    scale_ = BarScale(size);
    // A range of 0 to 0 would turn the bar into a busy bar.
    bar_->setMaximum(std::max(scale_(size), 1));
}

void ScanDisplay::show()
{
    if (value_ >= 0)
        bar_->setValue(scale_(value_));
    // Both counts begin at 0: a scan that finds nothing leaves the label untouched.
    if (count_ != shown_count_) {
        showNumber(count_label_, count_);
        shown_count_ = count_;
    }
}

ExtractDisplay::ExtractDisplay(QProgressBar* bar, QLabel* written, std::int64_t maximum)
    : bar_(bar),
      written_label_(written),
      scale_(maximum),
      pacer_([this] { show(); })
{
    bar_->setMaximum(std::max(scale_(maximum), 1));
}

void ExtractDisplay::streamed(std::int64_t read, std::int64_t size)
{
    // Only the first report finds -1 here; it switches the bar from messages to bytes, so this
    // must precede storing read.
    if (read_ < 0) {
        scale_ = BarScale(size);
        bar_->setMaximum(std::max(scale_(size), 1));
    }
    read_ = read;
    pacer_.turn();
}

void ExtractDisplay::show()
{
    if (read_ >= 0)
        bar_->setValue(scale_(read_));
    if (written_ == shown_)
        return;
    showNumber(written_label_, written_);
    if (read_ < 0)
        bar_->setValue(scale_(written_ + 1));
    shown_ = written_;
}
