#include "extraction.h"

#include "base/handoff.h"
#include "scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

namespace sifterly {

namespace {

// How far beyond the last complete message the writers may go. Bounds what
// has to be undone after a failure, and the bookkeeping of what is on disk.
constexpr std::int64_t lookahead = 64;

class Extraction {
public:
    Extraction(const Mailbox& mailbox, const TargetDirectory& target, const std::string& prefix,
               const std::string& name_prefix, std::int64_t total, const MessageLayout& layout,
               const MessagePlan& plan, SplitProgress& progress)
        : mailbox_(mailbox),
          target_(target),
          directory_shown_(prefix.substr(0, prefix.size() - name_prefix.size())),
          total_(total),
          layout_(layout),
          output_(plan, name_prefix),
          selects_(plan.selection.selects()),
          progress_(progress),
          window_(
              static_cast<std::int64_t>(std::min<std::size_t>(lookahead, open_files_allowed()))),
          // No message after the last one that may be chosen is looked at.
          limit_(std::min(total, plan.selection.last_number()) + 1),
          limit_seen_(limit_)
    {
        states_.fill(State::waiting);
    }

    // Returns the number of files written.
    std::int64_t run(int writers)
    {
        std::jthread helper;
        if (writers > 1)
            helper = std::jthread([this] {
                write_messages(false);
                handoff_.change([&] { helper_done_ = true; });
            });
        try {
            write_messages(true);
            if (helper.joinable())
                wait_for_helper();
        } catch (...) {
            // An error of the caller's own (a progress hook that threw): the
            // other writer stops too, and what it wrote past the complete
            // messages goes.
            handoff_.change([&] { lower_limit(complete_ + 1); });
            if (helper.joinable())
                helper.join();
            discard_beyond_limit();
            throw;
        }
        if (helper.joinable())
            helper.join();
        discard_beyond_limit();
        report();
        if (error_)
            std::rethrow_exception(error_);
        if (stopped_)
            throw Stopped(output_.written(), selects_ ? -1 : total_);
        return output_.written();
    }

private:
    enum class State : unsigned char {
        waiting,
        writing,
        ready, // written, waiting for the messages before it to be named
        given_up
    };

    State& state(std::int64_t k) { return states_[static_cast<std::size_t>(k % lookahead)]; }
    std::optional<DoneMessage>& done(std::int64_t k)
    {
        return done_[static_cast<std::size_t>(k % lookahead)];
    }

    // The writers take messages in order from one counter. The caller's
    // thread also reports progress and looks for a stop request.
    void write_messages(bool caller)
    {
        RangeCopier copier(mailbox_, layout_.kind.format, layout_.kind.line_end);
        for (;;) {
            if (caller) {
                report();
                check_stop();
            }
            const std::optional<std::int64_t> k = claim(caller);
            if (!k)
                return;
            const GiveUp give_up = [this, caller, k] {
                if (caller)
                    check_stop();
                return *k >= limit_seen_.load(std::memory_order_relaxed);
            };
            try {
                // A message not chosen is done at once, with nothing to name.
                if (!output_.takes_number(*k)) {
                    finish(*k, DoneMessage{});
                    continue;
                }
                const auto entry = static_cast<std::size_t>(*k);
                const std::int64_t start = (*layout_.starts)[entry];
                const std::int64_t end
                    = layout_.ends ? (*layout_.ends)[entry] : (*layout_.starts)[entry + 1];
                std::optional<MessageHeaders> headers;
                // A short message read whole for its headers is written from
                // what was read: a write costs less than a copy in the kernel.
                std::string_view whole;
                if (output_.reads_headers())
                    headers = headers_at(mailbox_, layout_.kind, start, end,
                                         copier.rewrites() ? nullptr : &whole);
                const MessageHeaders* read = headers ? &*headers : nullptr;
                if (!output_.takes(*k, read)) {
                    finish(*k, DoneMessage{});
                    continue;
                }
                std::string name = output_.name(*k, read);
                std::optional<MessageFile> file = target_.prepare(
                    name, directory_shown_ + name, copier, start, end, give_up, output_.time(read),
                    whole.empty() ? std::nullopt : std::optional(whole));
                if (!file) {
                    finish(*k, std::nullopt);
                    continue;
                }
                const std::int64_t size = file->size();
                finish(*k,
                       output_.done(*k, std::move(name), std::move(file), start, size,
                                    std::move(headers)));
            } catch (...) {
                fail(*k, std::current_exception());
            }
        }
    }

