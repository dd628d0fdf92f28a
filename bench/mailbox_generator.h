#pragma once

// Deterministic mailboxes for the benchmarks: the same kind, size and seed
// always give the same bytes, so no data file needs to be kept anywhere.

#include <cstdint>
#include <functional>
#include <string_view>

namespace sifterly::bench {

enum class MailboxKind {
    // Messages of 1 KiB to 4 MiB: plain text, long threads, base64 attachments.
    mixed,
    // A fixed number of messages of about 1 KiB each.
    small,
    // Text like `mixed`, but every message opens with a near miss of the marker.
    no_marker,
};

struct MailboxPlan {
    MailboxKind kind = MailboxKind::mixed;
    std::int64_t size = 0; // exact size of the mailbox in bytes
    std::int64_t messages = 0; // exact number of messages; used by `small` only
    std::uint64_t seed = 1;
};

// Hands the mailbox to `sink` one message at a time and returns the number of
// markers written. Apart from the first bytes of each message of `mixed` and
// `small`, no "From Windows" occurs anywhere; near misses do, on purpose.
std::int64_t generate_mailbox(const MailboxPlan& plan,
                              const std::function<void(std::string_view)>& sink);

} // namespace sifterly::bench
