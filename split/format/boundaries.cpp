#include "boundaries.h"

#include "marker_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace sifterly {

namespace {

const std::uint8_t* bytes_of(std::string_view text)
{
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// How many bytes before a From_ line its empty line may take ("\r\n").
constexpr std::size_t empty_line = 2;

// Where the message before a From_ line at data[at] ends: before the empty
// line ("\n" or "\r\n"; "\r" where lines end so) in front of it, which
// belongs to neither message, or where the line begins when the line before
// it is not empty.
std::size_t end_before_from_line(const char* data, std::size_t at, char line_end)
{
    if (data[at - 2] == line_end)
        return at - 1;
    if (line_end == '\n' && data[at - 2] == '\r' && data[at - 3] == '\n')
        return at - 2;
    return at;
}

// "From -" and a blank or the line's end: how Mozilla's mail programs begin
// each message.
bool is_dash_line(const char* line, std::size_t size)
{
    constexpr std::string_view dash = "From -";
    return size >= dash.size() && std::string_view(line, dash.size()) == dash
        && (size == dash.size() || line[dash.size()] == ' ' || line[dash.size()] == '\r'
            || line[dash.size()] == '\n');
}

// Whether the line before a line that begins at data[at] is empty.
bool after_empty_line(const char* data, std::size_t at, char line_end)
{
    return end_before_from_line(data, at, line_end) != at;
}

// Whether a head holds lines that end in "\r" alone: a "\r", and no "\n".
bool ends_lines_in_cr(std::string_view head)
{
    return head.find('\n') == std::string_view::npos && head.find('\r') != std::string_view::npos;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Whether `text` begins with a message's header block: header fields (a
// name of printable ASCII other than the colon, then a colon) and their
// folded lines, ended by an empty line.
bool begins_with_headers(std::string_view text)
{
    for (bool first = true; !text.empty(); first = false) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return false;
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty())
            return !first;
        if (!first && (line[0] == ' ' || line[0] == '\t'))
            continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0
            || !std::ranges::all_of(line.substr(0, colon),
                                    [](char c) { return c > ' ' && c < 0x7f; }))
            return false;
    }
    return false;
}

// Where the first line that is not blank (only spaces, tabs and CRs) begins
// in text[from, size); npos when none is whole yet.
std::size_t first_text_line(std::string_view text, std::size_t from)
{
    for (std::size_t line = from; line < text.size();) {
        std::size_t i = line;
        while (i < text.size() && is_blank(text[i]))
            ++i;
        if (i == text.size())
            return std::string_view::npos;
        if (text[i] != '\n')
            return line;
        line = i + 1;
    }
    return std::string_view::npos;
}

// Where the first boundary of `finder` in text[from, size) begins; none
// when there is none, and no answer while more bytes could change that.
std::optional<std::size_t> first_boundary(const BoundaryFinder& finder, std::string_view text,
                                          std::size_t from, bool whole, std::size_t& open)
{
    const BoundaryFinder::Search found
        = finder.next(text.data(), text.size(), from, text.size(), whole);
    open = found.boundary || whole ? std::string_view::npos : found.undecided;
    if (found.boundary)
        return found.boundary->at;
    return std::nullopt;
}

} // namespace

