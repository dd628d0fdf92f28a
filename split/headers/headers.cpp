#include "headers.h"

#include "base/loaded_library.h"
#include "format/mbox.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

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
    decltype(&internet_address_list_get_address) address = nullptr;
    decltype(&internet_address_get_name) address_name = nullptr;
    decltype(&internet_address_mailbox_get_addr) mailbox_address = nullptr;
    decltype(&internet_address_group_get_members) group_members = nullptr;
    decltype(&internet_address_group_get_type) group_type = nullptr;
    decltype(&g_type_check_instance_is_a) is_a = nullptr;
    decltype(&g_mime_encoding_base64_decode_step) base64_decode = nullptr;
    decltype(&g_mime_encoding_quoted_decode_step) quoted_decode = nullptr;
    decltype(&g_base64_encode) base64_encode = nullptr;
    decltype(&g_object_unref) unref = nullptr;
    decltype(&g_date_time_to_unix) to_unix = nullptr;
    decltype(&g_date_time_unref) unref_date = nullptr;
    decltype(&g_free) free = nullptr;
    decltype(&g_utf8_validate) validate = nullptr;
    decltype(&g_utf8_casefold) casefold = nullptr;
    decltype(&g_utf8_normalize) normalize = nullptr;
    GMimeParserOptions* options = nullptr;
};

