/*
 * Builds synthetic mailboxes from a plan and a seed, handing them to a sink one complete message
 * at a time. generate_mailbox draws each message's size and opening, then text_message or
 * attachment_message fills one reused string through a MessageWriter, turns chance copies of the
 * marker to lower case and cuts the string to the drawn size. A single Random supplies the draws
 * for the whole run, so adding, dropping or moving a draw changes everything generated after it.
 * The sizes add up to exactly the planned size, and the returned marker count is what a search of
 * the mailbox can be checked against.
 */
#include "mailbox_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace sifterly::bench {

namespace {

// The text that opens each message of a small or mixed mailbox. Body text is built to come close
// to it, and scrub_chance_markers removes full copies that arise past a message's first byte.
constexpr std::string_view marker = "From Windows";

// xoshiro256** seeded through splitmix64: fast, and its output depends on the
// seed alone, unlike the standard distributions, which vary by library.
class Random {
public:
    // The four state words come from successive splitmix64 steps, so neighbouring seeds, and seed
    // 0 too, start from well mixed states. The state must never be all zero, because next() would
    // then return 0 for ever; four successive splitmix64 outputs are distinct, so at most one of
    // them can be zero.
    explicit Random(std::uint64_t seed)
    {
        for (auto& word : state_) {
            seed += 0x9e3779b97f4a7c15;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
            z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
            word = z ^ (z >> 31);
        }
    }

    std::uint64_t next()
    {
        // Both the result and `t` are taken from the old state_[1], before the exclusive-ors below
        // change it. Those update the words in place and feed on each other, so their order is
        // part of the algorithm.
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    // Uniform in [0, bound) up to a bias of bound / 2^64, far below notice.
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }

    // Both ends are included: between(1, 28) takes the remainder by 28, which gives 0 to 27, and
    // adds 1. `low` must not exceed `high`, since a range of 0 values would divide by zero in
    // below().
    std::int64_t between(std::int64_t low, std::int64_t high)
    {
        return low + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(high - low + 1)));
    }

    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
    // largest result is 1 - 2^-53, so 1.0 itself never comes out and chance(1) always holds.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    bool chance(double p) { return unit() < p; }

    // Sizes spread evenly over the orders of magnitude between low and high.
    std::int64_t log_uniform(std::int64_t low, std::int64_t high)
    {
        // The draw is uniform in the logarithm, so each doubling is equally likely: from 1024 to
        // 32768 there are five doublings, and about a fifth of the sizes fall between 1024 and
        // 2048. `low` must be above zero for the logarithm to exist.
        const double lo = std::log(static_cast<double>(low));
        const double hi = std::log(static_cast<double>(high));
        return static_cast<std::int64_t>(std::exp(lo + unit() * (hi - lo)));
    }

    template <std::size_t N>
    std::string_view pick(const std::array<std::string_view, N>& list)
    {
        return list[below(N)];
    }

private:
    // `k` must lie between 1 and 63; with 0 the right shift would be by 64, which is undefined for
    // a 64-bit value.
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    std::array<std::uint64_t, 4> state_{};
};

// clang-format off
constexpr auto words = std::to_array<std::string_view>({
    "the",      "a",          "and",      "to",        "of",       "in",        "for",
    "on",       "with",       "is",       "be",        "we",       "you",       "your",
    "our",      "this",       "that",     "it",        "as",       "at",        "from",
    "by",       "will",       "please",   "meeting",   "report",   "attached",  "invoice",
    "review",   "draft",      "schedule", "update",    "project",  "budget",    "team",
    "customer", "order",      "shipment", "account",   "password", "server",    "backup",
    "folder",   "message",    "mailbox",  "Windows",   "window",   "Microsoft", "Outlook",
    "Office",   "Excel",      "laptop",   "printer",   "driver",   "install",   "restart",
    "system",   "network",    "thanks",   "regards",   "tomorrow", "Monday",    "Friday",
    "week",     "quarter",    "numbers",  "figures",   "contract", "signed",    "copy",
    "version",  "latest",     "issue",    "ticket",    "support",  "call",      "phone",
    "office",   "building",   "room",     "lunch",     "travel",   "flight",    "hotel",
    "agenda",   "minutes",    "notes",    "question",  "answer",   "problem",   "solution",
    "fixed",    "broken",     "working",  "again",     "still",    "already",   "soon",
    "later",    "today",      "morning",  "evening",   "about",    "after",     "before",
    "between",  "into",       "over",     "under",     "without",  "could",     "would",
    "should",   "might",      "must",     "have",      "has",      "had",       "not",
    "no",       "yes",        "all",      "some",      "any",      "more",      "less",
    "new",      "old",        "first",    "last",      "next",     "other",     "same",
    "Vista",    "XP",         "desktop",  "screen",    "file",     "files",     "attachment",
    "link",     "site",       "page",     "data",      "export",   "import",    "sync",
    "settings", "Windows 7",  "Fr",       "From",      "Win",      "dows",      "Wind",
    "ows",      "Windowless", "Fromage",
});

