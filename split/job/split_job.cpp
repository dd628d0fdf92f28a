/*
 * Counts the messages of one mailbox, extracts them to files and reads single ranges of its bytes.
 * Streams, compressed files and archives are read from front to end in one pass, while a plain
 * file is scanned once for a table of offsets and then read at those offsets. The table, the facts
 * and the identity of the file are kept between calls: count() fills them, and extract() refuses
 * to work without them or once the file differs. split_in_one_pass() and count_only() need no
 * count before them.
 */
#include "decode/stream_reader.h"
#include "one_pass/mailboxes.h"
#include "one_pass/pass.h"
#include "one_pass/stream_split.h"
#include "two_pass/extraction.h"
#include "two_pass/scan.h"
#include "walk/block_walk.h"

#include <array>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterly {

SplitJob::SplitJob(std::string mailbox, std::optional<Format> format)
    : mailbox_(std::move(mailbox)),
      format_(format)
{
}

SplitJob::SplitJob(Mailbox mailbox, std::optional<Format> format)
    : mailbox_(std::move(mailbox)),
      format_(format)
{
}

void SplitJob::set_plan(MessagePlan plan)
{
    // Done before the plan is taken over: where loading throws, the plan set before still stands.
    if (plan.reads_headers())
        load_header_reader();
    plan_ = std::move(plan);
}

// True where an offset of a message is not a place in the file itself, so that its bytes can be
// reached only by reading from the front.
bool SplitJob::one_pass() const noexcept
{
    return mailbox_.is_stream() || mailbox_.compression() != Compression::none
        || mailbox_.archive();
}

namespace {

// The plan for the mailbox `box` of an archive, named `name`: its files
// recorded under its folder and its name, with `recorder` to hold what does
// that.
MessagePlan plan_for(const MessagePlan& plan, const ArchivedMailbox& box, const std::string& name,
                     std::optional<FolderRecorder>& recorder)
{
    // The copy points to the recorder held in the caller's optional, which must therefore live as
    // long as the returned plan is used.
    MessagePlan own = plan;
    if (plan.recorder)
        own.recorder = &recorder.emplace(*plan.recorder, box.folder, name);
    return own;
}

std::int64_t size_if_known(const Mailbox& mailbox)
{
    // A stream has no size to tell, and -1 says so to the progress.
    return mailbox.is_stream() ? -1 : mailbox.opened().size;
}

} // namespace