GMime load()
{
    LoadedLibrary library(SIFTERLY_GMIME_LIBRARY);
    GMime gmime;
    library.bind("g_mime_init", gmime.init);
    library.bind("g_mime_parser_options_get_default", gmime.default_options);
    library.bind("g_mime_utils_header_decode_text", gmime.decode_text);
    library.bind("g_mime_utils_header_decode_date", gmime.decode_date);
    library.bind("internet_address_list_parse", gmime.parse_addresses);
    library.bind("internet_address_list_length", gmime.address_count);
    library.bind("internet_address_list_get_address", gmime.address);
    library.bind("internet_address_get_name", gmime.address_name);
    library.bind("internet_address_mailbox_get_addr", gmime.mailbox_address);
    library.bind("internet_address_group_get_members", gmime.group_members);
    library.bind("internet_address_group_get_type", gmime.group_type);
    library.bind("g_type_check_instance_is_a", gmime.is_a);
    library.bind("g_mime_encoding_base64_decode_step", gmime.base64_decode);
    library.bind("g_mime_encoding_quoted_decode_step", gmime.quoted_decode);
    library.bind("g_base64_encode", gmime.base64_encode);
    library.bind("g_object_unref", gmime.unref);
    library.bind("g_date_time_to_unix", gmime.to_unix);
    library.bind("g_date_time_unref", gmime.unref_date);
    library.bind("g_free", gmime.free);
    library.bind("g_utf8_validate", gmime.validate);
    library.bind("g_utf8_casefold", gmime.casefold);
    library.bind("g_utf8_normalize", gmime.normalize);
    if (!library.missing().empty())
        throw HeaderReaderMissing("cannot load GMime, which reads the headers: "
                                  + library.missing());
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

// One RFC 2047 encoded word, "=?charset?B?text?=" or with Q.
struct EncodedWord {
    std::size_t begin = 0; // of "=?"
    std::size_t end = 0; // after "?="
    std::string_view charset; // without a language
    char encoding = 'B';
    std::string_view text;
};

// The encoded word at text[at], where text[at] begins "=?".
std::optional<EncodedWord> encoded_word_at(std::string_view text, std::size_t at)
{
    const auto token_end = [&](std::size_t from) {
        std::size_t i = from;
        while (i < text.size() && text[i] != '?' && !is_blank(text[i]))
            ++i;
        return i;
    };
    EncodedWord word;
    word.begin = at;
    const std::size_t charset_end = token_end(at + 2);
    if (charset_end == at + 2 || charset_end + 3 > text.size() || text[charset_end] != '?'
        || text[charset_end + 2] != '?')
        return std::nullopt;
    word.charset = text.substr(at + 2, charset_end - at - 2);
    word.charset = word.charset.substr(0, word.charset.find('*'));
    word.encoding = static_cast<char>(text[charset_end + 1] & ~0x20);
    const std::size_t text_begin = charset_end + 3;
    const std::size_t text_end = token_end(text_begin);
    if ((word.encoding != 'B' && word.encoding != 'Q') || word.charset.empty()
        || text.substr(text_end, 2) != "?=")
        return std::nullopt;
    word.text = text.substr(text_begin, text_end - text_begin);
    word.end = text_end + 2;
    return word;
}

// The bytes an encoded word stands for. A base64 word without its padding
// keeps its last bytes.
void append_word_bytes(const GMime& g, const EncodedWord& word, std::string& bytes)
{
    std::string text(word.text);
    if (word.encoding == 'B')
        text.append((4 - text.size() % 4) % 4, '=');
    else
        std::ranges::replace(text, '_', ' ');
    const std::size_t start = bytes.size();
    bytes.resize(start + text.size() + 3);
    auto* out = reinterpret_cast<unsigned char*>(bytes.data() + start);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    int state = 0;
    guint32 save = 0;
    const std::size_t n = word.encoding == 'B'
        ? g.base64_decode(in, text.size(), out, &state, &save)
        : g.quoted_decode(in, text.size(), out, &state, &save);
    bytes.resize(start + n);
}

bool same_charset(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

// The text of `bytes` in `charset`, as UTF-8: given to GMime as one padded
// base64 word alone, whose charset conversion it makes.
std::string charset_text(const GMime& g, std::string_view charset, const std::string& bytes)
{
    char* encoded = g.base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    const std::string word
        = "=?" + std::string(charset) + "?b?" + std::string(encoded ? encoded : "") + "?=";
    g.free(encoded);
    return take(g, g.decode_text(g.options, word.c_str()));
}

// Encoded words that stand side by side (blanks between them do not count),
// decoded.
struct EncodedRun {
    std::size_t begin = 0; // of the first "=?"
    std::size_t end = 0; // after the last "?="
    std::string text; // UTF-8
};

// The first run of whole encoded words in text[from, ...); none where no
// whole one follows. GMime 3.2 decodes each encoded word on its own, drops
// what follows a padded base64 word and loses the last bytes of an unpadded
// one, so a character split across two words, or the words after the first,
// go missing; as a mail reader does, the words of one charset that stand
// side by side are taken as one run of bytes.
std::optional<EncodedRun> next_encoded_run(const GMime& g, std::string_view text, std::size_t from)
{
    for (std::size_t at = text.find("=?", from); at != std::string_view::npos;
         at = text.find("=?", at + 1)) {
        std::optional<EncodedWord> word = encoded_word_at(text, at);
        if (!word)
            continue;
        EncodedRun run{at, at, {}};
        std::string_view charset = word->charset;
        std::string bytes;
        for (;;) {
            append_word_bytes(g, *word, bytes);
            run.end = word->end;
            std::size_t next = run.end;
            while (next < text.size() && is_blank(text[next]))
                ++next;
            word = text.substr(next, 2) == "=?" ? encoded_word_at(text, next) : std::nullopt;
            if (!word || !same_charset(word->charset, charset)) {
                run.text += charset_text(g, charset, bytes);
                bytes.clear();
                if (!word)
                    return run;
                charset = word->charset;
            }
        }
    }
    return std::nullopt;
}

// Text that holds no whole encoded word, as written: raw 8-bit bytes read
// as GMime's fallback charsets say, and a stray "=?" never given to GMime,
// which would take what follows it for an encoded word.
std::string unencoded_text(const GMime& g, std::string_view text)
{
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t stray = text.find("=?", at);
        const std::string_view piece = text.substr(at, stray - at);
        out += is_plain(piece) ? std::string(piece)
                               : take(g, g.decode_text(g.options, std::string(piece).c_str()));
        if (stray == std::string_view::npos)
            return out;
        out += "=?";
        at = stray + 2;
    }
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
    std::string text;
    std::size_t copied = 0; // raw[copied, ...) is still to be decoded
    for (std::optional<EncodedRun> run = next_encoded_run(g, raw, 0); run;
         run = next_encoded_run(g, raw, copied)) {
        text += unencoded_text(g, raw.substr(copied, run->begin - copied));
        text += run->text;
        copied = run->end;
    }
    return text + unencoded_text(g, raw.substr(copied));
}

// An address list with each run of encoded words outside the addresses
// replaced by its text, in quotes (escaped, where it already stands in
// quotes), so that GMime reads the list's structure as written and never
// takes a stray "=?" for the start of a word.
std::string encoded_words_in_place(const GMime& g, std::string_view raw)
{
    std::string list;
    std::size_t copied = 0;
    bool quoted = false;
    bool in_brackets = false;
    for (std::optional<EncodedRun> run = next_encoded_run(g, raw, 0); run;
         run = next_encoded_run(g, raw, copied)) {
        for (std::size_t i = copied; i < run->begin; ++i) {
            const char c = raw[i];
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = !quoted;
            else if (!quoted && (c == '<' || c == '>'))
                in_brackets = c == '<';
        }
        list.append(raw.substr(copied, run->begin - copied));
        copied = run->end;
        if (in_brackets) {
            list.append(raw.substr(run->begin, run->end - run->begin));
            continue;
        }
        if (!quoted)
            list += '"';
        for (const char c : run->text) {
            if (c == '"' || c == '\\')
                list += '\\';
            list += c;
        }
        if (!quoted)
            list += '"';
    }
    return list.append(raw.substr(copied));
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

// `value` as is, or in quotes with its quotes and backslashes escaped where
// it holds one of `specials`.
void append_quoted_where(std::string& text, std::string_view value, std::string_view specials)
{
    if (value.find_first_of(specials) == std::string_view::npos) {
        text += value;
        return;
    }
    text += '"';
    for (const char c : value) {
        if (c == '"' || c == '\\')
            text += '\\';
        text += c;
    }
    text += '"';
}

// A display name as an address list shows it: in quotes where it holds a
// character that has a meaning in an address (RFC 5322's specials).
void append_display_name(std::string& text, std::string_view name)
{
    append_quoted_where(text, name, "()<>@,:;.\"[]\\");
}

// Every address of `list` one way: the decoded display name, where there is
// one, then the address as written in angle brackets; a group as its name,
// a colon, its members and a semicolon.
void append_addresses(const GMime& g, InternetAddressList* list, std::string& text)
{
    for (int i = 0; i < g.address_count(list); ++i) {
        InternetAddress* address = g.address(list, i);
        if (i > 0)
            text += ", ";
        const char* name = g.address_name(address);
        if (g.is_a(reinterpret_cast<GTypeInstance*>(address), g.group_type())) {
            text.append(name ? name : "").append(":");
            InternetAddressList* members
                = g.group_members(reinterpret_cast<InternetAddressGroup*>(address));
            if (members && g.address_count(members) > 0) {
                text += ' ';
                append_addresses(g, members, text);
            }
            text += ';';
            continue;
        }
        const char* mailbox = g.mailbox_address(reinterpret_cast<InternetAddressMailbox*>(address));
        if (!name || !*name) {
            text += mailbox ? mailbox : "";
            continue;
        }
        append_display_name(text, name);
        text.append(" <").append(mailbox ? mailbox : "").append(">");
    }
}

// Whether an ASCII address list is already written as append_addresses
// writes it: addresses, or display names of plain words with an address in
// angle brackets, joined by ", ", without quotes, comments, groups or
// encoded words. Most are; they need not be parsed.
bool written_as_shown(std::string_view raw)
{
    constexpr std::string_view special = "()\\\"[]:;=";
    bool in_brackets = false;
    bool blank_before = true; // the start counts as one: no blank may follow
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c <= 0x20 || c >= 0x7f) {
            if (c != ' ' || blank_before || in_brackets)
                return false;
            blank_before = true;
            continue;
        }
        blank_before = false;
        if (special.find(c) != std::string_view::npos)
            return false;
        if (c == '<' || c == '>') {
            // "Name <address>": after a name and one blank; nothing but ", " after.
            if ((c == '<') == in_brackets || (c == '<' && (i < 2 || raw[i - 1] != ' '))
                || (c == '>' && i + 1 < raw.size() && raw[i + 1] != ','))
                return false;
            in_brackets = c == '<';
        } else if (c == ',') {
            if (in_brackets || i + 1 >= raw.size() || raw[i + 1] != ' ')
                return false;
            blank_before = false;
        } else if (c == '.' && !in_brackets) {
            // A dot in a display name has it quoted; in an address it stands.
            const std::size_t item = raw.rfind(", ", i);
            const std::size_t start = item == std::string_view::npos ? 0 : item + 2;
            if (raw.substr(start).find('<') < raw.substr(start).find(','))
                return false;
        }
    }
    return !in_brackets && !blank_before;
}