namespace {

// `found` says whether a marker or a line beginning with "From " was found.
std::optional<MailboxKind> kind_as_told(std::string_view head, std::optional<Format> told,
                                        bool ended, bool& found)
{
    found = false;
    const bool whole = ended || head.size() >= KindHeadLength;
    head = head.substr(0, KindHeadLength);
    if (!whole && head.size() < ByteOrderMark.size() && ByteOrderMark.starts_with(head))
        return std::nullopt;
    MailboxKind kind;
    kind.format = told.value_or(Format::marker);
    kind.origin = head.starts_with(ByteOrderMark) ? ByteOrderMark.size() : 0;
    // The head as a finder reads it: the look-behind in front, and the byte
    // order mark read as empty lines too.
    constexpr std::size_t behind = BoundaryFinder::look_behind;
    std::string text(behind + head.size(), '\n');
    std::copy(head.begin() + static_cast<std::ptrdiff_t>(kind.origin), head.end(),
              text.begin() + static_cast<std::ptrdiff_t>(behind + kind.origin));
    // Lines that end in "\r" alone are judged as any others.
    if (ends_lines_in_cr(head.substr(kind.origin))) {
        if (!whole)
            return std::nullopt;
        kind.line_end = '\r';
        std::ranges::replace(text, '\r', '\n');
    }
    const std::size_t from = behind + kind.origin;
    const std::optional<Boundary> loose_line
        = BoundaryFinder(Format::mbox, FromLines::after_empty_line)
              .next(text.data(), text.size(), from, text.size(), true)
              .boundary;
    kind.loose_lines = loose_line.has_value();
    // Mozilla's mail programs begin every message with "From -".
    const FromLines loose_kind
        = loose_line && is_dash_line(text.data() + loose_line->at, text.size() - loose_line->at)
        ? FromLines::dashes
        : FromLines::after_empty_line;

    const std::size_t line = first_text_line(text, from);
    kind.empty = ended && head.size() == kind.origin;
    if (line == std::string::npos) {
        if (!whole)
            return std::nullopt;
        if (told && *told != Format::marker)
            kind.from_lines = loose_kind;
        return kind;
    }
    const std::string_view window = from_line_window(text.data() + line, text.size() - line);
    if (!whole && window.size() < FromLineWindow && line + window.size() == text.size())
        return std::nullopt;
    kind.message_first = begins_with_headers(std::string_view(text).substr(line));
    const bool marker_first = window.starts_with(ItemMarker);
    const bool from_first = window.starts_with(FromLineMarker) && !marker_first;
    const bool envelope_first = from_first && is_from_line(window);
    found = marker_first || from_first;
    if (told == Format::marker || marker_first || envelope_first) {
        if (!told)
            kind.format = marker_first ? Format::marker : Format::mbox;
        return kind;
    }
    if (from_first) {
        kind.format = told.value_or(Format::mbox);
        kind.from_lines = is_dash_line(window.data(), window.size()) ? FromLines::dashes
                                                                     : FromLines::after_empty_line;
        return kind;
    }
    // After a preamble, the first marker or From_ line tells.
    std::size_t open = 0;
    const std::optional<Format> first = first_format(text.data(), text.size(), from, whole, open,
                                                     told ? Format::mbox : Format::marker);
    if (!first && !whole)
        return std::nullopt;
    found = first.has_value();
    // A preamble longer than the head: nothing in it decides, and the first
    // marker or From_ line after it still may.
    const bool cut = !ended;
    if (told) {
        // An mbox without From_ lines is read at its loose ones; where the
        // head is cut, at its From_ lines wherever they stand.
        if (!first && !cut)
            kind.from_lines = loose_kind;
        return kind;
    }
    kind.format = first.value_or(Format::marker);
    kind.undecided = !first && cut;
    return kind;
}

} // namespace

std::optional<MailboxKind> kind_of(std::string_view head, std::optional<Format> told, bool ended)
{
    bool found = false;
    std::optional<MailboxKind> kind = kind_as_told(head, told, ended, found);
    if (kind && told) {
        const std::optional<MailboxKind> untold = kind_as_told(head, std::nullopt, ended, found);
        if (untold && found)
            kind->untold = untold->format;
    }
    return kind;
}

std::optional<bool> tells_mailbox(std::string_view head, bool ended)
{
    bool found = false;
    if (!kind_as_told(head, std::nullopt, ended, found))
        return std::nullopt;
    return found;
}

