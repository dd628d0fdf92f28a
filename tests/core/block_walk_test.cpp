/*
 * Checks that a walk tells its sink the same story whether a mailbox comes as one block or as
 * many. RecordingSink turns each call into a string in Told, so two walks compare as lists of
 * strings. walked_whole gives the reference; walked_in_blocks cuts the same bytes at random and
 * carries what is unsettled into the next block. The mailboxes come from seeded generators, so a
 * failing seed can be run again and gives the same bytes and cuts.
 */
#include "walk/block_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sifterly {
namespace {

// What a walk told its sink, in order.
struct Told {
    std::vector<std::string> events;

    bool operator==(const Told&) const = default;
};

struct RecordingSink {
    static constexpr bool from_lines = true;
    static constexpr bool message_bytes = true;
    // Not owned: the Told must outlive the sink, and is read after the walk ends.
    Told& told;

    void begin(Format format, char line_end)
    {
        // The line end is written as a number, so "\n" shows as 10 and a carriage return would
        // stay readable in a failure.
        told.events.push_back("begin " + std::to_string(static_cast<int>(format)) + " "
                              + std::to_string(line_end));
    }
    void boundary(const Edge& edge, std::string_view from_line)
    {
        // The line is copied into the event, since a string_view owns nothing and the block's
        // buffer is replaced between steps.
        told.events.push_back("boundary " + std::to_string(edge.end) + " " + std::to_string(edge.at)
                              + " " + std::to_string(edge.start) + " " + std::string(from_line));
        // An empty text opened for the message that starts here; bytes() appends to the last
        // event, so without it the message would run into the boundary's own text. A message with
        // no bytes leaves it empty.
        told.events.emplace_back();
    }
    // Pieces of one message join into one text, however the blocks cut it.
    void bytes(const char* data, std::size_t size) { told.events.back().append(data, size); }
    void last(std::int64_t end) { told.events.push_back("last " + std::to_string(end)); }
};

// The mailbox walked as one block.
Told walked_whole(const std::string& mailbox, const MailboxKind& kind)
{
    Told told;
    RecordingSink sink{told};
    BlockWalk walk(kind);
    // Filler in front of the mailbox, matched by the negative base below: index `behind` of the
    // data is offset 0 of the mailbox.
    std::string data(BlockWalk::behind, '\0');
    data += mailbox;
    walk.step(WalkBlock{data.data(), data.size(), -static_cast<std::int64_t>(BlockWalk::behind),
                        data.size(), true},
              sink);
    // Added as an event so that comparing two Told compares first() too.
    told.events.push_back("first " + std::to_string(walk.first()));
    return told;
}

// The mailbox walked in blocks of the sizes `random` gives, the bytes the
// walk leaves unsettled carried into the next block, as a stream's pass does.
Told walked_in_blocks(const std::string& mailbox, const MailboxKind& kind, std::mt19937_64& random,
                      std::size_t largest)
{
    Told told;
    RecordingSink sink{told};
    BlockWalk walk(kind);
    constexpr std::size_t behind = BlockWalk::behind;
    std::string carried(behind, '\0');
    std::int64_t base = -static_cast<std::int64_t>(behind);
    for (std::size_t next = 0;;) {
        // From 1 to `largest` bytes, but no more than are left. An empty mailbox gives one piece
        // of 0 bytes, which is also the last.
        const std::size_t piece
            = std::min<std::size_t>(1 + random() % largest, mailbox.size() - next);
        std::string data = carried + mailbox.substr(next, piece);
        next += piece;
        const bool last = next == mailbox.size();
        const std::size_t settled
            = walk.step(WalkBlock{data.data(), data.size(), base, data.size(), last}, sink);
        if (last)
            break;
        // Keeps `behind` settled bytes as context before the first unsettled one. `settled` must
        // be at least `behind`, or the subtraction wraps.
        carried = data.substr(settled - behind);
        // Moves with the carried bytes: if the first step settles `behind` + 4, the base becomes 4
        // - `behind`, and index `behind` of the next data is offset 4.
        base += static_cast<std::int64_t>(settled - behind);
    }
    told.events.push_back("first " + std::to_string(walk.first()));
    return told;
}

std::string envelope(int n)
{
    return "From sender" + std::to_string(n) + "@example.org Mon Jan  1 00:00:00 2024";
}

// Mailboxes whose boundaries stand close together, across any cut: From_
// lines longer than the finder's window, bodies that begin with "From ",
// empty messages, CRLF lines, a byte order mark, and markers.
std::string random_mbox(std::mt19937_64& random, const std::string& eol)
{
    std::string text = random() % 3 == 0 ? "\xEF\xBB\xBF" : "";
    for (int n = 0; n < 60; ++n) {
        std::string line = envelope(n);
        if (random() % 8 == 0)
            line += std::string(FromLineWindow + random() % 3000, 'x');
        text += line + eol;
        const int lines = static_cast<int>(random() % 4);
        for (int i = 0; i < lines; ++i) {
            switch (random() % 4) {
            case 0:
                text += "From here on, nothing" + eol;
                break;
            case 1:
                text += eol;
                break;
            case 2:
                text += "From Windows in a body" + eol;
                break;
            default:
                text += "Subject: " + std::string(random() % 200, 'y') + eol;
            }
        }
        // Half of the messages get no blank line added, so the next From_ line may follow the text
        // directly.
        if (random() % 2 == 0)
            text += eol;
    }
    return text;
}

std::string random_markers(std::mt19937_64& random)
{
    // Bytes before the first marker, which belong to no item.
    std::string text = "preamble\n";
    for (int n = 0; n < 200; ++n)
        text += std::string(ItemMarker) + std::string(random() % 40, 'z')
            + (random() % 3 == 0 ? "From Window" : "");
    return text;
}

TEST(BlockWalk, TellsTheSameWhereverTheBlocksAreCut)
{
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        std::mt19937_64 random(seed);
        // Of the 40 seeds, 10 give markers, 10 CRLF mailboxes and 20 LF ones.
        const std::string mailbox = seed % 4 == 0
            ? random_markers(random)
            : random_mbox(random, seed % 4 == 1 ? "\r\n" : "\n");
        const MailboxKind kind = kind_of(mailbox, std::nullopt, true).value();
        const Told whole = walked_whole(mailbox, kind);
        for (const std::size_t largest : {1, 7, 300, 5000}) {
            // A generator of its own, so the cuts do not depend on how many numbers the mailbox
            // drew.
            std::mt19937_64 cuts(seed * 100 + largest);
            EXPECT_EQ(walked_in_blocks(mailbox, kind, cuts, largest), whole)
                << "seed " << seed << ", blocks of at most " << largest << " bytes";
        }
    }
}

