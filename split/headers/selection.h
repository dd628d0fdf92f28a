#pragma once

// Which messages of a mailbox a split writes: by number, by date, by sender
// and by subject. Every message is chosen unless something here leaves it out.

#include "headers.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sifterly {

// Messages first..last; last is NoLast for "first and every one after".
struct NumberRange {
    static constexpr std::int64_t NoLast = std::numeric_limits<std::int64_t>::max();
    std::int64_t first = 1;
    std::int64_t last = NoLast;
};

// A text that cannot be read as what it was given for; the message says why.
class BadSelection : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class Selection {
public:
    // Only these messages, by number (an empty list chooses none).
    void set_numbers(std::vector<NumberRange> ranges);
    // Only messages whose Date lies in [since, before), in seconds since 1970;
    // a message without a readable Date is then not chosen.
    std::optional<std::int64_t> since;
    std::optional<std::int64_t> before;
    // Only messages whose decoded From or Subject holds the text, whatever
    // the case of either.
    void set_from(std::string_view text);
    void set_subject(std::string_view text);

    // Whether anything leaves messages out.
    bool selects() const;
    // Whether choosing needs the messages' headers.
    bool reads_headers() const;
    // Whether message k may be chosen, before its headers are read.
    bool takes_number(std::int64_t k) const;
    // Whether message k, with these headers, is chosen.
    bool takes(std::int64_t k, const MessageHeaders* headers) const;
    // The highest number that may be chosen; NumberRange::NoLast when the
    // numbers leave no end.
    std::int64_t last_number() const;
    // How many of the messages 1..total the numbers choose.
    std::int64_t numbers_within(std::int64_t total) const;

private:
    std::optional<std::vector<NumberRange>> numbers_; // ascending, apart
    std::string from_; // folded
    std::string subject_; // folded
};

// "1-10,25,40-": numbers and ranges, an open end for every message after.
// Throws BadSelection.
std::vector<NumberRange> message_list(std::string_view text);

// "2024-01-31", "2024-01-31T12:30", "2024-01-31 12:30:05" (UTC, a "Z" at
// the end allowed): the first second of that day, minute or second, or
// with `after`, the first second after it. Throws BadSelection.
std::int64_t date_given(std::string_view text, bool after);

// The text with every letter in lower case (UTF-8; bytes that are no
// character stay as they are), for comparing without regard to case.
std::string folded(std::string_view text);

} // namespace sifterly
