#pragma once

// Inside the core: the one place where written message files get their
// names, in message order, whichever thread wrote them, with one set of
// rules for failures and stops.

#include "base/handoff.h"
#include "message_output.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

namespace sifterly {

// Messages are numbered from 1. A writer claims the next number, writes its
// message and hands it in; the files are committed through a MessageOutput
// strictly in message order, so the names present are always those of
// messages 1..m, each file complete. A failure or a stop ends the commits at
// a message: the messages before it are still committed as they are handed
// in, none from it on, and the files of those after it are removed.
class OrderedCommits {
public:
    // The most messages past the last committed one that may be claimed.
    static constexpr std::int64_t most_ahead = 64;

    // At most `window` (up to most_ahead) messages past the last committed
    // one are claimed at once; each holds at most one open file. No number
    // from `limit` on is given. With `own_thread`, a thread of its own
    // commits, so that the writers go on writing meanwhile; else the writer
    // that hands in the message next in turn commits it and those ready
    // after it, one writer at a time, while the others go on.
    OrderedCommits(MessageOutput& output, std::int64_t window, std::int64_t limit, bool own_thread);
    // What was not committed is removed.
    ~OrderedCommits();
    OrderedCommits(const OrderedCommits&) = delete;
    OrderedCommits& operator=(const OrderedCommits&) = delete;

    // Runs every StopPoll while a writer waits: shows progress, and may
    // throw, such as Stopped.
    using Meanwhile = std::function<void()>;

    // The next number to write, once it is within the window; none once
    // every number is given or the commits have ended.
    std::optional<std::int64_t> claim(const Meanwhile& meanwhile = {});

    // Message k is written: it is committed in its turn. A message not
    // chosen is handed in empty and only takes its turn.
    void hand_in(std::int64_t k, DoneMessage message);
    // Messages handed in are committed by the thread of its own a few at a
    // time: this has those handed in so far committed without waiting for
    // more, such as when the mailbox pauses.
    void flush();
    // Message k is left: nothing from k on is committed.
    void give_up(std::int64_t k);
    // Writing message k failed: nothing from k on is committed, and the
    // failure of the earliest message is the one that finish() throws.
    void fail(std::int64_t k, std::exception_ptr error);
    // The messages handed in, in order, past the last committed one are
    // still committed; nothing after them.
    void stop();

    // Whether message k is past the end of the commits: its writer may give
    // it up. Read without waiting.
    bool beyond(std::int64_t k) const { return k >= limit_seen_.load(std::memory_order_relaxed); }
    // Messages 1..complete() are committed (or were not chosen).
    std::int64_t complete();

    // Waits until the messages handed in that are to be committed are, and
    // removes the files of the others; then throws the failure, if any.
    void finish(const Meanwhile& meanwhile = {});

private:
    std::optional<DoneMessage>& slot(std::int64_t k)
    {
        return ready_[static_cast<std::size_t>(k % most_ahead)];
    }
    bool next_ready() { return complete_ + 1 < limit_ && slot(complete_ + 1).has_value(); }
    void commit_ready(Handoff::Lock& lock);
    void record_failure(std::int64_t k, std::exception_ptr error);
    void lower_limit(std::int64_t k);
    void wake(Handoff::Lock& lock);
    void wait(Handoff::Lock& lock, const std::function<bool()>& done, const Meanwhile& meanwhile);
    void run(std::stop_token stop);

    MessageOutput& output_;
    const std::int64_t window_;
    const bool own_thread_;
    const std::int64_t wake_after_;

    Handoff handoff_;
    std::int64_t next_ = 1;
    std::int64_t complete_ = 0;
    std::int64_t limit_;
    std::atomic<std::int64_t> limit_seen_;
    // The messages complete_ + 1 .. complete_ + most_ahead handed in.
    std::array<std::optional<DoneMessage>, most_ahead> ready_;
    bool committing_ = false; // one thread commits at a time, outside the lock
    std::exception_ptr error_;
    std::int64_t error_at_ = 0;
    // Last: it ends before what it commits from goes.
    std::jthread thread_;
};

} // namespace sifterly
