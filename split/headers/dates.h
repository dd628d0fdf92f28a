#pragma once

// Dates as a message's header and its From_ line give them, and as names and
// the index show them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sifterly {

// The dates a message may carry: the years 0 to 9999, which four digits show.
constexpr std::int64_t earliest = -62167219200; // 0000-01-01T00:00:00Z
constexpr std::int64_t latest = 253402300799; // 9999-12-31T23:59:59Z

// The date of a Date field's raw value, or of a From_ line's date, in
// seconds since 1970; none where it is no readable date.
std::optional<std::int64_t> decoded_date(std::string_view raw);

// A date as read above, in UTC: "2024-01-01T10:00:00Z" ...
std::string iso8601(std::int64_t seconds);
void append_iso8601(std::string& text, std::int64_t seconds);
// ... and "2024-01-01_100000".
void append_name_date(std::string& text, std::int64_t seconds);

} // namespace sifterly
