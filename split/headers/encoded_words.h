#pragma once

// Inside the header reader: text as a header holds it, and its encoded words
// (RFC 2047) decoded.

#include <string>
#include <string_view>

namespace sifterly {

struct GMime;

bool is_blank(char c);
std::string_view trimmed(std::string_view text);

// The text of a value as it stands, encoded words decoded.
std::string decoded(std::string_view raw);

// An address list with each run of encoded words outside the addresses
// replaced by its text, in quotes (escaped, where it already stands in
// quotes), so that GMime reads the list's structure as written and never
// takes a stray "=?" for the start of a word.
std::string encoded_words_in_place(const GMime& g, std::string_view raw);

// A value's text, encoded words decoded. An unstructured value (Subject)
// ends with the blanks that it holds: they are part of it, as RFC 5322 has
// it. The blanks around a structured one (Message-ID) are not.
std::string decoded_text(std::string_view raw, bool unstructured);

} // namespace sifterly