// Hands count_one to read_mailboxes(), which calls it for each mailbox it reads; `box` is null
// where the mailbox is not in an archive. With `keep_offsets` the table of starts is filled as
// well, as extract() and its check of the total need it.
std::int64_t SplitJob::count_in_one_pass(SplitProgress& progress, bool keep_offsets,
                                         const MessagePlan& plan, const std::string& name_prefix)
{
    std::int64_t chosen = 0;
    std::int64_t found = 0;
    bool archive = false;
    MailboxesProgress mailboxes(progress, 0);
    // An archive's table is that of its mailboxes one after the other.
    if (keep_offsets) {
        // Entry 0 belongs to no message, so that message k stands at entry k.
        starts().clear();
        starts().push_back(0);
        ends_.clear();
    }
    OffsetTable own;
    std::int64_t base = 0;
    const auto append = [&] {
        // Copies the starts without the first entry and the closing one. With `base` at 1000, a
        // table of 0, 0, 500, 900 adds 1000 and 1500 and moves `base` to 1900, where the next
        // mailbox begins. Written as k + 1 < size, the test also holds for an empty table, where
        // size - 1 would wrap around.
        for (std::size_t k = 1; k + 1 < own.size(); ++k)
            starts().push_back(base + own[k]);
        if (!own.empty())
            base += own.back();
    };
    const auto count_one = [&](const OnePassInput& input, ArchivedMailbox* box) {
        if (!box) {
            Counted counted
                = stream_count(input, format_, progress, keep_offsets ? &starts() : nullptr,
                               keep_offsets ? &ends_ : nullptr, plan, name_prefix);
            chosen = counted.chosen;
            return MailboxRead{std::move(counted.facts)};
        }
        archive = true;
        mailboxes.next_mailbox(found, chosen);
        std::optional<FolderRecorder> recorder;
        const MessagePlan own_plan = plan_for(plan, *box, input.name, recorder);
        // A mailbox in folder "a" with the name prefix "m-" gets "a/m-"; one without a folder gets
        // "m-" alone, with no slash in front.
        const std::string names
            = box->folder.empty() ? name_prefix : box->folder + "/" + name_prefix;
        Counted counted;
        try {
            counted = stream_count(input, format_, mailboxes, keep_offsets ? &own : nullptr,
                                   nullptr, own_plan, names);
        } catch (...) {
            // The offsets found before the failure still go into the table, which end_scan then
            // closes.
            append();
            throw;
        }
        append();
        box->chosen = counted.chosen;
        chosen += box->chosen;
        found += counted.facts.messages;
        return MailboxRead{std::move(counted.facts)};
    };
    // The scan of an archive begins and ends once, however many mailboxes
    // it holds.
    const auto end_scan = [&] {
        // `archive` is set once a mailbox of an archive was reached; the facts also tell of an
        // archive that held none. After a failure the facts are empty and only the flag counts.
        if (!archive && !facts_.archive)
            return;
        if (keep_offsets)
            starts().push_back(base);
        // Where no mailbox started the scan, it is started here, so that the progress sees no end
        // without a beginning.
        if (!mailboxes.started())
            progress.scan_started(size_if_known(mailbox_));
        progress.scan_ended(size_if_known(mailbox_));
    };
    // Cleared first, so that a failed run does not leave the facts of an earlier one.
    facts_ = {};
    try {
        facts_ = read_mailboxes(mailbox_, format_, plan.names, progress, count_one);
    } catch (...) {
        end_scan();
        throw;
    }
    end_scan();
    return chosen;
}

// A `total` of 0 means that the number of files is not known beforehand; Stopped then carries -1
// in its place.
Extracted SplitJob::extract_in_one_pass(const std::string& prefix, std::int64_t total,
                                        SplitProgress& progress)
{
    std::int64_t written = 0;
    MailboxesProgress mailboxes(progress, total);
    const auto extract_one = [&](const OnePassInput& input, ArchivedMailbox* box) {
        if (!box) {
            Extracted extracted = stream_extract(input, format_, prefix, total, plan_, progress);
            written = extracted.written;
            return MailboxRead{std::move(extracted.facts)};
        }
        mailboxes.next_mailbox(0, written);
        std::optional<FolderRecorder> recorder;
        const MessagePlan plan = plan_for(plan_, *box, input.name, recorder);
        Extracted extracted;
        try {
            // The total of this one mailbox is not known, hence the 0; the total of the whole run
            // is with `mailboxes`.
            extracted
                = stream_extract(input, format_, prefix_of(prefix, *box, plan.verify == nullptr), 0,
                                 plan, mailboxes);
        } catch (const Stopped& stopped) {
            // Counts the files of the mailboxes before as well: 40 written earlier and 5 in this
            // one make 45.
            throw Stopped(written + stopped.written(), total > 0 ? total : -1);
        }
        box->chosen = extracted.written;
        written += box->chosen;
        return MailboxRead{std::move(extracted.facts)};
    };
    try {
        MailboxFacts facts = read_mailboxes(mailbox_, format_, plan_.names, progress, extract_one);
        return {written, std::move(facts)};
    } catch (const Stopped& stopped) {
        // Stopped while reading between the mailboxes.
        if (stopped.total() != 0)
            throw;
        throw Stopped(written, total > 0 ? total : -1);
    }
}

