#include "stream_split.h"

#include "base/handoff.h"
#include "decode/stream_reader.h"
#include "files/message_files.h"
#include "format/boundaries.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

namespace sifterly {

namespace {

// Blocks of decompressed bytes pass from the reading thread to the caller's.
// A few of them let decompression and writing overlap without growing.
// The first block holds what tells the mailbox's kind.
constexpr std::size_t block_size = KindHeadLength;
constexpr std::size_t block_count = 4;
// Room in front of a block for the bytes of the previous one that may begin
// a marker or a From_ line.
constexpr std::size_t headroom = FromLineWindow + 64;
static_assert(headroom >= MaxMarkerLength);

// How long a stream may pause before the bytes it sent so far are handed on.
constexpr std::chrono::milliseconds stream_pause{20};

// A thread reads the mailbox into the blocks, in turn; the caller's thread
// takes them in the same order and hands each back once done with it.
class BlockQueue {
public:
    struct Block {
        char* data = nullptr; // the carried bytes, then the new ones
        std::size_t size = 0; // of both
        std::int64_t input_read = 0;
        bool last = false;
    };

    BlockQueue(const Mailbox& mailbox, std::optional<Format> told, SplitProgress& progress)
        : reader_(mailbox),
          told_(told),
          progress_(progress)
    {
        for (auto& slot : slots_)
            slot.memory = std::make_unique<char[]>(headroom + block_size);
        thread_ = std::jthread([this](std::stop_token stop) {
            // A read that waits for a stream ends too.
            const std::stop_callback cancel(stop, [this] { reader_.cancel(); });
            fill(stop);
        });
    }

    BlockQueue(const BlockQueue&) = delete;
    BlockQueue& operator=(const BlockQueue&) = delete;

    Compression compression() const { return reader_.compression(); }

    // The mailbox's first bytes, enough to tell its kind, left for next()
    // to take. Stopped when asked to stop while waiting.
    std::string_view head()
    {
        Slot& slot = slots_[0];
        wait_until_full(slot);
        return {slot.memory.get() + headroom, slot.size};
    }

    // Whether the head is all there is; once head() has returned.
    bool head_is_all() const { return slots_[0].last; }

    // The next block, with the last `carry` bytes of the previous one in
    // front (before the first, room for them). Throws what the reading thread
    // met, once the bytes it read before are taken; Stopped when asked to
    // stop while waiting.
    Block next(std::size_t carry)
    {
        Slot& slot = slots_[next_ % block_count];
        wait_until_full(slot);
        if (slot.size == 0 && slot.error)
            std::rethrow_exception(slot.error);
        char* data = slot.memory.get() + headroom - carry;
        if (next_ > 0) {
            Slot& previous = slots_[(next_ - 1) % block_count];
            std::memcpy(data, previous.memory.get() + headroom + previous.size - carry, carry);
            hand_back(previous);
        }
        ++next_;
        return {data, carry + slot.size, slot.input_read, slot.last && !slot.error};
    }

    // Throws what ended the reading after the block last taken, if anything did.
    void rethrow_failure() const
    {
        const Slot& slot = slots_[(next_ - 1) % block_count];
        if (slot.error)
            std::rethrow_exception(slot.error);
    }

private:
    struct Slot {
        std::unique_ptr<char[]> memory;
        std::size_t size = 0;
        std::int64_t input_read = 0;
        bool last = false;
        bool full = false;
        std::exception_ptr error;
    };

    void wait_until_full(const Slot& slot)
    {
        Handoff::Lock lock = handoff_.lock();
        handoff_.wait_answering(
            lock, [&] { return slot.full; },
            [&] {
                if (progress_.stop_requested())
                    throw Stopped(0, 0);
            });
    }

    void hand_back(Slot& slot)
    {
        handoff_.change([&] { slot.full = false; });
    }

