#pragma once

// What a message's header says of it: date, sender, recipients, subject and
// Message-ID, decoded by GMime, which is loaded only when first asked for.

#include "dates.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sifterly {

// Headers are read from a message's first bytes up to its first empty line,
// and from no more than this.
inline constexpr std::size_t HeaderBlockLimit = 64 * 1024;

struct MessageHeaders {
    // Seconds since 1970 in UTC: the Date header's, and the envelope's (an
    // mbox's From_ line), when they could be read and lie in the years 0 to
    // 9999.
    std::optional<std::int64_t> date;
    std::optional<std::int64_t> envelope_date;
    // Unfolded, with encoded words decoded; UTF-8.
    std::string from;
    std::string to;
    std::string cc;
    std::string subject;
    std::string message_id;
    // Gmail's labels (X-Gmail-Labels), in the order given, decoded.
    std::vector<std::string> labels;

    // The date that a message file is given: its Date, else its envelope's.
    std::optional<std::int64_t> file_date() const { return date ? date : envelope_date; }

    bool operator==(const MessageHeaders&) const = default;
};

// How a message's header block ends: not yet (more bytes may lengthen it),
// at its empty line, or cut where the limit was reached.
enum class BlockEnd {
    open,
    empty_line,
    limit,
};

// How long the header block at the start of `message` is: up to and with
// its first empty line, or all of it, at most HeaderBlockLimit bytes;
// `ended` says how it ends. Lines before `from`, the start of a line, are
// known not to be empty: a message that arrives in pieces is looked through
// once.
std::size_t header_block_length(std::string_view message, BlockEnd& ended, std::size_t from = 0,
                                char line_end = '\n');

// The header block of one message, gathered from its first bytes as they
// come, in pieces or at once, and read once it is whole or the message ends.
class HeaderBlock {
public:
    // A new message, after `from_line` (see read_headers), whose lines end
    // in `line_end` ("\r" alone in a mailbox of classic Mac OS).
    void restart(std::string_view from_line = {}, char line_end = '\n');

    // Keeps of the message's next bytes what the block may need: all of
    // them, up to HeaderBlockLimit in all, until it is complete. Returns how
    // many it kept.
    std::size_t take(const char* data, std::size_t size);

    // Whether more bytes cannot change the block: its empty line or the
    // limit was reached.
    bool complete() const noexcept { return ended_ != BlockEnd::open; }

    // The bytes kept: the block, and what followed it in the last piece.
    const std::string& kept() const noexcept { return bytes_; }

    MessageHeaders read() const;

private:
    std::string bytes_;
    std::string from_line_;
    std::size_t length_ = 0; // of the block within bytes_
    std::size_t next_line_ = 0; // the lines before it are known not to be empty
    BlockEnd ended_ = BlockEnd::open;
    char line_end_ = '\n';
};

// Reads the fields of a header block; lines that are no field (the marker
// line of a message, damaged lines) are passed over, and so is the last
// field of a block that the limit `cut`, whose end is not known. `from_line` is an mbox
// message's From_ line without its line end, whose date is the envelope
// date unless the line is FromLineWindow bytes or longer. Throws
// HeaderReaderMissing when GMime cannot be loaded.
MessageHeaders read_headers(std::string_view block, std::string_view from_line = {},
                            bool cut = false, char line_end = '\n');

// The labels of an X-Gmail-Labels value as Gmail writes it: separated by
// commas, a label that holds a comma or a quote in double quotes (a quote
// inside escaped by a backslash or doubled), encoded words decoded; empty
// labels are left out. Loads GMime.
std::vector<std::string> gmail_labels(std::string_view value);

// The labels written back as one such value, decoded: what an index shows.
std::string labels_text(const std::vector<std::string>& labels);

// GMime could not be loaded.
class HeaderReaderMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Loads GMime now, so that a missing library is told before anything is
// written. Throws HeaderReaderMissing.
void load_header_reader();

// `name` as a file system that ignores case and how characters are composed
// (as macOS's and Windows' do) compares it: folded and decomposed; where it
// is not UTF-8 (or GLib cannot be loaded), with its ASCII letters lowered.
std::string folded_name(std::string_view name);

} // namespace sifterly