    // The next message to write, once it is within reach; none when all are
    // taken or the extraction ends early.
    std::optional<std::int64_t> claim(bool caller)
    {
        Handoff::Lock lock = handoff_.lock();
        const auto in_reach = [&] { return next_ >= limit_ || next_ <= complete_ + window_; };
        if (caller)
            handoff_.wait_answering(lock, in_reach, [&] {
                report();
                check_stop();
            });
        else
            handoff_.wait(lock, in_reach);
        if (next_ >= limit_)
            return std::nullopt;
        state(next_) = State::writing;
        return next_++;
    }

    // Message k is written (or given up). The files get their names strictly
    // in message order, so the names present are always 1..m, each complete.
    void finish(std::int64_t k, std::optional<DoneMessage> written)
    {
        Handoff::Lock lock = handoff_.lock();
        if (!written) {
            state(k) = State::given_up;
            lower_limit(k);
            handoff_.tell();
            return;
        }
        state(k) = State::ready;
        done(k).emplace(std::move(*written));
        // One writer at a time names the ready files, outside the lock, so
        // that the other goes on writing meanwhile; a writer that finds
        // another one naming leaves its file to it.
        if (naming_)
            return;
        naming_ = true;
        while (complete_ + 1 < limit_ && state(complete_ + 1) == State::ready) {
            const std::int64_t next = complete_ + 1;
            std::optional<DoneMessage> ready = std::move(done(next));
            done(next).reset();
            state(next) = State::writing;
            lock.unlock();
            std::exception_ptr failure;
            const std::int64_t named_before = output_.written();
            try {
                // In order, by one writer at a time.
                output_.commit(*ready);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure) {
                // A file that got its name before a later step failed (a
                // label's folder) stays, and is told as written.
                if (output_.written() > named_before) {
                    ++complete_;
                    state(complete_) = State::waiting;
                }
                record_failure(complete_ + 1, std::move(failure));
                break;
            }
            ++complete_;
            state(complete_) = State::waiting;
            handoff_.tell();
        }
        naming_ = false;
        handoff_.tell();
    }

    void fail(std::int64_t k, std::exception_ptr error)
    {
        handoff_.change([&] { record_failure(k, std::move(error)); });
    }

    void record_failure(std::int64_t k, std::exception_ptr error)
    {
        state(k) = State::given_up;
        if (!error_ || k < error_at_) {
            error_ = std::move(error);
            error_at_ = k;
        }
        lower_limit(k);
    }

    // No message from `k` on is written any more.
    void lower_limit(std::int64_t k)
    {
        limit_ = std::min(limit_, k);
        limit_seen_.store(limit_, std::memory_order_relaxed);
    }

    // The caller's thread shows progress and looks for a stop request while
    // the other writer finishes its last messages.
    void wait_for_helper()
    {
        Handoff::Lock lock = handoff_.lock();
        handoff_.wait_answering(
            lock, [&] { return helper_done_; },
            [&] {
                report();
                check_stop();
            });
    }

    // A stop keeps what is complete and gives up everything after it.
    void check_stop()
    {
        if (!progress_.stop_requested())
            return;
        handoff_.change([&] {
            stopped_ = true;
            lower_limit(complete_ + 1);
        });
    }

    // Files written past the complete messages never got a name; closing
    // them removes them.
    void discard_beyond_limit()
    {
        for (auto& written : done_)
            written.reset();
    }

    void report()
    {
        std::int64_t complete = 0;
        {
            const Handoff::Lock lock = handoff_.lock();
            complete = complete_;
        }
        while (reported_ < complete) {
            ++reported_;
            progress_.written(reported_, total_);
        }
    }