    void fill(std::stop_token stop)
    {
        for (std::size_t i = 0;; ++i) {
            Slot& slot = slots_[i % block_count];
            {
                Handoff::Lock lock = handoff_.lock();
                if (!handoff_.wait(lock, stop, [&] { return !slot.full; }))
                    return;
            }
            slot.size = 0;
            try {
                char* data = slot.memory.get() + headroom;
                while (slot.size < block_size) {
                    const std::size_t n = reader_.read(data + slot.size, block_size - slot.size);
                    if (n == 0) {
                        slot.last = true;
                        break;
                    }
                    slot.size += n;
                    // A slow stream's messages are written as they come,
                    // not once a whole block has arrived; a fast one goes on
                    // filling the block. The first block holds what tells
                    // the kind.
                    if (reader_.stalled(stream_pause)
                        && (i > 0 || kind_of({data, slot.size}, told_, false)))
                        break;
                }
            } catch (const ReadCancelled&) {
                return;
            } catch (...) {
                slot.error = std::current_exception();
                slot.last = true;
            }
            slot.input_read = reader_.input_read();
            handoff_.change([&] { slot.full = true; });
            if (slot.last)
                return;
        }
    }

    StreamReader reader_;
    const std::optional<Format> told_;
    SplitProgress& progress_;
    std::array<Slot, block_count> slots_;
    std::size_t next_ = 0;
    Handoff handoff_;
    // Last: stopped and joined first, while what it uses is still there.
    std::jthread thread_;
};

// A boundary in offsets of the (decompressed) mailbox: the message before
// it ends at `end`, its marker or From_ line begins at `at`, its own bytes
// at `start`.
struct Edge {
    std::int64_t end;
    std::int64_t at;
    std::int64_t start;
};

// Goes through the mailbox once, in the format told or, without one, in the
// format its first bytes tell. The sink is told, in the mailbox's order:
// begin(format); for each message boundary(edge, from_line) (the From_
// line's first FromLineWindow bytes, in an mbox), then the message's bytes
// in pieces, bytes(data, size); block_done(input_read, end) after every block;
// and last(end) where the last message ends.
template <typename Sink>
void pass(const Mailbox& mailbox, std::optional<Format> told, SplitProgress& progress, Sink& sink,
          MailboxFacts& facts)
{
    facts = {};
    BlockQueue blocks(mailbox, told, progress);
    // The first block holds what tells the kind, or all there is.
    const std::string_view head = blocks.head();
    facts = facts_of_head(head, told, blocks.head_is_all(), mailbox.name()).value();
    // Where the head told nothing, the first marker or From_ line after it
    // decides; until then no message has begun.
    bool undecided = facts.kind.undecided;
    if (!undecided)
        sink.begin(facts.kind.format, facts.kind.line_end);
    BoundaryFinder finder(facts.kind);
    // Every block begins with the finder's look-behind: the last bytes
    // before it, the first block the mailbox's prelude.
    constexpr std::size_t behind = BoundaryFinder::look_behind;
    static_assert(headroom >= behind + 2 + FromLineWindow);
    std::int64_t base = -static_cast<std::int64_t>(behind); // the offset of block.data[0]
    std::size_t carry = behind;
    bool in_message = false;
    // A From_ line that goes on past its block: its boundary, told once the
    // line ends, and the line's first bytes.
    bool line_open = false;
    Edge open_line{};
    std::string open_window;
    for (bool first = true;; first = false) {
        const BlockQueue::Block block = blocks.next(carry);
        char* const data = block.data;
        const std::size_t size = block.size;
        // The prelude, and a byte order mark, are read as empty lines.
        if (first)
            std::memset(data, finder.line_end(), behind + finder.origin());
        const auto offset = [&](std::size_t i) { return base + static_cast<std::int64_t>(i); };
        std::size_t from = behind; // the first byte neither given nor dropped
        std::size_t settled = size; // the bytes after it go into the next block
        if (line_open) {
            const void* line_end = std::memchr(data + from, finder.line_end(), size - from);
            from = line_end
                ? static_cast<std::size_t>(static_cast<const char*>(line_end) - data) + 1
                : size;
            if (line_end || block.last) {
                open_line.start = offset(from);
                sink.boundary(open_line, open_window);
                in_message = true;
                line_open = false;
            }
        }
        if (undecided) {
            // The head's last line was judged on less than its first bytes.
            const std::size_t again
                = first ? std::max(behind, size - std::min(size, FromLineWindow)) : behind;
            std::size_t open = 0;
            const std::optional<Format> format = first_format(data, size, again, block.last, open);
            if (format || block.last) {
                facts.kind.format = format.value_or(Format::marker);
                facts.kind.undecided = false;
                finder = BoundaryFinder(facts.kind);
                sink.begin(facts.kind.format, facts.kind.line_end);
                undecided = false;
            } else {
                settled = open;
            }
        }
        for (std::size_t search = from; !line_open && !undecided;) {
            const BoundaryFinder::Search found = finder.next(data, size, search, size, block.last);
            if (!found.boundary) {
                settled = found.undecided;
                break;
            }
            const Boundary& b = *found.boundary;
            // At the mailbox's start the end lies in the prelude.
            if (in_message)
                sink.bytes(data + from, std::max(b.end, from) - from);
            if (facts.first < 0)
                facts.first = offset(b.at);
            const std::string_view window = finder.from_lines()
                ? from_line_window(data + b.at, size - b.at, finder.line_end())
                : "";
            const Edge edge{offset(b.end), offset(b.at), offset(b.start)};
            if (b.start == std::string::npos) {
                line_open = true;
                open_line = edge;
                open_window.assign(window);
                from = size;
                break;
            }
            sink.boundary(edge, window);
            in_message = true;
            from = b.start;
            search = std::max(b.start, b.at + 1);
        }
        const std::size_t given
            = block.last && !line_open ? std::max(from, finder.last_end(data, size)) : settled;
        if (in_message && !line_open)
            sink.bytes(data + from, given - from);
        const std::int64_t given_end = offset(given);
        base += static_cast<std::int64_t>(settled);
        carry = size - settled + behind;
        blocks.rethrow_failure();
        sink.block_done(block.input_read, base);
        base -= static_cast<std::int64_t>(behind);
        if (block.last) {
            if (in_message)
                sink.last(given_end);
            return;
        }
        if (progress.stop_requested())
            throw Stopped(0, 0);
    }
}

// The size of a file, -1 for a stream.
std::int64_t size_if_known(const Mailbox& mailbox)
{
    return mailbox.is_stream() ? -1 : mailbox.opened().size;
}

class CountSink {
public:
    // Fills `table` and, for an mbox, `ends` as a scan fills ItemOffsets and
    // its ends.
    // With a recorder, each message is told to it under the name that
    // `names` gives it after `name_prefix`.
    CountSink(SplitProgress& progress, OffsetTable* table, OffsetTable* ends,
              const MessagePlan& plan, std::string name_prefix)
        : progress_(progress),
          table_(table),
          ends_(ends),
          plan_(plan),
          name_prefix_(std::move(name_prefix))
    {
    }

