/*
 * Reads and writes UTF-8 and escapes text for showing or keeping. utf8_character is the strict
 * decoder with which escaped walks a text; shown_text and with_bytes_escaped differ only in the
 * callback they hand to escaped, which either writes a character in its own way or leaves it to be
 * copied. is_hidden_character, which shown_text asks, searches the table of format characters by
 * halves, so the table must stay sorted and without overlaps.
 */
#include "text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace sifterly {

namespace {

// Unicode's format characters (category Cf), as GLib 2.74 lists them; a test
// compares the table with the GLib the build finds. Kept here rather than
// asked of GLib so that a terminal line needs no library loaded.
constexpr std::array<std::pair<char32_t, char32_t>, 21> format_characters{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

constexpr std::string_view hex = "0123456789abcdef";

void append_byte_escaped(std::string& out, unsigned char byte)
{
    out.append("\\x").append(1, hex[byte >> 4]).append(1, hex[byte & 0xf]);
}

} // namespace

std::size_t utf8_character(std::string_view text, char32_t& code) noexcept
{
    if (text.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // 0x80 to 0xbf only continue a character, and 0xc0 and 0xc1 could only begin an overlong form,
    // so these leads get length 0. Leads above 0xf4 would pass U+10FFFF.
    const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    if (length == 0 || lead > 0xf4 || text.size() < length)
        return 0;
    // Keeps the lead's own bits, and each later byte adds six: for E2 82 AC the mask is 0x0f, and
    // c goes 0x2, 0x82, 0x20AC.
    char32_t c = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i) & 0x3f);
    }
    // Indexed by length: the smallest code point that needs so many bytes. E0 80 AF decodes to
    // 0x2F, below 0x800, and is refused as overlong.
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
        return 0;
    code = c;
    return length;
}

// Checks nothing: a surrogate or a value past U+10FFFF would be written as bytes that
// utf8_character refuses.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

bool is_hidden_character(char32_t code) noexcept
{
    if (code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029)
        return true;
    // Finds the first range that begins after `code`, so only the range before it can hold `code`.
    // For U+200C and U+2010 alike that is 200B to 200F, which holds the first and ends before the
    // second.
    const auto after = std::upper_bound(
        format_characters.begin(), format_characters.end(), code,
        [](char32_t c, const std::pair<char32_t, char32_t>& range) { return c < range.first; });
    return after != format_characters.begin() && code <= std::prev(after)->second;
}

namespace {

// `text` with each byte that is no UTF-8 as \xNN and, where `hidden` is
// given, each hidden character as it says.
template <typename Hidden>
std::string escaped(std::string_view text, Hidden hidden)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = utf8_character(text.substr(i), code);
        if (length == 0) {
            // 0x9b alone starts a control sequence on an 8-bit terminal.
            append_byte_escaped(out, static_cast<unsigned char>(text[i]));
            // Passes over one byte only, so that a good character right after a broken one is
            // kept: E2 followed by "A" gives \xe2 and then "A".
            ++i;
            continue;
        }
        // The callback returns true when it has written something for the character itself;
        // otherwise its bytes are copied unchanged.
        if (!hidden(out, code))
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

} // namespace

std::string shown_text(std::string_view text)
{
    return escaped(text, [](std::string& shown, char32_t code) {
        if (!is_hidden_character(code))
            return false;
        if (code == '\033' || code == '\n' || code == '\r' || code == '\t') {
            shown.append(1, '\\').append(1,
                                         code == '\033'     ? 'e'
                                             : code == '\n' ? 'n'
                                             : code == '\r' ? 'r'
                                                            : 't');
        } else if (code < 0xa0) {
            shown += '?';
        } else {
            char code_shown[16];
            std::snprintf(code_shown, sizeof code_shown, "\\u{%04X}", static_cast<unsigned>(code));
            shown += code_shown;
        }
        return true;
    });
}

std::string with_bytes_escaped(std::string_view text)
{
    return escaped(text, [](std::string&, char32_t) { return false; });
}

} // namespace sifterly
