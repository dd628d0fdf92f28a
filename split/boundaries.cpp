#include "boundaries.h"

#include "marker_search.h"
#include "scan.h"

#include <algorithm>
#include <cstring>

namespace sifterly {

namespace {

const std::uint8_t* bytes_of(std::string_view text)
{
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// How many bytes before a From_ line its empty line may take ("\r\n").
constexpr std::size_t empty_line = 2;

// Where the message before a From_ line at data[at] ends: before the empty
// line ("\n" or "\r\n") in front of it, which belongs to neither message, or
// where the line begins when the line before it is not empty.
std::size_t end_before_from_line(const char* data, std::size_t at)
{
    if (data[at - 2] == '\n')
        return at - 1;
    if (data[at - 2] == '\r' && data[at - 3] == '\n')
        return at - 2;
    return at;
}

} // namespace

BoundaryFinder::BoundaryFinder(Format format)
    : marker_(format == Format::marker ? ItemMarker : FromLineMarker),
      from_lines_(format != Format::marker)
{
}

BoundaryFinder::BoundaryFinder(std::string_view marker) : marker_(marker)
{
    check_marker(marker);
}

std::size_t BoundaryFinder::look_ahead() const noexcept
{
    return from_lines_ ? FromLineWindow : marker_.size() - 1;
}

BoundaryFinder::Search BoundaryFinder::next(const char* data, std::size_t size, std::size_t from,
                                            std::size_t until, bool ended) const
{
    const std::size_t marker_size = marker_.size();
    for (std::size_t at = from; at + marker_size <= size;) {
        const std::size_t hit = at
            + find_marker(reinterpret_cast<const std::uint8_t*>(data) + at, size - at,
                          bytes_of(marker_), marker_size);
        if (hit >= until || hit + marker_size > size)
            break;
        if (!from_lines_)
            return {Boundary{hit, hit, hit}, 0};
        at = hit + 1;
        // A From_ line begins a line; the prelude makes the mailbox's start one.
        if (data[hit - 1] != '\n')
            continue;
        const std::string_view window = from_line_window(data + hit, size - hit);
        if (!ended && window.size() < FromLineWindow && hit + window.size() == size)
            return {std::nullopt, std::max(from, hit - empty_line)};
        if (!is_from_line(window))
            continue;
        const std::size_t rest = hit + window.size();
        const void* line_end = std::memchr(data + rest, '\n', size - rest);
        const std::size_t start = line_end
            ? static_cast<std::size_t>(static_cast<const char*>(line_end) - data) + 1
            : ended ? size
                    : std::string::npos;
        return {Boundary{end_before_from_line(data, hit), hit, start}, 0};
    }
    if (ended)
        return {std::nullopt, until};
    // The last bytes may begin a marker, or a From_ line with the empty line
    // in front of it, that the bytes after them complete.
    const std::size_t open = marker_size - 1 + (from_lines_ ? empty_line : 0);
    return {std::nullopt, std::clamp(size - std::min(size, open), from, until)};
}

std::size_t BoundaryFinder::last_end(const char* data, std::size_t size) const noexcept
{
    if (!from_lines_ || data[size - 1] != '\n')
        return size;
    if (data[size - 2] == '\n')
        return size - 1;
    if (data[size - 2] == '\r' && data[size - 3] == '\n')
        return size - 2;
    return size;
}

} // namespace sifterly
