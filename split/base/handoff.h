#pragma once

// Inside the core: how the threads of a split hand work to each other. The
// state they share is changed under one lock and every change is told to
// every waiter; a helper thread is a std::jthread, whose stop request (made
// when its owner goes) wakes it wherever it waits.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace sifterly {

// How often the caller's thread, waiting for another thread of the job, asks
// whether to stop.
inline constexpr std::chrono::milliseconds StopPoll{50};

class Handoff {
public:
    using Lock = std::unique_lock<std::mutex>;

    Lock lock() { return Lock(mutex_); }

    // Makes `change` to the shared state under the lock, then tells the waiters.
    template <typename Change>
    void change(Change&& change)
    {
        {
            const std::lock_guard guard(mutex_);
            change();
        }
        changed_.notify_all();
    }

    // Tells the waiters of a change made under a lock held or just given up.
    void tell() { changed_.notify_all(); }

    // Waits until `ready()`.
    template <typename Ready>
    void wait(Lock& lock, Ready ready)
    {
        changed_.wait(lock, ready);
    }

    // A helper waits until `ready()` or until it is asked to stop; returns
    // ready().
    template <typename Ready>
    bool wait(Lock& lock, std::stop_token stop, Ready ready)
    {
        return changed_.wait(lock, stop, ready);
    }

    // The caller's thread waits until `ready()`, and every StopPoll runs
    // `meanwhile` outside the lock: it shows progress and may throw, such as
    // Stopped when the user asked to stop.
    template <typename Ready, typename Meanwhile>
    void wait_answering(Lock& lock, Ready ready, Meanwhile meanwhile)
    {
        while (!changed_.wait_for(lock, StopPoll, ready)) {
            lock.unlock();
            meanwhile();
            lock.lock();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
};

} // namespace sifterly