std::int32_t SplitJob::count(SplitProgress& progress)
{
    if (mailbox_.is_stream())
        throw std::logic_error("a stream is read only once: split it in one pass");
    // Forgotten first: if this count fails, extract() refuses to run on a half-filled table.
    counted_.reset();
    // Taken before the reading, so that a change during the count shows as a difference in the
    // later check.
    const FileIdentity identity = mailbox_.identity();
    std::int32_t found = 0;
    if (one_pass()) {
        // Counts with an empty plan, since the table must hold every message and not only the
        // chosen ones; the selection is applied on extraction.
        const std::int64_t messages = count_in_one_pass(progress, true, {}, {});
        if (messages > std::numeric_limits<std::int32_t>::max())
            throw FileError("cannot count", mailbox_.name(), EOVERFLOW);
        found = static_cast<std::int32_t>(messages);
    } else {
        found = scan(identity.size, progress, true);
    }
    facts_.messages = found;
    counted_ = identity;
    // Lets extract() notice a table whose size was changed after this count.
    counted_entries_ = starts().size();
    return found;
}

// Has three ways: one pass where the mailbox needs it, a bare scan where the number of messages
// alone gives the answer, and otherwise a count followed by a look at the headers of each message
// that may be chosen.
std::int64_t SplitJob::count_only(SplitProgress& progress, const std::string& prefix)
{
    const std::string name_prefix = split_at_last_delimiter(prefix).name;
    if (one_pass()) {
        const std::int64_t found = count_in_one_pass(progress, false, plan_, name_prefix);
        check_unchanged_since_opened();
        return found;
    }
    // No table where no extraction follows: memory stays flat.
    if (!plan_.recorder && !plan_.selection.reads_headers()) {
        facts_.messages = scan(mailbox_.identity().size, progress, false);
        return plan_.selection.numbers_within(facts_.messages);
    }
    const std::int64_t found = count(progress);
    std::int64_t chosen = 0;
    // An mboxrd message's file is shorter by its quotes: counted by unquoting.
    RangeCopier copier(mailbox_, facts_.kind.format, facts_.kind.line_end);
    MessageOutput output(plan_, name_prefix);
    for (std::int64_t k = 1; k <= found; ++k) {
        // Asked before the headers are read, so that a message ruled out by its number costs no
        // read.
        if (!output.takes_number(k))
            continue;
        const auto entry = static_cast<std::size_t>(k);
        const std::int64_t start = starts()[entry];
        // In the marker format a message ends where the next begins, and the closing entry of the
        // table serves the last one. Messages of the other formats have ends of their own.
        const std::int64_t end
            = facts_.kind.format == Format::marker ? starts()[entry + 1] : ends_[entry];
        MessageHeaders headers = headers_at(mailbox_, facts_.kind, start, end);
        if (!output.takes(k, &headers))
            continue;
        ++chosen;
        output.counted(k, start, copier.copied_size(start, end), std::move(headers));
        // A count writes nothing, however far it got.
        if (progress.stop_requested())
            throw Stopped(0, 0);
    }
    check_unchanged();
    return chosen;
}

std::int64_t SplitJob::split_in_one_pass(const std::string& prefix, SplitProgress& progress)
{
    if (!one_pass())
        throw std::logic_error("a plain file is counted first, then extracted");
    Extracted extracted = extract_in_one_pass(prefix, 0, progress);
    // Stored before the check, so that the facts can still be asked for when the check throws.
    facts_ = std::move(extracted.facts);
    check_unchanged_since_opened();
    return extracted.written;
}

MailboxFacts SplitJob::facts_of_file() const
{
    // Most mailboxes tell their kind in their first bytes.
    for (std::size_t length = 16 * 1024;; length = KindHeadLength) {
        std::string head(length, '\0');
        const ssize_t got = pread_fully(mailbox_.fd(), head.data(), head.size(), 0);
        if (got < 0)
            throw FileError("cannot read", mailbox_.name(), errno);
        head.resize(static_cast<std::size_t>(got));
        // Fewer bytes than asked for mean that the head is the whole file: 5000 bytes read of
        // 16384. A file of exactly 16384 bytes does not show its end yet.
        if (std::optional<MailboxFacts> facts
            = facts_of_head(head, format_, head.size() < length, mailbox_.name())) {
            if (facts->kind.undecided)
                decide_past_head(facts->kind);
            return *facts;
        }
    }
}

