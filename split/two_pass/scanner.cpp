#include "two_pass/scan.h"

#include "base/handoff.h"
#include "walk/block_walk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace sifterly {

namespace {

// How many reads the scan makes: the file size over the read size, rounded to
// the nearest integer with ties to even, plus one. That is never fewer than
// the chunks the file needs; the last read may come back empty.
std::int64_t read_count(std::int64_t size, std::int64_t read_size)
{
    if (read_size == 0)
        return 1;
    std::int64_t quotient = size / read_size;
    const std::int64_t twice_rest = 2 * (size % read_size);
    if (twice_rest > read_size || (twice_rest == read_size && quotient % 2 != 0))
        ++quotient;
    return quotient + 1;
}

std::int64_t read_fully(const Mailbox& mailbox, char* into, std::int64_t wanted,
                        std::int64_t offset)
{
    const ssize_t got = pread_fully(mailbox.fd(), into, static_cast<std::size_t>(wanted), offset);
    if (got < 0)
        throw FileError("cannot read", mailbox.name(), errno);
    return got;
}

// One read of the scan: boundaries whose marker or From_ line begins in
// [start, start + length).
struct Read {
    std::int64_t start;
    std::int64_t length;
};

// A boundary found by the scan, in offsets of the mailbox.
struct Found {
    std::int64_t start; // where the message's bytes begin; -1 until a later read tells
    std::int64_t previous_end; // where the message before it ends
    std::int64_t at; // where its marker or From_ line begins
};

// What the search of one read found.
struct ReadFinds {
    // Where starts are wanted, each boundary; otherwise how many there are,
    // and where the first one's marker or From_ line begins.
    std::vector<Found> found;
    std::int64_t counted = 0;
    std::int64_t first_at = -1;
    // Where the bytes after the read's first line end begin (-1 for none):
    // a From_ line of an earlier read that went on into this one ends there.
    std::int64_t after_first_line = -1;
};

// Reads the mailbox into a buffer of its own and finds the boundaries that
// begin in a given range of it. A range is read in blocks of ScanBlockSize,
// each with the walk's look-behind before it and the finder's look-ahead
// after it, so that a marker or a From_ line that crosses into the next
// block is decided here, and every byte at its own offset. A From_ line
// longer than that is resumed in the next block, or in the next read, which
// tells where its first line ends.
class ChunkSearch {
public:
    // `starts`: where each message's bytes begin is wanted.
    ChunkSearch(const Mailbox& mailbox, const BoundaryFinder& finder, std::int64_t size,
                bool starts)
        : mailbox_(mailbox),
          finder_(finder),
          size_(size),
          starts_(starts),
          buffer_(std::make_unique_for_overwrite<char[]>(BlockWalk::behind + finder.origin()
                                                         + static_cast<std::size_t>(ScanBlockSize)
                                                         + finder.look_ahead()))
    {
    }

    // Returns false when the mailbox ended before the range did: it was cut
    // short after its size was measured, and the scan ends there.
    bool search(const Read& read, ReadFinds& finds)
    {
        finds.found.clear();
        finds.counted = 0;
        finds.first_at = -1;
        finds.after_first_line = -1;
        // Each read is walked on its own: the reads of one mailbox are
        // searched on two threads.
        BlockWalk walk(finder_);
        Finds sink{{}, finds, starts_};
        const std::int64_t end = read.start + read.length;
        bool complete = true;
        for (std::int64_t start = read.start; start < end && complete; start += ScanBlockSize)
            complete = search_block(walk, sink, start, std::min(ScanBlockSize, end - start));
        // A From_ line that goes on past the read: a later read ends it.
        if (starts_ && walk.open_line()) {
            const Edge& open = *walk.open_line();
            finds.found.push_back({-1, open.end, open.at});
        }
        return complete;
    }

private:
    // What the walk finds goes into the read's finds.
    struct Finds : WalkSink {
        ReadFinds& finds;
        bool starts;

        void boundary(const Edge& edge, std::string_view)
        {
            if (starts) {
                finds.found.push_back({edge.start, edge.end, edge.at});
            } else if (finds.counted++ == 0) {
                finds.first_at = edge.at;
            }
        }
    };

