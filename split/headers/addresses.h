#pragma once

// Inside the header reader: the addresses of From, To and Cc as text.

#include <string>
#include <string_view>

namespace sifterly {

// `value` as is, or in quotes with its quotes and backslashes escaped where
// it holds one of `specials`.
void append_quoted_where(std::string& text, std::string_view value, std::string_view specials);

// The addresses of a field's raw value, each as "Name <address>" or
// "address", separated by ", "; the raw value decoded where it holds none.
std::string decoded_addresses(std::string_view raw);

} // namespace sifterly
