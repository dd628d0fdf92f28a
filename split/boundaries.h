#pragma once

// Where the messages of a mailbox begin and end: the one rule that every way
// of reading a mailbox calls, a file read in blocks on two threads as much as
// a stream read front to back. The callers only arrange their bytes around it.

#include "mbox.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sifterly {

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
    // At the format's marker, or at its From_ lines.
    explicit BoundaryFinder(Format format);
    // At every occurrence of `marker` (1 to 50 bytes, each taken as it is).
    explicit BoundaryFinder(std::string_view marker);

    // The bytes before the first one searched that a search reads: those of
    // the mailbox, or MailboxPrelude in front of its start.
    static constexpr std::size_t look_behind = MailboxPrelude.size();

    // The bytes after a boundary's first one that decide it.
    std::size_t look_ahead() const noexcept;

    bool from_lines() const noexcept { return from_lines_; }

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

    // Where the last message ends in a mailbox whose last bytes are
    // data[0, size), with look_behind bytes before data[size] (as the prelude
    // where the mailbox is shorter): for From_ lines, before a final empty
    // line. The caller keeps it from falling before the message's start.
    std::size_t last_end(const char* data, std::size_t size) const noexcept;

private:
    std::string marker_;
    bool from_lines_ = false;
};

} // namespace sifterly
