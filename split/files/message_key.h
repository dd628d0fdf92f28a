#pragma once

// Inside the core: what makes two copies of a message one message, for a run
// that writes each message once.

#include "base/digest.h"
#include "headers/headers.h"

#include <optional>
#include <string>
#include <string_view>

namespace sifterly {

// The SHA-256 of a message's Message-ID and of its bytes after its header
// block. Two copies of one message, kept in two mailboxes, differ in their
// headers (a Status line, Gmail's labels), not in those.
struct MessageKey {
    Sha256Digest digest{};
};

// Reads the key of a message from its bytes as written. The header block ends at its first empty
// line (a line end right after another, "\r" alone in a mailbox of classic Mac OS), or after
// HeaderBlockLimit bytes without one; its first Message-ID field, unfolded and trimmed, is the ID.
// None for a message without one: it is never taken for another.
class MessageKeyReader {
public:
    // Takes the message's next bytes.
    void take(const char* data, std::size_t size);
    std::optional<MessageKey> finish();

    // The SHA-256 of all the bytes taken, where asked for before the first;
    // with `key` false, that alone.
    void digest_all(bool key)
    {
        all_.emplace();
        key_ = key;
    }
    std::optional<Sha256Digest> finish_all()
    {
        return all_ ? std::optional(all_->finish()) : std::nullopt;
    }

private:
    void read_head();

    std::string head_;
    // Where the line not yet ended begins in head_, and how far it was read.
    std::size_t line_ = 0;
    std::size_t looked_ = 0;
    bool in_body_ = false;
    std::optional<std::string> id_;
    std::optional<Sha256> body_;
    std::optional<Sha256> all_;
    bool key_ = true;
};

// What a message file's bytes, read once, give: its key, and the SHA-256 of
// all of them, each where asked for.
struct ReadBack {
    std::optional<MessageKey> key;
    std::optional<Sha256Digest> digest;
};
struct ReadBackWanted {
    bool key = false;
    bool digest = false;
};

// The key of the message whose bytes, as written, are `message`.
std::optional<MessageKey> message_key_of(std::string_view message);

// What `message`, the bytes of a message as written, gives.
ReadBack read_back_of(std::string_view message, ReadBackWanted wanted);

// What the file `fd` holds from its start gives, read again (from the page
// cache, where it was just written). Throws FileError naming `shown`.
ReadBack read_back_file(int fd, const std::string& shown, ReadBackWanted wanted);

// The key of the message that the file `fd` holds from its start.
std::optional<MessageKey> message_key_of_file(int fd, const std::string& shown);

} // namespace sifterly
