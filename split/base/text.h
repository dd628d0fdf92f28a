#pragma once

// UTF-8 as every layer reads it, and the one rule for characters that must
// not be shown as they are: in a file name, a note, the index or on a
// terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace sifterly {

// The length of the well-formed UTF-8 character that `text` begins with (no
// overlong form, no surrogate, nothing past U+10FFFF), and its code point in
// `code`; 0 when it begins with a byte that is none.
std::size_t utf8_character(std::string_view text, char32_t& code) noexcept;

void append_utf8(std::string& out, char32_t code);

// Whether a character changes what text shows without being seen itself:
// the controls (C0, DEL, C1), the line and paragraph separators, and the
// format characters (Unicode's category Cf: U+202E turns "exe.pdf" around,
// U+200B hides between letters).
bool is_hidden_character(char32_t code) noexcept;

// `text` as it may be shown to a person: bytes that are no UTF-8 as \xNN,
// escape, line end, return and tab as \e \n \r \t, the other controls as
// "?", and the other hidden characters as \u{XXXX}.
std::string shown_text(std::string_view text);

// `text` with each byte that is not part of a UTF-8 character written as
// \xNN, as text is kept where only UTF-8 may stand (an index).
std::string with_bytes_escaped(std::string_view text);

} // namespace sifterly
