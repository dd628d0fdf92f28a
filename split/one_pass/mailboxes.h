#pragma once

// Inside the core: the mailboxes that a one-pass read meets, one after the
// other: the mailbox itself, or each mailbox that an archive holds (a tar
// or zip, compressed or not), and the others named.

#include "base/text.h"
#include "decode/archive_reader.h"
#include "decode/stream_reader.h"
#include "headers/names.h"
#include "one_pass/stream_split.h"

#include <functional>
#include <set>
#include <string>

namespace sifterly {

// Reads `mailbox` once, front to back, and gives each mailbox in it to
// `each` (a member of an archive is one where its first bytes begin a
// message in the format `told`, or as they tell without one): the mailbox
// itself with no ArchivedMailbox, or each mailbox of an archive in turn,
// with where its files go (the first into the target, each later one into a
// folder named after its path, apart from every other and from the names
// that `names` gives message files). `each` returns the facts of its
// mailbox, and whether to read on. Returns the facts of all of them, and
// the archive's list. Reads between the mailboxes answer `progress`'s stop
// requests with Stopped.
struct MailboxRead {
    MailboxFacts facts;
    bool go_on = true;
};
using EachMailbox = std::function<MailboxRead(const OnePassInput& input, ArchivedMailbox* box)>;
MailboxFacts read_mailboxes(const Mailbox& mailbox, std::optional<Format> told,
                            const NameTemplate& names, SplitProgress& progress,
                            const EachMailbox& each);

// The prefix of the files of `box` (see read_mailboxes) for a split to
// `prefix`: the folder, made where missing unless `make` says not, then the
// start of the names.
std::string prefix_of(const std::string& prefix, const ArchivedMailbox& box, bool make = true);

// The progress of an archive's mailboxes told as that of one: the messages
// found and written counted on from those of the mailboxes before, the scan
// begun once and ended once.
class MailboxesProgress final : public SplitProgress {
public:
    MailboxesProgress(SplitProgress& whole, std::int64_t total) : whole_(whole), total_(total) {}

    // The next mailbox begins after `found` messages and `written` files.
    void next_mailbox(std::int64_t found, std::int64_t written)
    {
        found_ = found;
        written_ = written;
    }

    bool started() const noexcept { return started_; }

    void scan_started(std::int64_t size) override
    {
        if (!started_)
            whole_.scan_started(size);
        started_ = true;
    }
    void reading(std::int64_t offset) override { whole_.reading(offset); }
    void found(std::int32_t count) override;
    void scan_ended(std::int64_t) override {}
    void written(std::int64_t message, std::int64_t) override
    {
        whole_.written(written_ + message, total_);
    }
    void streamed(std::int64_t read, std::int64_t size) override { whole_.streamed(read, size); }
    bool stop_requested() override { return whole_.stop_requested(); }

private:
    SplitProgress& whole_;
    std::int64_t total_;
    std::int64_t found_ = 0;
    std::int64_t written_ = 0;
    bool started_ = false;
};

// Records each file of a mailbox in a folder of the target ("" for the
// target itself) under its path from the target, and the mailbox's name
// where none is told yet, bytes of the names that are not UTF-8 escaped.
class FolderRecorder final : public MessageRecorder {
public:
    FolderRecorder(MessageRecorder& whole, std::string_view folder, std::string_view mailbox)
        : whole_(whole),
          folder_(with_bytes_escaped(folder)),
          mailbox_(with_bytes_escaped(mailbox))
    {
    }
    void record(const MessageRecord& message) noexcept override;

private:
    MessageRecorder& whole_;
    std::string folder_;
    std::string mailbox_;
};

} // namespace sifterly
