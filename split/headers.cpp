#include "headers.h"

#include "mbox.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace sifterly {

namespace {

// The dates a message may carry: the years 0 to 9999, which four digits show.
constexpr std::int64_t earliest = -62167219200; // 0000-01-01T00:00:00Z
constexpr std::int64_t latest = 253402300799; // 9999-12-31T23:59:59Z

// GMime and the GLib it brings take longer to load than the whole of a
// count, so they are loaded only when a split reads headers.
struct GMime {
    decltype(&g_mime_init) init = nullptr;
    decltype(&g_mime_parser_options_get_default) default_options = nullptr;
    decltype(&g_mime_utils_header_decode_text) decode_text = nullptr;
    decltype(&g_mime_utils_header_decode_date) decode_date = nullptr;
    decltype(&internet_address_list_parse) parse_addresses = nullptr;
    decltype(&internet_address_list_length) address_count = nullptr;
    decltype(&internet_address_list_to_string) addresses_text = nullptr;
    decltype(&g_object_unref) unref = nullptr;
    decltype(&g_date_time_to_unix) to_unix = nullptr;
    decltype(&g_date_time_unref) unref_date = nullptr;
    decltype(&g_free) free = nullptr;
    GMimeParserOptions* options = nullptr;
};

template <typename Function>
void bind(void* library, const char* name, Function& function)
{
    void* symbol = ::dlsym(library, name);
    if (!symbol)
        throw HeaderReaderMissing(std::string("cannot load GMime: no ") + name + " in "
                                  + SIFTERLY_GMIME_LIBRARY);
    function = reinterpret_cast<Function>(symbol);
}

GMime load()
{
    // Never closed: GLib cannot be unloaded.
    void* library = ::dlopen(SIFTERLY_GMIME_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = ::dlerror();
        throw HeaderReaderMissing(std::string("cannot load GMime, which reads the headers: ")
                                  + (reason ? reason : SIFTERLY_GMIME_LIBRARY));
    }
    GMime gmime;
    bind(library, "g_mime_init", gmime.init);
    bind(library, "g_mime_parser_options_get_default", gmime.default_options);
    bind(library, "g_mime_utils_header_decode_text", gmime.decode_text);
    bind(library, "g_mime_utils_header_decode_date", gmime.decode_date);
    bind(library, "internet_address_list_parse", gmime.parse_addresses);
    bind(library, "internet_address_list_length", gmime.address_count);
    bind(library, "internet_address_list_to_string", gmime.addresses_text);
    bind(library, "g_object_unref", gmime.unref);
    bind(library, "g_date_time_to_unix", gmime.to_unix);
    bind(library, "g_date_time_unref", gmime.unref_date);
    bind(library, "g_free", gmime.free);
    gmime.init();
    gmime.options = gmime.default_options();
    return gmime;
}

const GMime& gmime()
{
    static std::once_flag once;
    static GMime loaded;
    std::call_once(once, [] { loaded = load(); });
    return loaded;
}

// Takes a string that GLib allocated.
std::string take(const GMime& g, char* text)
{
    if (!text)
        return {};
    std::string taken(text);
    g.free(text);
    return taken;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Text that GMime would give back as it is: ASCII without encoded words.
bool is_plain(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c < 0x20 || c >= 0x7f || (c == '=' && i + 1 < text.size() && text[i + 1] == '?'))
            return false;
    }
    return true;
}

// The text of a value as it stands, encoded words decoded.
std::string decoded(std::string_view raw)
{
    if (is_plain(raw))
        return std::string(raw);
    // GMime reads C strings: the pieces between NUL bytes are decoded one by
    // one, and the NULs kept for the names to mend.
    const std::size_t nul = raw.find('\0');
    if (nul != std::string_view::npos)
        return decoded(raw.substr(0, nul)) + '\0' + decoded(raw.substr(nul + 1));
    const GMime& g = gmime();
    return take(g, g.decode_text(g.options, std::string(raw).c_str()));
}

// An unstructured value (Subject) ends with the blanks that it holds: they
// are part of it, as RFC 5322 has it. The blanks around a structured one
// (Message-ID) are not.
std::string decoded_text(std::string_view raw, bool unstructured)
{
    if (!unstructured)
        return decoded(trimmed(raw));
    while (!raw.empty() && is_blank(raw.front()))
        raw.remove_prefix(1);
    return decoded(raw);
}

std::string decoded_addresses(std::string_view raw)
{
    raw = trimmed(raw);
    if (is_plain(raw))
        return std::string(raw);
    const GMime& g = gmime();
    InternetAddressList* list = g.parse_addresses(g.options, std::string(raw).c_str());
    std::string text;
    if (list && g.address_count(list) > 0)
        text = take(g, g.addresses_text(list, nullptr, FALSE));
    if (list)
        g.unref(list);
    // What GMime cannot read as addresses is still shown, decoded as text.
    return text.empty() ? decoded(raw) : text;
}

