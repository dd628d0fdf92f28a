#pragma once

// Inside the core: the BagIt bag (RFC 8493) that a split's target can be:
// the message files in data/, and the tag files that describe and prove
// them, written once the payload is complete.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sifterly {

// A mailbox a bag was split from: its name as given, and where it is a file,
// its size and SHA-256 (lower-case hexadecimal).
struct BagSource {
    std::string name{};
    std::optional<std::int64_t> size = std::nullopt;
    std::string sha256{};
};

// The names of the tag files: bagit.txt declares the bag.
inline constexpr const char* bag_declaration = "bagit.txt";
inline constexpr const char* bag_tag_files[]
    = {"tagmanifest-sha256.txt", "manifest-sha256.txt", "bag-info.txt", bag_declaration};

struct BagInfo {
    std::string software{}; // Bag-Software-Agent
    std::string organization{}; // Source-Organization, where given
    std::int64_t date = 0; // the day of Bagging-Date, in seconds since 1970
    std::vector<BagSource> sources{};
};

struct BagPayload {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};

// The size and SHA-256 of the file `path`, read whole. Throws FileError.
BagSource source_of_file(const std::string& name, const std::string& path);

// Removes the tag files of the bag `bag` where they stand (bagit.txt
// first), so that until write_bag_tags nothing there claims to be a bag.
// Throws FileError.
void remove_bag_tags(const std::string& bag);

// Digests every file below `bag`/data/ (on the processors there are; links
// are refused) and writes the tag files, each put in place whole and
// bagit.txt last, so that a run ended meanwhile leaves no bag. Throws
// FileError, and Stopped once `stop` says so.
BagPayload write_bag_tags(const std::string& bag, const BagInfo& info,
                          const std::function<bool()>& stop = {});

// What is wrong with the bag `bag`, one line each naming the file (a
// payload file missing from the manifest or not there, a digest or the
// Payload-Oxum that differs, a tag file missing); none where it is valid.
// Throws FileError where a file cannot be read.
std::vector<std::string> check_bag(const std::string& bag);

} // namespace sifterly
