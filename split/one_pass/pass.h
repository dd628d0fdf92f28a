#pragma once

// Inside the one-pass split: the mailbox read front to back on a thread of
// its own, its blocks walked into a sink.

#include "one_pass/blocks.h"
#include "walk/block_walk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sifterly {

// Goes through the mailbox that `source` gives, named `name`, once, in the
// format told or, without one, in the format its first bytes tell, and walks
// its blocks (see BlockWalk) into the sink. After every block the sink is
// told block_done(input_read, end), `end` the offset up to which its bytes
// were given; a sink with done() ends the pass once that says so. Returns
// what the mailbox's head and walk told: its kind and where its first
// message begins.
template <typename Sink>
MailboxFacts pass(ByteSource& source, const std::string& name, std::optional<Format> told,
                  SplitProgress& progress, Sink& sink)
{
    BlockQueue blocks(source, told, progress);
    // The first block holds what tells the kind, or all there is.
    const std::string_view head = blocks.head();
    MailboxFacts facts = facts_of_head(head, told, blocks.head_is_all(), name).value();
    BlockWalk walk(facts.kind);
    const auto told_so_far = [&] {
        facts.kind = walk.kind();
        facts.first = walk.first();
        return facts;
    };
    // Each block begins with the walk's look-behind: the last bytes of the
    // block before, carried over.
    constexpr std::size_t behind = BlockWalk::behind;
    static_assert(headroom >= behind + 2 + FromLineWindow);
    std::int64_t base = -static_cast<std::int64_t>(behind); // the offset of block.data[0]
    std::size_t carry = behind;
    for (;;) {
        const BlockQueue::Block block = blocks.next(carry);
        const std::size_t settled
            = walk.step(WalkBlock{block.data, block.size, base, block.size, block.last}, sink);
        blocks.rethrow_failure();
        sink.block_done(block.input_read, base + static_cast<std::int64_t>(settled));
        if (block.last)
            return told_so_far();
        if constexpr (requires { sink.done(); })
            if (sink.done())
                return told_so_far();
        base += static_cast<std::int64_t>(settled - behind);
        carry = block.size - settled + behind;
        if (progress.stop_requested())
            throw Stopped(0, 0);
    }
}

} // namespace sifterly