std::optional<std::int64_t> decoded_date(std::string_view raw)
{
    raw = trimmed(raw);
    if (raw.empty())
        return std::nullopt;
    const GMime& g = gmime();
    thread_local std::string text;
    text.assign(raw);
    GDateTime* date = g.decode_date(text.c_str());
    if (!date)
        return std::nullopt;
    const std::int64_t seconds = g.to_unix(date);
    g.unref_date(date);
    if (seconds < earliest || seconds > latest)
        return std::nullopt;
    return seconds;
}

// The date of a From_ line: what follows the sender.
std::optional<std::int64_t> envelope_date(std::string_view from_line)
{
    constexpr std::string_view from = "From ";
    if (!from_line.starts_with(from))
        return std::nullopt;
    from_line.remove_prefix(from.size());
    while (!from_line.empty() && from_line.front() == ' ')
        from_line.remove_prefix(1);
    const std::size_t sender_end = from_line.find_first_of(" \t");
    if (sender_end == std::string_view::npos)
        return std::nullopt;
    const std::size_t line_end = from_line.find('\n');
    return decoded_date(from_line.substr(
        sender_end,
        line_end == std::string_view::npos ? std::string_view::npos : line_end - sender_end));
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

enum Field {
    date,
    from,
    to,
    cc,
    subject,
    message_id,
    fields
};
constexpr std::array<std::string_view, fields> field_names{"Date", "From",    "To",
                                                           "Cc",   "Subject", "Message-ID"};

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

std::size_t header_block_length(std::string_view message, bool& complete, std::size_t from)
{
    const std::size_t limit = std::min(message.size(), HeaderBlockLimit);
    for (std::size_t at = from; at < limit;) {
        const void* found = std::memchr(message.data() + at, '\n', limit - at);
        if (!found)
            break;
        const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - message.data());
        const bool empty = end == at || (end == at + 1 && message[at] == '\r');
        at = end + 1;
        if (empty) {
            complete = true;
            return at;
        }
    }
    complete = limit == HeaderBlockLimit;
    return limit;
}

void HeaderBlock::restart(std::string_view from_line)
{
    bytes_.clear();
    from_line_.assign(from_line);
    length_ = 0;
    next_line_ = 0;
    complete_ = false;
}

std::size_t HeaderBlock::take(const char* data, std::size_t size)
{
    if (complete_)
        return 0;
    const std::size_t kept = std::min(size, HeaderBlockLimit - bytes_.size());
    bytes_.append(data, kept);
    length_ = header_block_length(bytes_, complete_, next_line_);
    // Its whole lines are not empty: the next look begins after them.
    if (const std::size_t end = bytes_.rfind('\n'); end != std::string::npos)
        next_line_ = end + 1;
    return kept;
}

MessageHeaders HeaderBlock::read() const
{
    return read_headers(std::string_view(bytes_).substr(0, length_), from_line_);
}

void load_header_reader()
{
    gmime();
}

MessageHeaders read_headers(std::string_view block, std::string_view from_line)
{
    // Each field's value, unfolded; the first of a name counts. A value is
    // copied only when it is folded.
    struct Value {
        std::string_view first;
        std::string folded;
        bool seen = false;
        std::string_view text() const { return folded.empty() ? first : folded; }
    };
    std::array<Value, fields> values;
    Value* current = nullptr; // the field whose folded lines follow, if wanted
    for (std::size_t at = 0; at < block.size();) {
        std::size_t end = block.find('\n', at);
        if (end == std::string_view::npos)
            end = block.size();
        std::string_view line = block.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break;
        if (line.front() == ' ' || line.front() == '\t') {
            if (current) {
                if (current->folded.empty())
                    current->folded = current->first;
                current->folded += line;
            }
            continue;
        }
        // Only the names wanted are looked for: a line that is no field
        // (no colon, or a name that no field has) matches none of them.
        current = nullptr;
        switch (line.front() | 0x20) {
        case 'c':
        case 'd':
        case 'f':
        case 'm':
        case 's':
        case 't':
            break;
        default:
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        for (std::size_t f = 0; f < fields; ++f)
            if (!values[f].seen && equal_ignoring_case(name, field_names[f])) {
                values[f].seen = true;
                values[f].first = line.substr(colon + 1);
                current = &values[f];
            }
    }
    MessageHeaders headers;
    headers.date = decoded_date(values[date].text());
    // A line that long may be cut where it was read: its date is not read,
    // so that every way of reading the mailbox gives the same.
    if (!from_line.empty() && from_line.size() < FromLineWindow)
        headers.envelope_date = envelope_date(from_line);
    headers.from = decoded_addresses(values[from].text());
    headers.to = decoded_addresses(values[to].text());
    headers.cc = decoded_addresses(values[cc].text());
    headers.subject = decoded_text(values[subject].text(), true);
    headers.message_id = decoded_text(values[message_id].text(), false);
    return headers;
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