// Whether an ASCII list holds a domain in its ASCII form ("xn--"), which
// GMime shows in Unicode: every address alike, a display name before it or
// not.
bool holds_ascii_domain(std::string_view raw)
{
    for (std::size_t at = raw.find("-"); at != std::string_view::npos; at = raw.find('-', at + 1))
        if (at >= 2 && at + 1 < raw.size() && raw[at + 1] == '-' && (raw[at - 2] | 0x20) == 'x'
            && (raw[at - 1] | 0x20) == 'n' && (at == 2 || raw[at - 3] == '.' || raw[at - 3] == '@'))
            return true;
    return false;
}

std::string decoded_addresses(std::string_view raw)
{
    raw = trimmed(raw);
    if (raw.empty() || (written_as_shown(raw) && !holds_ascii_domain(raw)))
        return std::string(raw);
    // A value without an address, such as a name alone, is text; so is one
    // with a NUL, which GMime's parser, reading C strings, would cut there.
    if (raw.find('@') == std::string_view::npos || raw.find('\0') != std::string_view::npos)
        return decoded(raw);
    const GMime& g = gmime();
    InternetAddressList* list
        = g.parse_addresses(g.options, encoded_words_in_place(g, raw).c_str());
    std::string text;
    if (list) {
        append_addresses(g, list, text);
        g.unref(list);
    }
    // What GMime cannot read as addresses is still shown, decoded as text.
    return text.empty() ? decoded(raw) : text;
}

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
    gmail_labels_field,
    fields
};
constexpr std::array<std::string_view, fields> field_names{
    "Date", "From", "To", "Cc", "Subject", "Message-ID", "X-Gmail-Labels"};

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

