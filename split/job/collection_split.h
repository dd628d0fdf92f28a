#pragma once

// A count or a split of every mailbox of a collection, each into a folder of
// the target, as one run.

#include "collection/collection.h"
#include "files/records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sifterly {

// What one mailbox of a collection gave.
struct CollectedSplit {
    std::string mailbox{}; // its name
    // Its folder of the target, its parts joined by "/".
    std::string folder{};
    MailboxFacts facts{};
    // The files written, or counted.
    std::int64_t chosen = 0;
};

// What the whole collection gave.
struct CollectionTotals {
    // Read to their end, with messages or without; an archive's each.
    std::int64_t mailboxes = 0;
    std::int64_t found = 0;
    std::int64_t chosen = 0;
};

struct CollectionRun {
    // Where the folders go; made where missing (one level) before the first
    // file. Absent: a count.
    std::optional<std::string> target = std::nullopt;
    std::optional<Format> format = std::nullopt;
    // That of every mailbox; its recorder is told each file under its path
    // from the target.
    MessagePlan plan{};
    // Where given, chooses the messages of each mailbox in its selection
    // (that of the plan to begin with); false passes the mailbox over.
    std::function<bool(const Mailbox&, Selection&)> choose = {};
    // Sees each mailbox before it is read: throws to refuse one.
    std::function<void(const Mailbox&)> before = {};
    // Is told what each mailbox gave once it is done.
    std::function<void(const CollectedSplit&)> done = {};
};

// Counts or splits each mailbox of `collection` in turn. A mailbox's folder
// is made (never through a link, never inside a folder of the collection)
// only for its files: one that wrote none leaves none that it made. Throws
// as a SplitJob does: files completed before a failure stay, and Stopped
// counts those of every mailbox before.
CollectionTotals split_collection(Collection& collection, const CollectionRun& run,
                                  SplitProgress& progress);

} // namespace sifterly
