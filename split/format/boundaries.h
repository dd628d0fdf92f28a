#pragma once

// Where the messages of a mailbox begin and end: the one rule that every way
// of reading a mailbox calls, a file read in blocks on two threads as much as
// a stream read front to back. The callers only arrange their bytes around it.

#include "mbox.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The text that opens every message of a mailbox.
inline constexpr std::string_view ItemMarker = "From Windows";

// The scanner holds the marker's bytes in a fixed array of this size.
inline constexpr std::size_t MaxMarkerLength = 50;

namespace sifterly {

// Throws std::invalid_argument unless the marker has 1 to MaxMarkerLength characters.
void check_marker(std::string_view marker);

// Which lines that begin with "From " begin a message of an mbox.
enum class FromLines {
    // From_ lines: a sender and a date (is_from_line).
    envelope,
    // Where the first such line has no date, or there is no From_ line:
    // any, at the start or after an empty line (RFC 4155) ...
    after_empty_line,
    // ... or, where the first is "From -" as Mozilla's mail programs write
    // it, every "From -" line, wherever it stands.
    dashes,
};

// What the first bytes of a mailbox tell of it, the same for a file and a
// stream.
struct MailboxKind {
    Format format = Format::marker;
    FromLines from_lines = FromLines::envelope;
    // How many bytes of a byte order mark it begins with: they belong to no
    // message, and are read as the empty lines before the mailbox.
    std::size_t origin = 0;
    // Whether a line in the first bytes begins with "From " at the start or
    // after an empty line, where a reading without dates would split.
    bool loose_lines = false;

    // What ends a line: "\n" (CRLF lines too), or "\r" alone in a mailbox
    // of classic Mac OS, whose first bytes hold no "\n".
    char line_end = '\n';
    // The mailbox holds no byte (a byte order mark at most).
    bool empty = false;
    // It begins, after blank lines, with a header block ended by an empty
    // line, as a single message does.
    bool message_first = false;
    // Not told, and the first KindHeadLength bytes held no marker or From_
    // line: the first one after them decides (first_format).
    bool undecided = false;
    // Told: the format that the first bytes tell by themselves, where a
    // marker or a line beginning with "From " in them does.
    std::optional<Format> untold;

    bool loose() const noexcept { return from_lines != FromLines::envelope; }
};

// The UTF-8 byte order mark, which some programs write before a mailbox's
// first line.
inline constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// How many first bytes tell a mailbox's kind, at most.
inline constexpr std::size_t KindHeadLength = std::size_t{1} << 20;

// The kind of a mailbox in the format told, or otherwise in the format that
// comes first in its first KindHeadLength bytes: its first line that is not
// blank, where that is a From_ line, a line beginning with "From " or the
// marker, or else the first marker or From_ line after it (after a preamble).
// None while the bytes after `head` could still change it: unless `ended`
// (the mailbox ends there) or head holds KindHeadLength bytes.
std::optional<MailboxKind> kind_of(std::string_view head, std::optional<Format> told, bool ended);

// Whether `head`, a mailbox's first bytes, tells its kind by a marker or a line beginning with
// "From " (its first line that is not blank, or else the first marker or From_ line after a
// preamble), read as kind_of reads them untold; none while the bytes after `head` could still
// change that.
std::optional<bool> tells_mailbox(std::string_view head, bool ended);

// Whether a message of the format `told` begins in `head`, a mailbox's first
// bytes, read as a split in that format reads them; none while the bytes
// after `head` could still change that.
std::optional<bool> begins_message_as_told(std::string_view head, Format told, bool ended);

// Which of the marker and a From_ line comes first in data[from, size),
// where data[from - BoundaryFinder::look_behind, from) are the bytes before
// (From_ lines alone where `formats` is mbox). None where neither does:
// `undecided` then says where the bytes to give again, with those after
// them, begin (size where `ended`).
std::optional<Format> first_format(const char* data, std::size_t size, std::size_t from, bool ended,
                                   std::size_t& undecided, Format formats = Format::marker);

// Why nothing was found in a mailbox of `kind` (told or not), in words for
// the user; each front end adds how to read it otherwise, in its own words,
// where other_reading finds a way.
std::string nothing_found_reason(const MailboxKind& kind, bool told);

// What reads a mailbox in which nothing was found, where anything does.
enum class OtherReading {
    none,
    mbox, // From_ lines begin its messages, or lines beginning with "From "
    marker, // the marker begins its messages
    decompressed, // it is compressed data, which was read as it is
};

// `compressed` says that its first bytes are those of compressed data,
// which was split as it is.
OtherReading other_reading(const MailboxKind& kind, bool told, bool compressed);

// One place where a message begins, as offsets into the bytes searched.
struct Boundary {
    // The message before it ends here: at the marker, or before the empty
    // line in front of the From_ line. It may lie in the look-behind.
    std::size_t end = 0;
    // Its marker or From_ line begins here.
    std::size_t at = 0;
    // Its own bytes begin here: at its marker, or after its From_ line; npos
    // when that line goes on past the bytes given.
    std::size_t start = 0;
};

// Finds the boundaries of a mailbox of one format. Holds no state between
// calls, so several threads may search different ranges with one finder.
class BoundaryFinder {
public:
    // At the format's marker, or at its From lines of `which` kind.
    explicit BoundaryFinder(Format format, FromLines which = FromLines::envelope);
    explicit BoundaryFinder(const MailboxKind& kind);
    // At every occurrence of `marker` (1 to 50 bytes, each taken as it is).
    explicit BoundaryFinder(std::string_view marker);