std::size_t header_block_length(std::string_view message, BlockEnd& ended, std::size_t from,
                                char line_end)
{
    const std::size_t limit = std::min(message.size(), HeaderBlockLimit);
    for (std::size_t at = from; at < limit;) {
        const void* found = std::memchr(message.data() + at, line_end, limit - at);
        if (!found)
            break;
        const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - message.data());
        const bool empty = end == at || (end == at + 1 && message[at] == '\r');
        at = end + 1;
        if (empty) {
            ended = BlockEnd::empty_line;
            return at;
        }
    }
    ended = limit == HeaderBlockLimit ? BlockEnd::limit : BlockEnd::open;
    return limit;
}

void HeaderBlock::restart(std::string_view from_line, char line_end)
{
    line_end_ = line_end;
    bytes_.clear();
    from_line_.assign(from_line);
    ended_ = BlockEnd::open;
    length_ = 0;
    next_line_ = 0;
}

std::size_t HeaderBlock::take(const char* data, std::size_t size)
{
    if (complete())
        return 0;
    const std::size_t kept = std::min(size, HeaderBlockLimit - bytes_.size());
    bytes_.append(data, kept);
    length_ = header_block_length(bytes_, ended_, next_line_, line_end_);
    // Its whole lines are not empty: the next look begins after them.
    if (const std::size_t end = bytes_.rfind(line_end_); end != std::string::npos)
        next_line_ = end + 1;
    return kept;
}