    void begin(Format format, char line_end)
    {
        body_ = MessageBytes(format, line_end);
        line_end_ = line_end;
        // A marker's message ends where the next begins: the table tells.
        if (format == Format::marker && ends_) {
            ends_->clear();
            ends_ = nullptr;
        }
    }

    void boundary(const Edge& edge, std::string_view from_line)
    {
        finish_message(edge.end);
        ++found_;
        if (table_)
            table_->push_back(edge.start);
        if (plan_.recorder) {
            start_ = edge.start;
            head_.restart(from_line, line_end_);
        }
        progress_.found(static_cast<std::int32_t>(
            std::min<std::int64_t>(found_, std::numeric_limits<std::int32_t>::max())));
    }
    void bytes(const char* data, std::size_t size)
    {
        if (!plan_.recorder)
            return;
        head_.take(data, size);
        body_.feed(data, size, nothing);
    }
    void block_done(std::int64_t input_read, std::int64_t end)
    {
        end_ = end;
        progress_.reading(input_read);
    }
    void last(std::int64_t end) { finish_message(end); }

    std::int64_t found() const { return found_; }
    // The decompressed bytes gone through so far.
    std::int64_t end() const { return end_; }

private:
    static void nothing(const char*, std::size_t) {}

    void finish_message(std::int64_t end)
    {
        if (found_ == 0)
            return;
        if (ends_)
            ends_->push_back(end);
        if (!plan_.recorder)
            return;
        const std::int64_t size = body_.finish(nothing);
        MessageHeaders headers = head_.read();
        plan_.recorder->record({found_, plan_.names.name(found_, &headers, name_prefix_), start_,
                                size, std::move(headers)});
    }

