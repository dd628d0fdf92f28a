#include "scan.h"

#include "marker_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <unistd.h>

std::vector<std::int64_t> ItemOffsets;

namespace sifterly {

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

// Reads up to `wanted` bytes at `offset`, retrying partial reads until the end
// of the file.
std::int64_t read_fully(const Mailbox& mailbox, std::uint8_t* into, std::int64_t wanted,
                        std::int64_t offset)
{
    std::int64_t got = 0;
    while (got < wanted) {
        const ssize_t n = retry_on_eintr([&] {
            return ::pread(mailbox.fd(), into + got, static_cast<std::size_t>(wanted - got),
                           offset + got);
        });
        if (n < 0)
            throw FileError("cannot read", mailbox.name(), errno);
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

std::array<std::uint8_t, MaxMarkerLength> marker_bytes(std::string_view marker)
{
    check_marker(marker);
    std::array<std::uint8_t, MaxMarkerLength> bytes{};
    for (std::size_t i = 0; i < marker.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(marker[i]);
    return bytes;
}

std::int32_t scan_reads(const Mailbox& mailbox, const std::uint8_t* marker,
                        std::size_t marker_length, std::int64_t size, SplitProgress& progress)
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
        if (progress.stop_requested())
            throw Stopped(0, 0);
        const std::int64_t start = position;
        progress.reading(start);
        // Bytes that appeared after the size was measured belong to no message.
        const std::int64_t wanted = std::clamp<std::int64_t>(size - start, 0, read_size);
        const std::int64_t got = read_fully(mailbox, buffer.get() + carried, wanted, start);
        position += got;

        const std::int64_t available = carried + got;
        const std::int64_t base = start - carried;
        std::int64_t from = 0;
        while (from + marker_size <= available) {
            const auto hit = static_cast<std::int64_t>(
                find_marker(buffer.get() + from, static_cast<std::size_t>(available - from),
                            marker, marker_length));
            if (hit == available - from)
                break;
            if (count == std::numeric_limits<std::int32_t>::max())
                throw FileError("cannot count", mailbox.name(),
                                "more messages than the count can hold");
            ++count;
            ItemOffsets.push_back(base + from + hit);
            progress.found(count);
            from += hit + 1;
        }

        carried = std::min(carry_room, available);
        std::memmove(buffer.get(), buffer.get() + available - carried,
                     static_cast<std::size_t>(carried));
    }
    return count;
}

} // namespace

void check_marker(std::string_view marker)
{
    if (marker.empty() || marker.size() > MaxMarkerLength)
        throw std::invalid_argument("the marker must have 1 to 50 characters");
}

std::int32_t scan_mailbox(const Mailbox& mailbox, std::int64_t size, std::string_view marker,
                          SplitProgress& progress)
{
    const auto bytes = marker_bytes(marker);
    ItemOffsets.clear();
    // Room for one message per KiB up front saves most regrowing copies; pages
    // that are never written cost no memory.
    ItemOffsets.reserve(static_cast<std::size_t>(std::min<std::int64_t>(size / 1024, 1 << 20)) + 2);
    ItemOffsets.push_back(0);

    // The closing steps, also taken when an error ends the scan: the table
    // gets its end entry first, so that it is whole even if the caller's
    // display fails.
    std::int32_t count = 0;
    try {
        progress.scan_started(size);
        count = scan_reads(mailbox, bytes.data(), marker.size(), size, progress);
    } catch (...) {
        ItemOffsets.push_back(size);
        progress.scan_ended(size);
        throw;
    }
    ItemOffsets.push_back(size);
    progress.scan_ended(size);
    return count;
}

} // namespace sifterly

std::int32_t aCountItems(const sifterly::Mailbox& mailbox, std::string marker,
                         sifterly::SplitProgress& progress)
{
    return sifterly::scan_mailbox(mailbox, mailbox.identity().size, marker, progress);
}

std::int32_t aCountItems(std::string file_name, std::string marker,
                         sifterly::SplitProgress& progress)
{
    // A marker out of range is the caller's mistake: found before the file is touched.
    sifterly::check_marker(marker);
    ItemOffsets.clear();
    const sifterly::Mailbox mailbox(std::move(file_name));
    return aCountItems(mailbox, std::move(marker), progress);
}

std::int32_t aCountItems(std::string file_name, std::string marker)
{
    sifterly::SplitProgress silent;
    return aCountItems(std::move(file_name), std::move(marker), silent);
}
