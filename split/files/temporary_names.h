#pragma once

// The hidden names under which message files are written before they get
// their own, made so that a later run knows its own leftovers.

#include "unique_fd.h"

#include <optional>
#include <string>
#include <string_view>

namespace sifterly {

// A hidden name beside `name`, different at every call: ".", the name, "."
// and 8 letters or digits, of which the last 4 check the rest.
std::string temporary_name(const std::string& name);

// The name that `temporary` is a hidden name beside, as temporary_name
// gives them; none for another name, also one of that pattern whose check
// letters do not match.
std::optional<std::string_view> temporary_name_of(std::string_view temporary);

// A new file of `directory`, open for writing, under a hidden name beside
// `name` that `temporary` receives; invalid, with errno set, when none can
// be made (EEXIST after many names were taken).
UniqueFd create_under_hidden_name(int directory, const std::string& name, std::string& temporary);

// Puts the unnamed file `fd` under a hidden name beside `name` that
// `temporary` receives; 0, or -1 with errno set.
int link_under_hidden_name(int fd, int directory, const std::string& name, std::string& temporary);

} // namespace sifterly
