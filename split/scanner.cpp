#include "split.h"

#include "marker_search.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

std::vector<std::int64_t> ItemOffsets;

namespace {

// How many reads the scan makes: the file size over the read size, rounded to
// the nearest integer with ties to even, plus one. That is never fewer than
// the chunks the file needs; the last read may come back empty.
std::int64_t read_count(std::int64_t size, std::int64_t read_size)
{
    if (read_size == 0)
        return 1;
    std::int64_t quotient = size / read_size;
    const std::int64_t twice_rest = 2 * (size % read_size);
    if (twice_rest > read_size || (twice_rest == read_size && quotient % 2 != 0))
        ++quotient;
    return quotient + 1;
}

// Reads up to `wanted` bytes, retrying partial reads until the end of the file.
std::int64_t read_fully(int fd, std::uint8_t* into, std::int64_t wanted, const std::string& path)
{
    std::int64_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::read(fd, into + got, static_cast<std::size_t>(wanted - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw sifterly::FileError("cannot read", path, errno);
        }
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

private:
    int fd_;
};

ScanProgress silent_progress;

// The closing steps, also taken when an error ends the scan: the table gets
// its end entry (first, so that it is whole even if the display fails) and
// the bar is full.
void close_scan(std::int64_t size, ScanProgress& progress)
{
    ItemOffsets.push_back(size);
    progress.set_value(size);
}

std::int32_t scan_reads(int fd, const std::string& file_name, const std::uint8_t* marker,
                        std::size_t marker_length, std::int64_t size, ScanProgress& progress)
{
    const auto marker_size = static_cast<std::int64_t>(marker_length);
    const std::int64_t read_size = std::min(ChunkSize, size);

    // The last marker_size - 1 bytes of each chunk are carried in front of the
    // next one, so a marker that crosses a read boundary is found too.
    const std::int64_t carry_room = marker_size - 1;
    const auto buffer = std::make_unique<std::uint8_t[]>(
        static_cast<std::size_t>(carry_room + std::max<std::int64_t>(read_size, 1)));
    std::int64_t carried = 0;
    std::int64_t position = 0;
    std::int32_t count = 0;

    const std::int64_t reads = read_count(size, read_size);
    for (std::int64_t r = 0; r < reads; ++r) {
        progress.turn();
        const std::int64_t start = position;
        // Bytes that appeared after the size was measured belong to no message.
        const std::int64_t wanted = std::clamp<std::int64_t>(size - start, 0, read_size);
        const std::int64_t got = read_fully(fd, buffer.get() + carried, wanted, file_name);
        position += got;
        progress.set_value(start);

        const std::int64_t available = carried + got;
        const std::int64_t base = start - carried;
        std::int64_t from = 0;
        while (from + marker_size <= available) {
            const auto hit = static_cast<std::int64_t>(
                sifterly::find_marker(buffer.get() + from, static_cast<std::size_t>(available - from),
                                      marker, marker_length));
            if (hit == available - from)
                break;
            if (count == std::numeric_limits<std::int32_t>::max())
                throw sifterly::FileError("cannot count", file_name,
                                          "more messages than the count can hold");
            ++count;
            progress.set_count(count);
            ItemOffsets.push_back(base + from + hit);
            progress.turn();
            from += hit + 1;
        }

        carried = std::min(carry_room, available);
        std::memmove(buffer.get(), buffer.get() + available - carried,
                     static_cast<std::size_t>(carried));
    }
    return count;
}

} // namespace

std::int32_t aCountItems(std::string file_name, std::string marker, ScanProgress& progress)
{
    if (marker.empty() || marker.size() > MaxMarkerLength)
        throw std::invalid_argument("the marker must have 1 to 50 characters");
    std::array<std::uint8_t, MaxMarkerLength> marker_bytes{};
    for (std::size_t i = 0; i < marker.size(); ++i)
        marker_bytes[i] = static_cast<std::uint8_t>(marker[i]);

    ItemOffsets.clear();

    const int fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw sifterly::FileError("cannot open", file_name, errno);
    Descriptor file(fd);

    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw sifterly::FileError("cannot open", file_name, errno);
    if (S_ISDIR(info.st_mode))
        throw sifterly::FileError("cannot open", file_name, EISDIR);
    const std::int64_t size = info.st_size;

    // Room for one message per KiB up front saves most regrowing copies; pages
    // that are never written cost no memory.
    ItemOffsets.reserve(static_cast<std::size_t>(std::min<std::int64_t>(size / 1024, 1 << 20)) + 2);
    ItemOffsets.push_back(0);
    std::int32_t count = 0;

    try {
        progress.set_maximum(size);
        count = scan_reads(fd, file_name, marker_bytes.data(), marker.size(), size, progress);
    } catch (...) {
        close_scan(size, progress);
        throw;
    }
    close_scan(size, progress);
    return count;
}

std::int32_t aCountItems(std::string file_name, std::string marker)
{
    return aCountItems(std::move(file_name), std::move(marker), silent_progress);
}
