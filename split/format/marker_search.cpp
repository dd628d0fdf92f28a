/*
 * Finds a marker's occurrences in a byte range and writes their offsets, in ascending order, into
 * the caller's array. On x86-64 with GCC or Clang, find_markers calls through a pointer chosen
 * once from what the processor supports; elsewhere it calls the portable search directly. The AVX2
 * search tests 64 starting positions per block and leaves the remainder to the portable one, so
 * both report the same offsets.
 */
#include "marker_search.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SIFTERLY_HAVE_AVX2_FILTER 1
#endif

namespace sifterly {

std::size_t find_marker_portable(const std::uint8_t* data, std::size_t size,
                                 const std::uint8_t* marker, std::size_t marker_size)
{
    // Without this check the subtraction below would wrap around for data shorter than the marker.
    // Returning size means none.
    if (marker_size == 0 || size < marker_size)
        return size;
    const std::size_t last_start = size - marker_size;
    std::size_t at = 0;
    while (at <= last_start) {
        // memchr is vectorised by the C library; the first byte is a cheap filter.
        const void* hit = std::memchr(data + at, marker[0], last_start - at + 1);
        if (hit == nullptr)
            return size;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
        if (std::memcmp(data + at, marker, marker_size) == 0)
            return at;
        ++at;
    }
    return size;
}

std::size_t find_markers_portable(const std::uint8_t* data, std::size_t size,
                                  const std::uint8_t* marker, std::size_t marker_size,
                                  std::size_t* hits, std::size_t most)
{
    std::size_t found = 0;
    for (std::size_t at = 0; found < most && at < size; ++found) {
        const std::size_t hit = find_marker_portable(data + at, size - at, marker, marker_size);
        // A result equal to the length searched means none; a real hit is always lower.
        if (hit == size - at)
            break;
        hits[found] = at + hit;
        // Goes on one byte after the hit, not after the marker, so overlaps count: "aa" in "aaaa"
        // gives 0, 1 and 2.
        at += hit + 1;
    }
    return found;
}

#ifdef SIFTERLY_HAVE_AVX2_FILTER

namespace {

// Compares the marker's first and last bytes at 64 positions at once and
// confirms only the positions where both agree, so text that merely shares
// the first letter costs nothing extra.
__attribute__((target("avx2"))) inline std::uint32_t
candidates_avx2(const std::uint8_t* at, std::size_t tail, __m256i first, __m256i last)
{
    const __m256i head_bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i tail_bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + tail));
    // Bit i is set where at[i] is the marker's first byte and at[i + tail] its last.
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
        _mm256_cmpeq_epi8(head_bytes, first), _mm256_cmpeq_epi8(tail_bytes, last))));
}

// Whether the marker stands at `at`. A marker of 8 to 16 bytes, such as
// "From Windows", is two overlapping 8-byte comparisons instead of a call.
inline bool marker_at(const std::uint8_t* at, const std::uint8_t* marker, std::size_t marker_size)
{
    // Below 8 bytes, marker_size - 8 would wrap around; above 16, the two loads would leave a gap
    // in the middle. For 12 bytes they cover 0 to 7 and 4 to 11.
    if (marker_size < 8 || marker_size > 16)
        return std::memcmp(at, marker, marker_size) == 0;
    std::uint64_t text[2];
    std::uint64_t wanted[2];
    std::memcpy(&text[0], at, 8);
    std::memcpy(&text[1], at + marker_size - 8, 8);
    std::memcpy(&wanted[0], marker, 8);
    std::memcpy(&wanted[1], marker + marker_size - 8, 8);
    return ((text[0] ^ wanted[0]) | (text[1] ^ wanted[1])) == 0;
}

// The target attribute allows AVX2 instructions in this function alone, so it may run only after
// choose_find has seen the processor support them.
__attribute__((target("avx2"))) std::size_t
find_markers_avx2(const std::uint8_t* data, std::size_t size, const std::uint8_t* marker,
                  std::size_t marker_size, std::size_t* hits, std::size_t most)
{
    if (marker_size == 0 || size < marker_size || most == 0)
        return 0;
    const __m256i first = _mm256_set1_epi8(static_cast<char>(marker[0]));
    const __m256i last = _mm256_set1_epi8(static_cast<char>(marker[marker_size - 1]));
    const std::size_t tail = marker_size - 1;
    std::size_t found = 0;
    std::size_t at = 0;
    // A block reads up to data[at + tail + 63]. A 12-byte marker thus needs 75 bytes left.
    for (; at + tail + 64 <= size; at += 64) {
        // The upper half is widened before the shift, since shifting 32 bits by 32 is undefined.
        std::uint64_t mask = candidates_avx2(data + at, tail, first, last)
            | std::uint64_t{candidates_avx2(data + at + 32, tail, first, last)} << 32;
        while (mask != 0) {
            const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctzll(mask));
            if (marker_at(data + candidate, marker, marker_size)) {
                hits[found] = candidate;
                if (++found == most)
                    return found;
            }
            // Clears the lowest set bit, so candidates come in ascending order.
            mask &= mask - 1;
        }
    }
    // Starts at the first position not yet tested. An occurrence reaching over a block's end was
    // already confirmed in that block.
    const std::size_t rest = find_markers_portable(data + at, size - at, marker, marker_size,
                                                   hits + found, most - found);
    // The portable search counted from data + at: with at 128, its 5 becomes 133.
    for (std::size_t i = found; i < found + rest; ++i)
        hits[i] += at;
    return found + rest;
}

using FindFunction = std::size_t (*)(const std::uint8_t*, std::size_t, const std::uint8_t*,
                                     std::size_t, std::size_t*, std::size_t);

FindFunction choose_find()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? find_markers_avx2 : find_markers_portable;
}

FindFunction chosen_find()
{
    // Initialised once, on the first call, even when several threads arrive together.
    static const FindFunction find = choose_find();
    return find;
}

} // namespace

std::size_t find_markers(const std::uint8_t* data, std::size_t size, const std::uint8_t* marker,
                         std::size_t marker_size, std::size_t* hits, std::size_t most)
{
    return chosen_find()(data, size, marker, marker_size, hits, most);
}

bool find_marker_is_vectorised()
{
    return chosen_find() != find_markers_portable;
}

#else

std::size_t find_markers(const std::uint8_t* data, std::size_t size, const std::uint8_t* marker,
                         std::size_t marker_size, std::size_t* hits, std::size_t most)
{
    return find_markers_portable(data, size, marker, marker_size, hits, most);
}

bool find_marker_is_vectorised()
{
    return false;
}

#endif

} // namespace sifterly