void SplitJob::decide_past_head(MailboxKind& kind) const
{
    BlockWalk walk(kind);
    constexpr std::size_t behind = BlockWalk::behind;
    // The first byte of the block: the head's last line was judged on less
    // than its first bytes, and is looked at again.
    auto at = static_cast<std::int64_t>(KindHeadLength - FromLineWindow);
    std::string text(behind + KindHeadLength, '\0');
    for (;;) {
        // Each block begins `behind` bytes before the place to judge, so that the walk can see
        // what precedes it.
        const std::int64_t base = at - static_cast<std::int64_t>(behind);
        const ssize_t got = pread_fully(mailbox_.fd(), text.data(), text.size(), base);
        if (got < 0)
            throw FileError("cannot read", mailbox_.name(), errno);
        const auto size = static_cast<std::size_t>(got);
        std::size_t again = 0;
        if (walk.decide(WalkBlock{text.data(), size, base, size, size < text.size()}, again)) {
            kind = walk.kind();
            return;
        }
        // `again` counts from the start of the block: with `base` at 1000 and `again` at 300, the
        // walk goes on at 1300. A block shorter than the buffer was marked as the last one.
        at = base + static_cast<std::int64_t>(again);
    }
}

std::int32_t SplitJob::scan(std::int64_t size, SplitProgress& progress, bool keep_offsets)
{
    // Must come before the finder, which is built for the kind found here.
    facts_ = facts_of_file();
    const BoundaryFinder finder(facts_.kind);
    // Qualified, because the member of the same name hides the free function.
    return sifterly::scan(mailbox_, size, finder, progress, keep_offsets ? &starts() : nullptr,
                          finder.from_lines() ? &ends_ : nullptr, &facts_.first);
}

namespace {

// Keeps the header block of the mailbox's first message, and ends the pass
// once it is complete, once the next message begins, or where no message
// has begun past the head.
class FirstHeaders {
public:
    static constexpr bool from_lines = true;
    static constexpr bool message_bytes = true;

    void begin(Format, char line_end) { line_end_ = line_end; }
    void boundary(const Edge&, std::string_view from_line)
    {
        // A second boundary means that the first message is over, even if its header block never
        // became complete.
        if (begun_) {
            done_ = true;
            return;
        }
        begun_ = true;
        block_.restart(from_line, line_end_);
    }
    void bytes(const char* data, std::size_t size)
    {
        // Bytes can still arrive after the end was reached, and must not be added to the block.
        if (!done_)
            block_.take(data, size);
        done_ = done_ || block_.complete();
    }
    void block_done(std::int64_t, std::int64_t end)
    {
        done_ = done_ || (!begun_ && end >= static_cast<std::int64_t>(most));
    }
    void last(std::int64_t) { done_ = true; }
    bool done() const { return done_; }

    std::optional<MessageHeaders> headers() const
    {
        // No message at all is told apart from a message whose headers are empty.
        if (!begun_)
            return std::nullopt;
        return block_.read();
    }

private:
    static constexpr std::size_t most = KindHeadLength + FromLineWindow + HeaderBlockLimit;
    HeaderBlock block_;
    char line_end_ = '\n';
    bool begun_ = false;
    bool done_ = false;
};

} // namespace

std::optional<MessageHeaders> SplitJob::first_message_headers() const
{
    if (mailbox_.is_stream())
        throw std::logic_error("a stream is read only once");
    // An archive's first mailbox.
    std::optional<MessageHeaders> headers;
    SplitProgress unwatched;
    read_mailboxes(
        mailbox_, format_, plan_.names, unwatched,
        [&](const OnePassInput& input, ArchivedMailbox*) {
            FirstHeaders sink;
            // The false ends the walk over the mailboxes after this first one.
            MailboxRead read{pass(input.source, input.name, format_, unwatched, sink), false};
            headers = sink.headers();
            return read;
        });
    return headers;
}

