#include "dates.h"

#include "encoded_words.h"
#include "gmime_library.h"
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <vector>

namespace sifterly {

namespace {

// "Jan", "january", ...: a month's name, or its first three letters.
bool is_month(std::string_view word)
{
    constexpr std::string_view months = "janfebmaraprmayjunjulaugsepoctnovdec";
    if (word.size() < 3 || !std::ranges::all_of(word, [](char c) {
            return std::isalpha(static_cast<unsigned char>(c));
        }))
        return false;
    std::string start(word.substr(0, 3));
    for (char& c : start)
        c = static_cast<char>(c | 0x20);
    const std::size_t at = months.find(start);
    return at != std::string_view::npos && at % 3 == 0;
}

// Military zones, which RFC 5322 reads as -0000 (their sign was written
// both ways); J is none.
bool is_military_zone(std::string_view word)
{
    return word.size() == 1 && std::isalpha(static_cast<unsigned char>(word[0]))
        && (word[0] | 0x20) != 'j';
}

// Whether `word` is a time of day as RFC 5322 writes it, HH:MM or HH:MM:SS;
// a leap second (:60, which it allows) is read as the second before, which
// GMime would not read at all.
bool readable_time(std::string& word)
{
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t colon = word.find(':', at);
        parts.push_back(std::string_view(word).substr(at, colon - at));
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    const auto number = [](std::string_view part, std::size_t least, int most) {
        return part.size() >= least && part.size() <= 2
            && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })
            && std::stoi(std::string(part)) <= most;
    };
    if (parts.size() < 2 || parts.size() > 3 || !number(parts[0], 1, 23) || !number(parts[1], 2, 59)
        || (parts.size() == 3 && !number(parts[2], 2, 60)))
        return false;
    if (parts.size() == 3 && parts[2] == "60")
        word.replace(word.size() - 2, 2, "59");
    return true;
}

struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
};

Civil civil(std::int64_t seconds)
{
    using namespace std::chrono;
    const sys_seconds time{std::chrono::seconds(std::clamp(seconds, earliest, latest))};
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    return {static_cast<int>(date.year()),
            static_cast<unsigned>(date.month()),
            static_cast<unsigned>(date.day()),
            static_cast<unsigned>(clock.hours().count()),
            static_cast<unsigned>(clock.minutes().count()),
            static_cast<unsigned>(clock.seconds().count())};
}

// Appends `pattern` with the date's year, month, day, hour, minute and
// second written over its zeros at `at` (4 digits for the year, 2 for the
// others).
void append_date(std::string& text, std::int64_t seconds, std::string_view pattern,
                 const std::array<std::size_t, 6>& at)
{
    const Civil time = civil(seconds);
    const std::array<unsigned, 6> values{static_cast<unsigned>(time.year),
                                         time.month,
                                         time.day,
                                         time.hour,
                                         time.minute,
                                         time.second};
    const std::size_t start = text.size();
    text += pattern;
    for (std::size_t field = 0; field < values.size(); ++field) {
        unsigned value = values[field];
        for (std::size_t i = field == 0 ? 4 : 2; i > 0; --i, value /= 10)
            text[start + at[field] + i - 1] = static_cast<char>('0' + value % 10);
    }
}

} // namespace

