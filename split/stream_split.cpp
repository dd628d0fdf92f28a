#include "stream_split.h"

#include "marker_search.h"
#include "message_files.h"
#include "scan.h"
#include "stream_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace sifterly {

namespace {

// Blocks of decompressed bytes pass from the reading thread to the caller's.
// A few of them let decompression and writing overlap without growing.
constexpr std::size_t block_size = std::size_t{1} << 20;
constexpr std::size_t block_count = 4;
// Room in front of a block for the bytes of the previous one that may begin
// a marker or a From_ line.
constexpr std::size_t headroom = FromLineWindow + 64;
static_assert(headroom >= MaxMarkerLength);

// How long a stream may pause before the bytes it sent so far are handed on.
constexpr std::chrono::milliseconds stream_pause{20};

const auto* marker_bytes()
{
    return reinterpret_cast<const std::uint8_t*>(ItemMarker.data());
}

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

    BlockQueue(const Mailbox& mailbox, SplitProgress& progress)
        : reader_(mailbox),
          progress_(progress)
    {
        for (auto& slot : slots_)
            slot.memory = std::make_unique<char[]>(headroom + block_size);
        thread_ = std::thread([this] { fill(); });
    }

    ~BlockQueue()
    {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        reader_.cancel();
        thread_.join();
    }

    BlockQueue(const BlockQueue&) = delete;
    BlockQueue& operator=(const BlockQueue&) = delete;

    Compression compression() const { return reader_.compression(); }

    // The mailbox's first bytes, enough to tell its format, left for next()
    // to take. Stopped when asked to stop while waiting.
    std::string_view head()
    {
        Slot& slot = slots_[0];
        wait_until_full(slot);
        return {slot.memory.get() + headroom, slot.size};
    }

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
        std::unique_lock lock(mutex_);
        while (!slot.full) {
            if (changed_.wait_for(lock, StopPoll) == std::cv_status::timeout) {
                lock.unlock();
                if (progress_.stop_requested())
                    throw Stopped(0, 0);
                lock.lock();
            }
        }
    }

    void hand_back(Slot& slot)
    {
        {
            const std::lock_guard lock(mutex_);
            slot.full = false;
        }
        changed_.notify_all();
    }

    void fill()
    {
        for (std::size_t i = 0;; ++i) {
            Slot& slot = slots_[i % block_count];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !slot.full || closing_; });
                if (closing_)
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
                    // the format.
                    if (reader_.stalled(stream_pause) && (i > 0 || format_told({data, slot.size})))
                        break;
                }
            } catch (const ReadCancelled&) {
                return;
            } catch (...) {
                slot.error = std::current_exception();
                slot.last = true;
            }
            slot.input_read = reader_.input_read();
            {
                const std::lock_guard lock(mutex_);
                slot.full = true;
            }
            changed_.notify_all();
            if (slot.last)
                return;
        }
    }

    StreamReader reader_;
    SplitProgress& progress_;
    std::array<Slot, block_count> slots_;
    std::size_t next_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closing_ = false;
    std::thread thread_;
};

// Goes through a mailbox split at the marker. `sink` gets every marker's
// offset in the decompressed bytes, the bytes between markers in order (those
// before the first marker too) with the offset of their first, and the end of
// every block.
template <typename Sink>
void pass_markers(BlockQueue& blocks, SplitProgress& progress, Sink& sink, MailboxFacts& facts)
{
    constexpr std::size_t marker_size = ItemMarker.size();
    std::int64_t base = 0;
    std::size_t carry = 0;
    for (;;) {
        const BlockQueue::Block block = blocks.next(carry);
        const auto* data = reinterpret_cast<const std::uint8_t*>(block.data);
        // The last bytes may begin a marker that the next block completes.
        const std::size_t settled
            = block.last ? block.size : block.size - std::min(block.size, marker_size - 1);
        std::size_t from = 0;
        for (std::size_t at = 0; at + marker_size <= block.size;) {
            const std::size_t hit
                = at + find_marker(data + at, block.size - at, marker_bytes(), marker_size);
            if (hit >= block.size)
                break;
            sink.bytes(block.data + from, hit - from, base + static_cast<std::int64_t>(from));
            if (facts.first < 0)
                facts.first = base + static_cast<std::int64_t>(hit);
            sink.marker(base + static_cast<std::int64_t>(hit), {});
            from = hit;
            at = hit + 1;
        }
        sink.bytes(block.data + from, settled - from, base + static_cast<std::int64_t>(from));
        base += static_cast<std::int64_t>(settled);
        carry = block.size - settled;
        blocks.rethrow_failure();
        sink.block_done(block.input_read, base);
        if (block.last)
            return;
        if (progress.stop_requested())
            throw Stopped(0, 0);
    }
}

