/*
 * Decides which messages a split takes, and parses the number lists and dates that such a choice
 * is given as. Number ranges are sorted and merged when set, and the lookups and counts rely on
 * that. takes() tests the number first and looks at headers only when a date, sender or subject
 * was asked for. Search texts are folded once when set, and each header is folded the same way
 * before the comparison.
 */
#include "selection.h"

#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cwctype>
#include <locale.h>

namespace sifterly {

void Selection::set_numbers(std::vector<NumberRange> ranges)
{
    std::sort(ranges.begin(), ranges.end(),
              [](const NumberRange& a, const NumberRange& b) { return a.first < b.first; });
    std::vector<NumberRange> apart;
    for (const NumberRange& range : ranges) {
        // Testing NoLast first keeps last + 1 from overflowing. Ranges that merely touch are
        // joined too, so 1-3 and 4-6 become 1-6, and the max keeps 1-10 whole when 5-7 follows.
        if (!apart.empty()
            && (apart.back().last == NumberRange::NoLast || range.first <= apart.back().last + 1))
            apart.back().last = std::max(apart.back().last, range.last);
        else
            apart.push_back(range);
    }
    // An empty list is still stored, and then no number is taken; that differs from numbers never
    // having been set, which takes them all.
    numbers_ = std::move(apart);
}

void Selection::set_from(std::string_view text)
{
    from_ = folded(text);
}

void Selection::set_subject(std::string_view text)
{
    subject_ = folded(text);
}

bool Selection::selects() const
{
    return numbers_ || reads_headers();
}

bool Selection::reads_headers() const
{
    return since || before || !from_.empty() || !subject_.empty();
}

bool Selection::takes_number(std::int64_t k) const
{
    if (!numbers_)
        return true;
    // Finds the first range that begins after k; since the ranges are apart, only the one before
    // it can hold k. With 1-10 and 25-30, k = 12 leads back to 1-10 and is refused because 12 >
    // 10.
    const auto after = std::upper_bound(
        numbers_->begin(), numbers_->end(), k,
        [](std::int64_t n, const NumberRange& range) { return n < range.first; });
    return after != numbers_->begin() && k <= std::prev(after)->last;
}

bool Selection::takes(std::int64_t k, const MessageHeaders* headers) const
{
    if (!takes_number(k))
        return false;
    if (!reads_headers())
        return true;
    // Without headers a date or text condition cannot be shown to hold, so the message is left
    // out.
    if (!headers)
        return false;
    if (since || before) {
        if (!headers->date || (since && *headers->date < *since)
            || (before && *headers->date >= *before))
            return false;
    }
    if (!from_.empty() && folded(headers->from).find(from_) == std::string::npos)
        return false;
    if (!subject_.empty() && folded(headers->subject).find(subject_) == std::string::npos)
        return false;
    return true;
}

std::int64_t Selection::last_number() const
{
    if (!numbers_)
        return NumberRange::NoLast;
    // Merging leaves the highest end in the last range. An empty list gives 0, below the first
    // message number.
    return numbers_->empty() ? 0 : numbers_->back().last;
}

std::int64_t Selection::numbers_within(std::int64_t total) const
{
    if (!numbers_)
        return total;
    std::int64_t within = 0;
    // No number is counted twice because the ranges are apart. For 1-10 and 40- with a total of 50
    // this gives 10 + 11 = 21.
    for (const NumberRange& range : *numbers_)
        if (range.first <= total)
            within += std::min(range.last, total) - range.first + 1;
    return within;
}

namespace {

// A number of digits only; none for anything else or one too large.
std::optional<std::int64_t> digits(std::string_view text)
{
    std::int64_t value = 0;
    // Checked before from_chars, which would accept a leading minus sign.
    if (text.empty()
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::vector<NumberRange> message_list(std::string_view text)
{
    std::vector<NumberRange> ranges;
    // The <= makes an empty text or a trailing comma yield an empty item, which is then refused
    // below.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view item = text.substr(at, comma - at);
        const std::size_t dash = item.find('-');
        // Without a dash, substr takes the whole item. "-5" has nothing before its dash and is
        // refused.
        const std::optional<std::int64_t> first = digits(item.substr(0, dash));
        std::optional<std::int64_t> last = first;
        if (dash != std::string_view::npos)
            last = dash + 1 == item.size() ? NumberRange::NoLast : digits(item.substr(dash + 1));
        if (!first || !last || *first < 1)
            throw BadSelection("\"" + std::string(item)
                               + "\" is no message number or range (such as 7, 1-10 or 40-)");
        if (*last < *first)
            throw BadSelection("the range \"" + std::string(item) + "\" ends before it begins");
        ranges.push_back({*first, *last});
        at = comma + 1;
    }
    return ranges;
}

std::int64_t date_given(std::string_view text, bool after)
{
    const auto bad = [&] {
        return BadSelection("\"" + std::string(text)
                            + "\" is no date: use YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS] in UTC");
    };
    std::string_view rest = text;
    if (rest.ends_with('Z') || rest.ends_with('z'))
        rest.remove_suffix(1);
    // Fields of fixed width: the date, then optionally the hour, minute, second.
    const auto field = [&](std::size_t at, std::size_t width) {
        // The length is tested before substr, so a field that runs past the end is a bad date and
        // not an out-of-range access.
        const std::optional<std::int64_t> value
            = at + width <= rest.size() ? digits(rest.substr(at, width)) : std::nullopt;
        if (!value)
            throw bad();
        return *value;
    };
    if (rest.size() < 10 || rest[4] != '-' || rest[7] != '-')
        throw bad();
    const std::chrono::year_month_day day{std::chrono::year(static_cast<int>(field(0, 4))),
                                          std::chrono::month(static_cast<unsigned>(field(5, 2))),
                                          std::chrono::day(static_cast<unsigned>(field(8, 2)))};
    // Refuses days the calendar lacks, such as 30 February.
    if (!day.ok())
        throw bad();
    std::int64_t seconds = std::chrono::sys_days(day).time_since_epoch() / std::chrono::seconds(1);
    // The unit follows the precision given: a day, a minute or a second. With `after`,
    // "2024-01-31" gives the start of 1 February and "2024-01-31T12:30" gives 12:31:00.
    std::int64_t unit = 24 * 60 * 60;
    if (rest.size() > 10) {
        // Sixteen characters reach through the minute and nineteen through the second; lengths
        // between them are refused below.
        if ((rest[10] != 'T' && rest[10] != 't' && rest[10] != ' ') || rest.size() < 16
            || rest[13] != ':')
            throw bad();
        const std::int64_t hour = field(11, 2);
        const std::int64_t minute = field(14, 2);
        std::int64_t second = 0;
        unit = 60;
        if (rest.size() > 16) {
            if (rest.size() != 19 || rest[16] != ':')
                throw bad();
            second = field(17, 2);
            unit = 1;
        }
        // Second 60 is let through for leap seconds and counts as the first second of the next
        // minute.
        if (hour > 23 || minute > 59 || second > 60)
            throw bad();
        seconds += hour * 3600 + minute * 60 + second;
    }
    return after ? seconds + unit : seconds;
}

namespace {

// The C.UTF-8 locale's letters, whatever the process's own locale; none
// where the system lacks it, and then ASCII letters alone are folded.
locale_t utf8_letters()
{
    // Created on the first call and kept for the life of the process, so callers must not free it.
    static const locale_t letters = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return letters;
}

} // namespace

std::string folded(std::string_view text)
{
    const locale_t letters = utf8_letters();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            ++i;
            continue;
        }
        char32_t c = 0;
        const std::size_t length = utf8_character(text.substr(i), c);
        if (length == 0) {
            out += text[i++];
            continue;
        }
        // Without the locale the character keeps its case, and is still written back as UTF-8.
        if (letters)
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), letters));
        append_utf8(out, c);
        i += length;
    }
    return out;
}

} // namespace sifterly