    const Mailbox& mailbox_;
    const TargetDirectory& target_;
    // The prefix without the start of the names: the directory as shown.
    const std::string directory_shown_;
    const std::int64_t total_;
    const MessageLayout& layout_;
    MessageOutput output_;
    const bool selects_; // some messages may not be chosen
    SplitProgress& progress_;
    std::int64_t reported_ = 0; // the caller's thread only
    // How far beyond the last complete message the writers go: no further
    // than the descriptor limit lets files be held open.
    const std::int64_t window_;

    Handoff handoff_;
    std::int64_t next_ = 1;
    std::int64_t complete_ = 0; // messages 1..complete_ are on disk
    std::int64_t limit_; // no message from here on is written
    std::atomic<std::int64_t> limit_seen_;
    std::array<State, lookahead> states_{}; // messages complete_ + 1 .. complete_ + lookahead
    std::array<std::optional<DoneMessage>, lookahead> done_; // the ready ones among them
    std::exception_ptr error_;
    std::int64_t error_at_ = 0;
    bool stopped_ = false;
    bool helper_done_ = false;
    bool naming_ = false; // a writer is giving the ready files their names
};

} // namespace

std::int64_t extract_messages(const Mailbox& mailbox, const TargetDirectory& target,
                              const std::string& prefix, const std::string& name_prefix,
                              std::int64_t total, const MessageLayout& layout,
                              const MessagePlan& plan, int writers, SplitProgress& progress)
{
    return Extraction(mailbox, target, prefix, name_prefix, total, layout, plan, progress)
        .run(writers);
}

MessageHeaders headers_at(const Mailbox& mailbox, const MailboxKind& kind, std::int64_t start,
                          std::int64_t end, std::string_view* whole)
{
    // Most header blocks fit in the first read; a longer one is read on, up
    // to the limit. An mbox message's From_ line, which ends right before it
    // and has its date within its first FromLineWindow bytes, comes with the
    // first read.
    constexpr std::size_t first_read = 8192;
    const char line_end = kind.line_end;
    const auto before = kind.format == Format::marker
        ? std::size_t{0}
        : static_cast<std::size_t>(
            std::min<std::int64_t>(start, static_cast<std::int64_t>(FromLineWindow) + 1));
    const auto length = static_cast<std::size_t>(
        std::clamp<std::int64_t>(end - start, 0, static_cast<std::int64_t>(HeaderBlockLimit)));
    thread_local std::string buffer;
    thread_local HeaderBlock block;
    buffer.resize(before + std::min(length, first_read));
    const auto read = [&](std::size_t size, std::int64_t offset) {
        const ssize_t n = pread_fully(mailbox.fd(), buffer.data(), size, offset);
        if (n < 0)
            throw FileError("cannot read", mailbox.name(), errno);
        return static_cast<std::size_t>(n);
    };
    const std::int64_t from = start - static_cast<std::int64_t>(before);
    const std::size_t got = read(buffer.size(), from);

    std::string_view line(buffer.data(), std::min(got, before));
    if (!line.empty() && line.back() == line_end)
        line.remove_suffix(1);
    if (const std::size_t line_start = line.rfind(line_end); line_start != std::string_view::npos)
        line.remove_prefix(line_start + 1);
    else if (from > 0)
        line = {};
    else if (line.starts_with(ByteOrderMark)) // the mailbox's first line
        line.remove_prefix(ByteOrderMark.size());
    block.restart(line, line_end);
    std::size_t taken = block.take(buffer.data() + before, got - std::min(got, before));
    while (!block.complete() && taken < length) {
        buffer.resize(length - taken);
        const std::size_t n = read(buffer.size(), start + static_cast<std::int64_t>(taken));
        if (n == 0)
            break;
        taken += block.take(buffer.data(), n);
    }
    if (whole)
        *whole = block.kept().size() == static_cast<std::size_t>(end - start)
            ? std::string_view(block.kept())
            : std::string_view();
    return block.read();
}

int writers_for(std::int64_t messages, std::int64_t bytes)
{
    constexpr std::int64_t many_messages = 64;
    constexpr std::int64_t many_bytes = std::int64_t{64} << 20;
    if (messages < 2 || (messages < many_messages && bytes < many_bytes))
        return 1;
    return usable_processors() > 1 ? 2 : 1;
}

} // namespace sifterly