// Goes through an ordinary mbox. `sink` gets the offset of every From_ line
// with the line's first FromLineWindow bytes, the bytes of each message (those
// before the first From_ line too) with the offset of their first, but not
// the From_ lines and the empty lines before them, and the end of every
// block.
template <typename Sink>
void pass_from_lines(BlockQueue& blocks, SplitProgress& progress, Sink& sink, MailboxFacts& facts)
{
    constexpr std::size_t marker_size = FromLineMarker.size();
    const auto* marker = reinterpret_cast<const std::uint8_t*>(FromLineMarker.data());
    // Every block begins with the last bytes before it that were passed on,
    // enough to tell an empty line; the first with the mailbox's prelude.
    constexpr std::size_t behind = MailboxPrelude.size();
    // What a block carries over besides: a line that may be a From_ line but
    // whose window the block does not hold whole, with the empty line before
    // it.
    static_assert(headroom >= behind + 2 + FromLineWindow);
    std::int64_t base = -static_cast<std::int64_t>(behind); // the offset of block.data[0]
    std::size_t carry = behind;
    bool in_from_line = false; // dropping the rest of a From_ line
    for (bool first = true;; first = false) {
        const BlockQueue::Block block = blocks.next(carry);
        char* data = block.data;
        const std::size_t size = block.size;
        if (first)
            std::memcpy(data, MailboxPrelude.data(), behind);
        std::size_t from = behind; // the first byte neither passed on nor dropped
        if (in_from_line) {
            const void* end = std::memchr(data + behind, '\n', size - behind);
            in_from_line = end == nullptr;
            from = end ? static_cast<std::size_t>(static_cast<const char*>(end) - data) + 1 : size;
        }
        std::optional<std::size_t> told_later; // where an undecided line's empty line may begin
        for (std::size_t at = from; !in_from_line && at + marker_size <= size;) {
            const std::size_t hit = at
                + find_marker(reinterpret_cast<const std::uint8_t*>(data) + at, size - at, marker,
                              marker_size);
            if (hit + marker_size > size)
                break;
            at = hit + 1;
            if (!at_line_start(data, hit))
                continue;
            const std::string_view window = from_line_window(data + hit, size - hit);
            if (!block.last && window.size() < FromLineWindow && hit + window.size() == size) {
                told_later = std::max(from, hit - 2);
                break;
            }
            if (!is_from_line(window))
                continue;
            const std::size_t end = end_before_from_line(data, hit);
            sink.bytes(data + from, end - from, base + static_cast<std::int64_t>(from));
            if (facts.first < 0)
                facts.first = base + static_cast<std::int64_t>(hit);
            sink.marker(base + static_cast<std::int64_t>(hit), window);
            const void* line_end
                = std::memchr(data + hit + window.size(), '\n', size - hit - window.size());
            in_from_line = line_end == nullptr;
            from = line_end
                ? static_cast<std::size_t>(static_cast<const char*>(line_end) - data) + 1
                : size;
            at = from;
        }
        // The last bytes may begin a From_ line that the next block
        // completes, and the empty line before it, which is not passed on.
        const std::size_t settled = block.last ? size
            : told_later                       ? *told_later
                         : std::max(from, size - std::min(size, marker_size + 1));
        if (!in_from_line)
            sink.bytes(data + from,
                       (block.last ? std::max(from, end_of_last_message(data, size)) : settled)
                           - from,
                       base + static_cast<std::int64_t>(from));
        base += static_cast<std::int64_t>(settled);
        carry = size - settled + behind;
        blocks.rethrow_failure();
        sink.block_done(block.input_read, base);
        base -= static_cast<std::int64_t>(behind);
        if (block.last)
            return;
        if (progress.stop_requested())
            throw Stopped(0, 0);
    }
}

// Goes through the mailbox once, in the format told or, without one, in the
// format its first bytes tell.
template <typename Sink>
void pass(const Mailbox& mailbox, std::optional<Format> told, SplitProgress& progress, Sink& sink,
          MailboxFacts& facts)
{
    facts = {};
    BlockQueue blocks(mailbox, progress);
    facts.format = told ? *told : format_of(blocks.head());
    sink.begin(facts.format);
    if (facts.format == Format::marker)
        pass_markers(blocks, progress, sink, facts);
    else
        pass_from_lines(blocks, progress, sink, facts);
}

std::int64_t size_of(const Mailbox& mailbox)
{
    return mailbox.is_stream() ? -1 : mailbox.opened().size;
}

// What a pass keeps of the message it is in, for its record: its first
// bytes up to its header block's end, its From_ line, where it begins and
// how long its file is.
class MessageHead {
public:
    void start(std::string_view from_line)
    {
        bytes_.clear();
        from_line_.assign(from_line);
        complete_ = false;
        next_line_ = 0;
        offset_ = -1;
        size_ = 0;
    }