constexpr std::array<std::string_view, 16> first_names = {
    "Alice", "Bob",   "Carol",  "David", "Erika", "Frank",  "Grace", "Hiro",
    "Ines",  "Jonas", "Katrin", "Luis",  "Maria", "Nikola", "Olga",  "Pavel",
};

constexpr std::array<std::string_view, 16> last_names = {
    "Smith", "Jones",  "Meyer", "Novak",  "Garcia", "Rossi",   "Tanaka", "Kowalski",
    "Dubois", "Berg", "Silva", "Ivanova", "Fischer", "Moreau", "Larsen", "Horvat",
};

constexpr std::array<std::string_view, 8> domains = {
    "example.com", "example.org", "example.net", "mail.example.com",
    "corp.example", "office.example", "hotmail.example", "outlook.example",
};

constexpr std::array<std::string_view, 7> weekdays = {"Mon", "Tue", "Wed", "Thu",
                                                      "Fri", "Sat", "Sun"};

constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Texts that share a prefix, a suffix or all letters with the marker, so that
// a search that checks too little would count them.
constexpr std::array<std::string_view, 14> near_misses = {
    "From windows", "FROM WINDOWS",  "From Window",   "From  Windows", "from Windows",
    "From\tWindows", "From Windowz", "From-Windows",  "FromWindows",   "From Windo",
    "Fro Windows",   "rom Windows",  "From_Windows",  "From W1ndows",
};

// Lines that a mail program puts in front of, or into, quoted mail.
constexpr std::array<std::string_view, 6> windows_lines = {
    "Sent from Mail for Windows",
    "Sent from Windows Mail",
    "Microsoft Windows [Version 10.0.19045.3803]",
    "Windows Update will restart your computer tonight.",
    "X-Mailer: Microsoft Windows Live Mail 16.4.3528.331",
    "Windows Defender found no threats.",
};

constexpr std::string_view base64_alphabet
    = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::int64_t line_width = 72;

// Appends the parts of one message to a string that the caller owns. The `*_until` methods take
// the string's whole length as the message's length, so it must be empty when a message is begun
// and hold one message only. Callers may also append to it directly between calls, as
// attachment_message does.
class MessageWriter {
public:
    MessageWriter(Random& random, std::string& out) : random_(random), out_(out) {}

    void date()
    {
        out_ += random_.pick(weekdays);
        out_ += ", ";
        // Stopping at 28 gives a day that exists in every month, February included.
        number(random_.between(1, 28), 2);
        out_ += ' ';
        out_ += random_.pick(months);
        out_ += ' ';
        number(random_.between(2006, 2016), 4);
        out_ += ' ';
        number(random_.between(0, 23), 2);
        out_ += ':';
        number(random_.between(0, 59), 2);
        out_ += ':';
        number(random_.between(0, 59), 2);
        out_ += random_.chance(0.5) ? " +0100" : " -0500";
    }

    void address()
    {
        const std::string_view first = random_.pick(first_names);
        const std::string_view last = random_.pick(last_names);
        out_ += '"';
        out_ += first;
        out_ += ' ';
        out_ += last;
        out_ += "\" <";
        mailbox_name(first, last);
        out_ += '>';
    }

    void mailbox_name(std::string_view first, std::string_view last)
    {
        // Setting bit 0x20 turns an ASCII capital into its small letter ('A' 0x41 becomes 'a'
        // 0x61) and leaves small letters alone. That holds for the name lists because they contain
        // nothing but ASCII letters.
        for (char c : first)
            out_ += static_cast<char>(c | 0x20);
        out_ += '.';
        for (char c : last)
            out_ += static_cast<char>(c | 0x20);
        out_ += '@';
        out_ += random_.pick(domains);
    }

