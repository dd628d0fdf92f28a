#pragma once

// The one walk over the blocks of a mailbox, whatever reads them: a file in
// ranges on two threads, a stream or a member of an archive front to back,
// or only the head. The rules around the boundary finder live here alone:
// the prelude and a byte order mark read as empty lines, the look-behind in
// front of each block, a From_ line left open across blocks, a kind that the
// head could not tell, and boundaries taken a batch at a time. What is done
// with the boundaries is the sink's.

#include "format/boundaries.h"
#include "format/mbox.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace sifterly {

// A boundary in offsets of the (decompressed) mailbox: the message before
// it ends at `end`, its marker or From_ line begins at `at`, its own bytes
// at `start`.
struct Edge {
    std::int64_t end;
    std::int64_t at;
    std::int64_t start;
};

// One block as the walk reads it. data[0, look_behind) holds the bytes
// before the block (where that is before the mailbox's start, anything: the
// walk writes the prelude there), data[look_behind, size) the block's own;
// data[0] is the mailbox's byte at `base`. Boundaries whose marker or From_
// line begins before data[until] are the block's; the bytes after that are
// there to decide them. `last`: the mailbox ends at data[size].
struct WalkBlock {
    char* data = nullptr;
    std::size_t size = 0;
    std::int64_t base = 0;
    std::size_t until = 0;
    bool last = false;
};

// A sink is told, in the mailbox's order: begin(format, line_end) once the
// kind is known; boundary(edge, from_line) for each message (the From_
// line's first FromLineWindow bytes in an mbox, where the sink's
// `from_lines` is true); bytes(data, size) for the bytes of the message
// begun last, where its `message_bytes` is true; and last(end) where the
// last message ends.
struct WalkSink {
    static constexpr bool from_lines = false;
    static constexpr bool message_bytes = false;
    void begin(Format, char) {}
    void boundary(const Edge&, std::string_view) {}
    void bytes(const char*, std::size_t) {}
    void last(std::int64_t) {}
};

class BlockWalk {
public:
    static constexpr std::size_t behind = BoundaryFinder::look_behind;

    // A kind the head did not tell (undecided) is decided by the first
    // marker or From_ line after it.
    explicit BlockWalk(const MailboxKind& kind) : kind_(kind), finder_(kind) {}
    // At the boundaries that `finder` finds (a marker of the caller's own).
    explicit BlockWalk(const BoundaryFinder& finder) : finder_(finder)
    {
        kind_.format = finder.from_lines() ? Format::mbox : Format::marker;
        kind_.line_end = finder.line_end();
        kind_.origin = finder.origin();
    }

    const MailboxKind& kind() const noexcept { return kind_; }
    const BoundaryFinder& finder() const noexcept { return finder_; }
    // Where the first message's marker or From_ line begins; -1 before it.
    std::int64_t first() const noexcept { return first_; }
    // A boundary whose From_ line goes on past the last block: its end and
    // where its line begins (its start is not known yet).
    const std::optional<Edge>& open_line() const noexcept { return open_; }

    // Decides an undecided kind on the block, where a marker or From_ line in
    // it does (or the mailbox ends there): true then. Otherwise the next
    // block's own bytes must begin at data[again] (see undecided in
    // first_format).
    bool decide(const WalkBlock& block, std::size_t& again)
    {
        prelude(block);
        // The head, judged undecided, held KindHeadLength bytes; a line that
        // begins in its last FromLineWindow was judged on less than its first
        // bytes, and is looked at again.
        constexpr auto judged = static_cast<std::int64_t>(KindHeadLength - FromLineWindow);
        const std::size_t from = static_cast<std::size_t>(std::clamp<std::int64_t>(
            judged - block.base, behind, static_cast<std::int64_t>(std::max(block.size, behind))));
        std::size_t open = 0;
        const std::optional<Format> format
            = first_format(block.data, block.size, from, block.last, open);
        if (!format && !block.last) {
            again = open;
            return false;
        }
        kind_.format = format.value_or(Format::marker);
        kind_.undecided = false;
        finder_ = BoundaryFinder(kind_);
        return true;
    }

