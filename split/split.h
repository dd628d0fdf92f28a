#pragma once

// The splitting core: finds where each message of a mailbox begins and copies
// byte ranges of the mailbox into files of their own. Plain C++: no toolkit.

#include "file_error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Largest read of the scanner and copy block of the extractor.
inline constexpr std::int64_t ChunkSize = 500000;

// The text that opens every message of a mailbox.
inline constexpr std::string_view ItemMarker = "From Windows";

// The scanner holds the marker's bytes in a fixed array of this size.
inline constexpr std::size_t MaxMarkerLength = 50;

// The table of the last scan: entry 0 holds 0, entries 1..n the offsets of
// the n messages' first bytes in ascending order, entry n + 1 the file size.
// Message k is the range [ItemOffsets[k], ItemOffsets[k + 1]). Empty before the
// first scan and emptied at the start of every scan.
extern std::vector<std::int64_t> ItemOffsets;

// What a scan reports while it works. The window shows it in its progress
// bar and count label; the command line on the terminal.
class ScanProgress {
public:
    virtual ~ScanProgress() = default;
    // The file size, once the file is open.
    virtual void set_maximum(std::int64_t) {}
    // The offset at which a read begins; the file size when the scan ends.
    virtual void set_value(std::int64_t) {}
    // The number of messages found so far, after every match.
    virtual void set_count(std::int32_t) {}
    // A chance to show the progress: before every read and after every match.
    virtual void turn() {}
};

// Scans file_name for every occurrence of marker (1 to MaxMarkerLength
// characters, each taken as its low 8 bits), rebuilds ItemOffsets and returns
// the number of occurrences. Throws sifterly::FileError when the file cannot be
// opened or read; ItemOffsets has been emptied by then, and after a failed read
// it holds the offsets found so far followed by the file size.
std::int32_t aCountItems(std::string file_name, std::string marker, ScanProgress& progress);
std::int32_t aCountItems(std::string file_name, std::string marker);

// Copies the bytes [start, end) of source into target, created or cut to
// length 0; an end before the start makes an empty target. The source is
// opened first, so a missing source leaves no target. Throws
// sifterly::FileError naming the file and the reason when the source cannot be
// opened or read (also when it ends before `end`), or the target cannot be
// created or written; a target that was created is removed again then. Sets
// text to the empty text once both files are closed.
void ExtractEML(std::string source, std::string target, std::string& text, std::int64_t start,
                std::int64_t end);

namespace sifterly {

// Writes many ranges of one mailbox, keeping the mailbox open between them:
// one create, one copy and one close per message. Same guarantees as
// ExtractEML for each range.
class Extractor {
public:
    explicit Extractor(std::string source);
    ~Extractor();
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    void extract(const std::string& target, std::int64_t start, std::int64_t end);

private:
    void copy_range(int target_fd, const std::string& target, std::int64_t offset,
                    std::int64_t length);
    void copy_with_buffer(int target_fd, const std::string& target, std::int64_t offset,
                          std::int64_t length);

    std::string source_;
    int source_fd_ = -1;
    bool copy_file_range_works_ = true;
    std::unique_ptr<char[]> buffer_;
};

} // namespace sifterly
