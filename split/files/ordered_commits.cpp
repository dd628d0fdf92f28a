#include "ordered_commits.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace sifterly {

OrderedCommits::OrderedCommits(MessageOutput& output, std::int64_t window, std::int64_t limit,
                               bool own_thread)
    : output_(output),
      window_(std::clamp<std::int64_t>(window, 1, most_ahead)),
      own_thread_(own_thread),
      // Its thread is woken for a few messages at a time, not for each.
      wake_after_(std::max<std::int64_t>(1, window_ / 8)),
      limit_(limit),
      limit_seen_(limit)
{
    if (own_thread_)
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

OrderedCommits::~OrderedCommits()
{
    handoff_.change([&] { lower_limit(complete_ + 1); });
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

std::optional<std::int64_t> OrderedCommits::claim(const Meanwhile& meanwhile)
{
    Handoff::Lock lock = handoff_.lock();
    const auto room = [&] { return next_ >= limit_ || next_ <= complete_ + window_; };
    // What the thread of its own commits makes room.
    if (!room())
        wake(lock);
    wait(lock, room, meanwhile);
    if (next_ >= limit_)
        return std::nullopt;
    return next_++;
}

void OrderedCommits::hand_in(std::int64_t k, DoneMessage message)
{
    Handoff::Lock lock = handoff_.lock();
    // A message past the end is let go (its file removed) once the lock is.
    if (k >= limit_)
        return;
    slot(k).emplace(std::move(message));
    if (committing_ || !next_ready())
        return;
    if (!own_thread_)
        commit_ready(lock);
    else if (k - complete_ >= wake_after_)
        wake(lock);
}

void OrderedCommits::flush()
{
    Handoff::Lock lock = handoff_.lock();
    wake(lock);
}

void OrderedCommits::give_up(std::int64_t k)
{
    handoff_.change([&] { lower_limit(k); });
}

void OrderedCommits::fail(std::int64_t k, std::exception_ptr error)
{
    handoff_.change([&] { record_failure(k, std::move(error)); });
}

void OrderedCommits::stop()
{
    handoff_.change([&] {
        std::int64_t end = complete_ + 1;
        // The one being committed, and those handed in after it.
        if (committing_)
            ++end;
        while (end < limit_ && slot(end).has_value())
            ++end;
        lower_limit(end);
    });
}

std::int64_t OrderedCommits::complete()
{
    const Handoff::Lock lock = handoff_.lock();
    return complete_;
}

void OrderedCommits::finish(const Meanwhile& meanwhile)
{
    std::vector<DoneMessage> left;
    std::exception_ptr error;
    {
        Handoff::Lock lock = handoff_.lock();
        const auto all_committed = [&] { return !committing_ && !next_ready(); };
        wake(lock);
        wait(lock, all_committed, meanwhile);
        lower_limit(complete_ + 1);
        for (std::optional<DoneMessage>& message : ready_)
            if (message) {
                left.push_back(std::move(*message));
                message.reset();
            }
        error = error_;
    }
    // Closing the files not committed removes them, outside the lock.
    left.clear();
    if (error)
        std::rethrow_exception(error);
}

// Commits, outside the lock, the messages handed in that are next in turn.
void OrderedCommits::commit_ready(Handoff::Lock& lock)
{
    committing_ = true;
    while (next_ready()) {
        const std::int64_t k = complete_ + 1;
        std::optional<DoneMessage> message = std::exchange(slot(k), std::nullopt);
        lock.unlock();
        std::exception_ptr failure;
        const std::int64_t named_before = output_.written();
        try {
            output_.commit(*message);
        } catch (...) {
            failure = std::current_exception();
        }
        message.reset();
        lock.lock();
        // A file that got its name before a later step failed (a label's
        // folder) stays, and is told as written.
        if (!failure || output_.written() > named_before)
            ++complete_;
        if (failure) {
            record_failure(complete_ + 1, std::move(failure));
            break;
        }
        handoff_.tell();
    }
    committing_ = false;
    handoff_.tell();
}

void OrderedCommits::record_failure(std::int64_t k, std::exception_ptr error)
{
    if (!error_ || k < error_at_) {
        error_ = std::move(error);
        error_at_ = k;
    }
    lower_limit(k);
}

void OrderedCommits::lower_limit(std::int64_t k)
{
    limit_ = std::min(limit_, k);
    limit_seen_.store(limit_, std::memory_order_relaxed);
}

// Wakes the thread of its own if it waits for messages that are ready.
void OrderedCommits::wake(Handoff::Lock& lock)
{
    if (!own_thread_ || committing_ || !next_ready())
        return;
    lock.unlock();
    handoff_.tell();
    lock.lock();
}

void OrderedCommits::wait(Handoff::Lock& lock, const std::function<bool()>& done,
                          const Meanwhile& meanwhile)
{
    if (meanwhile)
        handoff_.wait_answering(lock, done, meanwhile);
    else
        handoff_.wait(lock, done);
}

// The thread of its own commits whatever is next in turn until it is asked
// to stop.
void OrderedCommits::run(std::stop_token stop)
{
    Handoff::Lock lock = handoff_.lock();
    while (handoff_.wait(lock, stop, [&] { return next_ready(); }))
        commit_ready(lock);
}

} // namespace sifterly
