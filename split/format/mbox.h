#pragma once

// The two kinds of mailbox the core splits: one where every message begins
// with the marker, and the ordinary mbox, where a message follows its From_
// line. Plain C++: no toolkit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace sifterly {

enum class Format {
    marker, // a message begins at every marker, which its file holds
    mbox, // a message follows a From_ line; its file holds neither that line
          // nor the empty line before the next one
    mboxrd, // mbox whose ">From " quoting is undone on the way
};

// The format named "marker", "mbox" or "mboxrd"; none for another name.
std::optional<Format> format_named(std::string_view name);

// Every From_ line begins with this, at the start of a line.
inline constexpr std::string_view FromLineMarker = "From ";

// The most bytes of a line that tell whether it is a From_ line. Mail lines
// are at most 998 bytes long; an envelope whose date lies beyond this is
// body text, the same in every way a mailbox is read.
inline constexpr std::size_t FromLineWindow = 1024;

// The bytes of the line that begins at data[0] that tell whether it is a
// From_ line: up to its line end, at most FromLineWindow, at most `size`.
inline std::string_view from_line_window(const char* data, std::size_t size, char line_end = '\n')
{
    size = std::min(size, FromLineWindow);
    const void* end = std::memchr(data, line_end, size);
    return {data, end ? static_cast<std::size_t>(static_cast<const char*>(end) - data) : size};
}

// Whether `line` (see from_line_window; bytes past its "\n" do not count) is
// the envelope line that begins a message: "From ", a sender (a run of
// non-blank bytes, in which quotes may hold blanks, or pipermail's "user at
// host"), then a date as mailers write it: weekday, month, day, a time
// (hh:mm or hh:mm:ss), zones if any ("MET", "+0000") and, after them, a
// year; whatever follows the year ("remote from host") is not looked at.
// "From " followed by anything else is body text.
bool is_from_line(std::string_view line);

// What follows the sender of a line that begins with "From ", as
// is_from_line reads it, up to the line's end: its date. Empty where no
// sender ends before the line does.
std::string_view from_line_date(std::string_view line);

// The empty lines taken to stand before a mailbox: as many bytes as tell the
// empty line before a From_ line. Read as if the mailbox began with them, its
// start is the same case as any other line start.
inline constexpr std::string_view MailboxPrelude = "\n\n\n";

// Undoes mboxrd quoting in one message fed in pieces: a line that begins with
// one or more ">" followed by "From " loses one ">". Lines end in
// `line_end`, as the mailbox's do. `Out` is called with the bytes to keep,
// in order.
class FromUnquoter {
public:
    explicit FromUnquoter(char line_end = '\n') : line_end_(line_end) {}

    template <typename Out>
    void feed(const char* data, std::size_t size, Out&& out);

    char line_end() const noexcept { return line_end_; }

    // The message ends: what was held back to see where its line goes.
    template <typename Out>
    void finish(Out&& out)
    {
        release(out);
        at_line_start_ = true;
    }

private:
    static constexpr std::string_view from_ = "From ";

    template <typename Out>
    void release(Out& out)
    {
        emit_quotes(quotes_, out);
        if (matched_ > 0)
            out(from_.data(), matched_);
        quotes_ = 0;
        matched_ = 0;
    }

    template <typename Out>
    static void emit_quotes(std::int64_t count, Out& out)
    {
        static constexpr std::string_view many = ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>";
        while (count > 0) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(count, static_cast<std::int64_t>(many.size())));
            out(many.data(), n);
            count -= static_cast<std::int64_t>(n);
        }
    }

    char line_end_;
    bool at_line_start_ = true;
    std::int64_t quotes_ = 0; // ">"s held back at the start of a line
    std::size_t matched_ = 0; // bytes of "From " after them
};

// The bytes of one message on their way to its file, and how many the file
// gets: those of an mboxrd mailbox are unquoted on the way.
class MessageBytes {
public:
    explicit MessageBytes(Format format = Format::marker, char line_end = '\n')
        : unquoter_(line_end),
          unquote_(format == Format::mboxrd)
    {
    }

    // Whether the file gets other bytes than the message's.
    bool rewrites() const noexcept { return unquote_; }

    // Forgets what was fed: a new message begins.
    void restart() noexcept
    {
        unquoter_ = FromUnquoter(unquoter_.line_end());
        size_ = 0;
    }

    // `Out` gets what the file gets of the message's next bytes.
    template <typename Out>
    void feed(const char* data, std::size_t size, Out&& out)
    {
        if (!unquote_) {
            pass(data, size, out);
            return;
        }
        unquoter_.feed(data, size, [&](const char* kept, std::size_t n) { pass(kept, n, out); });
    }

    // The message ends: `Out` gets what was held back. Returns the size of
    // its file; the next bytes fed are the next message's.
    template <typename Out>
    std::int64_t finish(Out&& out)
    {
        if (unquote_)
            unquoter_.finish([&](const char* kept, std::size_t n) { pass(kept, n, out); });
        return std::exchange(size_, 0);
    }

private:
    template <typename Out>
    void pass(const char* data, std::size_t size, Out& out)
    {
        size_ += static_cast<std::int64_t>(size);
        out(data, size);
    }

    FromUnquoter unquoter_;
    bool unquote_;
    std::int64_t size_ = 0;
};

template <typename Out>
void FromUnquoter::feed(const char* data, std::size_t size, Out&& out)
{
    std::size_t i = 0;
    std::size_t kept = 0; // data[kept, i) is still to be passed on
    while (i < size) {
        if (quotes_ > 0) {
            const char c = data[i];
            if (matched_ == 0 && c == '>') {
                ++quotes_;
                ++i;
                continue;
            }
            if (c == from_[matched_]) {
                ++i;
                if (++matched_ == from_.size()) {
                    emit_quotes(quotes_ - 1, out);
                    out(from_.data(), from_.size());
                    quotes_ = 0;
                    matched_ = 0;
                    kept = i;
                }
                continue;
            }
            // Not a quoted From_ line: what was held back goes as it was.
            release(out);
            kept = i;
        }
        if (at_line_start_ && data[i] == '>') {
            out(data + kept, i - kept);
            quotes_ = 1;
            at_line_start_ = false;
            ++i;
            continue;
        }
        const void* end = std::memchr(data + i, line_end_, size - i);
        at_line_start_ = end != nullptr;
        i = end ? static_cast<std::size_t>(static_cast<const char*>(end) - data) + 1 : size;
    }
    if (quotes_ == 0 && i > kept)
        out(data + kept, i - kept);
}

} // namespace sifterly
