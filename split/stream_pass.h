#pragma once

// Inside the one-pass split: the walk through the blocks, which finds each
// message's boundaries and tells a sink of them and of the bytes between.

#include "stream_blocks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace sifterly {

// A boundary in offsets of the (decompressed) mailbox: the message before
// it ends at `end`, its marker or From_ line begins at `at`, its own bytes
// at `start`.
struct Edge {
    std::int64_t end;
    std::int64_t at;
    std::int64_t start;
};

// Goes through the mailbox that `source` gives, named `name`, once, in the
// format told or, without one, in the format its first bytes tell. The sink is told, in the
// mailbox's order: begin(format); for each message boundary(edge, from_line) (the From_ line's
// first FromLineWindow bytes, in an mbox), then the message's bytes in pieces, bytes(data, size);
// block_done(input_read, end) after every block; and last(end) where the last message ends.
template <typename Sink>
void pass(ByteSource& source, const std::string& name, std::optional<Format> told,
          SplitProgress& progress, Sink& sink, MailboxFacts& facts)
{
    facts = {};
    BlockQueue blocks(source, told, progress);
    // The first block holds what tells the kind, or all there is.
    const std::string_view head = blocks.head();
    facts = facts_of_head(head, told, blocks.head_is_all(), name).value();
    // Where the head told nothing, the first marker or From_ line after it
    // decides; until then no message has begun.
    bool undecided = facts.kind.undecided;
    if (!undecided)
        sink.begin(facts.kind.format, facts.kind.line_end);
    BoundaryFinder finder(facts.kind);
    // Every block begins with the finder's look-behind: the last bytes
    // before it, the first block the mailbox's prelude.
    constexpr std::size_t behind = BoundaryFinder::look_behind;
    static_assert(headroom >= behind + 2 + FromLineWindow);
    std::int64_t base = -static_cast<std::int64_t>(behind); // the offset of block.data[0]
    std::size_t carry = behind;
    bool in_message = false;
    // A From_ line that goes on past its block: its boundary, told once the
    // line ends, and the line's first bytes.
    bool line_open = false;
    Edge open_line{};
    std::string open_window;
    // Boundaries are taken from the finder a batch at a time.
    std::array<Boundary, 64> batch;
    for (bool first = true;; first = false) {
        const BlockQueue::Block block = blocks.next(carry);
        char* const data = block.data;
        const std::size_t size = block.size;
        // The prelude, and a byte order mark, are read as empty lines.
        if (first)
            std::memset(data, finder.line_end(), behind + finder.origin());
        const auto offset = [&](std::size_t i) { return base + static_cast<std::int64_t>(i); };
        std::size_t from = behind; // the first byte neither given nor dropped
        std::size_t settled = size; // the bytes after it go into the next block
        if (line_open) {
            const std::size_t after = finder.after_line(data, size, from);
            from = std::min(after, size);
            if (after != std::string::npos || block.last) {
                open_line.start = offset(from);
                sink.boundary(open_line, open_window);
                in_message = true;
                line_open = false;
            }
        }
        if (undecided) {
            // The head's last line was judged on less than its first bytes.
            const std::size_t again
                = first ? std::max(behind, size - std::min(size, FromLineWindow)) : behind;
            std::size_t open = 0;
            const std::optional<Format> format = first_format(data, size, again, block.last, open);
            if (format || block.last) {
                facts.kind.format = format.value_or(Format::marker);
                facts.kind.undecided = false;
                finder = BoundaryFinder(facts.kind);
                sink.begin(facts.kind.format, facts.kind.line_end);
                undecided = false;
            } else {
                settled = open;
            }
        }
        for (std::size_t search = from; !line_open && !undecided;) {
            const BoundaryFinder::Searched found
                = finder.next(data, size, search, size, block.last, batch);
            for (std::size_t i = 0; i < found.found; ++i) {
                const Boundary& b = batch[i];
                // At the mailbox's start the end lies in the prelude.
                if (in_message)
                    sink.bytes(data + from, std::max(b.end, from) - from);
                if (facts.first < 0)
                    facts.first = offset(b.at);
                const std::string_view window = finder.from_lines()
                    ? from_line_window(data + b.at, size - b.at, finder.line_end())
                    : "";
                const Edge edge{offset(b.end), offset(b.at), offset(b.start)};
                if (b.start == std::string::npos) {
                    line_open = true;
                    open_line = edge;
                    open_window.assign(window);
                    from = size;
                    break;
                }
                sink.boundary(edge, window);
                in_message = true;
                from = b.start;
            }
            if (line_open)
                break;
            if (found.found < batch.size()) {
                // What is still open lies after the bytes given, never in the
                // From_ line of the last message begun.
                settled = std::max(found.undecided, from);
                break;
            }
            search = batch.back().at + 1;
        }
        const std::size_t given
            = block.last && !line_open ? finder.last_end(data, size, from) : settled;
        if (in_message && !line_open)
            sink.bytes(data + from, given - from);
        const std::int64_t given_end = offset(given);
        base += static_cast<std::int64_t>(settled);
        carry = size - settled + behind;
        blocks.rethrow_failure();
        sink.block_done(block.input_read, base);
        base -= static_cast<std::int64_t>(behind);
        if (block.last) {
            if (in_message)
                sink.last(given_end);
            return;
        }
        if (progress.stop_requested())
            throw Stopped(0, 0);
    }
}

} // namespace sifterly
