// sifterly-bench-core: runs the splitting core alone, so that its speed and
// memory can be measured apart from any front end, plus the file-creation
// baseline that extraction is held against.

#include "files/paths.h"
#include "split.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr const char* usage = "usage: sifterly-bench-core count MAILBOX\n"
                              "       sifterly-bench-core extract MAILBOX DIR\n"
                              "       sifterly-bench-core create-empty N DIR\n"
                              "       sifterly-bench-core create-sized MAILBOX DIR\n";

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The name of message k in dir: the same names the splitter writes, for the
// baselines that create as many files.
class MessageNames {
public:
    explicit MessageNames(std::string_view dir) : prefix_(sifterly::with_trailing_delimiter(dir)) {}

    const std::string& operator()(std::int64_t k)
    {
        name_.assign(prefix_);
        name_ += sifterly::message_file_name(k);
        return name_;
    }

private:
    std::string prefix_;
    std::string name_;
};

int count(const std::string& mailbox)
{
    std::printf("%d\n", aCountItems(mailbox, std::string(ItemMarker)));
    return 0;
}

int extract(const std::string& mailbox, const std::string& dir)
{
    sifterly::SplitProgress silent;
    const auto scan_start = Clock::now();
    sifterly::SplitJob job(mailbox);
    const std::int32_t n = job.count(silent);
    const double scan = seconds_since(scan_start);

    const auto write_start = Clock::now();
    job.extract(sifterly::with_trailing_delimiter(dir), silent);
    const double write = seconds_since(write_start);

    std::printf("%d messages written to %s\n", n, dir.c_str());
    std::fprintf(stderr, "scan %.3f s, write %.3f s\n", scan, write);
    return 0;
}

// What creating the message files costs by itself: create, close, no data.
int create_empty(std::string_view count_text, const std::string& dir)
{
    std::int64_t n = 0;
    const auto [end, error]
        = std::from_chars(count_text.data(), count_text.data() + count_text.size(), n);
    if (error != std::errc() || end != count_text.data() + count_text.size() || n < 0) {
        std::fputs(usage, stderr);
        return 2;
    }
    MessageNames names(dir);
    for (std::int64_t k = 1; k <= n; ++k) {
        const std::string& name = names(k);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || ::close(fd) != 0)
            throw sifterly::FileError("cannot create", name, errno);
    }
    return 0;
}

void write_fully(int fd, const char* data, std::int64_t length, const std::string& name)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, static_cast<std::size_t>(length));
        if (n <= 0)
            throw sifterly::FileError("cannot write", name, n < 0 ? errno : ENOSPC);
        data += n;
        length -= n;
    }
}

// What extraction costs without reading the mailbox: the same scan, then every
// message file created with as many bytes as its message, written from memory.
// Putting bytes into many small files costs more than one cp of them all; this
// shows how much of that the file system itself asks for.
int create_sized(const std::string& mailbox, const std::string& dir)
{
    const std::int32_t n = aCountItems(mailbox, std::string(ItemMarker));
    const auto zeros = std::make_unique<char[]>(static_cast<std::size_t>(ChunkSize));
    MessageNames names(dir);
    for (std::int32_t k = 1; k <= n; ++k) {
        const std::string& name = names(k);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            throw sifterly::FileError("cannot create", name, errno);
        std::int64_t left = ItemOffsets[static_cast<std::size_t>(k) + 1]
            - ItemOffsets[static_cast<std::size_t>(k)];
        for (; left > 0; left -= ChunkSize)
            write_fully(fd, zeros.get(), std::min(left, ChunkSize), name);
        if (::close(fd) != 0)
            throw sifterly::FileError("cannot write", name, errno);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string_view command = argc > 1 ? argv[1] : "";
    try {
        if (command == "count" && argc == 3)
            return count(argv[2]);
        if (command == "extract" && argc == 4)
            return extract(argv[2], argv[3]);
        if (command == "create-empty" && argc == 4)
            return create_empty(argv[2], argv[3]);
        if (command == "create-sized" && argc == 4)
            return create_sized(argv[2], argv[3]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sifterly-bench-core: %s\n", error.what());
        return 3;
    }
    std::fputs(usage, stderr);
    return 2;
}
