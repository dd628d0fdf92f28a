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
// a marker.
constexpr std::size_t headroom = 64;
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

    // The mailbox's first bytes, up to FormatHeadLength, left for next() to
    // take. Stopped when asked to stop while waiting.
    std::string_view head()
    {
        Slot& slot = slots_[0];
        wait_until_full(slot);
        return {slot.memory.get() + headroom, std::min(slot.size, FormatHeadLength)};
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
                    if (reader_.stalled(stream_pause) && (i > 0 || slot.size >= FormatHeadLength))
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
// before the first marker too), and the end of every block.
template <typename Sink>
void pass_markers(BlockQueue& blocks, SplitProgress& progress, Sink& sink)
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
            sink.bytes(block.data + from, hit - from);
            sink.marker(base + static_cast<std::int64_t>(hit));
            from = hit;
            at = hit + 1;
        }
        sink.bytes(block.data + from, settled - from);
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

// Goes through an ordinary mbox. `sink` gets the offset of every From_ line,
// the bytes of each message (those before the first From_ line too), but not
// the From_ lines and the empty lines before them, and the end of every
// block.
template <typename Sink>
void pass_from_lines(BlockQueue& blocks, SplitProgress& progress, Sink& sink)
{
    constexpr std::size_t marker_size = FromLineMarker.size();
    const auto* marker = reinterpret_cast<const std::uint8_t*>(FromLineMarker.data());
    // Every block begins with the last bytes before it that were passed on,
    // enough to tell an empty line; the first with the mailbox's prelude.
    constexpr std::size_t behind = MailboxPrelude.size();
    static_assert(headroom >= behind + marker_size + 1);
    std::int64_t base = -static_cast<std::int64_t>(behind); // the offset of block.data[0]
    std::int64_t searched = 0; // where a marker may begin that was not looked for yet
    std::size_t carry = behind;
    bool in_from_line = false;
    for (bool first = true;; first = false) {
        const BlockQueue::Block block = blocks.next(carry);
        char* data = block.data;
        const std::size_t size = block.size;
        if (first)
            std::memcpy(data, MailboxPrelude.data(), behind);
        std::size_t from = behind; // the first byte neither passed on nor dropped
        auto at = static_cast<std::size_t>(
            std::max(searched - base, static_cast<std::int64_t>(behind)));
        if (in_from_line) {
            const void* end = std::memchr(data + behind, '\n', size - behind);
            in_from_line = end == nullptr;
            from = end ? static_cast<std::size_t>(static_cast<const char*>(end) - data) + 1 : size;
            at = from - 1;
        }
        while (!in_from_line && at + marker_size <= size) {
            const std::size_t hit = at
                + find_marker(reinterpret_cast<const std::uint8_t*>(data) + at, size - at, marker,
                              marker_size);
            if (hit + marker_size > size)
                break;
            at = hit + 1;
            const auto end = end_before_from_line(data, hit);
            if (!end)
                continue;
            sink.bytes(data + from, *end - from);
            sink.marker(base + static_cast<std::int64_t>(hit));
            const void* line_end = std::memchr(data + at, '\n', size - at);
            in_from_line = line_end == nullptr;
            from = line_end
                ? static_cast<std::size_t>(static_cast<const char*>(line_end) - data) + 1
                : size;
            at = from - 1;
        }
        searched
            = base
            + static_cast<std::int64_t>(
                  in_from_line ? size : std::max(at, size + 1 - std::min(size + 1, marker_size)));
        // The last bytes may hold a marker that the next block completes,
        // and the empty line before it, which is not passed on.
        const std::size_t settled
            = block.last ? size : std::max(from, size - std::min(size, marker_size + 1));
        if (!in_from_line)
            sink.bytes(data + from,
                       (block.last ? std::max(from, end_of_last_message(data, size)) : settled)
                           - from);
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
void pass(const Mailbox& mailbox, std::optional<Format> told, SplitProgress& progress, Sink& sink)
{
    BlockQueue blocks(mailbox, progress);
    const Format format = told ? *told : format_of(blocks.head());
    sink.begin(format);
    if (format == Format::marker)
        pass_markers(blocks, progress, sink);
    else
        pass_from_lines(blocks, progress, sink);
}

std::int64_t size_of(const Mailbox& mailbox)
{
    return mailbox.is_stream() ? -1 : mailbox.opened().size;
}

class CountSink {
public:
    CountSink(SplitProgress& progress, OffsetTable* table) : progress_(progress), table_(table) {}

    void begin(Format) {}
    void marker(std::int64_t offset)
    {
        ++found_;
        if (table_)
            table_->push_back(offset);
        progress_.found(static_cast<std::int32_t>(
            std::min<std::int64_t>(found_, std::numeric_limits<std::int32_t>::max())));
    }
    void bytes(const char*, std::size_t) {}
    void block_done(std::int64_t input_read, std::int64_t end)
    {
        end_ = end;
        progress_.reading(input_read);
    }

    std::int64_t found() const { return found_; }
    // The decompressed bytes gone through so far.
    std::int64_t end() const { return end_; }

private:
    SplitProgress& progress_;
    OffsetTable* table_;
    std::int64_t found_ = 0;
    std::int64_t end_ = 0;
};

// A message complete in memory: `size` bytes from `begin` of a buffer.
struct WholeMessage {
    std::string name;
    std::string shown;
    std::size_t begin;
    std::size_t size;
};

// Writes the message, whose bytes are in `bytes`, to a new file of
// `directory`, not yet named.
MessageFile write_message(const TargetDirectory& directory, const FileIdentity& source,
                          const char* bytes, const WholeMessage& message)
{
    MessageFile file = directory.create(message.name, message.shown, source);
    file.append(bytes + message.begin, message.size);
    return file;
}

// A second thread that names every file of the split, in order, and writes
// a share of the messages itself while the caller's thread writes the others.
class HandOffWriter {
public:
    HandOffWriter() : thread_([this] { run(); }) {}
    ~HandOffWriter()
    {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    HandOffWriter(const HandOffWriter&) = delete;
    HandOffWriter& operator=(const HandOffWriter&) = delete;

    // After what was handed over before: writes the messages, whose bytes
    // stay where they are until drain() returns, and names their files.
    void write(const TargetDirectory& directory, const FileIdentity& source, const char* bytes,
               std::vector<WholeMessage> messages)
    {
        Task task;
        task.directory = &directory;
        task.source = source;
        task.bytes = bytes;
        task.messages = std::move(messages);
        push(std::move(task));
    }

    // After what was handed over before: names the files.
    void name(std::vector<MessageFile> files)
    {
        Task task;
        task.files = std::move(files);
        push(std::move(task));
    }

    // How many files got their names so far.
    std::int64_t named() const { return named_.load(std::memory_order_acquire); }

    // Waits until everything handed over is done; rethrows what stopped it,
    // after which nothing more was named.
    void drain()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return tasks_.empty() && !working_; });
        if (error_)
            std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    struct Task {
        const TargetDirectory* directory = nullptr;
        FileIdentity source;
        const char* bytes = nullptr;
        std::vector<WholeMessage> messages;
        std::vector<MessageFile> files;
    };

    // Two tasks waiting are enough to keep this thread busy.
    void push(Task task)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return tasks_.size() < 2; });
        tasks_.push_back(std::move(task));
        changed_.notify_all();
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !tasks_.empty() || closing_; });
            if (closing_)
                return;
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            // After a failure nothing more is named; the files go unnamed.
            const bool failed = error_ != nullptr;
            working_ = true;
            changed_.notify_all();
            lock.unlock();
            std::exception_ptr error;
            if (!failed) {
                try {
                    for (const WholeMessage& message : task.messages) {
                        write_message(*task.directory, task.source, task.bytes, message).commit();
                        named_.fetch_add(1, std::memory_order_release);
                    }
                    for (MessageFile& file : task.files) {
                        file.commit();
                        named_.fetch_add(1, std::memory_order_release);
                    }
                } catch (...) {
                    error = std::current_exception();
                }
            }
            task = Task();
            lock.lock();
            if (error)
                error_ = error;
            working_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> tasks_;
    std::atomic<std::int64_t> named_{0};
    std::exception_ptr error_;
    bool working_ = false;
    bool closing_ = false;
    std::thread thread_;
};

