#include "headers.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <mutex>

namespace sifterly {

namespace {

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
    return text.find("=?") == std::string_view::npos
        && std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7f; });
}

std::string decoded_text(std::string_view raw)
{
    raw = trimmed(raw);
    if (is_plain(raw))
        return std::string(raw);
    // GMime reads C strings: the pieces between NUL bytes are decoded one by
    // one, and the NULs kept for the names to mend.
    const std::size_t nul = raw.find('\0');
    if (nul != std::string_view::npos)
        return decoded_text(raw.substr(0, nul)) + '\0' + decoded_text(raw.substr(nul + 1));
    const GMime& g = gmime();
    return std::string(trimmed(take(g, g.decode_text(g.options, std::string(raw).c_str()))));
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
    return text.empty() ? decoded_text(raw) : text;
}

std::optional<std::int64_t> decoded_date(std::string_view raw)
{
    raw = trimmed(raw);
    if (raw.empty())
        return std::nullopt;
    const GMime& g = gmime();
    GDateTime* date = g.decode_date(std::string(raw).c_str());
    if (!date)
        return std::nullopt;
    const std::int64_t seconds = g.to_unix(date);
    g.unref_date(date);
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

bool is_field_name(std::string_view name)
{
    return !name.empty()
        && std::ranges::all_of(name, [](char c) { return c > 0x20 && c < 0x7f && c != ':'; });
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

} // namespace

std::size_t header_block_length(std::string_view message, bool& complete)
{
    const std::size_t limit = std::min(message.size(), HeaderBlockLimit);
    for (std::size_t at = 0; at < limit;) {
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

void load_header_reader()
{
    gmime();
}

MessageHeaders read_headers(std::string_view block, std::string_view from_line)
{
    // Each field's value, unfolded; the first of a name counts.
    std::array<std::string, fields> values;
    std::array<bool, fields> seen{};
    int current = -1; // the field whose folded lines follow, if wanted
    bool in_field = false;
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
            if (in_field && current >= 0)
                values[static_cast<std::size_t>(current)] += line;
            continue;
        }
        current = -1;
        const std::size_t colon = line.find(':');
        in_field = colon != std::string_view::npos;
        if (!in_field)
            continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (!is_field_name(name)) {
            in_field = false;
            continue;
        }
        for (std::size_t f = 0; f < fields; ++f)
            if (!seen[f] && equal_ignoring_case(name, field_names[f])) {
                seen[f] = true;
                values[f] = line.substr(colon + 1);
                current = static_cast<int>(f);
            }
    }
    MessageHeaders headers;
    headers.date = decoded_date(values[date]);
    if (!from_line.empty())
        headers.envelope_date = envelope_date(from_line);
    headers.from = decoded_addresses(values[from]);
    headers.to = decoded_addresses(values[to]);
    headers.cc = decoded_addresses(values[cc]);
    headers.subject = decoded_text(values[subject]);
    headers.message_id = decoded_text(values[message_id]);
    return headers;
}

std::string iso8601(std::int64_t seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[32] = "";
    if (!::gmtime_r(&time, &utc)
        || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        return {};
    return text;
}

std::string name_date(std::int64_t seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[32] = "";
    if (!::gmtime_r(&time, &utc) || std::strftime(text, sizeof text, "%Y-%m-%d_%H%M%S", &utc) == 0)
        return {};
    return text;
}

} // namespace sifterly
