#include "headers.h"

#include "addresses.h"
#include "dates.h"
#include "encoded_words.h"
#include "format/mbox.h"
#include "gmime_library.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace sifterly {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

enum Field {
    date,
    from,
    to,
    cc,
    subject,
    message_id,
    gmail_labels_field,
    fields
};
constexpr std::array<std::string_view, fields> field_names{
    "Date", "From", "To", "Cc", "Subject", "Message-ID", "X-Gmail-Labels"};

} // namespace

std::size_t header_block_length(std::string_view message, BlockEnd& ended, std::size_t from,
                                char line_end)
{
    const std::size_t limit = std::min(message.size(), HeaderBlockLimit);
    for (std::size_t at = from; at < limit;) {
        const void* found = std::memchr(message.data() + at, line_end, limit - at);
        if (!found)
            break;
        const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - message.data());
        const bool empty = end == at || (end == at + 1 && message[at] == '\r');
        at = end + 1;
        if (empty) {
            ended = BlockEnd::empty_line;
            return at;
        }
    }
    ended = limit == HeaderBlockLimit ? BlockEnd::limit : BlockEnd::open;
    return limit;
}

void HeaderBlock::restart(std::string_view from_line, char line_end)
{
    line_end_ = line_end;
    bytes_.clear();
    from_line_.assign(from_line);
    ended_ = BlockEnd::open;
    length_ = 0;
    next_line_ = 0;
}

std::size_t HeaderBlock::take(const char* data, std::size_t size)
{
    if (complete())
        return 0;
    const std::size_t kept = std::min(size, HeaderBlockLimit - bytes_.size());
    bytes_.append(data, kept);
    length_ = header_block_length(bytes_, ended_, next_line_, line_end_);
    // Its whole lines are not empty: the next look begins after them.
    if (const std::size_t end = bytes_.rfind(line_end_); end != std::string::npos)
        next_line_ = end + 1;
    return kept;
}

MessageHeaders HeaderBlock::read() const
{
    return read_headers(std::string_view(bytes_).substr(0, length_), from_line_,
                        ended_ == BlockEnd::limit, line_end_);
}

MessageHeaders read_headers(std::string_view block, std::string_view from_line, bool cut,
                            char line_end)
{
    // Each field's value, unfolded; the first of a name counts. A value is
    // copied only when it is folded.
    struct Value {
        std::string_view first;
        std::string folded;
        bool seen = false;
        std::string_view text() const { return folded.empty() ? first : folded; }
    };
    std::array<Value, fields> values;
    Value* current = nullptr; // the field whose folded lines follow, if wanted
    for (std::size_t at = 0; at < block.size();) {
        std::size_t end = block.find(line_end, at);
        if (end == std::string_view::npos)
            end = block.size();
        std::string_view line = block.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break;
        if (line.front() == ' ' || line.front() == '\t') {
            if (current) {
                if (current->folded.empty())
                    current->folded = current->first;
                current->folded += line;
            }
            continue;
        }
        // Only the names wanted are looked for: a line that is no field
        // (no colon, or a name that no field has) matches none of them.
        current = nullptr;
        switch (line.front() | 0x20) {
        case 'c':
        case 'd':
        case 'f':
        case 'm':
        case 's':
        case 't':
        case 'x':
            break;
        default:
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        for (std::size_t f = 0; f < fields; ++f)
            if (!values[f].seen && equal_ignoring_case(name, field_names[f])) {
                values[f].seen = true;
                values[f].first = line.substr(colon + 1);
                current = &values[f];
            }
    }
    // The field that the limit cut may lack its end: it is not read.
    if (cut && current)
        *current = Value{{}, {}, true};
    MessageHeaders headers;
    headers.date = decoded_date(values[date].text());
    // A line that long may be cut where it was read: its date is not read,
    // so that every way of reading the mailbox gives the same.
    if (!from_line.empty() && from_line.size() < FromLineWindow)
        headers.envelope_date = decoded_date(from_line_date(from_line));
    headers.from = decoded_addresses(values[from].text());
    headers.to = decoded_addresses(values[to].text());
    headers.cc = decoded_addresses(values[cc].text());
    headers.subject = decoded_text(values[subject].text(), true);
    headers.message_id = decoded_text(values[message_id].text(), false);
    if (values[gmail_labels_field].seen)
        headers.labels = gmail_labels(values[gmail_labels_field].text());
    return headers;
}

} // namespace sifterly
