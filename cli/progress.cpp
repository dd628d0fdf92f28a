/*
 * Turns the running numbers of a split into one terminal line that is redrawn in place. A report
 * stores its numbers first, and formats and draws a line only if due() allows it, so a skipped
 * redraw loses nothing: the next line shows the latest values. Scanning and one-pass splitting
 * share the read position and size. Call clear() before other output, or that text continues the
 * progress line.
 */
#include "progress.h"

#include <array>
#include <utility>

namespace sifterly::cli {

namespace {

int percent(std::int64_t part, std::int64_t whole)
{
    // An empty input counts as done, which also avoids dividing by zero. The division below
    // truncates: 999 of 1000 gives 99.
    if (whole <= 0)
        return 100;
    return static_cast<int>(part * 100 / whole);
}

// Carriage return, then erase to the end of the line.
constexpr const char* erase_line = "\r\033[K";

} // namespace

TerminalProgress::TerminalProgress(std::FILE* terminal, Clock clock)
    : terminal_(terminal),
      clock_(std::move(clock))
{
}

void TerminalProgress::scan_started(std::int64_t size)
{
    size_ = size;
}

void TerminalProgress::reading(std::int64_t offset)
{
    scanned_ = offset;
    if (due())
        draw_scan();
}

void TerminalProgress::found(std::int32_t count)
{
    found_ = count;
    // Matches come by the million: past the first few hundred, even the
    // clock is asked only once for every 256 of them.
    if ((count < 256 || count % 256 == 0 || !shown_) && due())
        draw_scan();
}

std::string TerminalProgress::read_so_far() const
{
    if (size_ < 0)
        return format_bytes(scanned_);
    return format_bytes(scanned_) + " of " + format_bytes(size_) + " ("
        + std::to_string(percent(scanned_, size_)) + "%)";
}

void TerminalProgress::draw_scan()
{
    draw("Scanning: " + read_so_far() + (size_ < 0 ? " read, " : ", ") + std::to_string(found_)
         + (found_ == 1 ? " message" : " messages") + " found");
}

void TerminalProgress::written(std::int64_t written, std::int64_t total)
{
    written_ = written;
    if (!due())
        return;
    // Without a total there is no percentage, so the line uses the position and size last stored
    // by streamed().
    if (total <= 0) {
        draw_stream();
        return;
    }
    draw("Writing: " + std::to_string(written) + " of " + std::to_string(total) + " messages ("
         + std::to_string(percent(written, total)) + "%)");
}

void TerminalProgress::streamed(std::int64_t read, std::int64_t size)
{
    scanned_ = read;
    size_ = size;
    if (due())
        draw_stream();
}

void TerminalProgress::draw_stream()
{
    draw("Splitting: " + read_so_far() + " read, " + std::to_string(written_)
         + (written_ == 1 ? " message" : " messages") + " written");
}

void TerminalProgress::clear()
{
    if (!shown_)
        return;
    std::fputs(erase_line, terminal_);
    std::fflush(terminal_);
    // The next due() then answers true at once, whatever the interval.
    shown_ = false;
}

bool TerminalProgress::due()
{
    // Asked before a line is formatted: a scan reports every match, and
    // formatting costs far more than the search that found it.
    const auto now = clock_();
    if (shown_ && now - last_draw_ < redraw_interval)
        return false;
    // Moves only when a draw is granted; refused calls must not push the next draw back.
    last_draw_ = now;
    return true;
}

void TerminalProgress::draw(const std::string& line)
{
    shown_ = true;
    std::fputs(erase_line, terminal_);
    std::fputs(line.c_str(), terminal_);
    std::fflush(terminal_);
}

std::string format_bytes(std::int64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    constexpr std::array units{"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Stops at the last unit, so larger values stay in TiB. Rounding comes later: 1048575 bytes
    // leave the loop as 1023.999 and print as "1024.0 KiB".
    while (value >= 1024 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f %s", value, units[unit]);
    return text.data();
}

} // namespace sifterly::cli