    void headers(std::string_view opening, std::string_view content_type)
    {
        // The opening has to be the first thing in the message: scrub_chance_markers starts at
        // byte 1 and so spares a marker at byte 0 only.
        out_ += opening;
        out_ += " - ";
        date();
        out_ += "\r\nReturn-Path: <";
        mailbox_name(random_.pick(first_names), random_.pick(last_names));
        out_ += ">\r\nReceived: from mail.example.com (mail.example.com [192.0.2.";
        number(random_.between(1, 254), 1);
        out_ += "])\r\n\tby mx.example.org with ESMTP id ";
        hex(12);
        out_ += "; ";
        date();
        out_ += "\r\nFrom: ";
        address();
        out_ += "\r\nTo: ";
        address();
        out_ += "\r\nSubject: ";
        if (random_.chance(0.4))
            out_ += "Re: ";
        // The subject is drawn from the same words as the body, "From" and "Windows" among them,
        // so the headers need scrubbing as well.
        words_on_line(random_.between(2, 8));
        out_ += "\r\nDate: ";
        date();
        out_ += "\r\nMessage-ID: <";
        hex(16);
        out_ += '@';
        out_ += random_.pick(domains);
        out_ += ">\r\nMIME-Version: 1.0\r\nX-Mailer: Microsoft Windows Live Mail 16.4.3528.331"
                "\r\nContent-Type: ";
        out_ += content_type;
        // The second line break makes the empty line that ends the headers.
        out_ += "\r\n\r\n";
    }

    // Text paragraphs until the message holds at least `size` bytes.
    void text_until(std::int64_t size)
    {
        // Decided once for the message: half of the messages are replies, and in those about 40%
        // of the paragraphs are quoted, while the others quote none.
        const bool reply = random_.chance(0.5);
        // The length is tested only between paragraphs, so the text usually overshoots `size`;
        // text_message trims the excess with cut_to. If the headers already reach `size`, no
        // paragraph is written.
        while (static_cast<std::int64_t>(out_.size()) < size) {
            special_line();
            paragraph(reply && random_.chance(0.4) ? "> " : "");
            out_ += "\r\n";
        }
    }

    // Base64 lines until the message holds exactly `size` bytes.
    void base64_until(std::int64_t size)
    {
        constexpr std::int64_t full_line = 76;
        // Runs only while there is room for at least one character and the two bytes of its line
        // break. With 100 bytes to go, the first line takes 76 + 2 and leaves 22, and the second
        // takes 20 + 2 and lands exactly on `size`.
        while (static_cast<std::int64_t>(out_.size()) + 2 < size) {
            const std::int64_t room = size - static_cast<std::int64_t>(out_.size()) - 2;
            std::int64_t line = std::min(full_line, room);
            while (line > 0) {
                std::uint64_t bits = random_.next();
                // One 64-bit draw yields ten characters of six bits each; the four bits left over
                // are dropped. The inner test on `line` stops a short line in the middle of a
                // draw.
                for (int i = 0; i < 10 && line > 0; ++i, --line, bits >>= 6)
                    out_ += base64_alphabet[bits & 63];
            }
            out_ += "\r\n";
        }
        // One or two bytes can remain, too few for a character and its line break. With 80 bytes
        // to go, a full line takes 78 and two bare line feeds fill the rest.
        while (static_cast<std::int64_t>(out_.size()) < size)
            out_ += '\n';
    }

private:
    void number(std::int64_t value, int width)
    {
        const std::string digits = std::to_string(value);
        // Pads with zeros on the left up to `width`, so 5 at width 2 gives "05". A longer number
        // is written whole, and width 1 means no padding.
        for (int i = static_cast<int>(digits.size()); i < width; ++i)
            out_ += '0';
        out_ += digits;
    }

    void hex(int count)
    {
        for (int i = 0; i < count; ++i)
            out_ += "0123456789ABCDEF"[random_.below(16)];
    }

    void words_on_line(std::int64_t count)
    {
        for (std::int64_t i = 0; i < count; ++i) {
            if (i > 0)
                out_ += ' ';
            out_ += random_.pick(words);
        }
    }

    // Lines that begin with "From ", carry the word "Windows", or nearly match
    // the marker: what a search for the marker has to look at and reject.
    void special_line()
    {
        // One roll is compared with rising limits, so each branch gets the difference between its
        // limit and the one before: 10%, 10%, 8% and 6%. The other 66% return before the line
        // break is added and leave no empty line behind.
        const double roll = random_.unit();
        if (roll < 0.10) {
            out_ += "From the desk of ";
            out_ += random_.pick(first_names);
            out_ += ' ';
            out_ += random_.pick(last_names);
        } else if (roll < 0.20) {
            // The form with ">" is how mail programs escape a body line that begins with "From ",
            // so a search meets both the escaped and the bare line.
            out_ += random_.chance(0.5) ? ">From " : "From ";
            mailbox_name(random_.pick(first_names), random_.pick(last_names));
            out_ += ' ';
            date();
        } else if (roll < 0.28) {
            out_ += random_.pick(near_misses);
            out_ += ' ';
            words_on_line(random_.between(2, 9));
        } else if (roll < 0.34) {
            out_ += random_.pick(windows_lines);
        } else {
            return;
        }
        out_ += "\r\n";
    }