namespace {

// Reads bytes.size() bytes of `source` from `offset`, what comes before read
// and dropped; how many it held.
std::size_t read_range(ByteSource& source, std::int64_t offset, std::string& bytes,
                       const std::stop_token& stop)
{
    // No larger than needed: `left` starts at `offset` and only shrinks, so a read never asks for
    // more than this buffer holds.
    std::string skipped(static_cast<std::size_t>(std::min<std::int64_t>(offset, ChunkSize)), '\0');
    for (std::int64_t left = offset; left > 0;) {
        if (stop.stop_requested())
            throw Stopped(0, 0);
        const std::size_t n = source.read(
            skipped.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, ChunkSize)));
        // The source ended before the range began, so nothing of the range was read.
        if (n == 0)
            return 0;
        left -= static_cast<std::int64_t>(n);
    }
    std::size_t got = 0;
    // A read may give less than asked: for 100 bytes, reads of 60 and 40 fill the range. `n`
    // starts at 1 only to enter the loop, and a read of 0 ends it.
    for (std::size_t n = 1; n > 0 && got < bytes.size(); got += n)
        n = source.read(bytes.data() + got, bytes.size() - got);
    return got;
}

// Asked to stop where the caller's stop token is.
class TokenProgress final : public SplitProgress {
public:
    // Keeps a reference, so the token must outlive this object.
    explicit TokenProgress(const std::stop_token& stop) : stop_(stop) {}
    bool stop_requested() override { return stop_.stop_requested(); }

private:
    const std::stop_token& stop_;
};

} // namespace

std::string SplitJob::bytes_at(std::int64_t offset, std::int64_t size, std::int64_t most,
                               std::stop_token stop) const
{
    if (mailbox_.is_stream())
        throw std::logic_error("a stream is read only once");
    // Caps what is returned: a size of 5000 with `most` at 1000 gives 1000 bytes, and a negative
    // size gives none.
    std::string bytes(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, most)), '\0');
    std::size_t got = 0;
    if (!one_pass()) {
        const ssize_t n = pread_fully(mailbox_.fd(), bytes.data(), bytes.size(), offset);
        if (n < 0)
            throw FileError("cannot read", mailbox_.name(), errno);
        got = static_cast<std::size_t>(n);
    } else {
        // Starts from the front of the mailbox on each call. A caller with many ranges does better
        // to keep one SequentialBytes and ask in rising order.
        return SequentialBytes(*this).at(offset, size, most, std::move(stop));
    }
    if (got < bytes.size())
        throw FileError("cannot read", mailbox_.name(), "it ends before the message does");
    return bytes;
}

SequentialBytes::SequentialBytes(const SplitJob& job) : mailbox_(job.mailbox())
{
    if (mailbox_.is_stream())
        throw std::logic_error("a stream is read only once");
}

// Defined here, where StreamReader is a complete type, as destroying the reader requires.
SequentialBytes::~SequentialBytes() = default;

// Goes on from where the last call ended. After 200 bytes at offset 1000 the position is 1200: a
// call for 5000 drops 3800 bytes and reads on, while one for 1100 lies behind and begins again
// from the start.
std::string SequentialBytes::at(std::int64_t offset, std::int64_t size, std::int64_t most,
                                std::stop_token stop)
{
    if (!reader_ || offset < position_) {
        // Decompressed from the start: what comes before is read and dropped.
        reader_ = std::make_unique<StreamReader>(mailbox_);
        position_ = 0;
        // Offsets are those of one mailbox, which an archive does not tell.
        if (archive_of(reader_->peek(ArchiveHeadLength),
                       mailbox_.decoding().compression == Compression::none))
            throw FileError("cannot read", mailbox_.name(),
                            "its messages are inside an archive: name the mailbox in it");
    }
    std::string bytes(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, most)), '\0');
    std::size_t got = 0;
    try {
        got = read_range(*reader_, offset - position_, bytes, stop);
    } catch (...) {
        // Where the reader stands is not known: the next read begins again.
        reader_.reset();
        throw;
    }
    position_ = offset + static_cast<std::int64_t>(got);
    if (got < bytes.size())
        throw FileError("cannot read", mailbox_.name(), "it ends before the message does");
    return bytes;
}

