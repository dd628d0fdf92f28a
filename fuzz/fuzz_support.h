#pragma once

// What the fuzz targets share: a scratch directory of their own, whole-file
// reads and writes, and a failure that stops the fuzzer with a message.

#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sifterly::fuzz {

// A directory made once per process, emptied again by the caller as needed.
const std::filesystem::path& scratch();

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// The paths from `dir` and bytes of every file below it, sorted by path.
std::vector<std::pair<std::string, std::string>> files_in(const std::filesystem::path& dir);

// `members` (names and bytes) as tar writes them: a ustar header each, the
// bytes padded to a whole block, and two empty blocks at the end.
std::string tar_of(const std::vector<std::pair<std::string, std::string>>& members);

// The read end of a pipe that `writer`, a thread of its own, fills with
// `bytes` and closes, as a process upstream would.
int pipe_carrying(const std::string& bytes, std::jthread& writer);

// The two ways disagreed: prints `what` and aborts, which libFuzzer reports
// with the input that did it.
[[noreturn]] void disagree(const std::string& what);

} // namespace sifterly::fuzz
