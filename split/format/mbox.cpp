#include "mbox.h"

#include <array>

namespace sifterly {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reads a line word by word: runs of non-blank bytes between blanks. The
// line ends at its "\n", if the bytes go on past it.
class Words {
public:
    explicit Words(std::string_view line) : at_(line.data()), end_(line.data() + line.size()) {}

    // The next word; empty at the end.
    std::string_view next()
    {
        while (at_ < end_ && is_blank(*at_))
            ++at_;
        const char* begin = at_;
        while (at_ < end_ && !is_blank(*at_) && *at_ != '\n')
            ++at_;
        if (at_ < end_ && *at_ == '\n')
            end_ = at_;
        return {begin, static_cast<std::size_t>(at_ - begin)};
    }

private:
    const char* at_;
    const char* end_;
};

bool all_digits(std::string_view word, std::size_t min, std::size_t max)
{
    return word.size() >= min && word.size() <= max && std::ranges::all_of(word, is_digit);
}

// A name such as "Mon" or "Monday": begins with one of `names`, letters only.
bool is_name(std::string_view word, const std::array<std::string_view, 12>& names,
             std::size_t count)
{
    if (word.size() < 3 || !std::ranges::all_of(word, is_letter))
        return false;
    const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view name = names[i];
        if (lower(word[0]) == lower(name[0]) && lower(word[1]) == name[1]
            && lower(word[2]) == name[2])
            return true;
    }
    return false;
}

constexpr std::array<std::string_view, 12> weekdays
    = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::array<std::string_view, 12> months
    = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

// hh:mm or hh:mm:ss, the hour of one or two digits.
bool is_time(std::string_view word)
{
    const std::size_t colon = word.find(':');
    if (colon == std::string_view::npos || !all_digits(word.substr(0, colon), 1, 2))
        return false;
    const std::string_view rest = word.substr(colon + 1);
    return (rest.size() == 2 && all_digits(rest, 2, 2))
        || (rest.size() == 5 && rest[2] == ':' && all_digits(rest.substr(0, 2), 2, 2)
            && all_digits(rest.substr(3), 2, 2));
}

// A zone's name ("MET", "DST") or offset ("+0000").
bool is_zone(std::string_view word)
{
    if (!word.empty() && (word[0] == '+' || word[0] == '-'))
        return all_digits(word.substr(1), 4, 4);
    return word.size() <= 5 && !word.empty() && std::ranges::all_of(word, is_letter);
}

// How long the sender is that `line`, what follows "From ", begins with: it
// stands right after "From " and runs to a blank, but blanks in quotes are
// part of it ("john doe"@example.com) and a backslash keeps the byte after
// it; a pipermail archive writes it as "user at host". 0 for none.
std::size_t sender_length(std::string_view line)
{
    // What a sender's bytes are looked at for: most are none of these.
    enum : unsigned char {
        plain,
        ends,
        quote,
        escape
    };
    static constexpr auto kinds = [] {
        std::array<unsigned char, 256> kinds{};
        kinds[' '] = kinds['\t'] = kinds['\r'] = kinds['\n'] = ends;
        kinds['"'] = quote;
        kinds['\\'] = escape;
        return kinds;
    }();
    const auto kind = [&](std::size_t i) { return kinds[static_cast<unsigned char>(line[i])]; };
    bool quoted = false;
    std::size_t at = 0;
    for (; at < line.size(); ++at) {
        switch (kind(at)) {
        case plain:
            continue;
        case quote:
            quoted = !quoted;
            continue;
        case escape:
            if (at + 1 < line.size() && line[at + 1] != '\n')
                ++at;
            continue;
        default:
            break;
        }
        if (!quoted || line[at] == '\n')
            break;
    }
    if (at == 0 || at == line.size() || line[at] == '\n' || quoted)
        return 0;
    // " at " and a host.
    const std::string_view rest = line.substr(at, 4);
    if (rest.size() == 4 && rest[0] == ' ' && (rest[1] | 0x20) == 'a' && (rest[2] | 0x20) == 't'
        && rest[3] == ' ') {
        at += rest.size();
        while (at < line.size() && kind(at) != ends)
            ++at;
    }
    return at;
}

} // namespace

bool is_from_line(std::string_view line)
{
    if (!line.starts_with(FromLineMarker))
        return false;
    line.remove_prefix(FromLineMarker.size());
    const std::size_t sender = sender_length(line);
    if (sender == 0)
        return false;
    Words words(line.substr(sender));
    if (!is_name(words.next(), weekdays, 7) || !is_name(words.next(), months, 12)
        || !all_digits(words.next(), 1, 2) || !is_time(words.next()))
        return false;
    std::string_view word = words.next();
    while (is_zone(word))
        word = words.next();
    return all_digits(word, 4, 4) || all_digits(word, 2, 2);
}

std::string_view from_line_date(std::string_view line)
{
    if (!line.starts_with(FromLineMarker))
        return {};
    line.remove_prefix(FromLineMarker.size());
    const std::size_t sender = sender_length(line);
    if (sender == 0)
        return {};
    line.remove_prefix(sender);
    return line.substr(0, line.find('\n'));
}

std::optional<Format> format_named(std::string_view name)
{
    if (name == "marker")
        return Format::marker;
    if (name == "mbox")
        return Format::mbox;
    if (name == "mboxrd")
        return Format::mboxrd;
    return std::nullopt;
}

} // namespace sifterly
