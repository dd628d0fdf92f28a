/*
 * Tells mailbox formats apart and finds where the last message ends.
 */
#include "mbox.h"

#include "split.h"

namespace sifterly {

// Anything not starting with "From ", even empty input, counts as marker; mboxrd is never
// detected, only named.
Format format_of(std::string_view head)
{
    return head.starts_with("From ") && !head.starts_with(ItemMarker) ? Format::mbox
                                                                      : Format::marker;
}

std::optional<Format> format_named(std::string_view name)
{
    if (name == "marker")
        return Format::marker;
    if (name == "mbox")
        return Format::mbox;
    if (name == "mboxrd")
        return Format::mboxrd;
    return std::nullopt;
}

// Drops one closing blank line: "a\n\n" gives 2, "a\r\n\r\n" gives 3.
std::size_t end_of_last_message(const char* data, std::size_t size)
{
    if (data[size - 1] != '\n')
        return size;
    if (data[size - 2] == '\n')
        return size - 1;
    if (data[size - 2] == '\r' && data[size - 3] == '\n')
        return size - 2;
    return size;
}

} // namespace sifterly
