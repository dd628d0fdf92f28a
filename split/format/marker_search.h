#pragma once

#include <cstddef>
#include <cstdint>

namespace sifterly {

// The offsets of the first `most` occurrences of the marker that lie wholly
// inside [data, data + size), overlapping ones included, into `hits`; returns
// how many there are, fewer than `most` where the data holds no more. One
// pass over the data, however close together they stand. Chooses at start-up
// between an AVX2 first-and-last-byte filter and a portable search.
std::size_t find_markers(const std::uint8_t* data, std::size_t size, const std::uint8_t* marker,
                         std::size_t marker_size, std::size_t* hits, std::size_t most);

// The portable searches alone, for comparing both implementations in tests:
// the offset of the first occurrence, or size when there is none; and
// find_markers' portable form.
std::size_t find_marker_portable(const std::uint8_t* data, std::size_t size,
                                 const std::uint8_t* marker, std::size_t marker_size);
std::size_t find_markers_portable(const std::uint8_t* data, std::size_t size,
                                  const std::uint8_t* marker, std::size_t marker_size,
                                  std::size_t* hits, std::size_t most);

// Whether find_markers uses the vectorised filter on this machine.
bool find_marker_is_vectorised();

} // namespace sifterly
