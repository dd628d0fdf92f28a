#pragma once

// Shared pieces of the core tests: a temporary directory per test, whole-file
// reads and writes, and a ScanProgress that records every call it receives.

#include "split.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sifterly::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// Bytes that hold no marker and no letter of one, so that the only markers in
// a test file are the ones the test puts there.
std::string filler(std::int64_t size);

// Deterministic bytes in which every offset holds a different-looking value,
// so a copy from the wrong offset shows.
std::string patterned(std::int64_t size);

// The number of descriptors this process holds open.
int open_descriptor_count();

// A mailbox that reads a new pipe, as a process substitution would give it;
// `write_end` is the other end, for the test to write and close.
Mailbox reading_a_pipe(int& write_end);

// A mailbox that reads a new pipe, into which `writer` sends `bytes` from a
// thread of its own and then closes it; with a `piece` size, a piece at a
// time with `pause` after each.
Mailbox fed_through_a_pipe(std::string bytes, std::jthread& writer, std::size_t piece = 0,
                           std::chrono::milliseconds pause = {});

struct ProgressCall {
    enum class Kind {
        started,
        reading,
        found,
        ended,
        written
    };
    Kind kind;
    std::int64_t argument = 0;

    bool operator==(const ProgressCall&) const = default;
};
void PrintTo(const ProgressCall& call, std::ostream* out);

inline ProgressCall started(std::int64_t size)
{
    return {ProgressCall::Kind::started, size};
}
inline ProgressCall reading(std::int64_t offset)
{
    return {ProgressCall::Kind::reading, offset};
}
inline ProgressCall found(std::int64_t n)
{
    return {ProgressCall::Kind::found, n};
}
inline ProgressCall ended(std::int64_t size)
{
    return {ProgressCall::Kind::ended, size};
}
inline ProgressCall written(std::int64_t message)
{
    return {ProgressCall::Kind::written, message};
}

// Records every event of a split job; asked to stop, it answers `stop`.
class RecordingProgress : public SplitProgress {
public:
    void scan_started(std::int64_t size) override { record(test::started(size)); }
    void reading(std::int64_t offset) override { record(test::reading(offset)); }
    void found(std::int32_t n) override { record(test::found(n)); }
    void scan_ended(std::int64_t size) override { record(test::ended(size)); }
    void written(std::int64_t message, std::int64_t /*total*/) override
    {
        record(test::written(message));
    }
    bool stop_requested() override { return stop; }

    const std::vector<ProgressCall>& calls() const { return calls_; }
    // Where the reads began and, last, where the scan ended.
    std::vector<std::int64_t> values() const;

    bool stop = false;

protected:
    virtual void record(const ProgressCall& call) { calls_.push_back(call); }

private:
    std::vector<ProgressCall> calls_;
};

// The table a scan of a file of `size` bytes leaves when it finds `starts`.
std::vector<std::int64_t> table_of(const std::vector<std::int64_t>& starts, std::int64_t size);

} // namespace sifterly::test