// GMime 3.2 reads no date before 1970, reads two-digit years from 50 to 69
// as 2050 to 2069 and three-digit ones not at all, takes the military zones
// for offsets, an impossible zone (+9959) and a zone's name in lower case
// ("cst") for UTC. RFC 5322 (section 4.3)
// puts two-digit years 00 to 49 in 2000 to 2049 and 50 to 99 in 1950 to
// 1999, adds 1900 to a three-digit year and reads military zones as -0000.
// So the date goes to GMime with its year in four digits, those zones as
// -0000, a zone's name in capitals, an impossible zone refused, and a year before 1970 moved on by
// multiples of 400 years, which keeps every weekday: the seconds are moved
// back after.
std::optional<std::int64_t> decoded_date(std::string_view raw)
{
    raw = trimmed(raw);
    if (raw.empty())
        return std::nullopt;
    // Words between blanks, and after a comma ("Wed,27 Oct", which RFC 5322
    // allows): the same date reads the same whatever the blanks. A zone glued
    // to the time ("10:00:00-0500") is a word of its own, not lost.
    std::vector<std::string> words;
    for (std::size_t at = 0; at < raw.size();) {
        std::size_t end = std::min(raw.find_first_of(" \t\r\n", at), raw.size());
        const std::size_t comma = raw.find(',', at);
        if (comma < end)
            end = comma + 1;
        std::string_view word = raw.substr(at, end - at);
        const std::size_t sign = word.find(':') == std::string_view::npos
            ? std::string_view::npos
            : word.find_first_of("+-");
        if (sign != std::string_view::npos && sign > 0) {
            words.emplace_back(word.substr(0, sign));
            word.remove_prefix(sign);
        }
        if (!word.empty())
            words.emplace_back(word);
        at = comma < end ? end : end + 1;
    }
    const auto digits = [&](std::size_t i, std::size_t least, std::size_t most) {
        return i < words.size() && words[i].size() >= least && words[i].size() <= most
            && std::ranges::all_of(words[i], [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto time_at = [&](std::size_t i) {
        return i < words.size() && words[i].find(':') != std::string::npos;
    };
    // "Tue, 2 Jan 2024 10:00:00 +0000" has the year after the month and the
    // zone after the time; a From_ line's "Tue Jan  2 10:00:00 [MET] 2024"
    // has the time after the day and the year last.
    const std::size_t month = static_cast<std::size_t>(
        std::ranges::find_if(words, [](const std::string& w) { return is_month(w); })
        - words.begin());
    std::size_t year = words.size();
    std::size_t zone = words.size();
    std::size_t time = words.size();
    if (month > 0 && digits(month - 1, 1, 2) && digits(month + 1, 2, 4)) {
        year = month + 1;
        if (time_at(year + 1)) {
            time = year + 1;
            zone = year + 2;
        }
    } else if (digits(month + 1, 1, 2) && time_at(month + 2)) {
        time = month + 2;
        for (year = month + 3; year < words.size() && !digits(year, 2, 4);)
            ++year;
    }
    // A date without a year is no date (GMime would take the year 2000), nor
    // one without a time that reads as one (GMime would take midnight).
    if (year >= words.size() || time >= words.size() || !readable_time(words[time]))
        return std::nullopt;
    if (zone < words.size()) {
        std::string& z = words[zone];
        if (is_military_zone(z))
            z = "-0000";
        else if (std::ranges::all_of(
                     z, [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
            // Zone names are read in any case ("cst").
            std::ranges::transform(z, z.begin(), [](char c) {
                return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            });
        else if (z.size() == 5 && (z[0] == '+' || z[0] == '-')
                 && (z.substr(1, 2) > "23" || z.substr(3, 2) > "59"))
            return std::nullopt;
    }
    constexpr std::int64_t seconds_in_400_years = std::int64_t{146097} * 86400;
    std::int64_t shifted = 0; // by how many 400 years
    if (year < words.size()) {
        int number = std::stoi(words[year]);
        if (words[year].size() == 2)
            number += number < 50 ? 2000 : 1900;
        else if (words[year].size() == 3)
            number += 1900;
        if (number < 1970) {
            shifted = (1970 - number + 399) / 400;
            number += static_cast<int>(shifted * 400);
        }
        words[year] = std::to_string(number);
    }
    std::string text;
    for (const std::string& word : words)
        text.append(text.empty() ? "" : " ").append(word);
    const GMime& g = gmime();
    GDateTime* date = g.decode_date(text.c_str());
    if (!date)
        return std::nullopt;
    const std::int64_t seconds = g.to_unix(date) - shifted * seconds_in_400_years;
    g.unref_date(date);
    if (seconds < earliest || seconds > latest)
        return std::nullopt;
    return seconds;
}

void append_iso8601(std::string& text, std::int64_t seconds)
{
    append_date(text, seconds, "0000-00-00T00:00:00Z", {0, 5, 8, 11, 14, 17});
}

std::string iso8601(std::int64_t seconds)
{
    std::string text;
    append_iso8601(text, seconds);
    return text;
}

void append_name_date(std::string& text, std::int64_t seconds)
{
    append_date(text, seconds, "0000-00-00_000000", {0, 5, 8, 11, 13, 15});
}

} // namespace sifterly