    SplitProgress& progress_;
    OffsetTable* table_;
    OffsetTable* ends_;
    const MessagePlan& plan_;
    const std::string name_prefix_;
    MessageBytes body_;
    HeaderBlock head_;
    char line_end_ = '\n';
    std::int64_t start_ = 0;
    std::int64_t found_ = 0;
    std::int64_t end_ = 0;
};

// A second thread that names the files the caller's thread has written, in
// the order given, so that writing one file and naming another overlap.
class FileNamer {
public:
    // Tells `recorder`, where given, of each file named. The files it holds
    // at once, with the one the caller's thread writes, stay within
    // `allowed`, at least 4.
    FileNamer(MessageRecorder* recorder, std::size_t allowed)
        : recorder_(recorder),
          files_per_hand_over_(std::clamp<std::size_t>(allowed / 8, 1, 16)),
          files_in_flight_(allowed - 2 * files_per_hand_over_ - 1),
          thread_([this](std::stop_token stop) { run(stop); })
    {
    }
    // Names what it was given first: those messages are complete.
    ~FileNamer() { hand_over(); }
    FileNamer(const FileNamer&) = delete;
    FileNamer& operator=(const FileNamer&) = delete;

    // Names the file after those given before. The files are handed over
    // a few at a time, which wakes this thread less often.
    void name(MessageFile file, std::optional<MessageRecord> record)
    {
        given_.push_back({std::move(file), std::move(record)});
        if (given_.size() >= files_per_hand_over_)
            hand_over();
    }

    // Hands over the files given, whatever their number; waits while many
    // are waiting.
    void hand_over()
    {
        if (given_.empty())
            return;
        Handoff::Lock lock = handoff_.lock();
        handoff_.wait(lock, [&] { return waiting_.size() < files_in_flight_; });
        for (Named& file : given_)
            waiting_.push_back(std::move(file));
        given_.clear();
        handoff_.tell();
    }

    // How many files got their names so far.
    std::int64_t named() const { return named_.load(std::memory_order_acquire); }

    // Whether a file could not be named; no later one is named then.
    bool failed() const { return failed_.load(std::memory_order_acquire); }

