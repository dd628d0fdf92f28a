#pragma once

// Shared pieces of the core tests: a temporary directory per test, whole-file
// reads and writes, and a ScanProgress that records every call it receives.

#include "split.h"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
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

struct ProgressCall {
    enum class Kind { maximum, value, count, turn };
    Kind kind;
    std::int64_t argument = 0;

    bool operator==(const ProgressCall&) const = default;
};
void PrintTo(const ProgressCall& call, std::ostream* out);

inline ProgressCall maximum(std::int64_t size)
{
    return { ProgressCall::Kind::maximum, size };
}
inline ProgressCall value(std::int64_t position)
{
    return { ProgressCall::Kind::value, position };
}
inline ProgressCall count(std::int64_t n)
{
    return { ProgressCall::Kind::count, n };
}
inline ProgressCall turn()
{
    return { ProgressCall::Kind::turn, 0 };
}

class RecordingProgress : public ScanProgress {
public:
    void set_maximum(std::int64_t size) override { record(maximum(size)); }
    void set_value(std::int64_t position) override { record(value(position)); }
    void set_count(std::int32_t n) override { record(count(n)); }
    void turn() override { record(test::turn()); }

    const std::vector<ProgressCall>& calls() const { return calls_; }
    // The arguments of the set_value calls, in order.
    std::vector<std::int64_t> values() const;

protected:
    virtual void record(const ProgressCall& call) { calls_.push_back(call); }

private:
    std::vector<ProgressCall> calls_;
};

// The table a scan of a file of `size` bytes leaves when it finds `starts`.
std::vector<std::int64_t> table_of(const std::vector<std::int64_t>& starts, std::int64_t size);

} // namespace sifterly::test