// A mailbox whose first MiB holds no marker and no From_ line: the first one
// after it decides its kind, however the blocks come.
TEST(BlockWalk, DecidesAKindThatTheHeadLeftOpenWhereverTheBlocksAreCut)
{
    for (const std::string& first : {envelope(1) + "\n", std::string(ItemMarker) + " one\n"}) {
        // The filler outruns the head by 17 bytes, so the head is one unbroken run of "p". Both
        // mailboxes also hold a later From_ line, which must not override a marker that comes
        // first.
        const std::string mailbox = std::string(KindHeadLength + 17, 'p') + "\n\n" + first
            + "text\n" + envelope(2) + "\nmore\n";
        const MailboxKind kind
            = kind_of(std::string_view(mailbox).substr(0, KindHeadLength), std::nullopt, false)
                  .value();
        ASSERT_TRUE(kind.undecided);
        const Told whole = walked_whole(mailbox, kind);
        const Format told = first.starts_with("From sender") ? Format::mbox : Format::marker;
        ASSERT_FALSE(whole.events.empty());
        // The kind passed in was undecided, so this format can only come from the walk itself; 10
        // is "\n".
        EXPECT_EQ(whole.events.front(), "begin " + std::to_string(static_cast<int>(told)) + " 10");
        for (const std::size_t largest : {3000, 70000}) {
            std::mt19937_64 cuts(largest);
            EXPECT_EQ(walked_in_blocks(mailbox, kind, cuts, largest), whole) << first;
        }
    }
}

} // namespace
} // namespace sifterly