std::optional<bool> begins_message_as_told(std::string_view head, Format told, bool ended)
{
    const std::optional<MailboxKind> kind = kind_of(head, told, ended);
    if (!kind)
        return std::nullopt;
    if (kind->empty)
        return false;
    const bool whole = ended || head.size() >= KindHeadLength;
    head = head.substr(0, KindHeadLength);
    // The head as the finder reads it, as a split gives it: the prelude in
    // front, and a byte order mark read as empty lines.
    constexpr std::size_t behind = BoundaryFinder::look_behind;
    std::string text(behind + kind->origin, kind->line_end);
    text.append(head.substr(std::min(kind->origin, head.size())));
    std::size_t open = 0;
    if (first_boundary(BoundaryFinder(*kind), text, behind + kind->origin, whole, open))
        return true;
    if (!whole)
        return std::nullopt;
    return false;
}

std::string nothing_found_reason(const MailboxKind& kind, bool told)
{
    std::string marker(1, '"');
    marker.append(ItemMarker).push_back('"');
    if (kind.format != Format::marker)
        return "no From_ line begins a message";
    if (told)
        return "no message begins with " + marker;
    if (kind.empty)
        return "it is empty";
    if (kind.loose_lines)
        return "no message begins with " + marker + ", but lines begin with \"From \"";
    if (kind.message_first)
        return "it is one message, with no From_ line or marker before it, not a mailbox: "
               "a message file as it is";
    return "neither " + marker + " nor a From_ line begins a message";
}

OtherReading other_reading(const MailboxKind& kind, bool told, bool compressed)
{
    if (compressed)
        return OtherReading::decompressed;
    if (kind.format == Format::marker) {
        const bool from_lines
            = kind.loose_lines || (told && kind.untold && *kind.untold != Format::marker);
        return from_lines ? OtherReading::mbox : OtherReading::none;
    }
    return told && kind.untold == Format::marker ? OtherReading::marker : OtherReading::none;
}

std::optional<Format> first_format(const char* data, std::size_t size, std::size_t from, bool ended,
                                   std::size_t& undecided, Format formats)
{
    const std::string_view text(data, size);
    std::size_t open_marker = std::string_view::npos;
    std::size_t open_envelope = 0;
    constexpr std::size_t none = std::string_view::npos;
    const std::size_t marker = formats == Format::marker
        ? first_boundary(BoundaryFinder(Format::marker), text, from, ended, open_marker)
              .value_or(none)
        : none;
    const std::size_t envelope
        = first_boundary(BoundaryFinder(Format::mbox), text, from, ended, open_envelope)
              .value_or(none);
    const std::size_t first = std::min(marker, envelope);
    undecided = ended ? size : std::min(open_marker, open_envelope);
    if (!ended && first >= undecided)
        return std::nullopt;
    if (envelope != none && envelope < marker)
        return Format::mbox;
    if (marker != none)
        return Format::marker;
    return std::nullopt;
}

BoundaryFinder::BoundaryFinder(Format format, FromLines which)
    : marker_(format == Format::marker ? ItemMarker : FromLineMarker),
      from_lines_(format != Format::marker),
      which_(which)
{
}

BoundaryFinder::BoundaryFinder(const MailboxKind& kind)
    : BoundaryFinder(kind.format, kind.from_lines)
{
    origin_ = kind.origin;
    line_end_ = kind.line_end;
}

BoundaryFinder::BoundaryFinder(std::string_view marker) : marker_(marker)
{
    check_marker(marker);
}

std::size_t BoundaryFinder::look_ahead() const noexcept
{
    return from_lines_ ? FromLineWindow : marker_.size() - 1;
}

bool BoundaryFinder::begins_message(const char* data, std::size_t at, std::size_t available) const
{
    switch (which_) {
    case FromLines::envelope:
        return is_from_line({data + at, available});
    case FromLines::after_empty_line:
        return after_empty_line(data, at, line_end_);
    case FromLines::dashes:
        return is_dash_line(data + at, available);
    }
    return false;
}

BoundaryFinder::Search BoundaryFinder::next(const char* data, std::size_t size, std::size_t from,
                                            std::size_t until, bool ended) const
{
    Boundary boundary;
    const Searched searched = next(data, size, from, until, ended, {&boundary, 1});
    if (searched.found == 0)
        return {std::nullopt, searched.undecided};
    return {boundary, 0};
}

