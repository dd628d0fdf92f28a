#pragma once

#include "split.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace sifterly::cli {

// The live progress line on a terminal: bytes scanned while counting, then
// messages written while extracting; bytes read and messages written while
// splitting in one pass, where the number of messages is not known. Redrawn in place at most ten
// times a second, since a scan reports after every match and a terminal is slow.
class TerminalProgress final : public SplitProgress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds redraw_interval{100};

    explicit TerminalProgress(std::FILE* terminal, Clock clock = &std::chrono::steady_clock::now);

    void scan_started(std::int64_t size) override;
    void reading(std::int64_t offset) override;
    void found(std::int32_t count) override;
    void written(std::int64_t message, std::int64_t total) override;
    void streamed(std::int64_t read, std::int64_t size) override;

    // Removes the line, so that what follows starts on a clean line.
    void clear();

private:
    // Whether the line is to be drawn now; if so, the clock starts over.
    bool due();
    void draw_scan();
    void draw_stream();
    // "12.0 MiB of 100.0 MiB (12%)", or "12.0 MiB" when the size is unknown.
    std::string read_so_far() const;
    void draw(const std::string& line);

    std::FILE* terminal_;
    Clock clock_;
    std::chrono::steady_clock::time_point last_draw_{};
    bool shown_ = false;
    // -1 until a size is known: a stream has none.
    std::int64_t size_ = -1;
    std::int64_t scanned_ = 0;
    std::int32_t found_ = 0;
    std::int64_t written_ = 0;
};

// "1023 B", "1.5 KiB", "12.0 MiB", "1.0 GiB".
std::string format_bytes(std::int64_t bytes);

} // namespace sifterly::cli