MessageHeaders HeaderBlock::read() const
{
    return read_headers(std::string_view(bytes_).substr(0, length_), from_line_,
                        ended_ == BlockEnd::limit, line_end_);
}

void load_header_reader()
{
    gmime();
}

MessageHeaders read_headers(std::string_view block, std::string_view from_line, bool cut,
                            char line_end)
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
        std::size_t end = block.find(line_end, at);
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
        case 'x':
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
    // The field that the limit cut may lack its end: it is not read.
    if (cut && current)
        *current = Value{{}, {}, true};
    MessageHeaders headers;
    headers.date = decoded_date(values[date].text());
    // A line that long may be cut where it was read: its date is not read,
    // so that every way of reading the mailbox gives the same.
    if (!from_line.empty() && from_line.size() < FromLineWindow)
        headers.envelope_date = decoded_date(from_line_date(from_line));
    headers.from = decoded_addresses(values[from].text());
    headers.to = decoded_addresses(values[to].text());
    headers.cc = decoded_addresses(values[cc].text());
    headers.subject = decoded_text(values[subject].text(), true);
    headers.message_id = decoded_text(values[message_id].text(), false);
    if (values[gmail_labels_field].seen)
        headers.labels = gmail_labels(values[gmail_labels_field].text());
    return headers;
}

std::vector<std::string> gmail_labels(std::string_view value)
{
    std::vector<std::string> labels;
    std::size_t at = 0;
    while (at <= value.size()) {
        while (at < value.size() && is_blank(value[at]))
            ++at;
        std::string label;
        if (at < value.size() && value[at] == '"') {
            for (++at; at < value.size(); ++at) {
                if (value[at] == '\\' && at + 1 < value.size()) {
                    label += value[++at];
                } else if (value[at] == '"') {
                    if (at + 1 < value.size() && value[at + 1] == '"') {
                        label += value[++at];
                        continue;
                    }
                    ++at;
                    break;
                } else {
                    label += value[at];
                }
            }
            // What follows the closing quote up to the comma goes with it.
            const std::size_t comma = std::min(value.find(',', at), value.size());
            label += value.substr(at, comma - at);
            at = comma;
        } else {
            const std::size_t comma = std::min(value.find(',', at), value.size());
            label = value.substr(at, comma - at);
            at = comma;
        }
        ++at; // past the comma
        std::string text = decoded(trimmed(label));
        if (!trimmed(text).empty())
            labels.push_back(std::string(trimmed(text)));
    }
    return labels;
}

std::string labels_text(const std::vector<std::string>& labels)
{
    std::string text;
    for (const std::string& label : labels) {
        if (!text.empty())
            text += ',';
        append_quoted_where(text, label, ",\"");
    }
    return text;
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

std::string folded_name(std::string_view name)
{
    const GMime* loaded = nullptr;
    try {
        loaded = &gmime();
    } catch (const HeaderReaderMissing&) {
    }
    if (!loaded || !loaded->validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        std::string key(name);
        for (char& c : key)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c | 0x20);
        return key;
    }
    const GMime& g = *loaded;
    // Decomposed, as macOS keeps names, then folded, then decomposed again:
    // folding may leave a character composed.
    const std::string decomposed
        = take(g, g.normalize(name.data(), static_cast<gssize>(name.size()), G_NORMALIZE_NFD));
    const std::string folded
        = take(g, g.casefold(decomposed.data(), static_cast<gssize>(decomposed.size())));
    return take(g, g.normalize(folded.data(), static_cast<gssize>(folded.size()), G_NORMALIZE_NFD));
}

} // namespace sifterly