    void paragraph(std::string_view prefix)
    {
        const std::int64_t sentences = random_.between(1, 6);
        std::int64_t column = 0;
        // `column` counts the quote prefix too, so quoted lines wrap at the same total width as
        // plain ones.
        auto start_line = [&] {
            out_ += prefix;
            column = static_cast<std::int64_t>(prefix.size());
        };
        start_line();
        for (std::int64_t s = 0; s < sentences; ++s) {
            const std::int64_t count = random_.between(4, 18);
            for (std::int64_t w = 0; w < count; ++w) {
                const std::string_view word = random_.pick(words);
                // The 1 is the space before the word. At column 66 a seven-letter word would end
                // at 74, past 72, so it moves to a new line, prefix included. An entry such as
                // "Windows 7" counts as one word and is never split.
                if (column + 1 + static_cast<std::int64_t>(word.size()) > line_width) {
                    out_ += "\r\n";
                    start_line();
                } else if (column > static_cast<std::int64_t>(prefix.size())) {
                    out_ += ' ';
                    ++column;
                }
                // Taken after any space or line break has been added, so it points at the word's
                // own first letter, which is made a capital when the word opens a sentence.
                const std::size_t at = out_.size();
                out_ += word;
                if (w == 0 && out_[at] >= 'a' && out_[at] <= 'z')
                    out_[at] = static_cast<char>(out_[at] - 'a' + 'A');
                column += static_cast<std::int64_t>(word.size());
            }
            // The full stop is added without a width test, so a line can reach 73 characters.
            out_ += '.';
            ++column;
        }
        out_ += "\r\n";
    }

    Random& random_;
    std::string& out_;
};

// Random words may line up as the marker ("from" opening a sentence before
// "Windows"); such chance hits become lower case so that every message has
// exactly the marker it was given.
void scrub_chance_markers(std::string& message, std::size_t from)
{
    // Replacing one letter keeps the message's length, so sizes worked out earlier still hold.
    // `from` is 1 in both callers, which leaves the opening untouched.
    for (auto at = message.find(marker, from); at != std::string::npos;
         at = message.find(marker, at + 1))
        message[at] = 'f';
}

// Fits the message to exactly `size` bytes, ending in a line break.
void cut_to(std::string& message, std::int64_t size)
{
    // A message already at or below `size` is left as it is; the callers have filled it up to
    // `size` beforehand, so in practice this only shortens.
    if (static_cast<std::int64_t>(message.size()) > size) {
        message.resize(static_cast<std::size_t>(size));
        // The last two bytes are overwritten, not added to, which keeps the size exact and lets
        // the next message's opening start on a line of its own.
        if (size >= 2) {
            message[message.size() - 2] = '\r';
            message[message.size() - 1] = '\n';
        }
    }
}

// A small `size` can end the message inside its headers, as with the 200-byte messages of a small
// mailbox; the opening comes first and survives the cut.
void text_message(Random& random, std::string& out, std::string_view opening, std::int64_t size)
{
    MessageWriter writer(random, out);
    writer.headers(opening, "text/plain; charset=\"utf-8\"");
    writer.text_until(size);
    scrub_chance_markers(out, 1);
    cut_to(out, size);
}

