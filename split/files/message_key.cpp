#include "files/message_key.h"

#include "files/file_error.h"
#include "files/unique_fd.h"
#include "headers/headers.h"

#include <algorithm>
#include <cctype>

#include <cerrno>
#include <cstdint>
#include <memory>

namespace sifterly {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Where the first line end of `text` from `from` stands, or npos: a loop of
// its own, as find_first_of looks each byte up among the characters.
std::size_t line_end(std::string_view text, std::size_t from)
{
    for (std::size_t at = from; at < text.size(); ++at)
        if (text[at] == '\n' || text[at] == '\r')
            return at;
    return std::string_view::npos;
}

// Where the block's first empty line ends, looked for in `head` from `line`,
// the start of a line; none while the block goes on, with `line` then at the
// start of the line not yet ended and `looked` where its end is to be looked
// for: each byte is looked at once.
std::optional<std::size_t> end_of_block(std::string_view head, std::size_t& line,
                                        std::size_t& looked)
{
    for (;;) {
        const std::size_t end = line_end(head, std::max(line, looked));
        if (end == std::string_view::npos) {
            looked = head.size();
            return std::nullopt;
        }
        // A line ends in "\n", "\r\n" or "\r" alone: after a "\r", the
        // next byte tells.
        std::size_t next = end + 1;
        if (head[end] == '\r') {
            if (next == head.size()) {
                looked = end;
                return std::nullopt;
            }
            if (head[next] == '\n')
                ++next;
        }
        if (end == line)
            return next;
        line = next;
        looked = next;
    }
}

bool is_message_id_field(std::string_view line)
{
    constexpr std::string_view name = "message-id:";
    if (line.size() < name.size())
        return false;
    for (std::size_t k = 0; k < name.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(line[k])) != name[k])
            return false;
    return true;
}

// The first Message-ID field's value in the block, unfolded and trimmed.
std::optional<std::string> message_id_in(std::string_view block)
{
    constexpr std::string_view field = "message-id:";
    for (std::size_t line = 0; line < block.size();) {
        std::size_t end = line_end(block, line);
        if (end == std::string_view::npos)
            end = block.size();
        const std::string_view text = block.substr(line, end - line);
        if (is_message_id_field(text)) {
            std::string value(text.substr(field.size()));
            // Folded lines go on with a blank.
            for (std::size_t next = end; next < block.size();) {
                while (next < block.size() && (block[next] == '\r' || block[next] == '\n'))
                    ++next;
                if (next >= block.size() || !is_blank(block[next]))
                    break;
                std::size_t stop = line_end(block, next);
                if (stop == std::string_view::npos)
                    stop = block.size();
                value.append(block.substr(next, stop - next));
                next = stop;
            }
            const std::size_t first = value.find_first_not_of(" \t");
            if (first == std::string::npos)
                return std::nullopt;
            const std::size_t last = value.find_last_not_of(" \t");
            return value.substr(first, last - first + 1);
        }
        line = end;
        while (line < block.size() && (block[line] == '\r' || block[line] == '\n'))
            ++line;
    }
    return std::nullopt;
}

} // namespace

void MessageKeyReader::take(const char* data, std::size_t size)
{
    if (all_)
        all_->add(data, size);
    if (!key_)
        return;
    if (in_body_) {
        body_->add(data, size);
        return;
    }
    head_.append(data, size);
    read_head();
}

void MessageKeyReader::read_head()
{
    // The block is looked for in its first HeaderBlockLimit bytes.
    const std::optional<std::size_t> end
        = end_of_block(std::string_view(head_).substr(0, HeaderBlockLimit), line_, looked_);
    if (!end && head_.size() <= HeaderBlockLimit)
        return;
    const std::size_t length = end.value_or(HeaderBlockLimit);
    id_ = message_id_in(std::string_view(head_).substr(0, length));
    in_body_ = true;
    body_.emplace().add(head_.data() + length, head_.size() - length);
    head_.clear();
}

std::optional<MessageKey> MessageKeyReader::finish()
{
    if (!in_body_) {
        // The whole message is its header block.
        id_ = message_id_in(head_);
        in_body_ = true;
        body_.emplace();
    }
    if (!id_)
        return std::nullopt;
    Sha256 key;
    const std::uint64_t length = id_->size();
    key.add(&length, sizeof length);
    key.add(id_->data(), id_->size());
    const Sha256Digest body = body_->finish();
    key.add(body.data(), body.size());
    return MessageKey{key.finish()};
}

std::optional<MessageKey> message_key_of(std::string_view message)
{
    return read_back_of(message, {.key = true}).key;
}

ReadBack read_back_of(std::string_view message, ReadBackWanted wanted)
{
    MessageKeyReader reader;
    if (wanted.digest)
        reader.digest_all(wanted.key);
    reader.take(message.data(), message.size());
    return {wanted.key ? reader.finish() : std::nullopt, reader.finish_all()};
}

std::optional<MessageKey> message_key_of_file(int fd, const std::string& shown)
{
    return read_back_file(fd, shown, {.key = true}).key;
}

ReadBack read_back_file(int fd, const std::string& shown, ReadBackWanted wanted)
{
    // One buffer for each thread: most messages are read in one piece, and
    // a buffer of each message's own would cost more than reading it.
    constexpr std::size_t piece = 64 * 1024;
    thread_local const std::unique_ptr<char[]> buffer(new char[piece]);
    MessageKeyReader reader;
    if (wanted.digest)
        reader.digest_all(wanted.key);
    for (off_t offset = 0;;) {
        const ssize_t got = pread_fully(fd, buffer.get(), piece, offset);
        if (got < 0)
            throw FileError("cannot read", shown, errno);
        reader.take(buffer.get(), static_cast<std::size_t>(got));
        if (static_cast<std::size_t>(got) < piece)
            return {wanted.key ? reader.finish() : std::nullopt, reader.finish_all()};
        offset += got;
    }
}

} // namespace sifterly
