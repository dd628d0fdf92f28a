#pragma once

// Inside the core: the thread that gives written message files their names
// in order, while the thread that writes them goes on.

#include "base/handoff.h"
#include "message_output.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace sifterly {

// A second thread that names the files the caller's thread has written, in
// the order given, so that writing one file and naming another overlap.
class FileNamer {
public:
    // Commits each message through `output`. The files it holds at once,
    // with the one the caller's thread writes, stay within `allowed`, at
    // least 4.
    FileNamer(MessageOutput& output, std::size_t allowed)
        : output_(output),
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
    void name(DoneMessage message)
    {
        given_.push_back(std::move(message));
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
        for (DoneMessage& file : given_)
            waiting_.push_back(std::move(file));
        given_.clear();
        handoff_.tell();
    }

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
    MessageOutput& output_;
    // Bound the descriptors held open by unnamed files: those given and not
    // yet handed over, those waiting, and the one being named.
    const std::size_t files_per_hand_over_;
    const std::size_t files_in_flight_;

    // Once asked to stop, it still names what it was given.
    void run(std::stop_token stop)
    {
        Handoff::Lock lock = handoff_.lock();
        while (handoff_.wait(lock, stop, [&] { return !waiting_.empty(); })) {
            std::optional<DoneMessage> file(std::move(waiting_.front()));
            waiting_.pop_front();
            working_ = true;
            handoff_.tell();
            lock.unlock();
            // After a failure the files go unnamed.
            std::exception_ptr error;
            if (!failed()) {
                try {
                    output_.commit(*file);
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
    std::vector<DoneMessage> given_; // the caller's thread only
    std::deque<DoneMessage> waiting_;
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
    bool working_ = false;
    std::jthread thread_;
};

} // namespace sifterly