    // Walks one block, telling the sink what it holds. Returns where the next
    // block's own bytes must begin, as an index into data: the bytes from
    // there on, which may still end the message they are in, are given
    // again. A sink that stops the walk throws.
    template <typename Sink>
    std::size_t step(const WalkBlock& block, Sink& sink)
    {
        char* const data = block.data;
        const std::size_t size = block.size;
        prelude(block);
        const auto offset
            = [&](std::size_t i) { return block.base + static_cast<std::int64_t>(i); };
        std::size_t from = behind; // the first byte neither given nor dropped
        if (open_) {
            const std::size_t after = finder_.after_line(data, size, from);
            from = std::min(after, size);
            if (after == std::string::npos && !block.last)
                return std::max(size, block.until);
            open_->start = offset(from);
            tell_boundary(sink, *std::exchange(open_, std::nullopt), open_window_);
        }
        if (kind_.undecided) {
            std::size_t again = 0;
            if (!decide(block, again))
                return again;
        }
        if (!begun_) {
            sink.begin(kind_.format, kind_.line_end);
            begun_ = true;
        }
        std::size_t settled = size;
        for (std::size_t search = from;;) {
            const BoundaryFinder::Searched found
                = finder_.next(data, size, search, block.until, block.last, batch_);
            for (std::size_t i = 0; i < found.found; ++i) {
                const Boundary& b = batch_[i];
                // At the mailbox's start the end lies in the prelude.
                if (in_message_)
                    give(sink, data + from, std::max(b.end, from) - from);
                if (first_ < 0)
                    first_ = offset(b.at);
                std::string_view window;
                if constexpr (Sink::from_lines)
                    if (finder_.from_lines())
                        window = from_line_window(data + b.at, size - b.at, finder_.line_end());
                const Edge edge{offset(b.end), offset(b.at), offset(b.start)};
                if (b.start == std::string::npos) {
                    // Told once its line ends, in a later block.
                    open_ = edge;
                    if constexpr (Sink::from_lines)
                        open_window_.assign(window);
                    return std::max(size, block.until);
                }
                tell_boundary(sink, edge, window);
                from = b.start;
            }
            if (found.found < batch_.size()) {
                // What is still open lies after the bytes given, never in the
                // From_ line of the last message begun.
                settled = std::max(found.undecided, from);
                break;
            }
            search = batch_.back().at + 1;
        }
        if (block.last) {
            const std::size_t end = finder_.last_end(data, size, from);
            if (in_message_) {
                give(sink, data + from, end - from);
                sink.last(offset(end));
            }
            return size;
        }
        if (in_message_)
            give(sink, data + from, settled - from);
        return settled;
    }

private:
    // Before the finder's origin (a byte order mark, the mailbox's start):
    // the empty lines of the prelude.
    void prelude(const WalkBlock& block) const
    {
        const auto origin = static_cast<std::int64_t>(finder_.origin());
        if (block.base < origin)
            std::memset(block.data, finder_.line_end(),
                        static_cast<std::size_t>(std::min<std::int64_t>(
                            origin - block.base, static_cast<std::int64_t>(block.size))));
    }

    template <typename Sink>
    void tell_boundary(Sink& sink, const Edge& edge, std::string_view window)
    {
        sink.boundary(edge, window);
        in_message_ = true;
    }

    template <typename Sink>
    static void give(Sink& sink, const char* data, std::size_t size)
    {
        if constexpr (Sink::message_bytes)
            sink.bytes(data, size);
    }

    MailboxKind kind_;
    BoundaryFinder finder_;
    bool begun_ = false;
    bool in_message_ = false;
    std::int64_t first_ = -1;
    std::optional<Edge> open_;
    std::string open_window_;
    // Boundaries are taken from the finder a batch at a time.
    std::array<Boundary, 64> batch_;
};

} // namespace sifterly