std::string SplitJob::bytes_at(const std::string& member, std::int64_t offset, std::int64_t size,
                               std::int64_t most, std::stop_token stop) const
{
    if (mailbox_.is_stream())
        throw std::logic_error("a stream is read only once");
    std::string bytes(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, most)), '\0');
    // Stays empty until the member is met, which tells a missing member from one that gave 0
    // bytes.
    std::optional<std::size_t> got;
    TokenProgress progress(stop);
    // The members before it are passed over, as a split passes over what
    // is no mail.
    read_mailboxes(mailbox_, format_, plan_.names, progress,
                   [&](const OnePassInput& input, ArchivedMailbox*) {
                       if (input.name != member)
                           return MailboxRead{};
                       // The offset counts within this member, not within the archive.
                       got = read_range(input.source, offset, bytes, stop);
                       return MailboxRead{{}, false};
                   });
    if (!got)
        throw FileError("cannot read", member, "the archive holds no such mailbox");
    if (*got < bytes.size())
        throw FileError("cannot read", member, "it ends before the message does");
    return bytes;
}

void SplitJob::check_unchanged_since_opened() const
{
    // A file grown, cut or rewritten while it was read may have been read
    // half old, half new. A stream has nothing to compare.
    if (!mailbox_.is_stream() && mailbox_.identity() != mailbox_.opened())
        throw MailboxChanged(mailbox_.name(), "it changed while it was read");
}

bool SplitJob::unchanged() const
{
    // False as well where no count has been completed.
    return counted_ && mailbox_.identity() == *counted_;
}

void SplitJob::check_unchanged() const
{
    if (!unchanged())
        throw MailboxChanged(mailbox_.name());
}

std::int64_t SplitJob::extract(const std::string& prefix, SplitProgress& progress)
{
    if (!counted_ || starts().size() != counted_entries_)
        throw std::logic_error("the split job extracts only what its own count found");
    check_unchanged();
    // The table has one entry before the first message and one closing entry after the last: 5
    // entries are 3 messages.
    const auto total = static_cast<std::int64_t>(starts().size()) - 2;
    if (total <= 0)
        return 0;

    if (one_pass()) {
        // Decompressed again; the same identity makes the same messages.
        Extracted again
            = extract_in_one_pass(prefix, plan_.selection.selects() ? 0 : total, progress);
        // This pass finds its messages anew, and a number other than that of the count shows that
        // it did not read the same mailbox.
        if (again.facts.messages != total)
            throw MailboxChanged(mailbox_.name());
        facts_ = std::move(again.facts);
        check_unchanged();
        return again.written;
    }

    const auto [target, name_prefix]
        = open_message_directory(prefix, mailbox_, total, plan_.names, plan_.verify != nullptr);
    const MessageLayout layout{.kind = facts_.kind,
                               .starts = &starts(),
                               .ends = facts_.kind.format == Format::marker ? nullptr : &ends_};
    std::int64_t written = 0;
    try {
        // The byte count runs from the first message to the closing entry, so bytes before the
        // first message are left out: starts of 0, 100, 600 and an end of 900 give 800.
        written = extract_messages(mailbox_, target, prefix, name_prefix, total, layout, plan_,
                                   writers_for(total, starts().back() - starts()[1]), progress);
    } catch (...) {
        // Also taken after a failure, so that the facts cover the files handled up to then.
        facts_.files = target.facts();
        throw;
    }
    facts_.files = target.facts();
    // A message appended, or bytes rewritten, while the files were written.
    check_unchanged();
    return written;
}

} // namespace sifterly
