#pragma once

// Inside the core: the end of a zip archive, its central directory and end
// record, read by hand where the library does not read them (a zip from a
// pipe) or does not check them (bytes after the end record).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sifterly {

// What the central directory says of one member.
struct ZipEntry {
    std::string name; // as the directory holds it
    std::uint64_t local_header = 0; // where its local header begins
    std::uint64_t packed = 0; // compressed
    std::uint64_t size = 0; // uncompressed
    std::uint32_t crc = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    bool folder = false; // its name ends in '/'
};

// The central directory and the end records after it, read front to back.
struct ZipEnd {
    std::vector<ZipEntry> entries;
    // Where the end record says the directory begins, and how many entries
    // it counts.
    std::uint64_t directory_offset = 0;
    std::uint64_t entry_count = 0;
    // The bytes from the directory's first byte to the end record's last.
    std::uint64_t length = 0;
};

// Reads the directory and end records that begin with the next bytes of
// `read_exactly`, which fills its buffer with exactly that many bytes or
// returns false where the data ends first. Throws std::runtime_error saying
// what is wrong with them.
ZipEnd read_zip_end(const std::function<bool(char*, std::size_t)>& read_exactly);

// Where the directory of a zip file of `file_size` bytes begins, from
// `tail`, its last bytes: none unless an end record ends the file exactly and
// the directory it names ends where the end records begin, so that no byte
// stands before the archive or after it.
std::optional<std::uint64_t> zip_directory_in_tail(std::string_view tail, std::uint64_t file_size);

// How many last bytes of a file hold its end record, at most.
inline constexpr std::size_t ZipTailLength = 22 + 0xFFFF + 20;

} // namespace sifterly
