#pragma once

// Inside the decoders: gzip inflated by ISA-L, where the build has it.

#include "decoder.h"

#include <cstdint>
#include <memory>

namespace sifterly {

// A decoder of gzip members with ISA-L, which says of damage what zlib says.
std::unique_ptr<Decoder> make_isal_gzip_decoder(std::uint64_t memory_limit);

// What that decoder takes besides its input and output.
std::uint64_t isal_gzip_memory();

} // namespace sifterly
