#pragma once

// Inside the one-pass split: the thread that reads the mailbox, decompressed,
// into a few blocks that the caller's thread takes in turn.

#include "base/handoff.h"
#include "decode/byte_source.h"
#include "files/records.h"
#include "format/boundaries.h"

#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

namespace sifterly {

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

    // Reads `source` until it ends.
    BlockQueue(ByteSource& source, std::optional<Format> told, SplitProgress& progress)
        : reader_(source),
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

    ByteSource& reader_;
    const std::optional<Format> told_;
    SplitProgress& progress_;
    std::array<Slot, block_count> slots_;
    std::size_t next_ = 0;
    Handoff handoff_;
    // Last: stopped and joined first, while what it uses is still there.
    std::jthread thread_;
};

} // namespace sifterly
