#pragma once

// The splitting core as the front ends use it: a split job over one
// mailbox or a collection of them, what it found (facts and notes), and the
// window's own functions.
// Plain C++: no toolkit. The folders under split/ are its layers: base,
// format, headers, files, decode; walk, two_pass and one_pass read a mailbox;
// job drives them.

#include "base/text.h"
#include "collection/collection.h"
#include "files/file_error.h"
#include "files/folders.h"
#include "files/mailbox.h"
#include "files/records.h"
#include "files/written_once.h"
#include "format/offset_table.h"
#include "job/collection_split.h"
#include "job/notes.h"
#include "window_api.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace sifterly {

struct Extracted;

// One split of one mailbox: opens it once, keeps it open from the count to the
// end of the extraction, and writes every message file. Message k goes to
// `prefix` followed by k and "-email.eml", where prefix is a directory ending
// in "/" or a directory and the start of the names.
//
// Writing never follows a link and never writes into an existing file: a new
// name is created exclusively; an existing one (file, link, FIFO, device) is
// replaced by a complete file renamed over it, so whatever it pointed to stays
// untouched. A failure or a stop leaves no short and no temporary file.
//
// A compressed file is decompressed on the way, and its offsets are those of
// the decompressed bytes. A stream can only be split in one pass.
//
// The mailbox is in `format` or, without one, in the format its first bytes
// tell (kind_of), the same for a file and a stream.
class SplitJob {
public:
    // Opens the mailbox; throws FileError when it cannot be opened or is not a
    // regular file.
    explicit SplitJob(std::string mailbox, std::optional<Format> format = std::nullopt);
    explicit SplitJob(Mailbox mailbox, std::optional<Format> format = std::nullopt);

    const Mailbox& mailbox() const noexcept { return mailbox_; }

    // Names, times and records of the messages from now on. Loads GMime when
    // the plan reads headers; throws HeaderReaderMissing when it cannot.
    void set_plan(MessagePlan plan);
    const MessagePlan& plan() const noexcept { return plan_; }

    // Whether the mailbox is read once, front to back: a stream or a
    // compressed file. Such a split writes each message as soon as its end is
    // found, with no count first and no offsets kept.
    bool one_pass() const noexcept;

    // Scans the mailbox into its offsets and returns the number of messages.
    // Not for a stream.
    std::int32_t count(SplitProgress& progress);

    // Where the messages of the last count begin, as ItemOffsets has them:
    // the job's own table, or the one it was told to fill.
    const OffsetTable& offsets() const noexcept { return starts(); }

    // The count fills `table` rather than a table of the job's own: the
    // window's count fills ItemOffsets, as its Count Items does.
    void keep_offsets_in(OffsetTable& table) noexcept { shared_starts_ = &table; }

    // Counts without keeping any offsets, for a count that no extraction
    // follows, unless the plan records messages: then each is told to the
    // recorder under the name a split with `prefix` would give it, and a
    // file is counted into the job's offsets. Throws
    // MailboxChanged when a file read in one pass changed while it was read.
    // Returns how many messages the plan's selection chooses (all, without
    // one); facts() has how many were found.
    std::int64_t count_only(SplitProgress& progress, const std::string& prefix = {});

    // Splits in one pass (see one_pass): reads the mailbox to its end and
    // returns the number of messages written. Throws like extract, and
    // Stopped with a total of -1; MailboxChanged, once the messages are
    // written, when a file changed while it was read.
    std::int64_t split_in_one_pass(const std::string& prefix, SplitProgress& progress);

    // Whether a count has been made and the mailbox is still as it was then.
    bool unchanged() const;

    // The headers of the mailbox's first message, read as a split reads
    // them, from its first MiB and its header block; none where no message
    // begins there. Not for a stream. Throws FileError, HeaderReaderMissing.
    std::optional<MessageHeaders> first_message_headers() const;

    // The first `most` bytes of the `size` bytes at `offset` of the
    // (decompressed) mailbox, as a record gives them: a message to be shown.
    // Not for a stream. Throws FileError, also where the mailbox ends before,
    // and Stopped once `stop` is asked while compressed data is read up to it.
    std::string bytes_at(std::int64_t offset, std::int64_t size, std::int64_t most,
                         std::stop_token stop = {}) const;
    // The same of the mailbox `member` of an archive, named as a record of
    // its messages names it ("ARCHIVE: PATH"), read from the archive's start.
    std::string bytes_at(const std::string& member, std::int64_t offset, std::int64_t size,
                         std::int64_t most, std::stop_token stop = {}) const;

    // What the last count or split found out; after a failure, at most a
    // part of it.
    const MailboxFacts& facts() const noexcept { return facts_; }

    // Writes the messages of the last count. Throws MailboxChanged when the
    // mailbox changed since the count (checked before the first message and
    // after the last), MailboxInTarget before writing anything when a message
    // file would be the mailbox itself, Stopped when asked to stop, FileError
    // for any other failure. Files completed before a failure stay.
    // Returns the number of files written: the messages the plan chooses.
    std::int64_t extract(const std::string& prefix, SplitProgress& progress);

private:
    void check_unchanged() const;
    void check_unchanged_since_opened() const;
    // What the first bytes of a file read twice tell: its kind in the format
    // told, or in the one they tell.
    MailboxFacts facts_of_file() const;
    // Reads on past the head of a mailbox whose head told nothing, to the
    // first marker or From_ line.
    void decide_past_head(MailboxKind& kind) const;
    std::int32_t scan(std::int64_t size, SplitProgress& progress, bool keep_offsets);
    // The one-pass count and split of the mailbox, or of each mailbox of an
    // archive (see read_mailboxes); the count keeps the offsets of an
    // archive's mailboxes one after the other, with no ends.
    std::int64_t count_in_one_pass(SplitProgress& progress, bool keep_offsets,
                                   const MessagePlan& plan, const std::string& name_prefix);
    Extracted extract_in_one_pass(const std::string& prefix, std::int64_t total,
                                  SplitProgress& progress);
    OffsetTable& starts() noexcept { return shared_starts_ ? *shared_starts_ : own_starts_; }
    const OffsetTable& starts() const noexcept
    {
        return shared_starts_ ? *shared_starts_ : own_starts_;
    }

    Mailbox mailbox_;
    std::optional<Format> format_;
    MessagePlan plan_;
    std::optional<FileIdentity> counted_;
    std::size_t counted_entries_ = 0;
    MailboxFacts facts_;
    // Where each message of the last count begins, and where each of a
    // counted mbox ends (see ItemOffsets).
    OffsetTable own_starts_;
    OffsetTable* shared_starts_ = nullptr;
    OffsetTable ends_;
};

class StreamReader;

// Messages of a compressed mailbox read one after another, as a search
// through their texts reads them: each read goes on from where the one
// before stopped, and begins again from the start only for an earlier one.
class SequentialBytes {
public:
    // Reads `job`'s mailbox, which must stay; not a stream, not an archive.
    explicit SequentialBytes(const SplitJob& job);
    ~SequentialBytes();
    SequentialBytes(const SequentialBytes&) = delete;
    SequentialBytes& operator=(const SequentialBytes&) = delete;

    // As SplitJob::bytes_at gives them.
    std::string at(std::int64_t offset, std::int64_t size, std::int64_t most,
                   std::stop_token stop = {});

private:
    const Mailbox& mailbox_;
    std::unique_ptr<StreamReader> reader_;
    std::int64_t position_ = 0; // of the reader, in the decompressed mailbox
};

} // namespace sifterly