    // Waits until every file given is named; rethrows what stopped that.
    void drain()
    {
        hand_over();
        Handoff::Lock lock = handoff_.lock();
        handoff_.wait(lock, [&] { return waiting_.empty() && !working_; });
        if (error_)
            std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    struct Named {
        MessageFile file;
        std::optional<MessageRecord> record;
    };

    MessageRecorder* const recorder_;
    // Bound the descriptors held open by unnamed files: those given and not
    // yet handed over, those waiting, and the one being named.
    const std::size_t files_per_hand_over_;
    const std::size_t files_in_flight_;

    // Once asked to stop, it still names what it was given.
    void run(std::stop_token stop)
    {
        Handoff::Lock lock = handoff_.lock();
        while (handoff_.wait(lock, stop, [&] { return !waiting_.empty(); })) {
            std::optional<Named> file(std::move(waiting_.front()));
            waiting_.pop_front();
            working_ = true;
            handoff_.tell();
            lock.unlock();
            // After a failure the files go unnamed.
            std::exception_ptr error;
            if (!failed()) {
                try {
                    file->file.commit();
                    if (file->record)
                        recorder_->record(*file->record);
                    named_.fetch_add(1, std::memory_order_release);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            file.reset();
            lock.lock();
            if (error) {
                error_ = error;
                failed_.store(true, std::memory_order_release);
            }
            working_ = false;
            handoff_.tell();
        }
    }

    Handoff handoff_;
    std::vector<Named> given_; // the caller's thread only
    std::deque<Named> waiting_;
    std::atomic<std::int64_t> named_{0};
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
    bool working_ = false;
    std::jthread thread_;
};

class ExtractSink {
public:
    ExtractSink(const Mailbox& mailbox, const std::string& prefix, std::int64_t total,
                const MessagePlan& plan, SplitProgress& progress)
        : mailbox_(mailbox),
          prefix_(prefix),
          total_(total),
          plan_(plan),
          progress_(progress)
    {
    }

    void begin(Format format, char line_end)
    {
        body_ = MessageBytes(format, line_end);
        line_end_ = line_end;
    }

    void boundary(const Edge& edge, std::string_view from_line)
    {
        finish_message();
        if (progress_.stop_requested()) {
            drain();
            throw Stopped(written_, total_ > 0 ? total_ : -1);
        }
        if (!target_)
            open_target();
        ++found_;
        in_message_ = true;
        start_ = edge.start;
        // A name made from the headers waits for them.
        if (plan_.reads_headers())
            head_.restart(from_line, line_end_);
        else
            create_file(nullptr);
    }
    void bytes(const char* data, std::size_t size)
    {
        if (!file_) {
            const std::size_t kept = head_.take(data, size);
            if (!head_.complete())
                return;
            create_file(&head_.kept());
            data += kept;
            size -= kept;
        }
        write(data, size);
    }
    void block_done(std::int64_t input_read, std::int64_t)
    {
        // A stream that pauses ends a block: its messages get their names.
        if (namer_)
            namer_->hand_over();
        report_named();
        progress_.streamed(input_read, size_if_known(mailbox_));
    }
    void last(std::int64_t) {}

    // The end of the mailbox ends the last message.
    std::int64_t finish()
    {
        finish_message();
        drain();
        return written_;
    }

    // Waits until the complete messages have their names.
    void drain()
    {
        if (!namer_)
            return;
        try {
            namer_->drain();
        } catch (...) {
            report_named();
            throw;
        }
        report_named();
    }

    std::int64_t written() const { return written_; }

    TimesNotKept times_not_kept() const
    {
        return target_ ? target_->directory.times_not_kept() : TimesNotKept{};
    }

private:
    // What the file gets goes to the file.
    auto append()
    {
        return [this](const char* data, std::size_t size) { file_->append(data, size); };
    }

    // Starts the file of the message found last, with the bytes kept of it
    // so far, if any.
    void create_file(const std::string* kept)
    {
        if (plan_.reads_headers())
            headers_ = head_.read();
        name_ = plan_.names.name(found_, plan_.reads_headers() ? &*headers_ : nullptr);
        file_.emplace(target_->directory.create(target_->name_prefix + name_, prefix_ + name_,
                                                mailbox_.opened()));
        if (kept)
            write(kept->data(), kept->size());
    }

    void write(const char* data, std::size_t size)
    {
        if (size > 0)
            body_.feed(data, size, append());
    }

    void finish_message()
    {
        if (!in_message_)
            return;
        in_message_ = false;
        if (!file_)
            create_file(&head_.kept());
        const std::int64_t size = body_.finish(append());
        MessageFile file = std::move(*file_);
        file_.reset();
        std::optional<MessageRecord> record;
        if (plan_.reads_headers()) {
            if (plan_.times)
                if (const std::optional<std::int64_t> date = headers_->file_date())
                    file.set_time(*date);
            if (plan_.recorder)
                record = MessageRecord{found_, target_->name_prefix + name_, start_, size,
                                       std::move(*headers_)};
        }
        if (!namer_) {
            file.commit();
            if (record)
                plan_.recorder->record(*record);
            ++named_here_;
            report_named();
            return;
        }
        namer_->name(std::move(file), std::move(record));
        report_named();
        // A file that could not be named ends the split.
        if (namer_->failed())
            drain();
    }

    void report_named()
    {
        for (const std::int64_t named = named_here_ + (namer_ ? namer_->named() : 0);
             written_ < named;) {
            ++written_;
            progress_.written(written_, total_);
        }
    }

    void open_target()
    {
        ensure_directory(split_at_last_delimiter(prefix_).directory);
        // Nothing is known of the names to come: every message name there is checked.
        target_.emplace(open_message_directory(
            prefix_, mailbox_, std::numeric_limits<std::int64_t>::max(), plan_.names));
        // Files are named on a thread of their own where there is a second
        // processor and room for the files it holds; else one at a time.
        if (const std::size_t allowed = open_files_allowed();
            usable_processors() > 1 && allowed >= 4)
            namer_.emplace(plan_.recorder, allowed);
    }

    const Mailbox& mailbox_;
    const std::string& prefix_;
    std::int64_t total_;
    const MessagePlan& plan_;
    SplitProgress& progress_;
    std::optional<MessageDirectory> target_;
    bool in_message_ = false;
    std::int64_t start_ = 0;
    HeaderBlock head_;
    char line_end_ = '\n';
    std::optional<MessageHeaders> headers_;
    std::string name_;
    std::optional<MessageFile> file_;
    MessageBytes body_;
    std::int64_t found_ = 0;
    std::int64_t named_here_ = 0; // by this thread
    std::int64_t written_ = 0; // reported
    // After the directory its thread names files in, so that it ends first.
    std::optional<FileNamer> namer_;
};

} // namespace

std::int64_t stream_count(const Mailbox& mailbox, std::optional<Format> format,
                          SplitProgress& progress, OffsetTable* table, OffsetTable* ends,
                          MailboxFacts& facts, const MessagePlan& plan,
                          const std::string& name_prefix)
{
    for (OffsetTable* t : {table, ends})
        if (t) {
            t->clear();
            t->push_back(0);
        }
    const std::int64_t size = size_if_known(mailbox);
    progress.scan_started(size);
    CountSink sink(progress, table, ends, plan, name_prefix);
    try {
        pass(mailbox, format, progress, sink, facts);
    } catch (...) {
        // Whole tables, as a failed scan leaves them.
        if (table) {
            const std::int64_t end = std::max(sink.end(), table->back());
            if (ends && ends->size() < table->size())
                ends->push_back(end);
            table->push_back(end);
        }
        progress.scan_ended(size);
        throw;
    }
    if (table)
        table->push_back(sink.end());
    progress.scan_ended(size);
    return sink.found();
}

std::int64_t stream_extract(const Mailbox& mailbox, std::optional<Format> format,
                            const std::string& prefix, std::int64_t total, const MessagePlan& plan,
                            SplitProgress& progress, MailboxFacts& facts)
{
    ExtractSink sink(mailbox, prefix, total, plan, progress);
    // What is known from the start: nothing read yet, and the file's size.
    progress.streamed(0, size_if_known(mailbox));
    try {
        pass(mailbox, format, progress, sink, facts);
    } catch (const Stopped&) {
        sink.drain();
        facts.times_not_kept = sink.times_not_kept();
        throw Stopped(sink.written(), total > 0 ? total : -1);
    } catch (...) {
        // The messages complete before the failure keep their names; the
        // failure that ended the split is the one reported.
        const std::exception_ptr failure = std::current_exception();
        try {
            sink.drain();
        } catch (...) {
        }
        facts.times_not_kept = sink.times_not_kept();
        std::rethrow_exception(failure);
    }
    const std::int64_t written = sink.finish();
    facts.times_not_kept = sink.times_not_kept();
    return written;
}

} // namespace sifterly