    bool search_block(BlockWalk& walk, Finds& sink, std::int64_t start, std::int64_t length)
    {
        constexpr auto behind = static_cast<std::int64_t>(BlockWalk::behind);
        const auto ahead = static_cast<std::int64_t>(finder_.look_ahead());
        // buffer_[i] is the mailbox's byte at base + i; the walk fills in
        // what lies before the finder's origin. Bytes that appeared after
        // the size was measured belong to no message.
        const std::int64_t base = start - behind;
        const std::int64_t first
            = std::max<std::int64_t>(base, static_cast<std::int64_t>(finder_.origin()));
        const std::int64_t wanted
            = std::max<std::int64_t>(std::min(start + length + ahead, size_) - first, 0);
        char* data = buffer_.get();
        const std::int64_t got = read_fully(mailbox_, data + (first - base), wanted, first);
        const auto held = static_cast<std::size_t>(first - base + got);
        if (starts_ && sink.finds.after_first_line < 0) {
            const std::size_t after
                = finder_.after_line(data, held, static_cast<std::size_t>(behind));
            if (after != std::string::npos)
                sink.finds.after_first_line = base + static_cast<std::int64_t>(after);
        }
        walk.step(WalkBlock{data, held, base, static_cast<std::size_t>(behind + length),
                            got < wanted || first + got == size_},
                  sink);
        return got == wanted;
    }

    const Mailbox& mailbox_;
    const BoundaryFinder& finder_;
    std::int64_t size_;
    bool starts_;
    std::unique_ptr<char[]> buffer_;
};

// Hands out the reads of the plan, in order, to the caller's thread and a
// second thread, whichever is free first, so that reading a chunk (a copy in
// the kernel) and searching one run on two processors at once and neither
// waits for the other when it is slower for a while. A read's finds wait in
// its slot until the caller's thread takes them in file order; the reads
// searched ahead of that are at most the slots there are.
class SharedReads {
public:
    struct Result {
        ReadFinds finds;
        std::exception_ptr error;
        bool complete = false;
    };

    SharedReads(const Mailbox& mailbox, const BoundaryFinder& finder, std::int64_t size,
                bool starts, const std::vector<Read>& plan, bool second_thread)
        : plan_(plan),
          own_search_(mailbox, finder, size, starts)
    {
        if (second_thread)
            thread_ = std::jthread([this, search = ChunkSearch(mailbox, finder, size, starts)](
                                       std::stop_token stop) mutable { run(search, stop); });
    }
    SharedReads(const SharedReads&) = delete;
    SharedReads& operator=(const SharedReads&) = delete;

    // The result of read r, the next in file order; searches later reads
    // while another thread is still on it. Valid until release(r).
    const Result& take(std::size_t r)
    {
        Slot& slot = slot_of(r);
        Handoff::Lock lock = handoff_.lock();
        while (!slot.ready) {
            if (next_ < plan_.size() && next_ < r + slots_.size()) {
                const std::size_t mine = next_++;
                lock.unlock();
                search(own_search_, mine);
                lock.lock();
                finish(mine);
            } else {
                handoff_.wait(lock, [&] { return slot.ready; });
            }
        }
        return slot.result;
    }

    // Read r was taken: its slot is free for a later read.
    void release(std::size_t r)
    {
        handoff_.change([&] {
            slot_of(r).ready = false;
            taken_ = r + 1;
        });
    }

private:
    struct Slot {
        Result result;
        bool ready = false;
    };

    Slot& slot_of(std::size_t r) { return slots_[r % slots_.size()]; }

    // Outside the lock: the slot belongs to the thread that claimed the read.
    void search(ChunkSearch& search, std::size_t r)
    {
        Result& result = slot_of(r).result;
        result.error = nullptr;
        try {
            result.complete = search.search(plan_[r], result.finds);
        } catch (...) {
            result.error = std::current_exception();
            result.complete = false;
        }
    }

    // Under the lock. After a failed or short read no later read is searched.
    void finish(std::size_t r)
    {
        Slot& slot = slot_of(r);
        slot.ready = true;
        if (slot.result.error || !slot.result.complete)
            next_ = plan_.size();
        handoff_.tell();
    }

    // The second thread searches the next read whenever a slot is free for it.
    void run(ChunkSearch& own, std::stop_token stop)
    {
        Handoff::Lock lock = handoff_.lock();
        while (
            handoff_.wait(lock, stop,
                          [&] { return next_ >= plan_.size() || next_ < taken_ + slots_.size(); })
            && !stop.stop_requested() && next_ < plan_.size()) {
            const std::size_t mine = next_++;
            lock.unlock();
            search(own, mine);
            lock.lock();
            finish(mine);
        }
    }

