#include "addresses.h"

#include "encoded_words.h"
#include "gmime_library.h"
#include <algorithm>
#include <cctype>

namespace sifterly {

namespace {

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

} // namespace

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

} // namespace sifterly
