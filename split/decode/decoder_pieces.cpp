/*
 * Words the refusal of data that needs too much memory: needs are rounded up, the limit is given
 * exactly, and both end in one DataError.
 */
#include "decoder_pieces.h"

#include <array>

namespace sifterly {

std::string mebibytes(std::uint64_t bytes)
{
    if (bytes < (std::uint64_t{1} << 20))
        return std::to_string((bytes + 1023) >> 10) + " KiB";
    // Adding one less than a MiB before the shift rounds up: 3,700,000 bytes give 4 MiB.
    return std::to_string((bytes + (std::uint64_t{1} << 20) - 1) >> 20) + " MiB";
}

namespace {

// A limit as it was given: in the largest unit that it is a whole number of.
std::string exact_size(std::uint64_t bytes)
{
    constexpr std::array<const char*, 4> units{"KiB", "MiB", "GiB", "TiB"};
    int unit = -1;
    // Zero divides evenly for ever, so it is kept out and reads "0 bytes"; 1536 MiB stops at MiB,
    // as 1536 is no multiple of 1024.
    while (unit + 1 < static_cast<int>(units.size()) && bytes != 0 && bytes % 1024 == 0) {
        bytes /= 1024;
        ++unit;
    }
    if (unit < 0)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    return std::to_string(bytes) + " " + units[static_cast<std::size_t>(unit)];
}

} // namespace

[[noreturn]] void over_memory_limit(const std::string& needs, std::uint64_t limit)
{
    throw DataError(DataError::Kind::memory,
                    "it needs " + needs + " to decode, more than the limit of " + exact_size(limit)
                        + "; --memory=SIZE sets another limit");
}

} // namespace sifterly