    const std::vector<Read>& plan_;
    ChunkSearch own_search_;
    // Enough for one thread to run ahead while the other is slower for a
    // read or two.
    std::array<Slot, 4> slots_;
    Handoff handoff_;
    std::size_t next_ = 0; // the next read to search
    std::size_t taken_ = 0; // reads before this one were taken
    std::jthread thread_;
};

// A mailbox of this many bytes or more is searched on two threads.
constexpr std::int64_t two_thread_size = 2 * ChunkSize;

std::int32_t scan_reads(const Mailbox& mailbox, const BoundaryFinder& finder, std::int64_t size,
                        SplitProgress& progress, OffsetTable* starts, OffsetTable* ends,
                        std::int64_t* first)
{
    const std::int64_t read_size = std::min(ChunkSize, size);
    std::vector<Read> plan(static_cast<std::size_t>(read_count(size, read_size)));
    for (std::size_t r = 0; r < plan.size(); ++r) {
        const std::int64_t start = std::min(static_cast<std::int64_t>(r) * read_size, size);
        plan[r] = {start, std::min(read_size, size - start)};
    }

    std::int32_t count = 0;
    const auto count_one = [&](std::int64_t at) {
        if (count == std::numeric_limits<std::int32_t>::max())
            throw FileError("cannot count", mailbox.name(),
                            "more messages than the count can hold");
        if (++count == 1 && first)
            *first = at;
    };
    const auto record = [&](const Found& at) {
        count_one(at.at);
        starts->push_back(at.start);
        if (ends && count > 1)
            ends->push_back(at.previous_end);
        progress.found(count);
    };
    SharedReads reads(mailbox, finder, size, starts != nullptr, plan,
                      size >= two_thread_size && usable_processors() > 1);
    // A boundary whose From_ line goes on past its read: the next read that
    // holds a line end ends it.
    std::optional<Found> open;
    for (std::size_t r = 0; r < plan.size(); ++r) {
        if (progress.stop_requested())
            throw Stopped(0, 0);
        progress.reading(plan[r].start);
        const Read& read = plan[r];
        const SharedReads::Result& result = reads.take(r);
        if (result.error)
            std::rethrow_exception(result.error);
        // The read may have been made a while ago: a mailbox cut short since
        // then ends the scan here, as this read would have come back short.
        if (mailbox.identity().size < read.start + read.length)
            break;
        if (open && result.finds.after_first_line >= 0) {
            open->start = result.finds.after_first_line;
            record(*std::exchange(open, std::nullopt));
        }
        for (const Found& at : result.finds.found) {
            if (at.start < 0)
                open = at;
            else
                record(at);
        }
        for (std::int64_t n = 0; n < result.finds.counted; ++n) {
            count_one(result.finds.first_at);
            progress.found(count);
        }
        const bool complete = result.complete;
        reads.release(r);
        if (!complete)
            break;
    }
    // A From_ line that goes on to the end: its message holds no bytes.
    if (open) {
        open->start = size;
        record(*open);
    }
    return count;
}

// Where the last message of a mailbox of `size` bytes ends, and not before
// its own start.
std::int64_t last_message_end(const Mailbox& mailbox, const BoundaryFinder& finder,
                              std::int64_t size, std::int64_t last_start)
{
    constexpr auto tail = static_cast<std::int64_t>(BoundaryFinder::look_behind);
    std::array<char, BoundaryFinder::look_behind> bytes{};
    std::memcpy(bytes.data(), MailboxPrelude.data(), bytes.size());
    const std::int64_t first = std::max<std::int64_t>(size - tail, 0);
    const std::int64_t got
        = read_fully(mailbox, bytes.data() + (tail - (size - first)), size - first, first);
    if (got != size - first)
        return size;
    const auto start
        = static_cast<std::size_t>(std::max<std::int64_t>(last_start - (size - tail), 0));
    return size - tail
        + static_cast<std::int64_t>(finder.last_end(bytes.data(), bytes.size(), start));
}

} // namespace

std::int32_t scan(const Mailbox& mailbox, std::int64_t size, const BoundaryFinder& finder,
                  SplitProgress& progress, OffsetTable* starts, OffsetTable* ends,
                  std::int64_t* first)
{
    if (first)
        *first = -1;
    if (starts) {
        starts->clear();
        starts->push_back(0);
        if (ends) {
            ends->clear();
            ends->push_back(0);
        }
    }

    // The closing steps, also taken when an error ends the scan: the tables
    // get their end entries first, so that they are whole even if the
    // caller's display fails.
    const auto close = [&](bool failed) {
        if (starts && ends && starts->size() > 1)
            ends->push_back(failed ? size
                                   : last_message_end(mailbox, finder, size, starts->back()));
        if (starts)
            starts->push_back(size);
        progress.scan_ended(size);
    };
    std::int32_t count = 0;
    try {
        progress.scan_started(size);
        count = scan_reads(mailbox, finder, size, progress, starts, ends, first);
    } catch (...) {
        close(true);
        throw;
    }
    close(false);
    return count;
}

} // namespace sifterly