// Messages shared between the two writers at a time: enough to make the
// hand-over rare, few enough to bound the open descriptors.
constexpr std::size_t messages_per_round = 48;

// Writes the messages of a block. Those that begin and end in it are
// gathered in memory and written at its end, shared between two writers
// where there are two processors; a message still open at the end of a block
// is written as its bytes come. Files are named in message order.
class ExtractSink {
public:
    ExtractSink(const Mailbox& mailbox, const std::string& prefix, std::int64_t total,
                SplitProgress& progress)
        : mailbox_(mailbox),
          prefix_(prefix),
          total_(total),
          progress_(progress)
    {
    }

    void begin(Format format) { unquote_ = format == Format::mboxrd; }

    // What the unquoting keeps goes to the message.
    auto append()
    {
        return [this](const char* data, std::size_t size) { keep(data, size); };
    }

    void marker(std::int64_t)
    {
        end_message();
        if (progress_.stop_requested()) {
            settle();
            throw Stopped(written_, total_ > 0 ? total_ : -1);
        }
        if (!target_)
            open_target();
        ++found_;
        gathering_ = true;
        begins_ = gathered_.size();
    }
    void bytes(const char* data, std::size_t size)
    {
        if (size == 0 || found_ == 0)
            return;
        if (unquote_)
            unquoter_.feed(data, size, append());
        else
            keep(data, size);
    }
    void block_done(std::int64_t input_read, std::int64_t)
    {
        settle();
        // The message still open goes on in a file of its own.
        if (gathering_) {
            gathering_ = false;
            file_.emplace(create(found_));
            file_->append(gathered_.data() + begins_, gathered_.size() - begins_);
        }
        gathered_.clear();
        progress_.streamed(input_read, size_of(mailbox_));
    }

