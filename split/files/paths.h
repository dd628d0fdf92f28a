#pragma once

#include <string>
#include <string_view>

// Path rules of the source and target boxes. Paths use "/" as the only
// delimiter and are handled as UTF-8 bytes, which keeps every non-ASCII name
// intact since "/" never occurs inside a multi-byte sequence.
namespace sifterly {

// Everything before the last "/". A "/" that is the first character, or that
// follows another "/", stays: "/Inbox" -> "/", "/a//Inbox" -> "/a//", "Inbox" -> "".
std::string directory_part(std::string_view path);

// Everything after the last "/", or the whole path when there is none.
std::string file_name_part(std::string_view path);

// Appends "/" unless the text already ends in one; "" becomes "/".
std::string with_trailing_delimiter(std::string_view text);

// The directory proposed beside a mailbox: "/Mail/Inbox.mbx" -> "/Mail/Inbox.mbx.extracted/",
// "/Mail/" -> "/Mail.extracted/".
std::string proposed_target(std::string_view source);

} // namespace sifterly