BoundaryFinder::Searched BoundaryFinder::next(const char* data, std::size_t size, std::size_t from,
                                              std::size_t until, bool ended,
                                              std::span<Boundary> into) const
{
    const std::size_t marker_size = marker_.size();
    const std::size_t most = into.size();
    std::size_t found = 0;
    // Where the search goes on after the last boundary found, as a call from
    // there would: what is undecided lies after it.
    std::size_t resume = from;
    // Every marker or "From " that begins before `until`, in one pass. The
    // bytes may end before `until` does, even before `from` (a file cut
    // short while it is read).
    const std::size_t end = std::min(size, until + marker_size - 1);
    std::array<std::size_t, 64> hits;
    for (std::size_t at = from; found < most && at < end;) {
        // Each marker is a boundary; a "From " only at times, where it
        // begins a From_ line.
        const std::size_t want = from_lines_ ? hits.size() : std::min(hits.size(), most - found);
        const std::size_t got
            = find_markers(reinterpret_cast<const std::uint8_t*>(data) + at, end - at,
                           bytes_of(marker_), marker_size, hits.data(), want);
        if (!from_lines_) {
            for (std::size_t i = 0; i < got; ++i)
                into[found++] = Boundary{at + hits[i], at + hits[i], at + hits[i]};
            if (got > 0)
                resume = at + hits[got - 1] + 1;
        }
        for (std::size_t i = 0; from_lines_ && i < got && found < most; ++i) {
            const std::size_t hit = at + hits[i];
            // A From_ line begins a line; the prelude makes the mailbox's start one.
            if (data[hit - 1] != line_end_)
                continue;
            // Its first bytes are decided on, even where the empty line before
            // it decides, so that each way of reading gives the same line: a
            // line that ends before the bytes do, or its first FromLineWindow.
            std::size_t available = std::min(size - hit, FromLineWindow);
            if (!ended && available < FromLineWindow
                && !std::memchr(data + hit, line_end_, available))
                return {found, std::max(resume, hit - empty_line)};
            // Where "\r" ends lines, it is no blank within one.
            if (line_end_ != '\n')
                available = from_line_window(data + hit, available, line_end_).size();
            if (!begins_message(data, hit, available))
                continue;
            const void* line_end = std::memchr(data + hit, line_end_, size - hit);
            const std::size_t start = line_end
                ? static_cast<std::size_t>(static_cast<const char*>(line_end) - data) + 1
                : ended ? size
                        : std::string::npos;
            into[found++] = Boundary{end_before_from_line(data, hit, line_end_), hit, start};
            resume = hit + 1;
            // Its line goes on past the bytes: no line begins after it.
            if (start == std::string::npos)
                return {found, 0};
        }
        if (got < want)
            break;
        at += hits[got - 1] + 1;
    }
    if (found == most)
        return {found, 0};
    if (ended)
        return {found, until};
    // The last bytes may begin a marker, or a From_ line with the empty line
    // in front of it, that the bytes after them complete.
    const std::size_t open = marker_size - 1 + (from_lines_ ? empty_line : 0);
    return {found, std::clamp(size - std::min(size, open), std::min(resume, until), until)};
}

std::size_t BoundaryFinder::after_line(const char* data, std::size_t size,
                                       std::size_t from) const noexcept
{
    if (from >= size)
        return std::string::npos;
    const void* end = std::memchr(data + from, line_end_, size - from);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - data) + 1
               : std::string::npos;
}

std::size_t BoundaryFinder::last_end(const char* data, std::size_t size,
                                     std::size_t start) const noexcept
{
    if (!from_lines_ || data[size - 1] != line_end_)
        return size;
    return std::max(end_before_from_line(data, size, line_end_), std::min(start, size));
}

void check_marker(std::string_view marker)
{
    if (marker.empty() || marker.size() > MaxMarkerLength)
        throw std::invalid_argument("the marker must have 1 to 50 characters");
}

} // namespace sifterly