    // The end of the mailbox ends the last message.
    std::int64_t finish()
    {
        end_message();
        settle();
        return written_;
    }

    // Writes and names the messages complete so far. Called when the split
    // ends early too.
    void settle()
    {
        if (ended_) {
            MessageFile file = std::move(*ended_);
            ended_.reset();
            if (helper_) {
                std::vector<MessageFile> files;
                files.push_back(std::move(file));
                helper_->name(std::move(files));
            } else {
                commit(std::move(file));
            }
        }
        std::vector<WholeMessage> messages;
        messages.swap(complete_);
        for (std::size_t from = 0; from < messages.size();) {
            const std::size_t end = std::min(messages.size(), from + messages_per_round);
            // This thread also reads and looks for the messages: the second
            // writer writes fewer of them.
            const std::size_t share = helper_ ? (end - from) / 3 : 0;
            const auto at
                = [&](std::size_t i) { return messages.begin() + static_cast<std::ptrdiff_t>(i); };
            write_and_name({at(from), at(from + share)}, {at(from + share), at(end)});
            from = end;
        }
        // The bytes they were written from go with the block.
        drain();
    }

    std::int64_t written() const { return written_; }

private:
    MessageFile create(std::int64_t k) const
    {
        return target_->directory.create(target_->name_prefix + message_file_name(k),
                                         prefix_ + message_file_name(k), mailbox_.opened());
    }

    void keep(const char* data, std::size_t size)
    {
        if (gathering_)
            gathered_.append(data, size);
        else
            file_->append(data, size);
    }