// Lays out a text part and a base64 part between boundary lines. The base64 data takes up whatever
// the headers, the text and the closing boundary leave of `size`; if they leave nothing, none is
// written and cut_to shortens the rest.
void attachment_message(Random& random, std::string& out, std::string_view opening,
                        std::int64_t size)
{
    MessageWriter writer(random, out);
    const std::string boundary
        = "----=_NextPart_000_" + std::to_string(random.between(1000, 9999)) + "_01D3A1B2";
    writer.headers(opening, "multipart/mixed; boundary=\"" + boundary + "\"");
    out += "This is a multi-part message in MIME format.\r\n\r\n--" + boundary
           + "\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n\r\n";
    // text_until expects a total length, so the drawn length of the text part is added to what the
    // message already holds.
    writer.text_until(static_cast<std::int64_t>(out.size()) + random.log_uniform(256, 8192));
    const std::string name = "scan-" + std::to_string(random.between(100, 999)) + ".pdf";
    out += "\r\n--" + boundary + "\r\nContent-Type: application/pdf; name=\"" + name
           + "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
             "filename=\""
           + name + "\"\r\n\r\n";
    // Done before the base64 data, which need not be searched: its alphabet has no space, so the
    // marker cannot occur there.
    scrub_chance_markers(out, 1);
    const std::string closing = "\r\n--" + boundary + "--\r\n";
    // Room is kept for the closing boundary, which is 40 bytes long. A 65536-byte message has its
    // base64 data end at 65496, and the closing then brings it to its exact size.
    writer.base64_until(size - static_cast<std::int64_t>(closing.size()));
    out += closing;
    cut_to(out, size);
}

// A message size drawn for the mixed mailbox: mostly short notes, some long
// threads, a few large attachments; about 45 KiB on average.
std::int64_t mixed_size(Random& random, bool& attachment)
{
    // The three bands hold 92%, 6.5% and 1.5% of the messages and add roughly 8, 11 and 26 KiB to
    // the average, so the rare large attachments make up more than half of the mailbox's bytes.
    // Changing a share or a range shifts that average.
    const double roll = random.unit();
    if (roll < 0.92) {
        attachment = false;
        return random.log_uniform(1024, 32 * 1024);
    }
    if (roll < 0.985) {
        attachment = random.chance(0.5);
        return random.log_uniform(32 * 1024, 512 * 1024);
    }
    attachment = true;
    return random.log_uniform(512 * 1024, 4 * 1024 * 1024);
}

// The smallest message worth writing: its headers alone take more.
constexpr std::int64_t min_message = 1024;

} // namespace

// Returns how many messages open with the marker. The view passed to `sink` points into a string
// that is cleared for the next message, so the sink must use or copy the bytes before it returns.
// An exception from the sink ends the run and reaches the caller.
std::int64_t generate_mailbox(const MailboxPlan& plan,
                              const std::function<void(std::string_view)>& sink)
{
    if (plan.size < 0 || plan.messages < 0)
        throw std::invalid_argument("the size and the message count must not be negative");
    Random random(plan.seed);
    std::string message;
    std::int64_t written = 0;
    std::int64_t markers = 0;

    if (plan.kind == MailboxKind::small) {
        // The test for zero messages comes first because the division after it would fail on 0.
        if (plan.messages == 0 || plan.size / plan.messages < 300)
            throw std::invalid_argument("a small mailbox needs at least 300 bytes per message");
        // Each message takes at least `least` and leaves at least that much
        // for each one after it, so the sizes drawn cannot run the mailbox
        // out of room before its last message, however near the average is
        // to the least.
        constexpr std::int64_t least = 200;
        for (std::int64_t k = 0; k < plan.messages; ++k) {
            const std::int64_t left = plan.size - written;
            const std::int64_t messages_left = plan.messages - k;
            // For 900 bytes and 3 messages, the first size is 300 plus or minus up to 400, held
            // between 200 and 900 - 2 * 200 = 500. If it comes out as 500, the second is held to
            // exactly 200, and the last takes the remaining 200.
            const std::int64_t size = messages_left == 1
                ? left
                : std::clamp<std::int64_t>(left / messages_left + random.between(-400, 400),
                                           least, left - least * (messages_left - 1));
            message.clear();
            text_message(random, message, marker, size);
            sink(message);
            written += size;
            ++markers;
        }
        return markers;
    }

    // `plan.messages` plays no part from here on; the size alone decides how many messages there
    // are, and a size of 0 gives none.
    while (written < plan.size) {
        bool attachment = false;
        std::int64_t size = mixed_size(random, attachment);
        // The last message takes what is left rather than leave a stub that is
        // too short to hold its own opening line.
        if (plan.size - written - size < min_message)
            size = plan.size - written;
        message.clear();
        // Kinds other than small and mixed open every message with a near miss, so a correct
        // search finds nothing in them and the function returns 0.
        const bool marked = plan.kind == MailboxKind::mixed;
        const std::string_view opening = marked ? marker : random.pick(near_misses);
        if (attachment)
            attachment_message(random, message, opening, size);
        else
            text_message(random, message, opening, size);
        sink(message);
        written += size;
        markers += marked ? 1 : 0;
    }
    return markers;
}

} // namespace sifterly::bench
