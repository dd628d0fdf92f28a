#pragma once

// Inside the core: the messages that a run writes once, and the file that
// holds each.

#include "files/message_key.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace sifterly {

// Filled in message order, as each file gets its name, across every mailbox
// of a run. Holds a digest, the place of a name and the name of each
// message written: some 100 bytes a message.
class WrittenOnce {
public:
    // The file (as it was shown when written) that holds the message of
    // `key` already, if any.
    std::optional<std::string> holder(const MessageKey& key) const;

    // The message of `key` is held by the file `shown` from now on.
    void keep(const MessageKey& key, const std::string& shown);

    // A message was not written again; its labels went to its holder's
    // label folders where `labels_given`.
    void passed_over(bool labels_given) noexcept
    {
        ++not_written_;
        labels_given_ += labels_given ? 1 : 0;
    }

    std::int64_t not_written() const noexcept { return not_written_; }
    std::int64_t labels_given() const noexcept { return labels_given_; }

private:
    // Half the digest: a collision of 128 bits is as far out of reach.
    using Key = std::array<unsigned char, 16>;
    struct Hash {
        std::size_t operator()(const Key& key) const noexcept
        {
            std::size_t hash = 0;
            std::memcpy(&hash, key.data(), sizeof hash);
            return hash;
        }
    };
    static Key key_of(const MessageKey& key);

    mutable std::mutex mutex_;
    // Where each name begins in names_; each ends in a NUL.
    std::unordered_map<Key, std::size_t, Hash> holders_;
    std::string names_;
    std::int64_t not_written_ = 0;
    std::int64_t labels_given_ = 0;
};

} // namespace sifterly
