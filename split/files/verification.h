#pragma once

// Inside the core: a split that writes nothing and compares instead, file by
// file, what it would write with what stands under each name.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sifterly {

// What a file under a message's name was found to hold.
enum class Verdict {
    whole, // exactly the message's bytes
    missing, // no regular file stands under the name
    differs, // other bytes, or more or fewer
};

// Told of each message's file in message order, across every mailbox of a
// run, from one thread at a time. Keeps 8 bytes a file.
class Verification {
public:
    // Told each file found missing or different, as it is found.
    using Told = std::function<void(const std::string& shown, Verdict verdict)>;
    explicit Verification(Told told = {}) : told_(std::move(told)) {}

    // The file `name` of the directory shown as `directory` (ending in "/",
    // or empty for the current one) was checked.
    void checked(const std::string& directory, const std::string& name, Verdict verdict);

    std::int64_t whole() const noexcept { return counts_[0]; }
    std::int64_t missing() const noexcept { return counts_[1]; }
    std::int64_t differing() const noexcept { return counts_[2]; }

    // The files of the directories checked that have a message file's
    // ending (`suffix`, such as ".eml") but belong to no message checked
    // there, as shown, sorted. Throws FileError where a directory cannot be
    // read.
    std::vector<std::string> others(const std::string& suffix) const;

private:
    Told told_;
    mutable std::mutex mutex_;
    std::int64_t counts_[3] = {0, 0, 0};
    // The hashes of the names checked in each directory.
    mutable std::map<std::string, std::vector<std::uint64_t>> names_;
};

} // namespace sifterly
