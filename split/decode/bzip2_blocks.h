#pragma once

// Inside the core: bzip2 decoded on every processor. The blocks of a stream
// are found by their 48-bit magic at any bit offset, and each is decoded as a
// stream of its own by libbz2, side by side, then handed on in order.

#include "decoder.h"

#include <cstdint>
#include <memory>

namespace sifterly {

// What libbz2's every data error is told as: it does not say which check failed.
inline constexpr const char* bzip2_damage = "a checksum does not match or a block is corrupt";

// A bzip2 decoder whose blocks `threads` threads decode side by side, giving
// the same bytes and errors as one libbz2 stream decoder would; null where
// one thread is asked for, `memory_limit` leaves room for fewer than two
// blocks in flight, or the threads cannot be started.
std::unique_ptr<Decoder> make_parallel_bzip2_decoder(int threads, std::uint64_t memory_limit);

} // namespace sifterly