    // The bytes before the first one searched that a search reads: those of
    // the mailbox, or MailboxPrelude in front of its start.
    static constexpr std::size_t look_behind = MailboxPrelude.size();

    // The bytes after a boundary's first one that decide it.
    std::size_t look_ahead() const noexcept;

    bool from_lines() const noexcept { return from_lines_; }
    char line_end() const noexcept { return line_end_; }

    // The mailbox's bytes before this offset belong to no message and are
    // read as the empty lines of the look-behind (a byte order mark).
    std::size_t origin() const noexcept { return origin_; }

    struct Search {
        std::optional<Boundary> boundary;
        // Without one: the bytes from here on may still end the message they
        // are in once the bytes after them are known; those before may not.
        std::size_t undecided = 0;
    };

    // The first boundary whose marker or From_ line begins in
    // data[from, until), until <= size, deciding it on data[0, size).
    // data[from - look_behind, from) must be the bytes before data[from].
    // `ended`: the mailbox ends at data[size]; otherwise a boundary that the
    // bytes given cannot decide is not reported, and `undecided` says where
    // the bytes to give again begin.
    Search next(const char* data, std::size_t size, std::size_t from, std::size_t until,
                bool ended) const;

    struct Searched {
        // How many boundaries were put in order into `into`.
        std::size_t found = 0;
        // Where fewer than into.size() were found: as Search::undecided
        // says, for the bytes after the last one.
        std::size_t undecided = 0;
    };

    // As next() called again and again from the byte after each boundary's
    // first one, but up to into.size() boundaries at once: where boundaries
    // stand close together, as in a mailbox of many small messages, a
    // search that goes on costs far less than one that begins anew. A
    // boundary whose From_ line goes on past the bytes given (its start
    // npos) is the last.
    Searched next(const char* data, std::size_t size, std::size_t from, std::size_t until,
                  bool ended, std::span<Boundary> into) const;

    // A boundary whose From_ line went on past the bytes given (its start
    // npos) resumes here: where the message's own bytes begin, after the
    // line's end in data[from, size); npos while the line goes on.
    std::size_t after_line(const char* data, std::size_t size, std::size_t from) const noexcept;

    // Where the last message, whose bytes begin at data[start] (0 where
    // they begin before data), ends in a mailbox whose last bytes are
    // data[0, size), with look_behind bytes before data[size] (as the
    // prelude where the mailbox is shorter): for From_ lines, before a final
    // empty line, but never before the message's start.
    std::size_t last_end(const char* data, std::size_t size, std::size_t start) const noexcept;

private:
    // Whether the line that begins "From " at data[at] begins a message,
    // judged on its first `available` bytes.
    bool begins_message(const char* data, std::size_t at, std::size_t available) const;

    std::string marker_;
    bool from_lines_ = false;
    FromLines which_ = FromLines::envelope;
    std::size_t origin_ = 0;
    char line_end_ = '\n';
};

} // namespace sifterly