    // Keeps of the message's next bytes, at `offset`, what its header block
    // needs; returns how many it kept.
    std::size_t take(const char* data, std::size_t size, std::int64_t offset)
    {
        if (offset_ < 0)
            offset_ = offset;
        if (complete_)
            return 0;
        const std::size_t kept = std::min(size, HeaderBlockLimit - bytes_.size());
        bytes_.append(data, kept);
        header_block_length(bytes_, complete_, next_line_);
        // Its whole lines are not empty: the next look begins after them.
        if (const std::size_t end = bytes_.rfind('\n'); end != std::string::npos)
            next_line_ = end + 1;
        return kept;
    }

    bool complete() const { return complete_; }
    const std::string& bytes() const { return bytes_; }
    // Where its first byte is; a message that got no bytes at all (a From_
    // line at the very end) begins at `end`, where the mailbox ends.
    std::int64_t offset_or(std::int64_t end) const { return offset_ < 0 ? end : offset_; }
    void add_size(std::size_t size) { size_ += static_cast<std::int64_t>(size); }
    std::int64_t size() const { return size_; }

    MessageHeaders read() const
    {
        bool complete = false;
        return read_headers(
            std::string_view(bytes_).substr(0, header_block_length(bytes_, complete)), from_line_);
    }

private:
    std::string bytes_;
    std::string from_line_;
    bool complete_ = false;
    std::size_t next_line_ = 0; // the start of the line that is not whole yet
    std::int64_t offset_ = -1;
    std::int64_t size_ = 0;
};

class CountSink {
public:
    // With a recorder, each message is told to it under the name that
    // `names` gives it after `name_prefix`.
    CountSink(SplitProgress& progress, OffsetTable* table, const MessagePlan& plan,
              std::string name_prefix)
        : progress_(progress),
          table_(table),
          plan_(plan),
          name_prefix_(std::move(name_prefix))
    {
    }

    void begin(Format format) { unquote_ = format == Format::mboxrd; }

    // What the unquoting keeps counts.
    auto count_size()
    {
        return [this](const char*, std::size_t size) { head_.add_size(size); };
    }

    void marker(std::int64_t offset, std::string_view from_line)
    {
        finish_message();
        ++found_;
        if (table_)
            table_->push_back(offset);
        if (plan_.recorder)
            head_.start(from_line);
        progress_.found(static_cast<std::int32_t>(
            std::min<std::int64_t>(found_, std::numeric_limits<std::int32_t>::max())));
    }
    void bytes(const char* data, std::size_t size, std::int64_t offset)
    {
        if (!plan_.recorder || found_ == 0)
            return;
        head_.take(data, size, offset);
        if (unquote_)
            unquoter_.feed(data, size, count_size());
        else
            head_.add_size(size);
    }
    void block_done(std::int64_t input_read, std::int64_t end)
    {
        end_ = end;
        progress_.reading(input_read);
    }

    // The end of the mailbox ends the last message.
    void finish() { finish_message(); }

    std::int64_t found() const { return found_; }
    // The decompressed bytes gone through so far.
    std::int64_t end() const { return end_; }

private:
    void finish_message()
    {
        if (!plan_.recorder || found_ == 0)
            return;
        if (unquote_)
            unquoter_.finish(count_size());
        MessageHeaders headers = head_.read();
        plan_.recorder->record({found_, plan_.names.name(found_, &headers, name_prefix_),
                                head_.offset_or(end_), head_.size(), std::move(headers)});
    }

    SplitProgress& progress_;
    OffsetTable* table_;
    const MessagePlan& plan_;
    const std::string name_prefix_;
    bool unquote_ = false;
    FromUnquoter unquoter_;
    MessageHead head_;
    std::int64_t found_ = 0;
    std::int64_t end_ = 0;
};

