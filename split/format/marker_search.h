#pragma once

#include <cstddef>
#include <cstdint>

namespace sifterly {

// Offset of the first occurrence of the marker that lies wholly inside
// [data, data + size), or size when there is none. Chooses at start-up
// between an AVX2 first-and-last-byte filter and a portable search.
std::size_t find_marker(const std::uint8_t* data, std::size_t size, const std::uint8_t* marker,
                        std::size_t marker_size);

// The portable search alone, for comparing both implementations in tests.
std::size_t find_marker_portable(const std::uint8_t* data, std::size_t size,
                                 const std::uint8_t* marker, std::size_t marker_size);

// Whether find_marker uses the vectorised filter on this machine.
bool find_marker_is_vectorised();

} // namespace sifterly