    void end_message()
    {
        if (found_ == 0 || (!gathering_ && !file_))
            return;
        if (unquote_)
            unquoter_.finish(append());
        if (file_) {
            ended_.emplace(std::move(*file_));
            file_.reset();
            return;
        }
        gathering_ = false;
        // The bytes stay where they are until the end of the block.
        complete_.push_back({target_->name_prefix + message_file_name(found_),
                             prefix_ + message_file_name(found_), begins_,
                             gathered_.size() - begins_});
    }

    // The second writer writes the first messages and names the files while
    // this thread writes the others.
    void write_and_name(std::vector<WholeMessage> theirs, const std::vector<WholeMessage>& ours)
    {
        if (!helper_) {
            for (const WholeMessage& message : ours)
                commit(write_message(target_->directory, mailbox_.opened(), gathered_.data(),
                                     message));
            return;
        }
        helper_->write(target_->directory, mailbox_.opened(), gathered_.data(), std::move(theirs));
        std::vector<MessageFile> files;
        try {
            for (const WholeMessage& message : ours)
                files.push_back(write_message(target_->directory, mailbox_.opened(),
                                              gathered_.data(), message));
        } catch (...) {
            // The files before the failure get their names first.
            helper_->name(std::move(files));
            drain();
            throw;
        }
        helper_->name(std::move(files));
        report_named();
    }

    // Waits for the second writer, which names what it was given.
    void drain()
    {
        if (!helper_)
            return;
        try {
            helper_->drain();
        } catch (...) {
            report_named();
            throw;
        }
        report_named();
    }

    void report_named()
    {
        for (const std::int64_t named = helper_->named(); written_ < named;)
            count_named();
    }

    void commit(MessageFile file)
    {
        file.commit();
        count_named();
    }

    void count_named()
    {
        ++written_;
        progress_.written(written_, total_);
    }

    void open_target()
    {
        ensure_directory(split_at_last_delimiter(prefix_).directory);
        // Nothing is known of the names to come: every message name there is checked.
        target_.emplace(
            open_message_directory(prefix_, mailbox_, std::numeric_limits<std::int64_t>::max()));
        if (usable_processors() > 1)
            helper_.emplace();
    }

    const Mailbox& mailbox_;
    const std::string& prefix_;
    std::int64_t total_;
    SplitProgress& progress_;
    std::optional<MessageDirectory> target_;
    std::optional<MessageFile> file_; // the message open across blocks
    std::optional<MessageFile> ended_; // the same, once its end was found
    bool gathering_ = false; // the message open is gathered in memory
    std::string gathered_; // from this block on
    std::size_t begins_ = 0; // where the open message begins in it
    std::vector<WholeMessage> complete_; // the ones gathered whole, in order
    bool unquote_ = false;
    FromUnquoter unquoter_;
    std::int64_t found_ = 0;
    std::int64_t written_ = 0;
    // After the directory and the bytes its thread works on, so that it ends
    // first.
    std::optional<HandOffWriter> helper_;
};

} // namespace

std::int64_t stream_count(const Mailbox& mailbox, std::optional<Format> format,
                          SplitProgress& progress, OffsetTable* table)
{
    if (table) {
        table->clear();
        table->push_back(0);
    }
    const std::int64_t size = size_of(mailbox);
    progress.scan_started(size);
    CountSink sink(progress, table);
    try {
        pass(mailbox, format, progress, sink);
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
                            const std::string& prefix, std::int64_t total, SplitProgress& progress)
{
    ExtractSink sink(mailbox, prefix, total, progress);
    // What is known from the start: nothing read yet, and the file's size.
    progress.streamed(0, size_of(mailbox));
    try {
        pass(mailbox, format, progress, sink);
    } catch (const Stopped&) {
        sink.settle();
        throw Stopped(sink.written(), total > 0 ? total : -1);
    } catch (...) {
        // A message whose end was found before the failure is complete. The
        // failure that ended the split is the one reported.
        const std::exception_ptr failure = std::current_exception();
        try {
            sink.settle();
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    return sink.finish();
}

} // namespace sifterly