// A second thread that names the files the caller's thread has written, in
// the order given, so that writing one file and naming another overlap.
class FileNamer {
public:
    // Tells `recorder`, where given, of each file named.
    explicit FileNamer(MessageRecorder* recorder)
        : recorder_(recorder),
          files_in_flight_(open_files_allowed()),
          files_per_hand_over_(std::clamp<std::size_t>(files_in_flight_ / 4, 1, 16)),
          thread_([this] { run(); })
    {
    }
    // Names what it was given first: those messages are complete.
    ~FileNamer()
    {
        hand_over();
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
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
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_.size() < files_in_flight_; });
        for (Named& file : given_)
            waiting_.push_back(std::move(file));
        given_.clear();
        changed_.notify_all();
    }

    // How many files got their names so far.
    std::int64_t named() const { return named_.load(std::memory_order_acquire); }

    // Whether a file could not be named; no later one is named then.
    bool failed() const { return failed_.load(std::memory_order_acquire); }

    // Waits until every file given is named; rethrows what stopped that.
    void drain()
    {
        hand_over();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_.empty() && !working_; });
        if (error_)
            std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    struct Named {
        MessageFile file;
        std::optional<MessageRecord> record;
    };

    MessageRecorder* const recorder_;
    // Bound the descriptors held open by unnamed files.
    const std::size_t files_in_flight_;
    const std::size_t files_per_hand_over_;

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !waiting_.empty() || closing_; });
            if (waiting_.empty())
                return;
            std::optional<Named> file(std::move(waiting_.front()));
            waiting_.pop_front();
            working_ = true;
            changed_.notify_all();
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
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Named> given_; // the caller's thread only
    std::deque<Named> waiting_;
    std::atomic<std::int64_t> named_{0};
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
    bool working_ = false;
    bool closing_ = false;
    std::thread thread_;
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

    void begin(Format format) { unquote_ = format == Format::mboxrd; }

    // What the unquoting keeps goes to the file.
    auto append()
    {
        return [this](const char* data, std::size_t size) {
            file_->append(data, size);
            head_.add_size(size);
        };
    }

    void marker(std::int64_t, std::string_view from_line)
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
        // A name made from the headers waits for them.
        if (plan_.reads_headers())
            head_.start(from_line);
        else
            create_file(nullptr);
    }
    void bytes(const char* data, std::size_t size, std::int64_t offset)
    {
        if (!in_message_)
            return;
        if (!file_) {
            const std::size_t kept = head_.take(data, size, offset);
            if (!head_.complete())
                return;
            create_file(&head_.bytes());
            data += kept;
            size -= kept;
        }
        write(data, size);
    }
    void block_done(std::int64_t input_read, std::int64_t end)
    {
        end_ = end;
        // A stream that pauses ends a block: its messages get their names.
        if (namer_)
            namer_->hand_over();
        report_named();
        progress_.streamed(input_read, size_of(mailbox_));
    }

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

private:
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
        if (size == 0)
            return;
        if (unquote_) {
            unquoter_.feed(data, size, append());
        } else {
            file_->append(data, size);
            head_.add_size(size);
        }
    }

    void finish_message()
    {
        if (!in_message_)
            return;
        in_message_ = false;
        if (!file_)
            create_file(&head_.bytes());
        if (unquote_)
            unquoter_.finish(append());
        MessageFile file = std::move(*file_);
        file_.reset();
        std::optional<MessageRecord> record;
        if (plan_.reads_headers()) {
            if (plan_.times)
                if (const std::optional<std::int64_t> date = headers_->file_date())
                    file.set_time(*date);
            if (plan_.recorder)
                record = MessageRecord{found_, target_->name_prefix + name_, head_.offset_or(end_),
                                       head_.size(), std::move(*headers_)};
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
        if (usable_processors() > 1)
            namer_.emplace(plan_.recorder);
    }

    const Mailbox& mailbox_;
    const std::string& prefix_;
    std::int64_t total_;
    const MessagePlan& plan_;
    SplitProgress& progress_;
    std::optional<MessageDirectory> target_;
    bool in_message_ = false;
    MessageHead head_;
    std::optional<MessageHeaders> headers_;
    std::string name_;
    std::optional<MessageFile> file_;
    bool unquote_ = false;
    FromUnquoter unquoter_;
    std::int64_t found_ = 0;
    std::int64_t end_ = 0; // the decompressed bytes gone through
    std::int64_t named_here_ = 0; // by this thread
    std::int64_t written_ = 0; // reported
    // After the directory its thread names files in, so that it ends first.
    std::optional<FileNamer> namer_;
};

} // namespace

std::int64_t stream_count(const Mailbox& mailbox, std::optional<Format> format,
                          SplitProgress& progress, OffsetTable* table, MailboxFacts& facts,
                          const MessagePlan& plan, const std::string& name_prefix)
{
    if (table) {
        table->clear();
        table->push_back(0);
    }
    const std::int64_t size = size_of(mailbox);
    progress.scan_started(size);
    CountSink sink(progress, table, plan, name_prefix);
    try {
        pass(mailbox, format, progress, sink, facts);
        sink.finish();
    } catch (...) {
        if (table)
            table->push_back(std::max(sink.end(), table->back()));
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
    progress.streamed(0, size_of(mailbox));
    try {
        pass(mailbox, format, progress, sink, facts);
    } catch (const Stopped&) {
        sink.drain();
        throw Stopped(sink.written(), total > 0 ? total : -1);
    } catch (...) {
        // The messages complete before the failure keep their names; the
        // failure that ended the split is the one reported.
        const std::exception_ptr failure = std::current_exception();
        try {
            sink.drain();
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    return sink.finish();
}

} // namespace sifterly
